"""The HTTP API that the desktop interface relies on, against one running
stand-in whose state lives in its workspace folder."""

import json
import os
import stat
import tempfile
import unittest

from tallowick import __version__

from .support import ServingTest, Standin, request


class ContractTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Standin()
        cls.server.wait_until_serving()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def call(self, path, method="GET", body=None):
        data = None if body is None else json.dumps(body).encode()
        status, headers, raw = request(self.server.url(path), method=method, data=data, timeout=30,
                                       headers={"Content-Type": "application/json"} if data else None)
        ctype = headers.get("Content-Type", "")
        return status, (json.loads(raw) if ctype.startswith("application/json") and raw else raw)

    def ws(self, *parts):
        return os.path.join(self.server.workspace, *parts)

    def read(self, *parts):
        with open(self.ws(*parts), encoding="utf-8") as f:
            return f.read()

    def test_env_keys_are_kept_in_the_workspace_env_file(self):
        with open(self.ws(".env"), "a", encoding="utf-8") as f:
            f.write("# a comment\nKEEP=1\nDROP=x\n")
        status, answer = self.call("/api/config/env", "POST",
                                   {"entries": {"FEISHU_APP_ID": "cli_1", "DROP": "", "KEEP": "2", "NEW": "名字"}})
        self.assertEqual(status, 200, answer)
        text = self.read(".env")
        self.assertIn("# a comment\nKEEP=2\n", text)
        self.assertNotIn("DROP", text)
        self.assertEqual(stat.S_IMODE(os.stat(self.ws(".env")).st_mode), 0o600)
        env = self.call("/api/config/env")[1]["env"]
        self.assertEqual((env["FEISHU_APP_ID"], env["NEW"], env["API_PORT"]), ("cli_1", "名字", str(self.server.port)))
        before = self.read(".env")
        # Nothing typed may add a line: every character at which the file's
        # reader starts one is refused, not only "\n".
        for bad in ({"entries": {"A B": "1"}}, {"entries": {"A=B": "1"}}, {"entries": {"A": "x\ny"}},
                    {"entries": {"A": "x\u2028B=1"}}, {"entries": {"A": "x\x0bB=1"}},
                    {"entries": {"A": "x\x85B=1"}}, {"entries": {"A": "x\0y"}}, {"entries": ["A"]}, [1]):
            with self.subTest(bad=bad):
                self.assertEqual(self.call("/api/config/env", "POST", bad)[0], 400)
        self.assertEqual(self.read(".env"), before)
        self.assertNotIn("B", self.call("/api/config/env")[1]["env"])

    def test_endpoints_saved_one_by_one_and_whole(self):
        def save(name, model, key=None, kind="endpoints"):
            endpoint = {"name": name, "model": model, "api_key_env": "K_" + name.upper()}
            return self.call("/api/config/save-endpoint", "POST",
                             {"endpoint": endpoint, "api_key": key, "endpoint_type": kind})

        self.assertEqual(save("main", "m1", "sk-1")[1]["replaced"], False)
        self.assertEqual(save("spare", "m2")[1]["replaced"], False)
        self.assertEqual(save("main", "m3")[1]["replaced"], True)
        self.assertEqual(save("ears", "w1", kind="stt_endpoints")[0], 200)
        self.assertEqual(save("x", "y", kind="nope")[0], 400)
        self.assertEqual(self.call("/api/config/save-endpoint", "POST", {"endpoint": {"model": "m"}})[0], 400)

        config = self.call("/api/config/endpoints")[1]
        self.assertEqual([(e["name"], e["model"]) for e in config["endpoints"]], [("main", "m3"), ("spare", "m2")])
        self.assertEqual([e["name"] for e in config["stt_endpoints"]], ["ears"])
        status = {e["name"]: e["key_present"] for e in self.call("/api/config/endpoint-status")[1]["endpoints"]}
        self.assertEqual(status, {"main": True, "spare": False, "ears": False})
        self.assertEqual([m["name"] for m in self.call("/api/models")[1]["models"]], ["main", "spare", "ears"])
        self.assertIn("openai", [p["slug"] for p in self.call("/api/config/providers")[1]["providers"]])

        results = {r["name"]: r for r in self.call("/api/health/check", "POST", {})[1]["results"]}
        self.assertEqual(results["main"]["status"], "healthy")
        self.assertEqual(results["spare"]["status"], "unhealthy")
        self.assertIn("K_SPARE", results["spare"]["error"])
        self.assertNotIn("ears", results, "speech endpoints are not chat endpoints")
        self.assertEqual(len(self.call("/api/health/check", "POST", {"endpoint_name": "spare"})[1]["results"]), 1)
        self.assertEqual(self.call("/api/health/check", "POST", {"endpoint_name": "gone"})[0], 404)

        # The whole lists at once; the file's other members stay.
        with open(self.ws("data", "llm_endpoints.json"), encoding="utf-8") as f:
            on_disk = json.load(f)
        on_disk["_doc"] = "kept"
        with open(self.ws("data", "llm_endpoints.json"), "w", encoding="utf-8") as f:
            json.dump(on_disk, f)
        self.assertEqual(self.call("/api/config/endpoints", "POST", {"endpoints": [{"name": "only"}]})[0], 200)
        self.assertEqual(self.call("/api/config/endpoints", "POST", {"endpoints": [{"model": "x"}]})[0], 400)
        with open(self.ws("data", "llm_endpoints.json"), encoding="utf-8") as f:
            on_disk = json.load(f)
        self.assertEqual((on_disk["_doc"], on_disk["endpoints"], len(on_disk["stt_endpoints"])),
                         ("kept", [{"name": "only"}], 1))

    def test_console_settings_persist(self):
        self.assertEqual(self.call("/api/config/agent-mode")[1], {"multi_agent_enabled": False})
        self.assertEqual(self.call("/api/config/agent-mode", "POST", {"enabled": True})[1], {"multi_agent_enabled": True})
        self.assertEqual(self.call("/api/config/agent-mode", "POST", {"enabled": "yes"})[0], 400)
        self.assertEqual(self.call("/api/config/disabled-views", "POST", {"views": ["memory", "chat", "memory"]})[1],
                         {"disabled_views": ["chat", "memory"]})
        self.assertEqual(self.call("/api/config/disabled-views")[1], {"disabled_views": ["chat", "memory"]})
        settings = json.loads(self.read("data", "server_settings.json"))
        self.assertEqual((settings["multi_agent_enabled"], settings["disabled_views"]), (True, ["chat", "memory"]))

    def test_channels_and_bots(self):
        channels = {c["id"]: c for c in self.call("/api/im/channels")[1]["channels"]}
        self.assertEqual(channels["qqbot"]["status"], "not_configured")
        self.call("/api/config/env", "POST", {"entries": {"TELEGRAM_BOT_TOKEN": "t", "TELEGRAM_ENABLED": "false"}})
        bot = {"id": "fs-1", "type": "feishu", "name": "飞书助手", "agent_profile_id": None, "enabled": True,
               "credentials": {"app_id": "cli_a", "app_secret": "s3cret"}}
        status, answer = self.call("/api/agents/bots", "POST", bot)
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["bot"]["credentials"], {"app_id": "******", "app_secret": "******"})
        self.assertEqual(self.call("/api/agents/bots", "POST", bot)[0], 409)
        for bad_id in ("../x", "..", ".", ""):
            with self.subTest(id=bad_id):
                self.assertEqual(self.call("/api/agents/bots", "POST", dict(bot, id=bad_id))[0], 400)
        self.assertEqual(self.call("/api/agents/bots/fs-1", "PUT", {"name": "改名", "enabled": False})[0], 200)
        # Credentials that an edit leaves out, or sends back hidden as
        # listed, keep their values.
        self.assertEqual(self.call("/api/agents/bots/fs-1", "PUT", {"credentials": {"app_id": "cli_a"}})[0], 200)
        self.assertEqual(self.call("/api/agents/bots/fs-1", "PUT", {"credentials": {"app_secret": "******"}})[0], 200)
        self.assertEqual(self.call("/api/agents/bots/none", "PUT", {"name": "n"})[0], 404)
        stored = json.loads(self.read("data", "bots.json"))
        self.assertEqual(stored, [dict(bot, name="改名", enabled=False)])
        self.assertEqual(stat.S_IMODE(os.stat(self.ws("data", "bots.json")).st_mode), 0o600)
        self.assertNotIn("s3cret", json.dumps(self.call("/api/agents/bots")[1]))

        channels = {c["id"]: c for c in self.call("/api/im/channels")[1]["channels"]}
        self.assertEqual((channels["feishu"]["status"], channels["feishu"]["bots"]), ("online", 1))
        self.assertEqual(channels["telegram"]["status"], "disabled")
        self.assertEqual(self.call("/api/agents/bots/fs-1", "DELETE")[0], 200)
        self.assertEqual(self.call("/api/agents/bots/fs-1", "DELETE")[0], 404)

    def test_logs(self):
        os.makedirs(self.ws("logs"), exist_ok=True)
        with open(self.ws("logs", "tallowick-serve.log"), "wb") as f:
            f.write(b"x" * 10 + "日志\nINFO ready\n".encode())
        answer = self.call("/api/logs/service?tail_bytes=16")[1]
        # 16 bytes start inside the first character: it is dropped whole.
        self.assertEqual((answer["content"], answer["truncated"]), ("志\nINFO ready\n", True))
        self.assertFalse(self.call("/api/logs/service?tail_bytes=60000")[1]["truncated"])
        self.assertEqual(self.call("/api/logs/service?tail_bytes=-1")[0], 400)
        self.assertEqual(self.call("/api/logs/frontend", "POST", {"lines": ["a", "b\nc"]})[1]["written"], 2)
        self.assertEqual(self.read("logs", "frontend.log"), "a\nb c\n")
        self.assertEqual(self.call("/api/logs/frontend", "POST", {"lines": "a"})[0], 400)

    def test_skills_web_console_and_unknown_routes(self):
        os.makedirs(self.ws("skills", "weather"))
        with open(self.ws("skills", "weather", "SKILL.md"), "w", encoding="utf-8") as f:
            f.write("# Weather\n\nTells the weather.\n")
        self.assertEqual(self.call("/api/skills")[1],
                         {"skills": [{"name": "weather", "description": "Tells the weather.", "enabled": True}]})
        for path in ("/web", "/web/", "/web/chat/1"):
            status, page = self.call(path)
            self.assertEqual(status, 200)
            self.assertIn("Tallowick 网页控制台".encode(), page)
        self.assertEqual(self.call("/api/health", "POST", {})[0], 405)
        self.assertEqual(self.call("/api/nothing")[0], 404)
        self.assertEqual(self.call("/api/config/env", "POST", None)[0], 400)


