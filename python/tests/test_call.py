"""drawlink-call, the program, against drawhost: chains on one connection, JSON lines out, its exit
codes, and nothing left held once it ends."""

import json
import os
import re
import subprocess

import pytest
from conftest import ROOT, served_objects, wait_for

import drawlink

PROGRAM = str(ROOT / "python" / "drawlink-call")


def call(*expressions, stdin=None):
    done = subprocess.run([PROGRAM, *expressions], input=stdin, capture_output=True, text=True, timeout=60)
    return done.returncode, [json.loads(line) for line in done.stdout.splitlines()], done.stderr


# (name, expressions, input lines for the host, exit code, the JSON lines printed)
CHAINS = [
    ("a property at the end of a chain", ["ActiveDocument.ModelSpace.Count"], [], 0, [17]),
    ("a method with a text", ['ActiveDocument.Utility.Prompt("hi")'], [], 0, [None]),
    ("a result kept for the next expression",
     ['ActiveDocument.SelectionSets.Add("Kept")', "$1.Name", "$1.SelectAtPoint([50.0, 50.0, 0.0])", "$1.Count",
      "$1.Item(0).ObjectName", "$1.Delete()"], [], 0,
     [{"object": "/org/drawlink/obj/N"}, "Kept", None, 1, "AcDbLine", None]),
    ("a property write, then read", ["ActiveDocument.ModelSpace.Item(0).Color = 3",
                                      "ActiveDocument.ModelSpace.Item(0).Color"], [], 0, [None, 3]),
    ("by-reference arguments are printed as written back",
     ['ActiveDocument.Utility.GetEntity(ByRef(DISPATCH(None)), ByRef(), "Pick: ")'], ["50,50"], 0,
     [{"result": None, "byref": [{"object": "/org/drawlink/obj/N"}, [50.0, 50.0, 0.0]]}]),
    ("the missing marker and an element of a result",
     ['ActiveDocument.Utility.GetPoint(Missing, "Pick: ")', "$1[1]"], ["1,2"], 0, [[1.0, 2.0, 0.0], 2.0]),
    ("a typed array", ["ActiveDocument.SelectionSets.Add(\"T\")",
                       '$1.Select(5, Missing, Missing, I2([0]), VARIANT(["CIRCLE"]))', "$1.Item(0).ObjectName",
                       "$1.Delete()"], [], 0, [{"object": "/org/drawlink/obj/N"}, None, "AcDbCircle", None]),
    ("a host exception ends the chain with its fields", ['ActiveDocument.SelectionSets.Item("none")', "Count"], [],
     1, [{"error": {"message": 'Item: no selection set is named "none"', "status": 0x80020009,
                    "error_name": "org.drawlink.Error.Exception", "scode": 0x80070057, "code": 0,
                    "source": "drawhost", "description": 'Item: no selection set is named "none"',
                    "help_context": 0}}]),
    ("an unknown member", ["NoSuchThing"], [], 1,
     [{"error": {"message": "Method 'NoSuchThing' not supported by automation object", "status": 0x80020006,
                 "error_name": "org.drawlink.Error.Status"}}]),
    ("a line it cannot read", ["ActiveDocument.Foo("], [], 2, []),
    ("an unterminated text", ['ActiveDocument.Utility.Prompt("hi)'], [], 2, []),
    ("a result that does not exist yet", ["$2.Count"], [], 2, []),
    ("a value where a chain must start", ["5.Count"], [], 2, []),
    ("the lines before a faulty one run and print", ["ActiveDocument.ModelSpace.Count", "Count ="], [], 2, [17]),
]


def connections(watcher):
    return {n for n in watcher._drawlink_connection._daemon("ListNames")[0] if n.startswith(":")}


def wait_until_left(watcher, before, questions=100000):
    """Asks the daemon until the program's connection is gone (it has ended, so the daemon is about
    to see its socket close). The daemon told drawhost before it answers, so anything sent to
    drawhost on the bus after this finds that client gone."""
    for _ in range(questions):
        if connections(watcher) <= before:
            return
    raise AssertionError("drawlink-call's connection stayed on the bus")


def paths_hidden(lines):
    """Object paths depend on what ran before; their form is what is checked."""
    text = json.dumps(lines)
    return json.loads(re.sub(r'/org/drawlink/obj/\d+', "/org/drawlink/obj/N", text))


@pytest.mark.parametrize("expressions,lines,code,printed", [c[1:] for c in CHAINS], ids=[c[0] for c in CHAINS])
def test_a_chain_prints_one_json_line_per_expression(host, expressions, lines, code, printed):
    watcher = drawlink.attach("AutoCAD.Application")
    baseline = served_objects(watcher)
    before = connections(watcher)
    host.enqueue(*lines)
    got_code, got, stderr = call(*expressions)
    assert (got_code, paths_hidden(got)) == (code, printed), stderr
    wait_until_left(watcher, before)
    # The bus's news of its leaving and the end of its direct socket are not ordered with this test's
    # questions when they travel on a direct socket of their own: the host is asked until it has seen them.
    wait_for(lambda: served_objects(watcher) == baseline)
    drawlink.close(watcher)


def test_expressions_from_standard_input_share_one_connection(host):
    code, got, _ = call(stdin="ActiveDocument.ModelSpace\n\n$1.Count\n$1.Item(0).ObjectName\n")
    assert (code, paths_hidden(got)) == (0, [{"object": "/org/drawlink/obj/N"}, 17, "AcDbLine"])


def test_a_host_that_is_not_registered_is_reported_as_drawlink_reports_it(host):
    done = subprocess.run([PROGRAM, "--progid", "No.Such.Host", "Count"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert json.loads(done.stdout) == {"error": {"message": "The class string is not valid", "status": 0x800401F3}}
    assert done.stderr == "drawlink-call: The class string is not valid\n"


def test_the_readme_example_runs_as_written(host):
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("## Python and the shell"):]
    example = section[section.index("```python\n") + 10:section.index("```\n", section.index("```python"))]
    assert len(example.strip().splitlines()) == 5
    host.enqueue("10,20")
    done = subprocess.run(["/usr/bin/python3", "-c", example], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PYTHONPATH=str(ROOT / "python")))
    assert done.returncode == 0, done.stderr
    assert host.describe()["commandLine"].endswith("You picked 10.00,20.00")


def test_members_prints_the_member_table_of_the_object(host):
    done = subprocess.run([PROGRAM, "--members", "ActiveDocument.ModelSpace"], capture_output=True, text=True,
                          timeout=60)
    lines = done.stdout.splitlines()
    assert (done.returncode, done.stderr) == (0, "")
    assert re.fullmatch(r"ModelSpace \(/org/drawlink/obj/\d+\): \d+ members", lines[0])
    # Today's members keep their ids.
    assert "     1  method      AddLine(start point: Array of R8, end point: Array of R8) -> Object" in lines
    assert "     4  read-only   Count -> I4" in lines
    done = subprocess.run([PROGRAM, "--json", "--members", "", "--members", "ActiveDocument"], capture_output=True,
                          text=True, timeout=60)
    tables = [json.loads(line) for line in done.stdout.splitlines()]
    assert [t["kind"] for t in tables] == ["Application", "Document"]
    assert {"id": 1, "name": "ActiveDocument", "kinds": 2, "params": [], "result": 9} == {
        k: v for k, v in tables[0]["members"][0].items() if k != "help"}
