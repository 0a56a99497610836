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
    # Windows need a display driver: the null driver gives top-level windows without an X
    # server (the crash reporter's hang test needs one). The key must exist before the prefix's
    # desktop process starts, so the first start of a prefix sets it and restarts the server.
    drivers='HKCU\Software\Wine\Drivers'
    if ! /usr/lib/wine/wine64 reg query "$drivers" /v Graphics >/dev/null 2>&1; then
      /usr/lib/wine/wine64 reg add "$drivers" /v Graphics /d null /f >/dev/null 2>&1
      /usr/lib/wine/wineserver -k || true
      /usr/lib/wine/wineserver -w || true
      /usr/lib/wine/wineserver -p
      /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
    fi
    ;;
  stop)
    /usr/lib/wine/wineserver -k || true
    ;;
  *)
    echo "usage: $0 start|stop <build-folder>" >&2
    exit 2
    ;;
esac
