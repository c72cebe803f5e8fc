#!/usr/bin/python3
"""drawlink.exe from outside, read with winreader.exe: started with no host, it shows the attach's error
box (the system's text, the full stop rule, a stop icon, one OK button) before its window opens; then the
main window opens, centred, with every control where the layout puts it, the keys on its first control;
each button's error box gives the keys back to the button when it closes, whether the button was reached
with the keyboard or the mouse and the box closed either way; closing the window ends the program with
exit code 0.

    check_window.py --drawlink drawlink.exe --reader winreader.exe --screen 1024x768 [--screenshot out.png]

Runs the programs with `wine` (WINEPREFIX and DISPLAY come from the environment), keys and clicks with
xdotool on that display. Prints one line per
check and "N passed, N failed"; exits 1 when a check failed.
"""

import argparse
import json
import subprocess
import sys
import tempfile
import time

# The layout: name, class kind, parent, caption, left, top, width, height, tab order (None: no stop).
LAYOUT = [
    ("GroupBox2", "groupbox", "Form1", "User Input", 8, 8, 97, 249, 0),
    ("btnPrompt", "pushbutton", "GroupBox2", "Prompt", 8, 24, 75, 25, 0),
    ("btnGetPoint", "pushbutton", "GroupBox2", "GetPoint", 8, 56, 75, 25, 1),
    ("btnGetCorner", "pushbutton", "GroupBox2", "GetCorner", 8, 88, 75, 25, 2),
    ("btnGetAngle", "pushbutton", "GroupBox2", "GetAngle", 8, 120, 75, 25, 3),
    ("btnGetDistance", "pushbutton", "GroupBox2", "GetDistance", 8, 152, 75, 25, 4),
    ("btnGetInteger", "pushbutton", "GroupBox2", "GetInteger", 8, 184, 75, 25, 5),
    ("btnGetEntity", "pushbutton", "GroupBox2", "GetEntity", 8, 216, 75, 25, 6),
    ("GroupBox3", "groupbox", "Form1", "SelectionSets", 112, 8, 249, 249, 1),
    ("btnSelectOnScreen", "pushbutton", "GroupBox3", "SelectOnScreen (Use Filter)", 8, 16, 233, 25, 0),
    ("SelectOnScreenAll", "pushbutton", "GroupBox3", "SelectOnScreen (All)", 8, 48, 121, 25, 1),
    ("btnSelectAtPoint", "pushbutton", "GroupBox3", "SelectAtPoint", 144, 48, 97, 25, 2),
    ("GroupBox1", "groupbox", "GroupBox3", "Select By Polygon", 8, 80, 233, 161, 3),
    ("rgrpSelectByPolygonMode", "groupbox", "GroupBox1", "Select By Polygon Mode", 16, 24, 201, 97, 0),
    ("btnSelectByPolygon", "pushbutton", "GroupBox1", "SelectByPolygon", 104, 128, 113, 25, 1),
    ("Label1", "text", "Form1",
     "Вызывать методы AcadSelectionSet и GetEntity лучше при сброшенном флаге \"Break on C++ exceptions\". "
     "Для образца можно загрузить файл \"sample.dwg\".", 72, 264, 281, 39, None),
    ("Image1", "ownerdraw", "Form1", "", 40, 268, 20, 20, None),
]
RADIO_ITEMS = ["acSelectionSetFence", "acSelectionSetWindowPolygon", "acSelectionSetCrossingPolygon"]
CLIENT = (367, 314)
OUTER = (375, 341)
NO_HOST_STATUS = "800401F3"  # the class string of the host is not registered
NO_HOST_CALL = "Invalid variant operation."  # what every button shows with no host

passed = 0
failed = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok or not detail else " -- " + detail), flush=True)
    return ok


