"""drawlink and drawhost, the real programs, used as a person uses them and read as a screen reader
reads them: each on a private desktop (harness.Session), drawlink on the xcb platform, its buttons
clicked by their place in the window's layout, every box read through the accessibility bus, and
drawhost's drawing and call log checked through its console (Describe) and its --trace file.

Each test class is one CTest test with a desktop of its own:
  /usr/bin/python3 drawlink_test.py --drawlink PATH [--drawhost PATH] --artifacts DIR CLASS
"""

import argparse
import json
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from form1_layout import centre  # noqa: E402

ARGS = None
SESSION = None

# The call log of the Attached case, the same for the Linux and the Windows edition.
EXPECTED_TRACE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "attached.trace.jsonl")

TITLE = "drawlink"  # the application title: the caption of every box drawlink shows
WINDOW = "Form1"  # the main window's caption

CLIENT_SIZE = (367, 314)
BUTTON_CAPTIONS = [
    "Prompt",
    "GetPoint",
    "GetCorner",
    "GetAngle",
    "GetDistance",
    "GetInteger",
    "GetEntity",
    "SelectOnScreen (Use Filter)",
    "SelectOnScreen (All)",
    "SelectAtPoint",
    "SelectByPolygon",
]




def setUpModule():
    global SESSION
    accessibility = harness.ACCESSIBILITY_ON_SESSION_BUS
    if ARGS.accessibility_on_own_bus:
        accessibility = harness.ACCESSIBILITY_ON_OWN_BUS
    SESSION = harness.Session(
        ARGS.artifacts, watchdog_seconds=ARGS.watchdog, screen=ARGS.screen, accessibility=accessibility
    ).__enter__()


def tearDownModule():
    SESSION.teardown()


class Client:
    """The real drawlink on the desktop."""

    def __init__(self, name="drawlink"):
        # The report texts use the regional decimal symbol: the C locale's full stop here.
        env = {k: v for k, v in SESSION.qt_env().items() if not k.startswith("LC_")}
        env["LANG"] = "C.UTF-8"
        self.process = SESSION.spawn(name, [ARGS.drawlink], env=env)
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
        SESSION.atspi.wait_closed(TITLE, box)

    def close(self):
        """Closes drawlink as its desktop does at log-out (a termination request closes its window);
        returns its exit code."""
        self.process.kill(signal.SIGTERM)
        return self.process.wait()

    def kill(self):
        self.process.kill()
        self.process.wait()


class Host:
    """The real drawhost on the desktop, headless unless told otherwise, with its call log in a file."""

    NAME = "org.drawlink.Host"
    CONSOLE = ("/org/drawlink/console", "org.drawlink.Console1")
    RUNNING = "org.drawlink.Running.C6D1B2F4A3C8E4E579A0B5F2D7C1E8B43"
    CLASS_ID = "{6D1B2F4A-3C8E-4E57-9A0B-5F2D7C1E8B43}"

    def __init__(self, *options, name="drawhost", headless=True):
        if not ARGS.drawhost:
            raise harness.HarnessError("this case needs drawhost: give --drawhost")
        self.trace = os.path.join(ARGS.artifacts, f"{name}.trace.jsonl")
        if os.path.exists(self.trace):
            os.remove(self.trace)
        argv = [ARGS.drawhost] + (["--headless"] if headless else []) + ["--trace", self.trace, *options]
        env = SESSION.qt_env()
        if headless:
            env["QT_QPA_PLATFORM"] = "offscreen"
        self.process = SESSION.spawn(name, argv, env=env)
        # A client attaches only to a host that owns its running-object name.
        harness.wait_until(
            "drawhost to own its running-object name and its console",
            lambda: self._check_alive()
            and SESSION.name_has_owner(self.RUNNING)
            and SESSION.name_has_owner(self.NAME),
        )

    def _check_alive(self):
        if not self.process.alive():
            raise harness.HarnessError(f"drawhost ended with {self.process.popen.returncode}: {self.process.stderr()}")
        return True

    def console(self, method, signature=None, *args):
        return SESSION.call(self.NAME, *self.CONSOLE, method, signature, args)

    def describe(self):
        return json.loads(self.console("Describe")[0])

    def enqueue(self, *lines):
        for line in lines:
            self.console("Enqueue", "(s)", line)

    def records(self):
        return harness.read_json_lines(self.trace)

    def seq(self):
        records = self.records()
        return records[-1]["seq"] if records else 0

    def wait_record(self, after, member, object_prefix=None, count=1):
        """Waits until the call log holds `count` records of `member` (on an object whose name starts
        with object_prefix) after sequence number `after`; returns all records after it."""

        def found():
            self._check_alive()
            records = [r for r in self.records() if r["seq"] > after]
            hits = [
                r
                for r in records
                if r["member"] == member and (object_prefix is None or r["object"].startswith(object_prefix))
            ]
            return records if len(hits) >= count else None

        return harness.wait_until(f"drawhost to log {count} x {member}", found)

    def wait_prompt(self, prompt):
        """Waits until drawhost's command line ends with the prompt: its input request is waiting."""
        harness.wait_until(
            f"drawhost to ask {prompt!r}",
            lambda: self._check_alive() and self.describe()["commandLine"].endswith(prompt),
        )

    def close(self):
        """Ends drawhost as closing its window does; returns its exit code."""
        self.process.kill(signal.SIGTERM)
        return self.process.wait()

    def kill(self):
        self.process.kill()
        self.process.wait()


