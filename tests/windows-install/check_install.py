#!/usr/bin/python3
"""What ships for Windows, checked as a user meets it (under Wine): the release programs stripped, each
with its version resource and an icon of classic images beside the large PNG one; then the installer:
`msiexec /i` puts both programs into Program Files with Start-menu shortcuts and registers drawhost's
class; the installed drawlink.exe attaches to the installed drawhost.exe (the Prompt button reaches it),
and drawhost's own registration for its run leaves the installed one in place; a client's CreateObject
starts the installed drawhost.exe (-Embedding) and it ends when that client is gone; a newer version
replaces it (one product, the new one); `msiexec /x` leaves no file, shortcut or registry key.

    check_install.py --release build/windows --reader winreader.exe --version 0.1.0 --class-id {...}
                     --scratch DIR

Runs the programs with `wine` (WINEPREFIX, DISPLAY and WINEDLLOVERRIDES come from the environment).
Prints one line per check and "N passed, N failed"; exits 1 when a check failed.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

WAIT = 60
PROG_ID = "AutoCAD.Application"
DESCRIPTIONS = {
    "drawlink": "drawlink: drives a drawing host through its automation interface",
    "drawhost": "drawhost: a drawing program serving AutoCAD.Application",
}
ICON_IMAGES = [(16, "bmp"), (32, "bmp"), (48, "bmp"), (256, "png")]

passed = 0
failed = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok or not detail else " -- " + str(detail)), flush=True)
    return ok


def wine(*argv, timeout=120):
    """Runs a Windows program to its end; (exit code, output). A file, not a pipe: Wine's helpers may
    inherit a pipe and hold it open."""
    with tempfile.TemporaryFile() as out:
        done = subprocess.run(["wine", *argv], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                              timeout=timeout)
        out.seek(0)
        return done.returncode, out.read().decode("utf-8", "replace").replace("\r", "")


def reader(args, *command):
    code, text = wine(args.reader, *command)
    return code, [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def paths_under(folder):
    """Every file and folder below folder, without entering links: a prefix's user folders link to
    the user's own home, which may hold this very tree (and the prefix inside it)."""
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            yield os.path.join(parent, name)


