#!/usr/bin/env bash
# Installs every Debian package that the three builds, the tests, the fixture builders and the
# benchmarks need. Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  # native build and tests
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # block compression (header only; compiled into one translation unit of ours)
  libstb-dev
  # SHA-256 of the whole-job program's manifest, MD5 and SHA-1 of a checked image (libcrypto;
  # Windows uses the system's BCrypt)
  libssl-dev
  # CRC32 of a checked image (zlib, natively and for the Windows build)
  zlib1g-dev libz-mingw-w64-dev
  # Windows cross build and running its tests; python3 draws the programs' icon and runs the
  # terminal tests, icoutils reads the icon back out of the .exe files
  g++-mingw-w64-x86-64-posix wine64 python3 icoutils
  # independent tools that build fixtures or check outputs (Linux-only tests)
  xorriso genisoimage gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu libsquish-dev
  ffmpeg sox
  # perl's zip writer and zlib CRC32 make and check the port's wrong-input and check cases
  perl
  # coverage-guided fuzzing (tools/fuzz.sh)
  clang-14 libfuzzer-14-dev
  # benchmarks only: GNU time and openssl's raw SHA-256 rate for bench/port_bench.sh (zlib above
  # is also the well-known inflater level decompression is compared against)
  time openssl
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
