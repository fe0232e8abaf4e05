#!/usr/bin/env python3
"""Fails when a shared library exports anything but the API names.

--only NAME: the library exports exactly NAME (a simulator plug-in).
--needed LIB ...: readelf -d lists every LIB as NEEDED.
--runpath PATH: the library's RUNPATH is exactly PATH.
--count PREFIX=N: exactly N exported names begin with PREFIX.
--jar JAR --javap JAVAP: the Java_* exports are exactly the JNI names of the
  native methods that the jar's classes declare (read with javap).
"""
import argparse
import re
import subprocess
import sys
import zipfile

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


def jni_mangle(text):
    """A class or method name as the JNI naming rule writes it."""
    out = []
    for c in text:
        if c in "./":
            out.append("_")
        elif c == "_":
            out.append("_1")
        elif c == ";":
            out.append("_2")
        elif c == "[":
            out.append("_3")
        elif c.isascii() and c.isalnum():
            out.append(c)
        else:
            out.append("_0%04x" % ord(c))
    return "".join(out)


def jar_natives(jar, javap):
    """The JNI names (short form) of every native method in the jar's classes."""
    with zipfile.ZipFile(jar) as archive:
        classes = [n[:-len(".class")] for n in archive.namelist()
                   if n.endswith(".class") and not n.startswith("META-INF/")]
    if not classes:
        return []
    out = subprocess.run([javap, "-p", "-cp", jar] + classes, check=True,
                         capture_output=True, text=True).stdout
    names = []
    current = None
    for line in out.splitlines():
        declared = re.search(r"\b(?:class|interface|enum) ([\w.$]+)", line)
        if declared and not line.startswith(" "):
            current = declared.group(1)
            continue
        method = re.search(r"\bnative\b.*?([\w$]+)\(", line)
        if method and current is not None:
            names.append("Java_" + jni_mangle(current) + "_" + jni_mangle(method.group(1)))
    return names


def compare_natives(path, exports, natives):
    """Prints each name on one side only; True when both sides are equal."""
    exported = {n for n in exports if n.startswith("Java_")}
    declared = set(natives)
    ok = True
    if len(declared) != len(natives):
        print(f"{path}: the jar declares overloaded natives, which the short JNI names cannot tell apart")
        ok = False
    for name in sorted(declared - exported):
        print(f"{path}: native without an export: {name}")
        ok = False
    for name in sorted(exported - declared):
        print(f"{path}: export without a native in the jar: {name}")
        ok = False
    return ok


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
    parser.add_argument("--jar")
    parser.add_argument("--javap")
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

    if args.jar is not None:
        natives = jar_natives(args.jar, args.javap or "javap")
        if not natives:
            print(f"{args.jar}: declares no native method")
            return 1
        if not compare_natives(path, names, natives):
            return 1
        print(f"{path}: its {len(natives)} Java_* exports are the natives of {args.jar}")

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
