#!/usr/bin/env python3
"""Independent reference for the Intel HEX image CRC: writes random HEX files with intelhex (data and
end-of-file records below 64 KiB) and prints, per file, "path size fill start crc" with the CRC-16/XMODEM
that crcmod computes over the image intelhex lays out. A start of -1 stands for the lowest address.

usage: hex_oracle.py OUTDIR COUNT
"""
import os
import random
import sys

import crcmod.predefined
import intelhex

crc16 = crcmod.predefined.mkPredefinedCrcFun("xmodem")
outdir, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1109)
for n in range(count):
    ih = intelhex.IntelHex()
    size = rng.choice([16, 100, 1024, 4096, 65536])
    for _ in range(rng.randrange(1, 6)):
        at = rng.randrange(0, min(size + 64, 65536 - 64))
        ih.puts(at, bytes(rng.randrange(256) for _ in range(rng.randrange(1, 64))))
    path = os.path.join(outdir, "f%d.hex" % n)
    ih.write_hex_file(path, byte_count=rng.choice([1, 7, 16]))
    fill = rng.choice([0x00, 0xFF, 0x5A])
    start = rng.choice([-1, 0, 3, size // 2, size, size + 5])
    first = ih.minaddr() if start == -1 else start
    ih.padding = fill
    image = bytes(ih.tobinarray(start=first, end=size - 1)) if first < size else b""
    print(path, size, fill, start, crc16(image))
