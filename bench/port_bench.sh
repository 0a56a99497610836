#!/usr/bin/env bash
# The whole job on a realistic disc, timed from outside (bench/compare.sh: GNU time, the two
# commands in turn, medians), each figure beside its floor in the same run:
#   1. Wexley1Port port (default jobs) against the same work done serially, as a user does it
#      today: the unpacker, then the converter once per level (goal: at most 0.6 x);
#   2. its peak resident memory against jobs x (largest level + its converted output) + 64 MiB;
#   3. the run with SHA-256 digests against the same run with the digests skipped (goal: the
#      manifest costs at most 10 % of the wall time), beside the digests' own floor: the bytes
#      hashed at libcrypto's raw SHA-256 rate on this machine, spread over the cores;
#   4. the port's wall time against the floor of a parallel job: its CPU time with one conversion
#      worker divided by the cores.
#   bench/port_bench.sh <build-folder> <work-folder> [region] [scale] [runs]
# The disc is built once in the work folder (make_test_disc.sh --scale, default korea at 2).
# Every figure is for the processors the script may run on: `taskset -c 0,1 bench/port_bench.sh
# ...` shows a two-core machine on a larger one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$2
region=${3:-korea}
scale=${4:-2}
runs=${5:-3}
mkdir -p "$work"
work=$(cd "$work" && pwd)
port=$build/port/Wexley1Port
extractor=$build/unpacker/Wexley1PalExtractor
converter=$build/converter/Wexley1BrxRebuilder
runner=$build/bench/port_run
image=$work/$region-scale$scale.iso
[ -f "$image" ] || bash "$top/builders/make_test_disc.sh" "$region" "$image" --scale "$scale" >/dev/null

case $region in
  europe) word=pal; map=yes ;;
  japan) word=japanese; map=no ;;
  korea) word=korean; map=yes ;;
esac
extract_word=""
[ "$region" = korea ] && extract_word=korean

# The serial job, as one command.
serial=$work/serial.sh
cat >"$serial" <<SERIAL
#!/usr/bin/env bash
set -e
rm -rf "$work/serial"
"$extractor" extract "$image" "$work/serial" $extract_word >/dev/null
find "$work/serial" -name '*.brx' ! -name '*_Rebuilt.brx' -print0 | sort -z | while IFS= read -r -d '' level; do
  if [ $map = yes ]; then "$converter" "\$level" $word "$work/serial/.pal-level-identities.txt" >/dev/null
  else "$converter" "\$level" $word >/dev/null; fi
done
SERIAL
chmod +x "$serial"

echo "== 1. Wexley1Port port (default jobs) vs the unpacker then every conversion, serially"
bash "$top/bench/compare.sh" "$runs" "rm -rf '$work/port' && exec '$port' port '$image' '$work/port' $extract_word" "$serial"
diff -rq --exclude=SHA256SUMS --exclude=.Wexley1Port.record "$work/serial" "$work/port" && echo "(the two trees are identical)"

echo "== 2. Peak memory of Wexley1Port port against its bound"
jobs=$(nproc)
largest=$(find "$work/port" -name '*_Rebuilt.brx' -printf '%s %p\n' | sort -n | tail -n 1)
largest_output=${largest%% *}
largest_path=${largest#* }
largest_level=$(stat -c %s "${largest_path%_Rebuilt.brx}.brx")
bound=$(( jobs * (largest_level + largest_output) + 64 * 1048576 ))
echo "largest level $largest_level bytes, its output $largest_output bytes, $jobs jobs: bound $((bound / 1048576)) MiB"
/usr/bin/time -f 'peak resident %M KiB, wall %e s' sh -c "rm -rf '$work/port' && exec '$port' port '$image' '$work/port' $extract_word >/dev/null"

echo "== 3. Digests on vs off (the same run, SHA-256 skipped)"
bash "$top/bench/compare.sh" "$runs" "rm -rf '$work/hash' && exec '$runner' '$image' '$work/hash' hash $extract_word" \
  "rm -rf '$work/hash' && exec '$runner' '$image' '$work/hash' no-hash $extract_word"
hashed=$(du -sb --exclude=SHA256SUMS --exclude=.Wexley1Port.record "$work/port" | cut -f1)
# libcrypto's EVP SHA-256 (what the port's digests use on Linux), 1 MiB at a time, one core.
rate=$(openssl speed -seconds 2 -bytes 1048576 -evp sha256 2>/dev/null | awk '/^sha256/ {sub(/k$/, "", $2); print $2 * 1000}')
awk -v bytes="$hashed" -v rate="$rate" -v cores="$jobs" 'BEGIN {
  cpu = bytes / rate
  printf "bytes hashed: %d; raw SHA-256 rate %.2f GB/s on one core: %.2f CPU-s of digests at the least,\n", bytes, rate / 1e9, cpu
  printf "%.2f s of wall time wherever the %d cores are otherwise busy (only idle core time can hide it)\n", cpu / cores, cores
}'

echo "== 4. Wexley1Port port against the floor of a parallel job (CPU time with --jobs 1, over $jobs cores)"
for n in 1 2 3; do
  rm -rf "$work/port"
  /usr/bin/time -f '%U %S' -o "$work/jobs1.time" "$port" port "$image" "$work/port" $extract_word --jobs 1 >/dev/null
  rm -rf "$work/port"
  /usr/bin/time -f '%e' -o "$work/jobsN.time" "$port" port "$image" "$work/port" $extract_word >/dev/null
  awk -v cores="$jobs" -v wall="$(cat "$work/jobsN.time")" '{ floor = ($1 + $2) / cores
    printf "run %d: CPU with --jobs 1 %.2f s, floor %.2f s; default jobs wall %.2f s: %.2f x the floor\n", '"$n"', $1 + $2, floor, wall, wall / floor }' "$work/jobs1.time"
done
