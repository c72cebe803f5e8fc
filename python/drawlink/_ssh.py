"""A host on another machine, reached through OpenSSH: one ssh connection (a control master of our
own) forwards the remote user's session bus and the host's own socket to sockets in a private folder
here. No transport and no authentication of our own: ssh does both, with the user's configuration,
keys and agent. Nothing goes through a local shell; the one text the remote shell reads is fixed but
for the ProgID, which is checked before it is used."""

from __future__ import annotations

import ctypes
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time

from . import _peer

# [user@]host: a user and a host name, an IPv4 or IPv6 address (with a zone), or a name of the user's
# ssh configuration. Never an option (a leading "-"), never a blank or a shell character.
_TARGET = re.compile(r"(?:[A-Za-z0-9._][A-Za-z0-9._-]{0,63}@)?(?:[A-Za-z0-9_][A-Za-z0-9._:%-]{0,252}|\[[0-9A-Fa-f:.%A-Za-z]{1,250}\])")
# An option as ssh's -o takes it: a keyword, then "=" or a blank, then its value, on one line.
_OPTION = re.compile(r"[A-Za-z][A-Za-z0-9]*[= ][^\0\r\n]*")
# What may stand in a path ssh forwards: its "LOCAL:REMOTE" form has no escape for ":".
_FORWARD_PATH = re.compile(r"/[A-Za-z0-9/._+-]{1,200}")

# ssh keeps the first value of an option, so the user's own (in DRAWLINK_SSH or given explicitly) win.
_DEFAULT_OPTIONS = ("BatchMode=yes", "ExitOnForwardFailure=yes", "ServerAliveInterval=3", "ServerAliveCountMax=3")
# How long the connection and each command over it may take.
CONNECT_SECONDS = 30.0
COMMAND_SECONDS = 30.0
# How long a broken direct connection waits to learn whether ssh went too.
_GONE_SECONDS = 0.2


class SshError(Exception):
    """ssh could not do its part; the text says what (ssh's own last line where it gave one)."""


def valid_target(target):
    return isinstance(target, str) and bool(_TARGET.fullmatch(target))


def valid_option(option):
    return isinstance(option, str) and bool(_OPTION.fullmatch(option))


def ssh_command():
    """The ssh program and its fixed leading arguments: $DRAWLINK_SSH split at blanks (no quoting, no
    expansion), else plain "ssh"."""
    words = os.environ.get("DRAWLINK_SSH", "").split()
    return words or ["ssh"]


def _probe_text(prog_id):
    # One line of POSIX sh, without a single quote: it travels as sh -c '...' through the remote
    # user's login shell. The class file is read as the local registry reads it: the first one found
    # decides, and only a regular file is read.
    return (
        "u=$(id -u) || exit 1; printf \"uid %s\\n\" \"$u\"; a=${DBUS_SESSION_BUS_ADDRESS:-}; "
        "if [ -z \"$a\" ]; then a=unix:path=${XDG_RUNTIME_DIR:-/run/user/$u}/bus; fi; printf \"bus %s\\n\" \"$a\"; "
        "h=${XDG_DATA_HOME:-}; case $h in /*) ;; *) h=$HOME/.local/share;; esac; "
        "IFS=:; for b in $h ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}; do case $b in /*) ;; *) continue;; esac; "
        f"f=$b/drawlink/classes/{prog_id}; if [ -e \"$f\" ] || [ -h \"$f\" ]; then "
        "if [ -f \"$f\" ]; then printf \"class %s %s\\n\" \"$(wc -c < \"$f\")\" \"$(head -c 64 -- \"$f\" | head -n 1)\"; "
        "else printf \"class -1 -\\n\"; fi; break; fi; done")


def _socket_check_text(path):
    # The path was checked against _FORWARD_PATH: nothing in it is special to a shell.
    return f"sh -c '[ -S {path} ] && [ ! -h {path} ] && stat -c %u -- {path}'"


def bus_socket_path(address):
    """The socket of the first unix:path= entry of a D-Bus address; None when it has none."""
    for entry in address.split(";"):
        method, _, rest = entry.partition(":")
        if method != "unix":
            continue
        for pair in rest.split(","):
            key, _, value = pair.partition("=")
            if key == "path":
                try:
                    return _unescape(value)
                except ValueError:
                    return None
    return None


