"""Lays out the shipped server's runtime folder `_internal/` from the Python
that runs this script (Debian's python3) and the stand-in package.

    _internal/python                     a copy of the interpreter: as a real
                                         file beside lib/, it finds this
                                         folder as its home even without
                                         PYTHONHOME (a link would lead it
                                         back to /usr)
    _internal/libpython3.<n>.so.1.0      link to the interpreter library
    _internal/lib/python3.<n>/<entry>    links to the standard library's
                                         entries (not EXTERNALLY-MANAGED: the
                                         shipped runtime is its own)
    _internal/lib/python3/dist-packages/ pip, unpacked from Debian's wheel
    _internal/tallowick/                 the server package
    _internal/tallowick/_bundled_version.txt

Run at every build; it only changes what differs.
"""

import argparse
import filecmp
import glob
import os
import re
import shutil
import sys
import sysconfig
import zipfile

SKIPPED_STDLIB_ENTRIES = {"EXTERNALLY-MANAGED", "site-packages", "dist-packages"}


def remove(path):
    """Removes a file, a link or a whole folder."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.remove(path)


def link(target, path):
    if os.path.islink(path) and os.readlink(path) == target:
        return
    if os.path.lexists(path):
        remove(path)
    os.symlink(target, path)


def copy_if_changed(src, dst):
    if os.path.isfile(dst) and filecmp.cmp(src, dst, shallow=False):
        return
    tmp = dst + ".tmp"
    shutil.copy2(src, tmp)
    os.replace(tmp, dst)


def sync_tree(src, dst, skip):
    """Makes dst hold exactly the files of src (less `skip` names)."""
    os.makedirs(dst, exist_ok=True)
    wanted = {e for e in os.listdir(src) if e not in skip}
    for entry in os.listdir(dst):
        if entry not in wanted and entry not in skip:
            remove(os.path.join(dst, entry))
    for entry in wanted:
        s, d = os.path.join(src, entry), os.path.join(dst, entry)
        if os.path.isdir(s):
            sync_tree(s, d, skip)
        else:
            copy_if_changed(s, d)


def package_version(package_dir):
    with open(os.path.join(package_dir, "__init__.py"), encoding="utf-8") as f:
        match = re.search(r'^__version__ = "([^"]+)"', f.read(), re.M)
    if not match:
        sys.exit("no __version__ in " + package_dir)
    return match.group(1)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, help="the _internal folder to lay out")
    parser.add_argument("--package", default=os.path.join(here, "..", "tallowick"))
    parser.add_argument("--wheels", default="/usr/share/python-wheels")
    args = parser.parse_args()

    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    version = "%d.%d" % sys.version_info[:2]

    copy_if_changed(os.path.realpath(sys.executable), os.path.join(out, "python"))

    soname = sysconfig.get_config_var("INSTSONAME")
    library = os.path.join(sysconfig.get_config_var("LIBDIR"), soname)
    if not os.path.exists(library):
        sys.exit("interpreter library %s not found: install libpython3-dev" % soname)
    link(library, os.path.join(out, soname))

    stdlib = sysconfig.get_path("stdlib")
    lib = os.path.join(out, "lib", "python" + version)
    os.makedirs(lib, exist_ok=True)
    entries = {e for e in os.listdir(stdlib) if e not in SKIPPED_STDLIB_ENTRIES}
    for entry in os.listdir(lib):
        if entry not in entries:
            remove(os.path.join(lib, entry))
    for entry in entries:
        link(os.path.join(stdlib, entry), os.path.join(lib, entry))
    if not os.path.exists(os.path.join(stdlib, "ensurepip", "__init__.py")):
        sys.exit("the standard library has no ensurepip: install python3-venv")

    wheels = sorted(glob.glob(os.path.join(args.wheels, "pip-*.whl")))
    if not wheels:
        sys.exit("no pip wheel in %s: install python3-pip-whl" % args.wheels)
    site = os.path.join(out, "lib", "python3", "dist-packages")
    marker = os.path.join(site, ".from-wheel")
    wheel = wheels[-1]
    if not os.path.exists(marker) or open(marker, encoding="utf-8").read() != wheel:
        shutil.rmtree(site, ignore_errors=True)
        os.makedirs(site)
        with zipfile.ZipFile(wheel) as z:
            z.extractall(site)
        with open(marker, "w", encoding="utf-8") as f:
            f.write(wheel)

    package = os.path.abspath(args.package)
    target = os.path.join(out, "tallowick")
    sync_tree(package, target, skip={"__pycache__", "_bundled_version.txt"})
    version_file = os.path.join(target, "_bundled_version.txt")
    text = package_version(package) + "\n"
    if not os.path.exists(version_file) or open(version_file, encoding="utf-8").read() != text:
        with open(version_file, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
