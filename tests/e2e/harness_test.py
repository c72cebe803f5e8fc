"""The private desktop proves itself on a small Qt window of its own (e2e_probe): it finds windows by
their exact title, clicks by position, reads and answers boxes as a screen reader does, sends keys,
takes screenshots, and leaves no process behind, also when its watchdog has to end a hung run.

Run: /usr/bin/python3 harness_test.py --probe PATH --artifacts DIR
"""

import argparse
import os
import subprocess
import sys
import textwrap
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ARGS = None
SESSION = None


def setUpModule():
    global SESSION
    SESSION = harness.Session(ARGS.artifacts, watchdog_seconds=150).__enter__()


def tearDownModule():
    SESSION.teardown()


class ProbeWindow(unittest.TestCase):
    """One probe per case, so a case that leaves a box open cannot disturb the next."""

    def setUp(self):
        self.probe = SESSION.spawn(self.id().rsplit(".", 1)[-1], [ARGS.probe])
        self.window = SESSION.wait_window("Probe", pid=self.probe.pid)
        self.probe.wait_output("shown")

    def tearDown(self):
        self.probe.kill()
        self.probe.wait()

    def test_titles_match_exactly_so_the_box_and_the_window_are_told_apart(self):
        self.assertEqual(SESSION.windows("probe", pid=self.probe.pid), [])
        SESSION.click(self.window, 40, 20)  # "Ask"
        box_window = SESSION.wait_window("probe", pid=self.probe.pid)
        self.assertNotEqual(box_window, self.window)
        self.assertEqual(SESSION.windows("Probe", pid=self.probe.pid), [self.window])

    def test_a_question_is_read_and_answered_by_button_name(self):
        SESSION.atspi.wait_application("probe")
        window = SESSION.atspi.window("probe", "Probe")
        SESSION.atspi.press(window, "radio button", "second")
        harness.wait_until("the radio item to be chosen", lambda: SESSION.atspi.checked(
            SESSION.atspi.find(window, "radio button", "second")[0]))
        SESSION.click(self.window, 40, 20)  # "Ask"
        box = SESSION.atspi.wait_box("probe", title="probe")
        self.assertEqual(box.text, "Удалить объект AcDbLine?")
        self.assertEqual(box.buttons, ["Yes", "No"])
        SESSION.atspi.press_button(box, "No")
        self.probe.wait_output("answer No radio second")
        SESSION.atspi.wait_no_box("probe")

    def test_a_box_closes_on_a_key_sent_to_its_window(self):
        SESSION.click(self.window, 40, 52)  # "Tell"
        box = SESSION.atspi.wait_box("probe")
        self.assertEqual((box.text, box.buttons), ("Задан угол 90.00 градусов", ["OK"]))
        SESSION.key(SESSION.wait_window("probe", pid=self.probe.pid), "Return")
        self.probe.wait_output("told")

    def test_a_screenshot_holds_the_window_as_drawn(self):
        path = SESSION.screenshot(self.window, os.path.join(ARGS.artifacts, "probe.png"))
        result = SESSION.run(["identify", "-format", "%m %w %h %k", path])
        kind, width, height, colours = result.stdout.split()
        self.assertEqual((kind, int(width), int(height)), ("PNG", 240, 120))
        # Buttons, texts and the radio items give many shades; an empty window gives one.
        self.assertGreater(int(colours), 20)


class Teardown(unittest.TestCase):
    def test_a_hung_run_is_ended_by_the_watchdog_and_leaves_nothing_behind(self):
        here = os.path.dirname(os.path.abspath(__file__))
        artifacts = os.path.join(ARGS.artifacts, "hung")
        script = textwrap.dedent(
            f"""
            import sys, time
            sys.path.insert(0, {here!r})
            import harness
            with harness.Session({artifacts!r}, watchdog_seconds=4) as s:
                probe = s.spawn("probe", [{ARGS.probe!r}])
                s.wait_window("Probe", pid=probe.pid)
                s.atspi.wait_application("probe")
                print("root", s.root, flush=True)
                time.sleep(600)  # a hang that only the watchdog ends
            """
        )
        started = time.monotonic()
        result = subprocess.run(
            [sys.executable, "-c", script], capture_output=True, text=True, timeout=60
        )
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("watchdog", result.stderr)
        self.assertLess(time.monotonic() - started, 40)
        root = [line.split(" ", 1)[1] for line in result.stdout.splitlines() if line.startswith("root ")]
        self.assertEqual(len(root), 1, result.stdout)
        marker = harness.Session(artifacts)
        marker.root = root[0]
        harness.wait_until("the hung run's processes to be gone", lambda: not marker.stray_pids(), 10)

    def test_a_finished_session_leaves_no_process_and_no_files(self):
        with harness.Session(os.path.join(ARGS.artifacts, "short"), watchdog_seconds=60) as session:
            session.spawn("probe", [ARGS.probe]).wait_output("shown")
            self.assertGreaterEqual(len(session.stray_pids()), 5)  # bus, X, a11y bus and registry, probe
        self.assertEqual(session.stray_pids(), [])
        self.assertFalse(os.path.exists(session.root))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, warnings="ignore")
