#!/usr/bin/env bash
# The three programs at the system's limits, one case per invocation: out of memory (ulimit -v)
# is a failure line and exit code 1, never a crash; a write past the file-size limit (ulimit -f)
# fails with the system's reason where the program gives reasons, and leaves no temporary file.
# Linux only: Windows has neither limit.
#   limits_test.sh <case> <scratch-folder> <port> <unpacker> <converter> <disc-builder>
set -u
case_name=$1 scratch=$2/$1 program=$3 extractor=$4 converter=$5 builder=$6
runner=()
source "$(dirname "$0")/../support/cli_cases.sh"
enter_scratch "$scratch"

build_disc europe disc.iso
temporaries() { find "$@" -name '.*.[0-9a-f]*.tmp' | wc -l; }
# The largest level, to convert at a path without spaces.
"$extractor" extract disc.iso ref >/dev/null 2>&1 || fail "unpacker on disc.iso"
cp "$(find ref -name '*.brx' -printf '%s %p\n' | sort -n | tail -n 1 | cut -d ' ' -f 2-)" level.brx

case $case_name in
  memory)
    # Each program runs under a series of address-space limits from the least it loads in: each
    # run ends with exit 0, or 1 and only failure lines, and leaves no crash report; and some
    # run of each did run out of memory, so the series reached the cases it is about.
    export QUILLMERE_CRASH_DIR=$scratch/logs
    runs() {  # runs <name> <out-of-memory text> <command...>
      local name=$1 oom=$2 least=4000 limit code ran_out=0
      shift 2
      # The least limit the program starts under (its usage text, exit 2).
      while (ulimit -v $least && "$1" >/dev/null 2>&1; [ $? = 127 ]); do least=$((least + 1000)); done
      for step in 0 1000 2000 4000 8000 16000 32000 64000 128000; do
        limit=$((least + step))
        rm -rf out copy
        (ulimit -v $limit && "$@" >out.txt 2>err.txt)
        code=$?
        if [ $code = 1 ]; then
          grep -qv '^\(Failed\|Conversion failed\): ' err.txt && fail "$name under ulimit -v $limit: $(head -c 300 err.txt)"
          grep -q "$oom" err.txt && ran_out=1
        elif [ $code != 0 ]; then
          fail "$name under ulimit -v $limit: exit $code: $(head -c 300 err.txt)"
        fi
        [ -z "$(ls -A logs 2>/dev/null)" ] || fail "$name under ulimit -v $limit: a crash report: $(ls logs)"
        rm -rf logs
      done
      [ $ran_out = 1 ] || fail "$name never ran out of memory from ulimit -v $least up"
    }
    runs "port --jobs 1" ': out of memory$' "$program" port disc.iso out --jobs 1
    runs "port --jobs 8" ': out of memory$' "$program" port disc.iso out --jobs 8
    runs "unpacker" '^Failed: std::bad_alloc$' "$extractor" extract disc.iso copy
    runs "converter" '^Failed: std::bad_alloc$' "$converter" level.brx pal ref/.pal-level-identities.txt
    ;;
  filesize)
    # Output goes through pipes: the limit holds for files only.
    too_large="File too large"
    rm -rf out
    err=$( (ulimit -f 100 && "$program" port disc.iso out 2>&1 >/dev/null); echo "exit $?")
    first=$(sed -n 's/^exit //p' <<<"$err")
    [ "$(head -n 1 <<<"$err" | tr -d '\r')" = "Failed: Could not write extracted file: $too_large (Extracting sound banks: out/Worlds/Sound Banks/Common.bnk)" ] ||
      fail "port under ulimit -f 100: $err"
    [ "$first" = 1 ] || fail "port under ulimit -f 100: exit $first"
    [ "$(temporaries out)" = 0 ] || fail "port under ulimit -f 100 left temporary files"

    err=$( (ulimit -f 100 && "$extractor" extract disc.iso copy 2>&1 >/dev/null); echo "exit $?")
    [ "$(tr -d '\r' <<<"$err")" = $'Failed: Could not write extracted file\nexit 1' ] || fail "unpacker under ulimit -f 100: $err"
    [ "$(temporaries copy)" = 0 ] || fail "unpacker under ulimit -f 100 left temporary files"

    # The converter's temporary file is beside its input; an older output stays as it was.
    printf 'older' >level_Rebuilt.brx
    err=$( (ulimit -f 0 && "$converter" level.brx pal ref/.pal-level-identities.txt 2>&1 >/dev/null); echo "exit $?")
    [ "$(tr -d '\r' <<<"$err")" = $'Failed: failed while writing rebuilt BRX output\nexit 1' ] || fail "converter under ulimit -f 0: $err"
    [ "$(temporaries .)" = 0 ] || fail "converter under ulimit -f 0 left temporary files"
    [ "$(cat level_Rebuilt.brx)" = older ] || fail "converter under ulimit -f 0 replaced the older output"
    ;;
  *) fail "unknown case $case_name" ;;
esac

finish "$case_name"
