#!/usr/bin/env bash
# The crash and hang reporter end to end: runs a program with QUILLMERE_CRASH_TEST (or the crash
# probe) and a fresh QUILLMERE_CRASH_DIR, and checks the exit code, the standard-error lines in
# their order and the report files left behind. Elapsed time is never checked.
#   cli_test.sh <case> <scratch-folder> <converter> <unpacker> <probe> <version> [runner...]
# With a runner (Wine, for the Windows build) the Windows expectations hold: minidumps, the main
# thread ending on a stack overflow, the hang probe.
set -u
case_name=$1
scratch=$2/$case_name
converter=$3
unpacker=$4
probe=$5
version=$6
shift 6
runner=("$@")
windows=0
[ ${#runner[@]} -gt 0 ] && windows=1

failures=0
fail() {
  echo "FAIL $case_name: $*"
  failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
logs=$scratch/logs

# run <env assignments...> -- <program> <args...>: leaves $code, out.txt and err.txt.
run() {
  local assignments=()
  while [ "$1" != "--" ]; do
    assignments+=("$1")
    shift
  done
  shift
  (cd "$scratch" && env -u QUILLMERE_CRASH_TEST -u QUILLMERE_NO_HANG_WATCH "QUILLMERE_CRASH_DIR=$logs" \
    "${assignments[@]}" "${runner[@]}" "$@" >"$scratch/out.raw" 2>"$scratch/err.raw")
  code=$?
  tr -d '\r' <"$scratch/out.raw" >"$scratch/out.txt"
  tr -d '\r' <"$scratch/err.raw" >"$scratch/err.txt"
}

expect_exit() {
  [ "$code" = "$1" ] || fail "exit $code (want $1)"
}

# expect_lines <file> <pattern...>: each extended regular expression matches a whole line, in
# this order (other lines may come between).
expect_lines() {
  local file=$1 line pattern
  shift
  local patterns=("$@") next=0
  while IFS= read -r line && [ $next -lt ${#patterns[@]} ]; do
    if [[ $line =~ ^${patterns[$next]}$ ]]; then next=$((next + 1)); fi
  done <"$file"
  if [ $next -lt ${#patterns[@]} ]; then
    fail "no line '${patterns[$next]}' (in order) in $(basename "$file"):"
    sed 's/^/    /' "$file"
  fi
}

expect_no_line() {  # expect_no_line <file> <pattern>
  if grep -Eq "$2" "$1"; then fail "unexpected line '$2' in $(basename "$1")"; fi
}

count() {  # count <glob in the logs folder>
  local n=0 f
  for f in "$logs"/$1; do [ -e "$f" ] && n=$((n + 1)); done
  echo $n
}

expect_files() {  # expect_files <kind> <txt count> <dmp count>
  local txt dmp
  txt=$(count "*-$1-*.txt")
  dmp=$(count "*-$1-*.dmp")
  [ "$txt" = "$2" ] && [ "$dmp" = "$3" ] || fail "$txt $1 .txt and $dmp .dmp files (want $2 and $3)"
  [ "$(count "*.tmp")" = 0 ] || fail "temporary files left"
}

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# check_dump <kind> <exception code in decimal, or "none">: the newest dump of the kind.
check_dump() {
  local dump
  dump=$(ls "$logs"/*-"$1"-*.dmp 2>/dev/null | sort | tail -n 1)
  [ -n "$dump" ] || { fail "no $1 dump"; return; }
  [ "$(head -c 4 "$dump")" = MDMP ] || fail "$dump does not start with MDMP"
  [ "$(u32 "$dump" 24)" = $((0x1164)) ] && [ "$(u32 "$dump" 28)" = 0 ] || fail "dump flags are not 0x1164"
  local streams directory i exception=none
  streams=$(u32 "$dump" 8)
  directory=$(u32 "$dump" 12)
  for ((i = 0; i < streams; i++)); do
    if [ "$(u32 "$dump" $((directory + 12 * i)))" = 6 ]; then
      exception=$(u32 "$dump" $(($(u32 "$dump" $((directory + 12 * i + 8))) + 8)))
    fi
  done
  [ "$exception" = "$2" ] || fail "dump exception code $exception (want $2)"
}

module='[A-Za-z0-9_]+(\.exe)?\+0x[0-9a-f]+'
thread='thread [0-9]+'
# check_report <program> <arguments>: the newest crash report file begins with the program's
# version, its command line (the program, then the arguments) and the system, then holds the
# crash lines of standard error.
check_report() {
  local program=$1 arguments=$2 report
  report=$(ls "$logs"/*-crash-*.txt 2>/dev/null | sort | tail -n 1)
  [ -n "$report" ] || { fail "no text report"; return; }
  tr -d '\r' <"$report" >"$scratch/report.txt"
  [ "$(sed -n 1p "$scratch/report.txt")" = "$program $version" ] || fail "report line 1: '$(sed -n 1p "$scratch/report.txt")'"
  sed -n 2p "$scratch/report.txt" | grep -Eq "^command line: \"?[^ ]*$program(\.exe)?\"?$arguments$" ||
    fail "report line 2: '$(sed -n 2p "$scratch/report.txt")'"
  if [ $windows = 1 ]; then
    sed -n 3p "$scratch/report.txt" | grep -Eq '^system: Windows [0-9]+\.[0-9]+\.[0-9]+ \(Wine [0-9.]+' ||
      fail "report line 3: '$(sed -n 3p "$scratch/report.txt")'"
  else
    [ "$(sed -n 3p "$scratch/report.txt")" = "system: $(uname -s) $(uname -r) $(uname -m)" ] ||
      fail "report line 3: '$(sed -n 3p "$scratch/report.txt")'"
  fi
  sed 1,3d "$scratch/report.txt" | cmp -s - <(grep '^crash:' "$scratch/err.txt") || fail "text report differs from stderr"
}

crash_test_lines() {  # the lines every self test starts with
  expect_lines "$scratch/out.txt" "crash test: $1 \(stdout before the crash\)"
}

case $case_name in
  segv)
    # Seven old reports of each file kind: the four newest stay beside the new pair, five in all.
    mkdir -p "$logs"
    for day in 1 2 3 4 5 6 7; do
      touch "$logs/Wexley1BrxRebuilder-crash-2020-01-0$day-120000.txt"
      [ $windows = 1 ] && touch "$logs/Wexley1BrxRebuilder-crash-2020-01-0$day-120000.dmp"
    done
    touch "$logs/Wexley1BrxRebuilder-hang-2020-01-01-120000.txt"
    run QUILLMERE_CRASH_TEST=segv -- "$converter"
    expect_exit 5
    crash_test_lines segv
    lines=("crash test: segv \(stderr before the crash\)"
      "crash: Wexley1BrxRebuilder crashed: access violation \(writing 0x0\) \(0xC0000005\) at Wexley1BrxRebuilder(\.exe)?\+0x[0-9a-f]+, $thread \(main\)"
      "crash:   doing: the crash test"
      "crash:   event: crash test segv")
    [ $windows = 1 ] && lines+=("crash: minidump: .*[/\\]Wexley1BrxRebuilder-crash-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\.dmp")
    lines+=("crash:   stack:" "crash:   #0 $module .*writeToNull\(\)\+0x[0-9a-f]+" "crash:   #1 $module .*")
    expect_lines "$scratch/err.txt" "${lines[@]}"
    if [ $windows = 1 ]; then
      expect_files crash 5 5
      check_dump crash $((0xC0000005))
      [ -e "$logs/Wexley1BrxRebuilder-crash-2020-01-03-120000.dmp" ] && fail "the oldest dumps stayed"
    else
      expect_files crash 5 0
    fi
    [ -e "$logs/Wexley1BrxRebuilder-crash-2020-01-03-120000.txt" ] && fail "the oldest reports stayed"
    [ -e "$logs/Wexley1BrxRebuilder-crash-2020-01-04-120000.txt" ] || fail "a newer old report went"
    [ "$(count "*-hang-*.txt")" = 1 ] || fail "a hang report went"
    # The text report holds the same lines, after what ran where.
    check_report Wexley1BrxRebuilder ""
    ;;
  abort | terminate)
    run QUILLMERE_CRASH_TEST=$case_name -- "$converter"
    expect_exit 3
    crash_test_lines $case_name
    if [ $case_name = abort ]; then
      crash_line="crash: Wexley1BrxRebuilder crashed: abort\(\) \(0x00000003\), $thread \(main\)"
      through="crash:   #[0-9]+ [a-z0-9._+-]+\+0x[0-9a-f]+ abort\+0x[0-9a-f]+"
    else
      crash_line="crash: Wexley1BrxRebuilder crashed: std::terminate: uncaught exception: the crash test's exception \(0x00000003\), $thread \(main\)"
      through="crash:   #[0-9]+ [a-zA-Z0-9._+-]+\+0x[0-9a-f]+ std::terminate\(\)\+0x[0-9a-f]+"
    fi
    expect_lines "$scratch/err.txt" "$crash_line" "crash:   doing: the crash test" \
      "crash:   event: crash test $case_name" "crash:   stack:" "$through" "crash:   #[0-9]+ $module .*selfTest.*"
    if [ $windows = 1 ]; then expect_files crash 1 1; check_dump crash none; else expect_files crash 1 0; fi
    ;;
  stack)
    run QUILLMERE_CRASH_TEST=stack -- "$converter"
    expect_exit 253
    crash_test_lines stack
    if [ $windows = 1 ]; then
      # Wine ends the overflowing main thread without calling the filter; the watcher sees it.
      expect_lines "$scratch/err.txt" \
        "crash: Wexley1BrxRebuilder crashed: its main thread ended unexpectedly \(0x00000000\)" \
        "crash:   doing: the crash test" "crash:   event: crash test stack" "crash: minidump: .*\.dmp"
      expect_no_line "$scratch/err.txt" "stack:"
      expect_files crash 1 1
      check_dump crash none
    else
      expect_lines "$scratch/err.txt" \
        "crash: Wexley1BrxRebuilder crashed: stack overflow \(0xC00000FD\) at $module, $thread \(main\)" \
        "crash:   doing: the crash test" "crash:   event: crash test stack" "crash:   stack:" \
        "crash:   #0 $module .*recurse.*" "crash:   #1 $module .*recurse.*" \
        "crash:   \(the frame above [0-9]+ more times\)"
      expect_files crash 1 0
    fi
    ;;
  hang | hang-unwatched)
    if [ $case_name = hang ]; then
      run QUILLMERE_CRASH_TEST=hang -- "$converter"
    else
      run QUILLMERE_CRASH_TEST=hang QUILLMERE_NO_HANG_WATCH=1 -- "$converter"
    fi
    expect_exit 5
    expect_lines "$scratch/out.txt" "crash test: hang \(stdout before the crash\)" "crash test: hang over"
    if [ $case_name = hang ]; then
      expect_lines "$scratch/err.txt" \
        "hang: Wexley1BrxRebuilder is not responding: its window has not answered for [0-9]+ s, $thread \(main\)" \
        "hang:   doing: the crash test" "hang:   event: crash test hang" "hang: minidump: .*\.dmp" "hang:   stack:" \
        "hang:   #[0-9]+ [a-zA-Z0-9._+-]+\+0x[0-9a-f]+ Sleep\+0x[0-9a-f]+" "hang:   #[0-9]+ $module .*selfTest.*"
      [ "$(grep -c 'is not responding' "$scratch/err.txt")" = 1 ] || fail "not exactly one not-responding line"
      expect_files hang 1 1
      check_dump hang none
    else
      expect_no_line "$scratch/err.txt" "^hang:"
      expect_files hang 0 0
    fi
    ;;
  missing-folder)
    logs=$scratch/missing/logs
    run QUILLMERE_CRASH_TEST=segv -- "$converter"
    expect_exit 5
    lines=("crash: Wexley1BrxRebuilder crashed: access violation \(writing 0x0\) .*" "crash:   event: crash test segv")
    [ $windows = 1 ] && lines+=("crash: minidump: could not create it \(Windows error [0-9]+\)")
    expect_lines "$scratch/err.txt" "${lines[@]}" "crash:   stack:"
    [ -e "$scratch/missing" ] && fail "the missing folder was made"
    ;;
  unpacker-segv)
    run QUILLMERE_CRASH_TEST=segv -- "$unpacker"
    expect_exit 5
    expect_lines "$scratch/err.txt" \
      "crash: Wexley1PalExtractor crashed: access violation \(writing 0x0\) \(0xC0000005\) at Wexley1PalExtractor(\.exe)?\+0x[0-9a-f]+, $thread \(main\)" \
      "crash:   stack:"
    if [ $windows = 1 ]; then expect_files crash 1 1; else expect_files crash 1 0; fi
    ;;
  pure)
    run -- "$probe" pure
    expect_exit 3
    expect_lines "$scratch/err.txt" "crash: crash_probe crashed: pure virtual function call \(0x00000003\), $thread \(main\)" \
      "crash:   stack:" "crash:   #[0-9]+ $module __cxa_pure_virtual\+0x[0-9a-f]+"
    ;;
  out-of-memory)
    # A crash with no memory left still keeps five reports of its kind: seven old ones planted.
    mkdir -p "$logs"
    for day in 1 2 3 4 5 6 7; do touch "$logs/crash_probe-crash-2020-01-0$day-120000.txt"; done
    run -- "$probe" out-of-memory
    expect_exit 3
    expect_lines "$scratch/err.txt" \
      "crash: crash_probe crashed: std::terminate: uncaught exception: std::bad_alloc \(0x00000003\), $thread \(main\)"
    expect_files crash 5 0
    [ -e "$logs/crash_probe-crash-2020-01-04-120000.txt" ] || fail "a newer old report went"
    ;;
  null-call)
    run -- "$probe" null-call
    expect_exit 5
    # Nothing holds address 0; the caller comes from the return address at the stack pointer.
    expect_lines "$scratch/err.txt" \
      "crash: crash_probe crashed: access violation \(executing 0x0\) \(0xC0000005\) at 0x0, $thread \(main\)" \
      "crash:   stack:" "crash:   #0 0x0" "crash:   #1 crash_probe(\.exe)?\+0x[0-9a-f]+ main\+0x[0-9a-f]+"
    ;;
  watcher-fault)
    run -- "$probe" watcher-fault
    expect_exit 5
    watcher=$(sed -n 's/^watcher \([0-9]*\)$/\1/p' "$scratch/out.txt")
    expect_lines "$scratch/err.txt" "crash: crash_probe crashed: access violation.* \(0xC0000005\).*, thread $watcher" \
      "crash:   stack:"
    expect_no_line "$scratch/out.txt" "returned"
    ;;
  reinstall)
    run QUILLMERE_CRASH_TEST=abort -- "$probe" reinstall
    expect_exit 5
    expect_lines "$scratch/err.txt" "crash: crash_probe crashed: access violation \(writing 0x0\) .*"
    expect_no_line "$scratch/err.txt" "crash test|renamed"
    ;;
  finished)
    # With the watcher ended, the failing thread writes its own report at once.
    run -- "$probe" finished
    expect_exit 5
    expect_lines "$scratch/out.txt" "watching 0"
    lines=("crash: crash_probe crashed: access violation \(writing 0x0\) \(0xC0000005\) at crash_probe(\.exe)?\+0x[0-9a-f]+, $thread \(main\)")
    [ $windows = 1 ] && lines+=("crash: minidump: .*\.dmp")
    expect_lines "$scratch/err.txt" "${lines[@]}" "crash:   stack:" "crash:   #0 $module .*writeNull.*"
    if [ $windows = 1 ]; then expect_files crash 1 1; check_dump crash $((0xC0000005)); else expect_files crash 1 0; fi
    ;;
  loaded-fault)
    # A worker thread faults while busy threads hold every core. The report is written on a
    # starved watcher (under Wine the minidump alone has taken minutes on a loaded machine) and
    # must come out whole: every line, the dump, and the text file with the same lines.
    run -- "$probe" loaded-fault
    expect_exit 5
    lines=("crash: crash_probe crashed: access violation \(writing 0x0\) \(0xC0000005\) at crash_probe(\.exe)?\+0x[0-9a-f]+, $thread"
      "crash:   doing: faulting under load" "crash:   event: [0-9]+ busy threads" "crash:   event: the worker starts")
    [ $windows = 1 ] && lines+=("crash: minidump: .*[/\\]crash_probe-crash-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\.dmp")
    lines+=("crash:   stack:" "crash:   #0 $module .*writeNull.*" "crash:   #1 $module .*faultingWorker.*")
    expect_lines "$scratch/err.txt" "${lines[@]}"
    expect_no_line "$scratch/err.txt" "^crash: crash_probe crashed: .*\(main\)"
    expect_no_line "$scratch/out.txt" "carried on|returned"
    if [ $windows = 1 ]; then
      expect_files crash 1 1
      check_dump crash $((0xC0000005))
    else
      expect_files crash 1 0
    fi
    check_report crash_probe " loaded-fault"
    ;;
  *)
    fail "unknown case"
    ;;
esac

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "crash case $case_name passed"
