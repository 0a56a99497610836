#!/usr/bin/env bash
# Wexley1Port as a user meets it: help and version, option spelling, an image or a folder
# dropped on the program, the window held open when it would close with the program, the status
# line on a narrow terminal, and the release package. One case per invocation.
#   user_test.sh <case> <scratch-folder> <build-folder> <port> <disc-builder> <version> [runner...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
case_name=$1
scratch=$2/$case_name
build=$3
program=$4
builder=$5
version=$6
shift 6
runner=("$@")
source "$here/../support/cli_cases.sh"
pty_run=(python3 "$here/pty_run.py")

enter_scratch "$scratch"

# Under Wine on a terminal, Wine's own console draws the screen with escape sequences.
screen_text() { sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$1" | tr -d '\r'; }

usage=$'Usage: Wexley1Port port <image> <output-folder> [pal|japanese|korean] [--jobs N]\n       Wexley1Port verify <output-folder>\n       Wexley1Port check <image>'

case $case_name in
  options)
    # Help on standard output, exit 0, by each of its three names and before any other word.
    check "--help" 0 "" --help
    cp out.txt help.txt
    tr -d '\r' <help.txt | head -n 1 | grep -qxF "Wexley1Port $version: turns a game disc image into the files the PC build loads." ||
      fail "--help: first line '$(head -n 1 help.txt)'"
    for topic in "Wexley1Port <image>" "Wexley1Port <folder>" "Wexley1Port port <image> <output-folder>" \
                 "Wexley1Port verify <output-folder>" "--jobs N, --jobs=N" "Exit codes:" "QUILLMERE_CRASH_DIR" "Quillmere"; do
      grep -qF -- "$topic" help.txt || fail "--help does not mention '$topic'"
    done
    for words in "-h" "/?" "port disc.iso out --help"; do
      read -r -a arguments <<<"$words"
      check "$words" 0 "" "${arguments[@]}"
      cmp -s out.txt help.txt || fail "$words: not the help text"
    done
    check "--version" 0 "" --version
    [ "$(tr -d '\r' <out.txt)" = "Wexley1Port $version" ] || fail "--version: '$(cat out.txt)'"

    # Option spellings: the job starts (and fails on the missing image) or the line is refused.
    while IFS='|' read -r name code expected words; do
      read -r -a arguments <<<"$words"
      check "$name" "$code" "$expected" "${arguments[@]}"
    done <<'TABLE'
