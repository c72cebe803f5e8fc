"""A private desktop for driving real programs as a person (and a screen reader) would.

One Session per driver process: a fresh XDG_RUNTIME_DIR and XDG_DATA_HOME, a private session bus, an
Xvfb display, and an accessibility bus with its registry. Programs started through the session get that
environment; windows are found and clicked with xdotool, boxes are read and answered through AT-SPI,
screenshots are taken with ImageMagick's import. Everything started is torn down on every way out,
and a watchdog ends the run if anything hangs.

Every wait here is bounded and either event-driven or a short poll; nothing sleeps to synchronise.
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import warnings

POLL_SECONDS = 0.02
DEFAULT_WAIT_SECONDS = 20.0

PR_SET_CHILD_SUBREAPER = 36

# The GObject bindings warn about their own import machinery and pyatspi about the calls it wraps:
# keep the test output to what the tests say.
warnings.filterwarnings("ignore", category=ImportWarning)
warnings.filterwarnings("ignore", category=DeprecationWarning)

# Children that a Popen object waits for, over all sessions of this process: never reaped elsewhere.
_TRACKED_PIDS = set()


class HarnessError(AssertionError):
    """A step of the desktop itself failed or did not happen in time."""


def wait_until(what, predicate, timeout=DEFAULT_WAIT_SECONDS):
    """Polls predicate until it returns something truthy; returns that. HarnessError on timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except HarnessError:
            raise
        except Exception as error:  # a peer not ready yet: try again until the deadline
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(POLL_SECONDS)


