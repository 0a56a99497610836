#!/usr/bin/env bash
# The whole job on realistic discs, timed from outside (bench/compare.sh: GNU time, the two
# commands in turn, medians), each figure beside its floor in the same run:
#   1. Wexley1Port port (default jobs) against the same work done serially, as a user does it
#      today: the unpacker, then the converter once per level (goal: at most 0.6 x);
#   2. its peak resident memory against jobs x (largest level + its converted output) + 64 MiB;
#   3. the run with SHA-256 digests against the same run with the digests skipped (goal: the
#      manifest costs at most 10 % of the wall time), beside the digests' own floor: the bytes
#      hashed at libcrypto's raw SHA-256 rate on this machine, spread over the cores;
#   4. the port's wall time against the floor of a parallel job: its CPU time with one conversion
#      worker divided by the cores; beside it the floor of writing: the output's bytes written
#      into one file;
#   5. Wexley1Port check against Wexley1Port port on the same image (goal: at most 1 x);
#   6. the run as a drop makes it, the whole image's SHA-256 taken for the record, against the
#      same run without it (as port makes it), beside that digest's own floor: the image read and
#      hashed alone.
#
#   bench/port_bench.sh <build-folder> <work-folder> [region] [scales] [runs] [parts]
#
# scales: one disc scale (make_test_disc.sh --scale) or several, comma-separated (default: korea
# at 2); a European disc of scale 16 is a full-size one (about 4.6 GB, content past 4 GiB). With
# several scales, a table of the figures by scale ends the output, to show how time and memory
# grow with the disc. parts: the numbers above to run, comma-separated (default all). Each
# disc is built once into the work folder and kept there for the next run (delete the large
# ones when done); the runs write one output tree at a time into the work folder and remove it
# when the scale is done. bench/compare.sh warms up each command once unless COMPARE_WARMUP=0.
# Every figure is for the processors the script may run on: `taskset -c 0,1 bench/port_bench.sh
# ...` shows a two-core machine on a larger one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$2
region=${3:-korea}
scales=${4:-2}
runs=${5:-3}
parts=,${6:-1,2,3,4,5,6},
mkdir -p "$work"
work=$(cd "$work" && pwd)
port=$build/port/Wexley1Port
extractor=$build/unpacker/Wexley1PalExtractor
converter=$build/converter/Wexley1BrxRebuilder
runner=$build/bench/port_run
out=$work/out
jobs=$(nproc)
growth=$work/growth.txt
: >"$growth"

case $region in
  europe) word=pal; map=yes ;;
  japan) word=japanese; map=no ;;
  korea) word=korean; map=yes ;;
  *) echo "unknown region $region" >&2; exit 2 ;;
esac
extract_word=""
[ "$region" = korea ] && extract_word=korean
# Whether this build's Wexley1Port has the check command.
has_check=no
"$port" --help 2>/dev/null | grep -qw check && has_check=yes

# The medians of compare.sh's output: "A: wall <s> s, cpu <s> s, peak <MiB> MiB" and the ratios.
field() { sed -n "s/^$1: wall \([0-9.]*\) s, cpu \([0-9.]*\) s, peak \([0-9.]*\) MiB.*/\\$2/p" "$3"; }
ratio() { sed -n 's/^A\/B: wall \([0-9.]*\),.*/\1/p' "$1"; }

