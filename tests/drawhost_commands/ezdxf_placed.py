"""Whether a drawing saved after an edit holds what ezdxf makes of the same edit.

    ezdxf_placed.py make FILE [without-dimension]
        writes a drawing of every kind drawhost shows, some seen from below (extrusion 0,0,-1); a
        dimension (drawn by a block of its own) can be moved but not copied
    ezdxf_placed.py BEFORE AFTER XX XY YX YY DX DY MODE

x' = XX x + XY y + DX, y' = YX x + YY y + DY. MODE is "placed" (every model-space entity of BEFORE is in
AFTER under its handle, placed so), "placed:HANDLE" (that one placed, the others as they were) or "copied"
(every one is in AFTER as it was, and a placed copy of it under a new handle). ezdxf's own transform is the expectation, compared by the geometry it shows, so two
spellings of one shape (an arc's ends swapped with its sense, a reference's mirror in x or in y) agree.
Texts under a mirror are the exception: drawhost keeps them readable (the base line is mirrored, the
letters are not), which the checker states itself. Block definitions other than a placed dimension's must
be as they were.

Prints "OK <entities>" or one line per difference (and exits 1); "NO-EZDXF|..." (exit 3) without ezdxf.
"""
import math
import sys

try:
    import ezdxf
    import ezdxf.bbox
    from ezdxf import path as ezpath
    from ezdxf.math import Matrix44, Vec3
except ImportError as error:
    print("NO-EZDXF|%s" % error)
    sys.exit(3)

TOLERANCE = 1e-6
FLATNESS = 0.001  # set from the drawing's size
problems = []


def close(a, b):
    return abs(a - b) <= TOLERANCE * max(1.0, abs(a), abs(b))


def close_vec(a, b):
    a, b = Vec3(a), Vec3(b)
    return all(close(p, q) for p, q in zip(a, b))


def close_degrees(a, b):
    d = math.remainder(a - b, 360.0)
    return abs(d) <= 1e-6


def flattened(entity):
    try:
        if entity.dxftype() == "HATCH":
            paths = list(ezpath.from_hatch(entity))
        else:
            paths = [ezpath.make_path(entity)]
    except (TypeError, ValueError, ezdxf.DXFError):
        return None
    points = []
    for p in paths:
        points.append(list(p.flattening(FLATNESS, segments=4)))
    return points


def distance_to_polyline(point, polyline):
    if len(polyline) == 1:
        return point.distance(polyline[0])
    best = math.inf
    for a, b in zip(polyline, polyline[1:]):
        ab = b - a
        length2 = ab.dot(ab)
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, (point - a).dot(ab) / length2))
        best = min(best, point.distance(a + ab * t))
    return best


def same_paths(a, b, scale):
    """Each path of a and b lies on the other's, within a tolerance relative to the drawing's size."""
    if len(a) != len(b):
        return False
    tolerance = 4 * FLATNESS
    for pa, pb in zip(a, b):
        if not pa or not pb:
            if bool(pa) != bool(pb):
                return False
            continue
        if any(distance_to_polyline(p, pb) > tolerance for p in pa):
            return False
        if any(distance_to_polyline(p, pa) > tolerance for p in pb):
            return False
    return True


def wcs_point(entity, attribute):
    return entity.ocs().to_wcs(entity.dxf.get(attribute))


def wcs_direction(entity):
    """The direction of a text's base line in drawing coordinates (its rotation is in its own)."""
    return entity.ocs().to_wcs(Vec3.from_deg_angle(entity.dxf.get("rotation", 0.0)))


