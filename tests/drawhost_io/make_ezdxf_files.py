"""Writes DXF test drawings with ezdxf (an independent DXF library), so the tests never depend on files
checked in as binaries.

    make_ezdxf_files.py kinds DIR      one file per DXF version, each holding every kind ezdxf writes
    make_ezdxf_files.py big FILE N     N entities of mixed kinds in the model space (for bench/model)
"""
import math
import sys

import ezdxf
from ezdxf.math import Vec3

VERSIONS = ["R12", "R2000", "R2004", "R2007", "R2010", "R2013", "R2018"]


def every_kind(version):
    doc = ezdxf.new(version, setup=True)  # setup: linetypes, text styles, dimension styles
    doc.header["$INSUNITS"] = 4
    doc.header["$LTSCALE"] = 0.5
    doc.layers.add("walls", color=3, linetype="DASHED")
    doc.layers.add("Décor", color=200)
    doc.appids.add("DRAWLINK_TEST")
    msp = doc.modelspace()
    line = msp.add_line((0, 0), (10.1, 0.3), dxfattribs={"layer": "walls", "linetype": "DASHED"})
    line.set_xdata("DRAWLINK_TEST", [(1000, "kept"), (1040, 2.5)])
    msp.add_circle((5, 5), 2.25, dxfattribs={"color": 1, "lineweight": 50})
    msp.add_arc((1, 2), 3, 15, 100, dxfattribs={"layer": "Décor"})
    msp.add_point((7, 8, 9))
    msp.add_text("Grüße 15°", dxfattribs={"height": 0.35, "rotation": 15, "style": "OpenSans"}).set_placement((2, 3))
    msp.add_solid([(0, 0), (1, 0), (0, 1), (1, 1)])
    msp.add_3dface([(0, 0, 0), (1, 0, 0), (1, 1, 1), (0, 1, 0)])
    msp.add_polyline2d([(0, 0), (3, 0), (3, 2)], dxfattribs={"layer": "walls"})
    msp.add_polyline3d([(0, 0, 0), (1, 1, 1), (2, 0, 3)])
    block = doc.blocks.new("CHAIR")
    block.add_circle((0, 0), 0.5)
    block.add_line((-0.5, 0), (0.5, 0))
    block.add_attdef("TAG", (0, -1), dxfattribs={"height": 0.2})
    ref = msp.add_blockref("CHAIR", (20, 20), dxfattribs={"xscale": 2, "rotation": 30})
    ref.add_attrib("TAG", "A-1", (20, 18))
    if version != "R12":
        true = msp.add_line((0, 1), (1, 2))
        true.rgb = (10, 200, 30)
        msp.add_lwpolyline([(0, 0, 0, 0, 0.5), (4, 0), (4, 4)], format="xyseb", close=True)
        msp.add_ellipse((0, 0), major_axis=(4, 1), ratio=0.5, start_param=0.1, end_param=2.5)
        msp.add_spline([(0, 0), (1, 2), (3, 1), (4, 4)])
        msp.add_mtext("first line\\Psecond {\\Cred;line}", dxfattribs={"width": 10}).set_location((0, 10))
        hatch = msp.add_hatch(color=5)
        hatch.paths.add_polyline_path([(0, 0), (2, 0), (2, 2)], is_closed=True)
        msp.add_linear_dim(base=(0, 5), p1=(0, 0), p2=(10.1, 0)).render()
        msp.add_ray((0, 0), (1, 1))
        msp.add_xline((0, 0), (1, -1))
    paper = doc.layout("Layout1")
    paper.add_line((0, 0), (100, 50))
    paper.add_text("title").set_placement((10, 10))
    return doc


def big(path, n):
    doc = ezdxf.new("R2018")
    doc.layers.add("one", color=1)
    doc.layers.add("two", color=2)
    msp = doc.modelspace()
    layers = ["0", "one", "two"]
    for i in range(n):
        x = (i % 1000) * 1.5
        y = (i // 1000) * 1.5
        attribs = {"layer": layers[i % 3]}
        k = i % 6
        if k == 0:
            msp.add_line((x, y), (x + 1, y + 0.5), dxfattribs=attribs)
        elif k == 1:
            msp.add_circle((x, y), 0.4, dxfattribs=attribs)
        elif k == 2:
            msp.add_arc((x, y), 0.5, 15, 200, dxfattribs=attribs)
        elif k == 3:
            msp.add_lwpolyline([(x, y), (x + 1, y), (x + 1, y + 1)], dxfattribs=attribs)
        elif k == 4:
            msp.add_point((x, y), dxfattribs=attribs)
        else:
            msp.add_text("T%d" % i, dxfattribs=dict(attribs, height=0.3)).set_placement((x, y))
    doc.saveas(path)


if __name__ == "__main__":
    if sys.argv[1] == "kinds":
        for version in VERSIONS:
            doc = every_kind(version)
            doc.saveas("%s/ezdxf-%s-%s.dxf" % (sys.argv[2], version, doc.acad_release and doc.dxfversion))
    elif sys.argv[1] == "big":
        big(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("usage: make_ezdxf_files.py kinds DIR | big FILE N")
