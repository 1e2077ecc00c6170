#!/usr/bin/env bash
# Runs the 32-bit test program (default build32/tests/mjpeg_tests) on this
# processor and under qemu-i386 with one emulated processor of each class.
# Under each model the program first prints the identification data and the
# features it detects; the script fails when a model no longer gives the
# class listed for it. The suite then runs with MJPEG_EXPECT_CPU_FEATURES
# set, so that the tests of processor-dependent output use real detection
# rather than the test override.
#
# The whole suite runs natively, under one model without MMX and under one
# with SSE2; the other models run the tests whose results depend on the
# processor (FOCUSED_FILTER), which keeps the emulated runs short.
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

# The tests whose outcome depends on the processor class: detection, the
# kernels and their checks, the transform stage's choices, and the frames
# encoded per class.
FOCUSED_FILTER=${FOCUSED_FILTER:-'ThisProcessor.*:Fdct*:Quantize*:EmptyMmxState.*:TransformKernelChoice*:ZeroAcFlags*:ProcessorClassFrames*:*Converter*:*Sse2*'}

# model | features it must detect | what it stands for | suite
models=(
  "486,+cmov|0x00|no MMX (the C library needs CMOV)|full"
  "pentium2|0x01|MMX only|focused"
  "pentium3|0x03|MMX and SSE, no SSE2|focused"
  "athlon,-sse,-sse2|0x03|AuthenticAMD with the MMX extensions, no SSE|focused"
  "athlon|0x0b|AuthenticAMD with SSE2|focused"
  "coreduo|0x0b|SSE2|full"
)

log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

echo "== this processor (native, full suite)"
"$program" --gtest_brief=1 >"$log_dir/native.log" 2>&1 || {
  cat "$log_dir/native.log"
  echo "test_x86_32: the suite failed on this processor" >&2
  exit 1
}
grep -E '^processor:' "$log_dir/native.log" || true
tail -n 1 "$log_dir/native.log"

failures=0
for entry in "${models[@]}"; do
  IFS='|' read -r model expected description suite <<<"$entry"
  echo "== $model: $description (expects features $expected)"
  if ! MJPEG_EXPECT_CPU_FEATURES=$expected "$qemu" -cpu "$model" "$program" \
      --gtest_filter='ThisProcessor.*' >"$log_dir/identify.log" 2>&1; then
    cat "$log_dir/identify.log"
    echo "test_x86_32: $model no longer gives the class $expected" >&2
    failures=$((failures + 1))
    continue
  fi
  line=$(grep -E '^processor:' "$log_dir/identify.log" || true)
  echo "$line"
  detected=$(sed -n 's/.*features \(0x[0-9a-f]*\)$/\1/p' <<<"$line")
  if [ -z "$detected" ] || [ $((detected)) -ne $((expected)) ]; then
    echo "test_x86_32: $model detects ${detected:-nothing}, expected $expected" >&2
    failures=$((failures + 1))
    continue
  fi

  filter='*'
  [ "$suite" = focused ] && filter=$FOCUSED_FILTER
  log="$log_dir/${model//[^a-z0-9]/_}.log"
  if MJPEG_EXPECT_CPU_FEATURES=$expected "$qemu" -cpu "$model" "$program" \
      --gtest_brief=1 --gtest_filter="$filter" >"$log" 2>&1; then
    tail -n 1 "$log"
  else
    cat "$log"
    echo "test_x86_32: the suite failed under $model" >&2
    failures=$((failures + 1))
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "test_x86_32: $failures model(s) failed" >&2
  exit 1
fi
echo "test_x86_32: every processor class passed"