def check_text(name, source, after, m, mirrored):
    """TEXT, ATTRIB and ATTDEF: placed as ezdxf places them, or, under a mirror, readable."""
    if mirrored:
        expected_insert = m.transform(wcs_point(source, "insert"))
        expected_direction = m.transform_direction(wcs_direction(source))
        expected_height = source.dxf.height * expected_direction.magnitude
        if after.dxf.get("text_generation_flag", 0) != source.dxf.get("text_generation_flag", 0):
            problems.append("%s: a mirrored text must stay readable" % name)
    else:
        expected = source.copy()
        expected.transform(m)
        expected_insert = wcs_point(expected, "insert")
        expected_direction = wcs_direction(expected)
        expected_height = expected.dxf.height
        for attribute in ("width", "oblique"):
            check_attribute(name, expected, after, attribute)
        if expected.dxf.get("halign", 0) != 0 or expected.dxf.get("valign", 0) != 0:
            if not close_vec(wcs_point(after, "align_point"), wcs_point(expected, "align_point")):
                problems.append("%s: aligned at %s, not %s" % (name, wcs_point(after, "align_point"),
                                                                wcs_point(expected, "align_point")))
    if not close_vec(wcs_point(after, "insert"), expected_insert):
        problems.append("%s: insert %s, not %s" % (name, wcs_point(after, "insert"), expected_insert))
    if not close_vec(wcs_direction(after), expected_direction.normalize()):
        problems.append("%s: direction %s, not %s" % (name, wcs_direction(after), expected_direction.normalize()))
    if not close(after.dxf.height, expected_height):
        problems.append("%s: height %s, not %s" % (name, after.dxf.height, expected_height))


def check_attribute(name, expected, after, attribute):
    if not expected.dxf.hasattr(attribute):
        return
    want = expected.dxf.get(attribute)
    got = after.dxf.get(attribute) if after.dxf.hasattr(attribute) else after.dxf.get_default(attribute)
    if got is None:
        problems.append("%s: %s missing (want %s)" % (name, attribute, want))
    elif isinstance(want, (int, str)) and not isinstance(want, bool) and type(want) is not float:
        if want != got:
            problems.append("%s: %s is %r, not %r" % (name, attribute, got, want))
    elif attribute in ("rotation", "start_angle", "end_angle", "angle", "text_rotation", "horizontal_direction",
                       "oblique"):
        if not close_degrees(got, want):
            problems.append("%s: %s is %s, not %s" % (name, attribute, got, want))
    elif isinstance(want, float):
        if not close(got, want):
            problems.append("%s: %s is %s, not %s" % (name, attribute, got, want))
    elif not close_vec(got, want):
        problems.append("%s: %s is %s, not %s" % (name, attribute, got, want))


def unchanged(name, before, after):
    if before.dxftype() != after.dxftype() or before.dxfattribs(drop={"handle", "owner"}) != after.dxfattribs(
            drop={"handle", "owner"}):
        problems.append("%s: changed" % name)


