"""Files of the kinds drawhost reads but does not write, made by ezdxf, and what ezdxf sees in them.

    ezdxf_kinds.py write FILE VERSION   writes a drawing with every such kind the version holds
    ezdxf_kinds.py points FILE          prints, per model-space entity, points ezdxf puts on it:
        <TYPE>|handle|x y;x y;...       (block references through their virtual entities, recursively)
        MTEXT|handle|<plain text, \\n for new lines>
"""
import math
import sys

try:
    import ezdxf
    from ezdxf import path as ezpath
    from ezdxf.math import Vec3
except ImportError as error:
    print("NO-EZDXF|%s" % error)
    sys.exit(3)


def write(file, version):
    doc = ezdxf.new(version, setup=True)
    msp = doc.modelspace()
    modern = version != "R12"

    chair = doc.blocks.new("CHAIR", base_point=(0.5, 0))
    chair.add_lwpolyline([(0, 0), (1, 0), (1, 1), (0, 1)], close=True) if modern else chair.add_polyline2d(
        [(0, 0), (1, 0), (1, 1), (0, 1)], close=True)
    chair.add_arc((0.5, 1), 0.5, 0, 180)
    chair.add_circle((0.5, 0.5), 0.2, dxfattribs={"color": 0})
    chair.add_attdef("NO", (0.1, 0.1), dxfattribs={"height": 0.2})
    table = doc.blocks.new("TABLE")
    table.add_circle((0, 0), 1)
    table.add_blockref("CHAIR", (0, 1.2), dxfattribs={"xscale": 0.8, "yscale": 0.8})
    table.add_blockref("CHAIR", (0, -1.2), dxfattribs={"xscale": 0.8, "yscale": -0.8, "rotation": 30})

    msp.add_blockref("CHAIR", (10, 10), dxfattribs={"xscale": 2, "yscale": 2, "rotation": 45, "layer": "Chairs"})
    ref = msp.add_blockref("TABLE", (30, 10), dxfattribs={"xscale": 3, "yscale": 1.5, "rotation": 10})
    ref.add_attrib("NO", "T-7", (30, 8), dxfattribs={"height": 0.5})
    msp.add_blockref("TABLE", (50, 10), dxfattribs={"xscale": -2, "yscale": 2})

    p = msp.add_polyline2d([(0, 30), (5, 30), (5, 35)], dxfattribs={"layer": "Walls"})
    p.vertices[0].dxf.bulge = 0.5
    p.vertices[1].dxf.start_width = 0.3
    p.vertices[1].dxf.end_width = 0.1
    closed = msp.add_polyline2d([(10, 30), (15, 30), (15, 34)], close=True)
    closed.vertices[2].dxf.bulge = -1

    msp.add_solid([(20, 30), (24, 30), (20, 33), (24, 34)])
    msp.add_trace([(26, 30), (30, 30), (26, 32), (30, 32)])
    msp.add_3dface([(32, 30), (36, 30), (36, 34), (32, 33)], dxfattribs={"invisible": 2})

    dim = msp.add_linear_dim(base=(0, 45), p1=(0, 40), p2=(10, 40), dimstyle="EZDXF")
    dim.render()
    aligned = msp.add_aligned_dim(p1=(20, 40), p2=(28, 46), distance=2, dimstyle="EZDXF")
    aligned.render()

    if modern:
        msp.add_ellipse((0, 60), major_axis=(4, 1), ratio=0.5)
        msp.add_ellipse((12, 60), major_axis=(-1, 3), ratio=0.3, start_param=0.5, end_param=4)
        msp.add_spline(fit_points=[(20, 60), (22, 64), (25, 61), (28, 66), (30, 60)])
        s = msp.add_rational_spline(control_points=[(35, 60), (35, 65), (40, 65), (42, 60), (45, 62)],
                                    weights=[1, 2, 0.5, 1, 1], degree=3)
        s.dxf.flags = s.dxf.flags
        msp.add_open_spline(control_points=[(50, 60), (52, 66), (56, 58), (58, 64)], degree=2)
        msp.add_mtext("Line one\\Pa {\\fArial|b1;bold} second line that wraps here",
                      dxfattribs={"insert": (0, 80), "char_height": 1, "width": 12, "attachment_point": 1})
        msp.add_mtext("Centred %%d\\Pmid",
                      dxfattribs={"insert": (30, 80), "char_height": 2, "attachment_point": 5, "rotation": 30})
        h = msp.add_hatch(color=2)
        h.paths.add_polyline_path([(0, 90), (10, 90, 0.5), (10, 96), (0, 96)], is_closed=True)
        h.paths.add_polyline_path([(2, 92), (4, 92), (4, 94)], is_closed=True)
        e = msp.add_hatch(color=3)
        e.set_pattern_fill("ANSI31", scale=0.5)
        edges = e.paths.add_edge_path()
        edges.add_line((20, 90), (30, 90))
        edges.add_arc((30, 95), 5, -90, 90)
        edges.add_ellipse((25, 100), major_axis=(5, 0), ratio=0.4, start_angle=0, end_angle=180)
        edges.add_line((20, 100), (20, 90))
        s = e.paths.add_edge_path()
        s.add_spline(control_points=[(22, 92), (24, 96), (26, 92), (22, 92)], degree=2)
        msp.add_ellipse((40, 90), major_axis=(3, 0), ratio=0.5, dxfattribs={"extrusion": (0, 0, -1)})
        msp.add_arc((50, 90), 3, 10, 100, dxfattribs={"extrusion": (0, 0, -1)})
    doc.saveas(file)


