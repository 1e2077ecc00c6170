#!/usr/bin/env bash
# Instructions per pixel of the extended interface under callgrind, every
# input layout to every output sampling, on the natural clip; JOBS counts
# run at once (callgrind's counts do not depend on the load). Prints "LAYOUT SAMPLING INSTRUCTIONS_PER_PIXEL" lines.
# Usage: bench_instructions_extended.sh BUILD_DIR [SIZE] [QUALITY] [FRAMES] [JOBS]
set -euo pipefail

build=${1:?usage: bench_instructions_extended.sh BUILD_DIR [SIZE] [QUALITY] [FRAMES] [JOBS]}
size=${2:-1920x1080}
quality=${3:-75}
frames=${4:-3}
jobs=${5:-4}
program=$(realpath "$build/bench/mjpeg_instructions")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cases=()
for layout in BGRX RGBX BGRA RGBA BGR24 RGB24 YUYV UYVY NV12 NV21 I420 YV12 I422 I444 GRAY; do
  for sampling in 420 422 444 grey; do
    cases+=("$layout/$sampling")
  done
done

# One case: its line in a file of its own, so that the order stays.
count() {
  local pair=$1 name=${1//\//-}
  local out="$work/$name.callgrind"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
    "$program" mjpegx "$pair" "$size" "$quality" "$frames" > "$work/$name.result" \
    2> "$work/$name.log" || { cat "$work/$name.log" >&2; return 1; }
  awk -v pair="$pair" -v result="$work/$name.result" '
    /^(summary|totals):/ && !done { instructions = $2; done = 1 }
    END {
      getline line < result; split(line, f, " ")
      split(pair, p, "/")
      printf "%-6s %-5s %.2f\n", p[1], p[2], instructions / f[2]
    }' "$out" > "$work/$name.line"
}
export -f count
export program size quality frames work

printf '%s\n' "${cases[@]}" | xargs -P "$jobs" -I{} bash -c 'count "$1"' _ {}
echo "Instructions per pixel under callgrind, extended interface, natural clip, $size, quality $quality, $frames frames"
for pair in "${cases[@]}"; do cat "$work/${pair//\//-}.line"; done
