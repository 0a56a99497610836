#!/usr/bin/env bash
# Starts or stops the persistent Wine server of a Windows build folder, so that each test
# process starts in a few hundredths of a second instead of seconds.
#   tools/wine-server.sh start|stop <build-folder>
set -euo pipefail
action=$1
build=$(cd "$2" && pwd)
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
case "$action" in
  start)
    /usr/lib/wine/wineserver -p
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
    ;;
  stop)
    /usr/lib/wine/wineserver -k || true
    ;;
  *)
    echo "usage: $0 start|stop <build-folder>" >&2
    exit 2
    ;;
esac
