#!/usr/bin/env python3
"""Writes quib.exe's icon (src/lib/quib.ico) from the interface's icon (ui/public/quib-icon.svg).

The picture is a few rounded rectangles, so it is drawn here directly (each pixel sampled 16 × 16
times) instead of through an SVG renderer: 16, 24, 32 and 48 pixels as 32-bit bitmaps, and
256 pixels as a PNG image, which Explorer's large views and Alt+Tab at high DPI take instead of
scaling a small one up. Only <rect> elements with x, y, width, height, rx and a #RRGGBB fill are
read; anything else in the file is refused.

Usage: scripts/make-icon.py [SVG] [ICO]
"""
import os
import re
import struct
import sys
import zlib

SIZES_AS_BITMAP = (16, 24, 32, 48)
SIZE_AS_PNG = 256
SAMPLES = 16


def read_shapes(svg):
    view = re.search(r'viewBox="0 0 ([0-9.]+) ([0-9.]+)"', svg)
    if not view or view.group(1) != view.group(2):
        sys.exit("make-icon: the picture must have a square viewBox from 0 0")
    shapes = []
    for tag in re.findall(r"<(\w+)([^>]*)/?>", svg):
        name, attributes = tag
        if name == "svg":
            continue
        if name != "rect":
            sys.exit(f"make-icon: <{name}> is not drawn here")
        values = dict(re.findall(r'(\w+)="([^"]*)"', attributes))
        fill = values.get("fill", "")
        if not re.fullmatch(r"#[0-9A-Fa-f]{6}", fill):
            sys.exit(f"make-icon: a fill of {fill!r} is not drawn here")
        shapes.append((
            float(values.get("x", 0)), float(values.get("y", 0)),
            float(values["width"]), float(values["height"]), float(values.get("rx", 0)),
            tuple(int(fill[i:i + 2], 16) for i in (1, 3, 5)),
        ))
    return float(view.group(1)), shapes


def inside(shape, px, py):
    x, y, w, h, r, _ = shape
    if px < x or py < y or px > x + w or py > y + h:
        return False
    # The corner circles: a point beyond the straight edges must lie within its corner's circle.
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render(box, shapes, size):
    """RGBA rows, top first, with straight (not premultiplied) alpha."""
    scale = box / size
    rows = []
    for row in range(size):
        out = bytearray()
        for col in range(size):
            red = green = blue = alpha = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = (col + (sx + 0.5) / SAMPLES) * scale
                    py = (row + (sy + 0.5) / SAMPLES) * scale
                    colour = None
                    for shape in shapes:  # later shapes are drawn over earlier ones
                        if inside(shape, px, py):
                            colour = shape[5]
                    if colour is not None:
                        red += colour[0]
                        green += colour[1]
                        blue += colour[2]
                        alpha += 1
            if alpha == 0:
                out += bytes(4)
            else:
                out += bytes((round(red / alpha), round(green / alpha), round(blue / alpha),
                              round(255 * alpha / (SAMPLES * SAMPLES))))
        rows.append(bytes(out))
    return rows


def bitmap(rows, size):
    """A 32-bit DIB as an icon holds it: the header, the colours bottom row first, the mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(
        b"".join(bytes((r[i + 2], r[i + 1], r[i], r[i + 3])) for i in range(0, len(r), 4))
        for r in reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png(rows, size):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    svg_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "ui/public/quib-icon.svg")
    ico_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "src/lib/quib.ico")
    with open(svg_path, encoding="utf-8") as f:
        box, shapes = read_shapes(f.read())
    images = [(size, bitmap(render(box, shapes, size), size)) for size in SIZES_AS_BITMAP]
    images.append((SIZE_AS_PNG, png(render(box, shapes, SIZE_AS_PNG), SIZE_AS_PNG)))
    # ICONDIR, one ICONDIRENTRY per image (a width or height of 256 is written as 0), the images.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(ico_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
