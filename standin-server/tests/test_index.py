import base64
import csv
import hashlib
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

from .support import SOURCE, child_env

BUILD_INDEX = os.path.join(SOURCE, "tools", "build_index.py")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class IndexTest(unittest.TestCase):
    def build(self, out, *versions):
        args = [sys.executable, BUILD_INDEX, out]
        for v in versions:
            args += ["--version", v]
        subprocess.run(args, check=True, env=child_env())

    def test_wheel_is_valid_and_reproducible(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            self.build(a, "2.0.1")
            self.build(b, "2.0.1")
            name = "tallowick-2.0.1-py3-none-any.whl"
            with open(os.path.join(a, "tallowick", name), "rb") as f:
                wheel = f.read()
            with open(os.path.join(b, "tallowick", name), "rb") as f:
                self.assertEqual(wheel, f.read(), "the same sources give the same bytes")

            with zipfile.ZipFile(io.BytesIO(wheel)) as z:
                record = z.read("tallowick-2.0.1.dist-info/RECORD").decode()
                rows = list(csv.reader(io.StringIO(record)))
                self.assertEqual(sorted(r[0] for r in rows), sorted(z.namelist()))
                for path, digest, size in rows:
                    if path.endswith("RECORD"):
                        self.assertEqual((digest, size), ("", ""))
                        continue
                    data = z.read(path)
                    want = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                    self.assertEqual((digest, int(size)), ("sha256=" + want, len(data)), path)
                self.assertIn('__version__ = "2.0.1"', z.read("tallowick/__init__.py").decode())
                self.assertIn("tallowick/dunmarrow/bridge.py", z.namelist())
                self.assertFalse([n for n in z.namelist() if "__pycache__" in n or n.endswith(".pyc")])

            page = read(os.path.join(a, "tallowick", "index.html"))
            link = re.search(r'href="(%s)#sha256=([0-9a-f]{64})"' % re.escape(name), page)
            self.assertIsNotNone(link, page)
            self.assertEqual(link.group(2), hashlib.sha256(wheel).hexdigest())
            self.assertIn('href="tallowick/"', read(os.path.join(a, "index.html")))

    def test_pip_installs_from_the_index_over_loopback(self):
        with tempfile.TemporaryDirectory() as tmp:
            index = os.path.join(tmp, "index")
            self.build(index, "1.0.0", "2.0.0")
            venv = os.path.join(tmp, "venv")
            subprocess.run([sys.executable, "-m", "venv", venv], check=True, env=child_env())
            server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                       "--directory", index], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True, env=child_env())
            try:
                port = re.search(r"port (\d+)", server.stdout.readline()).group(1)
                python = os.path.join(venv, "bin", "python")
                pip = [python, "-m", "pip", "install", "--disable-pip-version-check", "--no-cache-dir",
                       "-i", "http://127.0.0.1:%s/" % port, "--trusted-host", "127.0.0.1:%s" % port]
                r = subprocess.run(pip + ["tallowick"], env=child_env(), capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                check = [python, "-c", "import tallowick, tallowick.dunmarrow.bridge; print(tallowick.__version__)"]
                env = {k: v for k, v in child_env().items() if k != "PYTHONPATH"}
                r = subprocess.run(check, env=env, cwd=tmp, capture_output=True, text=True)
                self.assertEqual(r.stdout, "2.0.0\n", r.stderr)
            finally:
                server.terminate()
                server.wait()


if __name__ == "__main__":
    unittest.main()