bench_scale() {
  local scale=$1 image serial row
  image=$work/$region-scale$scale.iso
  [ -f "$image" ] || bash "$top/builders/make_test_disc.sh" "$region" "$image" --scale "$scale" >/dev/null
  rm -rf "$image.media"  # the movies' sources, which only the tests compare with
  echo "#### $region disc at scale $scale: $(stat -c %s "$image") bytes, $(du -B1 "$image" | cut -f1) bytes of data"
  row="$scale $(stat -c %s "$image") $(du -B1 "$image" | cut -f1)"
  # Read once, so that no timed run pays for bringing the image in (as far as memory holds it).
  cat "$image" >/dev/null

  # The serial job, as one command. Both sides write the same folder, one tree at a time: a
  # full-size disc's output tree is about 20 GB.
  serial=$work/serial.sh
  cat >"$serial" <<SERIAL
#!/usr/bin/env bash
set -e
rm -rf "$out"
"$extractor" extract "$image" "$out" $extract_word >/dev/null
find "$out" -name '*.brx' ! -name '*_Rebuilt.brx' -print0 | sort -z | while IFS= read -r -d '' level; do
  if [ $map = yes ]; then "$converter" "\$level" $word "$out/.pal-level-identities.txt" >/dev/null
  else "$converter" "\$level" $word >/dev/null; fi
done
SERIAL
  chmod +x "$serial"
  local port_command="rm -rf '$out' && '$port' port '$image' '$out' $extract_word && cp '$out/SHA256SUMS' '$work/port.sums'"

  if [[ $parts == *,1,* || $parts == *,2,* ]]; then
    echo "== 1. Wexley1Port port (default jobs) vs the unpacker then every conversion, serially"
    bash "$top/bench/compare.sh" "$runs" "$port_command" "$serial" | tee "$work/serial.txt"
    # The serial tree is the last one written: it must be what the port recorded, file for file.
    cp "$work/port.sums" "$out/SHA256SUMS"
    "$port" verify "$out" | tail -n 1
    row="$row $(field A 1 "$work/serial.txt") $(field B 1 "$work/serial.txt") $(ratio "$work/serial.txt")"
  else
    row="$row - - -"
  fi

  if [[ $parts == *,2,* ]]; then
    echo "== 2. Peak memory of Wexley1Port port against its bound"
    local largest largest_output largest_path largest_level bound peak
    largest=$(find "$out" -name '*_Rebuilt.brx' -printf '%s %p\n' | sort -n | tail -n 1)
    largest_output=${largest%% *}
    largest_path=${largest#* }
    largest_level=$(stat -c %s "${largest_path%_Rebuilt.brx}.brx")
    bound=$((jobs * (largest_level + largest_output) + 64 * 1048576))
    peak=$(field A 3 "$work/serial.txt")
    echo "largest level $largest_level bytes, its output $largest_output bytes, $jobs jobs: bound $((bound / 1048576)) MiB;" \
      "peak resident $peak MiB (the median of part 1's runs)"
    row="$row $peak $((bound / 1048576))"
  else
    row="$row - -"
  fi
  rm -rf "$out"

  if [[ $parts == *,3,* ]]; then
    echo "== 3. Digests on vs off (the same run, SHA-256 skipped)"
    bash "$top/bench/compare.sh" "$runs" "rm -rf '$out' && exec '$runner' '$image' '$out' hash $extract_word" \
      "rm -rf '$out' && exec '$runner' '$image' '$out' no-hash $extract_word"
    local hashed rate
    hashed=$(du -sb --exclude=SHA256SUMS --exclude=.Wexley1Port.record "$out" | cut -f1)
    rm -rf "$out"
    # libcrypto's EVP SHA-256 (what the port's digests use on Linux), 1 MiB at a time, one core.
    rate=$(openssl speed -seconds 2 -bytes 1048576 -evp sha256 2>/dev/null | awk '/^sha256/ {sub(/k$/, "", $2); print $2 * 1000}')
    awk -v bytes="$hashed" -v rate="$rate" -v cores="$jobs" 'BEGIN {
      cpu = bytes / rate
      printf "bytes hashed: %d; raw SHA-256 rate %.2f GB/s on one core: %.2f CPU-s of digests at the least,\n", bytes, rate / 1e9, cpu
      printf "%.2f s of wall time wherever the %d cores are otherwise busy (only idle core time can hide it)\n", cpu / cores, cores
    }'
  fi

  if [[ $parts == *,4,* ]]; then
    echo "== 4. Wexley1Port port against the floor of a parallel job (CPU time with --jobs 1, over $jobs cores)"
    local n written
    : >"$work/floors.txt"
    for ((n = 1; n <= runs; n++)); do
      rm -rf "$out"
      /usr/bin/time -f '%U %S' -o "$work/jobs1.time" "$port" port "$image" "$out" $extract_word --jobs 1 >/dev/null
      rm -rf "$out"
      /usr/bin/time -f '%e' -o "$work/jobsN.time" "$port" port "$image" "$out" $extract_word >/dev/null
      written=$(du -sb "$out" | cut -f1)
      rm -rf "$out"
      awk -v n="$n" -v cores="$jobs" -v wall="$(cat "$work/jobsN.time")" -v floors="$work/floors.txt" '{
        floor = ($1 + $2) / cores
        printf "run %d: CPU with --jobs 1 %.2f s, floor %.2f s; default jobs wall %.2f s: %.2f x the floor\n", n, $1 + $2, floor, wall, wall / floor
        printf "%.2f %.2f\n", floor, wall / floor >> floors }' "$work/jobs1.time"
    done
    # The floor and ratio of the run with the median ratio.
    row="$row $(sort -n -k2 "$work/floors.txt" | awk '{ f[NR] = $1; r[NR] = $2 } END { m = int((NR + 1) / 2); print f[m], r[m] }')"
    # Writing is the other floor: the same bytes written into one file in 4 MiB blocks, as fast
    # as this file system takes them (on a large disc the output outgrows the page cache).
    /usr/bin/time -f '%e' -o "$work/write.time" dd if=/dev/zero of="$work/floor.bin" bs=4M count=$((written >> 22)) status=none
    rm -f "$work/floor.bin"
    echo "writing the $written bytes of the output into one file: $(cat "$work/write.time") s"
    row="$row $(cat "$work/write.time")"
    rm -f "$work/floors.txt"
  else
    row="$row - - -"
  fi

  if [[ $parts == *,5,* ]]; then
    echo "== 5. Wexley1Port check vs Wexley1Port port on the same image"
    if [ $has_check = yes ]; then
      bash "$top/bench/compare.sh" "$runs" "'$port' check '$image'" "$port_command" | tee "$work/check.txt"
      rm -rf "$out"
      row="$row $(field A 1 "$work/check.txt") $(ratio "$work/check.txt")"
    else
      echo "Wexley1Port check is absent from this build (its --help does not name it): not timed"
      row="$row absent -"
    fi
  else
    row="$row - -"
  fi
  if [[ $parts == *,6,* ]]; then
    echo "== 6. The image's digest for the record on vs off (a drop's run against port's)"
    bash "$top/bench/compare.sh" "$runs" "rm -rf '$out' && exec '$runner' '$image' '$out' image-digest $extract_word" \
      "rm -rf '$out' && exec '$runner' '$image' '$out' hash $extract_word"
    rm -rf "$out"
    # The floor: the image read once and hashed on one core, by libcrypto as the port does it.
    /usr/bin/time -f '%e' -o "$work/digest.time" openssl dgst -sha256 "$image" >/dev/null
    echo "the image read and hashed alone: $(cat "$work/digest.time") s"
    rm -f "$work/digest.time"
  fi
  echo "$row" >>"$growth"
}

IFS=, read -r -a scale_list <<<"$scales"
for scale in "${scale_list[@]}"; do bench_scale "$scale"; done
rm -f "$work/port.sums" "$work/serial.sh" "$work/jobs1.time" "$work/jobsN.time" "$work/write.time" "$work/floors.txt" \
  "$work/serial.txt" "$work/check.txt"

if [ ${#scale_list[@]} -gt 1 ]; then
  echo "#### By scale ($region, $jobs processors; seconds and MiB; medians)"
  echo "(GB: the image's size and the bytes of data in it; ratio: port / serial; x floor: the port's"
  echo "wall time over the CPU floor; write: writing the output's bytes; x port: check / port)"
  awk 'BEGIN { printf "%5s %6s %6s %8s %8s %6s %7s %6s %8s %7s %8s %8s %6s\n", "scale", "GB", "data", "port s", "serial s",
                 "ratio", "peak", "bound", "floor s", "x floor", "write s", "check s", "x port" }
       { printf "%5s %6.2f %6.2f %8s %8s %6s %7s %6s %8s %7s %8s %8s %6s\n", $1, $2 / 1e9, $3 / 1e9, $4, $5, $6, $7, $8, $9, $10,
                $11, $12, $13 }' "$growth"
fi
