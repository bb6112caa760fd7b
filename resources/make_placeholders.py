#!/usr/bin/env python3
"""Draws the placeholder pictures of venmarch from pictures.txt.

Every picture is a PNG of the size the table gives, in the colour depth the
table's comment names (2, 16 or 256 colours; 16 when none is named): each
cell gets a frame and a fill of its own colour, so that strips show their
cells; cursors are a transparent field with a mark at their hot spot.
Writes pictures/<kind>_<name>.png and scripts/pictures.rc. Only the Python
standard library is needed; rerun after changing pictures.txt.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16-colour palette (black, dark and light primaries, greys, white).
PALETTE16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
             (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
             (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def png(width, height, pixels, palette, depth, transparent=None):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b""
    per_byte = 8 // depth
    for y in range(height):
        row = bytearray()
        acc, n = 0, 0
        for x in range(width):
            acc = (acc << depth) | pixels[y][x]
            n += 1
            if n == per_byte:
                row.append(acc)
                acc, n = 0, 0
        if n:
            row.append(acc << (depth * (per_byte - n)))
        rows += b"\x00" + bytes(row)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, 0))
    out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if transparent is not None:
        out += chunk(b"tRNS", bytes([255 if i != transparent else 0 for i in range(len(palette))]))
    out += chunk(b"IDAT", zlib.compress(rows, 9))
    out += chunk(b"IEND", b"")
    return out


def cells(width, height, cw, ch, colours, seed):
    if colours == 2:
        palette, depth = [(255, 255, 255), (0, 0, 0)], 1
    elif colours == 256:
        palette = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
        palette += [(0, 0, 0)] * (256 - len(palette))
        depth = 8
    else:
        palette, depth = PALETTE16, 4
    count = len(palette) if colours != 2 else 2
    px = []
    for y in range(height):
        row = []
        for x in range(width):
            cx, cy = x // cw, y // ch
            lx, ly = x % cw, y % ch
            if colours == 2:
                # a checked frame on white: a brush pattern or a logo outline
                edge = lx in (0, cw - 1) or ly in (0, ch - 1)
                v = 1 if edge or (cw <= 8 and (x + y) % 2 == 0) else 0
            else:
                fill = 1 + (seed + cx + cy * 7) % (count - 2)
                edge = lx in (0, cw - 1) or ly in (0, ch - 1)
                diag = cw > 8 and ch > 8 and abs(lx * ch - ly * cw) < max(cw, ch)
                v = 0 if edge else (count - 1 if diag else fill)
            row.append(v)
        px.append(row)
    return png(width, height, px, palette, depth)


# Indexes into PALETTE16.
BLACK, MAROON, GREY, SILVER, WHITE, RED = 0, 1, 8, 7, 15, 9


def tree_marks(name, width, height, cw, ch):
    """The tree and tag view's marks, drawn as they are meant to look, on
    white (the views' transparent colour). None for other pictures."""
    px = [[WHITE] * width for _ in range(height)]

    def put(x, y, v):
        if 0 <= x < width and 0 <= y < height:
            px[y][x] = v

    def box(left, size, frame, pressed):
        for i in range(size):
            for x, y in ((left + i, 0), (left + i, size - 1), (left, i), (left + size - 1, i)):
                put(x, y, frame)
        if pressed:
            for i in range(1, size - 1):
                put(left + 1, i, GREY)
                put(left + i, 1, GREY)

    if name in ("17101", "17102", "17103"):
        for cell in range(width // cw):
            left = cell * cw
            disabled = cell == 0
            kind = (cell - 1) % 3  # 0 normal, 1 pressed, 2 highlighted
            box(left, cw, GREY if disabled else BLACK, kind == 1 and not disabled)
            mid = cw // 2
            if name == "17101":
                image_set = 0 if disabled else (cell - 1) // 3
                colour = {1: RED, 2: GREY}.get(image_set)
                if colour is not None:
                    for i in range(2, cw - 2):
                        put(left + i, i, colour)
                        put(left + cw - 1 - i, i, colour)
            else:
                colour = GREY if disabled else BLACK
                for i in range(3, cw - 3):
                    put(left + i, mid, colour)
                    if name == "17102":
                        put(left + mid, i, colour)
        return px
    if name == "17104":
        # 0 blank, 1 vertical, 2 corner, 3 tee, 4 horizontal, 5 branch down.
        for cell in range(width // cw):
            cx, cy = cell * cw + cw // 2, ch // 2
            dotted = lambda a: a % 2 == 0
            if cell in (1, 3):
                for y in range(ch):
                    if dotted(y):
                        put(cx, y, GREY)
            if cell == 2:
                for y in range(cy + 1):
                    if dotted(y):
                        put(cx, y, GREY)
            if cell in (2, 3):
                for x in range(cx, cell * cw + cw):
                    if dotted(x):
                        put(x, cy, GREY)
            if cell in (4, 5):
                for x in range(cell * cw, cell * cw + cw):
                    if dotted(x):
                        put(x, cy, GREY)
            if cell == 5:
                for y in range(cy, ch):
                    if dotted(y):
                        put(cx, y, GREY)
        return px
    return None


def cursor(hot_x, hot_y):
    palette, depth = [(255, 255, 255), (0, 0, 0), (255, 255, 255)], 2
    px = [[0] * 32 for _ in range(32)]
    for i in range(-6, 7):
        for x, y in ((hot_x + i, hot_y), (hot_x, hot_y + i)):
            if 0 <= x < 32 and 0 <= y < 32:
                px[y][x] = 1
    return png(32, 32, px, palette, depth, transparent=0)


def main():
    lines = []
    with open(os.path.join(HERE, "pictures.txt")) as f:
        for raw in f:
            comment = raw.split("#", 1)[1] if "#" in raw else ""
            fields = raw.split("#", 1)[0].split()
            if not fields:
                continue
            kind, name = fields[0], fields[1]
            w, h, cw, ch = map(int, fields[2:6])
            colours = 16
            words = comment.split()
            if words and words[0] in ("2", "16", "256"):
                colours = int(words[0])
            file = "%s_%s.png" % (kind, name.lower())
            path = os.path.join(HERE, "pictures", file)
            if kind == "cursor":
                data = cursor(int(fields[7]), int(fields[8]))
            elif tree_marks(name, w, h, cw, ch) is not None:
                data = png(w, h, tree_marks(name, w, h, cw, ch), PALETTE16, 4)
            else:
                data = cells(w, h, cw, ch, colours, sum(map(ord, name)))
            with open(path, "wb") as out:
                out.write(data)
            lines.append("%-22s %-7s \"../pictures/%s\"" % (name, kind.upper(), file))
    with open(os.path.join(HERE, "scripts", "pictures.rc"), "w") as f:
        f.write("// The module's bitmaps, icons and cursors; written by make_placeholders.py\n"
                "// from pictures.txt, which also gives their sizes and cells.\n\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