def reader(args, *command):
    # A file, not a pipe: Wine's helper processes may inherit the pipe and hold it open.
    with tempfile.TemporaryFile() as out:
        done = subprocess.run(["wine", args.reader, *command], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL, timeout=120)
        out.seek(0)
        lines = out.read().decode("utf-8", "replace").splitlines()
    return done.returncode, [json.loads(line) for line in lines if line.startswith("{")]


def with_full_stop(text):
    return text + "." if text and ord(text[-1]) > ord(".") else text


def shown_text(args, status):
    """What the error box must show for a failing status: the system's text, or the rule's."""
    _, answer = reader(args, "message", status)
    text = answer[0]["text"] if answer else None
    return with_full_stop(text if text else "OLE error " + status)


def check_box(args, title):
    code, box = reader(args, "wait", "--class", "#32770", "--title", title, "--timeout-ms", "30000")
    if not check(code == 0 and box, "no host: an error box captioned \"%s\" appears" % title):
        return False
    _, forms = reader(args, "list", "--class", "TForm1", "--title", "Form1")
    check(len(forms) == 1 and not forms[0]["visible"], "no host: the box comes while the window is made, unseen",
          json.dumps(forms))
    _, controls = reader(args, "controls", "--class", "#32770", "--title", title)
    texts = [c["text"] for c in controls if c["kind"] == "text" and c["visible"]]
    buttons = [c for c in controls if c["class"] == "Button" and c["visible"]]
    icons = [c for c in controls if c["kind"] == "icon" and c["visible"] and c["icon"]]
    expected = shown_text(args, NO_HOST_STATUS)
    check(texts == [expected], "no host: the box shows the system's text with the full stop rule",
          "%r, expected %r" % (texts, expected))
    check([b["text"] for b in buttons] == ["OK"] and buttons[0]["default"], "no host: one OK button, the default",
          json.dumps(buttons, ensure_ascii=False))
    check(len(icons) == 1, "no host: the box has an icon")
    code, _ = reader(args, "press", "--class", "#32770", "--title", title, "--button", "OK")
    check(code == 0, "no host: OK closes the box")
    return True


