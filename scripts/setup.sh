# Sourced by scripts/test and scripts/demo: makes sure the build tools are here.
# As root it installs what is missing (one apt-get update, only when needed);
# otherwise it names what is missing and fails.

tarvane_setup() {
  local packages=(cmake ninja-build g++ nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
                  openjdk-17-jdk-headless libusb-1.0-0-dev python3 curl libzstd-dev zlib1g-dev)
  local missing=()
  local p
  for p in "${packages[@]}"; do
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

tarvane_jobs() { nproc 2>/dev/null || echo 2; }
