#!/usr/bin/env bash
# mjpeg-serve under load on loopback, with the load client mjpeg_serve_load.
#   load:        200 clients for 30 s at 1280x720, 30 frames per second from
#                the demo: every client gets at least 95 % of the frames, the
#                server's CPU time and memory are printed, and its memory is
#                flat after the first seconds.
#   slow_reader: 50 clients with and without a reader of 10 KB per second:
#                their rate stays, and the slow reader costs the server at
#                most about one frame of memory.
#   bad_clients: 2000 connect/disconnect cycles, clients vanishing mid-part
#                and slowloris senders leave the server's descriptors and
#                memory where they were, and it serves on.
# Every case ends the server with SIGTERM: it must exit with 0 and print no
# sanitizer report. The sanitized build (AddressSanitizer + UBSan) runs the
# same cases with the same clients, shorter (10 s of load), and checks that
# no client fails and that every one is served alike, with looser bounds on
# the rates: its encoder is several times slower, which leaves little room
# on two cores; and its allocator holds freed memory back (quarantine), so
# that memory is printed there, not held to a bound.
# Usage: serve_load_test.sh load|slow_reader|bad_clients native|sanitized \
#          path/to/mjpeg-serve path/to/mjpeg_serve_load
set -uo pipefail

case_name=$1
build=$2
server=$3
load=$4
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The value of key=value in a file of the load client's lines.
value() {  # key file
  grep -o "\(^\| \)$1=[^ ]*" "$2" | tail -1 | cut -d= -f2
}
# Fails unless the awk condition holds; `a` and `b` are its values.
check() {  # description a b condition
  awk -v a="$2" -v b="$3" "BEGIN { exit !($4) }" || fail "$1 (a=$2 b=$3: $4)"
}

start_server() {  # server options...
  "$server" --listen 127.0.0.1:0 --quiet "$@" 2> "$work/server.log" &
  server_pid=$!
  port=
  for _ in $(seq 200); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/server.log" | head -1)
    [ -n "$port" ] && return 0
    kill -0 "$server_pid" 2> /dev/null || break
    sleep 0.1
  done
  cat "$work/server.log" >&2
  echo "FAIL: the server did not start" >&2
  exit 1
}
# SIGTERM, then a clean exit within 10 s and no sanitizer report.
stop_server() {
  kill -TERM "$server_pid"
  for _ in $(seq 100); do
    kill -0 "$server_pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$server_pid" 2> /dev/null; then
    fail "the server did not end within 10 s of SIGTERM"
    kill -KILL "$server_pid"
  fi
  wait "$server_pid"
  local status=$?
  server_pid=
  [ "$status" -eq 0 ] || fail "the server exited with $status"
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: .*Sanitizer' "$work/server.log"; then
    fail "sanitizer report from the server"
    cat "$work/server.log" >&2
  fi
}
# Runs the load client into a file and prints its lines.
run_load() {  # output options...
  local output=$1
  shift
  "$load" --port "$port" --server-pid "$server_pid" "$@" > "$output" 2> "$output.err"
  local status=$?
  sed "s/^/  /" "$output"
  [ -s "$output.err" ] && cat "$output.err" >&2
  [ "$status" -eq 0 ] || fail "the load client exited with $status"
  [ "$(value bad_parts "$output")" = 0 ] || fail "malformed parts: $(value bad_parts "$output")"
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }
descriptors() { ls "/proc/$server_pid/fd" | wc -l; }

fps=30
native() { [ "$build" = native ]; }

case "$case_name" in
load)
  seconds=30
  native || seconds=10
  start_server --demo --size 1280x720 --fps $fps --max-clients 1000
  echo "200 clients, ${seconds} s, 1280x720 at $fps frames per second ($build build)"
  # The server's own view once every client is in.
  (sleep 8; curl -s --max-time 5 "http://127.0.0.1:$port/state" > "$work/state.json") &
  state_pid=$!
  run_load "$work/load.txt" --clients 200 --seconds $seconds --warmup 3 --fps $fps --threads 2
  wait "$state_pid"
  /usr/bin/python3 - "$work/state.json" << 'EOF' || fail "/state during the load"
import json, sys
state = json.load(open(sys.argv[1]))
streams = len(state["clients"])
print(f"  /state: fps_in={state['fps_in']} fps_out={state['fps_out']} clients={streams}")
sys.exit(0 if streams >= 200 else 1)
EOF
  out=$work/load.txt
  check "clients that failed" "$(value fast_failed "$out")" 0 "a == 0"
  if native; then
    check "the slowest client's rate against 95 % of $fps" "$(value fps_min "$out")" "$fps" "a >= 0.95 * b"
    # Flat memory: the highest of the last third within 4 MB of the first
    # sample after the warm-up.
    check "memory growth after the warm-up, in KB" "$(value server_rss_kb_last_third_max "$out")" \
      "$(value server_rss_kb_warm "$out")" "a - b <= 4096"
  else
    check "the slowest client's rate against 90 % of the median" "$(value fps_min "$out")" \
      "$(value fps_median "$out")" "a >= 0.9 * b"
    check "the slowest client's rate against a third of $fps" "$(value fps_min "$out")" "$fps" "a >= b / 3"
  fi
  stop_server
  ;;
