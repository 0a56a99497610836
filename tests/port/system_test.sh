#!/usr/bin/env bash
# Wexley1Port meeting the system as a user's machine makes it meet it: a full disk, a read-only
# drive, a file where the output folder goes, a name too long, a file another program holds, too
# little room on the drive, and the run cancelled by Ctrl+C or a signal. One case per invocation, natively and under Wine (the
# system's reasons differ in wording: each side expects its own system's text).
#   system_test.sh <case> <scratch-folder> <port> <disc-builder> <console-probe|-> [runner...]
# A part that needs what this machine does not allow (mounting a small file system) says so and
# is left out.
set -u
here=$(cd "$(dirname "$0")" && pwd)
case_name=$1
scratch=$2/$case_name
program=$3
builder=$4
probe=$5
shift 5
runner=("$@")
source "$here/../support/cli_cases.sh"
enter_scratch "$scratch"

native() { if [ $windows = 1 ]; then printf '%s' "$1" | tr / '\\'; else printf '%s' "$1"; fi; }
skipped=0
skip() {
  echo "skipped: $*"
  skipped=$((skipped + 1))
}

# Small file systems of our own, taken away again however the script ends.
mounted=()
unmount_all() { for point in "${mounted[@]}"; do umount "$point" 2>/dev/null; done; }
trap unmount_all EXIT
# small_drive <folder> <size> [ro]: a tmpfs of that size there; false when mounting is refused.
small_drive() {
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2${3:+,$3}" tmpfs "$1" 2>/dev/null || return 1
  mounted+=("$scratch/$1")
}

temporaries() { find "$1" -name '.*.[0-9a-f]*.tmp' 2>/dev/null | wc -l; }

if [ $windows = 1 ]; then
  no_space="Disk full"
  read_only="Access denied"
  too_long="File name is too long"
else
  no_space="No space left on device"
  read_only="Read-only file system"
  too_long="File name too long"
fi

case $case_name in
  reasons)
    build_disc europe disc.iso
    # Something other than a folder where the output goes, or where a folder above it goes.
    touch afile
    check "a file as the output folder" 1 "Failed: afile is not a folder" port disc.iso afile
    check "a file above the output folder" 1 "Failed: Could not create afile/out: afile is not a folder" port disc.iso afile/out
    long=$(printf 'n%.0s' $(seq 1 300))
    check "a name too long" 1 "Failed: Could not create $long: $too_long" port disc.iso "$long"
    [ -e "$long" ] && fail "a name too long was created"

    # A read-only drive: the folder cannot be made there.
    if small_drive rom 16m ro; then
      check "a read-only drive" 1 "Failed: Could not create rom/out: $read_only" port disc.iso rom/out
    else
      skip "a read-only drive: this machine refuses to mount a small file system"
    fi
    # A folder the user may not write in (natively: the test runs as root, which the folder's
    # mode does not stop, so the capability to override it is dropped for the run).
    if [ $windows = 0 ]; then
      mkdir locked && chmod 555 locked
      if setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search true 2>/dev/null; then
        (runner=(setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search --)
         check "a folder without write permission" 1 "Failed: Could not create locked/out: Permission denied" port disc.iso locked/out)
      else
        skip "a folder without write permission: setpriv cannot drop the capability here"
      fi
    fi

    # A disk that fills during the run: the line that ends it carries the system's reason,
    # whichever item was being written, on whichever thread (the extraction's or a conversion's
    # fills it first, as it happens). The sizes leave room for what the extraction needs at
    # least (the room check lets the run start) and fill up in the cutscenes, the levels and
    # their dialogue of the European test disc.
    while IFS='|' read -r size written stage; do
      folder=full_$size
      if ! small_drive "$folder" "$size"; then
        skip "a full disk of $size: this machine refuses to mount a small file system"
        continue
      fi
      # The output's messages name "out" alone, so they read the same on both systems.
      (cd "$folder" && "${runner[@]}" "$program" port ../disc.iso out >../out.txt 2>../err.txt)
      code=$?
      line=$(tr -d '\r' <err.txt | tail -n 1)
      [ $code = 1 ] || fail "full at $size: exit $code"
      printf '%s\n' "$line" | grep -Eq "^Failed: Could not (write|finish) $written: $no_space( \(Extracting $stage: .+\))?$" ||
        fail "full at $size: '$line' (want '$no_space')"
      [ "$(temporaries "$folder/out")" = 0 ] || fail "full at $size: temporary files stayed"
    done <<'TABLE'
