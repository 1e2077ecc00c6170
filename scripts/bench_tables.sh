#!/usr/bin/env bash
# The speed tables of README "## Speed" in one run (make bench-tables):
#   - the fixed interface per layout at 1920x1080 and 640x480, quality 75,
#     beside ffmpeg in the same run, with the AVX2 kernels and with
#     MJPEG_BENCH_AVX2=off (mjpeg_bench, Google Benchmark);
#   - instructions per pixel under callgrind, the library and ffmpeg, with
#     and without AVX2 (scripts/bench_instructions.sh), and the library's
#     functions that take them for I420 and BGRX32;
#   - the extended interface, every input layout to every output sampling,
#     megapixels per second and instructions per pixel;
#   - the 32-bit Linux build (libmjpeg.so) and the 32-bit Windows DLL under
#     wine on the same natural frames (bench/layout_speed), with the 32-bit
#     static library and the native x86-64 build beside them;
#   - mjpeg-encode --threads N from a regular file to tmpfs, on 4 and 8 cores,
#     and where its threads' time goes (perf's scheduler trace, when perf
#     works here).
# Usage: bench_tables.sh [OUTPUT_FOLDER]     (default build-tables/tables)
# The raw results and tables.md (the Markdown tables) go to OUTPUT_FOLDER.
# Settings from the environment:
#   BENCH_TABLES_STEPS   which parts run, of: frames instructions win32 threads
#                        (default all)
#   BENCH_TABLES_JOBS    build jobs (default 4)
#   THREAD_FRAMES        frames of the frame-thread clips (default 300)
#   THREAD_CPUS          the core sets of the frame-thread runs (default
#                        "0-3 0-7"); N runs 1, 2, 4 and 8 on each
#   THREAD_RUNS          rounds of the frame-thread runs, one run per N each (default 5)
#   LAYOUT_CPUS          the cores of the layout timings: x86-64, 32-bit Linux,
#                        wine, 32-bit static (default "2 3 4 5")
#   LAYOUT_SECONDS       CPU seconds per layout of those timings (default 1)
#   LAYOUT_ROUNDS        rounds of them, the best counting (default 4)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$(realpath -m "${1:-build-tables/tables}")
steps=${BENCH_TABLES_STEPS:-frames instructions win32 threads}
jobs=${BENCH_TABLES_JOBS:-4}
thread_frames=${THREAD_FRAMES:-300}
thread_cpus=${THREAD_CPUS:-0-3 0-7}
thread_runs=${THREAD_RUNS:-5}
layout_cpus=${LAYOUT_CPUS:-2 3 4 5}
layout_seconds=${LAYOUT_SECONDS:-1}
layout_rounds=${LAYOUT_ROUNDS:-4}
layouts=(BGRX32 BGR24 YUYV UYVY YV12 I420)
mkdir -p "$out"

wants() { [[ " $steps " == *" $1 "* ]]; }
note() { echo "bench_tables: $*" >&2; }

groups=(base bench)
wants win32 && groups+=(x86_32 win)
bash scripts/install_deps.sh "${groups[@]}"

# The native build: benchmarks, the instruction counter, the frame writer,
# the layout timer and mjpeg-encode, optimised.
native=build-tables
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DMJPEG_WERROR=ON -DMJPEG_BUILD_BENCH=ON \
  -DMJPEG_BUILD_TESTS=OFF -DMJPEG_BUILD_TOOLS=ON -DMJPEG_BUILD_PYTHON=OFF > "$out/configure.log"
cmake --build "$native" -j "$jobs" --target mjpeg_bench mjpeg_instructions mjpeg_natural_frames \
  mjpeg_layout_speed mjpeg-encode > "$out/build.log"

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit: $(git rev-parse --short HEAD) ($(git log -1 --format=%s | cut -c1-60))"
  echo "processor: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores"
  echo "ffmpeg: $(ffmpeg -hide_banner -version | head -1)"
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
} > "$out/machine.txt"