def check(name, before, after, m, scale):
    """after must be before placed by m."""
    kind = before.dxftype()
    if after.dxftype() != kind:
        problems.append("%s: a %s now, not a %s" % (name, after.dxftype(), kind))
        return
    for attribute in ("layer", "color", "linetype"):
        if before.dxf.get(attribute) != after.dxf.get(attribute):
            problems.append("%s: %s is %r, not %r" % (name, attribute, after.dxf.get(attribute),
                                                      before.dxf.get(attribute)))
    mirrored = m.determinant() < 0
    if kind in ("TEXT", "ATTRIB", "ATTDEF"):
        check_text(name, before, after, m, mirrored)
        return
    if kind == "MTEXT":
        insert = m.transform(before.dxf.insert)
        direction = m.transform_direction(before.get_text_direction())
        height = before.dxf.char_height * direction.magnitude / before.get_text_direction().magnitude
        if not close_vec(after.dxf.insert, insert):
            problems.append("%s: insert %s, not %s" % (name, after.dxf.insert, insert))
        if not close_vec(after.get_text_direction().normalize(), direction.normalize()):
            problems.append("%s: direction %s, not %s" % (name, after.get_text_direction(), direction))
        if not close(after.dxf.char_height, height):
            problems.append("%s: height %s, not %s" % (name, after.dxf.char_height, height))
        return
    expected = before.copy()
    expected.transform(m)
    if kind == "INSERT":
        # In the plane only: a file may give a z scale of 0, which ezdxf's transform makes 1.
        plane = (0, 1, 4, 5, 12, 13)
        got, want = [list(after.matrix44())[i] for i in plane], [list(expected.matrix44())[i] for i in plane]
        if not all(close(a, b) for a, b in zip(got, want)):
            problems.append("%s: placed %s, not %s" % (name, got, want))
        zscale = before.dxf.get("zscale", 1.0) * m.transform_direction(Vec3(1, 0, 0)).magnitude
        if not close(after.dxf.get("zscale", 1.0), zscale):
            problems.append("%s: z scale %s, not %s" % (name, after.dxf.get("zscale", 1.0), zscale))
        got = list(after.attribs)
        want = list(before.attribs)
        if len(got) != len(want):
            problems.append("%s: %d attributes, not %d" % (name, len(got), len(want)))
        for i, (a, b) in enumerate(zip(want, got)):
            check_text("%s attribute %d" % (name, i), a, b, m, mirrored)
        return
    if kind == "DIMENSION":
        for attribute in ("defpoint", "defpoint2", "defpoint3", "defpoint4"):
            check_attribute(name, expected, after, attribute)
        for attribute in ("defpoint5", "text_midpoint"):
            if expected.dxf.hasattr(attribute) and not close_vec(wcs_point(expected, attribute),
                                                                 wcs_point(after, attribute)):
                problems.append("%s: %s at %s, not %s" % (name, attribute, wcs_point(after, attribute),
                                                           wcs_point(expected, attribute)))
        want = list(before.virtual_entities())
        got = list(after.virtual_entities())
        if len(got) != len(want):
            problems.append("%s: %d parts, not %d" % (name, len(got), len(want)))
        for i, (a, b) in enumerate(zip(want, got)):
            check("%s part %d" % (name, i), a, b, m, scale)
        return
    if kind == "POINT":
        check_attribute(name, expected, after, "location")
        return
    if kind in ("SOLID", "TRACE", "3DFACE"):
        for attribute in ("vtx0", "vtx1", "vtx2", "vtx3"):
            want, got = wcs_point(expected, attribute), wcs_point(after, attribute)
            if not close_vec(want, got):
                problems.append("%s: %s at %s, not %s" % (name, attribute, got, want))
        return
    if kind == "SPLINE":
        for what in ("control_points", "fit_points"):
            want, got = list(getattr(expected, what)), list(getattr(after, what))
            if len(want) != len(got) or not all(close_vec(a, b) for a, b in zip(want, got)):
                problems.append("%s: %s %s, not %s" % (name, what, got, want))
        for attribute in ("start_tangent", "end_tangent"):
            check_attribute(name, expected, after, attribute)
    if kind == "HATCH":
        # ezdxf's transform leaves the seeds and the pattern lines where they were: stated here.
        want = [m.transform(before.ocs().to_wcs(Vec3(p))) for p in before.seeds]
        got = [after.ocs().to_wcs(Vec3(p)) for p in after.seeds]
        if len(want) != len(got) or not all(close_vec(a, b) for a, b in zip(want, got)):
            problems.append("%s: seeds %s, not %s" % (name, got, want))
        if before.pattern is not None and after.pattern is not None:
            for i, (a, b) in enumerate(zip(before.pattern.lines, after.pattern.lines)):
                base = m.transform(before.ocs().to_wcs(Vec3(a.base_point)))
                direction = m.transform_direction(before.ocs().to_wcs(Vec3.from_deg_angle(a.angle))).normalize()
                got_base = after.ocs().to_wcs(Vec3(b.base_point))
                got_direction = after.ocs().to_wcs(Vec3.from_deg_angle(b.angle))
                if not close_vec(got_base, base) or not close_vec(got_direction, direction):
                    problems.append("%s: pattern line %d at %s towards %s, not %s towards %s" %
                                    (name, i, got_base, got_direction, base, direction))
    if kind in ("ARC", "CIRCLE"):
        check_attribute(name, expected, after, "radius")
    if kind == "LWPOLYLINE":
        want = [(p[2], p[3]) for p in expected.get_points("xyseb")]
        got = [(p[2], p[3]) for p in after.get_points("xyseb")]
        if not all(close(a[0], b[0]) and close(a[1], b[1]) for a, b in zip(want, got)):
            problems.append("%s: widths %s, not %s" % (name, got, want))
    want, got = flattened(expected), flattened(after)
    if want is None:
        problems.append("%s: no check for a %s" % (name, kind))
    elif got is None or not same_paths(want, got, scale):
        problems.append("%s: drawn elsewhere (from %s, not %s)" % (name, got and got[0][:2], want[0][:2]))


