#!/usr/bin/env bash
# The latency of mjpeg-serve on loopback: from a frame's capture time (its
# X-Timestamp) to the last byte of its part at a client, median and 99th
# percentile over every part of every client, for the demo pattern at 30
# frames per second, per frame size and number of clients. Prints a Markdown
# table, with the machine, for the README. A benchmark: it asserts nothing.
# Usage: bench_serve.sh build-folder [seconds per run]
set -euo pipefail

build=$1
seconds=${2:-10}
server=$build/tools/mjpeg-serve
load=$build/tests/tools/serve_load/mjpeg_serve_load
fps=30
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "Machine: $cpu, $(nproc) cores available, Linux $(uname -r); the server with its default --workers."
echo "Each run: ${seconds} s after 2 s of warm-up, $fps frames per second from the demo pattern."
echo
echo "| size | clients | median (ms) | 99th percentile (ms) | slowest client (frames/s) | server CPU (% of a core) |"
echo "|---|---:|---:|---:|---:|---:|"
for size in 640x480 1280x720 1920x1080; do
  for clients in 1 10 100; do
    "$server" --listen 127.0.0.1:0 --quiet --demo --size "$size" --fps $fps --max-clients 1000 \
      2> "$work/server.log" &
    server_pid=$!
    port=
    for _ in $(seq 200); do
      port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/server.log" | head -1)
      [ -n "$port" ] && break
      sleep 0.1
    done
    [ -n "$port" ] || { cat "$work/server.log" >&2; exit 1; }
    "$load" --port "$port" --server-pid "$server_pid" --clients "$clients" --seconds "$seconds" --warmup 2 \
      --fps $fps --threads 2 > "$work/run.txt"
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=
    get() { grep -o "\(^\| \)$1=[^ ]*" "$work/run.txt" | tail -1 | cut -d= -f2; }
    printf "| %s | %d | %.1f | %.1f | %.1f | %.0f |\n" "$size" "$clients" "$(get latency_ms_median)" \
      "$(get latency_ms_p99)" "$(get fps_min)" "$(get server_cpu_percent)"
  done
done