def fmt(v):
    return "%r %r" % (v.x, v.y)


def points_of(entity, out, matrix=None):
    """Points on the entity; a block's entities through the exact product of the references' matrices
    (ezdxf's virtual entities of a nested reference under a shear are approximations: a reference cannot
    carry a shear)."""
    kind = entity.dxftype()
    doc = entity.doc
    if kind == "INSERT":
        m = entity.matrix44() if matrix is None else entity.matrix44() * matrix
        for sub in doc.blocks[entity.dxf.name]:
            if sub.dxftype() not in ("ATTDEF", "TEXT", "MTEXT"):
                points_of(sub, out, m)
        for attrib in entity.attribs:
            if not attrib.is_invisible:
                out.append(Vec3(attrib.dxf.insert) if matrix is None else matrix.transform(attrib.dxf.insert))
        return
    if kind == "DIMENSION":
        for sub in entity.virtual_entities():
            points_of(sub, out, matrix)
        return
    if kind in ("TEXT", "ATTRIB", "MTEXT", "ATTDEF"):
        if kind != "ATTDEF" and matrix is None:
            out.append(Vec3(entity.dxf.insert))
        return
    if kind == "POINT":
        out.append(Vec3(entity.dxf.location) if matrix is None else matrix.transform(entity.dxf.location))
        return
    if kind == "SPLINE":
        # The curve itself (a path of Bezier pieces only approximates a rational spline).
        curve = list(entity.construction_tool().approximate(600))
        out.extend(curve if matrix is None else [matrix.transform(v) for v in curve])
        return
    if kind == "HATCH":
        paths = list(ezpath.from_hatch(entity))
    else:
        paths = [ezpath.make_path(entity)]
    for p in paths:
        if matrix is not None:
            p = p.transform(matrix)
        out.extend(p.flattening(0.0005))


def points(file):
    doc = ezdxf.readfile(file)
    for entity in doc.modelspace():
        kind = entity.dxftype()
        if kind == "MTEXT":
            print("MTEXT|%s|%s" % (entity.dxf.handle, entity.plain_text().replace("\n", "\\n")))
            continue
        out = []
        points_of(entity, out)
        print("%s|%s|%s" % (kind, entity.dxf.handle, ";".join(fmt(v) for v in out)))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    else:
        points(sys.argv[2])
