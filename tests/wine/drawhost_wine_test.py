"""The Windows edition's drawhost.exe (64-bit) under Wine, served through the system's automation
services to a 32-bit client in another process: host_client.exe (the client's own call layer, no
window). One private Wine prefix under the scratch folder for the whole run, WINEDEBUG=-all, a private
Xvfb (the apartment's window needs a display), and a persistent wineserver, so Wine's helper processes
start once with files, not the tests' pipes, as their output.

  /usr/bin/python3 drawhost_wine_test.py --drawhost DRAWHOST.EXE --client HOST_CLIENT.EXE
                  --drawlink DRAWLINK.EXE --reader WINREADER.EXE --scratch DIR

DrawhostExe drives drawhost.exe with host_client.exe; Buttons replays the Linux end-to-end Attached case
with the 32-bit drawlink.exe: each of the eleven buttons pressed at its place in the layout, each box
read and answered with winreader.exe, and drawhost.exe's whole trace held to the Linux one; Failures
reads drawlink.exe's error boxes (registered but not running, the host killed inside GetPoint);
ConsoleCommands types drawhost's own commands at its console (LINE, U, CIRCLE with a call held behind it);
VBScript runs exchanges.vbs with Wine's cscript.

drawhost.exe is fed and read through its console on standard input (":describe", input lines, ":quit");
its --trace is compared with the Linux edition's trace of the same calls (tests/e2e/attached.trace.jsonl).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
from form1_layout import centre  # noqa: E402

ARGS = None
WINE = None
HOSTS = []  # every drawhost.exe started; a failed case leaves none behind
EXPECTED_TRACE = os.path.join(HERE, "..", "e2e", "attached.trace.jsonl")
CLASS_ID = "{6D1B2F4A-3C8E-4E57-9A0B-5F2D7C1E8B43}"
FIRST_POINT = "Укажите первую точку: "
SECOND_POINT = "Укажите вторую точку: "
NOT_REGISTERED = "800401F3"  # the ProgID has no class
NOT_RUNNING = "800401E3"  # the class has no running object
HELD = "drawhost: a call waits until the input ends"
WAIT = 60.0  # Wine starts programs slowly on a loaded machine


class Wine:
    """A private prefix with its own wineserver and display, torn down on every way out."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.prefix = os.path.join(scratch, "prefix")
        self.env = dict(
            os.environ, WINEPREFIX=self.prefix, WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml="
        )
        self.xvfb = None
        self.server = None
        try:
            self._start_display()
            self._start_prefix()
        except BaseException:
            self.close()
            raise

    def log(self, name):
        return open(os.path.join(self.scratch, name), "ab")

    def _start_display(self):
        read_end, write_end = os.pipe()
        with self.log("Xvfb.log") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                pass_fds=(write_end,),
                stdout=log,
                stderr=subprocess.STDOUT,
            )
        os.close(write_end)
        display = harness._read_line_from_fd(read_end, "Xvfb's display number", WAIT)
        os.close(read_end)
        self.env["DISPLAY"] = ":" + display.strip()

    def _start_prefix(self):
        self._wait(["wineboot", "-i"], "wineboot.log", timeout=300)
        # The services that the first boot starts cannot start the RPC service (every publish fails
        # with 0x800706BA): let them end, then keep one server up for the whole run and start its
        # helpers once, with the log files as their output, not a test's pipes.
        self._wait(["wineserver", "-w"], "wineserver.log")
        self._wait(["wineserver", "-p"], "wineserver.log")
        self.server = True
        self._wait(["wine", "reg", "query", r"HKCU\Software"], "helpers.log")

    def fresh_server(self):
        """A new wineserver for the prefix: forgets what killed hosts left registered with the system
        (their class objects, which a client's CreateObject would try to reach)."""
        self._wait(["wineserver", "-k"], "wineserver.log")
        self._wait(["wineserver", "-w"], "wineserver.log")
        self._wait(["wineserver", "-p"], "wineserver.log")
        self._wait(["wine", "reg", "query", r"HKCU\Software"], "helpers.log")

    def _wait(self, argv, log, timeout=WAIT):
        with self.log(log) as output:
            rc = subprocess.run(
                argv, env=self.env, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, timeout=timeout
            ).returncode
        if rc != 0:
            raise harness.HarnessError(f"{' '.join(argv)} failed with {rc}; see {self.scratch}/{log}")

    def run(self, *argv, timeout=WAIT):
        """Runs a Windows program to its end; returns (exit code, standard output)."""
        done = subprocess.run(
            ["wine", *argv], env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout
        )
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def unix_pids(self, program):
        """The processes of this prefix that run `program` (drawhost.exe), found through /proc."""
        name = os.path.basename(program).encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv0 = f.read().split(b"\0")[0]
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if argv0.endswith(name) and b"WINEPREFIX=" + self.prefix.encode() in environ:
                found.append(int(pid))
        return found

    def close(self):
        if self.server is not None:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=30)


