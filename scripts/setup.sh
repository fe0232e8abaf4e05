# Sourced by the scripts here: makes sure the build tools are here.
# As root it installs what is missing (one apt-get update, only when needed);
# otherwise it names what is missing and fails. Then it makes the de_DE.UTF-8
# locale (a decimal comma) that the locale tests run in, when it is missing.

# tarvane_setup [package]...: the build tools, and the packages named.
tarvane_setup() {
  tarvane_install cmake ninja-build g++ nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev \
                  openjdk-17-jdk-headless libusb-1.0-0-dev python3 curl locales libzstd-dev zlib1g-dev \
                  umockdev libumockdev-dev pkg-config "$@" || return 1
  tarvane_locale
}

# clang with libFuzzer's runtime and the symbolizer, for the fuzz targets.
tarvane_fuzz_packages=(clang-14 libclang-rt-14-dev llvm-14)

# tarvane_install <package>...: installs the Debian packages that are missing.
tarvane_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "run this script as root, or install them with apt-get" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The locale tests skip when de_DE.UTF-8 cannot be made; the build goes on.
tarvane_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "the de_DE.UTF-8 locale is missing (run as root to make it): its tests will skip" >&2
    return 0
  fi
  echo "making the de_DE.UTF-8 locale"
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "could not make de_DE.UTF-8: its tests will skip" >&2
  return 0
}

# tarvane_configure_fuzz <dir> [cmake option]...: the clang build of the fuzz
# targets alone. At -O2 they try about twice as many inputs a second as at -O1.
tarvane_configure_fuzz() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" \
    -DTARVANE_FUZZ=ON -DTARVANE_TESTS=OFF -DTARVANE_BENCH=OFF "${@:2}" >/dev/null
}

# How many jobs a build runs: TARVANE_JOBS when set, else one a core.
tarvane_jobs() { echo "${TARVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# The two test lanes that scripts/test and scripts/soak build and run. Line
# tables only (-g1): the sanitizers' reports still name file and line, and the
# build spends a fifth less time writing debug information nobody reads.
tarvane_test_options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
                      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTARVANE_TESTS=ON)

# The release build, without sanitizers: the libraries as a robot program gets
# them. scripts/demo runs the examples on it; scripts/test runs there the tests
# that need a library without a sanitizer's runtime beside it. Its tests are
# configured but only those targets are built.
tarvane_release_options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVANE_SANITIZE=OFF -DTARVANE_TESTS=ON
                         -DTARVANE_BENCH=OFF)

# tarvane_build_asan <dir>: every test, built with AddressSanitizer and UBSan.
tarvane_build_asan() {
  cmake -S . -B "$1" "${tarvane_test_options[@]}" -DTARVANE_SANITIZE=ON -DTARVANE_BENCH=ON
  cmake --build "$1" -j "$(tarvane_jobs)"
}
# Its tests: all of them.
tarvane_asan_tests=(--timeout 600)

# tarvane_build_tsan <dir>: the tests that run threads of the library (CTest
# label "threads"), built with ThreadSanitizer. Only what those tests need is
# built; the Java tests stay in the other lane, as a Java VM cannot load a
# ThreadSanitizer library.
tarvane_build_tsan() {
  cmake -S . -B "$1" "${tarvane_test_options[@]}" -DTARVANE_SANITIZE_THREAD=ON -DTARVANE_BENCH=OFF
  cmake --build "$1" -j "$(tarvane_jobs)" --target tarvane_threaded_tests
}
# Its tests. Left out: a measurement of simulated velocity over real time,
# which the sanitizer's slow-down (the engine steps the devices by the real
# elapsed time) puts outside its tolerance.
tarvane_tsan_tests=(--timeout 600 -L threads -E '^SimRoad\.VelocityControlWithSeededGains')
