#!/usr/bin/env bash
# The Windows build's mjpeg-encode.exe as encode_command_line_test.sh runs the
# Linux tool: through the runner and wine prefix of the build's test programs
# (MJPEG_WINE_RUNNER with MJPEG_WINE_OPTIONS, MJPEG_WINE_PREFIX), with the
# arguments given. Standard
# error is a text stream in the Windows C runtime, so the tool's messages end
# their lines with CR LF; the CRs are dropped for the line checks. Standard
# output, the frames, passes untouched.
set -u
messages=$(mktemp)
trap 'rm -f "$messages"' EXIT
bash "$MJPEG_WINE_RUNNER" ${MJPEG_WINE_OPTIONS:-} "$MJPEG_WINE_PREFIX" "$MJPEG_WINE_TOOL" "$@" 2> "$messages"
status=$?
tr -d '\r' < "$messages" >&2
exit "$status"
