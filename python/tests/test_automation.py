"""python/examples/automation.py, a script of typical automation work, against drawhost --headless:
it walks model space reading geometry, builds the drawing anew, moves the circles to a new layer,
saves as DXF R12, reopens the file and checks it with ezdxf (Debian's /usr/bin/python3 has it)."""

import os
import subprocess

from conftest import ROOT

SCRIPT = ROOT / "python" / "examples" / "automation.py"


def test_the_automation_script_does_its_work_end_to_end(host, tmp_path):
    out = tmp_path / "moved.dxf"
    done = subprocess.run(["/usr/bin/python3", str(SCRIPT), str(out)], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert (done.returncode, done.stderr) == (0, ""), done.stdout
    lines = done.stdout.splitlines()
    # The sample drawing in drawing order: handle and kind of each entity walked.
    assert [tuple(line.split()[:2]) for line in lines[:17]] == [
        ("100", "line"), ("101", "circle"), ("102", "arc"), ("103", "polyline"), ("104", "point"), ("105", "text"),
        ("106", "line"), ("107", "circle"), ("108", "line"), ("109", "arc"), ("10A", "line"), ("10B", "circle"),
        ("10C", "polyline"), ("10D", "circle"), ("10E", "arc"), ("10F", "line"), ("110", "point")]
    assert [line.split(":")[0] for line in lines[17:]] == [
        "read 17 entities on 6 layers of sample.dxf", "moved 4 circles to layer Circles",
        "saved 18 entities as AC1009", "reopened moved.dxf",
        "ezdxf reads 18 entities, version AC1009", "done"]
