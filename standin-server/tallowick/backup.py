"""The workspace API: the server's own backup of its workspace folder and the
restore of such a backup into it."""

import os
import shutil
import time
import zipfile

HEARTBEAT_NAME = "data/backend.heartbeat"


class BadRequest(Exception):
    pass


def _text_member(request, key):
    value = request.get(key) if isinstance(request, dict) else None
    if not isinstance(value, str):
        raise BadRequest("%s: a text is required" % key)
    return value


def export_workspace(workspace, request):
    """Writes every file of the workspace but the heartbeat into a ZIP file
    in request["output_dir"]."""
    output_dir = _text_member(request, "output_dir")
    name = "tallowick-server-backup-%s.zip" % time.strftime("%Y%m%d_%H%M%S", time.gmtime())
    path = os.path.join(output_dir, name)
    try:
        os.makedirs(output_dir, exist_ok=True)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            for folder, _, files in os.walk(workspace):
                for file_name in sorted(files):
                    full = os.path.join(folder, file_name)
                    relative = os.path.relpath(full, workspace).replace(os.sep, "/")
                    if relative != HEARTBEAT_NAME and os.path.isfile(full):
                        archive.write(full, relative)
    except OSError as e:
        raise BadRequest("export failed: %s" % e) from e
    # Members in the order of the server's own answer, not sorted.
    return {"status": "ok", "path": path, "filename": name, "size_bytes": os.path.getsize(path)}


def _safe_parts(name):
    parts = name.replace("\\", "/").split("/")
    if name.startswith(("/", "\\")) or ".." in parts or ":" in parts[0]:
        return None
    return [p for p in parts if p not in ("", ".")]


def import_workspace(workspace, request):
    """Extracts the file entries of request["zip_path"] into the workspace,
    leaving out manifest.json and names that would leave the folder."""
    zip_path = _text_member(request, "zip_path")
    restored = 0
    try:
        with zipfile.ZipFile(zip_path) as archive:
            for info in archive.infolist():
                parts = _safe_parts(info.filename)
                if info.is_dir() or info.filename == "manifest.json" or not parts:
                    continue
                target = os.path.join(workspace, *parts)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with archive.open(info) as source, open(target, "wb") as out:
                    shutil.copyfileobj(source, out)
                restored += 1
    except (OSError, zipfile.BadZipFile) as e:
        raise BadRequest("import failed: %s" % e) from e
    return {"status": "ok", "restored_count": restored}
