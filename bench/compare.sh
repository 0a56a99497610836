#!/usr/bin/env bash
# Times two whole commands in turn (A B A B ...) with GNU time and prints, for each, the median
# wall, CPU (user + system) and peak resident memory, then the median of the pairwise ratios A/B:
# pairing keeps the ratio meaningful while the machine's speed drifts. One untimed warm-up run of
# each comes first (none with COMPARE_WARMUP=0, for commands that take minutes). Each command is
# one shell string; its output is thrown away.
#   bench/compare.sh <runs> <command A> <command B>
set -euo pipefail
runs=$1
a=$2
b=$3
times=$(mktemp -d)
trap 'rm -rf "$times"' EXIT

if [ "${COMPARE_WARMUP:-1}" != 0 ]; then
  sh -c "$a" >/dev/null 2>&1
  sh -c "$b" >/dev/null 2>&1
fi
for ((i = 0; i < runs; ++i)); do
  for side in a b; do
    command=$a
    [ "$side" = b ] && command=$b
    /usr/bin/time -f '%e %U %S %M' -a -o "$times/$side" sh -c "$command" >/dev/null 2>&1 ||
      { echo "command $side failed: $command" >&2; exit 1; }
  done
done

paste -d ' ' "$times/a" "$times/b" | awk '
  function median(values, n,    i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && values[j - 1] > values[j]; --j) { t = values[j]; values[j] = values[j - 1]; values[j - 1] = t }
    return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
  }
  { n++; aw[n] = $1; ac[n] = $2 + $3; am[n] = $4 / 1024; bw[n] = $5; bc[n] = $6 + $7; bm[n] = $8 / 1024
    rw[n] = $1 / $5; rc[n] = $6 + $7 > 0 ? ($2 + $3) / ($6 + $7) : 0 }
  END {
    printf "A: wall %.3f s, cpu %.3f s, peak %.1f MiB (medians of %d runs)\n", median(aw, n), median(ac, n), median(am, n), n
    printf "B: wall %.3f s, cpu %.3f s, peak %.1f MiB\n", median(bw, n), median(bc, n), median(bm, n)
    printf "A/B: wall %.3f, cpu %.3f (medians of the pairs)\n", median(rw, n), median(rc, n)
  }'
