# Shared by the command-line test scripts: runs a program as a user runs it and compares its
# exit code and standard-error text with the expected ones. Source it after setting
#   program  the program under test
#   runner   an array put in front of it (Wine for the Windows build; empty on Linux)
#   builder  the disc builder, in scripts that build disc images
# Windows programs end lines with CR LF; the comparison ignores the CR.

failures=0
windows=0  # 1 when the program under test is the Windows build
[ ${#runner[@]} -gt 0 ] && windows=1

# enter_scratch <folder>: makes the folder afresh and works in it.
enter_scratch() {
  rm -rf "$1"
  mkdir -p "$1"
  cd "$1" || exit 1
}

build_disc() {  # build_disc <region> <image> [builder options...]
  bash "$builder" "$@" >/dev/null || { echo "cannot build the $1 image"; exit 1; }
}

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# check <name> <expected exit> <expected stderr> <args...>; leaves out.txt and err.txt behind.
check() {
  local name=$1 code=$2 err=$3
  shift 3
  "${runner[@]}" "$program" "$@" >out.txt 2>err.txt
  local got=$?
  local got_err
  got_err=$(tr -d '\r' <err.txt)
  if [ "$got" != "$code" ] || [ "$got_err" != "$err" ]; then
    fail "$name: exit $got (want $code), stderr '$got_err' (want '$err')"
  fi
}

# Ends the script: 0 when every case held.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "all $1 command-line cases passed"
  exit 0
}
