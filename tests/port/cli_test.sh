#!/usr/bin/env bash
# Wexley1Port run as a user runs it, one case of the table at the bottom per invocation, on disc
# images the disc builder makes on this host (also when the program under test is the Windows
# one). The oracle for a port run is the two programs run by hand: the unpacker, then the
# converter on every level with the release's region word and the identity map.
#   cli_test.sh <case> <scratch-folder> <port> <unpacker> <converter> <disc-builder> [runner...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
case_name=$1
scratch=$2/$case_name
program=$3
extractor=$4
converter=$5
builder=$6
shift 6
runner=("$@")
source "$here/../support/cli_cases.sh"
enter_scratch "$scratch"

# Paths in the programs' messages use the platform's separator.
native() { if [ $windows = 1 ]; then printf '%s' "$1" | tr / '\\'; else printf '%s' "$1"; fi; }

# by_hand <image> <folder> <word> <converter region> <map: yes|no>: the unpacker, then the
# converter on every extracted level, one program run per level.
by_hand() {
  local image=$1 folder=$2 word=$3 region=$4 map=$5 level
  rm -rf "$folder"
  "${runner[@]}" "$extractor" extract "$image" "$folder" $word >/dev/null 2>&1 || fail "unpacker on $image"
  while IFS= read -r -d '' level; do
    if [ "$map" = yes ]; then
      "${runner[@]}" "$converter" "$level" "$region" "$folder/.pal-level-identities.txt" >/dev/null 2>&1
    else
      "${runner[@]}" "$converter" "$level" "$region" >/dev/null 2>&1
    fi
  done < <(find "$folder" -name '*.brx' ! -name '*_Rebuilt.brx' -print0 | sort -z)
}

# The folder as the program names it in full: Wine shows the host's root as drive Z:.
full_path() { if [ $windows = 1 ]; then native "Z:$scratch/$1"; else printf '%s' "$scratch/$1"; fi; }

# check_end <name> <folder> <release> <verdict>: the lines after the summary of the run in
# out.txt: the folder in full, the release, what was written (the size as the summary's bytes in
# units of 1024, to the digit shown), and a verdict that begins with <verdict>.
check_end() {
  local name=$1 folder=$2 release=$3 verdict=$4 summary bytes files
  tr -d '\r' <out.txt | sed -n '/^Summary: /,$p' >end.txt
  summary=$(head -n 1 end.txt)
  [ -n "$summary" ] || { fail "$name: no summary line"; return; }
  [ "$(sed -n 2p end.txt)" = "Output folder: $(full_path "$folder")" ] || fail "$name: folder line '$(sed -n 2p end.txt)'"
  [ "$(sed -n 3p end.txt)" = "Release: $release" ] || fail "$name: release line '$(sed -n 3p end.txt)'"
  files=$(printf '%s' "$summary" | sed -En 's/.*; ([0-9]+) files, .*/\1/p')
  bytes=$(printf '%s' "$summary" | sed -En 's/.* ([0-9]+) bytes written;.*/\1/p')
  sed -n 4p end.txt | awk -v files="$files" -v bytes="$bytes" '
    { ok = $1 == "Written:" && $2 == files "" && ($3 == "files," || $3 == "file,")
      unit = $5 == "GB" ? 1073741824 : $5 == "MB" ? 1048576 : $5 == "KB" ? 1024 : 0
      shown = $4 + 0; digits = index($4, ".") ? length($4) - index($4, ".") : 0
      step = unit * 10 ^ -digits
      # KB rounds up; MB and GB to the nearest digit.
      if (unit == 1024) ok = ok && shown * unit >= bytes && (shown - 1) * unit < bytes
      else ok = ok && unit > 0 && bytes >= (shown - 0.5 * 10 ^ -digits) * unit && bytes <= (shown + 0.5 * 10 ^ -digits) * unit }
    END { exit !ok }' || fail "$name: written line '$(sed -n 4p end.txt)' for $files files, $bytes bytes"
  sed -n '5,$p' end.txt | tr '\n' ' ' | grep -qF -- "$verdict" || fail "$name: verdict '$(sed -n '5,$p' end.txt | tr '\n' ' ')'"
  awk 'length($0) > 79 && !/^(Summary|Output folder): / { bad = 1 } END { exit bad }' end.txt || fail "$name: an end line wider than 79 columns"
}

levels_in() { find "$1" -name '*.brx' ! -name '*_Rebuilt.brx' | wc -l; }
rebuilt_in() { find "$1" -name '*_Rebuilt.brx' | wc -l; }

# check_manifest <name> <folder>: sha256sum accepts SHA256SUMS, which lists every file of the
# folder but itself, sorted by path.
check_manifest() {
  local name=$1 folder=$2
  [ -f "$folder/SHA256SUMS" ] || { fail "$name: no SHA256SUMS"; return; }
  (cd "$folder" && sha256sum -c --quiet --strict SHA256SUMS >/dev/null 2>&1) || fail "$name: sha256sum -c refuses SHA256SUMS"
  cmp -s <(cut -c67- "$folder/SHA256SUMS") <(cd "$folder" && find . -type f ! -path ./SHA256SUMS ! -path ./.Wexley1Port.record | sed 's|^\./||' | LC_ALL=C sort) ||
    fail "$name: SHA256SUMS does not list exactly the files of the folder, sorted"
}

# check_plain_output <name> <levels> <converted> <failed>: the lines a piped run prints.
check_plain_output() {
  local name=$1 levels=$2 converted=$3 failed=$4 files
  tr -d '\r' <out.txt >plain.txt
  if LC_ALL=C grep -q '[[:cntrl:]]' plain.txt; then fail "$name: control characters in piped output"; fi
  [ "$(grep -c '^Converted: ' plain.txt)" = "$converted" ] || fail "$name: $(grep -c '^Converted: ' plain.txt) converted lines (want $converted)"
  for phase in "Extracting sound banks" "Extracting cutscenes" "Extracting levels"; do
    grep -qx "Phase: $phase" plain.txt || fail "$name: no phase line '$phase'"
  done
  if [ "$failed" = 0 ]; then
    grep -qx "Phase: Writing SHA256SUMS" plain.txt || fail "$name: no phase line 'Writing SHA256SUMS'"
  fi
  files=$(find out -type f ! -name SHA256SUMS ! -name .Wexley1Port.record | wc -l)
  # A run that fails says so first.
  local outcome=""
  [ "$failed" = 0 ] || outcome="failed; "
  grep '^Summary: ' plain.txt | grep -Eq "^Summary: $outcome$levels levels extracted, $converted converted, $failed failed; $files files, [0-9]+ bytes written; [0-9]+\.[0-9] s(; failed: .*)?$" ||
    fail "$name: summary line '$(grep '^Summary: ' plain.txt)'"
}

