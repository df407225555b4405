import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import zipfile

from tallowick import __version__
from tallowick.workspace import DEFAULT_API_PORT, read_api_port

from .support import Standin, child_env, request, unused_port


class ServeTest(unittest.TestCase):
    def start(self, knobs=None, **kwargs):
        server = Standin(knobs, **kwargs)
        self.addCleanup(server.close)
        return server

    def test_health_heartbeat_and_shutdown(self):
        server = self.start({"TALLOWICK_STANDIN_START_DELAY": "1.5"})
        starting = server.wait_for(server.heartbeat, "heartbeat")
        self.assertEqual(starting["phase"], "starting")
        self.assertIs(starting["http_ready"], False)
        self.assertEqual(starting["pid"], server.proc.pid)

        status, _, body = server.wait_until_serving()
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"status": "ok", "version": __version__, "pid": server.proc.pid})
        beat = server.heartbeat()
        self.assertEqual((beat["phase"], beat["http_ready"], beat["pid"]), ("running", True, server.proc.pid))
        self.assertIsInstance(beat["timestamp"], float)

        status, _, body = request(server.url("/api/shutdown"), method="POST")
        self.assertEqual((status, json.loads(body)), (200, {"status": "shutting_down"}))
        self.assertEqual(server.proc.wait(timeout=30), 0)
        self.assertFalse(os.path.exists(server.heartbeat_path))
        log = server.output()
        self.assertIn("[tallowick] listening on http://127.0.0.1:%d" % server.port, log)
        self.assertIn("[tallowick] stopped", log)

    def test_health_knobs(self):
        cases = [
            ({"TALLOWICK_STANDIN_HEALTH_STATUS": "503"}, 503, None),
            ({"TALLOWICK_STANDIN_VERSION": "v9.9.9", "TALLOWICK_STANDIN_PID": "12345"}, 200,
             {"status": "ok", "version": "v9.9.9", "pid": 12345}),
            ({"TALLOWICK_STANDIN_VERSION": "", "TALLOWICK_STANDIN_PID": "omit"}, 200, {"status": "ok", "version": ""}),
        ]
        for knobs, want_status, want_body in cases:
            with self.subTest(knobs=knobs):
                server = self.start(knobs)
                status, _, body = server.wait_until_serving()
                self.assertEqual(status, want_status)
                if want_body is not None:
                    self.assertEqual(json.loads(body), want_body)

    def test_ignored_shutdown_leaves_it_running_until_terminated(self):
        server = self.start({"TALLOWICK_STANDIN_IGNORE_SHUTDOWN": "1"})
        server.wait_until_serving()
        status, _, _ = request(server.url("/api/shutdown"), method="POST")
        self.assertEqual(status, 200)
        self.assertEqual(request(server.url("/api/health"))[0], 200)
        self.assertIsNone(server.proc.poll())
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.proc.wait(timeout=30), 0)
        self.assertFalse(os.path.exists(server.heartbeat_path))

    def test_stalled_http_still_heartbeats(self):
        server = self.start({"TALLOWICK_STANDIN_STALL_HTTP": "1"})
        first = server.wait_for(lambda: (server.heartbeat() or {}).get("phase") == "running" and server.heartbeat(),
                                "running heartbeat")
        with self.assertRaises(OSError):  # a time-out: connected, never answered
            request(server.url("/api/health"), timeout=1)
        server.wait_for(lambda: (server.heartbeat() or {}).get("timestamp", 0) > first["timestamp"], "a later beat")
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.proc.wait(timeout=30), 0)

    def test_cors_only_for_the_interface_origin(self):
        server = self.start()
        server.wait_until_serving()
        _, headers, _ = request(server.url("/api/health"), headers={"Origin": "tallowick://localhost"})
        self.assertEqual(headers["Access-Control-Allow-Origin"], "tallowick://localhost")
        for origin in ("http://evil.example", "null", "http://127.0.0.1:1420"):
            _, headers, _ = request(server.url("/api/health"), headers={"Origin": origin})
            self.assertIsNone(headers["Access-Control-Allow-Origin"], origin)
        preflight = {"Origin": "tallowick://localhost", "Access-Control-Request-Method": "POST",
                     "Access-Control-Request-Headers": "content-type"}
        status, headers, _ = request(server.url("/api/shutdown"), method="OPTIONS", headers=preflight)
        self.assertEqual(status, 204)
        self.assertEqual(headers["Access-Control-Allow-Origin"], "tallowick://localhost")
        self.assertEqual(headers["Access-Control-Allow-Headers"], "content-type")
        status, headers, _ = request(server.url("/api/shutdown"), method="OPTIONS",
                                     headers=dict(preflight, Origin="http://evil.example"))
        self.assertIsNone(headers["Access-Control-Allow-Origin"])
        self.assertIsNone(headers["Access-Control-Allow-Methods"])
        self.assertIsNone(server.proc.poll(), "a preflight never shuts the server down")

    def test_pages_of_other_sites_neither_read_nor_change(self):
        server = self.start()
        server.wait_until_serving()
        env_path = os.path.join(server.workspace, ".env")
        own = "127.0.0.1:%d" % server.port
        # What a page elsewhere sends through the browser: a form's or a
        # no-cors request, which needs no preflight, and the same by a name
        # that leads here (DNS rebinding).
        change = json.dumps({"entries": {"OPENAI_BASE_URL": "http://evil.example/v1"}}).encode()
        for method, path, headers, want in [
            ("POST", "/api/config/env", {"Origin": "http://evil.example", "Content-Type": "text/plain"}, 403),
            ("POST", "/api/config/env", {"Origin": "null", "Content-Type": "text/plain"}, 403),
            ("POST", "/api/config/env", {"Origin": "http://127.0.0.1:1420"}, 403),
            ("POST", "/api/config/env", {"Host": "evil.example:%d" % server.port,
                                         "Origin": "http://evil.example:%d" % server.port}, 403),
            ("GET", "/api/config/env", {"Host": "evil.example:%d" % server.port}, 403),
            ("POST", "/api/shutdown", {"Origin": "http://evil.example"}, 403),
        ]:
            with self.subTest(method=method, path=path, headers=headers):
                status, _, body = request(server.url(path), method=method, headers=headers, data=change)
                self.assertEqual((status, json.loads(body)["detail"] != ""), (want, True))
        with open(env_path, encoding="utf-8") as f:
            self.assertNotIn("evil", f.read())
        self.assertIsNone(server.proc.poll())
        # The interface, the server's own pages, by either name, and clients that are no browser.
        for headers in [{"Origin": "tallowick://localhost"}, {"Origin": "http://" + own},
                        {"Host": "localhost:%d" % server.port, "Origin": "http://localhost:%d" % server.port},
                        {"Host": "LocalHost:%d" % server.port}, {}]:
            with self.subTest(headers=headers):
                status, _, _ = request(server.url("/api/config/env"), method="POST", headers=headers, data=change)
                self.assertEqual(status, 200)

    def test_listens_on_127_0_0_1_only(self):
        server = self.start()
        server.wait_until_serving()
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", server.port), timeout=3).close()

    def test_unknown_path(self):
        server = self.start()
        server.wait_until_serving()
        self.assertEqual(request(server.url("/api/nothing"))[0], 404)

    def test_workspace_export_and_import(self):
        server = self.start()
        server.wait_until_serving()
        soul = os.path.join(server.workspace, "identity", "SOUL.md")
        os.makedirs(os.path.dirname(soul))
        with open(soul, "w", encoding="utf-8") as f:
            f.write("soul")
        out = tempfile.mkdtemp(prefix="tallowick-standin-out-")
        self.addCleanup(shutil.rmtree, out)

        def post(path, body):
            status, _, answer = request(server.url(path), method="POST", data=json.dumps(body).encode())
            return status, answer

        status, answer = post("/api/workspace/export",
                              {"include_media": False, "include_userdata": False, "output_dir": out})
        answer = json.loads(answer)
        self.assertEqual((status, list(answer)), (200, ["status", "path", "filename", "size_bytes"]))
        self.assertEqual(answer["path"], os.path.join(out, answer["filename"]))
        with zipfile.ZipFile(answer["path"]) as z:
            names = z.namelist()
        self.assertIn("identity/SOUL.md", names)
        self.assertNotIn("data/backend.heartbeat", names)

        hostile = os.path.join(out, "hostile.zip")
        with zipfile.ZipFile(hostile, "w") as z:
            z.writestr("../escaped.txt", "x")
            z.writestr("manifest.json", "{}")
            z.writestr("identity/SOUL.md", "restored")
        status, answer = post("/api/workspace/import", {"zip_path": hostile})
        self.assertEqual((status, json.loads(answer)), (200, {"status": "ok", "restored_count": 1}))
        with open(soul, encoding="utf-8") as f:
            self.assertEqual(f.read(), "restored")
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(server.workspace), "escaped.txt")))
        self.assertEqual(post("/api/workspace/import", {"zip_path": 3})[0], 400)

    def test_workspace_knobs(self):
        cases = [({"TALLOWICK_STANDIN_WORKSPACE_STATUS": "404"}, 404, b'{"detail": "Not Found"}'),
                 ({"TALLOWICK_STANDIN_WORKSPACE_BODY": ""}, 200, b"")]
        for knobs, want_status, want_body in cases:
            with self.subTest(knobs=knobs):
                server = self.start(knobs)
                server.wait_until_serving()
                out = os.path.join(server.workspace, "out")
                status, _, body = request(server.url("/api/workspace/export"), method="POST",
                                          data=json.dumps({"output_dir": out}).encode())
                self.assertEqual((status, body), (want_status, want_body))
                self.assertEqual(os.path.isdir(out), want_status == 200)

    def test_exit_at_start(self):
        server = self.start({"TALLOWICK_STANDIN_EXIT_AT_START": "3"})
        self.assertEqual(server.proc.wait(timeout=30), 3)
        self.assertFalse(os.path.exists(server.heartbeat_path))

    def test_busy_port(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            server = self.start(port=holder.getsockname()[1])
            self.assertEqual(server.proc.wait(timeout=30), 1)
        self.assertIn("cannot listen on 127.0.0.1:%d" % server.port, server.output())
        self.assertFalse(os.path.exists(server.heartbeat_path))

    def test_terminate_while_starting(self):
        server = self.start({"TALLOWICK_STANDIN_START_DELAY": "60"})
        server.wait_for(server.heartbeat, "heartbeat")
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.proc.wait(timeout=30), 0)
        self.assertFalse(os.path.exists(server.heartbeat_path))


class ApiPortTest(unittest.TestCase):
    def test_first_api_port_line(self):
        cases = [
            (None, DEFAULT_API_PORT),
            ("", DEFAULT_API_PORT),
            ("API_PORT=19001\n", 19001),
            ("# c\n  API_PORT= 19002 \nAPI_PORT=19003\n", 19002),
            ("API_PORT=abc\nAPI_PORT=19004\n", DEFAULT_API_PORT),
            ("API_PORT=70000\n", DEFAULT_API_PORT),
            ("API_PORT =19005\nXAPI_PORT=1\n", DEFAULT_API_PORT),
        ]
        for text, want in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as d:
                if text is not None:
                    with open(os.path.join(d, ".env"), "w", encoding="utf-8") as f:
                        f.write(text)
                self.assertEqual(read_api_port(d), want)


class CommandLineTest(unittest.TestCase):
    def test_serve_is_the_only_command(self):
        r = subprocess.run([sys.executable, "-m", "tallowick.main"], env=child_env(), capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage: tallowick", r.stderr)


if __name__ == "__main__":
    unittest.main()