class Host:
    """drawhost.exe with its console on a pipe and its output in files."""

    def __init__(self, name, *options):
        self.name = name
        self.trace = os.path.join(ARGS.scratch, f"{name}.trace.jsonl")
        self.stdout_path = os.path.join(ARGS.scratch, f"{name}.stdout")
        self.stderr_path = os.path.join(ARGS.scratch, f"{name}.stderr")
        for path in (self.trace, self.stdout_path):
            if os.path.exists(path):
                os.remove(path)
        with open(self.stdout_path, "wb") as stdout, open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(
                ["wine", ARGS.drawhost, "--headless", "--trace", self.trace, *options],
                env=WINE.env,
                stdin=subprocess.PIPE,
                stdout=stdout,
                stderr=stderr,
            )
        HOSTS.append(self)
        self.answers_read = 0
        self.ready = harness.wait_until("drawhost.exe to say it is ready", lambda: self._line(0), WAIT)

    def _lines(self):
        with open(self.stdout_path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.endswith("\n")]

    def _line(self, index):
        ended = self.process.poll() is not None
        lines = self._lines()
        if len(lines) > index:
            return lines[index]
        if ended:
            raise harness.HarnessError(f"drawhost.exe ended with {self.process.returncode}: {self.stderr()}")
        return None

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def send(self, *lines):
        for line in lines:
            self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def command(self, line):
        """A ':' command and its one answer line."""
        self.send(line)
        self.answers_read += 1
        return harness.wait_until(f"the answer to {line}", lambda: self._line(self.answers_read), WAIT)

    def describe(self):
        return json.loads(self.command(":describe"))

    def wait_prompt(self, prompt):
        harness.wait_until(f"drawhost.exe to ask {prompt!r}", lambda: self.describe()["commandLine"].endswith(prompt), WAIT)

    def records(self):
        return harness.read_json_lines(self.trace)

    def quit(self):
        """Ends drawhost.exe through its console; returns its exit code."""
        answer = self.command(":quit")
        code = self.process.wait(timeout=WAIT)
        self.process.stdin.close()
        return code if answer == "ok" else f"{code}, answered {answer!r}"

    def kill(self):
        for pid in WINE.unix_pids(ARGS.drawhost):
            os.kill(pid, signal.SIGKILL)
        self.process.wait(timeout=WAIT)
        self.process.stdin.close()


class Client:
    """host_client.exe running one step in the background."""

    def __init__(self, *step):
        with WINE.log("host_client.stderr") as stderr:
            self.process = subprocess.Popen(
                ["wine", ARGS.client, *step], env=WINE.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=stderr,
            )

    def result(self):
        out, _ = self.process.communicate(timeout=WAIT)
        return self.process.returncode, out.decode("utf-8", "replace").strip()


TITLE = "drawlink"  # the application title: the caption of every box