def wait_until(what, probe, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    check(False, what, "not within %d s" % timeout)
    return None


def registry_default(key, view=64):
    """The default value of a registry key in the 64- or 32-bit view, or None when the key is absent."""
    tool = "reg" if view == 64 else "C:\\windows\\syswow64\\reg.exe"
    code, text = wine(tool, "query", key)
    if code != 0:
        return None
    for line in text.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == "(Default)":
            return parts[2]
    return ""


def products():
    _, text = wine("uninstaller", "--list")
    return [line.split("|||")[0] for line in text.splitlines() if line.endswith("|||drawlink")]


def check_release(args):
    for name in ("drawlink", "drawhost"):
        exe = os.path.join(args.release, name + ".exe")
        if not check(os.path.isfile(exe), name + ".exe: in the release folder"):
            continue
        objdump = "i686-w64-mingw32-objdump" if name == "drawlink" else "x86_64-w64-mingw32-objdump"
        sections = subprocess.run([objdump, "-h", exe], capture_output=True, text=True, check=False).stdout
        check(".text" in sections and ".debug" not in sections, name + ".exe: stripped (no debugging sections)",
              "%d bytes" % os.path.getsize(exe))
        print("size: %s.exe %d bytes" % (name, os.path.getsize(exe)), flush=True)
        code, version = reader(args, "version", windows_path(exe))
        strings = version[0]["strings"] if code == 0 and version else {}
        check(strings.get("ProductName") == "drawlink", name + ".exe: product name drawlink", json.dumps(strings))
        check(strings.get("ProductVersion") == args.version and strings.get("FileVersion") == args.version and
              version[0]["file"] == args.version + ".0", name + ".exe: version " + args.version,
              json.dumps(version))
        check(strings.get("FileDescription") == DESCRIPTIONS[name], name + ".exe: its file description",
              strings.get("FileDescription"))
        check(strings.get("OriginalFilename") == name + ".exe", name + ".exe: its original file name")
        _, icons = reader(args, "icons", windows_path(exe))
        check([(i["width"], i["format"]) for i in icons] == ICON_IMAGES and all(i["bits"] == 32 for i in icons),
              name + ".exe: an icon of 16, 32 and 48 classic images and a 256 PNG", json.dumps(icons))


class InstalledHost:
    """The installed drawhost.exe, its console on a pipe and its output in files."""

    def __init__(self, program, scratch):
        self.stdout_path = os.path.join(scratch, "drawhost.stdout")
        self.trace = os.path.join(scratch, "drawhost.trace.jsonl")
        with open(self.stdout_path, "wb") as out, open(os.path.join(scratch, "drawhost.stderr"), "wb") as err:
            self.process = subprocess.Popen(["wine", program, "--headless", "--wait-input", "--trace",
                                             windows_path(self.trace)], stdin=subprocess.PIPE, stdout=out, stderr=err)

    def lines(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\r\n") for line in f if line.endswith("\n")]

    def members(self):
        if not os.path.exists(self.trace):
            return []
        with open(self.trace, encoding="utf-8") as f:
            return [json.loads(line).get("member") for line in f if line.strip()]

    def quit(self):
        self.process.stdin.write(b":quit\n")
        self.process.stdin.flush()
        try:
            return self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None


def check_attach(args, folder, scratch):
    host = InstalledHost(os.path.join(folder, "drawhost.exe"), scratch)
    ready = wait_until("the installed drawhost.exe says it is ready",
                       lambda: next((l for l in host.lines() if l.startswith("drawhost: ready as")), None))
    if not ready:
        host.process.kill()
        with open(os.path.join(scratch, "drawhost.stderr"), encoding="utf-8", errors="replace") as f:
            print("drawhost.exe said: " + f.read().strip(), flush=True)
        return
    check(ready.startswith("drawhost: ready as %s %s" % (PROG_ID, args.class_id)), "drawhost.exe: ready", ready)
    with open(os.path.join(scratch, "drawlink.out"), "wb") as out:
        client = subprocess.Popen(["wine", os.path.join(folder, "drawlink.exe")], stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=out)
    code, _ = reader(args, "wait", "--class", "TForm1", "--title", "Form1", "--timeout-ms", "30000")
    check(code == 0, "the installed drawlink.exe opens its window")
    _, boxes = reader(args, "list", "--class", "#32770", "--title", "drawlink")
    check(not [b for b in boxes if b["visible"]], "drawlink.exe attaches: no error box", json.dumps(boxes))
    reader(args, "press", "--class", "TForm1", "--title", "Form1", "--button", "Prompt")
    check(wait_until("the Prompt call to reach drawhost.exe", lambda: "Prompt" in host.members()) is not None,
          "a click on Prompt reaches the installed drawhost.exe", json.dumps(host.members()))
    reader(args, "close", "--class", "TForm1", "--title", "Form1")
    try:
        status = client.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        client.kill()
        status = None
    check(status == 0, "drawlink.exe exits with code 0", status)
    check(host.quit() == 0, "drawhost.exe ends on :quit with code 0")
    server = '"C:\\Program Files\\drawlink\\drawhost.exe"'
    check(registry_default("HKLM\\Software\\Classes\\CLSID\\%s\\LocalServer32" % args.class_id) == server,
          "the installed class outlives the run of drawhost.exe")
    check(registry_default("HKCU\\Software\\Classes\\" + PROG_ID) is None,
          "drawhost.exe removed its own registration for the run")


def drawhost_processes(args):
    """The processes of this prefix that run drawhost.exe, found through /proc."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if argv[0].lower().endswith(b"drawhost.exe") and b"WINEPREFIX=" + args.prefix.encode() in environ:
            found.append(argv)
    return found


def check_started_by_system(args, scratch):
    """A client's CreateObject starts the installed drawhost.exe through the class's LocalServer32, and
    drawhost.exe ends once that client is gone."""
    check(drawhost_processes(args) == [], "no drawhost.exe runs before the client")
    script = os.path.join(scratch, "create.vbs")
    with open(script, "w", encoding="utf-8") as f:
        f.write('Set app = CreateObject("AutoCAD.Application")\r\n'
                'WScript.Echo "entities " & app.ActiveDocument.ModelSpace.Count\r\n'
                'Set app = Nothing\r\n')
    code, text = wine("cscript.exe", "//nologo", windows_path(script), timeout=120)
    lines = [l for l in text.splitlines() if l.strip()]
    check(code == 0 and lines and lines[-1].startswith("entities ") and lines[-1].split()[-1].isdigit() and
          int(lines[-1].split()[-1]) > 0, "CreateObject starts drawhost.exe and reads its model space", text)
    gone = wait_until("drawhost.exe to end once its client is gone", lambda: drawhost_processes(args) == [])
    check(bool(gone), "drawhost.exe started by the system ends when its last client is gone")
    server = '"C:\\Program Files\\drawlink\\drawhost.exe"'
    check(registry_default("HKLM\\Software\\Classes\\CLSID\\%s\\LocalServer32" % args.class_id) == server,
          "the installed class stays after a run started by the system")


def check_installed(args, msi):
    code, text = wine("msiexec", "/i", windows_path(msi), "/qn", timeout=300)
    if not check(code == 0, "msiexec /i /qn succeeds", text.strip()):
        return None
    folder = os.path.join(args.prefix, "drive_c", "Program Files", "drawlink")
    for name in ("drawlink.exe", "drawhost.exe"):
        installed = os.path.join(folder, name)
        same = os.path.isfile(installed) and open(installed, "rb").read() == open(
            os.path.join(args.release, name), "rb").read()
        check(same, name + " installed into Program Files\\drawlink")
    menu = os.path.join("Start Menu", "Programs", "drawlink")
    links = sorted(os.path.basename(p) for p in paths_under(os.path.join(args.prefix, "drive_c"))
                   if p.endswith(".lnk") and os.path.dirname(p).endswith(menu))
    check(links == ["drawhost.lnk", "drawlink.lnk"], "Start-menu shortcuts for both programs", links)
    server = '"C:\\Program Files\\drawlink\\drawhost.exe"'
    for view in (64, 32):
        check(registry_default("HKLM\\Software\\Classes\\%s\\CLSID" % PROG_ID, view) == args.class_id,
              "%d-bit view: %s names drawhost's class" % (view, PROG_ID))
        check(registry_default("HKLM\\Software\\Classes\\CLSID\\%s\\LocalServer32" % args.class_id, view) == server,
              "%d-bit view: the class's local server is the installed drawhost.exe" % view)
    return folder


def newer_version(version):
    major, minor, patch = (int(p) for p in version.split("."))
    return "%d.%d.%d" % (major, minor, patch + 1)


def check_upgrade(args, scratch, before):
    """A newer installer of the same upgrade code replaces the installed product."""
    newer = newer_version(args.version)
    msi = os.path.join(scratch, "drawlink-%s-x64.msi" % newer)
    # wixl takes its sources' paths relative to where it runs (the icon's from the repository's root).
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.wxs))))
    built = subprocess.run(["wixl", "-a", "x64", "-D", "Version=" + newer, "-D", "ClassId=" + args.class_id, "-D",
                            "SourceDir=" + os.path.relpath(args.release, root), "-o", msi, args.wxs], cwd=root,
                           capture_output=True, text=True, check=False)
    if not check(built.returncode == 0, "wixl builds version " + newer, built.stderr):
        return None
    code, text = wine("msiexec", "/i", windows_path(msi), "/qn", timeout=300)
    check(code == 0, "msiexec /i of version %s succeeds" % newer, text.strip())
    after = products()
    check(len(after) == 1 and after != before, "version %s replaced %s: one product, a new one" % (newer, args.version),
          "%s, then %s" % (before, after))
    return msi


def check_removed(args, msi):
    code, text = wine("msiexec", "/x", windows_path(msi), "/qn", timeout=300)
    check(code == 0, "msiexec /x /qn succeeds", text.strip())
    drive = os.path.join(args.prefix, "drive_c")
    check(not os.path.exists(os.path.join(drive, "Program Files", "drawlink")), "no Program Files\\drawlink left")
    left = [p for p in paths_under(drive) if "drawlink" in os.path.basename(p) or
            os.path.basename(p).startswith("drawhost")]
    check(not left, "no file, folder or shortcut of drawlink left", left)
    for view in (64, 32):
        for key in ("HKLM\\Software\\Classes\\" + PROG_ID, "HKLM\\Software\\Classes\\CLSID\\" + args.class_id):
            check(registry_default(key, view) is None, "%d-bit view: %s removed" % (view, key))
    for key in ("HKCU\\Software\\Classes\\" + PROG_ID, "HKCU\\Software\\drawlink"):
        check(registry_default(key) is None, key + " removed")
    check(products() == [], "the product is no longer installed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--release", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--class-id", required=True)
    parser.add_argument("--wxs", required=True)
    parser.add_argument("--scratch", required=True)
    args = parser.parse_args()
    args.prefix = os.environ["WINEPREFIX"]
    os.makedirs(args.scratch, exist_ok=True)

    check_release(args)
    msi = os.path.join(args.release, "drawlink-%s-x64.msi" % args.version)
    if check(os.path.isfile(msi), "the installer drawlink-%s-x64.msi was built" % args.version):
        print("size: %s %d bytes" % (os.path.basename(msi), os.path.getsize(msi)), flush=True)
        folder = check_installed(args, msi)
        if folder:
            check_attach(args, folder, args.scratch)
            check_started_by_system(args, args.scratch)
            installed = check_upgrade(args, args.scratch, products()) or msi
            check_removed(args, installed)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
