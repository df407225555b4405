import json
import re
import unittest

from tallowick import __version__

from .support import ServingTest, request


class DiagnosticsTest(ServingTest):
    def test_own_report_and_system_info(self):
        server = self.start()
        status, _, body = request(server.url("/api/diagnostics"))
        report = json.loads(body)
        self.assertEqual((status, report["summary"]), (200, "healthy"))
        self.assertEqual(report["checks"][0]["evidence"], ["pid %d" % server.proc.pid, "port %d" % server.port])
        self.assertEqual(report["environment"]["tallowickVersion"], __version__)

        status, _, body = request(server.url("/api/system-info"))
        info = json.loads(body)
        self.assertEqual((status, info["version"], info["pid"]), (200, __version__, server.proc.pid))

    def test_statuses_and_body_are_scripted(self):
        server = self.start({"TALLOWICK_STANDIN_DIAGNOSTICS_STATUS": "500,503,200",
                             "TALLOWICK_STANDIN_DIAGNOSTICS_BODY": "[]"})
        answers = [request(server.url("/api/diagnostics"))[::2] for _ in range(4)]
        self.assertEqual(answers, [(500, b"[]"), (503, b"[]"), (200, b"[]"), (200, b"[]")])
        self.assertEqual(len(re.findall(r"diagnostics request \d+ at \d+\.\d+", server.output())), 4)

        server = self.start({"TALLOWICK_STANDIN_DIAGNOSTICS_STATUS": "599"})
        status, _, body = request(server.url("/api/diagnostics"))
        self.assertEqual((status, json.loads(body)), (599, {"detail": "status 599"}))


if __name__ == "__main__":
    unittest.main()