def reader(*command):
    """winreader.exe's answer lines as JSON; its output goes through a file (Wine's helpers may hold a pipe)."""
    path = os.path.join(ARGS.scratch, "winreader.out")
    with open(path, "wb") as out:
        rc = subprocess.run(
            ["wine", ARGS.reader, *command], env=WINE.env, stdin=subprocess.DEVNULL, stdout=out,
            stderr=subprocess.DEVNULL, timeout=WAIT,
        ).returncode
    with open(path, encoding="utf-8", errors="replace") as f:
        return rc, [json.loads(line) for line in f if line.startswith("{")]


def without_seq(records):
    return [{k: v for k, v in r.items() if k != "seq"} for r in records]


def registered():
    rc, _ = WINE.run("reg", "query", r"HKCU\Software\Classes\AutoCAD.Application\CLSID")
    return rc == 0


def clean_slate():
    """What a case may leave in the shared prefix, taken away: every drawhost.exe still running, and
    the class registration that a killed host (or a case that failed half-way) leaves behind. Each
    case's teardown runs it, so one failure cannot fail the next case too."""
    for host in HOSTS:
        if host.process.poll() is None:
            host.kill()
        if not host.process.stdin.closed:
            host.process.stdin.close()
    HOSTS.clear()
    if registered():
        WINE.run(ARGS.drawhost, "--unregister")


class WineCase(unittest.TestCase):
    """A case that starts from an empty prefix and leaves one behind, whatever its outcome."""

    def tearDown(self):
        clean_slate()


class DrawhostExe(WineCase):
    """One drawhost.exe at a time in the shared prefix, in the numbered order."""

    def test_1_without_a_host_the_attach_fails_with_the_systems_status(self):
        self.assertFalse(registered())
        rc, out = WINE.run(ARGS.client, "attach")
        self.assertEqual((rc, out.split(" ")[:2]), (1, ["error:", NOT_REGISTERED]))
        # Registered but not running: the class is found, no object is.
        self.assertEqual(WINE.run(ARGS.drawhost, "--register")[0], 0)
        rc, out = WINE.run(ARGS.client, "attach")
        self.assertEqual((rc, out.split(" ")[:2]), (1, ["error:", NOT_RUNNING]))
        self.assertEqual(WINE.run(ARGS.drawhost, "--unregister")[0], 0)
        self.assertFalse(registered())

    def test_2_it_serves_a_32_bit_client_and_queues_a_second_one_behind_the_input(self):
        host = Host("serving", "--wait-input")
        self.assertTrue(host.ready.startswith(f"drawhost: ready as AutoCAD.Application {CLASS_ID} (pid "), host.ready)
        self.assertTrue(registered())
        before = host.describe()
        drawing = Client("get-point")
        host.wait_prompt(FIRST_POINT)
        # A call that arrives while the input waits is neither refused nor served inside it: drawhost
        # says that it holds it back.
        second = Client("name")
        harness.wait_until("drawhost.exe to hold the second client's call", lambda: HELD in host.stderr(), WAIT)
        host.send("10,20")
        host.wait_prompt(SECOND_POINT)
        host.send("60,45")
        self.assertEqual(drawing.result(), (0, "ok"))
        self.assertEqual(second.result(), (0, "ok drawhost"))
        after = host.describe()
        added = [e for e in after["entities"] if e not in before["entities"]]
        self.assertEqual([(e["type"], e["start"], e["end"]) for e in added], [("AcDbLine", [10, 20, 0], [60, 45, 0])])

        records = host.records()
        members = [r["member"] for r in records]
        # The second client's call is served after the first GetPoint ended, not in the middle of it.
        self.assertGreater(members.index("Name"), members.index("GetPoint"))
        # The GetPoint button's calls are those the Linux edition receives for it, field by field.
        linux = harness.read_json_lines(EXPECTED_TRACE)
        start = next(i for i, r in enumerate(linux) if r["member"] == "GetPoint") - 2
        own = [r for r in records if r["member"] != "Name"]
        self.assertEqual(without_seq(own), without_seq(linux[start : start + 9]))

        self.assertEqual(host.quit(), 0)
        self.assertFalse(registered(), "the class registration is revoked at exit")
        rc, out = WINE.run(ARGS.client, "attach")
        self.assertEqual((rc, out.split(" ")[:2]), (1, ["error:", NOT_REGISTERED]))

    def test_3_a_cancel_on_the_console_ends_the_waiting_call_with_the_hosts_error(self):
        host = Host("cancel", "--wait-input")
        client = Client("get-point")
        host.wait_prompt(FIRST_POINT)
        self.assertEqual(host.command(":cancel"), "ok")
        rc, out = client.result()
        self.assertEqual(rc, 1)
        self.assertEqual(out, "error: GetPoint: the input was cancelled from the console")
        self.assertEqual(host.records()[-1]["error"]["description"], "GetPoint: the input was cancelled from the console")
        self.assertEqual(host.quit(), 0)

    def test_4_a_host_killed_inside_get_point_fails_the_call_and_leaves_the_client_running(self):
        host = Host("killed", "--wait-input")
        client = Client("get-point")
        host.wait_prompt(FIRST_POINT)
        host.kill()
        rc, out = client.result()
        self.assertEqual(rc, 1)
        self.assertTrue(out.startswith("error: "), out)
        # A killed server leaves its registration behind (the teardown takes it away).
        self.assertTrue(registered())

    def test_5_ctrl_c_ends_it_in_order_with_code_0(self):
        host = Host("ctrl_c")
        pids = WINE.unix_pids(ARGS.drawhost)
        self.assertEqual(len(pids), 1, pids)
        os.kill(pids[0], signal.SIGINT)
        self.assertEqual(host.process.wait(timeout=WAIT), 0)
        self.assertFalse(registered())

    def test_6_a_set_name_longer_than_the_bus_carries_is_refused_as_the_linux_edition_refuses_it(self):
        host = Host("long_name")
        # Fifty million characters, sent as a foreign client sends them (the system's IDispatch).
        self.assertEqual(Client("add-set", "50000000").result(), (1, "error: 80070057"))
        self.assertEqual(Client("add-set", "5").result(), (0, "ok"))
        self.assertEqual([s["name"] for s in host.describe()["selectionSets"]], ["xxxxx"])
        self.assertEqual(host.quit(), 0)


