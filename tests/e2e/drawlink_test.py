"""drawlink and drawhost, the real programs, used as a person uses them and read as a screen reader
reads them: each on a private desktop (harness.Session), drawlink on the xcb platform, its buttons
clicked by their place in the window's layout, every box read through the accessibility bus, and
drawhost's drawing and call log checked through its console (Describe) and its --trace file.

Each test class is one CTest test with a desktop of its own:
  /usr/bin/python3 drawlink_test.py --drawlink PATH [--drawhost PATH] --artifacts DIR CLASS
"""

import argparse
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ARGS = None
SESSION = None

TITLE = "drawlink"  # the application title: the caption of every box drawlink shows
WINDOW = "Form1"  # the main window's caption

# The main window as it is laid out: (parent, left, top, width, height), each relative to its parent.
LAYOUT = {
    "GroupBox2": (None, 8, 8, 97, 249),
    "btnPrompt": ("GroupBox2", 8, 24, 75, 25),
    "btnGetPoint": ("GroupBox2", 8, 56, 75, 25),
    "btnGetCorner": ("GroupBox2", 8, 88, 75, 25),
    "btnGetAngle": ("GroupBox2", 8, 120, 75, 25),
    "btnGetDistance": ("GroupBox2", 8, 152, 75, 25),
    "btnGetInteger": ("GroupBox2", 8, 184, 75, 25),
    "btnGetEntity": ("GroupBox2", 8, 216, 75, 25),
    "GroupBox3": (None, 112, 8, 249, 249),
    "btnSelectOnScreen": ("GroupBox3", 8, 16, 233, 25),
    "SelectOnScreenAll": ("GroupBox3", 8, 48, 121, 25),
    "btnSelectAtPoint": ("GroupBox3", 144, 48, 97, 25),
    "GroupBox1": ("GroupBox3", 8, 80, 233, 161),
    "rgrpSelectByPolygonMode": ("GroupBox1", 16, 24, 201, 97),
    "btnSelectByPolygon": ("GroupBox1", 104, 128, 113, 25),
}
CLIENT_SIZE = (367, 314)


def centre(control):
    """The centre of a control in the main window's client area."""
    parent, left, top, width, height = LAYOUT[control]
    x, y = left + width // 2, top + height // 2
    while parent is not None:
        parent, left, top, _, _ = LAYOUT[parent]
        x, y = x + left, y + top
    return x, y


def setUpModule():
    global SESSION
    SESSION = harness.Session(ARGS.artifacts, watchdog_seconds=ARGS.watchdog).__enter__()


def tearDownModule():
    SESSION.teardown()


class Client:
    """The real drawlink on the desktop."""

    def __init__(self, name="drawlink"):
        self.process = SESSION.spawn(name, [ARGS.drawlink])
        self.window = None

    def wait_window(self):
        self.window = SESSION.wait_window(WINDOW, pid=self.process.pid)
        return self.window

    def click(self, control):
        SESSION.click(self.window, *centre(control))

    def box(self, timeout=harness.DEFAULT_WAIT_SECONDS):
        return SESSION.atspi.wait_box(TITLE, timeout=timeout)

    def answer(self, box, button):
        SESSION.atspi.press_button(box, button)
        SESSION.atspi.wait_no_box(TITLE)

    def stop(self):
        self.process.kill()
        self.process.wait()


class NoHost(unittest.TestCase):
    """drawlink started where no host was ever registered: it says why it could not attach, opens its
    window all the same, and every scenario fails with the error box, the window staying usable."""

    @classmethod
    def setUpClass(cls):
        cls.client = Client()

    @classmethod
    def tearDownClass(cls):
        cls.client.stop()

    def test_1_the_attach_error_comes_before_the_window(self):
        box = self.client.box()
        self.assertEqual((box.title, box.text, box.buttons), (TITLE, "The class string is not valid.", ["OK"]))
        self.assertEqual(SESSION.windows(WINDOW, pid=self.client.process.pid), [])
        SESSION.screenshot(
            SESSION.wait_window(TITLE, pid=self.client.process.pid),
            os.path.join(ARGS.artifacts, "error-box.png"),
        )
        self.client.answer(box, "OK")
        window = self.client.wait_window()
        self.assertEqual(SESSION.geometry(window)[2:], CLIENT_SIZE)

    def test_2_a_scenario_then_fails_before_reaching_any_host(self):
        for _ in range(2):  # the window stays usable after the box
            self.client.click("btnPrompt")
            box = self.client.box()
            self.assertEqual((box.title, box.text, box.buttons), (TITLE, "Invalid variant operation.", ["OK"]))
            self.client.answer(box, "OK")
        self.assertTrue(self.client.process.alive())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--drawlink", required=True)
    parser.add_argument("--drawhost")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--watchdog", type=float, default=150)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
