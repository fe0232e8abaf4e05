#!/usr/bin/env bash
# Installs a build into a fresh prefix whose path has spaces, checks what the
# prefix holds, and builds and runs the consumer programs of consumer/ against
# that prefix only, the way a robot program's project uses an installed
# library: a CMake project through find_package, a plain compiler line through
# pkg-config, and a Java class on the installed jar. Then it moves the prefix
# and does the same again from where it now is.
#
# install_test.sh <build dir> <source dir> <cmake> <C compiler> <C++ compiler> <pkg-config> <javac> <java>
#                 <plug-in file>...
set -euo pipefail
build=$1 source=$2 cmake=$3 cc=$4 cxx=$5 pkg_config=$6 javac=$7 java=$8
shift 8
plugins=("$@")
consumer=$source/tests/install/consumer

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvane install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files of the prefix, each relative to it.
installed() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort); }

# The prefix holds the deliverables and nothing else: no test library, no file of tests/.
check_tree() {
  local prefix=$1 file
  local files
  files=$(installed "$prefix")
  local expected=(lib/libQORV_TarvaneTools.so lib/libQORV_TarvaneTools_Sim.so lib/libQORV_TarvaneTools_Replay.so
                  lib/cmake/Tarvane/TarvaneConfig.cmake lib/pkgconfig/tarvane-hardware.pc
                  lib/pkgconfig/tarvane-simulation.pc lib/pkgconfig/tarvane-replay.pc share/java/tarvane-jni.jar
                  share/doc/tarvane/examples/sim_robot.c share/doc/tarvane/examples/status_demo.c
                  share/doc/tarvane/examples/java/SimRobot.java)
  for file in "${plugins[@]}"; do expected+=("lib/$file"); done
  for file in "$source"/include/tarvane/*; do expected+=("include/tarvane/${file##*/}"); done
  for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$files" || fail "$file is not installed"
  done
  local extra
  extra=$(grep -vE '^(include/tarvane/[^/]+|lib/lib[^/]+\.so|lib/cmake/Tarvane/[^/]+\.cmake|lib/pkgconfig/tarvane-[a-z]+\.pc|share/java/tarvane-jni\.jar|share/doc/tarvane/examples/.+)$' <<<"$files" || true)
  [ -z "$extra" ] || fail "installed beyond the deliverables: $extra"
  extra=$(grep -E '^lib/lib[^/]+\.so$' <<<"$files" | grep -vxF -f <(printf '%s\n' "${expected[@]}") || true)
  [ -z "$extra" ] || fail "libraries other than the builds and plug-ins: $extra"
  # A file of tests/ under any name: the same bytes as one of them.
  local copies
  copies=$(comm -12 <(cd "$prefix" && find . -type f -size +0 -exec md5sum {} + | cut -d' ' -f1 | sort -u) \
                    <(find "$source/tests" -type f -size +0 -exec md5sum {} + | cut -d' ' -f1 | sort -u))
  [ -z "$copies" ] || fail "files of tests/ installed (md5 $copies)"
}

# Builds the consumers against the prefix only and runs each in a directory of its own.
run_consumers() {
  local prefix=$1 out=$2
  mkdir -p "$out"
  echo "-- CMake project, find_package(Tarvane CONFIG) in $prefix"
  "$cmake" -S "$consumer" -B "$out/cmake build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >/dev/null
  "$cmake" --build "$out/cmake build" >/dev/null
  mkdir "$out/run cmake"
  (cd "$out/run cmake" && "$out/cmake build/robot")

  echo "-- compiler line through pkg-config"
  local flags
  flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" "$pkg_config" --cflags --libs tarvane-simulation)
  local libdir
  libdir=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" "$pkg_config" --variable=libdir tarvane-simulation)
  # pkg-config escapes the spaces of the paths it prints, for a shell to read.
  eval "\"\$cc\" -Wall -Wextra -Werror -o \"\$out/pc robot\" \"\$consumer/robot.c\" $flags -Wl,-rpath,$libdir"
  mkdir "$out/run pc"
  (cd "$out/run pc" && "$out/pc robot")

  echo "-- Java on share/java/tarvane-jni.jar"
  local jar=$prefix/share/java/tarvane-jni.jar
  "$javac" -Xlint:all -Werror -d "$out/classes" -cp "$jar" "$consumer/Robot.java"
  mkdir "$out/run java"
  (cd "$out/run java" && "$java" -Xcheck:jni -cp "$jar:$out/classes" Robot "$prefix/lib/libQORV_TarvaneTools_Sim.so")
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
