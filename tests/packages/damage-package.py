"""Makes broken copies of a good package for the verification tests.

    damage-package.py tamper PACKAGE CONTENT OUT
        OUT is PACKAGE with one byte of the signed content changed: the byte
        in the middle of CONTENT, found where CONTENT lies inside PACKAGE.
        Nothing else changes, so only the signature check can notice.

    damage-package.py truncate PACKAGE OUT
        OUT is the first half of PACKAGE.
"""

import os
import sys


def write(path, data):
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def tamper(package_path, content_path, out):
    with open(package_path, "rb") as f:
        package = bytearray(f.read())
    with open(content_path, "rb") as f:
        content = f.read()
    start = package.find(content)
    if not content or start < 0:
        sys.exit(f"{content_path} is not inside {package_path}")
    if package.find(content, start + 1) >= 0:
        sys.exit(f"{content_path} is more than once inside {package_path}")
    package[start + len(content) // 2] ^= 0xFF
    write(out, package)


def truncate(package_path, out):
    with open(package_path, "rb") as f:
        package = f.read()
    write(out, package[: len(package) // 2])


def main(argv):
    if len(argv) == 5 and argv[1] == "tamper":
        tamper(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "truncate":
        truncate(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