class LiveServerTest(ServingTest):
    def test_control_file_stalls_a_running_server_that_keeps_its_heartbeat(self):
        server = self.start()
        control = os.path.join(server.workspace, "data", "standin-knobs.json")
        with open(control, "w", encoding="utf-8") as f:
            json.dump({"TALLOWICK_STANDIN_STALL_HTTP": "1"}, f)
        with self.assertRaises(OSError):
            request(server.url("/api/health"), timeout=1)
        before = server.heartbeat()["timestamp"]
        server.wait_for(lambda: server.heartbeat()["timestamp"] > before, "a later beat")
        os.remove(control)
        self.assertEqual(server.wait_until_serving()[0], 200)

    def test_restart_keeps_the_process_and_answers_again(self):
        server = self.start()
        status, _, body = request(server.url("/api/config/restart"), method="POST")
        self.assertEqual((status, json.loads(body)), (200, {"status": "restarting"}))
        server.wait_for(lambda: "restarting" in server.output(), "the restart")
        status, _, body = server.wait_until_serving()
        self.assertEqual(json.loads(body), {"status": "ok", "version": __version__, "pid": server.proc.pid})
        self.assertEqual(server.output().count("listening on"), 2)
        self.assertEqual(server.heartbeat()["pid"], server.proc.pid)


