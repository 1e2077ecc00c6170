#!/usr/bin/env bash
# Runs the 32-bit test program (default build32/tests/mjpeg_tests) on this
# processor and under qemu-i386 with one emulated processor of each class.
# Under each model the program first prints the identification data and the
# features it detects; the script fails when a model no longer gives the
# class listed for it. The suite then runs with MJPEG_EXPECT_CPU_FEATURES
# set, so that the tests of processor-dependent output use real detection
# rather than the test override.
#
# The whole suite runs natively, under the model without MMX and under one
# model with SSE2; the other models run the tests whose results depend on the
# processor (FOCUSED_FILTER). qemu refuses MMX and SSE instructions on models
# without them, so a test that forces a processor class (through the test
# override or the context's features) skips the classes that the processor
# lacks (see tests/simd/processor_classes.h).
set -euo pipefail

build=${1:-build32}
program=$build/tests/mjpeg_tests
qemu=${QEMU:-qemu-i386}
if [ ! -x "$program" ]; then
  echo "test_x86_32: $program is missing (configure and build $build first)" >&2
  exit 2
fi
if ! file -L "$program" | grep -q 'ELF 32-bit'; then
  echo "test_x86_32: $program is not a 32-bit program" >&2
  exit 2
fi

# The tests whose outcome depends on the processor class and that run only
# what the processor has: detection, the transform kernels and their checks,
# and the frames encoded per class (the extended interface's among them).
FOCUSED_FILTER=${FOCUSED_FILTER:-'ThisProcessor.*:FdctKernelConstants.*:FdctKernels.*:FdctRoutines.*:QuantizeKernels.*:QuantizeRoutines.*:EmptyMmxState.*:ProcessorClassFrames.*:ExtendedDigests.*'}

# model | features it must detect | what it stands for | suite
models=(
  "486,+cmov|0x00|no MMX (the C library needs CMOV)|full"
  "pentium2|0x01|MMX only|focused"
  "pentium3|0x03|MMX and SSE, no SSE2|focused"
  "athlon,-sse,-sse2|0x03|AuthenticAMD with the MMX extensions, no SSE|focused"
  "athlon|0x0b|AuthenticAMD with SSE2|focused"
  "coreduo|0x0b|SSE2|full"
)
# Runs at once (each is one single-threaded process).
jobs=${X86_32_JOBS:-2}

log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

# The counts of a finished run.
summary() {
  echo "   $2: $(grep -E '^\[  (PASSED|SKIPPED) ' "$1" | tr -s ' ' | tr '\n' ' ')in $3 s"
}

# One run: the native program, or a model whose class is checked first.
# Writes its report to $log_dir/<index>.report and fails when the run does.
run() {
  local index=$1 model=$2 expected=$3 description=$4 suite=$5
  local report="$log_dir/$index.report" log="$log_dir/$index.log"
  local started filter
  started=$(date +%s)
  exec >"$report" 2>&1
  if [ "$model" = native ]; then
    echo "== this processor (native, full suite)"
    if ! "$program" --gtest_brief=1 >"$log" 2>&1; then
      cat "$log"
      echo "test_x86_32: the suite failed on this processor"
      return 1
    fi
    grep -E '^processor:' "$log" || true
    summary "$log" full $(($(date +%s) - started))
    return 0
  fi

  echo "== $model: $description (expects features $expected)"
  if ! MJPEG_EXPECT_CPU_FEATURES=$expected "$qemu" -cpu "$model" "$program" \
      --gtest_filter='ThisProcessor.*' >"$log" 2>&1; then
    cat "$log"
    echo "test_x86_32: $model no longer gives the class $expected"
    return 1
  fi
  local line detected
  line=$(grep -E '^processor:' "$log" || true)
  echo "$line"
  detected=$(sed -n 's/.*features \(0x[0-9a-f]*\)$/\1/p' <<<"$line")
  if [ -z "$detected" ] || [ $((detected)) -ne $((expected)) ]; then
    echo "test_x86_32: $model detects ${detected:-nothing}, expected $expected"
    return 1
  fi

  case "$suite" in
    full) filter='*' ;;
    focused) filter=$FOCUSED_FILTER ;;
  esac
  if ! MJPEG_EXPECT_CPU_FEATURES=$expected "$qemu" -cpu "$model" "$program" \
      --gtest_brief=1 --gtest_filter="$filter" >"$log" 2>&1; then
    cat "$log"
    grep -q 'Illegal instruction' "$log" &&
      echo "test_x86_32: a test ran an instruction that $model lacks: a test that forces a" \
           "processor class must skip the classes this processor lacks"
    echo "test_x86_32: the suite failed under $model"
    return 1
  fi
  summary "$log" "$suite" $(($(date +%s) - started))
}

# The longest runs first, then the rest as lanes free up.
runs=("native|native|||")
for entry in "${models[@]}"; do
  case "$entry" in *"|full") runs=("$entry" "${runs[@]}") ;; *) runs+=("$entry") ;; esac
done
pids=()
for index in "${!runs[@]}"; do
  IFS='|' read -r model expected description suite <<<"${runs[$index]}"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$index" "$model" "$expected" "$description" "$suite" &
  pids+=($!)
done

failures=0
for index in "${!runs[@]}"; do
  wait "${pids[$index]}" || failures=$((failures + 1))
  cat "$log_dir/$index.report"
done
if [ "$failures" -ne 0 ]; then
  echo "test_x86_32: $failures run(s) failed" >&2
  exit 1
fi
echo "test_x86_32: every processor class passed"