def _unescape(value):
    out = bytearray()
    i = 0
    while i < len(value):
        if value[i] == "%":
            if i + 3 > len(value):
                raise ValueError("a broken escape")
            out += bytes.fromhex(value[i + 1:i + 3])
            i += 3
        else:
            out += value[i].encode()
            i += 1
    return out.decode()


def _libc_prctl():
    try:
        return ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None


# Looked up here, not in the forked child, where another thread may have held the loader's lock.
_PRCTL = _libc_prctl()
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # The ssh master must not outlive a client that is killed without its clean-up running.
    if _PRCTL is not None:
        _PRCTL(_PR_SET_PDEATHSIG, int(signal.SIGTERM))


def _private_folder():
    """A fresh folder of mode 0700 for the forwarded sockets, in the runtime folder where it can be."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    for base in (runtime, tempfile.gettempdir(), "/tmp"):
        if base.startswith("/") and os.path.isdir(base):
            folder = tempfile.mkdtemp(prefix="drawlink-ssh.", dir=base)
            if _FORWARD_PATH.fullmatch(folder + "/direct"):
                return folder
            os.rmdir(folder)
    raise SshError("no folder for the forwarded sockets")


class Link:
    """One ssh connection to `target` and the sockets it forwards. The ssh master is this process's
    child; close() ends it and removes the folder (also when the start fails)."""

    def __init__(self, target, options=()):
        if not valid_target(target):
            raise ValueError(f"not an ssh destination: {target!r}")
        options = tuple(options)
        for option in options:
            if not valid_option(option):
                raise ValueError(f"not an ssh option: {option!r}")
        self.target = target
        self._base = ssh_command()
        for option in options + _DEFAULT_OPTIONS:
            self._base += ["-o", option]
        self.folder = None
        self.master = None
        self._log = None
        self.remote_user = None
        self.bus_address = None
        self._class_line = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    # The connection ------------------------------------------------------------------------------------

    def _control(self):
        return ["-o", f"ControlPath={self.folder}/ctl"]

    def _start(self):
        self.folder = _private_folder()
        self._log = open(os.path.join(self.folder, "ssh.log"), "w+b")
        argv = self._base + self._control() + ["-o", "ControlMaster=yes", "-o", "ControlPersist=no",
                                               "-o", "StreamLocalBindUnlink=yes", "-N", "--", self.target]
        try:
            self.master = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=self._log, start_new_session=True, preexec_fn=_die_with_parent)
        except OSError as e:
            raise SshError(f"{argv[0]}: {e.strerror}") from None
        control = os.path.join(self.folder, "ctl")
        deadline = time.monotonic() + CONNECT_SECONDS
        while not _is_socket(control):
            if self.master.poll() is not None:
                raise SshError(self._last_words() or f"ssh ended with status {self.master.returncode}")
            if time.monotonic() > deadline:
                raise SshError("ssh did not connect in time")
            time.sleep(0.01)

    def alive(self):
        return self.master is not None and self.master.poll() is None

    def _last_words(self):
        if self._log is None:
            return ""
        self._log.flush()
        self._log.seek(0)
        lines = [line.strip() for line in self._log.read().decode("utf-8", "replace").splitlines() if line.strip()]
        return lines[-1] if lines else ""

    def run(self, command):
        """What `command` printed, run by the remote user's shell over the connection."""
        argv = self._base + self._control() + ["-o", "ControlMaster=no", "--", self.target, command]
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=COMMAND_SECONDS,
                                  check=False)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise SshError(f"a command over ssh failed: {e}") from None
        if done.returncode != 0:
            words = done.stderr.decode("utf-8", "replace").strip().splitlines()
            raise SshError(words[-1] if words else f"a command over ssh ended with status {done.returncode}")
        return done.stdout.decode("utf-8", "replace")

    def probe(self, prog_id):
        """Reads the remote user's id, session bus address and class registration of prog_id (a
        checked ProgID)."""
        found = {}
        for line in self.run(f"sh -c '{_probe_text(prog_id)}'").splitlines():
            key, _, value = line.partition(" ")
            found.setdefault(key, value)
        try:
            self.remote_user = int(found["uid"])
            self.bus_address = found["bus"]
        except (KeyError, ValueError):
            raise SshError("the remote side did not say its user and session bus") from None
        self._class_line = found.get("class")

    def class_id(self, pattern, limit):
        """The remote registration's class id; None when there is none, False when it is broken (as
        the local registry's answers)."""
        if self._class_line is None:
            return None
        size, _, text = self._class_line.partition(" ")
        if not size.isdigit() or int(size) > limit:
            return False
        text = text.rstrip("\r\n ")
        return text if pattern.fullmatch(text) else False

    def forward(self, name, remote_path):
        """The local path at which the remote socket `remote_path` is forwarded (as `name`)."""
        if not _FORWARD_PATH.fullmatch(remote_path):
            raise SshError(f"a remote socket path ssh cannot forward: {remote_path!r}")
        local = os.path.join(self.folder, name)
        argv = self._base + self._control() + ["-O", "forward", "-L", f"{local}:{remote_path}", "--", self.target]
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=COMMAND_SECONDS,
                                  check=False)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise SshError(f"ssh did not forward {remote_path}: {e}") from None
        if done.returncode != 0 or not self.socket_is_ours(local):
            words = done.stderr.decode("utf-8", "replace").strip().splitlines()
            raise SshError(words[-1] if words else f"ssh did not forward {remote_path}")
        return local

    def remote_socket_owner(self, remote_path):
        """The user owning the remote socket file (not a link); None when it is none."""
        if not _FORWARD_PATH.fullmatch(remote_path):
            return None
        try:
            text = self.run(_socket_check_text(remote_path)).strip()
        except SshError:
            return None
        return int(text) if text.isdigit() else None

    # The checks on this side -----------------------------------------------------------------------------

    def socket_is_ours(self, path):
        """A forwarded socket: a socket of this user in our folder (ssh made it there)."""
        try:
            info = os.lstat(path)
        except OSError:
            return False
        return (os.path.dirname(path) == self.folder and stat.S_ISSOCK(info.st_mode)
                and info.st_uid == os.geteuid())

    def listener_is_ours(self, sock):
        """The listener at the other end is our ssh master (its process, this user), by the kernel."""
        peer = _peer.credentials(sock)
        return peer is not None and self.alive() and peer == (self.master.pid, os.geteuid())

    def connect(self, path, timeout):
        """A socket connected to the forwarded `path`, checked, and through the D-Bus handshake as the
        remote user (the far end sees the remote user's sshd, whatever our id is here)."""
        if not self.socket_is_ours(path):
            raise SshError(f"{path} is not a socket of ours")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        try:
            sock.settimeout(timeout)
            sock.connect(path)
            if not self.listener_is_ours(sock):
                raise SshError(f"the listener on {path} is not our ssh")
            # EXTERNAL without an identity of ours (as sd-bus asks): the far end takes the user its
            # kernel names, the remote user's sshd; jeepney's would claim our id here, which differs.
            sock.sendall(b"\0AUTH EXTERNAL\r\n")
            if not _line(sock).startswith(b"DATA"):
                raise SshError("the remote side refused the handshake")
            sock.sendall(b"DATA\r\n")
            if not _line(sock).startswith(b"OK "):
                raise SshError("the remote side refused the handshake")
            sock.sendall(b"BEGIN\r\n")
            sock.settimeout(None)
            return sock
        except BaseException:
            sock.close()
            raise

    def wait_gone(self):
        """Whether ssh has ended, given a moment to: a forwarded connection that broke says the remote
        end closed it or ssh is going."""
        deadline = time.monotonic() + _GONE_SECONDS
        while self.alive() and time.monotonic() < deadline:
            time.sleep(0.01)
        return not self.alive()

    def close(self):
        master, self.master = self.master, None
        if master is not None:
            if master.poll() is None:
                master.terminate()
                try:
                    master.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    master.kill()
                    master.wait()
        if self._log is not None:
            self._log.close()
            self._log = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


def _line(sock):
    """One line of the handshake, without its CR LF; the server speaks only when spoken to, so
    nothing past the line is read."""
    line = b""
    while not line.endswith(b"\r\n"):
        data = sock.recv(1)
        if not data or len(line) > 4096:
            raise SshError("the remote side broke the handshake")
        line += data
    return line[:-2]


def _is_socket(path):
    try:
        return stat.S_ISSOCK(os.lstat(path).st_mode)
    except OSError:
        return False
