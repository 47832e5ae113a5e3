#!/usr/bin/env python3
"""Draws the launcher's two animations as GIF89a files (standard library only).

  resources/CONNECTING.gif  the connecting splash: 64 x 64, 16-colour global palette, 16 frames of
                            100 ms, loops forever, every frame left in place, the background
                            transparent so the white splash shows through.
  resources/FileCopy.gif    the progress window's file-copy animation: 272 x 60, 24 frames of
                            70 ms, loops forever, transparent background.

The output is deterministic, so running the script again gives the same bytes.
Usage: scripts/make_animations.py [output-folder]   (default: resources/ beside this script)
"""

import math
import os
import struct
import sys


# ---------------------------------------------------------------------------------------------
# GIF writing


def lzw_encode(indices, min_code_size):
    """Variable-length LZW as GIF wants it (codes packed LSB first)."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bit_buf = 0
    bit_len = 0

    def emit(code, size):
        nonlocal bit_buf, bit_len
        bit_buf |= code << bit_len
        bit_len += size
        while bit_len >= 8:
            out.append(bit_buf & 0xFF)
            bit_buf >>= 8
            bit_len -= 8

    code_size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear, code_size)
    prefix = ()
    for index in indices:
        candidate = prefix + (index,)
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], code_size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear, code_size)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            code_size = min_code_size + 1
        prefix = (index,)
    if prefix:
        emit(table[prefix], code_size)
    emit(end, code_size)
    if bit_len:
        out.append(bit_buf & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i : i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def write_gif(path, width, height, palette, frames, delay_cs, disposal):
    """frames: list of (left, top, w, h, indices, transparent_index or None)."""
    bits = max(1, math.ceil(math.log2(len(palette))))
    table_size = 1 << bits
    pal = list(palette) + [(0, 0, 0)] * (table_size - len(palette))
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for r, g, b in pal:
        gif += bytes((r, g, b))
    # NETSCAPE2.0: loop count 0 = forever.
    gif += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\x00"
    min_code_size = max(2, bits)
    for left, top, w, h, indices, transparent in frames:
        flags = (disposal << 2) | (1 if transparent is not None else 0)
        gif += b"\x21\xf9\x04" + struct.pack("<BHB", flags, delay_cs, transparent or 0) + b"\x00"
        gif += b"\x2c" + struct.pack("<HHHHB", left, top, w, h, 0)
        gif.append(min_code_size)
        gif += sub_blocks(lzw_encode(indices, min_code_size))
    gif += b"\x3b"
    with open(path, "wb") as f:
        f.write(gif)
    return len(gif)


def coverage(px, py, cx, cy, r, samples=4):
    """Share of pixel (px, py) inside the circle, by supersampling."""
    inside = 0
    for sy in range(samples):
        for sx in range(samples):
            x = px + (sx + 0.5) / samples
            y = py + (sy + 0.5) / samples
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                inside += 1
    return inside / (samples * samples)


# ---------------------------------------------------------------------------------------------
# "CONNECTING": a ring of sixteen dots with a dark head running round and a fading tail.


def make_connecting(path):
    size = 64
    dots = 16
    frames_count = 16
    dark = (0x1F, 0x4E, 0x9A)
    white = (0xFF, 0xFF, 0xFF)
    # Index 0 is the transparent white; 1..15 run from the dark blue to almost white, so a dot
    # blended with the white background stays on the ramp.
    palette = [white]
    for i in range(15):
        t = i / 14 * 0.95
        palette.append(tuple(round(dark[c] + (white[c] - dark[c]) * t) for c in range(3)))

    centres = []
    for i in range(dots):
        angle = 2 * math.pi * i / dots - math.pi / 2
        centres.append((32 + 22 * math.cos(angle), 32 + 22 * math.sin(angle)))
    radius = 4.2
    cover = {}
    for y in range(size):
        for x in range(size):
            for i, (cx, cy) in enumerate(centres):
                if abs(x + 0.5 - cx) <= radius + 1 and abs(y + 0.5 - cy) <= radius + 1:
                    c = coverage(x, y, cx, cy, radius)
                    if c > 0:
                        cover[(x, y)] = (i, c)

    def darkness_of_dot(i, frame):
        behind = (frame - i) % dots  # 0 = the head
        return max(0.22, 1.0 - behind * 0.16)

    def frame_pixels(frame):
        pixels = [0] * (size * size)
        for (x, y), (i, c) in cover.items():
            d = darkness_of_dot(i, frame) * c
            if d < 1 / 30:
                continue
            pixels[y * size + x] = 15 - min(14, round(d * 14))
        return pixels

    frames = []
    previous = None
    for f in range(frames_count):
        pixels = frame_pixels(f)
        if previous is None:
            frames.append((0, 0, size, size, pixels, 0))
        else:
            # Only the pixels that change are drawn; the rest is transparent, so the frame left in
            # place below shows through.
            changed = [i for i in range(size * size) if pixels[i] != previous[i]]
            xs = [i % size for i in changed] or [0]
            ys = [i // size for i in changed] or [0]
            left, top = min(xs), min(ys)
            w, h = max(xs) - left + 1, max(ys) - top + 1
            data = []
            for y in range(top, top + h):
                for x in range(left, left + w):
                    i = y * size + x
                    if pixels[i] == previous[i]:
                        data.append(0)
                    else:
                        data.append(pixels[i] if pixels[i] else 15)
            frames.append((left, top, w, h, data, 0))
        previous = pixels
    return write_gif(path, size, size, palette, frames, delay_cs=10, disposal=1)


# ---------------------------------------------------------------------------------------------
# File copy: a sheet of paper flies from one folder to the other.


def make_file_copy(path):
    width, height = 272, 60
    frames_count = 24
    palette = [
        (0xF0, 0xF0, 0xF0),  # 0 transparent background
        (0x00, 0x00, 0x00),  # 1 outline
        (0xE8, 0xB8, 0x40),  # 2 folder
        (0xC8, 0x94, 0x20),  # 3 folder shade
        (0xFF, 0xFF, 0xFF),  # 4 paper
        (0x80, 0x80, 0x80),  # 5 paper lines
        (0xA0, 0xA0, 0xA0),  # 6 paper edge
        (0xF8, 0xD8, 0x70),  # 7 folder light
    ]

    def blank():
        return [[0] * width for _ in range(height)]

    def rect(img, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(height, y1)):
            for x in range(max(0, x0), min(width, x1)):
                img[y][x] = colour

    def frame_rect(img, x0, y0, x1, y1, colour):
        rect(img, x0, y0, x1, y0 + 1, colour)
        rect(img, x0, y1 - 1, x1, y1, colour)
        rect(img, x0, y0, x0 + 1, y1, colour)
        rect(img, x1 - 1, y0, x1, y1, colour)

    def folder(img, x, y, open_front):
        rect(img, x + 2, y, x + 18, y + 6, 3)  # tab
        frame_rect(img, x + 2, y, x + 18, y + 7, 1)
        rect(img, x, y + 5, x + 48, y + 36, 3)  # back
        frame_rect(img, x, y + 5, x + 48, y + 36, 1)
        top = y + (16 if open_front else 11)
        rect(img, x + 1, top, x + 47, y + 35, 2)  # front
        rect(img, x + 1, top, x + 47, top + 2, 7)
        frame_rect(img, x, top, x + 48, y + 36, 1)

    def paper(img, x, y):
        rect(img, x, y, x + 16, y + 20, 4)
        frame_rect(img, x, y, x + 16, y + 20, 6)
        for line in range(4):
            rect(img, x + 3, y + 4 + line * 4, x + 13, y + 5 + line * 4, 5)

    frames = []
    for f in range(frames_count):
        img = blank()
        folder(img, 16, 14, open_front=True)
        folder(img, 208, 14, open_front=True)
        # The sheet rises out of the left folder, arcs over and drops into the right one.
        t = f / (frames_count - 1)
        px = round(32 + (224 - 32) * t)
        py = round(26 - 30 * math.sin(math.pi * t)) + 4
        paper(img, px - 8, max(0, py - 10))
        # Draw the folders' fronts again so the sheet goes in and out of them.
        for fx in (16, 208):
            if abs(px - (fx + 24)) < 30:
                rect(img, fx + 1, 14 + 16, fx + 47, 14 + 35, 2)
                rect(img, fx + 1, 14 + 16, fx + 47, 14 + 18, 7)
                frame_rect(img, fx, 14 + 16, fx + 48, 14 + 36, 1)
        frames.append((0, 0, width, height, [c for row in img for c in row], 0))
    return write_gif(path, width, height, palette, frames, delay_cs=7, disposal=2)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    n = make_connecting(os.path.join(out, "CONNECTING.gif"))
    print(f"CONNECTING.gif: {n} bytes")
    n = make_file_copy(os.path.join(out, "FileCopy.gif"))
    print(f"FileCopy.gif: {n} bytes")


if __name__ == "__main__":
    main()
