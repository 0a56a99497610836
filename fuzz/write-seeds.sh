#!/usr/bin/env bash
# Writes the seeds of every fuzz target from our own builders into one folder (replaced):
# levels, identity maps, and disc images of each release made by the test disc builder.
#   fuzz/write-seeds.sh <fuzz_write_seeds program> <output folder>
set -euo pipefail
writer=$1
out=$2
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

images=()
for region in europe japan korea usa; do
  bash "$top/tests/support/make_test_disc.sh" "$region" "$tmp/$region.iso" >/dev/null
  images+=("$tmp/$region.iso")
done
bash "$top/tests/support/make_test_disc.sh" europe "$tmp/europe-no-version.iso" --omit-version >/dev/null
images+=("$tmp/europe-no-version.iso")

rm -rf "$out"
"$writer" "$out" "${images[@]}"

# Executables for the symbol readers: ELF from the host compiler (with its symbol table, and
# stripped to the dynamic one), PE from mingw-w64.
mkdir -p "$out/elf_symbols" "$out/coff_symbols"
g++ -O1 "$top/fuzz/symbol_seed.cpp" -o "$out/elf_symbols/symbols.elf"
g++ -O1 -s "$top/fuzz/symbol_seed.cpp" -o "$out/elf_symbols/stripped.elf"
x86_64-w64-mingw32-g++-posix -O1 -static-libgcc -static-libstdc++ "$top/fuzz/symbol_seed.cpp" \
  -o "$out/coff_symbols/symbols.exe"
