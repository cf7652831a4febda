#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: a few valid frames and near misses of each kind.

Run from anywhere; it rewrites fuzz/corpus/<target>/ beside this script. The seeds are small on purpose:
libFuzzer grows its own corpus from them during a run.
"""
import os
import zlib

ZPAD, ZDLE, ZHEX, ZBIN, ZBIN32 = b"*", 0x18, b"B", b"A", b"C"
ZRQINIT, ZRINIT, ZFILE, ZRPOS, ZDATA, ZEOF, ZFIN = 0, 1, 4, 9, 10, 11, 8
ZCRCE, ZCRCG, ZCRCQ, ZCRCW = b"h", b"i", b"j", b"k"


def crc16(data, crc=0):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def escape(data, escape_controls=False):
    out = bytearray()
    last = 0
    for b in data:
        low = b & 0x7F
        if low in (0x10, 0x11, 0x13, 0x18) or (low == 0x0D and last & 0x7F == 0x40) or (escape_controls and low < 0x20):
            out += bytes([ZDLE, b ^ 0x40])
            last = b ^ 0x40
        else:
            out.append(b)
            last = b
    return bytes(out)


def hex_header(kind, hdr):
    body = bytes([kind]) + hdr
    crc = crc16(body)
    return b"**\x18B" + (body + bytes([crc >> 8, crc & 0xFF])).hex().encode() + b"\r\n"


def bin16_header(kind, hdr):
    body = bytes([kind]) + hdr
    crc = crc16(body)
    return b"*\x18A" + escape(body + bytes([crc >> 8, crc & 0xFF]))


def bin32_header(kind, hdr):
    body = bytes([kind]) + hdr
    return b"*\x18C" + escape(body + zlib.crc32(body).to_bytes(4, "little"))


def subpacket(payload, end, crc32, escape_controls=False):
    if crc32:
        check = zlib.crc32(payload + end).to_bytes(4, "little")
    else:
        c = crc16(payload + end)
        check = bytes([c >> 8, c & 0xFF])
    return escape(payload, escape_controls) + bytes([ZDLE]) + end + escape(check, escape_controls)


def pos(n):
    return n.to_bytes(4, "little")


def flip(data, at):
    b = bytearray(data)
    b[at] ^= 0x01
    return bytes(b)


def write(target, name, data):
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Header hunt: what a receiver and a sender see, whole and damaged.
rinit = hex_header(ZRINIT, bytes([0, 0x04, 0, 0x23]))
write("zmodem_header", "hex-zrqinit", b"rz\r" + hex_header(ZRQINIT, pos(0)))
write("zmodem_header", "hex-zrinit", rinit)
write("zmodem_header", "hex-zrpos-bad-crc", flip(hex_header(ZRPOS, pos(4096)), 10))
write("zmodem_header", "bin16-zfile", bin16_header(ZFILE, bytes([0, 0, 0, 1])))
write("zmodem_header", "bin32-zdata-escaped", bin32_header(ZDATA, pos(0x18111318)))
write("zmodem_header", "bin32-bad-crc", flip(bin32_header(ZEOF, pos(150000)), 6))
write("zmodem_header", "noise-then-zfin", b"*B*\x18\x18x**\x11\x13" + hex_header(ZFIN, pos(0)))
write("zmodem_header", "cancel", b"\x18" * 8 + b"\x08" * 10)

# Subpackets: the first byte is the options byte of the target (bit 0 CRC-32, bit 1 escape controls,
# bit 2 small buffer with the high nibble as its size - 1, bit 3 an 8 KB buffer).
data = bytes(range(256)) * 4
write("zmodem_subpacket", "crc16-1k-zcrcg", b"\x00" + subpacket(data, ZCRCG, False))
write("zmodem_subpacket", "crc32-1k-zcrcw", b"\x01" + subpacket(data, ZCRCW, True))
write("zmodem_subpacket", "crc32-escctl-two", b"\x03" + subpacket(b"abc\r@\r", ZCRCQ, True, True)
      + subpacket(b"", ZCRCE, True, True))
write("zmodem_subpacket", "crc16-bad-check", b"\x00" + flip(subpacket(b"hello", ZCRCE, False), 7))
write("zmodem_subpacket", "too-long-for-small", b"\x34" + subpacket(b"0123456789", ZCRCG, False))
write("zmodem_subpacket", "crc32-8k", b"\x09" + subpacket(data * 8, ZCRCW, True))
write("zmodem_subpacket", "cancel-inside", b"\x01" + b"abc" + b"\x18" * 5)

# YMODEM header blocks as senders write them, an end-of-batch block and hostile names.
write("ymodem_header", "name-size-date-mode", b"f.bin\x003000 15307241207 100644 0 1 3000\x00".ljust(128, b"\x00"))
write("ymodem_header", "end-of-batch", b"\x00" * 128)
write("ymodem_header", "no-size", b"nosize\x00\x00".ljust(128, b"\x00"))
write("ymodem_header", "dotdot-path", b"../../etc/passwd\x0012\x00".ljust(128, b"\x00"))
write("ymodem_header", "dos-path-controls", b"C:\\logs\\a\x07b\x7f.txt\x0099999999999999999999\x00".ljust(1024, b"\x00"))
write("ymodem_header", "no-nul", b"x" * 1024)

# What a logger sends the device session: the first byte chooses listing (0), tree (1), identity (2),
# clock (3), fetch (4) or a HEX image (5). Names and sizes a logger must not be taken at its word for.
def entry(size, name):
    return b"2024-01-02  03:04:05    " + size.ljust(15, b" ") + name + b"\r\n"


hostile = [b"DATA01.TXT", b"bsx\x08.txt", b"lf\n.txt", b"cr\r.txt", b"del\x7f.txt", b"ctl\x01.txt", b"a*.txt",
           b"a?.txt", b"a<b>.txt", b"a|b", b"...", b"tb.txt ", b"td.txt.", b"bidi\xe2\x80\xaegz.rat.exe",
           b"../../outside/v.txt", b"\\outside\\v.txt", b"C:x", b"a\"b", b"Gr\xfc\xdf\x85.txt"]
write("device_replies", "listing-hostile", b"\x00" + b"".join(entry(b"2831", n) for n in hostile)
      + entry(b"<DIR>", b"logs") + b"2020x" + b" " * 40 + b"\r\n")
write("device_replies", "listing-noise", b"\x00\x08\n" + entry(b"99999999999999999999", b"big") + b"\r" * 3
      + entry(b"7", b"x" * 950))
write("device_replies", "tree-hostile", b"\x01Directory TREE for \\\r\n------\r\ndata\r\n  sub\r\n    deep\r\n"
      b"dat\x7fta\r\ndat\rta\r\n  ..\r\n   odd\r\nend \r\n")
write("device_replies", "identity", b"\x02FXP 106a 08/20/20")
write("device_replies", "identity-short", b"\x02FXP1")
write("device_replies", "clock", b"\x03CK\r\nTime=14:30:05 Date=08/20/2020")
write("device_replies", "clock-lost", b"\x03Time=00:00:00 Date=00/00/2000")


def fetch_case(listed, choice, stored, ready_tail, block):
    flags = 1 if listed is not None else 0
    return (b"\x04" + bytes([flags]) + (listed or 0).to_bytes(4, "little") + bytes([choice])
            + stored.to_bytes(4, "little") + ready_tail + b"\n" + block.ljust(128, b"\x00"))


write("device_replies", "fetch-whole", fetch_case(2831, 0, 0, b" 2831 bytes", b"DATA01.TXT\x002831 0 0\x00"))
write("device_replies", "fetch-grown", fetch_case(2831, 0, 0, b" 2848 bytes", b"DATA01.TXT\x002848\x00"))
write("device_replies", "fetch-grown-no-ready-size", fetch_case(2831, 0, 0, b"", b"data01.txt\x002848\x00"))
write("device_replies", "fetch-shrunk", fetch_case(2831, 0, 0, b"", b"/DATA01.TXT\x0010\x00"))
write("device_replies", "fetch-20-digits", fetch_case(2831, 3, 3072, b" 2831 bytes",
                                                      b"DATA01.TXT\x0099999999999999999999\x00"))
write("device_replies", "fetch-negative", fetch_case(None, 3, 3072, b" -5 bytes", b"DATA01.TXT\x00-5\x00"))
write("device_replies", "fetch-other-name", fetch_case(2831, 1, 0, b" 2831 bytes", b"../OTHER.TXT\x002831\x00"))
write("device_replies", "hex-image", b"\x05:020000040000FA\r\n:0400000001020304F2\r\n:00000001FF\r\n\r\n")
write("device_replies", "hex-after-end", b"\x05:00000001FF\n:0400000001020304F2\n")
write("device_replies", "hex-left-around", b"\x05\r\n:0400000001020304F2 \t\r\n\r\n:00000001FF\t\x1a\r\n\x1a\x1a\n")
write("device_replies", "hex-ctrlz-end", b"\x05:0400000001020304F2\r\n:00000001FF\x1a")
