#!/usr/bin/env python3
"""ISAAC written straight from Bob Jenkins' description, to check the C++ one against.

Usage: isaac_reference.py [seed-hex] [count]
Prints `count` (default 512) output words in hexadecimal, one per line, for the seed given as
little-endian bytes (default: all zero). The batch made inside randinit is skipped, so the zero
seed prints the published randvect listing.
"""
import sys

M = 0xFFFFFFFF


def mix(s):
    a, b, c, d, e, f, g, h = s
    a ^= (b << 11) & M; d = (d + a) & M; b = (b + c) & M
    b ^= c >> 2;        e = (e + b) & M; c = (c + d) & M
    c ^= (d << 8) & M;  f = (f + c) & M; d = (d + e) & M
    d ^= e >> 16;       g = (g + d) & M; e = (e + f) & M
    e ^= (f << 10) & M; h = (h + e) & M; f = (f + g) & M
    f ^= g >> 4;        a = (a + f) & M; g = (g + h) & M
    g ^= (h << 8) & M;  b = (b + g) & M; h = (h + a) & M
    h ^= a >> 9;        c = (c + h) & M; a = (a + b) & M
    return [a, b, c, d, e, f, g, h]


class Isaac:
    def __init__(self, seed_words):
        self.rsl = list(seed_words) + [0] * (256 - len(seed_words))
        self.mem = [0] * 256
        self.a = self.b = self.c = 0
        s = [0x9E3779B9] * 8
        for _ in range(4):
            s = mix(s)
        for src in (self.rsl, self.mem):
            for i in range(0, 256, 8):
                s = [(s[j] + src[i + j]) & M for j in range(8)]
                s = mix(s)
                self.mem[i:i + 8] = s
        self.isaac()

    def isaac(self):
        self.c = (self.c + 1) & M
        self.b = (self.b + self.c) & M
        mm = self.mem
        for i in range(256):
            x = mm[i]
            shift = i % 4
            if shift == 0:
                self.a ^= (self.a << 13) & M
            elif shift == 1:
                self.a ^= self.a >> 6
            elif shift == 2:
                self.a ^= (self.a << 2) & M
            else:
                self.a ^= self.a >> 16
            self.a = (self.a + mm[(i + 128) % 256]) & M
            y = (mm[(x >> 2) & 0xFF] + self.a + self.b) & M
            mm[i] = y
            self.b = (mm[(y >> 10) & 0xFF] + x) & M
            self.rsl[i] = self.b


def main():
    seed = bytes.fromhex(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1] else b""
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 512
    seed = seed + b"\0" * (-len(seed) % 4)
    words = [int.from_bytes(seed[i:i + 4], "little") for i in range(0, len(seed), 4)]
    g = Isaac(words)
    out = []
    while len(out) < count:
        g.isaac()
        out.extend(g.rsl)
    print("\n".join("%08x" % w for w in out[:count]))


if __name__ == "__main__":
    main()
