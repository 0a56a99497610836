#!/usr/bin/env bash
# The unpacker's command line, run as a user runs it: exit codes, the standard-error line and
# the identity map left behind, for each case of the table below. The disc images are built on
# this host by the disc builder, also when the program under test is the Windows one.
#   cli_test.sh <part> <program> <scratch-folder> <disc-builder> [runner...]
# The part is "usage" (command lines refused or failing before any extraction) or a region
# (europe, japan, korea, usa: that release's rows of the table and its further cases), so that
# the parts run side by side. The runner (Wine for the Windows build) is put in front of the
# program.
set -u
here=$(cd "$(dirname "$0")" && pwd)
part=$1
program=$2
scratch=$3/$part
builder=$4
shift 4
runner=("$@")
source "$here/../support/cli_cases.sh"

enter_scratch "$scratch"

case $part in
  usage) regions=(europe) ;;
  europe | japan | korea | usa) regions=("$part") ;;
  *) echo "unknown part $part"; exit 1 ;;
esac
for region in "${regions[@]}"; do
  bash "$builder" $region $region.iso || { echo "cannot build the $region image"; exit 1; }
done

usage='Usage: Wexley1PalExtractor extract <pal-japanese-or-korean.iso> <output-folder> [pal|japanese|korean]'
region_error='region must be pal, japanese or korean'
# A successful run: no standard-error text, exit code 0.
completed=''
no_pal='Failed: PAL/Japanese executable (SCES/SCED/SCPS) was not found'
no_korean='Failed: Korean executable SCKA_208.57 was not found'
japanese_pal='Failed: Use automatic extraction for a Japanese SCPS ISO'

# map_records <folder>: the identities of the map in file order, or "absent".
map_records() {
  if [ -f "$1/.pal-level-identities.txt" ]; then tr -d '\r' <"$1/.pal-level-identities.txt" | awk '{ print $1 }'
  else echo absent; fi
}

if [ "$part" = usage ]; then
  check "no arguments" 2 "$usage"
  check "no output folder" 2 "$usage" extract europe.iso
  check "five arguments" 2 "$usage" extract europe.iso out pal extra
  check "command word Extract" 2 "$usage" Extract europe.iso out
  check "command word EXTRACT" 2 "$usage" EXTRACT europe.iso out pal
  check "region word PAL" 2 "$region_error" extract europe.iso out PAL
  check "region word usa" 2 "$region_error" extract europe.iso out usa
  [ -e out ] && fail "a refused command line created the output folder"
  # An empty fourth argument is the same as none.
  check "empty region word" 0 "$completed" extract europe.iso out ""

  check "missing image" 1 "Failed: Could not open ISO" extract absent.iso out
  head -c 40000 /dev/zero >zeros.iso
  check "not an image" 1 "Failed: Not an ISO9660 image" extract zeros.iso out
  finish "unpacker $part"
fi

