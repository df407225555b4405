"""Tests of install-deps.sh's choice of packages, with dpkg-query, apt-get and
sudo of its own: nothing is installed."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# dpkg-query knows every package as installed but those in $NOT_INSTALLED.
DPKG_QUERY = """#!/bin/bash
pkg=${@: -1}
case " $NOT_INSTALLED " in *" $pkg "*) exit 1 ;; esac
printf 'install ok installed'
"""
APT_GET = """#!/bin/bash
echo "$*" >>"$APT_LOG"
"""
SUDO = """#!/bin/bash
exec "$@"
"""


class InstallDepsTest(unittest.TestCase):
    def install(self, not_installed, commands):
        """The apt-get calls install-deps.sh makes where the packages
        `not_installed` are missing and only `commands` (besides what the
        script itself runs) exist."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        bin_dir = os.path.join(folder.name, "bin")
        os.mkdir(bin_dir)
        for name in ["bash", "sed", "id", "dirname"]:
            os.symlink(shutil.which(name), os.path.join(bin_dir, name))
        for name, text in [("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("sudo", SUDO),
                           *((command, "#!/bin/bash\n") for command in commands)]:
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        log = os.path.join(folder.name, "apt.log")
        env = {"PATH": bin_dir, "NOT_INSTALLED": " ".join(not_installed), "APT_LOG": log}
        subprocess.run(["bash", os.path.join(HERE, "install-deps.sh")], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return f.read().splitlines()

    def test_packages_chosen(self):
        install = "install -y -q --no-install-recommends "
        cases = [
            ("everything present: no apt call", [], [], []),
            ("a stock Debian 12 gets Debian's Node.js and npm",
             ["nodejs", "npm", "xvfb"], [], ["update -q", install + "nodejs npm xvfb"]),
            ("a Node.js from elsewhere with its npm gets neither",
             ["nodejs", "npm", "xvfb"], ["node", "npm"], ["update -q", install + "xvfb"]),
            ("Debian's nodejs without npm gets npm",
             ["npm"], ["node"], ["update -q", install + "npm"]),
        ]
        for name, not_installed, commands, want in cases:
            with self.subTest(name):
                self.assertEqual(self.install(not_installed, commands), want)


if __name__ == "__main__":
    unittest.main()
