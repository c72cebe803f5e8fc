"""The pyproject.toml makes a wheel that installs the module and the drawlink-call entry point, and
the installed program reaches drawhost (offline: the wheel alone, jeepney from Debian)."""

import shutil
import subprocess
import sys

from conftest import ROOT


def run(*argv, **kwargs):
    done = subprocess.run(list(argv), capture_output=True, text=True, timeout=300, **kwargs)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_the_wheel_installs_a_drawlink_call_that_reaches_drawhost(host, tmp_path):
    source = tmp_path / "source"
    # A copy, so the build leaves nothing in the tree.
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    run(sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(tmp_path / "dist"), str(source))
    (wheel,) = (tmp_path / "dist").glob("drawlink-*-py3-none-any.whl")
    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", str(venv))
    run(str(venv / "bin/pip"), "install", "--no-index", "--no-deps", str(wheel))
    assert run(str(venv / "bin/drawlink-call"), "ActiveDocument.Name") == '"sample.dxf"\n'
