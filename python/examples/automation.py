#!/usr/bin/python3
"""Typical automation work against the running drawhost, end to end: walk model space reading each
entity's geometry, put the circles on a new layer and move them, add a line, save the drawing as
DXF R12 (AC1009), open the saved file again, and check it with ezdxf.

    python/examples/automation.py OUTPUT.dxf

It prints what it did, one line a step, and exits 1 with the reason when a check fails (2 when the
host refuses a call). Run it with /usr/bin/python3 (Debian's, which has python3-ezdxf)."""

import math
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))  # the module beside it

import drawlink  # noqa: E402
from drawlink import point  # noqa: E402

LAYER = "Circles"
LAYER_COLOR = 3
OFFSET = 100.0
OLD_VERSION = "AC1009"  # DXF R12, named by its $ACADVER text


class CheckFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CheckFailed(what)


def near(a, b, tolerance=1e-9):
    return abs(a - b) <= tolerance * max(1.0, abs(a), abs(b))


def near_points(a, b):
    return len(a) == len(b) and all(near(x, y) for x, y in zip(a, b))


def polyline_length(xy, closed, bulges):
    """Straight segments by their chord, arc segments (bulge = tan of a quarter of the arc's angle) by
    chord * (angle / 2) / sin(angle / 2)."""
    corners = [xy[i:i + 2] for i in range(0, len(xy), 2)]
    if closed:
        corners.append(corners[0])
    total = 0.0
    for (p, q), bulge in zip(zip(corners, corners[1:]), bulges):
        chord = math.dist(p, q)
        half = 2 * math.atan(abs(bulge))
        total += chord if bulge == 0 else chord * half / math.sin(half)
    return total


def geometry(entity):
    """What a script reads of each kind, each measure checked against the geometry it comes from."""
    kind = entity.ObjectName
    if kind == "AcDbLine":
        start, end = entity.StartPoint, entity.EndPoint
        check(near(entity.Length, math.dist(start, end)), f"line {entity.Handle}: Length")
        return f"line {start[:2]} to {end[:2]}"
    if kind == "AcDbCircle":
        radius = entity.Radius
        check(near(entity.Area, math.pi * radius * radius), f"circle {entity.Handle}: Area")
        check(near(entity.Diameter, 2 * radius), f"circle {entity.Handle}: Diameter")
        return f"circle at {entity.Center[:2]}, radius {radius}"
    if kind == "AcDbArc":
        sweep = (entity.EndAngle - entity.StartAngle) % (2 * math.pi)
        check(near(entity.ArcLength, entity.Radius * sweep), f"arc {entity.Handle}: ArcLength")
        return f"arc at {entity.Center[:2]}, radius {entity.Radius}, from {entity.StartPoint[:2]} to {entity.EndPoint[:2]}"
    if kind == "AcDbPolyline":
        xy = entity.Coordinates
        check(len(xy) % 2 == 0 and len(xy) >= 4, f"polyline {entity.Handle}: Coordinates")
        bulges = [entity.GetBulge(i) for i in range(len(xy) // 2)]
        check(near(entity.Length, polyline_length(xy, entity.Closed, bulges)), f"polyline {entity.Handle}: Length")
        arcs = sum(1 for b in bulges if b != 0)
        return f"polyline of {len(xy) // 2} vertices, {arcs} of its segments arcs"
    if kind == "AcDbPoint":
        return f"point at {entity.Coordinates[:2]}"
    if kind == "AcDbText":
        return f"text {entity.TextString!r} at {entity.InsertionPoint[:2]}, height {entity.Height}"
    return kind


def edit(app, out):
    """The work on the drawing; what the saved file must hold: the moved circles' centres and the
    added line."""
    document = app.ActiveDocument
    space = document.ModelSpace
    walked = [(entity.Handle, entity.ObjectName, geometry(entity)) for entity in space]
    check(len(walked) == space.Count, "iteration gives every entity once")
    for handle, kind, shown in walked:
        print(f"{handle} {shown}")
    check(document.HandleToObject(walked[-1][0]).Handle == walked[-1][0], "HandleToObject")

    layer = document.Layers.Add(LAYER)
    layer.Color = LAYER_COLOR
    # All the moves are one step for the person who undoes them.
    document.StartUndoMark()
    centres = []
    for entity in space:
        if entity.ObjectName == "AcDbCircle":
            before = entity.Center
            entity.Layer = LAYER
            entity.Move(point(0, 0), point(OFFSET, 0))
            check(near_points(entity.Center, (before[0] + OFFSET, before[1], before[2])), "Move")
            centres.append(entity.Center)
    document.EndUndoMark()
    check(centres, "the drawing has circles")
    print(f"moved {len(centres)} circles to layer {LAYER}")

    line = space.AddLine(point(0, 0), point(30, 40))
    check(line.Length == 50.0, "the added line's Length")
    count = space.Count
    document.SaveAs(out, OLD_VERSION)
    check(document.Saved, "Saved after SaveAs")
    print(f"saved {count} entities as {OLD_VERSION}: {out}")
    return count, centres


def reopen(app, out, count, centres):
    again = app.Documents.Open(out)
    space = again.ModelSpace
    check(space.Count == count, "the reopened drawing's Count")
    check(again.Layers.Item(LAYER).Color == LAYER_COLOR, "the new layer's colour after reopening")
    found = sorted(tuple(e.Center) for e in space if e.ObjectName == "AcDbCircle" and e.Layer == LAYER)
    check(found == sorted(tuple(c) for c in centres), "the moved circles after reopening")
    print(f"reopened {again.Name}: {count} entities")


def check_file(out, count, centres):
    import ezdxf

    drawing = ezdxf.readfile(out)
    check(drawing.dxfversion == "AC1009", f"the file's version is {drawing.dxfversion}")
    check(drawing.layers.get(LAYER).color == LAYER_COLOR, "the layer in the file")
    space = drawing.modelspace()
    check(len(space) == count, "the entities in the file")
    circles = space.query("CIRCLE")
    check(all(c.dxf.layer == LAYER for c in circles), "every circle on the new layer")
    check(sorted(tuple(c.dxf.center) for c in circles) == sorted(tuple(c) for c in centres), "the circles' centres")
    check(any(tuple(e.dxf.start)[:2] == (0, 0) and tuple(e.dxf.end)[:2] == (30, 40) for e in space.query("LINE")),
          "the added line")
    print(f"ezdxf reads {count} entities, version {drawing.dxfversion}")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = str(pathlib.Path(argv[1]).resolve())
    try:
        with drawlink.attach("AutoCAD.Application") as app:
            count, centres = edit(app, out)
            reopen(app, out, count, centres)
        check_file(out, count, centres)
    except CheckFailed as e:
        print(f"check failed: {e}", file=sys.stderr)
        return 1
    except drawlink.Error as e:
        print(f"the host refused: {e}", file=sys.stderr)
        return 2
    print("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
