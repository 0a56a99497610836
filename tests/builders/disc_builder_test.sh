#!/usr/bin/env bash
# The disc builder itself: the images it makes are laid out like mastered discs, and a layout it
# cannot build ends the build with a message and leaves nothing behind.
#   disc_builder_test.sh <disc-builder> <scratch-folder>
# Run with the cache and helper programs of the build (LUMO_TEST_DISC_CACHE,
# LUMO_TEST_DISC_TOOLS), after the fixture has built the shared images.
set -u
here=$(cd "$(dirname "$0")" && pwd)
builder=$1
runner=()
source "$here/../support/cli_cases.sh"
enter_scratch "$2/disc_builder"
scratch=$(pwd)

# ---- Images of the cache: one volume over the whole image, files around the fixed runs ----
# isoinfo (a second ISO9660 reader) lists every file's extent, "<path> <sector> <size>".
isoinfo_extents() {
  isoinfo -l -i "$1" | awk '
    /^Directory listing of / { folder = $4; next }
    /^-/ { match($0, /\[ *[0-9]+ /); sector = substr($0, RSTART + 1, RLENGTH - 2) + 0
           name = $NF; sub(/;.*/, "", name); sub(/\.$/, "", name); print folder name, sector, $5 }'
}
for disc in "europe" "japan" "korea" "usa" "europe --stream-sector 300"; do
  # shellcheck disable=SC2086
  image=$(bash "$builder" --cached $disc) || { fail "$disc: cannot build"; continue; }
  size=$(stat -c %s "$image")
  # xorriso writes a second descriptor set at sector 48, which counts from sector 32.
  for descriptor in 16 48; do
    [ "$(od -An -c -j $((descriptor * 2048)) -N7 "$image" | tr -d ' ')" = '001CD001001' ] ||
      { [ $descriptor = 48 ] && continue; fail "$disc: no primary volume descriptor"; }
    declared=$(($(od -An -tu4 -j $((descriptor * 2048 + 80)) -N4 "$image" | tr -d ' ') * 2048))
    [ $descriptor = 48 ] && declared=$((declared + 32 * 2048))
    [ "$declared" = "$size" ] || fail "$disc: the descriptor at sector $descriptor declares $declared bytes of $size"
  done
  [ $((size % 2048)) = 0 ] || fail "$disc: $size bytes is not whole sectors"
  diff <(isoinfo_extents "$image" | sort) <(awk '$1 == "file" { print $2, $3, $4 }' "$image.manifest" | sort) >diff.txt ||
    fail "$disc: isoinfo reads other extents than the manifest lists: $(head -n 3 diff.txt)"
  # No file crosses a bank or the streams, and everything lies inside the volume.
  problems=$(awk -v sectors=$((size / 2048)) '
    function end(first, bytes) { return first + int((bytes + 2047) / 2048) }
    $1 == "file" { n++; name[n] = $2; first[n] = $3; last[n] = end($3, $4) }
    $1 == "bank" { r++; run[r] = $2; from[r] = $3; to[r] = end($3, $4) }
    $1 == "streams" { r++; run[r] = "streams"; from[r] = $2; to[r] = $2 + $3 }
    END {
      for (i = 1; i <= n; i++) {
        if (last[i] > sectors) print name[i] " ends past the volume"
        for (k = 1; k <= r; k++) if (first[i] < to[k] && from[k] < last[i]) print name[i] " crosses " run[k]
      }
      for (k = 1; k <= r; k++) if (to[k] > sectors) print run[k] " ends past the volume"
    }' "$image.manifest")
  [ -z "$problems" ] || fail "$disc: $(echo "$problems" | head -n 3)"
done
# With the streams among the files, the files after them were laid past them.
image=$(bash "$builder" --cached europe --stream-sector 300)
streams_end=$(awk '$1 == "streams" { print $2 + $3 }' "$image.manifest")
moved=$(awk -v end="$streams_end" '$1 == "file" && $3 >= end' "$image.manifest" | wc -l)
[ "$moved" -gt 0 ] || fail "no file lies after streams that start among the files"

# ---- Layouts that cannot be built ---------------------------------------------------------
# <region> <options> <message pattern>: the build fails with that message and leaves no image.
while IFS='|' read -r region options message; do
  # shellcheck disable=SC2086
  env -u LUMO_TEST_DISC_CACHE bash "$builder" "$region" bad.iso $options </dev/null >/dev/null 2>err.txt
  code=$?
  # shellcheck disable=SC2053
  [[ $code = 1 && "$(cat err.txt)" == $message ]] || fail "$region $options: exit $code, '$(cat err.txt)' (want 1, '$message')"
  [ -z "$(ls -d bad.iso* 2>/dev/null)" ] || fail "$region $options: left $(ls -d bad.iso*)"
done <<'CASES'
europe|--stream-sector 16|make_test_disc.sh: streams at sector 16 lies inside the file system's directories (sectors 0 to *)
europe|--stream-sector 436520|make_test_disc.sh: Common.bnk (sectors 436530 to 437262) overlaps streams (sectors 436520 to *)
korea|--stream-sector 461950|make_test_disc.sh: Ferrule.bnk (sectors 461955 to *) overlaps streams (sectors 461950 to *)
CASES
# Through a cache of its own: the failure reaches the caller, and nothing is kept as built.
export LUMO_TEST_DISC_CACHE=$scratch/cache
bash "$builder" europe copy.iso --stream-sector 16 >/dev/null 2>&1 && fail "a failed build copied from the cache"
[ -e copy.iso ] && fail "a failed build left a copy"
out=$(bash "$builder" --cached europe --stream-sector 16 2>/dev/null) && fail "a failed cached build succeeded"
[ -z "$out" ] || fail "a failed cached build printed '$out'"
[ -z "$(find cache -name done -path '*europe-*')" ] || fail "a failed build was kept as built"

finish "disc builder"
