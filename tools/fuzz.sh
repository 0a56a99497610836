#!/usr/bin/env bash
# Coverage-guided fuzzing of the parsers with libFuzzer (clang), one target at a time.
#
#   tools/fuzz.sh --list                          the targets and their largest input
#   tools/fuzz.sh TARGET SECONDS [CORPUS_DIR...]  build what is missing, then fuzz TARGET for
#                                                 SECONDS on the seeds, the target's regression
#                                                 folder and any extra corpus folders
#
# Everything lives in build/fuzz: the programs, the seeds (rewritten each run), the corpus that
# grows across runs (corpus/TARGET, new inputs go there), findings (findings/TARGET: crash-*,
# leak-*, timeout-*, oom-* files that reproduce with `build/fuzz/fuzz/fuzz_TARGET FILE`) and one
# log per run (logs/). The fuzzer runs at the lowest priority (nice 19), so a long campaign
# leaves the machine to everything else.
#
# Options: -max_len per target (fuzz/targets.txt), -timeout=10 (a slower input is a finding),
# -rss_limit_mb=2048 and -malloc_limit_mb=1024. The time limits count wall-clock time, so on a
# busy machine a timeout-* or slow-unit-* file is a finding only if it is slow on its own:
# time `build/fuzz/fuzz/fuzz_TARGET FILE` and look at the CPU time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
targets_file=fuzz/targets.txt

targets() { grep -E '^[a-z]' "$targets_file"; }

if [ "${1:-}" = "--list" ]; then
  targets | awk '{ printf "%-20s max_len %s\n", $1, $2 }'
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: tools/fuzz.sh --list | TARGET SECONDS [CORPUS_DIR...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
max_len=$(targets | awk -v t="$target" '$1 == t { print $2 }')
if [ -z "$max_len" ]; then
  echo "unknown target $target (see tools/fuzz.sh --list)" >&2
  exit 2
fi

tools/install-deps.sh
build=build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DLUMO_FUZZ=ON -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_BENCHMARKS=OFF >/dev/null
fi
ninja -C "$build" -j2 "fuzz_$target" fuzz_write_seeds >/dev/null

seeds="$build/seeds"
fuzz/write-seeds.sh "$build/fuzz/fuzz_write_seeds" "$seeds"
corpus="$build/corpus/$target"
findings="$build/findings/$target"
logs="$build/logs"
mkdir -p "$corpus" "$findings" "$logs" "$seeds/$target"
regression=tests/fuzz/$target
folders=("$corpus" "$seeds/$target")
[ -d "$regression" ] && folders+=("$regression")
folders+=("$@")

log="$logs/$target-$(date -u +%Y%m%dT%H%M%SZ).log"
TIMEFORMAT='%U %S'
set +e
{ time nice -n 19 "$build/fuzz/fuzz_$target" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "${folders[@]}" >"$log" 2>&1; } 2>"$log.cpu"
status=$?
set -e

read -r user sys <"$log.cpu"
rm -f "$log.cpu"
cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }')
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
found=$(find "$findings" -type f | wc -l)
summary="$target: ${cpu} CPU s, ${execs:-?} runs, ${speed:-?} exec/s, cov ${cov:-?}, ft ${ft:-?}, exit $status,"
summary+=" $found file(s) in $findings; log $log"
echo "$summary" | tee -a "$logs/summary.txt"
exit "$status"
