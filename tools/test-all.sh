#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing, then builds and tests
#   build/release  native Linux, optimised, warnings on
#   build/asan     native Linux with AddressSanitizer and UndefinedBehaviorSanitizer, which
#                  also replays the fuzz targets' regression folders and seeds
#   build/windows  Windows x86-64 (mingw-w64), tests run under Wine
# Benchmarks are built in the release flavour but not run here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

tools/install-deps.sh

jobs=$(nproc)

build() {  # build <folder> <cmake arguments...>
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja "$@" >/dev/null
  ninja -C "$folder" -j"$jobs"
}

build build/release -DCMAKE_BUILD_TYPE=Release
(cd build/release && ctest --output-on-failure -j"$jobs")

build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_SANITIZE=ON -DLUMO_BUILD_BENCHMARKS=OFF
(cd build/asan && ctest --output-on-failure -j"$jobs")

build build/windows -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
tools/wine-server.sh start build/windows
trap 'tools/wine-server.sh stop build/windows' EXIT
# Wine very rarely fails to start a process. wine-run.sh starts a process again when it ended
# silently with a failure; in case Wine fails in some other way, a failing Windows test also gets
# one more try. Every one of these tests is deterministic and also runs natively above without
# retries, so a real fault still fails here twice.
(cd build/windows && ctest --output-on-failure -j"$jobs" --repeat until-pass:2)

echo "All three builds passed."
