#!/usr/bin/env python3
# xwd_png.py IN.xwd OUT.png: a screen dump of xwd (ZPixmap, 24 or 32 bits a pixel) as a PNG,
# with nothing but the standard library.
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', d[:100])
hsize, ver, fmt, depth, w, hgt = h[0], h[1], h[2], h[3], h[4], h[5]
bo, bpp, bpl, ncolors = h[7], h[11], h[12], h[19]
off = hsize + ncolors * 12
rows = []
for y in range(hgt):
    B = bpp // 8
    line = d[off + y * bpl: off + y * bpl + w * B]
    out = bytearray(b'\x00')
    for x in range(w):
        b, g, r = line[B*x], line[B*x+1], line[B*x+2]
        out += bytes((r, g, b))
    rows.append(bytes(out))
raw = b''.join(rows)
def chunk(t, data):
    c = struct.pack('>I', len(data)) + t + data
    return c + struct.pack('>I', zlib.crc32(t + data) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, hgt, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