def make(file, with_dimension):
    doc = ezdxf.new("R2010", setup=True)
    msp = doc.modelspace()
    below = {"extrusion": (0, 0, -1)}
    msp.add_line((0, 0), (10, 5), dxfattribs={"layer": "Walls", "color": 1})
    msp.add_circle((20, 0), 3)
    msp.add_circle((-20, 4), 2, dxfattribs=below)
    msp.add_arc((30, 0), 4, 10, 120)
    msp.add_arc((-30, 2), 3, 20, 200, dxfattribs=below)
    msp.add_point((40, 1))
    msp.add_text("left", dxfattribs={"insert": (0, 20), "height": 2, "rotation": 15})
    msp.add_text("centred", dxfattribs={"height": 1.5}).set_placement((10, 25), align=ezdxf.enums.TextEntityAlignment.MIDDLE_CENTER)
    msp.add_text("below", dxfattribs={"insert": (5, 30), "height": 1, **below})
    msp.add_mtext("two\\Plines", dxfattribs={"insert": (20, 20), "char_height": 1.2, "width": 15, "rotation": 30})
    light = msp.add_lwpolyline([(0, 40, 0.1, 0.1, 0.5), (10, 40, 0.2, 0, 0), (10, 45, 0, 0, -0.3)],
                               format="xyseb", close=True)
    light.dxf.const_width = 0
    msp.add_lwpolyline([(20, 40), (25, 42), (30, 40)], dxfattribs=below)
    old = msp.add_polyline2d([(40, 40), (45, 40), (45, 45)])
    old.vertices[0].dxf.bulge = 0.4
    old.vertices[1].dxf.start_width = 0.3
    old.vertices[1].dxf.end_width = 0.1
    chair = doc.blocks.new("CHAIR", base_point=(0.5, 0))
    chair.add_lwpolyline([(0, 0), (1, 0), (1, 1), (0, 1)], close=True)
    chair.add_arc((0.5, 1), 0.5, 0, 180)
    chair.add_attdef("NO", (0.1, 0.1), dxfattribs={"height": 0.2})
    msp.add_blockref("CHAIR", (50, 10), dxfattribs={"xscale": 2, "yscale": 3, "rotation": 20})
    ref = msp.add_blockref("CHAIR", (60, 10), dxfattribs={"rotation": 45})
    ref.add_attrib("NO", "A-1", (60.2, 10.1), dxfattribs={"height": 0.4, "rotation": 45})
    if with_dimension:
        dim = msp.add_linear_dim(base=(0, 60), p1=(0, 55), p2=(12, 55), dimstyle="EZDXF")
        dim.render()
    msp.add_ellipse((70, 30), major_axis=(6, 2), ratio=0.4, start_param=0.3, end_param=4.0)
    msp.add_ellipse((80, 30), major_axis=(0, 3), ratio=0.5)
    fitted = msp.add_spline([(0, 70), (5, 75), (10, 70), (15, 72)])
    fitted.dxf.start_tangent = (1, 1, 0)
    fitted.dxf.end_tangent = (1, 0, 0)
    msp.add_open_spline([(20, 70), (22, 76), (28, 76), (30, 70)], degree=3)
    hatch = msp.add_hatch(color=3)
    hatch.set_pattern_fill("ANSI31", scale=0.5, angle=10)
    hatch.paths.add_polyline_path([(40, 60), (50, 60, 0.5), (50, 68), (40, 68)], is_closed=True)
    edges = hatch.paths.add_edge_path()
    edges.add_line((42, 62), (46, 62))
    edges.add_arc((46, 64), 2, -90, 90, ccw=True)
    edges.add_ellipse((44, 66), major_axis=(2, 0), ratio=0.5, start_angle=0, end_angle=180, ccw=True)
    edges.add_line((42, 66), (42, 62))
    hatch.set_seed_points([(41, 61)])
    under = msp.add_hatch(color=4, dxfattribs=below)
    under.set_pattern_fill("ANSI31", scale=0.5, angle=30)
    arcs = under.paths.add_edge_path()
    arcs.add_line((-40, 60), (-36, 60))
    arcs.add_arc((-36, 62), 2, -90, 90, ccw=False)
    arcs.add_line((-36, 64), (-40, 60))
    under.set_seed_points([(-39, 61)])
    msp.add_blockref("CHAIR", (-60, 10), dxfattribs={"rotation": 30, **below})
    solid = msp.add_hatch(color=5)
    solid.paths.add_polyline_path([(60, 60), (64, 60), (62, 63)], is_closed=True)
    msp.add_solid([(70, 60), (74, 60), (70, 63), (74, 64)])
    msp.add_solid([(80, 60), (84, 60), (80, 63), (84, 64)], dxfattribs=below)
    msp.add_trace([(90, 60), (94, 60), (90, 62), (94, 62)])
    msp.add_3dface([(100, 60), (104, 60), (104, 64), (100, 63)])
    doc.saveas(file)


