#!/usr/bin/env python3
"""embedded-root.py EXE: the package-signing root certificate built into EXE.

The executable carries the root as a plain DER byte array (cmake/
PackageRoot.cmake). It is found by its shape: a SEQUENCE with a two-byte
length whose first element, the to-be-signed part, is again such a SEQUENCE
and opens with the explicit version 3 tag (A0 03 02 01 02). Each candidate
is handed to openssl, which must read it as a certificate.

The Authenticode signature, when there is one, carries certificates of
its own; the attribute certificate table it lives in is left out.

Prints one line per certificate found: its SHA-256 (hex, lower case), a
tab, its subject. Exit status 1 when none is found.
"""
import re
import subprocess
import sys

PATTERN = re.compile(rb"\x30\x82(..)\x30\x82..\xa0\x03\x02\x01\x02", re.DOTALL)


def without_signature(data):
    """The image without its attribute certificate table (the signature)."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        return data
    pe = int.from_bytes(data[0x3C:0x40], "little")
    optional = pe + 24
    if data[pe:pe + 4] != b"PE\0\0" or len(data) < optional + 2:
        return data
    magic = int.from_bytes(data[optional:optional + 2], "little")
    directories = optional + (96 if magic == 0x10B else 112)
    security = directories + 4 * 8
    if len(data) < security + 8:
        return data
    offset = int.from_bytes(data[security:security + 4], "little")
    size = int.from_bytes(data[security + 4:security + 8], "little")
    if offset == 0 or size == 0:
        return data
    return data[:offset] + data[offset + size:]


def main():
    if len(sys.argv) != 2:
        print("usage: embedded-root.py EXE", file=sys.stderr)
        return 2
    data = without_signature(open(sys.argv[1], "rb").read())
    found = []
    for match in PATTERN.finditer(data):
        length = int.from_bytes(match.group(1), "big") + 4
        der = data[match.start():match.start() + length]
        if len(der) != length:
            continue
        result = subprocess.run(
            ["openssl", "x509", "-inform", "DER", "-noout", "-subject", "-fingerprint",
             "-sha256", "-nameopt", "RFC2253"],
            input=der, capture_output=True)
        if result.returncode != 0:
            continue
        subject = fingerprint = ""
        for line in result.stdout.decode().splitlines():
            if line.startswith("subject="):
                subject = line[len("subject="):]
            elif "Fingerprint=" in line:
                fingerprint = line.split("=", 1)[1].replace(":", "").lower()
        if (fingerprint, subject) not in found:
            found.append((fingerprint, subject))
    for fingerprint, subject in found:
        print(f"{fingerprint}\t{subject}")
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
