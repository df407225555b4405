import json
import os
import subprocess
import sys
import tempfile
import unittest

from .support import child_env


class BridgeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.state = os.path.join(self.tmp.name, "state")
        self.ws = os.path.join(self.tmp.name, "ws")
        os.makedirs(self.ws)

    def bridge(self, *args, **env):
        return subprocess.run([sys.executable, "-m", "tallowick.dunmarrow.bridge", *args],
                              env=child_env(TALLOWICK_STANDIN_BRIDGE_STATE=self.state, **env),
                              capture_output=True)

    def answer(self, *args, **env):
        r = self.bridge(*args, **env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        return json.loads(r.stdout)

    def write_state(self, name, value):
        os.makedirs(self.state, exist_ok=True)
        with open(os.path.join(self.state, name), "w", encoding="utf-8") as f:
            json.dump(value, f)

    def calls(self):
        with open(os.path.join(self.state, "calls.log"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_skills_install_list_configure_and_remove(self):
        self.assertEqual(self.answer("list-skills", "--workspace-dir", self.ws), [])
        installed = self.answer("install-skill", "--workspace-dir", self.ws,
                                "--url", "https://skills.tallowick.invalid/daily-report?ref=1")
        self.assertEqual((installed["name"], installed["updated"]), ("daily-report", False))
        os.makedirs(os.path.join(self.ws, "skills", "bare"))
        self.assertEqual(self.answer("list-skills", "--workspace-dir", self.ws), [
            {"name": "bare", "description": ""},
            {"name": "daily-report", "description": "写日报：汇总当天的对话与任务。"},
        ])
        config = self.answer("get-skill-config", "--workspace-dir", self.ws, "--skill-name", "daily-report")
        self.assertEqual(config["config"]["source"], "https://skills.tallowick.invalid/daily-report?ref=1")
        self.assertEqual(self.answer("get-skill-config", "--workspace-dir", self.ws, "--skill-name", "bare"),
                         {"name": "bare", "config": {}})
        self.assertEqual(self.answer("uninstall-skill", "--workspace-dir", self.ws, "--skill-name", "daily-report"),
                         {"ok": True, "name": "daily-report"})
        self.assertEqual(os.listdir(os.path.join(self.ws, "skills")), ["bare"])

        # Names that are no skill of this workspace fail, and touch nothing.
        for args in (("uninstall-skill", "--skill-name", "daily-report"), ("uninstall-skill", "--skill-name", ".."),
                     ("get-skill-config", "--skill-name", "../ws"), ("install-skill", "--url", "https://x.invalid/")):
            with self.subTest(args=args):
                r = self.bridge(args[0], "--workspace-dir", self.ws, *args[1:])
                self.assertEqual((r.returncode, r.stdout), (1, b""))
                self.assertTrue(r.stderr.startswith(b"error: "), r.stderr)
        self.assertTrue(os.path.isdir(self.ws))

    def test_providers_models_marketplace_and_checks(self):
        self.assertIn("openai", [p["slug"] for p in self.answer("list-providers")])
        self.assertTrue(self.answer("list-marketplace"))
        models = self.answer("list-models", "--api-type", "openai", "--base-url", "https://api.deepseek.com/v1",
                             DUNMARROW_API_KEY="sk-test")
        self.assertEqual([m["id"] for m in models], ["deepseek-chat", "deepseek-reasoner"])
        r = self.bridge("list-models", "--api-type", "openai", "--base-url", "x", "--provider-slug", "openai",
                        DUNMARROW_API_KEY="")
        self.assertEqual(r.returncode, 1)

        with open(os.path.join(self.ws, ".env"), "w", encoding="utf-8") as f:
            f.write("FEISHU_APP_ID=cli_1\nFEISHU_APP_SECRET=s\nOPENAI_API_KEY=sk\n")
        os.makedirs(os.path.join(self.ws, "data"))
        with open(os.path.join(self.ws, "data", "llm_endpoints.json"), "w", encoding="utf-8") as f:
            json.dump({"endpoints": [{"name": "main", "api_key_env": "OPENAI_API_KEY"},
                                     {"name": "spare", "api_key_env": "DEEPSEEK_API_KEY"}]}, f)
        self.assertEqual(self.answer("ensure-channel-deps", "--workspace-dir", self.ws)["already_satisfied"],
                         ["lark-oapi"])
        checks = self.answer("health-check-endpoint", "--workspace-dir", self.ws)
        self.assertEqual([(c["name"], c["status"]) for c in checks], [("main", "healthy"), ("spare", "unhealthy")])
        self.assertEqual(len(self.answer("health-check-endpoint", "--workspace-dir", self.ws, "--endpoint-name", "main")), 1)
        self.assertEqual(self.answer("health-check-im", "--workspace-dir", self.ws, "--channel", "feishu")[0]["status"],
                         "healthy")
        self.assertEqual(self.bridge("health-check-im", "--workspace-dir", self.ws, "--channel", "").returncode, 1)

        self.assertTrue(self.answer("feishu-validate", "--app-id", "cli_a1", "--app-secret", "s e c r e t",
                                    "--domain", "feishu")["valid"])
        self.assertFalse(self.answer("feishu-validate", "--app-id", "a1", "--app-secret", "secret12",
                                     "--domain", "feishu")["valid"])
        self.assertFalse(self.answer("qqbot-validate", "--app-id", "12x", "--app-secret", "s")["valid"])

    def test_onboarding_refuses_identifiers_it_never_handed_out(self):
        started = self.answer("wechat-onboard-start")
        self.assertEqual(self.answer("wechat-onboard-poll", "--qrcode", started["qrcode"]), {"status": "scaned"})
        for bad in ("../../etc/passwd", started["qrcode"].upper(), ""):
            with self.subTest(identifier=bad):
                self.assertEqual(self.answer("wechat-onboard-poll", "--qrcode", bad)["status"], "error")
        self.assertEqual(self.answer("wecom-onboard-poll", "--scode", started["qrcode"])["status"], "error",
                         "another channel's identifier")
        self.assertEqual(self.answer("qqbot-onboard-create"), {"error": "no logged-in session"})

    def test_usage_errors_exit_2(self):
        for args in ((), ("no-such-command",), ("list-skills",), ("feishu-onboard-start",)):
            with self.subTest(args=args):
                r = self.bridge(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertIn(b"usage:", r.stderr)


if __name__ == "__main__":
    unittest.main()