2m|.+|[a-z ]+
3m|.+|[a-z ]+
4m|.+|[a-z ]+
TABLE
    # A file another program holds open without sharing it (Windows): the run says it is in use.
    if [ $windows = 1 ]; then
      check "a good run" 0 "" port disc.iso held
      bank="held/Worlds/Sound Banks/Common.bnk"
      "${runner[@]}" "$probe" hold "$bank" stop.txt >hold.txt 2>&1 &
      holder=$!
      for _ in $(seq 1 300); do grep -q held hold.txt && break; sleep 0.05; done
      check "a file in use" 1 "Failed: Could not write extracted file: Sharing violation (Extracting sound banks: $(native "$bank"))" \
        port disc.iso held
      touch stop.txt
      wait $holder
    else
      skip "a file in use: Linux lets a run replace a file that another program has open"
    fi
    ;;
  room)
    # Room before the run, on drives too small for the European test disc: below what the
    # extraction needs at least the run does not start and says both figures; below what the
    # whole run is estimated to write it is warned and goes on.
    build_disc europe disc.iso
    if ! small_drive tiny 64k || ! small_drive small 2m; then
      skip "room: this machine refuses to mount a small file system"
    else
      (cd tiny && "${runner[@]}" "$program" port ../disc.iso out >../out.txt 2>../err.txt)
      code=$?
      [ $code = 1 ] || fail "too little room: exit $code"
      [ "$(wc -l <err.txt)" = 1 ] &&
        tr -d '\r' <err.txt | grep -Eq '^Failed: Not enough free space on the drive of .+[/\\]out: the extraction needs at least [0-9.]+ [MG]B, and 64 KB is free$' ||
        fail "too little room: '$(cat err.txt)'"
      [ -e tiny/out ] && fail "too little room: the output folder was made"
      tr -d '\r' <out.txt | grep -q '^Not done: the drive has too little free space' || fail "too little room: no verdict: $(tail -n 3 out.txt)"

      (cd small && "${runner[@]}" "$program" port ../disc.iso out >../out.txt 2>../err.txt)
      tr -d '\r' <err.txt | head -n 1 | grep -Eq '^Warning: the drive of .+[/\\]out may fill up: the whole run is estimated to write [0-9.]+ MB, and 2.0 MB is free$' ||
        fail "little room: first line '$(head -n 1 err.txt)'"
      [ -n "$(find small/out -type f 2>/dev/null | head -n 1)" ] || fail "little room: the run did not go on after the warning"
      tr -d '\r' <err.txt | tail -n 1 | grep -q "$no_space" || fail "little room: last line '$(tail -n 1 err.txt)'"
    fi
    # Room enough: no word about it.
    check "room enough" 0 "" port disc.iso out
    ;;
  cancel)
    build_disc europe disc.iso
    # The folder as a full path, as the end lines name it.
    cancelled='^Cancelled: .+[/\\]out is unfinished; run again to finish it$'
    cancel_line() { tr -d '\r' <err.txt | grep -Ec "$cancelled"; }
    if [ $windows = 0 ]; then
      # Real signals at random points of several runs: each ends by its signal (the shell sees
      # 128 + its number), says it was cancelled, and leaves no temporary file.
      with_default_interrupt=(python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])')
      cancels=0
      for run in $(seq 1 9); do
        signal=$(echo INT TERM HUP | cut -d' ' -f$((run % 3 + 1)))
        rm -rf out
        "${with_default_interrupt[@]}" "$program" port disc.iso out >out.txt 2>err.txt &
        victim=$!
        for _ in $(seq 1 400); do [ -d out/Worlds ] && break; sleep 0.005; done
        sleep "0.0$((RANDOM % 10))"
        kill -"$signal" $victim
        wait $victim
        code=$?
        if [ "$(tail -n 1 out.txt)" = "Done." ] && [ $code = 0 ]; then
          continue  # the run ended before the signal came
        fi
        cancels=$((cancels + 1))
        [ $code = $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal in run $run: exit $code"
        tail -n 1 err.txt | grep -Eq "$cancelled" || fail "SIG$signal in run $run: last line '$(tail -n 1 err.txt)'"
        [ "$(temporaries out)" = 0 ] || fail "SIG$signal in run $run: temporary files stayed: $(find out -name '*.tmp' | head -n 2)"
      done
      [ $cancels -ge 3 ] || fail "only $cancels of 9 runs were still at work when the signal came"
      # What a cancelled run leaves is finished by the next one.
      check "the run after a cancel" 0 "" port disc.iso out
      check "verify after the run after a cancel" 0 "" verify out

      # A run started with SIGINT ignored keeps ignoring it.
      rm -rf out
      (trap '' INT; exec "$program" port disc.iso out >out.txt 2>err.txt) &
      victim=$!
      for _ in $(seq 1 400); do [ -d out/Worlds ] && break; sleep 0.005; done
      kill -INT $victim
      wait $victim
      code=$?
      [ $code = 0 ] || fail "an ignored SIGINT ended the run with $code: $(tail -n 1 err.txt)"
    else
      # Ctrl+C on the run's console, sent by a program on the same console: the run ends with
      # STATUS_CONTROL_C_EXIT (Wine hands on its low byte), says it was cancelled, and leaves no
      # temporary file. Wine cannot send Ctrl+Break to a process group, nor close a console from
      # a program, so those are not tried here.
      cancels=0
      for delay in 0 150 400; do
        rm -rf out
        "${runner[@]}" "$probe" interrupt c out/Worlds $delay "$program" port disc.iso out >out.txt 2>err.txt
        code=$?
        if tr -d '\r' <out.txt | tail -n 1 | grep -qx 'Done\.'; then
          continue  # the run ended before the key came
        fi
        cancels=$((cancels + 1))
        [ $code = $((0xC000013A & 255)) ] || fail "Ctrl+C after $delay ms: exit $code: $(tail -n 2 err.txt)"
        tr -d '\r' <err.txt | grep -qxF "exit 0xC000013A" || fail "Ctrl+C after $delay ms: $(tail -n 1 err.txt)"
        [ "$(cancel_line)" = 1 ] || fail "Ctrl+C after $delay ms: not one cancel line: $(head -c 300 err.txt)"
        [ "$(temporaries out)" = 0 ] || fail "Ctrl+C after $delay ms: temporary files stayed"
      done
      [ $cancels -ge 1 ] || fail "no run was still at work when Ctrl+C came"
      check "the run after a cancel" 0 "" port disc.iso out
      # A run started with Ctrl+C ignored keeps ignoring it.
      rm -rf out
      "${runner[@]}" "$probe" interrupt c-ignored out/Worlds 0 "$program" port disc.iso out >out.txt 2>err.txt
      code=$?
      [ $code = 0 ] || fail "an ignored Ctrl+C ended the run with $code: $(tail -n 2 err.txt)"
    fi
    ;;
  *) fail "unknown case $case_name" ;;
esac

finish "$case_name"
