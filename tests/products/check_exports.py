#!/usr/bin/env python3
"""Fails when a shared library exports anything but the API names."""
import re
import subprocess
import sys

ALLOWED = re.compile(
    r"^(c_\w+|Java_\w+|JNI_OnLoad|JNI_OnUnload|SIMULATION_\w+_InitLibrary"
    r"|qorv::.*|typeinfo for qorv::.*|typeinfo name for qorv::.*|vtable for qorv::.*)$")


def main(path):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", path], check=True,
                         capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            names.append(parts[2])
    bad = [n for n in names if not ALLOWED.match(n)]
    if not names:
        print(f"{path}: exports nothing")
        return 1
    if bad:
        print(f"{path}: {len(bad)} unexpected exports:")
        for n in bad[:50]:
            print("  " + n)
        return 1
    print(f"{path}: {len(names)} exports, all API names")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