slow_reader)
  seconds=10
  native || seconds=6
  start_server --demo --size 1280x720 --fps $fps --max-clients 1000
  echo "50 clients without a slow reader, ${seconds} s ($build build)"
  run_load "$work/alone.txt" --clients 50 --seconds $seconds --warmup 2 --fps $fps
  echo "50 clients with a reader of 10240 bytes per second"
  run_load "$work/slow.txt" --clients 50 --slow-bps 10240 --seconds $seconds --warmup 2 --fps $fps
  for out in "$work/alone.txt" "$work/slow.txt"; do
    check "clients that failed" "$(value fast_failed "$out")" 0 "a == 0"
  done
  # The sanitized server has little room on two cores: there the rates of
  # both runs are held apart by more than the noise of a busy machine only.
  share=0.95
  native || share=0.8
  check "the others' median rate with the slow reader against $share of without" \
    "$(value fps_median "$work/slow.txt")" "$(value fps_median "$work/alone.txt")" "a >= $share * b"
  [ "$(value slow_failed "$work/slow.txt")" = 0 ] || fail "the slow reader was cut off"
  # It was served at its own pace all along.
  check "the slow reader's bytes per second" "$(value slow_bytes_per_s "$work/slow.txt")" 10240 \
    "a >= 0.5 * b && a <= 1.2 * b"
  # One frame: the mean part of the run.
  frame_kb=$(awk -v rate="$(value bytes_per_s "$work/alone.txt")" -v fps="$(value fps_median "$work/alone.txt")" \
    'BEGIN { printf "%d", rate / (fps > 0 ? fps : 1) / 50 / 1024 + 1 }')
  extra_kb=$(( $(value server_rss_kb_max "$work/slow.txt") - $(value server_rss_kb_max "$work/alone.txt") ))
  echo "  one frame: ${frame_kb} KB; the server's peak memory with the slow reader: ${extra_kb} KB more"
  if native; then
    check "the slow reader's memory in KB against a frame and 2 MB of noise" "$extra_kb" "$frame_kb" \
      "a <= b + 2048"
    check "the others' slowest rate with the slow reader against 95 % of $fps" \
      "$(value fps_min "$work/slow.txt")" "$fps" "a >= 0.95 * b"
  fi
  stop_server
  ;;
bad_clients)
  start_server --demo --size 640x480 --fps $fps --max-clients 1000 --header-timeout 3
  echo "bad clients against a server of 640x480 at $fps frames per second ($build build)"
  # Warm: the encoders and the frame buffers exist before the baseline.
  run_load "$work/warm.txt" --clients 4 --seconds 2 --warmup 0.5 --fps $fps
  sleep 1
  fds_before=$(descriptors)
  rss_before=$(rss_kb)
  run_load "$work/bad.txt" --cycles 2000 --cycle-concurrency 20 --vanish 100 --slowloris 4 --timeout 40
  out=$work/bad.txt
  check "connect/disconnect cycles done" "$(value cycles "$out")" 2000 "a == b"
  check "cycles that failed" "$(value cycles_failed "$out")" 0 "a == 0"
  check "clients that vanished mid-part" "$(value vanished "$out")" 100 "a == b"
  check "slowloris senders dropped" "$(value slowloris_closed "$out")" 4 "a == b"
  check "seconds until the last slowloris sender was dropped" "$(value slowloris_closed_after_s "$out")" 3 \
    "a <= b + 3"
  # Descriptors back to the baseline once the server has seen every close.
  for _ in $(seq 50); do
    [ "$(descriptors)" -le "$fds_before" ] && break
    sleep 0.1
  done
  fds_after=$(descriptors)
  rss_after=$(rss_kb)
  echo "  server descriptors: $fds_before before, $fds_after after; memory: $rss_before KB before, $rss_after KB after"
  check "descriptors after the bad clients against before" "$fds_after" "$fds_before" "a == b"
  if native; then
    check "memory after the bad clients against before, in KB" "$rss_after" "$rss_before" "a - b <= 4096"
  fi
  echo "and 4 clients after them"
  run_load "$work/after.txt" --clients 4 --seconds 2 --warmup 0.5 --fps $fps
  check "clients that failed after the bad ones" "$(value fast_failed "$work/after.txt")" 0 "a == 0"
  check "the slowest rate after the bad clients" "$(value fps_min "$work/after.txt")" 0 "a > 0"
  stop_server
  ;;
*)
  echo "serve_load_test: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "ok"