if __name__ == "__main__":
    unittest.main()


class OnboardingTest(unittest.TestCase):
    """The channels' onboarding flows over HTTP, scripted in a state folder."""

    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.TemporaryDirectory(prefix="tallowick-onboarding-")
        cls.server = Standin(knobs={"TALLOWICK_STANDIN_BRIDGE_STATE": cls.state.name})
        cls.server.wait_until_serving()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.state.cleanup()

    def script(self, **outcomes):
        with open(os.path.join(self.state.name, "onboarding.json"), "w", encoding="utf-8") as f:
            json.dump(outcomes, f)

    def post(self, path, body=None):
        status, _, raw = request(self.server.url(path), method="POST", data=json.dumps(body or {}).encode(),
                                 headers={"Content-Type": "application/json"})
        self.assertEqual(status, 200, raw)
        return json.loads(raw)

    def test_each_channel_hands_out_its_code_and_then_the_scripted_outcome(self):
        self.script(pending_polls=1, qqbot="needs-secret", wechat="expired")
        code = self.post("/api/feishu/onboard/start", {"domain": "feishu"})
        poll = {"domain": "feishu", "device_code": code["device_code"]}
        self.assertEqual(self.post("/api/feishu/onboard/poll", poll), {"status": "authorization_pending"})
        done = self.post("/api/feishu/onboard/poll", poll)
        self.assertEqual((done["status"], done["app_id"][:4], len(done["app_secret"])), ("success", "cli_", 32))
        self.assertEqual(self.post("/api/feishu/onboard/poll", {"device_code": "0" * 32}), {"error": "invalid_device_code"})

        scode = self.post("/api/wecom/onboard/start")["scode"]
        self.post("/api/wecom/onboard/poll", {"scode": scode})
        self.assertEqual(set(self.post("/api/wecom/onboard/poll", {"scode": scode})), {"status", "bot_id", "secret"})

        session = self.post("/api/qqbot/onboard/start")["session_id"]
        self.assertEqual(self.post("/api/qqbot/onboard/poll-and-create", {"session_id": session}),
                         {"error": "session is not logged in"})
        self.post("/api/qqbot/onboard/poll", {"session_id": session})
        self.assertEqual(self.post("/api/qqbot/onboard/poll", {"session_id": session})["status"], "ok")
        created = self.post("/api/qqbot/onboard/poll-and-create", {"session_id": session})
        self.assertEqual((created["needs_secret"], "app_secret" in created), (True, False))

        qrcode = self.post("/api/wechat/onboard/start")["qrcode"]
        self.assertEqual(self.post("/api/wechat/onboard/poll", {"qrcode": qrcode}), {"status": "scaned"})
        self.assertEqual(self.post("/api/wechat/onboard/poll", {"qrcode": qrcode}), {"status": "expired"})

        status, _, _ = request(self.server.url("/api/wecom/onboard/poll"), method="POST", data=b"{}")
        self.assertEqual(status, 400)

    def test_the_whatsapp_plugin_renews_an_expired_code_once(self):
        self.script(pending_polls=1, whatsapp="expired")
        first = self.post("/api/plugins/whatsapp-channel/onboard/start")["qr_data"]
        self.assertEqual(self.post("/api/plugins/whatsapp-channel/onboard/poll"), {"status": "scanning"})
        renewed = self.post("/api/plugins/whatsapp-channel/onboard/poll")
        self.assertEqual(renewed["status"], "expired")
        self.assertNotEqual(renewed["qr_data"], first)
        self.assertEqual(self.post("/api/plugins/whatsapp-channel/onboard/poll"), {"status": "expired"})
        self.script(pending_polls=0)
        self.post("/api/plugins/whatsapp-channel/onboard/start")
        self.assertEqual(self.post("/api/plugins/whatsapp-channel/onboard/poll")["status"], "success")
