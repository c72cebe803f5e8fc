"""Reads a DXF file with ezdxf (the independent reader of the DXF tests), audits it, and prints what it holds, one record a line:

    AUDIT|<errors>|<fixes>|<warnings logged while loading>
    CLAYER|name             (the current layer, $CLAYER)
    LAYER|name|colour
    <TYPE>|handle|layer|colour|<fields...>

Numbers are printed with repr(), which reads back as the same double.
"""
import logging
import sys

try:
    import ezdxf
except ImportError as error:
    print("NO-EZDXF|%s" % error)
    sys.exit(3)


class Count(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.count = 0

    def emit(self, record):
        self.count += 1
        sys.stderr.write("ezdxf: %s\n" % record.getMessage())


warnings = Count()
logging.getLogger("ezdxf").addHandler(warnings)

doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
for error in auditor.errors:
    sys.stderr.write("audit error: %s\n" % error.message)
print("AUDIT|%d|%d|%d" % (len(auditor.errors), len(auditor.fixes), warnings.count))


def text(s):
    # AC1015 files carry characters outside their code page as \U+XXXX; ezdxf.readfile leaves them.
    return ezdxf.decode_dxf_unicode(s) if ezdxf.has_dxf_unicode(s) else s


def num(*values):
    return " ".join(repr(float(v)) for v in values)


print("CLAYER|%s" % text(doc.header.get("$CLAYER", "0")))

for layer in doc.layers:
    print("LAYER|%s|%d" % (text(layer.dxf.name), layer.dxf.color))

for e in doc.modelspace():
    t = e.dxftype()
    head = "%s|%s|%s|%d" % (t, e.dxf.handle, text(e.dxf.layer), e.dxf.color)
    if t == "LINE":
        fields = [num(*e.dxf.start), num(*e.dxf.end)]
    elif t == "ARC":
        fields = [num(*e.dxf.center), num(e.dxf.radius), num(e.dxf.start_angle), num(e.dxf.end_angle)]
    elif t == "CIRCLE":
        fields = [num(*e.dxf.center), num(e.dxf.radius)]
    elif t == "LWPOLYLINE":
        fields = ["closed" if e.closed else "open", num(e.dxf.elevation)]
        fields += [num(x, y, b) for x, y, b in e.get_points("xyb")]
    elif t == "POINT":
        fields = [num(*e.dxf.location)]
    elif t == "TEXT":
        fields = [num(*e.dxf.insert), num(e.dxf.height), num(e.dxf.rotation), text(e.dxf.text)]
    else:
        fields = []
    print("|".join([head] + fields))