class Case(unittest.TestCase):
    """Every case ends with a look at what the programs wrote: a sanitizer report fails it."""

    def tearDown(self):
        self.assertEqual(SESSION.sanitizer_reports(), {})


def calls(records, member):
    return [r for r in records if r["member"] == member]


def text_args(record):
    return [a.get("value") for a in record["args"] if a["vt"] == 8]


def entity(describe, handle):
    found = [e for e in describe["entities"] if e["handle"] == handle]
    return found[0] if found else None


def selection_set(describe, name="TestSelSet"):
    found = [s for s in describe["selectionSets"] if s["name"] == name]
    return found[0]["items"] if found else None


def new_entities(before, after):
    known = {e["handle"] for e in before["entities"]}
    return [e for e in after["entities"] if e["handle"] not in known]


class NoHost(Case):
    """drawlink started where no host was ever registered: it says why it could not attach, opens its
    window all the same, and every scenario fails with the error box, the window staying usable."""

    @classmethod
    def setUpClass(cls):
        cls.client = Client()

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

    def test_3_closing_it_shows_nothing_and_ends_it_with_code_0(self):
        self.assertEqual(self.client.close(), 0)
        self.assertEqual(SESSION.atspi.boxes(TITLE), [])


class Attached(Case):
    """One drawhost --headless with the sample drawing and one drawlink attached to it; each button is
    clicked where the layout puts it, the host is fed each scenario's input through its console, and
    what the user reads is read through the accessibility bus. The cases run in their numbered order
    on the same drawing."""

    @classmethod
    def setUpClass(cls):
        cls.host = Host("--wait-input")
        cls.client = Client()
        cls.client.wait_window()

    def setUp(self):
        self.assertEqual(SESSION.atspi.boxes(TITLE), [], "a box was left open")
        self.before = self.host.describe()
        self.before_records = self.host.records()
        self.seq = self.before_records[-1]["seq"] if self.before_records else 0

    def click(self, control, *lines):
        self.host.enqueue(*lines)
        self.client.click(control)

    def read_box(self, text, buttons=("OK",)):
        box = self.client.box()
        self.assertEqual((box.title, box.text, box.buttons), (TITLE, text, list(buttons)))
        return box

    def test_00_it_starts_registered_and_attached_without_a_box(self):
        with open(os.path.join(SESSION.data_home, "drawlink", "classes", "AutoCAD.Application")) as f:
            self.assertEqual(f.read().strip(), Host.CLASS_ID)
        form = SESSION.atspi.window(TITLE, WINDOW)
        self.assertEqual(SESSION.atspi.boxes(TITLE), [])
        # A screen reader finds every button and radio item by its caption, in the tab order.
        self.assertEqual([b.name for b in SESSION.atspi.find(form, "push button")], BUTTON_CAPTIONS)
        self.assertEqual(
            [b.name for b in SESSION.atspi.find(form, "radio button")],
            ["acSelectionSetFence", "acSelectionSetWindowPolygon", "acSelectionSetCrossingPolygon"],
        )
        SESSION.screenshot(self.client.window, os.path.join(ARGS.artifacts, "form1.png"))

    def test_01_prompt_writes_on_the_command_line_and_updates(self):
        self.click("btnPrompt")
        records = self.host.wait_record(self.seq, "Update", "Application")
        self.assertEqual([r["member"] for r in records[-2:]], ["Prompt", "Update"])
        self.assertEqual(text_args(records[-2]), ["Press any key..."])
        self.assertIn("Press any key...", self.host.describe()["commandLine"])

    def test_02_get_point_draws_a_line_between_the_picked_points(self):
        self.click("btnGetPoint", "10,20", "60,45")
        records = self.host.wait_record(self.seq, "AddLine")
        prompts = [text_args(r) for r in calls(records, "GetPoint")]
        self.assertEqual(prompts, [["Укажите первую точку: "], ["Укажите вторую точку: "]])
        added = new_entities(self.before, self.host.describe())
        self.assertEqual([(e["type"], e["start"], e["end"]) for e in added], [("AcDbLine", [10, 20, 0], [60, 45, 0])])

    def test_03_get_corner_draws_the_four_sides_in_order(self):
        self.click("btnGetCorner", "0,0", "10,5")
        self.host.wait_record(self.seq, "AddLine", count=4)
        added = new_entities(self.before, self.host.describe())
        self.assertEqual(
            [(e["start"], e["end"]) for e in added],
            [
                ([0, 0, 0], [0, 5, 0]),
                ([0, 5, 0], [10, 5, 0]),
                ([10, 5, 0], [10, 0, 0]),
                ([10, 0, 0], [0, 0, 0]),
            ],
        )

    def test_04_get_angle_tells_the_angle_in_degrees(self):
        self.click("btnGetAngle", "90")
        box = self.read_box("Задан угол 90.00 градусов")
        self.client.answer(box, "OK")
        self.assertEqual(text_args(calls(self.host.records(), "GetAngle")[-1]), ["Укажите значение угла: "])

    def test_05_get_distance_and_get_integer_report_on_the_command_line(self):
        self.click("btnGetDistance", "2.5")
        records = self.host.wait_record(self.seq, "Prompt")
        self.assertEqual(text_args(calls(records, "Prompt")[-1]), ["Distance = 2.50"])
        seq = self.host.seq()
        self.click("btnGetInteger", "-5")
        records = self.host.wait_record(seq, "Prompt")
        self.assertEqual(text_args(calls(records, "Prompt")[-1]), ["Число = -5"])
        self.assertTrue(self.host.describe()["commandLine"].endswith("Число = -5"))

    def test_06_get_entity_highlights_asks_and_restores_until_no(self):
        line = [e for e in self.before["entities"] if e["layer"] == "Centre"][0]
        self.click("btnGetEntity", "50,50", "Yes", "50,50", "No")
        records = self.host.wait_record(self.seq, "GetKeyword", count=2)
        records = self.host.wait_record(self.seq, "Update", "Entity", count=4)
        questions = [text_args(r) for r in calls(records, "GetKeyword")]
        self.assertEqual(questions, [["Тип объекта: AcDbLine. Продолжить? (<Yes>/No): "]] * 2)
        writes = [r["args"][0] for r in calls(records, "Color") if r["invoke"] == 4]
        self.assertEqual(
            [(w["vt"], w.get("value", w.get("ref", {}).get("value"))) for w in writes],
            [(3, 1), (0x4003, line["color"])] * 2,
        )
        self.assertEqual(entity(self.host.describe(), line["handle"])["color"], line["color"])

    def test_07_get_entity_ends_silently_when_the_pick_is_cancelled(self):
        self.click("btnGetEntity", "^C")
        records = self.host.wait_record(self.seq, "GetEntity")
        self.assertIn("error", records[-1])
        # Had the loop shown its error, that box would come before the angle's.
        self.click("btnGetAngle", "180")
        self.client.answer(self.read_box("Задан угол 180.00 градусов"), "OK")

    def test_08_select_on_screen_with_the_filter_keeps_arcs_and_circles(self):
        self.click("btnSelectOnScreen", "ALL", "")
        self.host.wait_record(self.seq, "SelectOnScreen")
        curves = [e["handle"] for e in self.before["entities"] if e["type"] in ("AcDbArc", "AcDbCircle")]
        self.assertGreater(len(curves), 0)
        self.assertEqual(sorted(selection_set(self.host.describe())), sorted(curves))

    def test_09_select_on_screen_all_counts_removes_the_first_and_counts_again(self):
        everything = [e["handle"] for e in self.before["entities"]]
        self.click("SelectOnScreenAll", "ALL", "")
        self.client.answer(self.read_box(f"Выбрано {len(everything)} объекта(-ов)"), "OK")
        self.client.answer(self.read_box(f"Осталось в наборе {len(everything) - 1} объекта(-ов)"), "OK")
        after = self.host.describe()
        left = selection_set(after)
        self.assertEqual(len(left), len(everything) - 1)
        removed = set(everything) - set(left)
        self.assertEqual(len(removed), 1)
        self.assertIsNotNone(entity(after, removed.pop()), "the removed object stays in the drawing")

    def test_10_select_at_point_asks_before_erasing(self):
        line = [e for e in self.before["entities"] if e["layer"] == "Centre"][0]
        self.click("btnSelectAtPoint")
        box = self.read_box("Удалить объект AcDbLine?", ("Yes", "No"))
        box_window = SESSION.wait_window(TITLE, pid=self.client.process.pid)
        SESSION.screenshot(box_window, os.path.join(ARGS.artifacts, "confirmation-box.png"))
        self.client.answer(box, "No")
        self.assertEqual(selection_set(self.host.describe()), [line["handle"]])
        self.assertEqual(calls([r for r in self.host.records() if r["seq"] > self.seq], "Erase"), [])

        seq = self.host.seq()
        self.click("btnSelectAtPoint")
        self.client.answer(self.read_box("Удалить объект AcDbLine?", ("Yes", "No")), "Yes")
        self.host.wait_record(seq, "Erase")
        self.assertIsNone(entity(self.host.describe(), line["handle"]))

    def test_11_select_at_point_with_nothing_there_shows_the_hosts_error(self):
        self.click("btnSelectAtPoint")
        records = self.host.wait_record(self.seq, "Item", "SelectionSet")
        text = "Item: index 0 is out of range; the set is empty"
        self.assertEqual(calls(records, "Item")[-1]["error"]["description"], text)
        self.client.answer(self.read_box(text + "."), "OK")
        self.assertEqual(calls(self.host.records(), "ObjectName"), calls(self.before_records, "ObjectName"))

    def test_12_select_by_polygon_sends_the_chosen_mode_and_erases_only_on_yes(self):
        form = SESSION.atspi.window(TITLE, WINDOW)

        def chosen(item):
            return SESSION.atspi.checked(SESSION.atspi.find(form, "radio button", item)[0])

        self.assertTrue(chosen("acSelectionSetFence"), "the first item is chosen at start")
        for item, mode, answer in (
            ("acSelectionSetFence", 2, "No"),
            ("acSelectionSetWindowPolygon", 6, "No"),
            ("acSelectionSetCrossingPolygon", 7, "Yes"),
        ):
            with self.subTest(item=item):
                SESSION.atspi.press(form, "radio button", item)
                harness.wait_until(f"{item} to be chosen", lambda: chosen(item))
                seq = self.host.seq()
                before = self.host.describe()
                self.click("btnSelectByPolygon")
                box = self.client.box()
                selected = selection_set(self.host.describe())
                question = f"Удалить {len(selected)} объекта(ов)?"
                self.assertEqual((box.title, box.text, box.buttons), (TITLE, question, ["Yes", "No"]))
                self.assertGreater(len(selected), 0)
                sent = calls(self.host.records(), "SelectByPolygon")[-1]["args"][0]
                self.assertEqual((sent["vt"], sent["ref"]["value"]), (0x4003, mode))
                self.client.answer(box, answer)
                if answer == "Yes":
                    self.host.wait_record(seq, "Erase")
                    self.assertEqual([h for h in selected if entity(self.host.describe(), h)], [])
                else:
                    self.assertEqual(calls([r for r in self.host.records() if r["seq"] > seq], "Erase"), [])
                    self.assertEqual(self.host.describe()["entities"], before["entities"])

    def test_13_closing_drawlink_leaves_drawhost_and_its_drawing_as_they_were(self):
        self.assertEqual(self.client.close(), 0)
        self.assertTrue(self.host.process.alive())
        after = self.host.describe()
        self.assertEqual(after["entities"], self.before["entities"])
        self.assertEqual(after["selectionSets"], self.before["selectionSets"])
        self.assertEqual(self.host.records()[-1]["seq"], self.seq, "closing sends the host no call")
        # attached.trace.jsonl is what the scenarios above send, call by call; the Windows edition's
        # suite (tests/wine) replays them and holds the trace of drawhost.exe's trace to the same file.
        self.assertEqual(self.host.records(), harness.read_json_lines(EXPECTED_TRACE))
        self.assertEqual(self.host.close(), 0)


