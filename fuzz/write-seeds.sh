#!/usr/bin/env bash
# Writes the seeds of every fuzz target from our own builders into one folder (replaced):
# levels, identity maps, and disc images of each release made by the test disc builder (read
# from its cache, which it fills first when they are missing).
#   fuzz/write-seeds.sh <fuzz_write_seeds program> <output folder>
set -euo pipefail
writer=$1
out=$2
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A seed is named after its image: links with the seeds' names to the cached images.
images=()
while read -r name disc; do
  # shellcheck disable=SC2086 # the region and the builder's options, one word each
  ln -s "$(bash "$top/builders/make_test_disc.sh" --cached $disc </dev/null)" "$tmp/$name.iso"
  images+=("$tmp/$name.iso")
done <<'DISCS'
europe europe
japan japan
korea korea
usa usa
europe-no-version europe --omit-version
DISCS

rm -rf "$out"
"$writer" "$out" "${images[@]}"

# Executables for the symbol readers: ELF from the host compiler (with its symbol table, and
# stripped to the dynamic one), PE from mingw-w64.
mkdir -p "$out/elf_symbols" "$out/coff_symbols"
g++ -O1 "$top/fuzz/symbol_seed.cpp" -o "$out/elf_symbols/symbols.elf"
g++ -O1 -s "$top/fuzz/symbol_seed.cpp" -o "$out/elf_symbols/stripped.elf"
x86_64-w64-mingw32-g++-posix -O1 -static-libgcc -static-libstdc++ "$top/fuzz/symbol_seed.cpp" \
  -o "$out/coff_symbols/symbols.exe"
