#!/usr/bin/env bash
# Runs a Windows program of the MinGW build under wine:
#   run_under_wine.sh <prefix folder> <program.exe> [arguments...]
# The prefix, a 32-bit one private to the build folder, is created on first
# use, quietly and without the Mono and Gecko installers. wine 8 itself now
# and then dies of a segmentation fault when a program ends while one of its
# threads still waits (gtest keeps such a watcher thread), after the program
# has finished. No Windows program can end that way (its faults become exit
# codes), so such a run is repeated, twice at most.
set -u
export WINEPREFIX=$1
shift
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i && wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock" >/dev/null 2>&1
fi

status=0
for attempt in 1 2 3; do
  wine "$@"
  status=$?
  [ "$status" -ne 139 ] && break
  echo "run_under_wine: wine itself crashed (signal 11) on attempt $attempt" >&2
done
exit "$status"
