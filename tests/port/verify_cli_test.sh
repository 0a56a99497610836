#!/usr/bin/env bash
# Wexley1Port verify on folders made here, one case of the table at the bottom per invocation.
# The oracle for reading a manifest is sha256sum -c run in the same folder.
#   verify_cli_test.sh <case> <scratch-folder> <port> [runner...]
set -u
case_name=$1 scratch=$2/$1 program=$3
runner=("${@:4}")
source "$(dirname "$0")/../support/cli_cases.sh"
enter_scratch "$scratch"

digest() { printf '%s' "$1" | sha256sum | cut -c1-64; }

# What a verify run said, line ends made plain, up to its count (the verdict in words that
# follows is cli_test.sh's).
said() { tr -d '\r' <out.txt | sed '/^Verified [0-9]* files: /q'; }

case $case_name in
  forms)
    # Each manifest is read by sha256sum -c --strict and by verify in the same folder: a manifest
    # sha256sum finds improperly formatted fails verify at once, and otherwise the files that
    # differ or are missing are the same. a.bin and "b c.bin" are there; wrong digests and
    # absent files are part of the table.
    mkdir -p tree/Worlds
    printf alpha >tree/a.bin
    printf beta >"tree/Worlds/b c.bin"
    a=$(digest alpha)
    b=$(digest beta)
    A=$(printf '%s' "$a" | tr a-f A-F)
    w=$(digest wrong)
    # The table's manifests: lines end in ';', <BS> is a backslash, <TAB> a tab, <CR> a
    # carriage return.
    table="two spaces|$a  a.bin;$b  Worlds/b c.bin;
binary marker and upper case|$A *a.bin;$w *Worlds/b c.bin;
CR LF and comments|# by hand<CR>;$a  a.bin<CR>;<CR>;$b  Worlds/b c.bin<CR>;
one blank|$a a.bin;$w Worlds/b c.bin;
a tab|$a<TAB>a.bin;$b<TAB>Worlds/b c.bin;
a tab and the marker|$a<TAB>*a.bin;$w<TAB> Worlds/b c.bin;
tagged|SHA256 (a.bin) = $A;SHA256(Worlds/b c.bin)= $w;
dot slash|$a  ./a.bin;$b  ././Worlds/b c.bin;
blanks before|  $a  a.bin;<TAB>$w  Worlds/b c.bin;
escaped plain names|<BS>$a  a.bin;<BS>SHA256 (Worlds/b c.bin) = $b;
absent file|$a  a.bin;$b  gone.bin;
one blank then two spaces|$a a.bin;$b  Worlds/b c.bin;
two spaces then one blank|$a  a.bin;$b Worlds/b c.bin;
a digest too short|${a:1}  a.bin;
tagged with a blank after the digest|SHA256 (a.bin) = $a ;
an escape it does not know|<BS>$a  a<BS>tb;"
    if [ $windows = 0 ]; then
      # Names that hold a backslash or a line feed, where the system allows them.
      printf beta >'tree/back\slash'
      printf beta >"tree/$(printf 'line\nfeed')"
      table="$table
