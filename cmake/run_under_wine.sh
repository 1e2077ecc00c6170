#!/usr/bin/env bash
# Runs a Windows program of the MinGW build under wine:
#   run_under_wine.sh [--win64] <prefix folder> <program.exe> [arguments...]
#   run_under_wine.sh [--win64] <prefix folder> --start-server | --stop-server
# The prefix, private to the build folder, is created on first use, quietly
# and without the Mono and Gecko installers: a 32-bit one, or with --win64 a
# 64-bit one, whose programs run on Debian's 64-bit loader and server
# (package wine64) rather than on the 32-bit ones that `wine` picks.
#
# One wine server serves all the programs of a prefix. Debian's wineserver
# ends as soon as its last program has ended (-p0), so programs that follow
# each other (the tests of a ctest run) start a server each, and a program
# that connects while the previous server shuts down loses its connection
# ("wine client error:0: recvmsg: Connection reset by peer"). --start-server
# keeps one server running until --stop-server (make test-win does both
# around ctest).
#
# A run is repeated, twice at most, when wine itself failed, and only then:
#   - wine reports a broken connection to its server or another fault of its
#     own: a line of standard error that starts with "wine client error:",
#     or wine's messages that it could not start or reach its server;
#   - the wine process died of a crash signal (SIGSEGV, SIGBUS, SIGILL,
#     SIGABRT, SIGFPE, SIGTRAP). wine 8 now and then does so when a program
#     ends while one of its threads still waits (gtest keeps such a watcher
#     thread). A Windows program's own faults cannot end it that way: wine
#     turns them into exceptions and the program's exit code, so a test that
#     crashes ends with a code and is never repeated.
# A test's failure, its crash and a timeout's kill (SIGKILL, SIGTERM) keep
# their status and are never repeated.
set -u
wine=wine
wineserver=wineserver
wineboot=(wineboot)
export WINEARCH=win32
if [ "${1:-}" = --win64 ]; then
  shift
  wine=/usr/lib/wine/wine64
  wineserver=/usr/lib/wine/wineserver64
  [ -x "$wine" ] || wine=wine64
  [ -x "$wineserver" ] || wineserver=wineserver
  wineboot=("$wine" wineboot)
  export WINEARCH=win64 WINELOADER=$wine WINESERVER=$wineserver
fi
export WINEPREFIX=$1
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

create_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "${wineboot[@]}" -i && "$wineserver" -w
    fi
  ) 9>"$WINEPREFIX.lock" >/dev/null 2>&1
}

case "${1:-}" in
  --start-server)
    create_prefix
    # A server that a program started, or one left over from an interrupted
    # run, is ended first: a second server for the prefix would not start.
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    "$wineserver" -p </dev/null >/dev/null 2>&1
    exit $?
    ;;
  --stop-server)
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    exit 0
    ;;
esac

create_prefix

# wine's own complaints, and the line that the wrapper below adds when wine
# dies of a crash signal.
wine_failed='^(wine client error:|wine: (could not exec wineserver|a wine server seems to be running|for some mysterious reason)|run_under_wine: wine died of signal)'
# Runs the command and, when a crash signal ends it, says so on standard
# error; the exit status is the command's, or 128 + the signal number.
run_reporting_signal() {
  perl -e '
    system { $ARGV[0] } @ARGV;
    exit 127 if $? == -1;
    my $signal = $? & 127;
    exit($? >> 8) if $signal == 0;
    my %crash = (4 => "SIGILL", 5 => "SIGTRAP", 6 => "SIGABRT", 7 => "SIGBUS", 8 => "SIGFPE", 11 => "SIGSEGV");
    print STDERR "run_under_wine: wine died of signal $signal ($crash{$signal})\n" if $crash{$signal};
    exit 128 + $signal;
  ' "$@"
}

# Standard error goes through a file, shown after each attempt: a server that
# wine starts keeps the standard error it was started with open while it
# runs, and would hold a pipe (ctest's) open past the program's end.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
for attempt in 1 2 3; do
  run_reporting_signal "$wine" "$@" 2> "$errors"
  status=$?
  cat "$errors" >&2
  grep -qE "$wine_failed" "$errors" || break
  [ "$attempt" -lt 3 ] && echo "run_under_wine: wine itself failed on attempt $attempt; running the program again" >&2
done
exit "$status"
