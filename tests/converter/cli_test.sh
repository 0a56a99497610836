#!/usr/bin/env bash
# The converter's command line, run as a user runs it: exit codes, the standard-error line and
# the files left behind, for each case of the table below.
#   cli_test.sh <program> <scratch-folder> [runner...]
# The runner (Wine for the Windows build) is put in front of the program.
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$1
scratch=$2
shift 2
runner=("$@")
source "$here/../support/cli_cases.sh"

enter_scratch "$scratch"

zeros() { head -c "$1" /dev/zero; }
# The smallest complete level (112 bytes): the header, then a North American world with no
# debug names, no sound bank, an empty splice and option list, empty references and header
# string, an empty shader table, no objects, padding to 16 and no textures.
# minimal_level <file> [tables]: with tables 1 (PAL) or 2 (Japanese, Korean), the world also
# carries that many empty localization tables and the fixed localization asset table.
minimal_level() {
  local tables=${2:-0} padding=5
  {
    printf 'XBR \x10\x00\x00\x00'
    printf '\x00\xff\xff'; zeros 4; zeros $((2 * tables)); zeros 12; printf '\xff\xff'
    zeros 32; zeros 2; zeros 32
    if [ "$tables" != 0 ]; then zeros 448; padding=$(((16 - (107 + 2 * tables + 448) % 16) % 16)); fi
    zeros 10; zeros 2; zeros $padding
  } >"$1"
}
with_tail() { minimal_level "$1"; zeros 12 >>"$1"; }  # 124 bytes

usage='Usage: Wexley1BrxRebuilder <level.brx> [ntsc|pal|japanese] [level-identity-map]'

expect_file() {  # expect_file <name> <path> <hex of first 8 bytes, or "absent">
  local got
  if [ -f "$2" ]; then got=$(head -c 8 "$2" | od -An -tx1 | tr -d ' \n'); else got=absent; fi
  if [ "$got" != "$3" ]; then
    fail "$1: $2 is $got (want $3)"
  fi
}

pcbr=5043425211000000

minimal_level level.brx
check "no arguments" 2 "$usage"
check "four arguments" 2 "$usage" level.brx pal map.txt extra
expect_file "usage writes nothing" level_Rebuilt.brx absent

check "upper-case region" 1 "Failed: region must be ntsc, pal, japanese, or korean" level.brx PAL
check "unknown region" 1 "Failed: region must be ntsc, pal, japanese, or korean" level.brx usa

minimal_level level.BRX
check "upper-case extension" 1 "Failed: input must be an existing .brx file" level.BRX
mkdir -p x.brx
check "folder named .brx" 1 "Failed: input must be an existing .brx file" x.brx
check "missing input" 1 "Failed: input must be an existing .brx file" absent.brx
check "map checked before the input" 1 "Failed: could not open PAL level identity map no-map.txt" absent.brx pal no-map.txt
printf '5 "a.brx"\n5 "b.brx"\n' >conflict.txt
check "conflicting map" 1 "Failed: conflicting PAL level identity 5" level.brx pal conflict.txt

minimal_level pal.brx 1
minimal_level japanese.brx 2
for region in "" ntsc pal japanese korean; do
  case $region in
    pal) input=pal ;;
    japanese | korean) input=japanese ;;
    *) input=level ;;
  esac
  rm -f ${input}_Rebuilt.brx
  check "region '$region' accepted" 0 "" $input.brx $region
  expect_file "region '$region' output" ${input}_Rebuilt.brx $pcbr
done
check "ntsc level" 0 "" level.brx
if [ "$(tr -d '\r' <out.txt | tail -n 1)" != "Rebuilt file: level_Rebuilt.brx" ]; then
  fail "final line: $(tail -n 1 out.txt)"
fi

printf '9 "Keeper'"'"'s Study.brx"\r\n' >map.txt
check "map with a good record" 0 "" pal.brx pal map.txt

mkdir -p dir
minimal_level dir/level.brx
zeros 4096 >dir/level_Rebuilt.brx
check "output beside a nested input" 0 "" dir/level.brx
expect_file "older output replaced" dir/level_Rebuilt.brx $pcbr
if ! cmp -s dir/level_Rebuilt.brx level_Rebuilt.brx; then
  fail "older output not truncated"
fi

# The texture section runs to the end of the file: bytes after the last texture are texture data
# that nothing refers to, and the empty PC texture data block replaces them.
with_tail tail.brx
check "bytes after the textures" 0 "" tail.brx ntsc
if ! cmp -s tail_Rebuilt.brx level_Rebuilt.brx; then
  fail "bytes after the textures are not replaced"
fi
head -c 100 level.brx >cut.brx
check "walk cut short" 1 "Failed: Unexpected EOF at 0x63" cut.brx ntsc
expect_file "no output after a failed walk" cut_Rebuilt.brx absent

# The level's name fits in a file name; its output's name, 12 bytes longer, does not.
long=$(printf 'v%.0s' $(seq 244))
minimal_level "$long.brx"
check "output name too long" 1 "Failed: could not create rebuilt BRX output" "$long.brx"
rm -f "$long.brx"
# The name earlier versions wrote to first is no longer in the way.
mkdir -p old_Rebuilt.brx.tmp
minimal_level old.brx
check "folder at the old temporary name" 0 "" old.brx
expect_file "written beside the old temporary name" old_Rebuilt.brx $pcbr
mkdir -p final_Rebuilt.brx
minimal_level final.brx
check "final name is a folder" 1 "Failed: failed while writing rebuilt BRX output" final.brx
leftovers=$(find . -maxdepth 1 -name '.*.tmp' | wc -l)
if [ "$leftovers" != 0 ]; then
  fail "temporary files left: $leftovers"
fi

finish converter