# Instructions per pixel, both kernel sets at once, while the whole-frame
# benchmarks run (callgrind counts the same on a loaded machine, and those
# benchmarks time the library and ffmpeg in turn).
instructions_step() {
  note "instructions per pixel under callgrind"
  rm -f "$out"/instructions-*
  pids=()
  for avx2 in on off; do
    MJPEG_BENCH_AVX2=$avx2 bash scripts/bench_instructions.sh "$native" 1920x1080 75 3 \
      > "$out/instructions-avx2-$avx2.txt" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  # Where they go: the functions of one frame of I420 and of BGRX32.
  for layout in I420 BGRX32; do
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/profile.callgrind" \
      "$native/bench/mjpeg_instructions" mjpeg "$layout" 1920x1080 75 1 > /dev/null 2>&1
    callgrind_annotate --inclusive=no "$out/profile.callgrind" \
      > "$out/instructions-profile-$layout.txt"
    rm -f "$out/profile.callgrind"
  done
  note "extended interface: instructions per pixel under callgrind"
  for avx2 in on off; do
    MJPEG_BENCH_AVX2=$avx2 bash scripts/bench_instructions_extended.sh "$native" 1920x1080 75 1 \
      "$jobs" > "$out/instructions-extended-avx2-$avx2.txt"
  done
}

instructions_pid=
if wants instructions; then
  instructions_step &
  instructions_pid=$!
fi

# Whole frames beside ffmpeg and the extended interface, with AVX2 and
# without: three repetitions of at least 0.3 s each, their median.
if wants frames; then
  rm -f "$out"/bench-avx2-*
  filter='^Frame/.*/(640x480|1920x1080)/q75$|^Extended/(Layouts|Matrix)/'
  for avx2 in on off; do
    note "whole frames, AVX2 $avx2"
    MJPEG_BENCH_AVX2=$avx2 "$native/bench/mjpeg_bench" --benchmark_filter="$filter" \
      --benchmark_repetitions=3 --benchmark_min_time=0.3 \
      --benchmark_out="$out/bench-avx2-$avx2.json" --benchmark_out_format=json \
      --benchmark_color=false > "$out/bench-avx2-$avx2.txt"
  done
fi
[ -z "$instructions_pid" ] || wait "$instructions_pid"

# The fixed interface's layouts in each build on the same frames.
if wants win32; then
  note "32-bit Linux and Windows builds"
  cmake -S . -B build-tables32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release -DMJPEG_WERROR=ON -DMJPEG_BUILD_TESTS=OFF -DMJPEG_BUILD_TOOLS=OFF \
    -DMJPEG_BUILD_PYTHON=OFF -DMJPEG_BUILD_BENCH=ON -DMJPEG_BENCH_LAYOUT_SPEED_ONLY=ON \
    > "$out/configure32.log"
  cmake --build build-tables32 -j "$jobs" --target mjpeg_layout_speed mjpeg_layout_speed_static \
    > "$out/build32.log"
  cmake -S . -B build-tables-win -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=Release -DMJPEG_WERROR=ON -DMJPEG_BUILD_TESTS=OFF -DMJPEG_BUILD_TOOLS=OFF \
    -DMJPEG_BUILD_PYTHON=OFF -DMJPEG_BUILD_BENCH=ON -DMJPEG_BENCH_LAYOUT_SPEED_ONLY=ON \
    > "$out/configure-win.log"
  cmake --build build-tables-win -j "$jobs" --target mjpeg_layout_speed > "$out/build-win.log"

  rm -f "$out"/layout-*
  frames="$native/layout-frames"
  mkdir -p "$frames"
  for size in 1920x1080 640x480; do
    for layout in "${layouts[@]}"; do
      [ -f "$frames/$layout-$size.raw" ] ||
        "$native/bench/mjpeg_natural_frames" "$layout" "$size" 8 "$frames/$layout-$size.raw"
    done
  done
  frames=$(realpath "$frames")
  wine_runner=(bash cmake/run_under_wine.sh "$root/build-tables-win/wine-prefix")
  "${wine_runner[@]}" --start-server
  # Rounds in which the four builds run at once, each on a core of its own,
  # so that they see the same state of the machine; each layout's best round
  # counts, the one least disturbed by the machine's other work.
  read -r cpu_native cpu_linux cpu_wine cpu_static <<< "$layout_cpus"
  for round in $(seq "$layout_rounds"); do
    for size in 1920x1080 640x480; do
      pids=()
      taskset -c "$cpu_native" "$native/bench/layout_speed/mjpeg_layout_speed" "$frames" \
        "$size" 75 "$layout_seconds" > "$out/layout-x86_64-$size-$round.txt" &
      pids+=($!)
      taskset -c "$cpu_linux" build-tables32/bench/layout_speed/mjpeg_layout_speed "$frames" \
        "$size" 75 "$layout_seconds" > "$out/layout-i686-linux-$size-$round.txt" &
      pids+=($!)
      taskset -c "$cpu_wine" "${wine_runner[@]}" build-tables-win/mjpeg_layout_speed.exe \
        "Z:$frames" "$size" 75 "$layout_seconds" > "$out/layout-i686-wine-$size-$round.txt" &
      pids+=($!)
      taskset -c "$cpu_static" build-tables32/bench/layout_speed/mjpeg_layout_speed_static \
        "$frames" "$size" 75 "$layout_seconds" > "$out/layout-i686-linux-static-$size-$round.txt" &
      pids+=($!)
      for pid in "${pids[@]}"; do wait "$pid"; done
    done
  done
  "${wine_runner[@]}" --stop-server
