"""Compares two DXF files as drawings, read by ezdxf: header variables, every table's entries with their
attributes, blocks, and per layout the entities in order with their attributes and extended data.
Prints each difference and exits 1 if there is one, 0 if the two are the same drawing.

    ezdxf_compare.py ORIGINAL WRITTEN
"""
import sys

import ezdxf


def entity_record(e):
    attribs = e.dxf.all_existing_dxf_attribs()
    attribs.pop("owner", None)  # a block record's handle, compared through the layout the entity is in
    record = [e.dxftype(), sorted((k, repr(v)) for k, v in attribs.items())]
    if e.xdata:
        record.append(sorted((app, repr(list(tags))) for app, tags in e.xdata.data.items()))
    if e.dxftype() == "LWPOLYLINE":
        record.append(repr(list(e.get_points("xyseb"))))
    if e.dxftype() in ("POLYLINE", "INSERT"):
        record.append([entity_record(v) for v in (e.vertices if e.dxftype() == "POLYLINE" else e.attribs)])
    return record


def summary(path):
    doc = ezdxf.readfile(path)
    out = {"version": doc.dxfversion}
    # Times change on every load; the handle seed only has to stay above every handle (ezdxf checks that).
    # $VERSIONGUID is renewed by every ezdxf save (the tests compare against files ezdxf saved).
    skipped = {"$HANDSEED", "$TDCREATE", "$TDUCREATE", "$TDUPDATE", "$TDUUPDATE", "$TDINDWG", "$TDUSRTIMER",
               "$VERSIONGUID"}
    with open(path, "rb") as raw:
        text = raw.read()
    if b"$FINGERPRINTGUID" not in text:
        skipped.add("$FINGERPRINTGUID")  # ezdxf makes a new one on load when the file has none
    out["header"] = {k: repr(doc.header[k]) for k in doc.header.varnames() if k not in skipped}
    for name in ("layers", "linetypes", "styles", "dimstyles", "ucs", "appids", "views", "viewports"):
        table = getattr(doc, name)
        out["table " + name] = [entity_record(entry) for entry in table]
    out["blocks"] = {b.name: [entity_record(e) for e in b] for b in doc.blocks}
    out["layouts"] = {layout.name: [entity_record(e) for e in layout] for layout in doc.layouts}
    out["objects"] = sorted(o.dxftype() for o in doc.objects)
    return out


def first_difference(x, y):
    if isinstance(x, list) and isinstance(y, list):
        for i, (p, q) in enumerate(zip(x, y)):
            if p != q:
                return "[%d]: %r != %r" % (i, p, q)
        return "%d != %d elements" % (len(x), len(y))
    return "%r != %r" % (x, y)


def main():
    a, b = summary(sys.argv[1]), summary(sys.argv[2])
    differences = 0
    for key in sorted(set(a) | set(b)):
        x, y = a.get(key), b.get(key)
        if x == y:
            continue
        if isinstance(x, dict) and isinstance(y, dict):
            for k in sorted(set(x) | set(y)):
                if x.get(k) != y.get(k):
                    differences += 1
                    print("%s %s %s" % (key, k, first_difference(x.get(k), y.get(k))))
        else:
            differences += 1
            print("%s %s" % (key, first_difference(x, y)))
    sys.exit(1 if differences else 0)


main()
