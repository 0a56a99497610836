#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing, then builds and tests
#   build/release  native Linux, optimised, warnings on
#   build/asan     native Linux with AddressSanitizer and UndefinedBehaviorSanitizer, which
#                  also replays the fuzz targets' regression folders and seeds
#   build/windows  Windows x86-64 (mingw-w64), tests run under Wine
# The test disc images are built once, by the first flavour's tests, into build/test-discs,
# and shared by the other two. Benchmarks are built in the release flavour but not run here.
# Each stage's wall time is printed when it ends, and all of them with the total at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

began=$SECONDS
stages=()
# stage <name> <command...>: runs the command and records its wall time.
stage() {
  local name=$1 start=$SECONDS took
  shift
  "$@"
  took=$((SECONDS - start))
  stages+=("$(printf '%-22s %3d:%02d' "$name" $((took / 60)) $((took % 60)))")
  echo "== $name: $((took / 60)):$(printf %02d $((took % 60)))"
}
report_times() {
  local total=$((SECONDS - began)) line
  echo "== Stage times (minutes:seconds)"
  for line in "${stages[@]}"; do echo "   $line"; done
  printf '   %-22s %3d:%02d\n' total $((total / 60)) $((total % 60))
}
trap report_times EXIT

stage "install" tools/install-deps.sh

jobs=$(nproc)

build() {  # build <folder> <cmake arguments...>
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja "$@" >/dev/null
  ninja -C "$folder" -j"$jobs"
}

stage "release build" build build/release -DCMAKE_BUILD_TYPE=Release
stage "release tests" ctest --test-dir build/release --output-on-failure -j"$jobs"

stage "asan build" build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_SANITIZE=ON -DLUMO_BUILD_BENCHMARKS=OFF
stage "asan tests" ctest --test-dir build/asan --output-on-failure -j"$jobs"

stage "windows build" build build/windows -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
tools/wine-server.sh start build/windows
trap 'tools/wine-server.sh stop build/windows; report_times' EXIT
# Wine very rarely fails to start a process. wine-run.sh starts a process again when it ended
# silently with a failure; in case Wine fails in some other way, a failing Windows test also gets
# one more try. Every one of these tests is deterministic and also runs natively above without
# retries, so a real fault still fails here twice. Twice as many jobs as cores: much of these
# tests' time is spent waiting on the Wine server and in the reporter's hang cases, which sleep.
stage "windows tests" ctest --test-dir build/windows --output-on-failure -j$((jobs * 2)) --repeat until-pass:2

echo "All three builds passed."