def entities(doc):
    return {e.dxf.handle: e for e in doc.modelspace()}


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3:] != ["without-dimension"])
        return
    before_file, after_file = sys.argv[1], sys.argv[2]
    xx, xy, yx, yy, dx, dy = (float(v) for v in sys.argv[3:9])
    mode, _, only = sys.argv[9].partition(":")
    m = Matrix44([xx, yx, 0, 0, xy, yy, 0, 0, 0, 0, 1, 0, dx, dy, 0, 1])
    identity = Matrix44()
    before_doc = ezdxf.readfile(before_file)
    after_doc = ezdxf.readfile(after_file)
    before, after = entities(before_doc), entities(after_doc)
    box = ezdxf.bbox.extents(before_doc.modelspace())
    scale = max([1.0, abs(dx), abs(dy)] + ([abs(c) for c in (*box.extmin, *box.extmax)] if box.has_data else []))
    global FLATNESS
    FLATNESS = 1e-4 * scale
    placed_blocks = set()
    for handle, e in before.items():
        name = "%s %s" % (e.dxftype(), handle)
        if handle not in after:
            problems.append("%s: gone" % name)
            continue
        if e.dxftype() == "DIMENSION":
            placed_blocks.add(e.dxf.get("geometry", ""))
        placed = mode == "placed" and (not only or only == handle)
        check(name, e, after[handle], m if placed else identity, scale)
    if mode == "copied":
        new = [e for h, e in after.items() if h not in before]
        if len(new) != len(before):
            problems.append("%d copies, not %d" % (len(new), len(before)))
        for e, copy in zip(before.values(), new):
            check("copy of %s %s" % (e.dxftype(), e.dxf.handle), e, copy, m, scale)
    elif len(after) != len(before):
        problems.append("%d entities, not %d" % (len(after), len(before)))
    for block in before_doc.blocks:
        if block.name.lower() in ("*model_space", "*paper_space") or (block.name in placed_blocks and mode == "placed"
                                                                      and not only):
            continue
        other = after_doc.blocks.get(block.name)
        if other is None:
            problems.append("block %s: gone" % block.name)
            continue
        a, b = list(block), list(other)
        if len(a) != len(b):
            problems.append("block %s: %d entities, not %d" % (block.name, len(b), len(a)))
        for x, y in zip(a, b):
            unchanged("block %s %s" % (block.name, x.dxftype()), x, y)
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("OK %d" % len(before))


main()
