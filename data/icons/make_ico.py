#!/usr/bin/python3
"""Writes each program's Windows icon from the rendered PNGs of hicolor/ (render.sh makes them):

    NAME.ico   16, 32 and 48 pixels as classic images (32-bit BGRA bitmaps with a 1-bit mask, which every
               Windows and every icon reader shows), and 256 pixels as the PNG itself (the large image
               that Vista and later store compressed).

Only the standard library is used:
    /usr/bin/python3 data/icons/make_ico.py
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ("drawlink", "drawhost")
CLASSIC_SIZES = (16, 32, 48)
PNG_SIZE = 256


def decode_rgba_png(data):
    """The pixels of an 8-bit RGBA, non-interlaced PNG, as rows of (r, g, b, a)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos = 8
    header = None
    idat = bytearray()
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if header is None:
        raise ValueError("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("only 8-bit RGBA, non-interlaced PNGs are read")
    raw = zlib.decompress(bytes(idat))
    stride = width * 4
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
            elif kind != 0:
                raise ValueError("unknown PNG filter %d" % kind)
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        previous = line
    return width, height, rows


def classic_image(width, height, rows):
    """An icon image as Windows 3 stored it: the header (height doubled for the mask), BGRA bottom-up,
    then the AND mask (a set bit is transparent), each mask row padded to 32 bits."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def icon_file(images):
    """An .ico of (size, bits per pixel, image bytes) entries, in that order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def png_path(name, size):
    return os.path.join(HERE, "hicolor", "%dx%d" % (size, size), "apps", name + ".png")


def main():
    for name in NAMES:
        images = []
        for size in CLASSIC_SIZES:
            with open(png_path(name, size), "rb") as f:
                width, height, rows = decode_rgba_png(f.read())
            if (width, height) != (size, size):
                sys.exit("make_ico: %s is %dx%d" % (png_path(name, size), width, height))
            images.append((size, 32, classic_image(width, height, rows)))
        with open(png_path(name, PNG_SIZE), "rb") as f:
            images.append((PNG_SIZE, 32, f.read()))
        with open(os.path.join(HERE, name + ".ico"), "wb") as f:
            f.write(icon_file(images))


if __name__ == "__main__":
    main()
