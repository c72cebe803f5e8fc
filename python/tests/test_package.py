"""pyproject.toml installs the module and the drawlink-call entry point offline (jeepney from
Debian): as a wheel, from the source folder with pip's build isolation (the package's own backend
needs nothing from an index) and as an editable install; the installed program reaches drawhost."""

import shutil
import subprocess
import sys

import pytest
from conftest import ROOT


def run(*argv, **kwargs):
    done = subprocess.run(list(argv), capture_output=True, text=True, timeout=300, **kwargs)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def wheel_of(source, tmp_path):
    run(sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(tmp_path / "dist"), str(source))
    (wheel,) = (tmp_path / "dist").glob("drawlink-*-py3-none-any.whl")
    return [str(wheel)]


# (name, the pip install arguments made from the copied source folder)
INSTALLS = [
    ("a wheel built without isolation", lambda source, tmp: ["--no-deps"] + wheel_of(source, tmp)),
    ("the source folder, with build isolation", lambda source, tmp: [str(source)]),
    ("editable", lambda source, tmp: ["-e", str(source)]),
]


@pytest.mark.parametrize("install", [i[1] for i in INSTALLS], ids=[i[0] for i in INSTALLS])
def test_an_offline_install_gives_a_drawlink_call_that_reaches_drawhost(host, tmp_path, install):
    source = tmp_path / "source"
    # A copy, so the build leaves nothing in the tree.
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", str(venv))
    arguments = install(source, tmp_path)
    run(str(venv / "bin/pip"), "install", "--no-index", *arguments, cwd=str(tmp_path))
    assert run(str(venv / "bin/drawlink-call"), "ActiveDocument.Name") == '"sample.dxf"\n'
    shown = run(str(venv / "bin/python"), "-c", "import drawlink; print(drawlink.__file__)", cwd=str(tmp_path))
    assert shown.startswith(str(source if "-e" in arguments else venv)), "imported from where it was installed"
