#!/usr/bin/env bash
# Instructions per pixel of the library and of the ffmpeg peer under
# callgrind, per layout: the figure that a busy machine does not move.
# Usage: bench_instructions.sh BUILD_DIR [SIZE] [QUALITY] [FRAMES] [LAYOUTS...]
set -euo pipefail

build=${1:?usage: bench_instructions.sh BUILD_DIR [SIZE] [QUALITY] [FRAMES] [LAYOUTS...]}
size=${2:-1920x1080}
quality=${3:-75}
frames=${4:-3}
shift $(( $# < 4 ? $# : 4 ))
layouts=("$@")
[ ${#layouts[@]} -gt 0 ] || layouts=(BGRX32 BGR24 YUYV UYVY YV12 I420)

program="$build/bench/mjpeg_instructions"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions counted in one run: the total of the callgrind profile.
count() {
  local out="$work/$1-$2.callgrind"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
    "$program" "$1" "$2" "$size" "$quality" "$frames" > "$work/result" 2> "$work/log" ||
    { cat "$work/log" >&2; exit 1; }
  local instructions pixels
  instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$out")
  pixels=$(awk '{ print $2 }' "$work/result")
  awk -v i="$instructions" -v p="$pixels" 'BEGIN { printf "%.2f", i / p }'
}

echo "Instructions per pixel under callgrind, natural clip, $size, quality $quality, $frames frames"
printf '%-8s %8s %8s %7s\n' layout mjpeg ffmpeg ratio
for layout in "${layouts[@]}"; do
  ours=$(count mjpeg "$layout")
  peer=$(count ffmpeg "$layout")
  awk -v l="$layout" -v o="$ours" -v p="$peer" 'BEGIN { printf "%-8s %8.2f %8.2f %6.2fx\n", l, o, p, p / o }'
done