fi

# Frame threads: 1080p clips in a regular file, the AVI to tmpfs. Beside
# each case the machine's busy and total jiffies of all cores before and
# after it (/proc/stat), which tell how loaded the machine was meanwhile.
busy_jiffies() {
  awk '/^cpu / { total = 0; for (i = 2; i <= NF; ++i) total += $i; print total - $5 - $6, total }' \
    /proc/stat
}
if wants threads; then
  note "frame threads"
  rm -f "$out"/threads-*
  clips="$native/thread-clips"
  mkdir -p "$clips"
  target=$(mktemp -d /dev/shm/mjpeg-bench-tables.XXXXXX)
  trap 'rm -rf "$target"' EXIT
  for layout in I420 BGRX32; do
    clip="$clips/$layout-1920x1080-$thread_frames.raw"
    [ -f "$clip" ] ||
      "$native/bench/mjpeg_natural_frames" "$layout" 1920x1080 "$thread_frames" "$clip"
    name=$(echo "$layout" | tr 'A-Z' 'a-z')
    for cpus in $thread_cpus; do
      # The thread counts take turns, one run each per round, so that a
      # change in the cores' speed over the minutes (a shared machine)
      # reaches every N alike instead of the N that ran last.
      for round in $(seq "$thread_runs"); do
        for n in 1 2 4 8; do
          busy_before=$(busy_jiffies)
          taskset -c "$cpus" hyperfine --style basic --warmup $((round == 1)) --runs 1 \
            --export-json "$out/threads-$layout-$cpus-$n-$round.json" \
            "$native/tools/mjpeg-encode -y --quiet -f $name -s 1920x1080 -j $n $clip $target/out.avi" \
            > "$out/threads-$layout-$cpus-$n-$round.txt"
          echo "$busy_before $(busy_jiffies)" > "$out/threads-$layout-$cpus-$n-$round.busy"
          rm -f "$target/out.avi"
        done
      done
      # One more run with N = cores under perf's scheduler trace: where the
      # threads' time went (scripts/thread_profile.awk).
      first=${cpus%-*}
      last=${cpus#*-}
      n=$((last - first + 1))
      if command -v perf > /dev/null &&
        perf sched record -o "$target/sched.data" -- sh -c 'echo $$ > "$0"; exec "$@"' \
          "$target/pid" taskset -c "$cpus" "$native/tools/mjpeg-encode" -y --quiet -f "$name" \
          -s 1920x1080 -j "$n" "$clip" "$target/out.avi" > /dev/null 2>&1 < /dev/null; then
        perf sched timehist -i "$target/sched.data" --state 2> /dev/null |
          awk -v pid="$(cat "$target/pid")" -v first="$first" -v last="$last" \
            -f scripts/thread_profile.awk > "$out/threads-profile-$layout-$cpus.txt"
      fi
      rm -f "$target/sched.data" "$target/sched.data.old" "$target/out.avi"
    done
  done
fi

echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/machine.txt"
THREAD_FRAMES=$thread_frames /usr/bin/python3 scripts/bench_tables.py "$out" > "$out/tables.md"
cat "$out/tables.md"