escaped names|<BS>$b  back<BS><BS>slash;<BS>$b  line<BS>nfeed;<BS>SHA256 (back<BS><BS>slash) = $w;
unescaped backslash|$b  back<BS>slash;"
    fi
    cd tree
    while IFS='|' read -r name rows; do
      text=${rows//;/$'\n'}
      text=${text//<BS>/\\}
      text=${text//<TAB>/$'\t'}
      text=${text//<CR>/$'\r'}
      printf '%s' "$text" >SHA256SUMS
      [ -z "${VERIFY_TEST_DEBUG:-}" ] || { echo "== $name"; cat SHA256SUMS; }
      sha256sum -c --strict SHA256SUMS >../sums.txt 2>../sums-err.txt
      "${runner[@]}" "$program" verify . >../out.txt 2>../err.txt
      got=$?
      if grep -q 'improperly formatted\|no properly formatted' ../sums-err.txt; then
        [ $got = 1 ] && grep -q '^Failed: .* is not a checksum line' ../err.txt ||
          fail "$name: sha256sum finds it malformed, verify exit $got: $(tr -d '\r' <../out.txt) $(tr -d '\r' <../err.txt)"
      else
        # The names sha256sum fails (it escapes only a line feed), and the ones verify names
        # Missing, Differs or Refused, unescaped.
        sed -n 's/: FAILED.*$//p' ../sums.txt | sed 's/^\\\(.*\\n.*\)$/\1/' | sort >../want.txt
        tr -d '\r' <../out.txt | sed -n 's/^\(Missing\|Differs\|Refused\): //p' | sed 's/^\\//; s/\\\\/\\/g' | sort >../got.txt
        cmp -s ../want.txt ../got.txt || fail "$name: sha256sum fails '$(cat ../want.txt)', verify '$(cat ../got.txt)'"
        # Every line was read: sha256sum prints one line per file it checked.
        checked=$(tr -d '\r' <../out.txt | sed -n 's/^Verified \([0-9]*\) files: .*/\1/p')
        [ "$checked" = "$(grep -c ': \(OK\|FAILED\)' ../sums.txt)" ] || fail "$name: verify checked '$checked' files: $(cat ../sums.txt)"
      fi
    done <<<"$table"
    ;;
  walk)
    # Every file the manifest does not list is found, however deep, with few descriptors; a
    # folder that cannot be read is refused; a name is printed escaped; a device is not opened.
    mkdir -p out
    printf alpha >out/a.bin
    printf '%s  a.bin\n' "$(digest alpha)" >out/SHA256SUMS
    deep=out
    for i in $(seq 1 40); do deep=$deep/d$i; done
    mkdir -p "$deep"
    printf x >"$deep/deep.bin"
    check "a file 40 folders deep" 1 "" verify out
    [ "$(said)" = "$(printf 'Unlisted: %s/deep.bin\nVerified 1 files: 1 match, 0 missing, 0 differ, 1 unlisted' "${deep#out/}")" ] ||
      fail "a file 40 folders deep: $(said)"
    rm -rf out/d1
    if [ $windows = 0 ]; then
      # Deeper than the descriptors a process may hold.
      deep=out
      for i in $(seq 1 100); do deep=$deep/d$i; done
      mkdir -p "$deep"
      printf x >"$deep/deep.bin"
      (ulimit -n 24 && "$program" verify out >out.txt 2>err.txt)
      [ "$(said)" = "$(printf 'Unlisted: %s/deep.bin\nVerified 1 files: 1 match, 0 missing, 0 differ, 1 unlisted' "${deep#out/}")" ] ||
        fail "a file 100 folders deep under ulimit -n 24: $(said) $(cat err.txt)"
      rm -rf out/d1

      # A folder the user cannot read (root reads every folder: the check then runs as nobody).
      mkdir -p out/closed
      printf x >out/closed/hidden.bin
      chmod 000 out/closed
      as_user=()
      if [ "$(id -u)" = 0 ]; then
        chmod -R a+rX out
        chmod 000 out/closed
        as_user=(setpriv --reuid 65534 --regid 65534 --clear-groups)
      fi
      "${as_user[@]}" "$program" verify out >out.txt 2>err.txt
      code=$?
      [ $code = 1 ] || fail "exit $code on an unreadable folder"
      [ "$(said)" = "$(printf 'Refused: closed (cannot be read)\nVerified 1 files: 1 match, 0 missing, 0 differ, 1 refused')" ] ||
        fail "an unreadable folder: $(said)"
      chmod 755 out/closed
      rm -rf out/closed

      # A name that would forge a summary line and move the cursor is one escaped line.
      forged=$(printf 'x\nVerified 1 files: 1 match, 0 missing, 0 differ\033[1A\033[2K')
      printf x >"out/$forged"
      check "a forged name" 1 "" verify out
      [ "$(said)" = "$(printf '%s\n%s' 'Unlisted: \x\nVerified 1 files: 1 match, 0 missing, 0 differ\x1b[1A\x1b[2K' \
        'Verified 1 files: 1 match, 0 missing, 0 differ, 1 unlisted')" ] || fail "a forged name: $(said | od -c | head -n 5)"
      rm "out/$forged"

      # A device node listed in the manifest is refused without being opened.
      if [ "$(id -u)" = 0 ] && mknod out/ptmx c 5 2 2>/dev/null; then
        before=$(ls /dev/pts | wc -l)
        printf '%s  a.bin\n%s  ptmx\n' "$(digest alpha)" "$(digest x)" >out/SHA256SUMS
        check "a device node" 1 "" verify out
        [ "$(said)" = "$(printf 'Refused: ptmx (not a regular file)\nVerified 2 files: 1 match, 0 missing, 0 differ, 1 refused')" ] ||
          fail "a device node: $(said)"
        rm out/ptmx
      fi
    fi
    ;;
  *) fail "unknown case $case_name" ;;
esac

finish "$case_name"
