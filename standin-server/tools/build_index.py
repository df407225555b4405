"""Builds the stand-in package's wheel by hand (no build backend is
reachable here) and lays out a static package index (PEP 503) for it:

    OUT/index.html
    OUT/tallowick/index.html
    OUT/tallowick/tallowick-<version>-py3-none-any.whl

Serve OUT over loopback (python3 -m http.server --bind 127.0.0.1 0) and
`pip install -i http://127.0.0.1:<port>/ tallowick` installs it offline.

    build_index.py OUT [--version V ...]   one wheel per version (default:
                                           the package's __version__)
"""

import argparse
import base64
import hashlib
import html
import os
import re
import shutil
import sys
import zipfile

from assemble_runtime import package_version

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "..", "tallowick")
# Fixed entry times keep the wheel's bytes the same from build to build.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def package_files():
    """(archive name, bytes) of every file of the package, in sorted order."""
    files = []
    for root, dirs, names in os.walk(PACKAGE):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if name.endswith(".pyc") or name == "_bundled_version.txt":
                continue
            path = os.path.join(root, name)
            arcname = "tallowick/" + os.path.relpath(path, PACKAGE).replace(os.sep, "/")
            with open(path, "rb") as f:
                files.append((arcname, f.read()))
    return files


def record_hash(data):
    digest = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def build_wheel(version, out_dir):
    files = []
    for arcname, data in package_files():
        if arcname == "tallowick/__init__.py":
            data = re.sub(rb'^__version__ = "[^"]*"', b'__version__ = "' + version.encode() + b'"', data,
                          flags=re.M)
        files.append((arcname, data))
    dist_info = "tallowick-%s.dist-info" % version
    files.append((dist_info + "/METADATA", (
        "Metadata-Version: 2.1\nName: tallowick\nVersion: %s\n"
        "Summary: Stand-in for the Tallowick assistant server\nRequires-Python: >=3.11\n" % version).encode()))
    files.append((dist_info + "/WHEEL", (
        "Wheel-Version: 1.0\nGenerator: tallowick-build-index\nRoot-Is-Purelib: true\n"
        "Tag: py3-none-any\n").encode()))
    record = "".join("%s,%s,%d\n" % (name, record_hash(data), len(data)) for name, data in files)
    record += dist_info + "/RECORD,,\n"
    files.append((dist_info + "/RECORD", record.encode()))

    name = "tallowick-%s-py3-none-any.whl" % version
    path = os.path.join(out_dir, name)
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, data in files:
            info = zipfile.ZipInfo(arcname, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.replace(path + ".tmp", path)
    return name


def page(title, links):
    anchors = "\n".join('    <a href="%s">%s</a><br/>' % (html.escape(href), html.escape(text)) for href, text in links)
    return ("<!DOCTYPE html>\n<html>\n  <head><title>%s</title></head>\n  <body>\n%s\n  </body>\n</html>\n"
            % (html.escape(title), anchors))


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--version", action="append", dest="versions")
    args = parser.parse_args()
    if not args.versions:
        args.versions = [package_version(PACKAGE)]

    project_dir = os.path.join(args.out, "tallowick")
    shutil.rmtree(project_dir, ignore_errors=True)
    os.makedirs(project_dir)
    links = []
    for version in args.versions:
        name = build_wheel(version, project_dir)
        with open(os.path.join(project_dir, name), "rb") as f:
            links.append(("%s#sha256=%s" % (name, hashlib.sha256(f.read()).hexdigest()), name))
    write(os.path.join(project_dir, "index.html"), page("Links for tallowick", links))
    write(os.path.join(args.out, "index.html"), page("Simple index", [("tallowick/", "tallowick")]))


if __name__ == "__main__":
    sys.exit(main())
