"""Makes a virtual environment with the stand-in installed by pip from its
static package index, offline, as a user's environment holds the server:

    make_venv.py VENV INDEX     (INDEX as build_index.py lays it out)
"""

import os
import shutil
import subprocess
import sys


def main():
    venv, index = sys.argv[1:3]
    # The machine's pip and Python settings stay out of the build.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON"))}
    env["PIP_CONFIG_FILE"] = os.devnull
    shutil.rmtree(venv, ignore_errors=True)
    subprocess.run([sys.executable, "-m", "venv", venv], check=True, env=env)
    subprocess.run([os.path.join(venv, "bin", "python"), "-m", "pip", "install", "--quiet", "--no-index",
                    "--no-cache-dir", "--disable-pip-version-check", "--find-links", os.path.join(index, "tallowick"),
                    "tallowick"], check=True, env=env)


if __name__ == "__main__":
    main()
