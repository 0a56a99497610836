#!/usr/bin/env bash
# The main job on a built-in sample, from a fresh machine: installs what is missing, builds the
# programs, builds a small European disc image with our own disc builder (real ISO authoring and
# MIPS tools, levels from our level builder), and runs Wexley1Port on it: the whole disc
# extracted, every level converted with the identity map, on every core, and SHA256SUMS written.
# Everything lands in build/sample; the program ends with its summary line and the lines that
# name the folder, the release, the size and the verdict.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

echo "== Installing missing packages"
tools/install-deps.sh
echo "== Building the programs (build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release Wexley1Port Wexley1PalExtractor Wexley1BrxRebuilder | tail -n 1

sample=build/sample
rm -rf "$sample"
mkdir -p "$sample"
echo "== Building a European sample disc ($sample/europe.iso)"
bash builders/make_test_disc.sh europe "$sample/europe.iso"

echo "== Extracting and converting it into $sample/out"
exec build/release/port/Wexley1Port port "$sample/europe.iso" "$sample/out"
