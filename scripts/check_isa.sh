#!/usr/bin/env bash
# Instruction-set discipline of a 32-bit x86 build (default build32): the
# library's objects are disassembled and
#   - code outside the kernel files (_mmx, _mmxext, _sse2) must use no MMX or
#     SSE register and no MMX or SSE instruction, so that it runs on a
#     processor without MMX;
#   - the MMX kernels (_mmx) must use no SSE instruction and no 128-bit
#     register;
#   - the kernels of the MMX extensions (_mmxext) may add the instructions
#     that AMD's MMX extensions share with SSE (pshufw, pavgb, pmaxub, ...,
#     on MMX registers) but nothing else of SSE: such a processor may lack it;
#   - the AVX2 kernels (_avx2), built for 64-bit x86 only, must compile to
#     no code at all.
# The shipped libraries' objects and those of the test library, whose code
# the tests run, are checked alike.
# qemu's user mode executes instructions that the emulated model lacks, so
# this check, not the emulated runs, proves the discipline.
set -euo pipefail

build=${1:-build32}
objdump=${OBJDUMP:-objdump}

# mjpeg_core_objects holds the objects that the static and the shared
# libraries share, mjpeg_objects the static libraries' interface files; each
# shared library compiles its own.
mapfile -t objects < <(find "$build/CMakeFiles/mjpeg_core_objects.dir" \
                         "$build/CMakeFiles/mjpeg_objects.dir" "$build/CMakeFiles/mjpeg.dir" \
                         "$build/CMakeFiles/mjpegx.dir" "$build/CMakeFiles/mjpeg_static_hooks.dir" \
                         -name '*.cpp.o' 2>/dev/null | sort)
if [ ${#objects[@]} -eq 0 ]; then
  echo "check_isa: no library objects under $build (build it first)" >&2
  exit 2
fi

if ! "$objdump" -f "${objects[0]}" | grep -q 'elf32-i386'; then
  echo "check_isa: $build is not a 32-bit x86 build" >&2
  exit 2
fi

# Instructions of AMD's MMX extensions (also part of SSE), on MMX registers.
mmx_extension='pshufw|pavgb|pavgw|pextrw|pinsrw|pmaxsw|pmaxub|pminsw|pminub|pmovmskb|pmulhuw|psadbw|maskmovq|movntq|prefetchnta|prefetcht[012]|sfence'
# SSE and SSE2 instructions that name no 128-bit register.
sse_without_xmm='ldmxcsr|stmxcsr|lfence|mfence|movnti|clflush|paddq|psubq|pmuludq|movdq2q|movq2dq|maskmovdqu'
mmx_only='emms|femms'

# The mnemonic and operands of every instruction, one per line.
instructions() {
  "$objdump" -d --no-show-raw-insn "$1" | awk -F'\t' 'NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ { print $2 }'
}

failures=0
kernel_objects=0
report() {
  echo "check_isa: $1: $2" >&2
  failures=$((failures + 1))
}

for object in "${objects[@]}"; do
  name=$(basename "$object" .cpp.o)
  listing=$(instructions "$object")
  case "$name" in
    *_avx2)
      if [ -n "$listing" ]; then
        report "$object" "code in an AVX2 kernel file of a 32-bit build: $(head -n 3 <<<"$listing" | tr '\n' ';')"
      fi
      ;;
    *_sse2)
      kernel_objects=$((kernel_objects + 1))
      ;;
    *_mmx | *_mmxext)
      kernel_objects=$((kernel_objects + 1))
      allowed_extension='^$'
      [[ "$name" == *_mmxext ]] && allowed_extension="^($mmx_extension)\$"
      bad=$(grep -E '%[xyz]mm[0-9]' <<<"$listing" || true)
      [ -n "$bad" ] && report "$object" "128-bit registers in an MMX kernel: $(head -n 3 <<<"$bad" | tr '\n' ';')"
      while read -r mnemonic; do
        [ -z "$mnemonic" ] && continue
        if [[ "$mnemonic" =~ ^($mmx_extension|$sse_without_xmm)$ ]] && ! [[ "$mnemonic" =~ $allowed_extension ]]; then
          report "$object" "SSE instruction in an MMX kernel: $mnemonic"
        fi
      done < <(awk '{ print $1 }' <<<"$listing" | sort -u)
      ;;
    *)
      bad=$(grep -E '%([xyz]mm[0-9]|mm[0-7])' <<<"$listing" || true)
      [ -n "$bad" ] && report "$object" "MMX or SSE registers outside the kernel files: $(head -n 3 <<<"$bad" | tr '\n' ';')"
      while read -r mnemonic; do
        [ -z "$mnemonic" ] && continue
        if [[ "$mnemonic" =~ ^($mmx_extension|$sse_without_xmm|$mmx_only)$ ]]; then
          report "$object" "MMX or SSE instruction outside the kernel files: $mnemonic"
        fi
      done < <(awk '{ print $1 }' <<<"$listing" | sort -u)
      ;;
  esac
done

# The check must have seen what it guards: the transform kernels, with MMX
# registers in the MMX ones and the word shuffle in FdctMmxExt.
for kernel in fdct_mmx fdct_mmxext fdct_sse2 quantize_mmx quantize_sse2 mmx_state_mmx; do
  object=$(printf '%s\n' "${objects[@]}" | grep -m1 "/$kernel.cpp.o\$" || true)
  if [ -z "$object" ]; then
    report "$build" "no object for $kernel"
    continue
  fi
  case "$kernel" in
    *_sse2) pattern='%xmm' ;;
    fdct_mmxext) pattern='^pshufw' ;;
    mmx_state_mmx) pattern='^emms' ;;
    *) pattern='%mm[0-7]' ;;
  esac
  instructions "$object" | grep -qE "$pattern" || report "$object" "expected to find $pattern in its disassembly"
done
printf '%s\n' "${objects[@]}" | grep -q "/transform_block_avx2.cpp.o\$" ||
  report "$build" "no object for transform_block_avx2"

if [ "$failures" -ne 0 ]; then
  echo "check_isa: $failures problem(s) in $build" >&2
  exit 1
fi
echo "check_isa: ${#objects[@]} objects of $build, $kernel_objects of them kernels: instruction sets as required"
