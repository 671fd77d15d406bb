#!/usr/bin/env python3
"""Draws the program's small interface pictures into resources/images.

The artwork is deliberately plain (flat shapes, two sizes of one design); run
this script again after changing it and commit the PNG files it writes.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")


def png(path, size, pixel):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            # 4x4 supersampling for smooth edges
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    c = pixel((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size)
                    if c:
                        a = c[3] / 255.0
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            a = acc[3] / 16.0
            if a > 0:
                row += bytes([int(acc[0] / acc[3]), int(acc[1] / acc[3]), int(acc[2] / acc[3]), int(a * 255)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def circle(cx, cy, r, color):
    return lambda x, y: color if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else None


def layered(*shapes):
    def pixel(x, y):
        for s in reversed(shapes):
            c = s(x, y)
            if c:
                return c
        return None
    return pixel


def triangle(ax, ay, bx, by, cx, cy, color):
    def inside(x, y):
        d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
        d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
        d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)
    return lambda x, y: color if inside(x, y) else None


def rect(x0, y0, x1, y1, color):
    return lambda x, y: color if x0 <= x <= x1 and y0 <= y <= y1 else None


def star(filled, color):
    pts = []
    for i in range(10):
        r = 0.45 if i % 2 == 0 else 0.19
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((0.5 + r * math.cos(a), 0.53 + r * math.sin(a)))

    def inside(x, y):
        c = False
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                c = not c
            j = i
        return c

    def edge(x, y):
        for dx, dy in ((0.05, 0), (-0.05, 0), (0, 0.05), (0, -0.05)):
            if not inside(x + dx, y + dy):
                return True
        return False

    return lambda x, y: color if inside(x, y) and (filled or edge(x, y)) else None


BLUE = (0x65, 0x28, 0xF7, 255)
GREY = (0x88, 0x88, 0x88, 255)
GOLD = (0xF5, 0xB3, 0x01, 255)
WHITE = (255, 255, 255, 255)
DARK = (0x30, 0x30, 0x30, 255)

pictures = {
    "play1": layered(circle(0.5, 0.5, 0.48, BLUE), triangle(0.38, 0.28, 0.38, 0.72, 0.74, 0.5, WHITE)),
    "pause1": layered(circle(0.5, 0.5, 0.48, BLUE), rect(0.33, 0.28, 0.44, 0.72, WHITE), rect(0.56, 0.28, 0.67, 0.72, WHITE)),
    "win_favorite": star(False, GREY),
    "win_favorite1": star(True, GOLD),
    "location": layered(circle(0.5, 0.5, 0.45, BLUE), circle(0.5, 0.5, 0.2, WHITE)),
}
for kind, base in (("close", (0xFF, 0x5F, 0x57)), ("min", (0xFE, 0xBC, 0x2E)), ("zoom", (0x28, 0xC8, 0x40))):
    normal = base + (255,)
    darker = tuple(int(c * 0.75) for c in base) + (255,)
    glyph = (0x4D, 0x00, 0x00, 200) if kind == "close" else (0x5A, 0x3A, 0x00, 200) if kind == "min" else (0x00, 0x4D, 0x10, 200)
    if kind == "close":
        mark = lambda x, y, g=glyph: g if (abs((x - 0.5) - (y - 0.5)) < 0.06 or abs((x - 0.5) + (y - 0.5)) < 0.06) and abs(x - 0.5) < 0.2 and abs(y - 0.5) < 0.2 else None
    elif kind == "min":
        mark = rect(0.3, 0.46, 0.7, 0.54, glyph)
    else:
        mark = layered(rect(0.3, 0.46, 0.7, 0.54, glyph), rect(0.46, 0.3, 0.54, 0.7, glyph))
    pictures["btn_%s_normal" % kind] = circle(0.5, 0.5, 0.46, normal)
    pictures["btn_%s_hover" % kind] = layered(circle(0.5, 0.5, 0.46, normal), mark)
    pictures["btn_%s_pressed" % kind] = layered(circle(0.5, 0.5, 0.46, darker), mark)

GREEN = (0x2E, 0xB8, 0x5C, 255)
AMBER = (0xF5, 0xA6, 0x23, 255)


def ring(cx, cy, r_out, r_in, color):
    return lambda x, y: color if r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out else None


def stroke(x0, y0, x1, y1, width, color):
    def pixel(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        px, py = x0 + t * dx, y0 + t * dy
        return color if (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2 else None
    return pixel


pictures["checkmark"] = layered(circle(0.5, 0.5, 0.48, GREEN), stroke(0.27, 0.52, 0.43, 0.68, 0.1, WHITE),
                                stroke(0.43, 0.68, 0.74, 0.34, 0.1, WHITE))
pictures["warning"] = layered(triangle(0.5, 0.06, 0.04, 0.92, 0.96, 0.92, AMBER), rect(0.46, 0.34, 0.54, 0.66, WHITE),
                              circle(0.5, 0.78, 0.05, WHITE))
for name, glyph in (("Top_Support", "support"), ("Top_Menu", "menu"), ("Top_Wifi", "wifi")):
    for suffix, color in (("", DARK), ("_over", BLUE)):
        if glyph == "support":
            shape = layered(ring(0.5, 0.5, 0.42, 0.32, color), rect(0.46, 0.62, 0.54, 0.7, color),
                            stroke(0.5, 0.55, 0.5, 0.5, 0.08, color), ring(0.5, 0.4, 0.13, 0.06, color))
        elif glyph == "menu":
            shape = layered(rect(0.2, 0.27, 0.8, 0.35, color), rect(0.2, 0.46, 0.8, 0.54, color),
                            rect(0.2, 0.65, 0.8, 0.73, color))
        else:
            shape = layered(ring(0.5, 0.8, 0.62, 0.54, color), ring(0.5, 0.8, 0.42, 0.34, color),
                            circle(0.5, 0.78, 0.09, color))
            inner = shape
            shape = lambda x, y, inner=inner: inner(x, y) if y < 0.86 and abs(x - 0.5) < (0.86 - y) * 1.05 + 0.05 else None
        pictures[name + suffix] = shape

os.makedirs(OUT, exist_ok=True)
for name, pixel in sorted(pictures.items()):
    png(os.path.join(OUT, name + ".png"), 16, pixel)
    png(os.path.join(OUT, name + "@2x.png"), 32, pixel)
print("wrote %d pictures to %s" % (len(pictures), os.path.normpath(OUT)))