flip_byte() {  # flip_byte <file> <offset>
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf %03o $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# damage_disc <image> <damaged image>: a copy with damage in three items, as scratches and a
# ripping program leave it: one sector of level 5's German slot zeroed, four sectors inside
# cutscene 3 zeroed, and eight bytes of level 9's English slot flipped. Sets the sectors in
# $zeroed_level, $movie and $flipped_level.
damage_disc() {
  local manifest=$1.manifest size
  read -r _ _ _ zeroed_level _ < <(grep '^level 5 2 ' "$manifest")
  read -r _ _ movie _ < <(grep '^cutscene 3 ' "$manifest")
  read -r _ _ _ flipped_level _ < <(grep '^level 9 0 ' "$manifest")
  cp --sparse=always "$1" "$2"
  dd if=/dev/zero of="$2" bs=2048 seek=$zeroed_level count=1 conv=notrunc status=none
  dd if=/dev/zero of="$2" bs=2048 seek=$((movie + 2)) count=4 conv=notrunc status=none
  perl -e 'open(my $f, "+<", $ARGV[0]) or die; binmode $f;
    for my $k (0 .. 7) { my $o = $ARGV[1] * 2048 + 100 + $k * 37; seek($f, $o, 0); read($f, my $b, 1);
      seek($f, $o, 0); print $f chr(ord($b) ^ 0x5A); }' "$2" $flipped_level
}

# A whole release: port with --jobs 1, 2 and the default against the two programs by hand.
release_case() {  # release_case <region> <word> <converter region> <map> <release name>
  local region=$1 word=$2 convert=$3 map=$4 release=$5 jobs levels
  build_disc "$region" disc.iso
  by_hand disc.iso ref "$word" "$convert" "$map"
  levels=$(levels_in ref)
  [ "$(rebuilt_in ref)" = "$levels" ] || fail "by hand: $(rebuilt_in ref) of $levels levels converted"
  for jobs in 1 2 default; do
    local options=()
    [ $jobs = default ] || options=(--jobs $jobs)
    rm -rf out
    check "$region --jobs $jobs" 0 "" port disc.iso out $word "${options[@]}"
    diff -rq --exclude=SHA256SUMS --exclude=.Wexley1Port.record ref out >diff.txt || fail "$region --jobs $jobs: tree differs from the programs by hand: $(head -n 3 diff.txt)"
    check_manifest "$region --jobs $jobs" out
    check_plain_output "$region --jobs $jobs" "$levels" "$levels" 0
    check_end "$region --jobs $jobs" out "$release" "Done."
  done

  # verify agrees with sha256sum: all good, then one changed byte, then one missing file.
  check "verify" 0 "" verify out
  files=$(wc -l <out/SHA256SUMS)
  [ "$(tr -d '\r' <out.txt | head -n 1)" = "Verified $files files: $files match, 0 missing, 0 differ" ] || fail "verify: $(cat out.txt)"
  tr -d '\r' <out.txt | sed 1d | tr '\n' ' ' | grep -q '^Intact: ' || fail "verify: no verdict: $(cat out.txt)"
  local changed removed
  changed=$(cut -c67- out/SHA256SUMS | grep '_Rebuilt\.brx$' | sed -n 2p)
  removed=$(cut -c67- out/SHA256SUMS | grep -v '\.brx$' | tail -n 1)
  flip_byte "out/$changed" 100
  check "verify after a changed byte" 1 "" verify out
  [ "$(tr -d '\r' <out.txt | head -n 2)" = "$(printf 'Differs: %s\nVerified %s files: %s match, 0 missing, 1 differ' "$changed" "$files" $((files - 1)))" ] ||
    fail "verify after a changed byte: $(cat out.txt)"
  tr -d '\r' <out.txt | sed 1,2d | tr '\n' ' ' | grep -q '^Not intact\. Port the image into this folder again' || fail "verify after a changed byte: verdict: $(cat out.txt)"
  (cd out && sha256sum -c --quiet SHA256SUMS 2>/dev/null) | grep -qxF "$changed: FAILED" || fail "sha256sum disagrees on $changed"
  cp "ref/$changed" "out/$changed"
  rm "out/$removed"
  check "verify after a removed file" 1 "" verify out
  [ "$(tr -d '\r' <out.txt | head -n 2)" = "$(printf 'Missing: %s\nVerified %s files: %s match, 1 missing, 0 differ' "$removed" "$files" $((files - 1)))" ] ||
    fail "verify after a removed file: $(cat out.txt)"
}

case $case_name in
  usage)
    usage=$'Usage: Wexley1Port port <image> <output-folder> [pal|japanese|korean] [--jobs N]\n       Wexley1Port verify <output-folder>\n       Wexley1Port check <image>'
    region_error='region must be pal, japanese or korean'
    jobs_error='--jobs must be a number from 1 to 256'
    jobs_twice='--jobs may be given only once'
    while IFS='|' read -r name code expected words; do
      read -r -a arguments <<<"$words"
      check "$name" "$code" "$(eval "printf '%s' \"\$$expected\"")" "${arguments[@]}"
    done <<'TABLE'
