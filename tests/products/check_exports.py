#!/usr/bin/env python3
"""Fails when a shared library exports anything but the API names.

--only NAME: the library exports exactly NAME (a simulator plug-in).
--needed LIB ...: readelf -d lists every LIB as NEEDED.
--runpath PATH: the library's RUNPATH is exactly PATH.
--count PREFIX=N: exactly N exported names begin with PREFIX.
"""
import argparse
import re
import subprocess
import sys

ALLOWED = re.compile(
    r"^(c_\w+|Java_\w+|JNI_OnLoad|JNI_OnUnload|SIMULATION_\w+_InitLibrary"
    r"|qorv::.*|typeinfo for qorv::.*|typeinfo name for qorv::.*|vtable for qorv::.*)$")


def exported_names(path):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", path], check=True,
                         capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            names.append(parts[2])
    return names


def dynamic_section(path):
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)
    runpath = re.findall(r"\(RUNPATH\)\s+Library runpath: \[(.*)\]", out)
    return needed, runpath


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("--only")
    parser.add_argument("--needed", nargs="*", default=[])
    parser.add_argument("--runpath")
    parser.add_argument("--count", action="append", default=[])
    args = parser.parse_args()
    path = args.library

    names = exported_names(path)
    if not names:
        print(f"{path}: exports nothing")
        return 1
    if args.only is not None:
        if names != [args.only]:
            print(f"{path}: exports {names}, expected only {args.only}")
            return 1
    else:
        bad = [n for n in names if not ALLOWED.match(n)]
        if bad:
            print(f"{path}: {len(bad)} unexpected exports:")
            for n in bad[:50]:
                print("  " + n)
            return 1

    for item in args.count:
        prefix, _, wanted = item.rpartition("=")
        found = sum(1 for n in names if n.startswith(prefix))
        if found != int(wanted):
            print(f"{path}: {found} exports begin with {prefix}, expected {wanted}")
            return 1

    if args.needed or args.runpath is not None:
        needed, runpath = dynamic_section(path)
        missing = [lib for lib in args.needed if lib not in needed]
        if missing:
            print(f"{path}: not NEEDED: {missing}")
            return 1
        if args.runpath is not None and runpath != [args.runpath]:
            print(f"{path}: RUNPATH {runpath}, expected [{args.runpath}]")
            return 1

    print(f"{path}: {len(names)} exports, all API names")
    return 0


if __name__ == "__main__":
    sys.exit(main())