class ScriptedInput(Case):
    """drawhost fed from a script only: the script answers the first GetPoint; the next request finds
    no more input, is cancelled, and drawlink shows the host's reason in its error box."""

    @classmethod
    def setUpClass(cls):
        script = os.path.join(ARGS.artifacts, "script.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write("5,5\n@20,0\n")
        cls.host = Host("--script", script)
        cls.client = Client()
        cls.client.wait_window()

    def test_the_script_answers_then_running_out_cancels_with_a_full_stop(self):
        before = self.host.describe()
        self.client.click("btnGetPoint")
        self.host.wait_record(0, "AddLine")
        added = new_entities(before, self.host.describe())
        self.assertEqual([(e["start"], e["end"]) for e in added], [([5, 5, 0], [25, 5, 0])])
        self.client.click("btnGetPoint")
        box = self.client.box()
        self.assertEqual(
            (box.title, box.text, box.buttons),
            (TITLE, "GetPoint: the input was cancelled: there is no more script or console input.", ["OK"]),
        )
        self.client.answer(box, "OK")
        self.assertEqual(self.client.close(), 0)
        self.assertEqual(self.host.close(), 0)


class HostGoesAway(Case):
    """drawhost killed while drawlink waits in GetPoint: the call ends with an error box, not a hang,
    and the window stays usable."""

    def test_the_waiting_call_fails_with_a_box_and_the_window_stays_usable(self):
        host = Host("--wait-input")
        client = Client()
        client.wait_window()
        client.click("btnGetPoint")
        host.wait_prompt("Укажите первую точку: ")
        host.kill()
        box = client.box()
        self.assertEqual((box.title, box.buttons), (TITLE, ["OK"]))
        self.assertEqual(box.text, "The object has disconnected from its clients.")
        client.answer(box, "OK")
        client.click("btnPrompt")
        box = client.box()
        self.assertEqual((box.title, box.text, box.buttons), (TITLE, "The server is unavailable.", ["OK"]))
        client.answer(box, "OK")
        # Closing it now shows nothing and ends it normally.
        self.assertEqual(client.close(), 0)


class BusGoesAway(Case):
    """The session bus daemon killed under drawhost and an attached drawlink: drawhost says so and ends;
    drawlink keeps its window, its next call fails with an error box (GetEntity, by its own rule, shows
    none) and it still closes normally. Its desktop keeps accessibility on a bus of its own
    (--accessibility-on-own-bus), so the boxes can still be read."""

    def test_drawhost_ends_and_drawlink_keeps_its_window_and_closes_normally(self):
        host = Host()
        client = Client()
        client.wait_window()
        client.click("btnPrompt")
        host.wait_record(0, "Update", "Application")  # attached and served

        SESSION.kill_session_bus()
        self.assertEqual(host.process.wait(), 1)
        self.assertIn("drawhost: the session bus went away\n", host.process.stderr())
        self.assertEqual(SESSION.windows(WINDOW, pid=client.process.pid), [client.window])

        client.click("btnPrompt")
        box = client.box()
        text = "The object has disconnected from its clients."
        self.assertEqual((box.title, box.text, box.buttons), (TITLE, text, ["OK"]))
        client.answer(box, "OK")

        client.click("btnGetEntity")
        with self.assertRaises(harness.HarnessError):  # no box comes within a second
            client.box(timeout=1)
        self.assertEqual(client.close(), 0)


class EndsWhenAsked(Case):
    """A termination request while a handler waits, on its box or on the host, ends drawlink: the box
    closes or the call stops waiting, the handler sends nothing more and shows no further box, and the
    program exits with code 0."""

    def test_a_request_during_the_first_count_box_ends_the_handler_and_the_program(self):
        host = Host("--wait-input")
        client = Client()
        client.wait_window()
        host.enqueue("ALL", "")
        client.click("SelectOnScreenAll")
        box = client.box()
        self.assertTrue(box.text.startswith("Выбрано "), box.text)
        seq = host.seq()
        self.assertEqual(client.close(), 0)
        self.assertEqual(SESSION.atspi.boxes(TITLE), [])
        # The handler would go on with Item and RemoveItems, then show the second count.
        self.assertEqual([r["member"] for r in host.records() if r["seq"] > seq], [])
        self.assertEqual(host.close(), 0)

    def test_a_request_while_the_host_waits_for_a_point_ends_the_program(self):
        host = Host("--wait-input")
        client = Client()
        client.wait_window()
        client.click("btnGetPoint")
        host.wait_prompt("Укажите первую точку: ")
        self.assertEqual(client.close(), 0)
        self.assertEqual(SESSION.atspi.boxes(TITLE), [])
        # drawhost learns that its client left and gives up the request.
        records = host.wait_record(0, "GetPoint")
        self.assertEqual(
            calls(records, "GetPoint")[-1]["error"]["description"],
            "GetPoint: the input was cancelled: the client that asked for it went away",
        )
        self.assertEqual(host.close(), 0)


class ClientGoesAway(Case):
    """drawlink killed while drawhost waits for its input: drawhost cancels the request, drops what the
    client held (its objects leave the bus), and serves the next client."""

    def test_the_waiting_request_is_cancelled_and_the_next_client_is_served(self):
        host = Host("--wait-input")
        own = self.served_objects()  # what drawhost serves with no client attached
        client = Client("drawlink-1")
        client.wait_window()
        client.click("btnGetPoint")
        host.wait_prompt("Укажите первую точку: ")
        held = self.served_objects()
        self.assertGreater(held, own, "the waiting client holds objects of its own")
        client.kill()
        records = host.wait_record(0, "GetPoint")
        self.assertEqual(
            calls(records, "GetPoint")[-1]["error"]["description"],
            "GetPoint: the input was cancelled: the client that asked for it went away",
        )
        harness.wait_until("the client's objects to leave the bus", lambda: self.served_objects() == own)

        seq = host.seq()
        before = host.describe()
        second = Client("drawlink-2")
        second.wait_window()
        second.click("btnGetPoint")
        host.enqueue("1,1", "2,2")
        host.wait_record(seq, "AddLine")
        self.assertEqual(len(new_entities(before, host.describe())), 1)
        self.assertEqual(second.close(), 0)
        self.assertEqual(host.close(), 0)

    @staticmethod
    def served_objects():
        """The objects drawhost serves on the bus, by their node names under /org/drawlink/obj."""
        xml = SESSION.call(Host.NAME, "/org/drawlink/obj", "org.freedesktop.DBus.Introspectable", "Introspect")[0]
        return set(re.findall(r'<node name="([^"]+)"', xml))


class HostWindow(Case):
    """drawhost with its window and the sample drawing, drawlink beside it, as the demo shows them."""

    def test_the_host_window_serves_the_client_and_shows_what_it_did(self):
        host = Host(headless=False)
        window = harness.wait_until("drawhost's window", lambda: SESSION.windows_of(host.process.pid))[0]
        client = Client()
        client.wait_window()
        self.assertEqual(SESSION.atspi.boxes(TITLE), [])
        client.click("btnPrompt")
        host.wait_record(0, "Update", "Application")
        seq = host.seq()
        host.enqueue("20,80", "80,20")
        client.click("btnGetPoint")
        host.wait_record(seq, "AddLine")
        self.assertIn("Press any key...", host.describe()["commandLine"])
        SESSION.screenshot(client.window, os.path.join(ARGS.artifacts, "form1-beside-drawhost.png"))
        self.assertEqual(client.close(), 0)
        # The call log and the command line now show what drawlink did, and the drawing its line.
        SESSION.screenshot(window, os.path.join(ARGS.artifacts, "drawhost.png"))
        self.assertEqual(host.close(), 0)


    def test_the_host_window_names_its_parts_for_a_screen_reader(self):
        host = Host(headless=False)
        harness.wait_until("drawhost's window", lambda: SESSION.windows_of(host.process.pid))
        atspi = SESSION.atspi
        atspi.wait_application("drawhost")
        expected = {"Drawing": "filler", "Command history": "text", "Command input": "text", "Call log": "table"}

        def named_parts():
            found = {}
            for top in atspi.top_levels("drawhost"):
                for role in set(expected.values()):
                    for node in atspi.find(top, role):
                        if node.name in expected:
                            found[node.name] = role
            return found if len(found) == len(expected) else None

        self.assertEqual(harness.wait_until("drawhost's parts by their accessible names", named_parts), expected)
        self.assertEqual(host.close(), 0)


class RegisteredNotRunning(Case):
    """drawhost registered (drawhost --register) but not running: drawlink says so at its start and
    opens its window all the same."""

    def test_the_attach_error_names_the_missing_running_instance(self):
        self.assertEqual(SESSION.run([ARGS.drawhost, "--register"]).returncode, 0)
        self.assertEqual(SESSION.run([ARGS.drawhost, "--wait-running", "0.2"]).returncode, 1)
        client = Client()
        box = client.box()
        self.assertEqual(
            (box.title, box.text, box.buttons),
            (TITLE, "The operation is unavailable: no running instance is registered.", ["OK"]),
        )
        client.answer(box, "OK")
        client.wait_window()
        self.assertEqual(client.close(), 0)


class OwnDrawing(Case):
    """A DXF drawing made elsewhere (here by ezdxf) opened in drawhost, acted on from drawlink, and
    saved when drawhost is closed."""

    def test_a_drawing_of_ones_own_is_opened_changed_and_saved(self):
        import ezdxf

        source = os.path.join(ARGS.artifacts, "own.dxf")
        saved = os.path.join(ARGS.artifacts, "own-saved.dxf")
        for path in (source, saved):
            if os.path.exists(path):
                os.remove(path)
        made = ezdxf.new()
        made.modelspace().add_circle((50, 40), 10)  # its outline passes through (50, 50)
        made.modelspace().add_line((0, 0), (10, 0))
        made.saveas(source)

        host = Host("--open", source, "--save-on-exit", saved)
        self.assertEqual(SESSION.run([ARGS.drawhost, "--wait-running", "10"]).returncode, 0)
        self.assertEqual([e["type"] for e in host.describe()["entities"]], ["AcDbCircle", "AcDbLine"])
        client = Client()
        client.wait_window()
        client.click("btnSelectAtPoint")
        box = client.box()
        self.assertEqual((box.text, box.buttons), ("Удалить объект AcDbCircle?", ["Yes", "No"]))
        client.answer(box, "Yes")
        host.wait_record(0, "Erase")
        self.assertEqual(client.close(), 0)
        self.assertEqual(host.close(), 0)
        self.assertEqual([e.dxftype() for e in ezdxf.readfile(saved).modelspace()], ["LINE"])


class PickFirstOnTheWindow(Case):
    """A person at drawhost's real window, at Command:: a click selects a line, a click on its grip makes
    the grip hot, typed coordinates take it there, and Delete erases the selection."""

    def test_a_click_selects_a_grip_takes_a_typed_point_and_delete_erases(self):
        host = Host(headless=False)
        window = harness.wait_until("drawhost's window", lambda: SESSION.windows_of(host.process.pid))[0]
        # One line from the view's centre: after the zoom its start lies under the canvas's middle pixel.
        for text in ("ERASE\nALL\n", "LINE\n50,50\n90,50\n", "ZOOM\nW\n0,0\n100,100"):
            host.console("Command", "(s)", text)
        harness.wait_until(
            "the commands to have run",
            lambda: [(e["type"], e["start"], e["end"]) for e in host.describe()["entities"]]
            == [("AcDbLine", [50, 50, 0], [90, 50, 0])]
            and host.describe()["commandLine"].endswith("Specify opposite corner: 100,100\n"),
        )
        atspi = SESSION.atspi
        atspi.wait_application("drawhost")

        def canvas():
            for top in atspi.top_levels("drawhost"):
                for node in atspi.find(top, "filler", "Drawing"):
                    return node
            return None

        extents = harness.wait_until("the canvas", canvas).queryComponent().getExtents(atspi.pyatspi.DESKTOP_COORDS)
        left, top, _, _ = SESSION.geometry(window)
        middle = (extents.x - left + extents.width // 2, extents.y - top + extents.height // 2)

        SESSION.click(window, *middle)  # selects the line
        SESSION.click(window, *middle)  # its start grip
        host.wait_prompt("Specify stretch point: ")
        SESSION.key(window, "1", "0", "comma", "1", "0", "Return")
        harness.wait_until(
            "the line's start at 10,10",
            lambda: [(e["start"], e["end"]) for e in host.describe()["entities"]] == [([10, 10, 0], [90, 50, 0])],
        )
        SESSION.screenshot(window, os.path.join(ARGS.artifacts, "drawhost-grip-edited.png"))
        SESSION.key(window, "Delete")  # the selection stays after a grip's edit
        harness.wait_until("the line erased", lambda: host.describe()["entities"] == [])
        self.assertIn("Command: ERASE\n1 found\n", host.describe()["commandLine"])
        self.assertEqual(host.close(), 0)


class DemoScript(Case):
    """scripts/demo.sh as a newcomer meets it, run from this build tree: without a display it says so
    and how to run it; with one and no session bus it starts a bus, drawhost, then drawlink attached;
    closing drawlink leaves drawhost running, closing drawhost ends the demo and drawlink with it."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo.sh")

    def demo_env(self):
        env = SESSION.qt_env()
        env["DRAWLINK_DEMO_BUILD"] = ARGS.build_dir
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # A runtime folder without the session's bus socket: the demo must bring its own bus.
        env["XDG_RUNTIME_DIR"] = os.path.join(SESSION.root, "demo-runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], 0o700, exist_ok=True)
        return env

    def test_1_without_a_display_it_explains_itself(self):
        env = self.demo_env()
        env.pop("DISPLAY")
        result = SESSION.run(["bash", self.SCRIPT], env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("there is no display", result.stderr)
        self.assertIn("scripts/demo.sh --virtual-display", result.stderr)

    def test_2_it_brings_up_both_windows_attached(self):
        demo = SESSION.spawn("demo", ["bash", self.SCRIPT], env=self.demo_env())
        form = SESSION.wait_window(WINDOW)
        host_window = SESSION.wait_window("sample.dxf - drawhost")
        demo.wait_output("starting one for the demo")
        self.assertEqual(SESSION.windows(TITLE), [], "drawlink attached without an error box")
        os.kill(SESSION.window_pid(form), signal.SIGTERM)
        SESSION.wait_no_window(WINDOW)
        self.assertEqual(SESSION.windows("sample.dxf - drawhost"), [host_window])
        self.assertTrue(demo.alive())
        os.kill(SESSION.window_pid(host_window), signal.SIGTERM)
        self.assertEqual(demo.wait(), 0)
        self.assertIn("the demo ends", demo.stdout())

    def test_3_closing_drawhost_ends_drawlink_with_it(self):
        demo = SESSION.spawn("demo", ["bash", self.SCRIPT], env=self.demo_env())
        drawlink = SESSION.window_pid(SESSION.wait_window(WINDOW))
        host_window = SESSION.wait_window("sample.dxf - drawhost")
        os.kill(SESSION.window_pid(host_window), signal.SIGTERM)
        self.assertEqual(demo.wait(), 0)
        self.assertIn("drawlink ended with code 0", demo.stdout())
        self.assertFalse(os.path.exists(f"/proc/{drawlink}"), "drawlink outlived the demo")

    def test_4_on_a_display_of_its_own_both_windows_show_and_the_display_ends_with_the_demo(self):
        env = self.demo_env()
        env.pop("DISPLAY")
        env.pop("XAUTHORITY", None)
        demo = SESSION.spawn("demo-virtual", ["bash", self.SCRIPT, "--virtual-display"], env=env)
        # The last of the lines that say how to reach the display: all of them are out by then.
        demo.wait_output("watch it live")
        started = re.search(r"virtual display (:\d+) is up \(Xvfb, process (\d+), auth file (\S+)\)", demo.stdout())
        self.assertIsNotNone(started, demo.stdout())
        display, xvfb, auth = started.group(1), int(started.group(2)), started.group(3)
        self.assertIn(f"XAUTHORITY={auth} import -display {display} -window root", demo.stdout())
        on_display = {"PATH": os.environ["PATH"], "DISPLAY": display, "XAUTHORITY": auth}

        def shown(title):
            found = SESSION.run(["xdotool", "search", "--name", f"^{re.escape(title)}$"], env=on_display)
            return found.returncode == 0 and found.stdout.strip()

        # drawlink starts once drawhost serves, which takes a while in a sanitizer build on a busy machine.
        demo.wait_output("starting drawlink", timeout=90)
        harness.wait_until("drawlink's window on the demo's display", lambda: shown(WINDOW), timeout=60)
        harness.wait_until("drawhost's window on the demo's display", lambda: shown("sample.dxf - drawhost"), timeout=60)
        stranger = SESSION.run(["xdotool", "search", "--name", "."], env={**on_display, "XAUTHORITY": "/dev/null"})
        self.assertNotEqual(stranger.returncode, 0, "the display let in a client without its cookie")
        # The way the demo says to stop it: its own process id, which runs under the bus it started.
        script = re.search(r"or: kill (\d+)\)", demo.stdout())
        self.assertIsNotNone(script, demo.stdout())
        os.kill(int(script.group(1)), signal.SIGTERM)
        demo.wait()
        harness.wait_until("the demo's Xvfb to end", lambda: ended(xvfb))
        self.assertFalse(os.path.exists(auth), "the auth file outlived the demo")


def ended(pid):
    """True once pid has exited: gone, or a zombie left to the harness, which reaps orphans."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--drawlink", required=True)
    parser.add_argument("--drawhost")
    parser.add_argument("--build-dir", help="the build tree that scripts/demo.sh runs from")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--watchdog", type=float, default=150)
    parser.add_argument("--screen", default="1280x1024x24")  # room for drawhost's window
    parser.add_argument("--accessibility-on-own-bus", action="store_true")  # for a case that kills the session bus
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, warnings="ignore")


if __name__ == "__main__":
    main()
