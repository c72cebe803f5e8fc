#!/usr/bin/python3
"""Typical automation work against the running drawhost, end to end: walk the open drawing's model
space reading each entity's geometry, build the drawing anew (its layers and entities) in a new
drawing, put the circles there on a new layer and move them, add a line, save the new drawing as
DXF R12 (AC1009), open the saved file again, and check it with ezdxf.

    python/examples/automation.py OUTPUT.dxf

It prints what it did, one line a step, and exits 1 with the reason when a check fails (2 when the
host refuses a call). Run it with /usr/bin/python3 (Debian's, which has python3-ezdxf). drawhost
writes R12 for a drawing of its own, so the script rebuilds the drawing it read instead of saving the
file it opened in another version."""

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


def read_entity(entity):
    """What a script reads of each kind (each measure checked against the geometry it comes from),
    enough to build the entity again: (kind, handle, layer, colour, geometry, a line that shows it)."""
    kind, handle = entity.ObjectName, entity.Handle
    if kind == "AcDbLine":
        start, end = entity.StartPoint, entity.EndPoint
        check(near(entity.Length, math.dist(start, end)), f"line {handle}: Length")
        geometry, shown = (start, end), f"line {start[:2]} to {end[:2]}"
    elif kind == "AcDbCircle":
        center, radius = entity.Center, entity.Radius
        check(near(entity.Area, math.pi * radius * radius), f"circle {handle}: Area")
        check(near(entity.Diameter, 2 * radius), f"circle {handle}: Diameter")
        geometry, shown = (center, radius), f"circle at {center[:2]}, radius {radius}"
    elif kind == "AcDbArc":
        center, radius, start, end = entity.Center, entity.Radius, entity.StartAngle, entity.EndAngle
        check(near(entity.ArcLength, radius * ((end - start) % (2 * math.pi))), f"arc {handle}: ArcLength")
        geometry, shown = (center, radius, start, end), f"arc at {center[:2]}, radius {radius}"
    elif kind == "AcDbPolyline":
        xy, closed = entity.Coordinates, entity.Closed
        check(len(xy) % 2 == 0 and len(xy) >= 4, f"polyline {handle}: Coordinates")
        bulges = [entity.GetBulge(i) for i in range(len(xy) // 2)]
        check(near(entity.Length, polyline_length(xy, closed, bulges)), f"polyline {handle}: Length")
        arcs = sum(1 for b in bulges if b != 0)
        geometry, shown = (xy, closed, bulges), f"polyline of {len(xy) // 2} vertices, {arcs} of its segments arcs"
    elif kind == "AcDbPoint":
        geometry = (entity.Coordinates,)
        shown = f"point at {geometry[0][:2]}"
    elif kind == "AcDbText":
        geometry = (entity.TextString, entity.InsertionPoint, entity.Height)
        shown = f"text {geometry[0]!r} at {geometry[1][:2]}, height {geometry[2]}"
    else:
        geometry, shown = None, kind
    return kind, handle, entity.Layer, entity.Color, geometry, shown


def add_entity(space, kind, geometry):
    """The entity built again from what read_entity read, checked to read back the same."""
    if kind == "AcDbLine":
        made = space.AddLine(*geometry)
        check(near_points(made.EndPoint, geometry[1]), "a rebuilt line")
    elif kind == "AcDbCircle":
        made = space.AddCircle(*geometry)
    elif kind == "AcDbArc":
        made = space.AddArc(*geometry)
        check(near(made.EndAngle, geometry[3]), "a rebuilt arc")
    elif kind == "AcDbPolyline":
        xy, closed, bulges = geometry
        made = space.AddLightWeightPolyline(xy)
        for index, bulge in enumerate(bulges):
            if bulge:
                made.SetBulge(index, bulge)
        made.Closed = closed
        check(near(made.Length, polyline_length(xy, closed, bulges)), "a rebuilt polyline")
    elif kind == "AcDbPoint":
        made = space.AddPoint(*geometry)
    elif kind == "AcDbText":
        made = space.AddText(*geometry)
        check(made.TextString == geometry[0], "a rebuilt text")
    else:
        raise CheckFailed(f"the script does not build {kind}")
    return made


def walk(app):
    document = app.ActiveDocument
    space = document.ModelSpace
    entities = [read_entity(entity) for entity in space]
    check(len(entities) == space.Count, "iteration gives every entity once")
    for kind, handle, layer, colour, geometry, shown in entities:
        print(f"{handle} {shown}")
    check(document.HandleToObject(entities[-1][1]).Handle == entities[-1][1], "HandleToObject")
    layers = [(layer.Name, layer.Color) for layer in document.Layers]
    print(f"read {len(entities)} entities on {len(layers)} layers of {document.Name}")
    return entities, layers


def rebuild(app, entities, layers, out):
    """The drawing built anew, the circles on a layer of their own and moved, a line added, saved in
    the older version. What the saved file must hold: the moved circles' centres."""
    document = app.Documents.Add()
    space = document.ModelSpace
    check(space.Count == 0, "a new drawing is empty")
    for name, colour in layers:
        document.Layers.Add(name).Color = colour
    for kind, handle, layer, colour, geometry, shown in entities:
        made = add_entity(space, kind, geometry)
        made.Layer, made.Color = layer, colour
    check(space.Count == len(entities), "every entity built again")

    document.Layers.Add(LAYER).Color = LAYER_COLOR
    # All the moves are one step for the person who undoes them.
    document.StartUndoMark()
    centres = []
    for entity in space:
        if entity.ObjectName == "AcDbCircle":
            before = entity.Center
            entity.Layer = LAYER
            entity.Move(point(0, 0), point(OFFSET, 0))
            check(near_points(entity.Center, (before[0] + OFFSET, before[1], before[2])), "Move")
            centres.append(tuple(entity.Center))
    document.EndUndoMark()
    check(centres, "the drawing has circles")
    print(f"moved {len(centres)} circles to layer {LAYER}")

    line = space.AddLine(point(0, 0), point(30, 40))
    check(line.Length == 50.0, "the added line's Length")
    count = space.Count
    document.SaveAs(out, OLD_VERSION)
    check(document.Saved, "Saved after SaveAs")
    print(f"saved {count} entities as {OLD_VERSION}: {pathlib.Path(out).name}")
    return count, sorted(centres)


def reopen(app, out, count, centres):
    again = app.Documents.Open(out)
    space = again.ModelSpace
    check(space.Count == count, "the reopened drawing's Count")
    check(again.Layers.Item(LAYER).Color == LAYER_COLOR, "the new layer's colour after reopening")
    found = sorted(tuple(e.Center) for e in space if e.ObjectName == "AcDbCircle" and e.Layer == LAYER)
    check(found == centres, "the moved circles after reopening")
    print(f"reopened {again.Name}: {count} entities")


def check_file(out, count, centres):
    import ezdxf

    drawing = ezdxf.readfile(out)
    check(drawing.dxfversion == OLD_VERSION, f"the file's version is {drawing.dxfversion}")
    check(drawing.layers.get(LAYER).color == LAYER_COLOR, "the layer in the file")
    space = drawing.modelspace()
    check(len(space) == count, "the entities in the file")
    circles = space.query("CIRCLE")
    check(all(c.dxf.layer == LAYER for c in circles), "every circle on the new layer")
    check(sorted(tuple(c.dxf.center) for c in circles) == centres, "the circles' centres")
    check(any(tuple(e.dxf.start)[:2] == (0, 0) and tuple(e.dxf.end)[:2] == (30, 40) for e in space.query("LINE")),
          "the added line")
    check(not space.query("LWPOLYLINE") and space.query("POLYLINE"), "polylines in R12's form")
    print(f"ezdxf reads {count} entities, version {drawing.dxfversion}")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = str(pathlib.Path(argv[1]).resolve())
    try:
        with drawlink.attach("AutoCAD.Application") as app:
            entities, layers = walk(app)
            count, centres = rebuild(app, entities, layers, out)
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
