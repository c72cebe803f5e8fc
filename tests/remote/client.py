"""The client end of the remote suite, run as the rig's local user in the client namespace (the suite
itself runs as root and watches from outside). Each mode prints JSON lines on standard output:

  scenarios TARGET   drawlink's eleven exchanges over SSH, step by step, as python/tests runs them
  hold TARGET        attaches, then waits in GetPoint until the host answers or the call fails
  attach TARGET      attaches once; the outcome
"""

import json
import os
import pathlib
import sys
import time

TREE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TREE / "python"))
sys.path.insert(0, str(TREE / "python/tests"))

import drawlink  # noqa: E402
from jeepney import new_method_call  # noqa: E402

from conftest import CONSOLE, served_objects  # noqa: E402
import test_scenarios  # noqa: E402


def say(**fields):
    print(json.dumps(fields), flush=True)


def failure_of(e):
    return {"message": e.message, "status": e.status}


class ForwardedConsole:
    """The host's console, reached through the same forwarded bus as the calls."""

    def __init__(self, app):
        self.connection = app._drawlink_connection

    def enqueue(self, *lines):
        for line in lines:
            self.connection._call(new_method_call(CONSOLE, "Enqueue", "s", (line,)))


def scenarios(target):
    app = drawlink.attach("AutoCAD.Application", ssh=target)
    baseline = served_objects(app)
    say(path=drawlink.path(app), objects=baseline)
    console = ForwardedConsole(app)
    for step, scenario, lines, answers, _, _ in test_scenarios.STEPS:
        boxes, failure = test_scenarios.run_step(app, console, scenario, lines, answers)
        say(step=step, failure=failure and list(failure), shown=boxes.shown, unasked=boxes.answers,
            same_objects=served_objects(app) == baseline)
    drawlink.close(app)
    say(closed=True)


def hold(target):
    app = drawlink.attach("AutoCAD.Application", ssh=target)
    utility = app.ActiveDocument.Utility
    say(path=drawlink.path(app), pid=os.getpid())
    started = time.monotonic()
    try:
        say(point=list(utility.GetPoint(drawlink.Missing, "Cut: ")))
    except drawlink.Error as e:
        say(failed=failure_of(e), seconds=time.monotonic() - started)
        try:
            say(later=str(app.Name))
        except drawlink.Error as later:
            say(later_failed=failure_of(later))
    drawlink.close(app)


def attach(target):
    try:
        app = drawlink.attach("AutoCAD.Application", ssh=target)
    except drawlink.Error as e:
        say(failed=failure_of(e))
        return
    say(path=drawlink.path(app))
    drawlink.close(app)


if __name__ == "__main__":
    {"scenarios": scenarios, "hold": hold, "attach": attach}[sys.argv[1]](sys.argv[2])