def _read_line_from_fd(fd, what, timeout):
    """Reads one line that a child writes to the pipe fd (its address or display number)."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise HarnessError(f"timed out waiting for {what}")
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            raise HarnessError(f"{what}: the program closed its pipe without writing it")
        data += chunk
    return data.split(b"\n", 1)[0].decode()


class Process:
    """A program started by the session, with its output kept in files under the artifacts folder."""

    def __init__(self, name, popen, stdout_path, stderr_path):
        self.name = name
        self.popen = popen
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    @property
    def pid(self):
        return self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def sanitizer_report(self):
        """The first line of an ASan, LSan or UBSan report the program wrote, or None."""
        for line in self.stderr().splitlines():
            if "ERROR: AddressSanitizer" in line or "ERROR: LeakSanitizer" in line or "runtime error:" in line:
                return line
        return None

    def kill(self, sig=signal.SIGKILL):
        if self.alive():
            os.kill(self.pid, sig)

    def wait(self, timeout=DEFAULT_WAIT_SECONDS):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{self.name} (pid {self.pid}) did not end within {timeout:.0f} s")

    def wait_output(self, text, timeout=DEFAULT_WAIT_SECONDS):
        """Waits until the program has written text to its standard output."""
        return wait_until(f"{self.name} to print {text!r}", lambda: text in self.stdout(), timeout)


# Where the accessibility bus launcher lives (Session's accessibility argument).
ACCESSIBILITY_ON_SESSION_BUS = "session bus"
# On a bus daemon of its own, so accessibility outlives the session bus: the launcher ends with the bus
# it registered on, and takes the accessibility bus with it. Programs still find the accessibility bus
# through the session bus, where a small helper answers for the launcher.
ACCESSIBILITY_ON_OWN_BUS = "own bus"


class Session:
    """The private desktop. Use as a context manager; see the module's description."""

    def __init__(
        self, artifacts, watchdog_seconds=120.0, screen="1024x768x24", accessibility=ACCESSIBILITY_ON_SESSION_BUS
    ):
        self.artifacts = os.path.abspath(artifacts)
        self.watchdog_seconds = watchdog_seconds
        self.screen = screen
        self.accessibility = accessibility
        self._processes = []
        self._infrastructure = []
        self._torn_down = False
        self._watchdog = None
        self._lock = threading.Lock()
        self.root = None
        self.bus_address = None
        self._bus = None
        self.launcher_bus_address = None
        self.display = None
        self.a11y_address = None
        self._atspi = None

    # ---- set-up and teardown

    def __enter__(self):
        os.makedirs(self.artifacts, exist_ok=True)
        # Orphans of our children (a daemon's own children) come back to us, so teardown finds them.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise HarnessError(f"prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}")
        self._watchdog = threading.Timer(self.watchdog_seconds, self._watchdog_fired)
        self._watchdog.daemon = True
        self._watchdog.start()
        signal.signal(signal.SIGTERM, self._terminated)
        try:
            self.root = tempfile.mkdtemp(prefix="drawlink-e2e-")
            self.runtime_dir = os.path.join(self.root, "runtime")
            self.data_home = os.path.join(self.root, "data")
            self.shared_data = os.path.join(self.root, "shared")
            os.mkdir(self.runtime_dir, 0o700)
            os.chmod(self.runtime_dir, 0o700)
            os.mkdir(self.data_home)
            os.mkdir(self.shared_data)
            self._start_bus()
            self._start_display()
            self._start_accessibility()
        except BaseException:
            self.teardown()
            raise
        return self

    def __exit__(self, kind, value, traceback):
        self.teardown()
        return False

    def _terminated(self, signum, frame):
        raise SystemExit(f"harness: signal {signum}; tearing down")

    def _watchdog_fired(self):
        sys.stderr.write(
            f"harness: watchdog: the run took longer than {self.watchdog_seconds:.0f} s; "
            "killing everything it started\n"
        )
        sys.stderr.flush()
        self._kill_everything()
        os._exit(3)

    def teardown(self):
        with self._lock:
            if self._torn_down:
                return
            self._torn_down = True
        if self._watchdog:
            self._watchdog.cancel()
        self._kill_everything()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)

    def _kill_everything(self):
        # Programs under test first (gently, then not), then the desktop in reverse start order.
        for proc in reversed(self._processes):
            self._stop(proc.popen, signal.SIGTERM)
        for popen in reversed(self._infrastructure):
            self._stop(popen, signal.SIGTERM)
        for pid in self.stray_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._reap_orphans()

    @staticmethod
    def _stop(popen, sig):
        if popen.poll() is not None:
            return
        try:
            popen.send_signal(sig)
            popen.wait(3)
        except subprocess.TimeoutExpired:
            popen.kill()
            try:
                popen.wait(3)
            except subprocess.TimeoutExpired:
                pass
        except ProcessLookupError:
            pass

    def _reap_orphans(self):
        """Collects the exit status of this session's orphans that came back to us; the children that
        Popen tracks are left to Popen."""
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            pending = [pid for pid in self._session_pids(include_zombies=True) if pid not in _TRACKED_PIDS]
            if not pending:
                return
            for pid in pending:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass  # not ours to reap: it ends with its own parent
            time.sleep(POLL_SECONDS)

    def stray_pids(self):
        """Processes still alive that carry this session's mark in their environment."""
        return self._session_pids(include_zombies=False)

    def _session_pids(self, include_zombies):
        if not self.root:
            return []
        marker = f"DRAWLINK_E2E_SESSION={self.root}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
                with open(f"/proc/{entry}/stat", "rb") as f:
                    fields = f.read().rsplit(b")", 1)[1].split()
            except OSError:
                continue
            state, parent = fields[0], int(fields[1])
            if state == b"Z":
                # A zombie's environment cannot be read; only our own children can be ours.
                if include_zombies and parent == os.getpid():
                    found.append(int(entry))
                continue
            if marker in environ:
                found.append(int(entry))
        return found

    # ---- the desktop's parts

    def base_env(self):
        env = {
            key: value
            for key, value in os.environ.items()
            if key
            not in (
                "DISPLAY",
                "WAYLAND_DISPLAY",
                "AT_SPI_BUS_ADDRESS",
                "DBUS_SESSION_BUS_ADDRESS",
                "QT_QPA_PLATFORM",
                "SESSION_MANAGER",
            )
        }
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["XDG_DATA_HOME"] = self.data_home
        # Every process of the session, and whatever it starts, carries this mark: teardown finds
        # them all by it, also those that left our process tree.
        env["DRAWLINK_E2E_SESSION"] = self.root
        env["HOME"] = os.environ.get("HOME", self.root)
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def program_env(self):
        """The environment of a program under test: the session's, with XDG_DATA_DIRS an empty folder
        of its own, so that a registration installed under /usr/share (the .deb's) is never found."""
        env = self.base_env()
        env["XDG_DATA_DIRS"] = self.shared_data
        return env

    def qt_env(self):
        """The environment of a Qt program under test: the xcb platform, accessibility always on, and
        no AT_SPI_BUS_ADDRESS (with it set, Qt 6.4 connects to the bus but never registers)."""
        env = self.program_env()
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_ACCESSIBILITY"] = "1"
        # libxkbcommon-x11, which the xcb platform loads, copies the keymap's names out of X replies
        # with strndup, which may legally read counted strings that have no terminating NUL; ASan's
        # strict string checks take that for an overflow. Everything else ASan checks stays on.
        if "ASAN_OPTIONS" in env:
            options = [o for o in env["ASAN_OPTIONS"].split(":") if o and not o.startswith("strict_string_checks=")]
            env["ASAN_OPTIONS"] = ":".join(options + ["strict_string_checks=0"])
        return env

    def _spawn_infrastructure(self, argv, env, pass_fds=()):
        log = open(os.path.join(self.artifacts, os.path.basename(argv[0]) + ".log"), "ab")
        popen = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "--"] + argv,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            pass_fds=pass_fds,
            start_new_session=True,
        )
        log.close()
        _TRACKED_PIDS.add(popen.pid)
        self._infrastructure.append(popen)
        return popen

    def _start_bus(self):
        self._bus, self.bus_address = self._start_bus_daemon("bus", "the session bus")
        print(f"harness: session bus {self.bus_address}", flush=True)

    def _start_bus_daemon(self, socket, what):
        """A session-type dbus-daemon listening on <runtime>/<socket>; returns (Popen, address)."""
        read_fd, write_fd = os.pipe()
        try:
            popen = self._spawn_infrastructure(
                [
                    "dbus-daemon",
                    "--session",
                    "--nofork",
                    "--nopidfile",
                    f"--address=unix:path={self.runtime_dir}/{socket}",
                    f"--print-address={write_fd}",
                ],
                self.base_env(),
                pass_fds=(write_fd,),
            )
            os.close(write_fd)
            write_fd = -1
            return popen, _read_line_from_fd(read_fd, f"{what} address", 10)
        finally:
            os.close(read_fd)
            if write_fd >= 0:
                os.close(write_fd)

    def kill_session_bus(self):
        """Kills the session bus daemon, as when it crashes; returns once it has ended."""
        self._bus.kill()
        try:
            self._bus.wait(DEFAULT_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise HarnessError("the session bus daemon did not end")

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        try:
            self._spawn_infrastructure(
                [
                    "Xvfb",
                    "-displayfd",
                    str(write_fd),
                    "-screen",
                    "0",
                    self.screen,
                    "-nolisten",
                    "tcp",
                    "-noreset",
                ],
                self.base_env(),
                pass_fds=(write_fd,),
            )
            os.close(write_fd)
            write_fd = -1
            self.display = ":" + _read_line_from_fd(read_fd, "the Xvfb display number", 15)
        finally:
            os.close(read_fd)
            if write_fd >= 0:
                os.close(write_fd)
        print(f"harness: display {self.display}", flush=True)

    def _start_accessibility(self):
        env = self.base_env()
        if self.accessibility == ACCESSIBILITY_ON_OWN_BUS:
            _, self.launcher_bus_address = self._start_bus_daemon("launcher-bus", "the launcher's bus")
            env["DBUS_SESSION_BUS_ADDRESS"] = self.launcher_bus_address
            session = self.connect(self.launcher_bus_address)
        elif self.accessibility == ACCESSIBILITY_ON_SESSION_BUS:
            session = self.session_bus()
        else:
            raise HarnessError(f"no such place for accessibility: {self.accessibility!r}")
        self._spawn_infrastructure(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env)

        def address():
            reply = session.call_sync(
                "org.a11y.Bus",
                "/org/a11y/bus",
                "org.a11y.Bus",
                "GetAddress",
                None,
                None,
                _gio().DBusCallFlags.NO_AUTO_START,
                1000,
                None,
            )
            return reply.unpack()[0]

        self.wait_name(session, "org.a11y.Bus", 15)
        self.a11y_address = wait_until("the accessibility bus address", address, 15)
        env["AT_SPI_BUS_ADDRESS"] = self.a11y_address
        self._spawn_infrastructure(["/usr/libexec/at-spi2-registryd", "--use-gnome-session"], env)
        self.wait_name(self.connect(self.a11y_address), "org.a11y.atspi.Registry", 15)
        if self.launcher_bus_address:
            self._spawn_infrastructure(
                [sys.executable, os.path.abspath(__file__), "--answer-for-launcher", self.a11y_address], self.base_env()
            )
            self.wait_name(self.session_bus(), "org.a11y.Bus", 15)
        print(f"harness: accessibility bus {self.a11y_address}", flush=True)

    # ---- the buses

    def connect(self, address):
        gio = _gio()
        return gio.DBusConnection.new_for_address_sync(
            address,
            gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )

    def session_bus(self):
        if not hasattr(self, "_session_bus"):
            self._session_bus = self.connect(self.bus_address)
        return self._session_bus

    def name_has_owner(self, name, connection=None):
        connection = connection or self.session_bus()
        reply = connection.call_sync(
            "org.freedesktop.DBus",
            "/org/freedesktop/DBus",
            "org.freedesktop.DBus",
            "NameHasOwner",
            _glib().Variant("(s)", (name,)),
            None,
            _gio().DBusCallFlags.NONE,
            2000,
            None,
        )
        return reply.unpack()[0]

    def wait_name(self, connection, name, timeout=DEFAULT_WAIT_SECONDS):
        wait_until(f"a process to own {name}", lambda: self.name_has_owner(name, connection), timeout)

    def call(self, destination, path, interface, method, signature=None, args=(), timeout=10.0):
        """One method call on the private session bus; returns the unpacked reply tuple. A bus error
        is raised as GLib.Error with the error's name and message."""
        params = _glib().Variant(signature, tuple(args)) if signature else None
        reply = self.session_bus().call_sync(
            destination,
            path,
            interface,
            method,
            params,
            None,
            _gio().DBusCallFlags.NO_AUTO_START,
            int(timeout * 1000),
            None,
        )
        return reply.unpack()

    # ---- programs

    def spawn(self, name, argv, env=None, qt=True):
        """Starts a program under test (it dies with the driver). Its output goes to
        <artifacts>/<name>.stdout and .stderr."""
        if env is None:
            env = self.qt_env() if qt else self.program_env()
        stdout_path = os.path.join(self.artifacts, f"{name}.stdout")
        stderr_path = os.path.join(self.artifacts, f"{name}.stderr")
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            popen = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", "--"] + list(argv),
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                start_new_session=True,
            )
        _TRACKED_PIDS.add(popen.pid)
        proc = Process(name, popen, stdout_path, stderr_path)
        self._processes.append(proc)
        return proc

    def sanitizer_reports(self):
        """{program name: first report line} for every program under test that reported a fault."""
        return {p.name: p.sanitizer_report() for p in self._processes if p.sanitizer_report()}

    def run(self, argv, env=None, timeout=DEFAULT_WAIT_SECONDS):
        """Runs a short command inside the desktop's environment; returns the CompletedProcess."""
        try:
            return subprocess.run(
                list(argv),
                env=env or self.program_env(),
                stdin=subprocess.DEVNULL,
                capture_output=True,
                text=True,
                timeout=timeout,
            )
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{argv[0]} did not finish within {timeout:.0f} s")

    # ---- windows (X)

    def _xdotool(self, *args, check=True):
        result = self.run(["xdotool", *args], timeout=10)
        if check and result.returncode != 0:
            raise HarnessError(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
        return result

    def windows(self, title, pid=None):
        """Ids of the mapped windows whose title is exactly title (of process pid, if given)."""
        args = ["search", "--onlyvisible"]
        if pid is not None:
            args += ["--all", "--pid", str(pid)]
        args += ["--name", "^" + _regex_escape(title) + "$"]
        result = self._xdotool(*args, check=False)
        # xdotool matches titles ignoring case: keep the exact ones.
        return [
            int(window)
            for window in result.stdout.split()
            if self._xdotool("getwindowname", window, check=False).stdout.rstrip("\n") == title
        ]

    def windows_of(self, pid):
        """Ids of the mapped windows of process pid, whatever their titles."""
        result = self._xdotool("search", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(window) for window in result.stdout.split()]

    def window_pid(self, window):
        """The process that owns the window (as the window says)."""
        return int(self._xdotool("getwindowpid", str(window)).stdout)

    def wait_window(self, title, pid=None, timeout=DEFAULT_WAIT_SECONDS):
        found = wait_until(f"a window titled {title!r}", lambda: self.windows(title, pid), timeout)
        if len(found) != 1:
            raise HarnessError(f"{len(found)} windows titled {title!r}, expected one")
        return found[0]

    def wait_no_window(self, title, pid=None, timeout=DEFAULT_WAIT_SECONDS):
        wait_until(f"no window titled {title!r}", lambda: not self.windows(title, pid), timeout)

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        out = self._xdotool("getwindowgeometry", "--shell", str(window)).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def click(self, window, x, y):
        """A left click at (x, y) of the window's client area."""
        # The pointer always moves onto the spot first: Qt drops a press on a window that the pointer
        # never entered (a new window mapped under a pointer that stayed where it was).
        w = str(window)
        self._xdotool(
            "mousemove", "--window", w, str(x + 1), str(y + 1), "mousemove", "--window", w, str(x), str(y), "click", "1"
        )

    def key(self, window, *keys):
        """Types the keys into the window, as a person at the keyboard does: the window gets the input
        focus (no window manager gives it), then each key goes down and up through XTEST. Sending them
        to the window instead (xdotool key --window) loses the key release when the key closes the
        window; the server then holds the key down and repeats it into the next window."""
        self._xdotool("windowfocus", "--sync", str(window), "key", *keys)

    def screenshot(self, window, path, timeout=DEFAULT_WAIT_SECONDS):
        """Saves the window as a PNG once it is drawn; returns the path. A window is mapped before its
        program paints it: the picture is taken again until two in a row are the same and not one
        plain colour."""
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        previous = [None]

        def settled():
            result = subprocess.run(
                ["import", "-window", str(window), "ppm:-"],
                env=self.base_env(),
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=20,
            )
            if result.returncode != 0:
                raise HarnessError(f"import -window {window} failed: {result.stderr.decode().strip()}")
            picture = result.stdout
            same = picture == previous[0]
            previous[0] = picture
            return picture if same and not _plain(picture) else None

        picture = wait_until(f"window {window} to be drawn", settled, timeout)
        # No time stamps in the file, so a picture that did not change gives the same file.
        result = subprocess.run(
            ["convert", "ppm:-", "-strip", "-define", "png:exclude-chunks=date,time", path],
            input=picture,
            capture_output=True,
            timeout=20,
        )
        if result.returncode != 0 or not os.path.exists(path):
            raise HarnessError(f"convert to {path} failed: {result.stderr.decode().strip()}")
        return path

    # ---- accessibility (what a screen reader reads)

    @property
    def atspi(self):
        if self._atspi is None:
            self._atspi = Accessibility(self)
        return self._atspi


def _plain(ppm):
    """Whether a binary PPM picture is one colour throughout."""
    # Header: "P6", width, height, maximum value, separated by blanks, then one blank and the pixels.
    match = re.match(rb"P6\s+\d+\s+\d+\s+\d+\s", ppm)
    if not match:
        raise HarnessError("import gave no binary PPM picture")
    pixels = ppm[match.end() :]
    return pixels == pixels[:3] * (len(pixels) // 3)


def _regex_escape(text):
    return "".join("\\" + c if c in r".^$*+?()[]{}|\\" else c for c in text)


def _gio():
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio

    return Gio


def _glib():
    from gi.repository import GLib

    return GLib


class Box:
    """A message box as a screen reader reads it: title, text, buttons."""

    def __init__(self, accessible, title, text, buttons):
        self.accessible = accessible
        self.path = accessible.path  # each box has its own object path, also when its text repeats
        self.title = title
        self.text = text
        self.buttons = buttons

    def __repr__(self):
        return f"Box(title={self.title!r}, text={self.text!r}, buttons={self.buttons!r})"


class Accessibility:
    """Reads windows through the accessibility bus. pyatspi is imported only once the environment
    names this session's buses, so it connects to them and nothing else."""

    def __init__(self, session):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = session.launcher_bus_address or session.bus_address
        os.environ["AT_SPI_BUS_ADDRESS"] = session.a11y_address
        os.environ["DISPLAY"] = session.display
        os.environ["XDG_RUNTIME_DIR"] = session.runtime_dir
        import pyatspi

        self.pyatspi = pyatspi
        self.session = session

    def application(self, name):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        return None

    def wait_application(self, name, timeout=DEFAULT_WAIT_SECONDS):
        return wait_until(f"the application {name!r} on the accessibility bus", lambda: self.application(name), timeout)

    def top_levels(self, app_name):
        app = self.application(app_name)
        if app is None:
            return []
        return [app.getChildAtIndex(i) for i in range(app.childCount)]

    def find(self, root, role, name=None):
        """Descendants of root with the role (and name), depth first."""
        found = []

        def walk(node, depth):
            if node is None or depth > 30:
                return
            if node.getRoleName() == role and (name is None or node.name == name):
                found.append(node)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)

        walk(root, 0)
        return found

    def read_box(self, accessible):
        labels = [node.name for node in self.find(accessible, "label") if node.name]
        buttons = [node.name for node in self.find(accessible, "push button")]
        if len(labels) != 1:
            raise HarnessError(f"box {accessible.name!r} has labels {labels!r}, expected one text")
        return Box(accessible, accessible.name, labels[0], buttons)

    def boxes(self, app_name, title=None):
        return [
            self.read_box(node)
            for node in self.top_levels(app_name)
            if node is not None
            and node.getRoleName() == "alert"
            and (title is None or node.name == title)
            and node.getState().contains(self.pyatspi.STATE_SHOWING)
        ]

    def wait_box(self, app_name, title=None, timeout=DEFAULT_WAIT_SECONDS):
        """The one message box of the application that is showing (titled title, if given)."""

        def one():
            found = self.boxes(app_name, title)
            if len(found) > 1:
                raise HarnessError(f"{len(found)} boxes open at once: {found!r}")
            return found[0] if found else None

        return wait_until(f"a box of {app_name!r}" + (f" titled {title!r}" if title else ""), one, timeout)

    def wait_closed(self, app_name, box, timeout=DEFAULT_WAIT_SECONDS):
        """Waits until that box has gone (another may have opened after it)."""
        wait_until(
            f"the box {box.text!r} to close",
            lambda: all(other.path != box.path for other in self.boxes(app_name)),
            timeout,
        )

    def wait_no_box(self, app_name, timeout=DEFAULT_WAIT_SECONDS):
        wait_until(f"the boxes of {app_name!r} to close", lambda: not self.boxes(app_name), timeout)

    def press(self, root, role, name, action=None):
        """Runs an action of the one descendant with that role and name: the given one, else what a
        screen reader offers as the default (Press for a push button, Toggle for a radio item)."""
        nodes = self.find(root, role, name)
        if len(nodes) != 1:
            raise HarnessError(f"{len(nodes)} {role}s named {name!r}, expected one")
        actions = nodes[0].queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        wanted = [action] if action else ["Press", "Toggle"]
        usable = [n for n in wanted if n in names]
        if not usable:
            raise HarnessError(f"{role} {name!r} offers {names!r}, none of {wanted!r}")
        if not actions.doAction(names.index(usable[0])):
            raise HarnessError(f"{role} {name!r} refused {usable[0]!r}")

    def press_button(self, box, name):
        self.press(box.accessible, "push button", name)

    def window(self, app_name, name, timeout=DEFAULT_WAIT_SECONDS):
        def find():
            for node in self.top_levels(app_name):
                if node is not None and node.name == name:
                    return node
            return None

        return wait_until(f"the window {name!r} of {app_name!r} on the accessibility bus", find, timeout)

    def checked(self, node):
        return node.getState().contains(self.pyatspi.STATE_CHECKED)


def read_json_lines(path):
    """The records of a JSON-lines file written so far (a half-written last line is left out)."""
    if not os.path.exists(path):
        return []
    records = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.endswith("\n"):
                break
            line = line.strip()
            if line:
                records.append(json.loads(line))
    return records


def _answer_for_launcher(a11y_address):
    """Owns org.a11y.Bus on the session bus and answers GetAddress with the accessibility bus that a
    launcher on another bus started: all that a Qt program always accessible asks of it. Ends with
    the session bus."""
    gio, glib = _gio(), _glib()
    node = gio.DBusNodeInfo.new_for_xml(
        '<node><interface name="org.a11y.Bus"><method name="GetAddress">'
        '<arg type="s" direction="out"/></method></interface></node>'
    )
    connection = gio.bus_get_sync(gio.BusType.SESSION, None)
    connection.set_exit_on_close(False)
    loop = glib.MainLoop()

    def answer(connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(glib.Variant("(s)", (a11y_address,)))

    connection.register_object("/org/a11y/bus", node.interfaces[0], answer, None, None)
    reply = connection.call_sync(
        "org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus",
        "RequestName",
        glib.Variant("(su)", ("org.a11y.Bus", 4)),  # DBUS_NAME_FLAG_DO_NOT_QUEUE
        None,
        gio.DBusCallFlags.NONE,
        5000,
        None,
    )
    if reply.unpack()[0] != 1:  # DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        sys.exit("harness: org.a11y.Bus is taken on the session bus")
    connection.connect("closed", lambda *args: loop.quit())
    loop.run()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--answer-for-launcher":
        _answer_for_launcher(sys.argv[2])
    else:
        sys.exit("usage: harness.py --answer-for-launcher ACCESSIBILITY_BUS_ADDRESS")
