#!/usr/bin/python3
"""Draws the window's two pictures and writes them next to this script.

information.bmp  19 x 18, 24 bits per pixel: an information sign on white. White is the colour the
                 image control leaves out, so every pixel outside the disc is exactly white.
drawlink.png     32 x 32, 16 colours plus a transparent index: the application icon (the Windows
                 programs' icons come from data/icons/make_ico.py).

Only the standard library is used, so the pictures can be redrawn anywhere:
    /usr/bin/python3 ui/resources/make_pictures.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 8  # supersampling per axis


def coverage(inside, x, y):
    """Share of pixel (x, y) for which inside(px, py) holds."""
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            if inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES):
                hits += 1
    return hits / (SAMPLES * SAMPLES)


def mix(a, b, t):
    return tuple(round(a[i] * (1 - t) + b[i] * t) for i in range(3))


def information_sign():
    width, height = 19, 18
    cx, cy, radius = 9.5, 9.0, 8.6
    rim = (32, 84, 200)
    disc_light, disc_dark = (246, 246, 246), (196, 196, 200)
    letter = (64, 64, 64)
    white = (255, 255, 255)

    def in_disc(px, py):
        return (px - cx) ** 2 + (py - cy) ** 2 <= radius**2

    def in_face(px, py):
        return (px - cx) ** 2 + (py - cy) ** 2 <= (radius - 1.4) ** 2

    def in_letter(px, py):
        dot = (px - 9.5) ** 2 + (py - 4.9) ** 2 <= 1.35**2
        stem = 8.4 <= px <= 10.6 and 7.2 <= py <= 13.6
        serif = 7.6 <= px <= 8.4 and 7.2 <= py <= 8.3
        foot = 7.4 <= px <= 11.6 and 12.6 <= py <= 13.6
        return dot or stem or serif or foot

    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            # The outline is drawn hard: a half-covered edge pixel blended with white would show as a
            # light fringe once white is left out.
            if coverage(in_disc, x, y) < 0.5:
                row.append(white)
                continue
            # Light from the top left: the face darkens towards the bottom right.
            shade = min(1.0, max(0.0, ((x - cx) + (y - cy)) / (2 * radius) + 0.5))
            face = mix(disc_light, disc_dark, shade)
            colour = mix(rim, face, coverage(in_face, x, y))
            colour = mix(colour, letter, coverage(in_letter, x, y))
            row.append(colour)
        rows.append(row)
    return width, height, rows


def write_bmp24(path, width, height, rows):
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header_size = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", header_size + len(pixels), 0, 0, header_size)
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    with open(path, "wb") as f:
        f.write(file_header + info_header + pixels)


# The sixteen colours of the classic palette, in their usual order.
PALETTE16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT = 16


def application_icon():
    """A drawing sheet with a circle and a line on it, and a link at the corner."""
    size = 32
    black, navy, silver, gray, red, blue, white = 0, 4, 7, 8, 9, 12, 15
    px = [[TRANSPARENT] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = c

    # Sheet with a folded top-right corner and a shadow.
    fill(6, 4, 27, 29, gray)
    fill(4, 2, 25, 27, white)
    for i in range(6):
        for j in range(6 - i):
            px[2 + i][25 - j] = TRANSPARENT
    for i in range(6):
        px[2 + i][20 + i] = black
        px[7][20 + i] = black
        px[2 + i][20] = black
        for j in range(21, 20 + i):
            px[2 + i][j] = silver
    for x in range(4, 21):
        px[2][x] = black
    for y in range(2, 28):
        px[y][4] = black
    for x in range(4, 26):
        px[27][x] = black
    for y in range(7, 28):
        px[y][25] = black
    # A circle and a line, as on a drawing.
    ccx, ccy, r = 13.0, 14.0, 5.5
    for y in range(size):
        for x in range(size):
            d = math.hypot(x + 0.5 - ccx, y + 0.5 - ccy)
            if abs(d - r) < 0.6:
                px[y][x] = blue
    for t in range(0, 101):
        x = round(7 + t * 0.14)
        y = round(24 - t * 0.15)
        px[y][x] = red
    # Two chain links at the bottom right: the connection to the host.
    for (lx, ly) in ((17, 20), (22, 25)):
        for y in range(ly, ly + 6):
            for x in range(lx, lx + 8):
                edge = y in (ly, ly + 5) or x in (lx, lx + 7)
                corner = (y in (ly, ly + 5)) and (x in (lx, lx + 7))
                if edge and not corner:
                    px[y][x] = navy
    return size, px


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png_indexed(path, size, px):
    palette = PALETTE16 + [(255, 255, 255)]
    raw = bytearray()
    for row in px:
        raw += b"\0" + bytes(row)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)
    plte = b"".join(bytes(c) for c in palette)
    trns = bytes([255] * TRANSPARENT + [0])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", ihdr))
        f.write(png_chunk(b"PLTE", plte))
        f.write(png_chunk(b"tRNS", trns))
        f.write(png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(png_chunk(b"IEND", b""))


if __name__ == "__main__":
    w, h, rows = information_sign()
    write_bmp24(os.path.join(HERE, "information.bmp"), w, h, rows)
    s, icon = application_icon()
    write_png_indexed(os.path.join(HERE, "drawlink.png"), s, icon)