def check_layout(args, screen):
    code, forms = reader(args, "wait", "--class", "TForm1", "--title", "Form1", "--timeout-ms", "30000")
    if not check(code == 0 and forms, "the main window opens after the box"):
        return None
    form = forms[0]
    check(form["client"] == list(CLIENT), "client area %dx%d" % CLIENT, str(form["client"]))
    x, y, w, h = form["rect"]
    check((w, h) == OUTER, "outer size %dx%d" % OUTER, "%dx%d" % (w, h))
    off_x = (2 * x + w) - screen[0]
    off_y = (2 * y + h) - screen[1]
    check(abs(off_x) <= 2 and abs(off_y) <= 2, "centred on the screen", "off by %d,%d" % (off_x // 2, off_y // 2))

    _, controls = reader(args, "controls", "--class", "TForm1", "--title", "Form1")
    by_handle = {c["hwnd"]: c for c in controls}
    found = {}
    for name, kind, parent, caption, left, top, width, height, tab in LAYOUT:
        candidates = [c for c in controls if c["kind"] == kind and c["text"] == caption]
        if not check(len(candidates) == 1, name + ": one %s captioned %r" % (kind, caption[:30]),
                     "%d found" % len(candidates)):
            continue
        c = candidates[0]
        found[name] = c
        owner = by_handle.get(c["parent"])
        parent_caption = None if parent == "Form1" else next(r[3] for r in LAYOUT if r[0] == parent)
        actual_parent = owner["text"] if owner else None
        check(actual_parent == parent_caption, name + ": inside " + parent, repr(actual_parent))
        check(c["rect"] == [left, top, width, height], name + ": at %d,%d size %dx%d" % (left, top, width, height),
              str(c["rect"]))
        if tab is not None:
            check(c["order"] == tab, name + ": tab order %d" % tab, str(c["order"]))
        check(c["tabstop"] == (kind == "pushbutton"), name + (": a tab stop" if kind == "pushbutton" else ": no tab stop"))
        check(not c["default"], name + ": not a default button")
    group = found.get("rgrpSelectByPolygonMode")
    if group:
        items = [c for c in controls if c["parent"] == group["hwnd"]]
        check([c["text"] for c in items] == RADIO_ITEMS and all(c["kind"] == "radiobutton" for c in items),
              "the radio group holds its three items in order", json.dumps([c["text"] for c in items]))
        check([c["checked"] for c in items] == [True, False, False], "the first item is chosen at start")
        check([c["rect"][0] for c in items] == [8, 8, 8] and items[0]["rect"][1] < items[1]["rect"][1] <
              items[2]["rect"][1], "the items stand in one column")
    return form, found


def check_focus(args, form, control, what):
    """The window's thread takes keys in the main window (the system's foreground), on `control`."""
    _, state = reader(args, "focus", "--class", "TForm1", "--title", "Form1")
    state = state[0] if state else {}
    check(state.get("active") == form["hwnd"] and state.get("foreground"), what + ": the main window is active",
          json.dumps(state))
    check(state.get("focus") == control["hwnd"], what + ": the focus is on " + control["text"],
          json.dumps(state))


def xdotool(*command):
    subprocess.run(["xdotool", *command], check=True, timeout=30)


def click(form, control):
    x, y, w, h = form["rect"]
    border = (w - form["client"][0]) // 2
    caption = h - form["client"][1] - border
    cx, cy, cw, ch = control["client"]
    xdotool("mousemove", str(x + border + cx + cw // 2), str(y + caption + cy + ch // 2), "click", "1")


def answer_error_box(args, what, close):
    title = "drawlink"
    code, _ = reader(args, "wait", "--class", "#32770", "--title", title, "--timeout-ms", "30000")
    if not check(code == 0, what + ": the error box appears"):
        return False
    _, controls = reader(args, "controls", "--class", "#32770", "--title", title)
    texts = [c["text"] for c in controls if c["kind"] == "text" and c["visible"]]
    check(texts == [NO_HOST_CALL], what + ": the box says " + NO_HOST_CALL, repr(texts))
    close()
    code, _ = reader(args, "wait", "--class", "#32770", "--title", title, "--gone", "--timeout-ms", "30000")
    return check(code == 0, what + ": the box closes")


def check_keys(args, form, found):
    """Keys reach the first control at start; a box hands them back to the control that had them."""
    check_focus(args, form, found["btnPrompt"], "at start")
    # Space on the focused button clicks it; Enter answers the box's default button.
    xdotool("key", "space")
    if answer_error_box(args, "Space on Prompt", lambda: xdotool("key", "Return")):
        check_focus(args, form, found["btnPrompt"], "after the box of Prompt, closed with Enter")
    click(form, found["btnGetAngle"])
    if answer_error_box(args, "a click on GetAngle",
                        lambda: reader(args, "press", "--class", "#32770", "--title", "drawlink", "--button", "OK")):
        check_focus(args, form, found["btnGetAngle"], "after the box of GetAngle, closed with OK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--drawlink", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--screen", default="1024x768")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    screen = tuple(int(v) for v in args.screen.split("x"))

    with open(args.drawlink + ".out", "wb") as out:
        program = subprocess.Popen(["wine", args.drawlink], stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        if check_box(args, "drawlink"):
            form, found = check_layout(args, screen) or (None, None)
            if form and args.screenshot:
                time.sleep(1)  # let the last paint reach the screen before the picture is taken
                x, y, w, h = form["rect"]
                subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                                args.screenshot], check=False)
            if form and "btnPrompt" in found and "btnGetAngle" in found:
                check_keys(args, form, found)
            code, _ = reader(args, "close", "--class", "TForm1", "--title", "Form1")
            check(code == 0, "the window closes")
        try:
            status = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, "drawlink.exe exits with code 0", str(status))
    finally:
        if program.poll() is None:
            program.kill()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
