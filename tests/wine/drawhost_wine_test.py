"""The Windows edition's drawhost.exe (64-bit) under Wine, served through the system's automation
services to a 32-bit client in another process: host_client.exe (the client's own call layer, no
window). One private Wine prefix under the scratch folder for the whole run, WINEDEBUG=-all, a private
Xvfb (the apartment's window needs a display), and a persistent wineserver, so Wine's helper processes
start once with files, not the tests' pipes, as their output.

  /usr/bin/python3 drawhost_wine_test.py --drawhost DRAWHOST.EXE --client HOST_CLIENT.EXE --scratch DIR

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

    def __init__(self, step):
        with WINE.log("host_client.stderr") as stderr:
            self.process = subprocess.Popen(
                ["wine", ARGS.client, step], env=WINE.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=stderr,
            )

    def result(self):
        out, _ = self.process.communicate(timeout=WAIT)
        return self.process.returncode, out.decode("utf-8", "replace").strip()


def without_seq(records):
    return [{k: v for k, v in r.items() if k != "seq"} for r in records]


def registered():
    rc, _ = WINE.run("reg", "query", r"HKCU\Software\Classes\AutoCAD.Application\CLSID")
    return rc == 0


class DrawhostExe(unittest.TestCase):
    """One drawhost.exe at a time in the shared prefix, in the numbered order."""

    def tearDown(self):
        for host in HOSTS:
            if host.process.poll() is None:
                host.kill()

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
        # A killed server leaves its registration behind; the next host takes it over.
        self.assertTrue(registered())

    def test_5_ctrl_c_ends_it_in_order_with_code_0(self):
        host = Host("ctrl_c")
        pids = WINE.unix_pids(ARGS.drawhost)
        self.assertEqual(len(pids), 1, pids)
        os.kill(pids[0], signal.SIGINT)
        self.assertEqual(host.process.wait(timeout=WAIT), 0)
        self.assertFalse(registered())


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser()
    parser.add_argument("--drawhost", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--scratch", required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("wine", "wineserver", "wineboot", "Xvfb"):
        if shutil.which(tool) is None:
            sys.exit(f"drawhost_wine_test: {tool} is missing (scripts/deps.sh installs it)")
    for program in (ARGS.drawhost, ARGS.client):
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