--jobs=2|1|Failed: Could not open ISO|port absent.iso out --jobs=2
--jobs=N before the words|1|Failed: Could not open ISO|port --jobs=3 absent.iso out pal
--jobs 256, the most|1|Failed: Could not open ISO|port absent.iso out --jobs 256
--jobs=256|1|Failed: Could not open ISO|port absent.iso out --jobs=256
--jobs 257|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs 257
--jobs=100000000000|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs=100000000000
--jobs= empty|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs=
--jobs=0|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs=0
--jobs 0|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs 0
--jobs=x|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs=x
--jobs abc|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs abc
--jobs -3|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs -3
--jobs +2|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs +2
--jobs 2x|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs 2x
--jobs with no value|2|--jobs must be a number from 1 to 256|port absent.iso out --jobs
--jobs=2 twice|2|--jobs may be given only once|port absent.iso out --jobs=2 --jobs 2
an unknown option|2|unknown option --frob|port absent.iso out --frob
an unknown short option|2|unknown option -j|port absent.iso out -j 2
an unknown option alone|2|unknown option --verbose|--verbose
TABLE
    check "a path that does not exist" 2 "No such file or folder: absent.iso"$'\n'"$usage" absent.iso
    [ -e out ] && fail "a refused command line created the output folder"
    ;;
  drop)
    # An image dropped on the program: ported into "<name> (PC)" beside it, release detected;
    # the same tree as the port command; the folder dropped then verifies.
    mkdir -p "Disc folder"
    build_disc europe "Disc folder/My Disc.v2.iso"
    check "drop an image" 0 "" "Disc folder/My Disc.v2.iso"
    [ -f "Disc folder/My Disc.v2 (PC)/SHA256SUMS" ] || fail "no SHA256SUMS in 'Disc folder/My Disc.v2 (PC)': $(ls "Disc folder")"
    tr -d '\r' <out.txt | grep -q '^Summary: 230 levels extracted, 230 converted, 0 failed; ' ||
      fail "drop: no summary line: $(tail -n 5 out.txt)"
    tr -d '\r' <out.txt | tail -n 1 | grep -qx 'Done\.' || fail "drop: last line '$(tail -n 1 out.txt)'"
    check "port for comparison" 0 "" port "Disc folder/My Disc.v2.iso" ref
    diff -r -x .Wexley1Port.record ref "Disc folder/My Disc.v2 (PC)" >diff.txt || fail "the dropped image's tree differs from port's: $(head -n 3 diff.txt)"
    # The drop's record names the whole image's digest, for a later drop to know it; port's does not.
    digest=$(sha256sum "Disc folder/My Disc.v2.iso" | cut -c1-64)
    grep -qx "image $digest" "Disc folder/My Disc.v2 (PC)/.Wexley1Port.record" || fail "the drop's record does not name the image's digest $digest"
    grep -q '^image ' ref/.Wexley1Port.record && fail "port's record names an image"
    check "drop the folder" 0 "" "Disc folder/My Disc.v2 (PC)"
    files=$(wc -l <ref/SHA256SUMS)
    [ "$(tr -d '\r' <out.txt | head -n 1)" = "Verified $files files: $files match, 0 missing, 0 differ" ] || fail "drop the folder: $(cat out.txt)"

    # The same image dropped again on its finished, intact tree: nothing written, and said so.
    # (port, by contrast, always ports: the comparison tree above was written twice.)
    stamps() { find "$1" -printf '%i %T@ %s %P\n' | LC_ALL=C sort -k4; }
    stamps "Disc folder/My Disc.v2 (PC)" >before.txt
    check "drop the image again" 0 "" "Disc folder/My Disc.v2.iso"
    tr -d '\r' <out.txt | grep -v '^Phase: ' >again.txt
    full=$(cd "Disc folder" && pwd)
    [ "$windows" = 1 ] && full="Z:$(printf '%s' "$full" | tr / '\\')"
    sep=/
    [ "$windows" = 1 ] && sep='\'
    printf '%s\n' "Output folder: $full${sep}My Disc.v2 (PC)" "Release: European" \
      "Verified: $files files, 4.9 MB, as this version ported them from this image" \
      "Done: already complete and verified, nothing to do." >want.txt
    diff want.txt again.txt >diff.txt || fail "drop the image again: $(cat diff.txt)"
    stamps "Disc folder/My Disc.v2 (PC)" >after.txt
    cmp -s before.txt after.txt || fail "drop the image again: files were written: $(diff before.txt after.txt | head -n 3)"

    # Several paths dropped at once: each handled as alone, in order, with its own end lines, then
    # one line for all; exit 0 only when all succeeded, and nothing starts when one is not there.
    cp --sparse=always "Disc folder/My Disc.v2.iso" "Disc folder/Second.iso"
    printf 'not a disc' >"Disc folder/notes.iso"
    # The new image is ported; the one ported before, and the new one dropped a second time, are
    # already complete.
    check "drop two images, one twice" 0 "" "Disc folder/My Disc.v2.iso" "Disc folder/Second.iso" "Disc folder/Second.iso"
    tr -d '\r' <out.txt >several.txt
    [ "$(grep -c '^Dropped [123] of 3: ' several.txt)" = 3 ] || fail "drop two images: $(grep '^Dropped' several.txt)"
    verdicts=$(grep -E '^(Done|Not done)' several.txt | tr '\n' '|')
    [ "$verdicts" = "Done: already complete and verified, nothing to do.|Done.|Done: already complete and verified, nothing to do.|" ] ||
      fail "drop two images, one twice: verdicts $verdicts"
    [ "$(tail -n 1 several.txt)" = "All dropped: 3 of 3 done." ] || fail "drop two images: last line '$(tail -n 1 several.txt)'"
    cmp -s "Disc folder/Second (PC)/SHA256SUMS" ref/SHA256SUMS || fail "drop two images: the second tree differs"
    "${runner[@]}" "$program" "Disc folder/notes.iso" "Disc folder/My Disc.v2 (PC)" "Disc folder/Second.iso" >out.txt 2>err.txt
    code=$?
    [ $code = 1 ] || fail "drop a bad file, a folder and an image: exit $code (want 1)"
    tr -d '\r' <out.txt >several.txt
    [ "$(grep '^Dropped ' several.txt | tr '\n' '|')" = "Dropped 1 of 3: Disc folder/notes.iso|Dropped 2 of 3: Disc folder/My Disc.v2 (PC)|Dropped 3 of 3: Disc folder/Second.iso|" ] ||
      fail "drop three: headers $(grep '^Dropped ' several.txt | tr '\n' '|')"
    sed -n '/^Dropped 1 of 3/,/^Dropped 2 of 3/p' several.txt | grep -q '^Not done: the image could not be read' || fail "drop three: no verdict for the bad file"
    sed -n '/^Dropped 2 of 3/,/^Dropped 3 of 3/p' several.txt | grep -q "^Verified $files files: $files match" || fail "drop three: the folder was not verified"
    sed -n '/^Dropped 3 of 3/,$p' several.txt | grep -qx 'Done: already complete and verified, nothing to do\.' ||
      fail "drop three: the image after them was not handled"
    [ "$(tail -n 1 several.txt)" = "All dropped: 2 of 3 done; not done: Disc folder/notes.iso" ] || fail "drop three: last line '$(tail -n 1 several.txt)'"
    check "drop an image and a path that is not there" 2 "No such file or folder: absent.iso"$'\n'"$usage" "Disc folder/Second.iso" absent.iso
    [ -s out.txt ] && fail "a drop with a path that is not there did something: $(head -n 2 out.txt)"

    rm "Disc folder/My Disc.v2 (PC)/Cutscenes/"*.m2v
    check "drop a damaged folder" 1 "" "Disc folder/My Disc.v2 (PC)"
    tr -d '\r' <out.txt | grep -q '^Missing: Cutscenes/' || fail "drop a damaged folder: $(head -n 2 out.txt)"

    # A tree that no longer verifies (files gone, one changed) is ported again when its image is
    # dropped, and verifies after.
    level=$(cd ref && find Worlds -name '*_Rebuilt.brx' | LC_ALL=C sort | head -n 1)
    printf 'changed' >>"Disc folder/My Disc.v2 (PC)/$level"
    check "drop the image on a changed tree" 0 "" "Disc folder/My Disc.v2.iso"
    tr -d '\r' <out.txt | grep -v '^Phase: Checking the earlier port$' >again.txt
    [ "$(head -n 1 again.txt)" = "Porting again: the folder's files are not all as the earlier port wrote them." ] ||
      fail "drop the image on a changed tree: first line '$(head -n 1 again.txt)'"
    grep -q '^Summary: 230 levels extracted, 230 converted, 0 failed; ' again.txt && [ "$(tail -n 1 again.txt)" = "Done." ] ||
      fail "drop the image on a changed tree: not ported again: $(tail -n 3 again.txt)"
    cmp -s "ref/$level" "Disc folder/My Disc.v2 (PC)/$level" || fail "drop the image on a changed tree: $level not restored"
    check "verify the tree ported again" 0 "" verify "Disc folder/My Disc.v2 (PC)"
    ;;
  window)
    if [ $windows = 1 ]; then
      # CI services set CI, which rightly stops the wait; this case plays a user, so it clears it.
      wine_env=(env -u CI "WINEPREFIX=$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all /usr/lib/wine/wine64)
      # Wine gives a program started from a terminal a console of its own, as Explorer does:
      # the how-to text, then it waits for Enter, and ends when Enter comes.
      "${pty_run[@]}" 80 --timeout 8 -- "${wine_env[@]}" "$program" >waiting.txt
      code=$?
      [ $code = 124 ] || fail "own console, nobody answers: exit $code (want it still waiting)"
      screen_text waiting.txt | grep -qF "drop a disc image (.iso) on Wexley1Port.exe" ||
        fail "own console: no how-to text: $(screen_text waiting.txt | head -n 3)"
      screen_text waiting.txt | grep -qx "Press Enter to close this window." || fail "own console: no prompt to press Enter"
      "${pty_run[@]}" 80 --answer "close this window" --timeout 60 -- "${wine_env[@]}" "$program" >answered.txt
      code=$?
      [ $code = 2 ] || fail "own console, Enter pressed: exit $code (want 2)"
      # Through cmd the console is shared, as from a command prompt: the usage, no wait.
      "${pty_run[@]}" 80 --timeout 60 -- "${wine_env[@]}" cmd /c "$program" >shared.txt
      code=$?
      [ $code = 2 ] || fail "shared console: exit $code (want 2 without waiting)"
      screen_text shared.txt | grep -qF "Usage: Wexley1Port port" || fail "shared console: no usage text"
      screen_text shared.txt | grep -q "Press Enter" && fail "shared console: asked for Enter"

      # An image dropped with a console of its own: the end lines, then the offer to open the
      # output folder; O opens it in Explorer (Wine's explorer.exe, started with the folder). The
      # console is wide enough for the folder's full path on one line.
      mkdir -p "Dropped here"
      build_disc europe "Dropped here/A Disc.iso"
      "${pty_run[@]}" 250 --answer "open the output folder" --keys o --timeout 120 -- \
        "${wine_env[@]}" "$program" "Dropped here/A Disc.iso" >dropped.txt
      code=$?
      [ $code = 0 ] || fail "own console, a drop: exit $code"
      folder="Z:$(pwd | tr / '\\')\\Dropped here\\A Disc (PC)"
      screen_text dropped.txt | sed 's/\x1b\][^\x07]*\x07//g' >dropped-screen.txt
      for line in "Output folder: $folder" "Release: European" "Done." \
                  "Type O and press Enter to open the output folder in Explorer." "Press Enter to close this window."; do
        grep -qxF -- "$line" dropped-screen.txt || fail "own console, a drop: no line '$line': $(tail -n 8 dropped-screen.txt)"
      done
      explorer=""
      for _ in $(seq 1 100); do
        explorer=$(pgrep -f -x "C:.windows.system32.explorer.exe $(printf '%s' "$folder" | sed 's/[][\\.*^$()]/./g')" | head -n 1)
        [ -n "$explorer" ] && break
        sleep 0.1
      done
      [ -n "$explorer" ] || fail "own console, a drop: O did not open $folder in Explorer: $(pgrep -a -f explorer.exe)"
      [ -n "$explorer" ] && kill "$explorer"
      # The window's title follows the phase and the percentage (Wine's console passes it on to
      # the terminal as a title sequence), and has its own title back at the end.
      grep -ao $'\x1b\]0;[^\x07]*\x07' dropped.txt | tr -d '\033\007' | sed 's/^\]0;//' >titles.txt
      grep -Eqx 'Extracting levels [0-9]{1,2}% - Wexley1Port' titles.txt || fail "own console, a drop: no title with the percentage: $(head -n 5 titles.txt)"
      tail -n 1 titles.txt | grep -q '%' && fail "own console, a drop: the title stays '$(tail -n 1 titles.txt)'"

      # A crash in its own window: the report, then the window waits for Enter like any other end
      # (at start-up, and on a worker thread in the middle of a drop, whose other threads stop).
      crash_env=(env -u QUILLMERE_NO_HANG_WATCH "QUILLMERE_CRASH_DIR=$scratch/logs")
      "${pty_run[@]}" 100 --timeout 30 -- "${crash_env[@]}" QUILLMERE_CRASH_TEST=segv "${wine_env[@]}" "$program" >crash-waiting.txt
      code=$?
      [ $code = 124 ] || fail "own console, a crash, nobody answers: exit $code (want it still waiting)"
      screen_text crash-waiting.txt | grep -q '^crash: Wexley1Port crashed: access violation' || fail "own console, a crash: no report"
      screen_text crash-waiting.txt | grep -qx "Press Enter to close this window." || fail "own console, a crash: no prompt to press Enter"
      "${pty_run[@]}" 100 --answer "close this window" --timeout 60 -- "${crash_env[@]}" QUILLMERE_CRASH_TEST=segv \
        "${wine_env[@]}" "$program" >crash-answered.txt
      code=$?
      [ $code = 5 ] || fail "own console, a crash, Enter pressed: exit $code (want 5, the fault's code)"
      rm -rf "Dropped here/A Disc (PC)"
      "${pty_run[@]}" 100 --answer "close this window" --timeout 60 -- "${crash_env[@]}" QUILLMERE_PORT_TEST_FAULT=worker \
        "${wine_env[@]}" "$program" "Dropped here/A Disc.iso" >crash-drop.txt
      code=$?
      [ $code = 5 ] || fail "own console, a worker's crash in a drop: exit $code (want 5)"
      screen_text crash-drop.txt | sed 's/\x1b\][^\x07]*\x07//g' >crash-drop-screen.txt
      grep -q '^crash: Wexley1Port crashed: access violation' crash-drop-screen.txt || fail "own console, a worker's crash: no report"
      sed -n '/^Press Enter to close this window\.$/,$p' crash-drop-screen.txt | sed 1d | grep -Eq 'items|Converted|Summary' &&
        fail "own console, a worker's crash: the run went on after the prompt: $(tail -n 3 crash-drop-screen.txt)"
    else
      # A Linux terminal never closes with the program: the bare usage, no wait.
      "${pty_run[@]}" 80 --timeout 60 -- "$program" >terminal.txt
      code=$?
      [ $code = 2 ] || fail "Linux terminal: exit $code (want 2 without waiting)"
      tr -d '\r' <terminal.txt | grep -qF "Usage: Wexley1Port port" || fail "Linux terminal: no usage"
      grep -q "Press Enter" terminal.txt && fail "Linux terminal: asked for Enter"
    fi
    # Standard input and output redirected: never waits.
    timeout 60 "${runner[@]}" "$program" </dev/null >out.txt 2>err.txt
    code=$?
    [ $code = 2 ] || fail "redirected: exit $code (want 2 without waiting)"
    grep -q "Press Enter" out.txt && fail "redirected: asked for Enter"
    ;;
  narrow)
    # On a 60-column terminal every redraw fits in 59 columns; after the terminal narrows to 40
    # columns the redraws that follow fit in 39.
    build_disc europe disc.iso
    "${pty_run[@]}" 60 --resize "40:Extracting levels" --timeout 120 -- "$program" port disc.iso out --jobs 1 >tty.txt
    code=$?
    [ $code = 0 ] || fail "exit $code on a narrow terminal"
    tr '\r' '\n' <tty.txt | sed 's/ *$//' | grep -v '^$' >redraws.txt
    before=$(sed -n '1,/^@@resized@@$/p' redraws.txt | grep -v '^@@resized@@$' | grep -v '^Summary: ')
    after=$(sed -n '/^@@resized@@$/,/^Summary: /p' redraws.txt | sed 1,2d | grep -v '^Summary: ')
    [ -n "$before" ] || fail "no status line before the resize"
    [ -n "$after" ] || fail "no status line after the resize"
    printf '%s\n' "$before" | awk 'length($0) > 59 { print "too wide for 60 columns: " $0; bad = 1 } END { exit bad }' || fail "a redraw wider than 59 columns"
    printf '%s\n' "$after" | awk 'length($0) > 39 { print "too wide for 40 columns: " $0; bad = 1 } END { exit bad }' || fail "a redraw wider than 39 columns"
    printf '%s\n' "$before" | grep -Eq '^Extracting [a-z ]+  [0-9]+/[0-9]+ items  [0-9.]+ MiB  [0-9]+:[0-9]{2} elapsed' ||
      fail "no fitted status line at 60 columns: $(printf '%s\n' "$before" | tail -n 2)"
    grep -q '^Summary: 230 levels extracted, 230 converted, 0 failed; ' redraws.txt || fail "no whole summary line"
    printf '%s\n' "$before" | tail -n 1 >status-60.txt
    printf '%s\n' "$after" | tail -n 1 >status-40.txt
    ;;
  package)
    # The package made as `ninja package` makes it (the staged files brought up to date, then
    # CPack; `package` itself would first rebuild every target, test programs that other tests
    # may be running included), unpacked into a fresh folder and run from there.
    rm -f "$build/Wexley1-$version-windows-x64.zip"
    { cmake --build "$build" --target package_files && (cd "$build" && cpack --config CPackConfig.cmake); } >package.log 2>&1 ||
      { fail "making the package: $(tail -n 5 package.log)"; finish "$case_name"; }
    zip="$build/Wexley1-$version-windows-x64.zip"
    [ -f "$zip" ] || fail "no $zip"
    mkdir fresh
    (cd fresh && python3 -m zipfile -e "$zip" .) || fail "cannot unpack $zip"
    root="fresh/Wexley1-$version-windows-x64"
    listing=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
    [ "$listing" = "README.txt SHA256SUMS THIRD-PARTY-NOTICES.txt Wexley1BrxRebuilder.exe Wexley1PalExtractor.exe Wexley1Port.exe " ] ||
      fail "package holds: $listing"
    (cd "$root" && sha256sum -c --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not match the package"
    [ "$(cut -c67- "$root/SHA256SUMS" | tr '\n' ' ')" = "README.txt THIRD-PARTY-NOTICES.txt Wexley1BrxRebuilder.exe Wexley1PalExtractor.exe Wexley1Port.exe " ] ||
      fail "SHA256SUMS lists: $(cut -c67- "$root/SHA256SUMS" | tr '\n' ' ')"
    for text in README.txt THIRD-PARTY-NOTICES.txt; do
      [ "$(grep -c $'\r$' "$root/$text")" = "$(wc -l <"$root/$text")" ] || fail "$text: not every line ends in CR LF"
    done
    grep -qF "Wexley1 PC tools $version" "$root/README.txt" || fail "README.txt does not carry the version"
    for component in stb_dxt mingw-w64 winpthreads libstdc++ "GCC RUNTIME LIBRARY EXCEPTION" zlib; do
      grep -qF "$component" "$root/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt does not name $component"
    done
    # Each program's version resource, read back by binutils' resource tool.
    for exe in Wexley1Port Wexley1PalExtractor Wexley1BrxRebuilder; do
      x86_64-w64-mingw32-windres -i "$root/$exe.exe" -O rc >"$exe.rc" 2>&1 || fail "$exe.exe: no resources"
      for value in "FILEVERSION ${version//./, }, 0" "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
                   "\"ProductName\", \"Wexley1 PC tools\"" "\"OriginalFilename\", \"$exe.exe\"" "\"FileDescription\", \"Wexley1 " \
                   "\"CompanyName\", \"Quillmere\"" "\"LegalCopyright\", \"Copyright (C) 2026-2027 Quillmere\""; do
        grep -qF "$value" "$exe.rc" || fail "$exe.exe: no $value in its version resource"
      done
      grep -q "RT_MANIFEST" "$exe.rc" || fail "$exe.exe: the manifest is gone"
      # The icon Explorer shows (the first icon group), read back by icoutils: every size of the
      # icon the build drew, pixel for pixel.
      wrestool -x -t 14 "$root/$exe.exe" >"$exe.ico" 2>wrestool.txt || fail "$exe.exe: no icon group: $(cat wrestool.txt)"
      rm -rf "icons-$exe" icons-drawn
      mkdir "icons-$exe" icons-drawn
      icotool -x -o "icons-$exe" "$exe.ico" 2>/dev/null || fail "$exe.exe: its icon does not read"
      icotool -x -o icons-drawn "$build/Wexley1.ico" || fail "the drawn icon does not read"
      [ "$(cd "icons-$exe" && ls | sed 's/^[^_]*_//' | tr '\n' ' ')" = "1_16x16x32.png 2_24x24x32.png 3_32x32x32.png 4_48x48x32.png 5_256x256x32.png " ] ||
        fail "$exe.exe: icon sizes $(ls "icons-$exe" | tr '\n' ' ')"
      for image in icons-drawn/*.png; do
        cmp -s "$image" "icons-$exe/$(basename "$image" | sed "s/^[^_]*_/${exe}_/")" || fail "$exe.exe: icon image $(basename "$image") differs"
      done
    done
    # The programs from the unpacked folder under Wine, on a built disc.
    build_disc europe disc.iso
    program="$root/Wexley1Port.exe"
    check "packaged --version" 0 "" --version
    [ "$(tr -d '\r' <out.txt)" = "Wexley1Port $version" ] || fail "packaged --version: $(cat out.txt)"
    check "packaged port" 0 "" port disc.iso out --jobs 2
    tr -d '\r' <out.txt | grep -q '^Summary: 230 levels extracted, 230 converted, 0 failed; ' || fail "packaged port: $(tail -n 5 out.txt)"
    check "packaged verify" 0 "" verify out
    check "the package verified by its own program" 0 "" verify "$root"
    program="$root/Wexley1PalExtractor.exe"
    check "packaged unpacker" 0 "" extract disc.iso by-hand
    level=$(cd by-hand && find Worlds -name '*.brx' | sort | head -n 1)
    program="$root/Wexley1BrxRebuilder.exe"
    check "packaged converter" 0 "" "by-hand/$level" pal by-hand/.pal-level-identities.txt
    cmp -s "by-hand/${level%.brx}_Rebuilt.brx" "out/${level%.brx}_Rebuilt.brx" || fail "the packaged converter and port disagree on $level"
    ;;
  *) fail "unknown case $case_name" ;;
esac

finish "$case_name"
