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
# -rss_limit_mb=2048 and -malloc_limit_mb=1024. libFuzzer's time limits count wall-clock time;
# see below for timeouts and slow units on a busy machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
targets_file=fuzz/targets.txt

targets() { grep -E '^[a-z]' "$targets_file"; }

# Prints the targets that can be built now; with "all", also those whose parser has not landed.
list() {
  targets | while read -r name max_len _ needs; do
    if [ "$needs" = "-" ] || [ -e "$needs" ]; then
      printf '%-20s max_len %s\n' "$name" "$max_len"
    elif [ "${1:-}" = all ]; then
      printf '%-20s max_len %s (waits for %s)\n' "$name" "$max_len" "$needs"
    fi
  done
}

if [ "${1:-}" = "--list" ]; then
  list all
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: tools/fuzz.sh --list | TARGET SECONDS [CORPUS_DIR...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
max_len=$(list | awk -v t="$target" '$1 == t { print $3 }')
if [ -z "$max_len" ]; then
  echo "unknown target $target, or its parser has not landed (see tools/fuzz.sh --list)" >&2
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

# Fuzz until the time is up or a finding stops the fuzzer. The time limits count wall-clock
# time, so an input that timed out is run again alone: if its CPU time is below the limit, the
# machine was only busy, the input goes aside (findings/TARGET/busy/) and fuzzing goes on for
# the rest of the time. Slow units (also wall-clock) are checked the same way at the end.
timeout=10
cpu_alone() {  # CPU seconds of one run of the target on one input
  local user sys
  { time "$build/fuzz/fuzz_$target" "$1" >/dev/null 2>&1; } 2>"$logs/.cpu" || true
  read -r user sys <"$logs/.cpu"
  rm -f "$logs/.cpu"
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }'
}
set_aside_if_fast() {  # set_aside_if_fast FILE: true when FILE was only slow on a busy machine
  local alone
  alone=$(cpu_alone "$1")
  awk -v c="$alone" -v t="$timeout" 'BEGIN { exit !(c < t) }' || return 1
  mkdir -p "$findings/busy"
  mv "$1" "$findings/busy/"
  echo "$target: $(basename "$1") takes $alone CPU s alone; the machine was busy" | tee -a "$log"
}
cpu_total=0
execs_total=0
deadline=$(( $(date +%s) + seconds ))
TIMEFORMAT='%U %S'
while :; do
  left=$(( deadline - $(date +%s) ))
  [ "$left" -gt 0 ] || break
  log="$logs/$target-$(date -u +%Y%m%dT%H%M%SZ).log"
  set +e
  { time nice -n 19 "$build/fuzz/fuzz_$target" -max_len="$max_len" -timeout=$timeout -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -max_total_time="$left" -print_final_stats=1 \
      -artifact_prefix="$findings/" "${folders[@]}" >"$log" 2>&1; } 2>"$log.cpu"
  status=$?
  set -e
  read -r user sys <"$log.cpu"
  rm -f "$log.cpu"
  cpu_total=$(awk -v t="$cpu_total" -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", t + u + s }')
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  execs_total=$(( execs_total + ${execs:-0} ))
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  [ -n "$last" ] && cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last") && ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  [ "$status" -ne 0 ] || break
  artifact=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
  case $(basename "${artifact:-none}") in
    timeout-*)
      if set_aside_if_fast "$artifact"; then
        status=0
        continue
      fi
      ;;
  esac
  break
done
for unit in "$findings"/slow-unit-*; do
  [ -f "$unit" ] && { set_aside_if_fast "$unit" || true; }
done

speed=$(awk -v n="$execs_total" -v c="$cpu_total" 'BEGIN { printf "%.0f", (c > 0 ? n / c : 0) }')
found=$(find "$findings" -maxdepth 1 -type f | wc -l)
summary="$target: ${cpu_total} CPU s, $execs_total runs, $speed runs per CPU s, cov ${cov:-?}, ft ${ft:-?},"
summary+=" exit $status, $found finding(s) in $findings; last log $log"
echo "$summary" | tee -a "$logs/summary.txt"
exit "$status"