# The sound bank and cutscene lines a run prints, from the builder's manifest; paths with the platform's
# separator.
sep=/
[ ${#runner[@]} -gt 0 ] && sep='\\'  # awk -v turns the two into one
# bank_lines <image> <output folder as given>: the sound bank lines.
bank_lines() {
  awk -v out="$2" -v sep="$sep" '$1 == "bank" {
    printf "Sound bank: %s%sWorlds%sSound Banks%s%s (%s bytes)\n", out, sep, sep, sep, $2, $4 }' "$1.manifest"
}
expected_cutscene_lines() {
  awk -v sep="$sep" '
    $1 == "track" { tracks[$2]++ }
    $1 == "cutscene" { n++; index_[n] = $2; identity[n] = $5; source[n] = $6 }
    END {
      for (i = 1; i <= n; i++) {
        cmd = "stat -c %s \"" source[i] "\""; cmd | getline size; close(cmd)
        printf "Cutscene %d: identity=0x%x out%sCutscenes%sCutscene_%02d.m2v (%d bytes), %d language audio stream(s)\n",
               index_[i], identity[i], sep, sep, index_[i], size, tracks[index_[i]]
      }
    }' "$1.manifest"
}

# Every release with every region word: exit code, error line, and the identity map.
expected_identities() { awk '$1 == "level" { print $6 }' "$1.manifest"; }

# After a successful run: the last line, one progress line per level (the last one names the
# last level's file with the platform's separators), and every file the disc builder listed
# for the levels with its size.
psep=/
[ ${#runner[@]} -gt 0 ] && psep='\'
check_levels() {  # check_levels <name> <image>
  local name=$1 image=$2 last want
  [ "$(tr -d '\r' <out.txt | tail -n 1)" = "Extraction completed successfully." ] || fail "$name: last line"
  local levels
  levels=$(awk '$1 == "level"' "$image.manifest" | wc -l)
  [ "$(tr -d '\r' <out.txt | grep -c '^\[[A-Za-z]* [0-9]*/46\] ')" = "$levels" ] || fail "$name: progress lines"
  last=$(tr -d '\r' <out.txt | grep '^\[[A-Za-z]* 46/46\] ' | tail -n 1)
  want="out${psep}Worlds${psep}Clocktower${psep}Quillmere Finale${psep}"
  case $last in *" $want"*"${psep}Quillmere Finale.brx") ;; *) fail "$name: last progress line '$last'" ;; esac
  # Sizes of the whole output folder in one pass (a stat per file would fork a thousand times).
  local path
  while IFS= read -r path; do
    fail "$name: out/$path"
  done < <(awk 'NR == FNR { sizes[substr($0, index($0, " ") + 1)] = $1; next }
                $1 == "expect" { path = $0; sub(/^expect [^ ]+ [^ ]+ /, "", path); if (sizes[path] != $2) print path }' \
             <(find out -type f -printf '%s %P\n') "$image.manifest")
}
while read -r region word code err records; do
  [ "$region" = "$part" ] || continue
  [ "$word" = - ] && word=""
  rm -rf out
  check "$region '$word'" "$code" "$(eval echo "\$$err")" extract $region.iso out $word
  [ "$code" = 0 ] && check_levels "$region '$word'" $region.iso
  case $records in
    absent) want=absent ;;
    *) want=$(expected_identities $region.iso) ;;
  esac
  got=$(map_records out)
  count=$(echo "$got" | wc -l)
  [ "$records" = absent ] || [ "$count" = "$records" ] || fail "$region '$word': $count records (want $records)"
  [ "$got" = "$want" ] || fail "$region '$word': map has $count records (want $records) or other identities"
  # Runs that reach the level loop print the sound bank and cutscene lines first.
  if [ "$code" = 0 ]; then
    lines=$(bank_lines $region.iso out; expected_cutscene_lines $region.iso)
    [ $region = japan ] && lines=$(printf 'Detected Japanese SCPS release; extracting both voice slots.\n%s' "$lines")
    [ "$(tr -d '\r' <out.txt | head -n "$(printf '%s\n' "$lines" | wc -l)")" = "$lines" ] ||
      fail "$region '$word': standard output: $(head -c 300 out.txt)"
  fi
done <<'TABLE'
europe -        0 completed 230
europe pal      0 completed 230
europe japanese 0 completed 230
europe korean   1 no_korean absent
japan  -        0 completed absent
japan  pal      1 japanese_pal absent
japan  japanese 0 completed absent
japan  korean   1 no_korean absent
korea  -        1 no_pal    absent
korea  pal      1 no_pal    absent
korea  japanese 1 no_pal    absent
korea  korean   0 completed 46
usa    -        1 no_pal    absent
usa    pal      1 no_pal    absent
usa    japanese 1 no_pal    absent
usa    korean   1 no_korean absent
TABLE

# A Japanese run says what it found and leaves an older map as it was.
if [ "$part" = japan ]; then
  rm -rf out && mkdir out && printf '5 "older.brx"\n' >out/.pal-level-identities.txt
  check "japanese over an older map" 0 "$completed" extract japan.iso out
  [ "$(cat out/.pal-level-identities.txt)" = '5 "older.brx"' ] || fail "the Japanese run changed the older map"
  [ "$(tr -d '\r' <out.txt | head -1)" = "Detected Japanese SCPS release; extracting both voice slots." ] ||
    fail "Japanese detection line: '$(head -1 out.txt)'"
fi

# --- Sound banks -----------------------------------------------------------------------------
# The plans print one line per bank (paths with the platform's separator) and copy each bank
# byte for byte.
for region in europe japan korea; do
  [ "$region" = "$part" ] || continue
  word=""
  [ $region = korea ] && word=korean
  rm -rf out
  check "$region banks" 0 "$completed" extract $region.iso out $word
  got=$(tr -d '\r' <out.txt | grep '^Sound bank: ')
  [ "$got" = "$(bank_lines $region.iso out)" ] || fail "$region bank lines: '$got'"
  while read -r kind name sector size; do
    [ "$kind" = bank ] || continue
    dd if=$region.iso bs=64K iflag=skip_bytes,count_bytes skip=$((sector * 2048)) count=$size status=none |
      cmp -s - "out/Worlds/Sound Banks/$name" || fail "$region: $name differs from the image"
  done <$region.iso.manifest
done

# Paths beyond the process code page: the map lands in a folder with a non-ASCII name.
if [ "$part" = europe ]; then
  rm -rf "Ausgabe-ü"
  check "non-ASCII output folder" 0 "$completed" extract europe.iso "Ausgabe-ü/Karten"
  [ "$(map_records "Ausgabe-ü/Karten" | wc -l)" = 230 ] || fail "no map in the non-ASCII folder"
fi

finish "unpacker $part"
