"""Makes an installer of a real installer's size for the package tests.

    grow-installer.py INSTALLER MIB OUT
        OUT is INSTALLER with pseudo-random bytes appended up to MIB MiB in
        all. The loader maps only the image the headers describe and ignores
        what follows it, so OUT runs as INSTALLER does. The bytes come from a
        fixed seed: every build makes the same file.
"""

import os
import random
import sys


def main():
    installer, mib, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(installer, "rb") as f:
        image = f.read()
    size = mib * 1024 * 1024
    if len(image) > size:
        sys.exit(f"{installer} is already larger than {mib} MiB")
    partial = out + ".partial"
    with open(partial, "wb") as f:
        f.write(image)
        f.write(random.Random(f"velto-large-{mib}").randbytes(size - len(image)))
    os.replace(partial, out)


if __name__ == "__main__":
    main()
