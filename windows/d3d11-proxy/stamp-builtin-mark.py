#!/usr/bin/env python3
"""Writes Wine's builtin mark over the 32 bytes at offset 64 of a PE file (the start of
the DOS stub), as Wine's own builtin DLLs carry it: "Wine builtin DLL", zero-padded."""
import sys

MARK = b"Wine builtin DLL".ljust(32, b"\0")


def main(path):
    with open(path, "r+b") as image:
        head = image.read(96)
        if len(head) < 96 or head[:2] != b"MZ":
            sys.exit(f"{path}: not a PE image")
        pe_offset = int.from_bytes(head[0x3C:0x40], "little")
        if pe_offset < 96:
            sys.exit(f"{path}: the PE header starts inside the mark")
        image.seek(64)
        image.write(MARK)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: stamp-builtin-mark.py <dll>")
    main(sys.argv[1])
