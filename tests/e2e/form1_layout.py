"""drawlink's main window as it is laid out, for the tests that click it: the Qt one and the Win32 one."""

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


def centre(control):
    """The centre of a control in the main window's client area."""
    parent, left, top, width, height = LAYOUT[control]
    x, y = left + width // 2, top + height // 2
    while parent is not None:
        parent, left, top, _, _ = LAYOUT[parent]
        x, y = x + left, y + top
    return x, y
