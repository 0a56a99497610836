#!/usr/bin/env bash
# The converter's command line, run as a user runs it: exit codes, the standard-error line and
# the files left behind, for each case of the table below.
#   cli_test.sh <program> <scratch-folder> [runner...]
# The runner (Wine for the Windows build) is put in front of the program.
set -u
program=$1
scratch=$2
shift 2
runner=("$@")

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1

failures=0
header_only() { printf 'XBR \x10\x00\x00\x00' >"$1"; }  # a level the walk reads completely
twenty_bytes() { header_only "$1"; printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >>"$1"; }

usage='Usage: Wexley1BrxRebuilder <level.brx> [ntsc|pal|japanese] [level-identity-map]'

# check <name> <expected exit> <expected stderr> <args...>
check() {
  local name=$1 code=$2 err=$3
  shift 3
  "${runner[@]}" "$program" "$@" >out.txt 2>err.txt
  local got=$?
  local got_err
  got_err=$(tr -d '\r' <err.txt)
  if [ "$got" != "$code" ] || [ "$got_err" != "$err" ]; then
    echo "FAIL $name: exit $got (want $code), stderr '$got_err' (want '$err')"
    failures=$((failures + 1))
  fi
}

expect_file() {  # expect_file <name> <path> <hex of first 8 bytes, or "absent">
  local got
  if [ -f "$2" ]; then got=$(head -c 8 "$2" | od -An -tx1 | tr -d ' \n'); else got=absent; fi
  if [ "$got" != "$3" ]; then
    echo "FAIL $1: $2 is $got (want $3)"
    failures=$((failures + 1))
  fi
}

pcbr=5043425211000000

header_only level.brx
check "no arguments" 2 "$usage"
check "four arguments" 2 "$usage" level.brx pal map.txt extra
expect_file "usage writes nothing" level_Rebuilt.brx absent

check "upper-case region" 1 "Failed: region must be ntsc, pal, japanese, or korean" level.brx PAL
check "unknown region" 1 "Failed: region must be ntsc, pal, japanese, or korean" level.brx usa

header_only level.BRX
check "upper-case extension" 1 "Failed: input must be an existing .brx file" level.BRX
mkdir -p x.brx
check "folder named .brx" 1 "Failed: input must be an existing .brx file" x.brx
check "missing input" 1 "Failed: input must be an existing .brx file" absent.brx
check "map checked before the input" 1 "Failed: could not open PAL level identity map no-map.txt" absent.brx pal no-map.txt
printf '5 "a.brx"\n5 "b.brx"\n' >conflict.txt
check "conflicting map" 1 "Failed: conflicting PAL level identity 5" level.brx pal conflict.txt

for region in "" ntsc pal japanese korean; do
  rm -f level_Rebuilt.brx
  check "region '$region' accepted" 0 "" level.brx $region
  expect_file "region '$region' output" level_Rebuilt.brx $pcbr
done
if [ "$(tr -d '\r' <out.txt | tail -n 1)" != "Rebuilt file: level_Rebuilt.brx" ]; then
  echo "FAIL final line: $(tail -n 1 out.txt)"
  failures=$((failures + 1))
fi

printf '9 "Keeper'"'"'s Study.brx"\r\n' >map.txt
check "map with a good record" 0 "" level.brx pal map.txt

mkdir -p dir
header_only dir/level.brx
printf 'older output that is longer' >dir/level_Rebuilt.brx
check "output beside a nested input" 0 "" dir/level.brx
expect_file "older output replaced" dir/level_Rebuilt.brx $pcbr
if [ "$(stat -c %s dir/level_Rebuilt.brx)" != 8 ]; then
  echo "FAIL older output not truncated"
  failures=$((failures + 1))
fi

twenty_bytes early.brx
check "walk ends early" 1 "Failed: BRX walk ended before EOF at offset 8 of 20" early.brx ntsc
expect_file "no output after a failed walk" early_Rebuilt.brx absent

mkdir -p blocked_Rebuilt.brx.tmp
header_only blocked.brx
check "temporary file blocked" 1 "Failed: could not create rebuilt BRX output" blocked.brx
mkdir -p final_Rebuilt.brx
header_only final.brx
check "final name is a folder" 1 "Failed: failed while writing rebuilt BRX output" final.brx
expect_file "no temporary left" final_Rebuilt.brx.tmp absent

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all converter command-line cases passed"