no arguments|2|usage|
command word alone|2|usage|port
no output folder|2|usage|port disc.iso
one argument too many|2|usage|port disc.iso out pal extra
--jobs without a number|2|jobs_error|port disc.iso out --jobs
--jobs 0|2|jobs_error|port disc.iso out --jobs 0
--jobs -1|2|jobs_error|port disc.iso out --jobs -1
--jobs not a number|2|jobs_error|port disc.iso out --jobs many
--jobs with a suffix|2|jobs_error|port disc.iso out --jobs 2x
--jobs twice|2|jobs_twice|port disc.iso out --jobs 1 --jobs 2
command word Port|2|usage|Port disc.iso out
the unpacker's command word|2|usage|extract disc.iso out
verify alone|2|usage|verify
verify with two folders|2|usage|verify out other
region word PAL|2|region_error|port disc.iso out PAL
region word usa|2|region_error|port disc.iso out usa
TABLE
    [ -e out ] && fail "a refused command line created the output folder"
    check "missing image" 1 "Failed: Could not open ISO" port absent.iso out
    mkdir empty
    check "verify without SHA256SUMS" 1 "Failed: Could not read $(native empty/SHA256SUMS)" verify empty
    mkdir -p folded/SHA256SUMS
    check "verify on a manifest that is a folder" 1 "Failed: $(native folded/SHA256SUMS) is not a regular file" verify folded
    ;;
  europe) release_case europe "" pal yes European ;;
  japan) release_case japan "" japanese no Japanese ;;
  korea)
    release_case korea korean korean yes Korean
    # The Korean release needs no word: the port detects it.
    rm -rf out
    check "korea without a word" 0 "" port disc.iso out
    diff -rq --exclude=SHA256SUMS --exclude=.Wexley1Port.record ref out >diff.txt || fail "korea without a word: tree differs: $(head -n 3 diff.txt)"
    check_manifest "korea without a word" out
    ;;
  pipeline)
    build_disc europe disc.iso

    # A thread that cannot be started ends the run with the cause, not a crash report.
    rm -rf out
    QUILLMERE_PORT_TEST_FAULT=thread check "a conversion thread that cannot start" 1 \
      "Failed: Could not start conversion thread 2 of 2: Resource temporarily unavailable" port disc.iso out --jobs 2
    tr -d '\r' <out.txt | grep -q '^Summary: failed; ' || fail "thread failure: no failed summary: $(cat out.txt)"
    check_end "a conversion thread that cannot start" out "not identified" "Not done: the run could not start"
    # The run had taken the folder: it leaves it as it found it, the folder it created gone, an
    # empty folder of the user's empty (no record left behind).
    [ ! -e out ] || fail "thread failure left the folder it created: $(ls -A out)"
    mkdir empty
    QUILLMERE_PORT_TEST_FAULT=thread check "a conversion thread that cannot start, in an empty folder" 1 \
      "Failed: Could not start conversion thread 2 of 2: Resource temporarily unavailable" port disc.iso empty --jobs 2
    [ -z "$(ls -A empty)" ] || fail "thread failure left files in an empty folder: $(ls -A empty)"
    rmdir empty

    # A level whose dialogue would fail keeps the older level: its first dialogue stream's
    # header is damaged in a copy of the image, and the run over a good tree stops at that level.
    rm -rf out
    check "a good run" 0 "" port disc.iso out
    level=$(sed -n 's/^expect [0-9]* [0-9]* //p' disc.iso.manifest | grep -E '^Worlds/[^/]+/English/[^/]+\.brx$' | head -n 1)
    title=$(basename "$level" .brx)
    vag=$(sed -n 's/^expect [0-9]* [0-9]* //p' disc.iso.manifest | grep -F "Worlds/$title/English/Dialogs/VAG_" | head -n 1)
    [ -n "$vag" ] || fail "the first level has no dialogue"
    sector=$((16#$(basename "$vag" .wav | sed 's/.*_//')))
    cp --sparse=always disc.iso damaged.iso
    printf 'XXXX' | dd of=damaged.iso bs=1 seek=$((sector * 2048)) conv=notrunc status=none
    # The port goes on past the damaged stream and names it with the level that refers to it; the
    # level itself is intact and written, the stream's older file stays as it was.
    cp "out/$level" good-level.brx
    printf 'the older level' >"out/$level"
    printf 'the older dialogue' >"out/$vag"
    "${runner[@]}" "$program" port damaged.iso out >out.txt 2>err.txt
    code=$?
    [ $code = 1 ] || fail "a damaged stream: exit $code (want 1)"
    line=$(tr -d '\r' <err.txt | grep '^Damaged: ')
    [[ $line == "Damaged: dialogue $(basename "$vag") of level \"$title\" (English), sector"*": Audio stream does not have a VAGp header" ]] ||
      fail "a damaged stream: '$line'"
    cmp -s "out/$level" good-level.brx || fail "the intact level was not written"
    [ "$(cat "out/$vag")" = "the older dialogue" ] || fail "the older dialogue was replaced"
    # The unpacker stops at the stream and keeps the older level, with its own message.
    rm -rf ref
    "${runner[@]}" "$extractor" extract disc.iso ref >/dev/null 2>&1 || fail "unpacker on disc.iso"
    printf 'the older level' >"ref/$level"
    "${runner[@]}" "$extractor" extract damaged.iso ref >/dev/null 2>err.txt && fail "the unpacker extracted a level whose audio fails"
    [ "$(tr -d '\r' <err.txt)" = "Failed: Audio stream does not have a VAGp header" ] || fail "unpacker: $(cat err.txt)"
    [ "$(cat "ref/$level")" = "the older level" ] || fail "the unpacker replaced the older level"
    ;;
  inputs)
    # Files that are not disc images are named for what they are, with what to do, and nothing
    # is written: archives, compressed images, a cue sheet, a raw CD image, a text file.
    build_disc europe disc.iso
    printf 'Notes on the disc.\n' >notes.txt
    gzip -c notes.txt >disc.iso.gz
    perl -MIO::Compress::Zip=zip -e 'zip \"notes.txt" => "disc.zip" or die'
    printf '7z\274\257\047\034\000\004' >disc.7z
    printf 'MComprHD\000\000\000\174' >disc.chd
    printf 'CISO\030\000\000\000' >disc.cso
    printf 'ZISO\030\000\000\000' >disc.zso
    printf 'FILE "Disc Image.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n' >disc.cue
    # The image's first sectors as a raw CD image: each 2048-byte sector behind the 12 sync bytes
    # and a mode 1 header, error correction left zero.
    perl -e 'open(my $i, "<", $ARGV[0]) or die; binmode $i; binmode STDOUT;
      for my $n (0 .. 39) { read($i, my $d, 2048) == 2048 or die;
        print "\x00" . ("\xFF" x 10) . "\x00", pack("C4", 0, 2, $n % 75, 1), $d, "\x00" x 288; }' disc.iso >disc.bin
    unpack="not a disc image: unpack it and choose the .iso file it holds"
    convert="not a disc image: convert it back to an .iso with the tool that made it"
    while IFS='|' read -r file expected; do
      expected=${expected//UNPACK/$unpack}
      expected=${expected//CONVERT/$convert}
      check "$file" 1 "Failed: $file is $expected" port "$file" out
      [ -e out ] && fail "$file: the output folder was written"
      rm -rf out
    done <<'TABLE'
notes.txt|not a disc image: it holds no ISO9660 volume; choose the .iso file of the disc
disc.iso.gz|a gzip-compressed file, UNPACK
disc.zip|a zip archive, UNPACK
disc.7z|a 7z archive, UNPACK
disc.chd|a CHD compressed image, CONVERT
disc.cso|a CSO compressed image, CONVERT
disc.zso|a ZSO compressed image, CONVERT
disc.cue|a cue sheet, not a disc image: choose the image it names (Disc Image.bin) instead
disc.bin|a raw CD image of 2352-byte sectors, not an .iso of 2048-byte sectors: convert it to an .iso with the tool that made it
TABLE
    # The unpacker keeps its own words.
    (program=$extractor; check "the unpacker on a zip archive" 1 "Failed: Not an ISO9660 image" extract disc.zip out)
    ;;
  truncated)
    # An image cut short, at several points of both releases' discs, is named with both sizes
    # before anything is written; an older good tree stays exactly as it was.
    for region in europe japan; do
      build_disc $region $region.iso
      size=$(stat -c %s $region.iso)
      declared=$(($(od -An -tu4 -j $((32768 + 80)) -N4 $region.iso | tr -d ' ') * 2048))
      table_end=$(awk '$1 == "table" && $2 == "level" { printf "%d", $4 + $5 }' $region.iso.manifest)
      rm -rf good
      check "$region good" 0 "" port $region.iso good
      (cd good && find . -type f -exec sha256sum {} + | LC_ALL=C sort) >before.txt
      for cut in 40000 $((table_end - 1)) $table_end $((declared - 2048)) $((33 * 1048576)) $((size / 2)) $((size - 1)); do
        [ $cut -lt $size ] || continue
        cp --sparse=always $region.iso cut.iso
        truncate -s $cut cut.iso
        # The end of the last item the executable's tables name, from the builder's own record; a
        # bank whose header lies beyond the cut counts with its 32-byte header alone.
        items=$(awk -v cut=$cut '$1 == "level" { e = $4 * 2048 + $5 } $1 == "cutscene" { e = $3 * 2048 + $4 }
                     $1 == "bank" { e = $3 * 2048 + ($3 * 2048 + 32 > cut ? 32 : $4) } e > m { m = e }
                     END { printf "%d", m }' $region.iso.manifest)
        # Before the level table ends, no item can be read and the volume is what the image lacks.
        if [ $cut -lt $table_end ] || [ $declared -ge $items ]; then
          need="its volume declares $declared"
        else
          need="its items need at least $items"
        fi
        check "$region cut at $cut" 1 "Failed: The image is cut short: it holds $cut bytes, but $need; copy or download it again" port cut.iso good
        tr -d '\r' <out.txt | grep -q '^Summary: failed; 0 levels extracted, ' || fail "$region cut at $cut: no failed summary: $(cat out.txt)"
        check_end "$region cut at $cut" good "not identified" "Not done: the image could not be read as a disc of the European, Japanese or Korean release"
        (cd good && find . -type f -exec sha256sum {} + | LC_ALL=C sort) >after.txt
        cmp -s before.txt after.txt || fail "$region cut at $cut: the older tree changed"
      done
    done
    ;;
  salvage)
    # A damaged disc: every intact file written byte for byte as from the good disc, each damaged
    # item named, exit 1; over an older good tree the damaged items' files stay as they were; the
    # folder's SHA256SUMS lists what is there (sha256sum accepts it) and names the damaged items,
    # so verify fails.
    build_disc europe disc.iso
    damage_disc disc.iso damaged.iso
    check "port a good disc" 0 "" port disc.iso good
    "${runner[@]}" "$program" port damaged.iso fresh >out.txt 2>err.txt
    [ $? = 1 ] || fail "port on a damaged disc did not fail"
    tr -d '\r' <err.txt >damage.txt
    grep -qE "^Damaged: level \"[^\"]+\" \([^)]+, German\), sector $zeroed_level: .+" damage.txt || fail "port did not name the zeroed level"
    grep -qE "^Damaged: level \"[^\"]+\" \([^)]+, English\), sector $flipped_level: .+" damage.txt || fail "port did not name the flipped level"
    [ "$(grep -c '^Damaged: the audio and the converted level of level ' damage.txt)" = 2 ] || fail "the dependent items are not named"
    tr -d '\r' <out.txt | grep -qE '^Summary: failed; [0-9]+ levels extracted, [0-9]+ converted, 0 failed, 4 damaged; ' ||
      fail "salvage summary: '$(grep '^Summary' out.txt)'"
    tr -d '\r' <out.txt | grep -q '^Not done: 4 items of the disc are damaged' || fail "salvage: no end line on the damage"
    # The damaged levels' folders: the two levels and their conversions are missing, nothing else
    # differs but the movie whose zeroed sectors still demultiplex.
    (cd good && find . -type f ! -name SHA256SUMS ! -name .Wexley1Port.record | LC_ALL=C sort) >good.txt
    (cd fresh && find . -type f ! -name SHA256SUMS ! -name .Wexley1Port.record | LC_ALL=C sort) >fresh.txt
    [ "$(comm -23 good.txt fresh.txt | grep -c '\.brx$')" = 4 ] || fail "not exactly the two damaged levels missing: $(comm -23 good.txt fresh.txt | head -n 6)"
    [ -z "$(comm -13 good.txt fresh.txt)" ] || fail "files the good disc has not: $(comm -13 good.txt fresh.txt | head -n 3)"
    while IFS= read -r file; do
      case $file in ./Cutscenes/*Cutscene_03.*) continue ;; esac
      cmp -s "good/$file" "fresh/$file" || fail "$file differs from the good disc's"
    done <fresh.txt
    (cd fresh && sha256sum -c --quiet --strict SHA256SUMS >/dev/null 2>&1) || fail "sha256sum -c refuses the salvaged SHA256SUMS"
    cmp -s <(grep -v '^#' fresh/SHA256SUMS | cut -c67-) <(sed 's|^\./||' fresh.txt) || fail "the salvaged SHA256SUMS does not list exactly the folder's files"
    check "verify a salvaged tree" 1 "" verify fresh
    [ "$(tr -d '\r' <out.txt | grep -c '^Damaged: ')" = 4 ] || fail "verify does not name the damaged items: $(cat out.txt)"
    tr -d '\r' <out.txt | grep -q '^Verified .*; 4 damaged items not extracted$' || fail "verify: $(grep '^Verified' out.txt)"

    # Over the older good tree: every file as it was (the damaged levels' too), bar the movie.
    digests() { (cd good && find . -type f ! -name SHA256SUMS ! -name .Wexley1Port.record ! -name 'Cutscene_03.*' -exec sha256sum {} + | LC_ALL=C sort -k2); }
    digests >before.txt
    "${runner[@]}" "$program" port damaged.iso good >out.txt 2>err.txt
    [ $? = 1 ] || fail "port over a good tree did not fail"
    digests >after.txt
    cmp -s before.txt after.txt || fail "the older tree's files changed: $(diff before.txt after.txt | head -n 3)"
    (cd good && sha256sum -c --quiet --strict SHA256SUMS >/dev/null 2>&1) || fail "sha256sum -c refuses SHA256SUMS over the older tree"
    check "verify the older tree" 1 "" verify good
    ;;
  check)
    # check on a good image: exit 0, the digests that independent tools compute, nothing written.
    build_disc europe disc.iso
    before=$(ls -A | LC_ALL=C sort)
    check "check a good image" 0 "" check disc.iso
    tr -d '\r' <out.txt >report.txt
    field() { sed -n "s/^$1: //p" report.txt; }
    crc=$(perl -MCompress::Zlib -e 'open(my $f, "<", $ARGV[0]) or die; binmode $f; my $c = 0;
      while (read($f, my $b, 1 << 24)) { $c = crc32($b, $c) } printf "%08x", $c' disc.iso)
    while IFS='|' read -r name expected; do
      [ "$(field "$name")" = "$expected" ] || fail "check: $name '$(field "$name")' (want '$expected')"
    done <<TABLE
Size|$(stat -c %s disc.iso) bytes
CRC32|$crc
MD5|$(md5sum disc.iso | cut -c1-32)
SHA-1|$(sha1sum disc.iso | cut -c1-40)
SHA-256|$(sha256sum disc.iso | cut -c1-64)
TABLE
    [ "$(tail -n 1 report.txt)" = "Verdict: good: port would extract and convert everything" ] || fail "check: last line '$(tail -n 1 report.txt)'"
    grep -q '^Damaged\|^Zeros' report.txt && fail "check named damage on a good image: $(grep -m1 '^Damaged\|^Zeros' report.txt)"
    [ "$(ls -A | LC_ALL=C sort | grep -vxE 'out.txt|err.txt|report.txt')" = "$before" ] || fail "check wrote files"

    # A damaged image: both damaged levels named with their sectors and languages, the movie's
    # zeroed sectors noted, exit 1.
    damage_disc disc.iso damaged.iso
    check "check a damaged image" 1 "" check damaged.iso
    tr -d '\r' <out.txt >report.txt
    grep -qE "^Damaged: level \"[^\"]+\" \([^)]+, German\), sector $zeroed_level: .+" report.txt || fail "check did not name the zeroed level"
    grep -qE "^Damaged: level \"[^\"]+\" \([^)]+, English\), sector $flipped_level: .+" report.txt || fail "check did not name the flipped level"
    grep -qE "^Zeros: level \"[^\"]+\" \([^)]+, German\), sector $zeroed_level holds only zeros" report.txt || fail "no zeros note for the level"
    grep -qxF "Zeros: cutscene 3, sectors $((movie + 2))-$((movie + 5)) (4 sectors) hold only zeros, as a ripping program leaves sectors it could not read" report.txt ||
      fail "no zeros note for the movie: $(grep '^Zeros' report.txt)"
    tail -n 1 report.txt | grep -q '^Verdict: damaged: ' || fail "check on a damaged image: last line '$(tail -n 1 report.txt)'"
    [ "$(field MD5)" = "$(md5sum damaged.iso | cut -c1-32)" ] || fail "check: MD5 of the damaged image"

    # Cut short: named with both sizes, and what lies beyond the end listed.
    # The cut falls inside the last bank on the disc, whose header is still there.
    read -r _ bank sector size < <(sort -k3,3n <(grep '^bank ' disc.iso.manifest) | tail -n 1)
    cut=$((sector * 2048 + size / 2))
    cp --sparse=always disc.iso cut.iso
    truncate -s $cut cut.iso
    check "check a cut image" 1 "" check cut.iso
    tr -d '\r' <out.txt >report.txt
    grep -q "^The image is cut short: it holds $cut bytes, but " report.txt || fail "check did not name a cut image"
    [ "$(grep -c '^Beyond the end: ' report.txt)" = 1 ] || fail "check on a cut image: $(grep '^Beyond' report.txt)"
    grep -qxF "Beyond the end: sound bank $bank, sectors $sector-$(((sector * 2048 + size - 1) / 2048))" report.txt ||
      fail "check did not list the bank beyond the end: $(grep '^Beyond' report.txt)"
    [ "$(tail -n 1 report.txt)" = "Verdict: cut short; port would write nothing" ] || fail "check on a cut image: last line"

    # A wrong input is named as port names it; a wrong command line is refused.
    printf 'Notes.\n' >notes.txt
    check "check a text file" 1 "Failed: notes.txt is not a disc image: it holds no ISO9660 volume; choose the .iso file of the disc" check notes.txt
    check "check without an image" 2 "$(printf 'Usage: Wexley1Port port <image> <output-folder> [pal|japanese|korean] [--jobs N]\n       Wexley1Port verify <output-folder>\n       Wexley1Port check <image>')" check
    ;;
  failures)
    # One level the converter refuses: every other level converted, that one named, exit 1.
    build_disc europe disc.iso --unconvertible-level 7
    by_hand disc.iso ref "" pal yes
    bad=$(find ref -name '*.brx' ! -name '*_Rebuilt.brx' | while IFS= read -r level; do
      [ -e "${level%.brx}_Rebuilt.brx" ] || echo "${level#ref/}"; done)
    [ "$(printf '%s\n' "$bad" | grep -c .)" = 1 ] || fail "by hand: not exactly one failed level: $bad"
    reason=$("${runner[@]}" "$converter" "ref/$bad" pal ref/.pal-level-identities.txt 2>&1 >/dev/null | tr -d '\r' | sed -n 's/^Failed: //p')
    [ -n "$reason" ] || fail "the converter gave no reason for $bad"
    levels=$(levels_in ref)
    check "one unconvertible level" 1 "Conversion failed: $(native "out/$bad"): $reason" port disc.iso out --jobs 2
    diff -rq --exclude=SHA256SUMS --exclude=.Wexley1Port.record ref out >diff.txt || fail "tree differs from the programs by hand: $(head -n 3 diff.txt)"
    [ -e "out/${bad%.brx}_Rebuilt.brx" ] && fail "output written for the failed level"
    [ "$(rebuilt_in out)" = $((levels - 1)) ] || fail "$(rebuilt_in out) levels converted (want $((levels - 1)))"
    # A run that did not succeed in full writes no SHA256SUMS, so verify fails on its folder.
    [ -e out/SHA256SUMS ] && fail "SHA256SUMS written after a failed conversion"
    check_plain_output "one unconvertible level" "$levels" $((levels - 1)) 1
    grep '^Summary: ' plain.txt | grep -qF "; failed: $(native "out/$bad")" || fail "the summary does not name $bad"
    check_end "one unconvertible level" out "European" "Not done: 1 level could not be converted"

    # An extraction failure names the stage and the item: a folder stands where a level goes
    # (one of the first three levels, which the unpacker writes before the unconvertible one).
    rm -rf out
    level=$(sed -n 's/^expect [0-9]* [0-9]* //p' disc.iso.manifest | grep -E '^Worlds/[^/]+/English/[^/]+\.brx$' | head -n 1)
    mkdir -p "out/$level"
    title=$(basename "$level" .brx)
    # The port adds the system's reason to the unpacker's message (Wine's text for
    # ERROR_ACCESS_DENIED; Windows itself words it "Access is denied").
    if [ $windows = 1 ]; then reason="Access denied"; else reason="Is a directory"; fi
    check "a level that cannot be written" 1 "Failed: Could not write $(native "out/$level"): $reason (Extracting worlds: $title)" port disc.iso out
    [ -e out/SHA256SUMS ] && fail "SHA256SUMS written after a failed extraction"
    tr -d '\r' <out.txt | grep -q '^Summary: failed; ' || fail "no failed summary after a failed extraction"
    check_end "a level that cannot be written" out "European" "Not done: a file could not be read or written"
    ;;
  tree)
    # One owner per folder, a manifest that means what it says, and what killed runs leave.
    build_disc europe europe.iso
    build_disc japan japan.iso
    temporaries() { find out -name '.*.[0-9a-f]*.tmp' | wc -l; }
    # start_victim: a fresh run in the background, once it has begun writing; its id in $victim.
    start_victim() {
      rm -rf out
      "$program" port europe.iso out --jobs 2 >/dev/null 2>&1 &
      victim=$!
      for _ in $(seq 1 200); do [ -d out/Worlds ] && break; sleep 0.01; done
    }

    # A crafted manifest with the right digests of files outside the folder makes the folder
    # someone else's: refused, nothing changed; a run over another release's tree removes what
    # only that run wrote.
    mkdir -p out
    echo secret >secret.txt
    digest=$(sha256sum secret.txt | cut -c1-64)
    printf '%s  ../secret.txt\n%s  %s\n%s  ..\\secret.txt\n' "$digest" "$digest" "$scratch/secret.txt" "$digest" >out/SHA256SUMS
    cp out/SHA256SUMS crafted.txt
    check "europe over a crafted manifest" 1 "Failed: $(native out) is not a folder Wexley1Port made: it holds a SHA256SUMS that this program did not write, and nothing in it was changed; port into an empty folder, or into the folder an earlier port made" port europe.iso out --jobs 2
    [ "$(cat secret.txt)" = secret ] || fail "a crafted manifest removed a file outside the folder"
    cmp -s crafted.txt out/SHA256SUMS && [ "$(ls -A out)" = SHA256SUMS ] || fail "a refused folder was changed: $(ls -A out)"
    rm -rf out
    check "europe" 0 "" port europe.iso out --jobs 2
    check "japan over europe" 0 "" port japan.iso out --jobs 2
    check "verify after japan over europe" 0 "" verify out
    check "japan alone" 0 "" port japan.iso fresh --jobs 2
    cmp -s out/SHA256SUMS fresh/SHA256SUMS || fail "japan over europe lists other files than japan alone"
    [ "$(find out -type f | wc -l)" = "$(find fresh -type f | wc -l)" ] || fail "japan over europe left $(($(find out -type f | wc -l) - $(find fresh -type f | wc -l))) other files"
    cmp -s <(cd out && find . | LC_ALL=C sort) <(cd fresh && find . | LC_ALL=C sort) || fail "japan over europe left folders behind"

    # A second run into a folder in use fails at once, writes nothing, and names the folder; the
    # first run is unharmed. The unpacker takes the same lock.
    rm -rf out
    "${runner[@]}" "$program" port europe.iso out --jobs 1 >first.txt 2>&1 &
    first=$!
    for _ in $(seq 1 200); do [ -d out/Worlds ] && break; sleep 0.05; done
    check "a second port run" 1 "Failed: $(native out) is in use by another run" port europe.iso out
    grep -q '^Converted: ' out.txt && fail "the second run converted levels"
    (program=$extractor; check "an unpacker run" 1 "Failed: $(native out) is in use by another run" extract europe.iso out)
    wait $first || fail "the first run failed beside a second: $(tail -n 2 first.txt)"
    check "verify after two runs" 0 "" verify out

    # Standard output closed early: the job goes on to its end and leaves a good tree.
    rm -rf out
    "${runner[@]}" "$program" port europe.iso out --jobs 2 2>err.txt | head -c 1 >/dev/null
    [ "${PIPESTATUS[0]}" = 0 ] || fail "a closed pipe ended the run with ${PIPESTATUS[0]}: $(cat err.txt)"
    check "verify after a closed pipe" 0 "" verify out
    [ "$(temporaries)" = 0 ] || fail "temporary files after a closed pipe"

    # A run killed outright (or as good as: leftovers planted under Wine) leaves a folder that
    # verify refuses; the next run removes the leftovers and finishes the tree.
    if [ $windows = 0 ]; then
      start_victim
      kill -KILL $victim
      wait $victim 2>/dev/null
    else
      rm out/SHA256SUMS  # as a run ended early leaves the folder
    fi
    printf 'left' >"out/.Common.bnk.0123456789abcdef.tmp"
    check "verify after a killed run" 1 "Failed: $(native out) holds no SHA256SUMS: a port run into it did not finish" verify out
    check "a run after a killed run" 0 "" port europe.iso out --jobs 2
    [ "$(temporaries)" = 0 ] || fail "leftovers of a killed run stayed"
    check "verify after the re-run" 0 "" verify out

    # Hang-up ends the run like a termination request, taking its temporary files (Linux).
    if [ $windows = 0 ]; then
      start_victim
      kill -HUP $victim
      wait $victim
      code=$?
      [ $code = 129 ] || [ $code = 0 ] || fail "exit $code after SIGHUP"
      [ "$(temporaries)" = 0 ] || fail "temporary files after SIGHUP"
    fi
    ;;
  ownership)
    # A folder that is not the port's is refused untouched; the port removes only what its own
    # record says it wrote, and a run that exits 0 leaves a folder that verifies.
    build_disc europe europe.iso
    build_disc japan japan.iso
    not_ours="is not a folder Wexley1Port made: it holds a SHA256SUMS that this program did not write, and nothing in it was changed; port into an empty folder, or into the folder an earlier port made"
    # Every name with its kind, every small file's digest, and the image's inode, size and time
    # (a changed, replaced or rewritten image changes one of them).
    snapshot() { (cd "$1" && find . -printf '%y %p\n' | LC_ALL=C sort && stat -c '%i %s %Y' game.iso &&
                  find . -type f ! -name game.iso -exec sha256sum {} + | LC_ALL=C sort); }
    image_digest=$(sha256sum europe.iso | cut -c1-64)
    # The download folder: the image, its readme and the SHA256SUMS that came with them, ported
    # into from inside; then the same with the list set aside under the older unfinished name.
    for manifest in SHA256SUMS SHA256SUMS.unfinished; do
      rm -rf dl
      mkdir dl
      ln europe.iso dl/game.iso 2>/dev/null || cp --sparse=always europe.iso dl/game.iso
      echo "read me" >dl/README.txt
      echo "not a port's temporary file" >dl/.notes.txt.0123456789abcdef.tmp
      (cd dl && printf '%s  game.iso\n' "$image_digest" && sha256sum README.txt) >dl/$manifest
      snapshot dl >before.txt
      (cd dl && "${runner[@]}" "$program" port game.iso . >../out.txt 2>../err.txt)
      code=$?
      what=$not_ours
      [ $manifest = SHA256SUMS ] || what=${not_ours/a SHA256SUMS/a SHA256SUMS.unfinished}
      [ $code = 1 ] && [ "$(tr -d '\r' <err.txt)" = "Failed: . $what" ] || fail "download folder with $manifest: exit $code, $(cat err.txt)"
      snapshot dl | cmp -s before.txt - || fail "download folder with $manifest: changed"
    done

    # Whatever stands where the port writes its own files and no port run recorded is the user's:
    # the image itself at a name of the layout, and the unpacker's output, are refused untouched.
    in_the_way="that Wexley1Port did not write where it writes its own"
    rm -rf dl
    mkdir -p "dl/Worlds/Sound Banks"
    ln europe.iso "dl/Worlds/Sound Banks/Common.bnk" 2>/dev/null || cp --sparse=always europe.iso "dl/Worlds/Sound Banks/Common.bnk"
    before=$(stat -c '%i %s %Y' "dl/Worlds/Sound Banks/Common.bnk")
    check "the image at a name the port writes" 1 \
      "Failed: dl holds a file $in_the_way (Worlds/Sound Banks/Common.bnk), and nothing in it was changed; move it out of the folder and run again, or port into an empty folder" \
      port "dl/Worlds/Sound Banks/Common.bnk" dl
    [ "$(stat -c '%i %s %Y' "dl/Worlds/Sound Banks/Common.bnk")" = "$before" ] && cmp -s europe.iso "dl/Worlds/Sound Banks/Common.bnk" ||
      fail "the image at a name the port writes: changed"
    [ "$(find dl | wc -l)" = 4 ] || fail "the image at a name the port writes: the folder changed: $(find dl)"
    rm -rf unpacked
    "${runner[@]}" "$extractor" extract europe.iso unpacked >/dev/null 2>&1 || fail "unpacker on europe.iso"
    (cd unpacked && find . -type f -exec sha256sum {} + | LC_ALL=C sort) >before.txt
    "${runner[@]}" "$program" port europe.iso unpacked >out.txt 2>err.txt
    code=$?
    [ $code = 1 ] && tr -d '\r' <err.txt | grep -q "^Failed: unpacked holds files $in_the_way (" ||
      fail "port into the unpacker's output: exit $code, $(head -c 300 err.txt)"
    (cd unpacked && find . -type f -exec sha256sum {} + | LC_ALL=C sort) | cmp -s before.txt - ||
      fail "port into the unpacker's output: changed"

    # An output path longer than the system allows is named with the system's reason (natively:
    # Wine maps long host paths its own way).
    if [ $windows = 0 ]; then
      long=$(printf 'a%.0s' $(seq 1 4095))
      check "a path longer than the system allows" 1 "Failed: Could not create $long: File name too long" port europe.iso "$long"
    fi

    # A file of an earlier run that the user changed is kept and named, and the run fails, since
    # verify names it too.
    rm -rf out
    check "europe" 0 "" port europe.iso out --jobs 2
    changed=$(cut -c67- out/SHA256SUMS | grep '^Worlds/.*/French/.*_Rebuilt\.brx$' | head -n 1)
    printf 'the user changed it' >"out/$changed"
    check "japan over a changed file" 1 "Kept: $changed (changed since an earlier run wrote it)
Failed: 1 file that an earlier run wrote and this one did not was kept (see the Kept lines), so verify will name it: move or remove it, then run again" port japan.iso out --jobs 2
    check "verify after a kept file" 1 "" verify out
    tr -d '\r' <out.txt | grep -E '^(Missing|Differs|Refused|Unlisted): ' | cmp -s - <(printf 'Unlisted: %s\n' "$changed") ||
      fail "verify after a kept file: $(head -n 3 out.txt)"
    rm "out/$changed"
    check "japan after the user's file went" 0 "" port japan.iso out --jobs 2
    check "verify after the user's file went" 0 "" verify out

    # A run of another disc killed on the way, then a good run: the killed run's files are in the
    # record, and go (natively; a Windows process is not killed outright from here).
    if [ $windows = 0 ]; then
      "$program" port europe.iso out --jobs 2 >/dev/null 2>&1 &
      victim=$!
      for _ in $(seq 1 400); do [ -e out/Cutscenes/French ] && break; sleep 0.005; done
      kill -KILL $victim
      wait $victim 2>/dev/null
      [ -e out/Cutscenes/French ] || fail "the killed run wrote no European file"
      check "japan after a killed europe run" 0 "" port japan.iso out --jobs 2
      check "verify after the killed run" 0 "" verify out
    fi
    ;;
  moved)
    # The folder is moved away during the run and a link put at its path: the run finishes in the
    # folder it locked, and nothing is written through the link.
    build_disc europe europe.iso
    mkdir elsewhere
    "$program" port europe.iso out --jobs 2 >moved.txt 2>&1 &
    run=$!
    for _ in $(seq 1 400); do [ -d out/Worlds ] && break; sleep 0.005; done
    kill -STOP $run
    [ -e out/SHA256SUMS ] && fail "the run ended before the folder was moved"
    mv out moved
    ln -s elsewhere out
    kill -CONT $run
    wait $run || fail "the moved run failed: $(tail -n 2 moved.txt)"
    [ -z "$(ls -A elsewhere)" ] || fail "written through the link at the folder's path: $(ls -A elsewhere | head -n 3)"
    check "verify the moved folder" 0 "" verify moved
    ;;
  mount)
    # A mount point inside the output is not crossed: files of an earlier run behind it, and a
    # temporary file's name, stay as they are. Needs a mount namespace of its own.
    build_disc europe europe.iso
    build_disc japan japan.iso
    if unshare -m true 2>/dev/null; then share=(unshare -m); elif unshare -rm true 2>/dev/null; then share=(unshare -rm);
    else echo "skipped: no mount namespace can be made here"; exit 77; fi
    check "europe" 0 "" port europe.iso out --jobs 2
    cp -a out/Cutscenes/French saved
    "${share[@]}" bash -c '
      mount -t tmpfs none out/Cutscenes/French || exit 77
      cp -a saved/. out/Cutscenes/French/
      printf left >out/Cutscenes/French/.Cutscene_01.wav.0123456789abcdef.tmp
      "$0" port japan.iso out --jobs 2 >out.txt 2>err.txt
      echo $? >code.txt
      (cd out/Cutscenes/French && sha256sum * .Cutscene_01.wav.0123456789abcdef.tmp) >behind.txt' "$program"
    [ $? = 77 ] && { echo "skipped: tmpfs cannot be mounted here"; exit 77; }
    [ "$(cat code.txt)" = 1 ] || fail "japan over a mount: exit $(cat code.txt) (want 1: kept files)"
    grep -qx "Kept: Cutscenes/French/Cutscene_00.wav (a link on its path is not followed)" err.txt || fail "japan over a mount: $(head -n 2 err.txt)"
    (cd saved && sha256sum * && printf left | sha256sum | sed 's/-$/.Cutscene_01.wav.0123456789abcdef.tmp/') | cmp -s - behind.txt ||
      fail "files behind the mount point changed: $(diff <(cd saved && sha256sum *) behind.txt | head -n 3)"
    ;;
  outside_link)
    # A link where a folder of the tree goes ends the run before anything is written through it.
    build_disc europe europe.iso
    mkdir -p out elsewhere
    ln -s ../elsewhere out/Worlds
    check "a link inside the output" 1 "Failed: $(native out/Worlds) is a link where a folder of the output goes; nothing is written through it" port europe.iso out
    [ -z "$(ls -A elsewhere)" ] || fail "written through a link: $(ls elsewhere | head -n 3)"
    check "verify" 1 "Failed: $(native out) holds no SHA256SUMS: a port run into it did not finish" verify out
    ;;
  terminal)
    # On a pseudo-terminal: the status line redrawn in place, no plain lines, then the summary.
    build_disc europe disc.iso
    script -qfec "$(printf '%q ' "$program" port disc.iso out --jobs 2)" /dev/null >tty.txt 2>&1
    code=$?
    [ $code = 0 ] || fail "exit $code on a terminal"
    grep -q $'\r' tty.txt || fail "no carriage return on a terminal"
    tr '\r' '\n' <tty.txt >redrawn.txt
    grep -Eq '^Extracting levels  [0-9]+/[0-9]+ items  [0-9]+\.[0-9] MiB  [0-9.]+ MiB/s  [0-9]+:[0-9]{2} elapsed' redrawn.txt ||
      fail "no status line: $(head -c 300 redrawn.txt)"
    grep -Eq '^(Converted|Phase): ' redrawn.txt && fail "plain lines on a terminal"
    grep -q '^Summary: 230 levels extracted, 230 converted, 0 failed; ' redrawn.txt ||
      fail "no summary line on a terminal: $(grep -v '^ *$' redrawn.txt | tail -n 5)"
    grep -v '^ *$' redrawn.txt | tail -n 1 | grep -qx 'Done\.' || fail "last line on a terminal: $(grep -v '^ *$' redrawn.txt | tail -n 1)"

    # verify on a terminal: its status line while it hashes, the count, then the verdict.
    script -qfec "$(printf '%q ' "$program" verify out)" /dev/null >tty.txt 2>&1
    code=$?
    [ $code = 0 ] || fail "verify: exit $code on a terminal"
    tr '\r' '\n' <tty.txt >redrawn.txt
    grep -Eq '^Verifying  [0-9]+/[0-9]+ items  [0-9]+\.[0-9] MiB' redrawn.txt || fail "verify: no status line: $(head -c 300 redrawn.txt)"
    grep -q '^Verified 1361 files: 1361 match, 0 missing, 0 differ$' redrawn.txt || fail "verify: no count on a terminal"
    grep -v '^ *$' redrawn.txt | tail -n 2 | tr '\n' ' ' | grep -q '^Intact: ' || fail "verify: no verdict on a terminal"
    ;;
  crash)
    # A fault on a worker thread is reported like one on the main thread.
    build_disc europe disc.iso
    (env -u QUILLMERE_CRASH_TEST -u QUILLMERE_NO_HANG_WATCH "QUILLMERE_CRASH_DIR=$scratch/logs" QUILLMERE_PORT_TEST_FAULT=worker \
      "${runner[@]}" "$program" port disc.iso out --jobs 2 >out.txt 2>err.txt)
    code=$?
    [ $code = 5 ] || fail "exit $code after a worker's fault (want 5)"
    tr -d '\r' <err.txt >crash.txt
    grep -Eq '^crash: Wexley1Port crashed: access violation \(writing 0x0\) \(0xC0000005\) at Wexley1Port(\.exe)?\+0x[0-9a-f]+, thread [0-9]+' crash.txt ||
      fail "no crash line: $(head -c 300 crash.txt)"
    grep -q '(main)$' <(grep '^crash: Wexley1Port crashed' crash.txt) && fail "the fault was not on a worker thread"
    grep -Eq '^crash:   #[0-9]+ .*ConversionPool::Work' crash.txt || fail "the worker's frame is not in the stack"
    ls "$scratch"/logs/Wexley1Port-crash-*.txt >/dev/null 2>&1 || fail "no crash report file"
    ;;
  *) fail "unknown case $case_name" ;;
esac

finish "$case_name"
