"""drawlink.batch against the real drawhost: calls sent without waiting, every failure at its index,
one undo step, one batch of the trace, served alone, and closed by the host when its client dies."""

import subprocess
import sys
import threading
import time

import pytest
from conftest import ROOT, served_objects

import drawlink


@pytest.fixture
def app(host):
    with drawlink.attach("AutoCAD.Application") as a:
        yield a


def line(space, x):
    return space.AddLine(drawlink.point(x, 0), drawlink.point(x, 1))


def count(host):
    return len(host.describe()["entities"])


def undone_to(host, expected):
    """Runs U as typed (it runs once the host's loop turns) and the count of entities it leaves."""
    host.command("U")
    deadline = time.monotonic() + 30
    while count(host) != expected and time.monotonic() < deadline:
        time.sleep(0.01)
    return count(host)


def test_a_failing_call_in_the_middle_is_reported_at_its_index_and_the_others_are_done(host, app):
    space = app.ActiveDocument.ModelSpace
    before = space.Count
    seen = len(host.records())
    with pytest.raises(drawlink.BatchError) as raised:
        with drawlink.batch(app) as b:
            pending = [line(space, x) for x in range(4)]
            pending.append(space.AddLine(drawlink.point(0, 0)))
            pending += [line(space, x) for x in range(5, 10)]
            assert isinstance(pending[0], drawlink.Pending)
    error = raised.value
    assert str(error) == "Call 4 of the batch (AddLine) failed: AddLine takes 2 arguments; 1 was given"
    assert [(index, name) for index, name, _ in error.failures] == [(4, "AddLine")]
    assert error.failures[0][2].description == "AddLine takes 2 arguments; 1 was given"
    with pytest.raises(drawlink.Error):
        pending[4].result()
    assert [p.result().ObjectName for p in pending if p.error is None] == ["AcDbLine"] * 9
    assert error.results[4] is error.failures[0][2]
    assert space.Count == before + 9

    # The trace lists every call of the batch, in order, each with its number.
    records = host.records()[seen:]
    mine = [r for r in records if r.get("batch") == b.number]
    assert [r["member"] for r in mine] == ["StartBatch"] + ["AddLine"] * 10 + ["EndBatch"]
    assert ["error" in r for r in mine] == [False] * 5 + [True] + [False] * 6
    assert all("batch" not in r for r in records if r not in mine)


def test_u_after_a_batch_undoes_the_whole_batch_and_results_may_be_left_out(host, app):
    space = app.ActiveDocument.ModelSpace
    before = count(host)
    held = len(served_objects(app))
    with drawlink.batch(app, results=False) as b:
        pending = [line(space, x) for x in range(50)]
    assert len(b) == 50 and [p.result() for p in pending] == [None] * 50
    assert len(served_objects(app)) == held, "no object was handed out"
    assert count(host) == before + 50
    assert undone_to(host, before) == before


def test_another_clients_call_waits_until_the_batch_ends(host, app):
    space = app.ActiveDocument.ModelSpace
    before = space.Count
    answers = []
    with drawlink.attach("AutoCAD.Application") as other:
        other_space = other.ActiveDocument.ModelSpace
        reader = threading.Thread(target=lambda: answers.append(other_space.Count))
        with drawlink.batch(app):
            line(space, 1)
            reader.start()
            reader.join(timeout=0.5)
            assert reader.is_alive(), "another client was served inside the batch"
            line(space, 2)
        reader.join(timeout=30)
    assert answers == [before + 2]


CHILD = """
import sys, time
sys.path.insert(0, sys.argv[1])
import drawlink
app = drawlink.attach("AutoCAD.Application")
space = app.ActiveDocument.ModelSpace
batch = drawlink.batch(app)
batch.__enter__()
for x in range(20):
    space.AddLine(drawlink.point(x, 0), drawlink.point(x, 1))
batch._settle_all()
print("sent", flush=True)
time.sleep(600)
"""


def test_a_client_killed_mid_batch_leaves_no_step_open_and_its_objects_freed(host, app):
    before = count(host)
    held = served_objects(app)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(ROOT / "python")], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "sent\n"
        assert count(host) == before + 20
    finally:
        child.kill()
        child.wait()
        child.stdout.close()
    # Served once the host has closed the batch (it serves nobody else while one is open).
    assert app.ActiveDocument.ModelSpace.Count == before + 20
    assert served_objects(app) == held
    assert undone_to(host, before) == before, "the batch's calls were one step, closed"