class Box:
    def __init__(self, hwnd, text, buttons):
        self.hwnd, self.text, self.buttons = hwnd, text, buttons


class DrawlinkSteps:
    """Pressing drawlink.exe's buttons and answering its boxes, with drawhost.exe as self.host."""

    def seq(self):
        records = self.host.records()
        return records[-1]["seq"] if records else 0

    def wait_record(self, after, member, object_prefix=None, count=1):
        def found():
            records = [r for r in self.host.records() if r["seq"] > after]
            hits = [r for r in records if r["member"] == member and r["object"].startswith(object_prefix or "")]
            return records if len(hits) >= count else None

        return harness.wait_until(f"drawhost.exe to log {count} x {member}", found, WAIT)

    def click(self, control, *lines):
        self.host.send(*lines)
        x, y = centre(control)
        rc, pressed = reader("press", "--class", "TForm1", "--title", "Form1", "--at", f"{x},{y}")
        self.assertEqual(rc, 0, f"nothing to press at {control}'s place {x},{y}")

    def box(self):
        rc, boxes = reader("wait", "--class", "#32770", "--title", TITLE, "--timeout-ms", "60000")
        self.assertEqual(rc, 0, "no box came")
        _, controls = reader("controls", "--class", "#32770", "--title", TITLE)
        texts = [c["text"] for c in controls if c["kind"] == "text" and c["visible"] and c["text"]]
        buttons = [c["text"].replace("&", "") for c in controls if c["class"] == "Button" and c["visible"]]
        return Box(boxes[0]["hwnd"], "\n".join(texts), buttons)

    def answer(self, box, button):
        rc, _ = reader("press", "--class", "#32770", "--title", TITLE, "--button", button)
        self.assertEqual(rc, 0)
        # The next box may follow at once under the same title: wait for this one to be gone.
        harness.wait_until(
            "the box to close",
            lambda: box.hwnd not in [w["hwnd"] for w in reader("list", "--class", "#32770", "--title", TITLE)[1]],
            WAIT,
        )

    def read_box(self, text, buttons=("OK",), answer="OK"):
        box = self.box()
        self.assertEqual((box.text, box.buttons), (text, list(buttons)))
        self.answer(box, answer)

    def choose(self, item):
        """A radio item, clicked with the mouse on the display where the window shows it."""
        _, controls = reader("controls", "--class", "TForm1", "--title", "Form1")
        target = [c for c in controls if c["kind"] == "radiobutton" and c["text"] == item][0]
        x, y, w, h = self.form["rect"]
        cx, cy, cw, ch = target["client"]
        border = (w - self.form["client"][0]) // 2
        caption = h - self.form["client"][1] - border
        subprocess.run(["xdotool", "mousemove", str(x + border + cx + 6), str(y + caption + cy + ch // 2), "click", "1"],
                       env=WINE.env, check=True, timeout=WAIT)

        def checked():
            _, now = reader("controls", "--class", "TForm1", "--title", "Form1")
            return [c for c in now if c["kind"] == "radiobutton" and c["text"] == item][0]["checked"]

        harness.wait_until(f"{item} to be chosen", checked, WAIT)


class Buttons(DrawlinkSteps, unittest.TestCase):
    """The Linux end-to-end Attached case replayed with drawlink.exe against drawhost.exe: the same
    clicks with the same input, the same boxes, and at the end the same call log, call by call."""

    @classmethod
    def setUpClass(cls):
        cls.host = Host("buttons", "--wait-input")
        with WINE.log("drawlink.out") as out:
            cls.client = subprocess.Popen(["wine", ARGS.drawlink], env=WINE.env, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=out)
        rc, forms = reader("wait", "--class", "TForm1", "--title", "Form1", "--timeout-ms", "60000")
        if rc != 0 or not forms:
            raise harness.HarnessError("drawlink.exe's window did not open")
        cls.form = forms[0]

    @classmethod
    def tearDownClass(cls):
        if cls.client.poll() is None:
            cls.client.kill()
        clean_slate()

    def test_the_eleven_buttons_send_what_the_linux_edition_sends(self):
        entities = len(self.host.describe()["entities"])
        self.click("btnPrompt")
        self.wait_record(0, "Update", "Application")

        seq = self.seq()
        self.click("btnGetPoint", "10,20", "60,45")
        self.wait_record(seq, "AddLine")
        seq = self.seq()
        self.click("btnGetCorner", "0,0", "10,5")
        self.wait_record(seq, "AddLine", count=4)
        self.click("btnGetAngle", "90")
        self.read_box("Задан угол 90.00 градусов")
        seq = self.seq()
        self.click("btnGetDistance", "2.5")
        self.wait_record(seq, "Prompt")
        seq = self.seq()
        self.click("btnGetInteger", "-5")
        self.wait_record(seq, "Prompt")
        seq = self.seq()
        self.click("btnGetEntity", "50,50", "Yes", "50,50", "No")
        self.wait_record(seq, "Update", "Entity", count=4)
        seq = self.seq()
        self.click("btnGetEntity", "^C")
        self.wait_record(seq, "GetEntity")
        self.click("btnGetAngle", "180")
        self.read_box("Задан угол 180.00 градусов")

        seq = self.seq()
        self.click("btnSelectOnScreen", "ALL", "")
        self.wait_record(seq, "SelectOnScreen")
        self.click("SelectOnScreenAll", "ALL", "")
        self.read_box(f"Выбрано {entities + 5} объекта(-ов)")
        self.read_box(f"Осталось в наборе {entities + 4} объекта(-ов)")
        self.click("btnSelectAtPoint")
        self.read_box("Удалить объект AcDbLine?", ("Yes", "No"), "No")
        seq = self.seq()
        self.click("btnSelectAtPoint")
        self.read_box("Удалить объект AcDbLine?", ("Yes", "No"), "Yes")
        self.wait_record(seq, "Erase")
        self.click("btnSelectAtPoint")
        self.read_box("Item: index 0 is out of range; the set is empty.")

        for item, answer in (
            ("acSelectionSetFence", "No"),
            ("acSelectionSetWindowPolygon", "No"),
            ("acSelectionSetCrossingPolygon", "Yes"),
        ):
            self.choose(item)
            seq = self.seq()
            self.click("btnSelectByPolygon")
            box = self.box()
            selected = [s for s in self.host.describe()["selectionSets"] if s["name"] == "TestSelSet"][0]["items"]
            self.assertEqual((box.text, box.buttons), (f"Удалить {len(selected)} объекта(ов)?", ["Yes", "No"]))
            self.answer(box, answer)
            if answer == "Yes":
                self.wait_record(seq, "Erase")

        reader("close", "--class", "TForm1", "--title", "Form1")
        self.assertEqual(self.client.wait(timeout=WAIT), 0)
        self.assertEqual(self.host.records(), harness.read_json_lines(EXPECTED_TRACE))
        self.assertEqual(self.host.quit(), 0)


def with_full_stop(text):
    return text + "." if text and ord(text[-1]) > ord(".") else text


def system_text(status):
    """What drawlink's error box shows for a failing status: the system's text, or the rule's."""
    _, answer = reader("message", status)
    text = answer[0]["text"] if answer else None
    return with_full_stop(text if text else "OLE error " + status)


class Failures(DrawlinkSteps, WineCase):
    """drawlink.exe's error boxes: registered but not running at start, and the host killed while it
    waits for a point; the window stays usable and closes with exit code 0."""

    def start_client(self):
        with WINE.log("drawlink.out") as out:
            self.client = subprocess.Popen(["wine", ARGS.drawlink], env=WINE.env, stdin=subprocess.DEVNULL,
                                           stdout=out, stderr=out)

    def close_client(self):
        reader("wait", "--class", "TForm1", "--title", "Form1", "--timeout-ms", "60000")
        reader("close", "--class", "TForm1", "--title", "Form1")
        self.assertEqual(self.client.wait(timeout=WAIT), 0)

    def tearDown(self):
        if getattr(self, "client", None) is not None and self.client.poll() is None:
            self.client.kill()
        super().tearDown()

    def test_registered_but_not_running_shows_the_systems_text(self):
        self.assertEqual(WINE.run(ARGS.drawhost, "--register")[0], 0)
        self.start_client()
        self.read_box(system_text(NOT_RUNNING))
        self.close_client()

    def test_a_host_killed_inside_get_point_gives_the_error_box(self):
        self.host = Host("killed_under_drawlink", "--wait-input")
        self.start_client()
        rc, forms = reader("wait", "--class", "TForm1", "--title", "Form1", "--timeout-ms", "60000")
        self.assertEqual(rc, 0)
        self.form = forms[0]
        self.click("btnGetPoint")
        self.host.wait_prompt(FIRST_POINT)
        self.host.kill()
        box = self.box()
        self.assertEqual(box.buttons, ["OK"])
        self.assertTrue(box.text.endswith("."), box.text)
        self.answer(box, "OK")
        self.close_client()


class TypeInformation(WineCase):
    """drawhost.exe's objects describe themselves to a client in another process through the system's
    ITypeInfo, made from the same member table that its dispatch and the bus's GetTypeInfo use."""

    def test_the_application_has_type_information_from_its_member_table(self):
        host = Host("type_info", "--wait-input")
        rc, out = Client("type-info").result()
        self.assertEqual(rc, 0, out)
        _, functions, active_document = out.split(" ")
        self.assertGreater(int(functions), 5, "the application's members, a get and a put each where both")
        self.assertGreater(int(active_document), 0)
        self.assertEqual(host.quit(), 0)


class Events(WineCase):
    """The drawing's events through the application's connection point, to a sink in another process
    (host_client events). Wine's VBScript has no WScript.ConnectObject (445), so no script receives
    them under Wine."""

    def test_a_sink_in_another_process_hears_its_clients_line_and_a_persons_command(self):
        host = Host("events", "--wait-input")
        before = {e["handle"] for e in host.describe()["entities"]}
        client = Client("events")
        host.wait_prompt("Pick the first point: ")
        host.send("1,2")
        host.wait_prompt("Pick: ")
        host.send("3,4")
        harness.wait_until("the client's AddLine", lambda: any(r["member"] == "Handle" for r in host.records()), WAIT)
        host.send("CIRCLE", "5,5", "2")
        rc, out = client.result()
        self.assertEqual(rc, 0, out)
        _, handle, received = out.split(" ", 2)
        added = [e["handle"] for e in host.describe()["entities"] if e["handle"] not in before]
        self.assertEqual(added[0], handle)
        self.assertEqual(received.split(";"), [f"EntityAdded:{handle}", "CommandStarted:CIRCLE",
                                                f"EntityAdded:{added[1]}", "CommandEnded:CIRCLE"])
        self.assertEqual(host.quit(), 0)


class ConsoleCommands(WineCase):
    """drawhost's own commands typed at drawhost.exe's console, as the Linux host runs its script lines."""

    def added(self, host, before):
        return [e for e in host.describe()["entities"] if e not in before]

    def test_a_typed_command_draws_and_u_takes_it_back(self):
        host = Host("commands", "--wait-input")
        before = host.describe()["entities"]
        host.send("LINE", "0,0", "10,0", "")
        line = harness.wait_until("the typed LINE to draw", lambda: self.added(host, before), WAIT)
        self.assertEqual([(e["type"], e["start"], e["end"]) for e in line], [("AcDbLine", [0, 0, 0], [10, 0, 0])])
        host.send("U")
        harness.wait_until("U to take the line back", lambda: host.describe()["entities"] == before, WAIT)
        self.assertEqual(host.records(), [], "a person's commands are no calls")
        self.assertEqual(host.quit(), 0)

    def test_a_call_waits_behind_a_command_that_asks_for_input(self):
        host = Host("command_holds_a_call", "--wait-input")
        before = host.describe()["entities"]
        host.send("CIRCLE")
        host.wait_prompt("Specify center point for circle: ")
        second = Client("name")
        harness.wait_until("drawhost.exe to hold the client's call", lambda: HELD in host.stderr(), WAIT)
        host.send("5,5", "3")
        self.assertEqual(second.result(), (0, "ok drawhost"))
        circle = self.added(host, before)
        self.assertEqual([(e["type"], e["center"], e["radius"]) for e in circle], [("AcDbCircle", [5, 5, 0], 3)])
        self.assertEqual([r["member"] for r in host.records()], ["Name"])
        self.assertEqual(host.quit(), 0)


class ProgramMembers(WineCase):
    """The members that reach the program itself: FullName is drawhost.exe's path, SendCommand runs a
    command through the console's engine, Quit ends drawhost.exe as :quit does."""

    def test_full_name_is_the_programs_full_path(self):
        host = Host("full_name", "--wait-input")
        rc, out = Client("full-name").result()
        self.assertEqual(rc, 0, out)
        self.assertEqual(out, "ok Z:" + os.path.abspath(ARGS.drawhost).replace("/", "\\"))
        self.assertEqual(host.quit(), 0)

    def test_send_command_draws_before_the_call_returns(self):
        host = Host("send_command", "--wait-input")
        before = host.describe()["entities"]
        self.assertEqual(Client("send-command").result(), (0, "ok"))
        added = [e for e in host.describe()["entities"] if e not in before]
        self.assertEqual([(e["type"], e["center"], e["radius"]) for e in added], [("AcDbCircle", [7, 8, 0], 2)])
        self.assertEqual(host.quit(), 0)

    def test_quit_ends_drawhost_after_its_answer(self):
        host = Host("quit", "--wait-input")
        self.assertEqual(Client("quit").result(), (0, "ok"))
        self.assertEqual(host.process.wait(timeout=WAIT), 0)
        host.process.stdin.close()
        self.assertEqual([r["member"] for r in host.records()], ["Quit"])


class VBScript(WineCase):
    """Wine's own VBScript engine (cscript) as the client: exchanges.vbs. Its arrays reach drawhost as
    by-reference variables that refer on to the script's own storage (0x400C holding 0x600C)."""

    def setUp(self):
        # CreateObject finds a class object, which a host killed by an earlier case leaves behind.
        WINE.fresh_server()

    def test_a_script_engines_arrays_and_exchanges_reach_drawhost(self):
        host = Host("vbscript", "--wait-input")
        script = os.path.join(HERE, "exchanges.vbs")
        with WINE.log("cscript.out") as out:
            client = subprocess.Popen(["wine", "cscript.exe", "//nologo", "Z:" + script.replace("/", "\\")],
                                      env=WINE.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        host.wait_prompt("Pick a point: ")
        host.send("3,4")
        self.assertEqual(client.wait(timeout=WAIT), 0)
        with open(os.path.join(ARGS.scratch, "cscript.out"), encoding="utf-8", errors="replace") as f:
            lines = [line.rstrip("\r\n") for line in f if line.strip()]
        self.assertEqual(lines, [
            "picked Variant()",
            "added AcDbLine of length 203592",
            "after the call 1.5 2 20.5",
            "from the picked point 179234",
            "selected 1 AcDbLine True",
            "colour 256",
        ])
        add_line = [r for r in host.records() if r["member"] == "AddLine"]
        self.assertEqual([[(a["vt"], a["ref"]["vt"]) for a in r["args"]] for r in add_line],
                         [[(0x400C, 0x200C), (0x400C, 0x200C)], [(0x400C, 0x2005), (0x400C, 0x200C)]])
        self.assertIn("Press any key...", host.stderr())
        self.assertEqual(host.quit(), 0)


class Isolation(unittest.TestCase):
    """The teardown's promise, checked: a case that fails with a host running and the class
    registered leaves neither for the case after it."""

    def test_a_failing_case_leaves_no_host_and_no_registration_behind(self):
        class Failing(WineCase):
            def test_fails_while_its_host_runs(self):
                Host("failing", "--wait-input")
                self.assertTrue(registered())
                self.fail("a deliberate failure")

        result = unittest.TestResult()
        Failing("test_fails_while_its_host_runs").run(result)
        self.assertEqual([str(f[1]).splitlines()[-1] for f in result.failures],
                         ["AssertionError: a deliberate failure"], result.errors)
        self.assertEqual(WINE.unix_pids(ARGS.drawhost), [])
        self.assertFalse(registered())
        # The first case of the run, which needs an empty prefix, passes after it.
        after = unittest.TestResult()
        DrawhostExe("test_1_without_a_host_the_attach_fails_with_the_systems_status").run(after)
        self.assertTrue(after.wasSuccessful(), after.failures + after.errors)


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--drawhost", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--drawlink", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--scratch", required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("wine", "wineserver", "wineboot", "Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            sys.exit(f"drawhost_wine_test: {tool} is missing (scripts/deps.sh installs it)")
    for program in (ARGS.drawhost, ARGS.client, ARGS.drawlink, ARGS.reader):
        if not os.path.exists(program):
            sys.exit(f"drawhost_wine_test: {program} is missing (scripts/build-windows.sh builds it)")
    if os.path.isdir(ARGS.scratch):
        shutil.rmtree(ARGS.scratch)
    os.makedirs(ARGS.scratch, exist_ok=True)
    WINE = Wine(ARGS.scratch)
    try:
        program = unittest.main(module=sys.modules[__name__], argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    finally:
        WINE.close()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
