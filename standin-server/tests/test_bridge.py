import json
import os
import subprocess
import sys
import tempfile
import unittest

from .support import child_env


def bridge(*args):
    return subprocess.run([sys.executable, "-m", "tallowick.dunmarrow.bridge", *args], env=child_env(),
                          capture_output=True, text=True)


class BridgeTest(unittest.TestCase):
    def test_list_skills(self):
        with tempfile.TemporaryDirectory() as ws:
            r = bridge("list-skills", "--workspace-dir", ws)
            self.assertEqual((r.returncode, json.loads(r.stdout)), (0, []))
            for name, text in (("zeta", "# Zeta\n\nLast one.\n"), ("alpha", "# Alpha\n技能说明\n")):
                os.makedirs(os.path.join(ws, "skills", name))
                with open(os.path.join(ws, "skills", name, "SKILL.md"), "w", encoding="utf-8") as f:
                    f.write(text)
            os.makedirs(os.path.join(ws, "skills", "bare"))
            r = bridge("list-skills", "--workspace-dir", ws)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout), [
                {"name": "alpha", "description": "技能说明"},
                {"name": "bare", "description": ""},
                {"name": "zeta", "description": "Last one."},
            ])

    def test_list_providers(self):
        r = bridge("list-providers")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("openai", [p["slug"] for p in json.loads(r.stdout)])

    def test_usage_errors_exit_2(self):
        for args in ((), ("no-such-command",), ("list-skills",)):
            with self.subTest(args=args):
                r = bridge(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertIn("usage:", r.stderr)


if __name__ == "__main__":
    unittest.main()
