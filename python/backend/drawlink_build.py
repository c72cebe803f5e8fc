"""The package's own build backend (PEP 517 and 660), so that `pip install ./python` needs nothing
from a package index: the module is pure Python, so its wheel is a zip of the sources with the
metadata that pyproject.toml gives."""

from __future__ import annotations

import base64
import hashlib
import io
import os
import pathlib
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # Python before 3.11
    import tomli as tomllib

SOURCE = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = "drawlink"
# Fixed times, so the same sources make the same archives.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)
TAR_TIME = 315532800


def _project():
    with open(SOURCE / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name(project):
    return f"{project['name']}-{project['version']}"


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
             f"Summary: {project['description']}", f"License: {project['license']['text']}",
             f"Requires-Python: {project['requires-python']}"]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    lines.append("Description-Content-Type: text/markdown")
    readme = (SOURCE / project["readme"]).read_text(encoding="utf-8")
    return ("\n".join(lines) + "\n\n" + readme).encode("utf-8")


def _entry_points(project):
    scripts = project.get("scripts", {})
    return ("[console_scripts]\n" + "".join(f"{k} = {v}\n" for k, v in scripts.items())).encode("utf-8")


def _package_files():
    for path in sorted((SOURCE / PACKAGE).rglob("*.py")):
        if "__pycache__" not in path.parts:
            yield path.relative_to(SOURCE).as_posix(), path.read_bytes()


def _write_wheel(directory, files):
    project = _project()
    name = _dist_name(project)
    info = f"{name}.dist-info"
    files = list(files) + [(f"{info}/METADATA", _metadata(project)),
                           (f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: drawlink_build\n"
                                             b"Root-Is-Purelib: true\nTag: py3-none-any\n"),
                           (f"{info}/entry_points.txt", _entry_points(project))]
    record = []
    for path, data in files:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
        record.append(f"{path},sha256={digest},{len(data)}")
    record.append(f"{info}/RECORD,,")
    files.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    wheel = f"{name}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, wheel), "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in files:
            entry = zipfile.ZipInfo(path, ZIP_TIME)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    return wheel


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _package_files())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The source folder on the path: edits show at once.
    return _write_wheel(wheel_directory, [(f"__editable__.{PACKAGE}.pth", f"{SOURCE}\n".encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    name = _dist_name(_project())
    members = [("pyproject.toml", (SOURCE / "pyproject.toml").read_bytes()),
               ("README.md", (SOURCE / "README.md").read_bytes()),
               ("PKG-INFO", _metadata(_project()))]
    members += [(p.relative_to(SOURCE).as_posix(), p.read_bytes()) for p in sorted((SOURCE / "backend").glob("*.py"))]
    members += list(_package_files())
    archive_name = f"{name}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive_name), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for path, data in members:
            entry = tarfile.TarInfo(f"{name}/{path}")
            entry.size, entry.mtime, entry.mode = len(data), TAR_TIME, 0o644
            archive.addfile(entry, io.BytesIO(data))
    return archive_name
