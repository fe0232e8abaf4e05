#!/usr/bin/env bash
# Installs a build into a fresh prefix whose path has spaces, checks what the
# prefix holds, and builds and runs the consumer programs of consumer/ against
# that prefix only, the way a robot program's project uses an installed
# library: a CMake project through find_package, a plain compiler line through
# pkg-config, and a Java class on the installed jar. Then it moves the prefix
# and does the same again from where it now is.
#
# install_test.sh <build dir> <source dir> <libdir> <includedir> <datadir> <cmake> <C compiler> <C++ compiler>
#                 <pkg-config> <javac> <java> <plug-in file>...
# (libdir, includedir and datadir: the build's install directories, relative to the prefix)
set -euo pipefail
build=$1 source=$2 libdir=$3 includedir=$4 datadir=$5 cmake=$6 cc=$7 cxx=$8 pkg_config=$9 javac=${10} java=${11}
shift 11
plugins=("$@")
consumer=$source/tests/install/consumer
# Nothing of the caller's environment may lead a consumer elsewhere than the prefix.
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR LD_LIBRARY_PATH CMAKE_PREFIX_PATH Tarvane_DIR Tarvane_ROOT CLASSPATH

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvane install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files of the prefix, each relative to it.
installed() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort); }

# The prefix holds the deliverables and nothing else: no test library, no file of tests/.
check_tree() {
  local prefix=$1 file files extra
  files=$(installed "$prefix")
  local expected=("$libdir/libQORV_TarvaneTools.so" "$libdir/libQORV_TarvaneTools_Sim.so"
                  "$libdir/libQORV_TarvaneTools_Replay.so" "$libdir/cmake/Tarvane/TarvaneConfig.cmake"
                  "$libdir/pkgconfig/tarvane-hardware.pc" "$libdir/pkgconfig/tarvane-simulation.pc"
                  "$libdir/pkgconfig/tarvane-replay.pc" "$datadir/java/tarvane-jni.jar"
                  "$datadir/doc/tarvane/examples/sim_robot.c" "$datadir/doc/tarvane/examples/status_demo.c"
                  "$datadir/doc/tarvane/examples/java/SimRobot.java")
  for file in "${plugins[@]}"; do expected+=("$libdir/$file"); done
  for file in "$source"/include/tarvane/*; do expected+=("$includedir/tarvane/${file##*/}"); done
  for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$files" || fail "$file is not installed"
  done
  extra=$(grep -vE "^($includedir/tarvane/[^/]+|$libdir/lib[^/]+\.so|$libdir/cmake/Tarvane/[^/]+\.cmake|$libdir/pkgconfig/tarvane-[a-z]+\.pc|$datadir/java/tarvane-jni\.jar|$datadir/doc/tarvane/examples/.+)$" <<<"$files" || true)
  [ -z "$extra" ] || fail "installed beyond the deliverables: $extra"
  extra=$(grep -E "^$libdir/lib[^/]+\.so$" <<<"$files" | grep -vxF -f <(printf '%s\n' "${expected[@]}") || true)
  [ -z "$extra" ] || fail "libraries other than the builds and plug-ins: $extra"
  # A file of tests/ under any name: the same bytes as one of them.
  (cd "$prefix" && find . -type f -size +0 -exec md5sum {} +) | cut -d' ' -f1 | sort -u >"$work/installed.md5"
  find "$source/tests" -type f -size +0 -exec md5sum {} + | cut -d' ' -f1 | sort -u >"$work/tests.md5"
  [ -s "$work/installed.md5" ] && [ -s "$work/tests.md5" ] || fail "no checksums"
  extra=$(comm -12 "$work/installed.md5" "$work/tests.md5")
  [ -z "$extra" ] || fail "files of tests/ installed (md5 $extra)"
}

# Every library of ours that a program loads comes from the prefix.
check_loaded_from() {
  local prefix=$1 program=$2 outside
  outside=$(ldd "$program" | grep -F libQORV_ | grep -vF "=> $prefix/$libdir/" || true)
  [ -z "$outside" ] || fail "$program loads libraries from elsewhere than $prefix: $outside"
  [ "$(ldd "$program" | grep -cF libQORV_)" -eq $((1 + ${#plugins[@]})) ] || fail "$program: $(ldd "$program")"
}

# pc <prefix> <argument>...: pkg-config over the prefix's files alone.
pc() { PKG_CONFIG_LIBDIR="$1/$libdir/pkgconfig" "$pkg_config" "${@:2}"; }

# words <text>: the caller's array args, the words of pkg-config's output split
# as a shell would (it escapes the spaces of the paths it prints).
words() { mapfile -d '' args < <(xargs printf '%s\0' <<<"$1"); }

# Builds the consumers against the prefix only and runs each in a directory of its own.
run_consumers() {
  local prefix=$1 out=$2
  mkdir -p "$out"
  echo "-- CMake project, find_package(Tarvane CONFIG) in $prefix"
  "$cmake" -S "$consumer" -B "$out/cmake build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >/dev/null
  grep -qxF "Tarvane_DIR:PATH=$prefix/$libdir/cmake/Tarvane" "$out/cmake build/CMakeCache.txt" ||
    fail "find_package found $(grep '^Tarvane_DIR' "$out/cmake build/CMakeCache.txt")"
  "$cmake" --build "$out/cmake build" >/dev/null
  check_loaded_from "$prefix" "$out/cmake build/robot"
  mkdir "$out/run cmake"
  (cd "$out/run cmake" && "$out/cmake build/robot")

  echo "-- compiler line through pkg-config"
  local flags rpath args kind
  flags=$(pc "$prefix" --cflags --libs tarvane-simulation)
  rpath=$(pc "$prefix" --variable=libdir tarvane-simulation)
  words "$flags -Wl,-rpath,$rpath"
  "$cc" -Wall -Wextra -Werror -o "$out/pc robot" "$consumer/robot.c" "${args[@]}"
  # The other two builds' files link the same program.
  for kind in hardware replay; do
    flags=$(pc "$prefix" --cflags --libs "tarvane-$kind")
    words "$flags"
    "$cc" -Wall -Wextra -Werror -o "$out/pc robot $kind" "$consumer/robot.c" "${args[@]}"
  done
  check_loaded_from "$prefix" "$out/pc robot"
  mkdir "$out/run pc"
  (cd "$out/run pc" && "$out/pc robot")

  echo "-- Java on $datadir/java/tarvane-jni.jar"
  local jar=$prefix/$datadir/java/tarvane-jni.jar
  "$javac" -Xlint:all -Werror -d "$out/classes" -cp "$jar" "$consumer/Robot.java"
  mkdir "$out/run java"
  (cd "$out/run java" &&
     "$java" -Xcheck:jni -cp "$jar:$out/classes" Robot "$prefix/$libdir/libQORV_TarvaneTools_Sim.so")
}

prefix="$work/prefix with spaces"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
check_tree "$prefix"
run_consumers "$prefix" "$work/first"

moved="$work/moved prefix"
mv "$prefix" "$moved"
check_tree "$moved"
run_consumers "$moved" "$work/after the move"
echo "installed tree and its consumers: OK"
