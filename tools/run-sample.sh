#!/usr/bin/env bash
# The main job on a built-in sample, from a fresh machine: installs what is missing, builds both
# programs, builds a small European disc image with our own disc builder (real ISO authoring and
# MIPS tools, levels from our level builder), extracts it with the unpacker and converts every
# extracted level with the converter and the identity map the unpacker wrote. Everything lands
# in build/sample; the last line sums up the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
started=$(date +%s%N)

echo "== Installing missing packages"
tools/install-deps.sh
echo "== Building the unpacker and the converter (build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release Wexley1PalExtractor Wexley1BrxRebuilder | tail -n 1

sample=build/sample
rm -rf "$sample"
mkdir -p "$sample"
echo "== Building a European sample disc ($sample/europe.iso)"
bash tests/support/make_test_disc.sh europe "$sample/europe.iso"

echo "== Extracting it into $sample/out"
# The unpacker prints a trace per level; show its one progress line per level as it goes.
build/release/unpacker/Wexley1PalExtractor extract "$sample/europe.iso" "$sample/out" |
  tee "$sample/extract.log" | grep --line-buffered -E '^\[|^Extraction'
extracted=$(grep -c '^\[' "$sample/extract.log")

echo "== Converting every extracted level"
map="$sample/out/.pal-level-identities.txt"
converted=0
while IFS= read -r -d '' level; do
  build/release/converter/Wexley1BrxRebuilder "$level" pal "$map" >/dev/null
  converted=$((converted + 1))
  [ $((converted % 23)) -eq 0 ] && echo "  $converted levels converted"
done < <(find "$sample/out/Worlds" -name '*.brx' ! -name '*_Rebuilt.brx' -print0 | sort -z)

files=$(find "$sample/out" -type f | wc -l)
elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
printf 'Sample done: %d levels extracted and %d converted, %d files written in %s, %d.%03d s\n' \
  "$extracted" "$converted" "$files" "$sample/out" $((elapsed / 1000)) $((elapsed % 1000))
