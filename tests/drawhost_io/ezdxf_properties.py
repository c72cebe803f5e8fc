"""The drawing of the property-edit tests, made and read back with ezdxf (an independent DXF library).

    ezdxf_properties.py make FILE                   an entity of each kind drawhost edits, R2000 (the
                                                    second INSERT has an attribute)
    ezdxf_properties.py read FILE TYPE:EXPR ...     per pair, EXPR on the file's first TYPE entity `e`,
                                                    one line each (numbers to 12 digits), then the
                                                    number of errors ezdxf's audit found
"""
import sys

import ezdxf


def make(path):
    doc = ezdxf.new("R2000", setup=True)  # setup: the DASHED linetype among others
    doc.layers.add("Walls", color=3)
    msp = doc.modelspace()
    msp.add_line((0, 0), (10, 0))
    msp.add_circle((5, 5), 2)
    msp.add_arc((1, 2), 3, 15, 100)
    msp.add_lwpolyline([(0, 0), (4, 0), (4, 4)])
    msp.add_point((7, 8, 9))
    msp.add_text("Room", dxfattribs={"height": 2.5}).set_placement((2, 3))
    msp.add_mtext("first\\Psecond", dxfattribs={"width": 10}).set_location((0, 10))
    block = doc.blocks.new("CHAIR")
    block.add_circle((0, 0), 0.5)
    msp.add_blockref("CHAIR", (20, 20))
    msp.add_ellipse((0, 0), major_axis=(4, 0), ratio=0.5)
    msp.add_solid([(0, 0), (1, 0), (0, 1), (1, 1)])
    msp.add_polyline2d([(0, 0), (3, 0), (3, 2)])
    # Kinds whose geometry drawhost keeps as read: their layer, colour and linetype still change.
    msp.add_spline([(0, 0), (1, 2), (3, 1), (4, 4)])
    hatch = msp.add_hatch(color=5)
    hatch.paths.add_polyline_path([(0, 0), (2, 0), (2, 2)], is_closed=True)
    msp.add_linear_dim(base=(0, 5), p1=(0, 0), p2=(10, 0)).render()
    block = doc.blocks.new("TAGGED")
    block.add_attdef("TAG", (0, -1), dxfattribs={"height": 0.2})
    msp.add_blockref("TAGGED", (30, 30)).add_attrib("TAG", "A-1", (30, 29))
    doc.saveas(path)


def shown(value):
    if isinstance(value, float):
        return "%.12g" % value
    return str(value)


def read(path, pairs):
    doc = ezdxf.readfile(path)
    msp = doc.modelspace()
    for pair in pairs:
        kind, expression = pair.split(":", 1)
        e = msp.query(kind)[0]
        print(shown(eval(expression, {"e": e})))
    print(len(doc.audit().errors))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        read(sys.argv[2], sys.argv[3:])
