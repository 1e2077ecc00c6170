#!/usr/bin/env bash
# Runs mjpeg-encode as users do and checks its output with ffprobe and
# ffmpeg: the demo in each kind of output and at 1x1 in every layout, a test
# picture of each layout and of each YUV4MPEG2 variant against ffmpeg's own
# reading of it (PSNR), the samplings, restart markers and optimised Huffman
# tables, the YUV4MPEG2 pipe, byte-identical output for any thread count, the
# failed runs that still leave every whole frame playable, and usage errors.
# Usage: encode_command_line_test.sh path/to/mjpeg-encode
set -uo pipefail

tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check_equal() {  # what, expected, actual
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

# "codec,width,height[,rate],frames" as ffprobe reports the first video stream.
probe() {  # file [with_rate]
  local entries=codec_name,width,height,nb_read_frames
  [ $# -gt 1 ] && entries=$entries,r_frame_rate
  ffprobe -v error -select_streams v:0 -count_frames -show_entries "stream=$entries" \
    -of csv=p=0 "$1" | tr -d '\n'
}
decodes_cleanly() {  # file
  ffmpeg -v error -xerror -nostdin -i "$1" -f null - 2> decode_errors.txt && [ ! -s decode_errors.txt ]
}
at_least() {  # value bound
  awk -v value="$1" -v bound="$2" 'BEGIN { exit !(value == "inf" || value + 0 >= bound) }'
}
# ffmpeg's conversions to rgb24 below interpolate chroma and round accurately:
# its default paths differ from one pixel format to another by more than the
# encoder's own error (nv12 and yuv420p of the same samples by some 31 dB).
SWS=bilinear+full_chroma_int+accurate_rnd
# The average PSNR of two rgb24 files.
rgb_psnr() {  # a b size
  ffmpeg -nostdin -f rawvideo -pix_fmt rgb24 -s "$3" -i "$1" -f rawvideo -pix_fmt rgb24 -s "$3" \
    -i "$2" -lavfi psnr -f null - 2>&1 | sed -n 's/.*PSNR .*average:\([0-9.inf]*\).*/\1/p'
}
# The stream decoded by ffmpeg against a reference rgb24 file: "PSNR" when
# at least `bound` dB, else "below PSNR" (and "undecodable" when ffmpeg fails).
match_of() {  # stream reference size bound
  ffmpeg -v error -xerror -nostdin -y -f mjpeg -i "$1" -sws_flags $SWS -f rawvideo -pix_fmt rgb24 \
    decoded.rgb 2> /dev/null || { echo undecodable; return; }
  local value
  value=$(rgb_psnr decoded.rgb "$2" "$3")
  if at_least "${value:-0}" "$4"; then echo "$value"; else echo "below $value"; fi
}
# The number of restart markers (FF D0 .. FF D7) in a file: entropy-coded
# data stuffs every FF with 00, so only markers have these pairs.
restart_markers() {  # file
  od -An -v -tx1 "$1" | tr -d '\n' | grep -o ' ff d[0-7]' | wc -l | tr -d ' '
}

echo "== the demo into each kind of output"
"$tool" --demo demo.avi 2> demo_messages.txt
check_equal "demo exit status" 0 $?
grep -q "^mjpeg-encode: wrote 90 frames (640x480 bgrx32, quality 75, 30 fps) to 'demo.avi'$" demo_messages.txt ||
  fail "demo summary: $(cat demo_messages.txt)"
check_equal "demo.avi" "mjpeg,640,480,30/1,90" "$(probe demo.avi rate)"
decodes_cleanly demo.avi || fail "demo.avi does not decode: $(cat decode_errors.txt)"

"$tool" --quiet --demo --format yuyv --size 320x240 --frames 12 demo.mjpeg
check_equal "demo.mjpeg exit status" 0 $?
check_equal "demo.mjpeg" "mjpeg,320,240,12" "$(probe demo.mjpeg)"
decodes_cleanly demo.mjpeg || fail "demo.mjpeg does not decode: $(cat decode_errors.txt)"

mkdir frames
"$tool" --quiet --demo --format i420 --size 176x144 --frames 7 'frames/frame_%05d.jpg'
check_equal "numbered files exit status" 0 $?
check_equal "numbered files" "frames/frame_00000.jpg frames/frame_00006.jpg" \
  "$(ls frames/* | sed -n '1p;$p' | tr '\n' ' ' | sed 's/ $//')"
check_equal "numbered files" "mjpeg,176,144,7" "$(probe 'frames/frame_%05d.jpg')"
decodes_cleanly 'frames/frame_%05d.jpg' || fail "numbered files do not decode: $(cat decode_errors.txt)"

"$tool" --quiet --demo --format uyvy --size 64x48 --frames 5 - > stdout.mjpeg
check_equal "standard output exit status" 0 $?
check_equal "standard output" "mjpeg,64,48,5" "$(probe stdout.mjpeg)"

echo "== the version, one JPEG file, numbered files from a start number, --skip"
version=$("$tool" --version)
check_equal "--version exit status" 0 $?
version=${version%$'\r'}  # a Windows line end under wine
echo "$version" | grep -Eq '^mjpeg-encode [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version printed '$version'"
"$tool" --quiet --demo --format i420 --size 176x144 --frames 1 one.jpg
check_equal "one.jpg exit status" 0 $?
cmp -s one.jpg frames/frame_00000.jpg || fail "one.jpg differs from the first numbered file"
"$tool" --quiet --demo --format i420 --size 176x144 --frames 3 --skip 4 --start-number 4 'later_%05d.jpg'
check_equal "--skip --start-number exit status" 0 $?
check_equal "numbered from 4" "later_00004.jpg later_00005.jpg later_00006.jpg" "$(echo later_*.jpg)"
for n in 4 5 6; do
  cmp -s "later_0000$n.jpg" "frames/frame_0000$n.jpg" || fail "the demo skipped to frame $n differs"
done

echo "== every layout at 1x1 (the demo)"
for layout in bgr0 rgb0 bgra rgba bgr24 rgb24 yuyv422 uyvy422 nv12 nv21 yuv420p yvu420p yuv422p \
              yuv444p gray bgrx32 yuyv uyvy i420 yv12; do
  "$tool" --quiet --demo --format "$layout" --size 1x1 --frames 3 "tiny_$layout.mjpeg"
  check_equal "1x1 $layout exit status" 0 $?
  check_equal "1x1 $layout" "mjpeg,1,1,3" "$(probe "tiny_$layout.mjpeg")"
  decodes_cleanly "tiny_$layout.mjpeg" || fail "1x1 $layout does not decode: $(cat decode_errors.txt)"
done

echo "== a test picture of each layout against ffmpeg's own reading of it"
# The picture in ffmpeg's pixel format, stored through a filter (vflip for
# bottom-up rows, shuffleplanes for Y, V, U planes); ffmpeg's rgb24 reading of
# it (the filter undone) is the reference. The tool encodes it with the
# sampling of the layout, so that the comparison measures the encoder and
# not chroma subsampling, and ffmpeg decodes it. The rows told otherwise
# (flipped, red and blue or the chroma pair swapped, washed out, too harsh,
# the wrong matrix) must fall below the bound, which lies some 3 dB from
# both.
bound=34
# name, ffmpeg pixel format, filter, sampling, match or differ, tool options
for row in "bgr0 bgr0 null 444 match" "rgb0 rgb0 null 444 match" "bgra bgra null 444 match" \
           "rgba rgba null 444 match" "bgr24 bgr24 null 444 match" "rgb24 rgb24 null 444 match" \
           "nv12 nv12 null 420 match" "nv21 nv21 null 420 match" "gray gray null gray match" \
           "yuyv422 yuyv422 null 422 match" "uyvy422 uyvy422 null 422 match" \
           "yuv420p yuv420p null 420 match" "yuv422p yuv422p null 422 match" \
           "yuv444p yuv444p null 444 match" "yvu420p yuv420p shuffleplanes=0:2:1 420 match" \
           "yv12 yuv420p shuffleplanes=0:2:1 420 match" "i420 yuv420p null 420 match" \
           "yuyv yuyv422 null 422 match" "uyvy uyvy422 null 422 match" \
           "bgrx32 bgr0 vflip 444 match" "rgb24 rgb24 vflip 444 match --bottom-up" \
           "bgra bgra vflip 444 match --bottom-up" \
           "rgb24 rgb24 null 444 differ --bottom-up" "bgr24 rgb24 null 444 differ" \
           "nv21 nv12 null 420 differ" "uyvy422 yuyv422 null 422 differ" \
           "yuv420p yuv420p null 420 differ --range full" \
           "gray gray null gray differ --range limited" \
           "yuv444p yuv444p null 444 differ --matrix bt709"; do
  set -- $row
  name=$1 pix_fmt=$2 filter=$3 sampling=$4 expected=$5
  shift 5
  for size in 64x48 33x17; do
    what="$name $size from $pix_fmt via $filter${*:+ with $*}"
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$size,format=rgb24" -frames 1 \
      -vf "format=$pix_fmt,$filter" -pix_fmt "$pix_fmt" -f rawvideo picture.raw
    ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt "$pix_fmt" -s $size -i picture.raw -vf "$filter" \
      -sws_flags $SWS -f rawvideo -pix_fmt rgb24 reference.rgb
    "$tool" -y --quiet --quality 95 --format "$name" --size $size --sampling "$sampling" "$@" \
      picture.raw picture.mjpeg
    check_equal "$what: exit status" 0 $?
    result=$(match_of picture.mjpeg reference.rgb $size $bound)
    echo "$what: PSNR $result dB"
    case "$expected:$result" in
      match:below* | match:undecodable) fail "$what: PSNR $result, not at least $bound dB" ;;
      differ:below*) ;;
      differ:*) fail "$what: PSNR $result dB, expected below $bound dB" ;;
    esac
  done
done

echo "== YUV4MPEG2 variants against ffmpeg's own reading of them"
# name, ffmpeg pixel format, size, header edit (sed, _ for a space; - none),
# match or differ, tool options
for row in "C420jpeg yuv420p 64x48 s/_XCOLORRANGE=LIMITED// match" \
           "C420paldv yuv420p 64x48 s/C420jpeg_XYSCSS=420JPEG_XCOLORRANGE=LIMITED/C420paldv/ match" \
           "C420mpeg2 yuv420p 64x48 s/C420jpeg_XYSCSS=420JPEG/C420mpeg2/ match" \
           "C420 yuv420p 64x48 s/C420jpeg/C420/ match" \
           "C422 yuv422p 64x48 s/_XCOLORRANGE=LIMITED// match --sampling 422" \
           "C444 yuv444p 64x48 s/_XCOLORRANGE=LIMITED// match --sampling 444" \
           "Cmono gray 64x48 s/_XCOLORRANGE=FULL// match" \
           "XCOLORRANGE=FULL yuvj420p 64x48 - match" \
           "odd-size yuv420p 33x17 - match" \
           "odd-size-C422 yuvj422p 33x17 - match --sampling 422" \
           "XCOLORRANGE=FULL-told-limited yuvj420p 64x48 - differ --range limited"; do
  set -- $row
  name=$1 pix_fmt=$2 size=$3 edit=${4//_/ } expected=$5
  shift 5
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$size,format=rgb24" -frames 3 \
    -pix_fmt "$pix_fmt" -f yuv4mpegpipe generated.y4m
  [ "$edit" = - ] && edit='s/^//'
  { head -n 1 generated.y4m | sed "$edit"; tail -n +2 generated.y4m; } > variant.y4m
  header=$(head -n 1 variant.y4m)
  ffmpeg -v error -nostdin -y -i variant.y4m -sws_flags $SWS -f rawvideo -pix_fmt rgb24 reference.rgb
  "$tool" -y --quiet --quality 95 "$@" variant.y4m variant.mjpeg
  check_equal "y4m $name exit status" 0 $?
  check_equal "y4m $name" "mjpeg,${size%x*},${size#*x},3" "$(probe variant.mjpeg)"
  result=$(match_of variant.mjpeg reference.rgb $size $bound)
  echo "y4m $name ($header${*:+, $*}): PSNR $result dB"
  case "$expected:$result" in
    match:below* | match:undecodable) fail "y4m $name: PSNR $result, not at least $bound dB" ;;
    differ:below*) ;;
    differ:*) fail "y4m $name: PSNR $result dB, expected below $bound dB" ;;
  esac
done

echo "== colour levels of flat grey frames"
# A 16x16 yuv420p frame of luma $1 and neutral chroma.
flat_frame() {  # luma
  local y
  y=$(printf '\\%03o' "$1")
  for _ in $(seq 256); do printf "$y"; done
  for _ in $(seq 128); do printf '\200'; done
}
# range option, luma, the grey level ffmpeg decodes
for row in "- 16 0" "- 126 128" "- 235 255" "--range_limited 16 0" "--range_limited 235 255" \
           "--range_full 16 16" "--range_full 126 126" "--range_full 235 235" "--range_full 0 0" \
           "--range_full 255 255"; do
  set -- $row
  options=${1//_/ }
  [ "$options" = - ] && options=
  flat_frame "$2" > flat.yuv
  "$tool" -y --quiet --format yuv420p --size 16x16 $options flat.yuv flat.mjpeg
  level=$(ffmpeg -v error -nostdin -f mjpeg -i flat.mjpeg -f rawvideo -pix_fmt rgb24 - | od -An -tu1 -N3 |
          tr -s ' ' | sed 's/^ //')
  check_equal "Y $2${options:+ with $options}" "$3 $3 $3" "$level"
done

echo "== samplings as ffprobe reports them"
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=64x48,format=rgb24" -frames 2 -pix_fmt rgb24 \
  -f rawvideo picture.rgb24
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=64x48,format=rgb24" -frames 2 -pix_fmt gray \
  -f rawvideo picture.gray
# layout, tool options, pixel format
for row in "rgb24 - yuvj420p" "rgb24 --sampling_420 yuvj420p" "rgb24 --sampling_422 yuvj422p" \
           "rgb24 --sampling_444 yuvj444p" "rgb24 --sampling_gray gray" "gray - gray"; do
  set -- $row
  options=${2//_/ }
  [ "$options" = - ] && options=
  "$tool" -y --quiet --format "$1" --size 64x48 $options "picture.$1" sampled.mjpeg
  check_equal "$1 $options exit status" 0 $?
  check_equal "$1 $options pixel format" "$3" \
    "$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 sampled.mjpeg | head -n 1)"
  decodes_cleanly sampled.mjpeg || fail "$1 $options does not decode: $(cat decode_errors.txt)"
done

echo "== restart markers"
# options, markers in the two frames: 64x48 is 3 MCU rows at 4:2:0, 6 at 4:4:4
for row in "- 0" "--restart_1 4" "--restart_2 2" "--restart_3 0" "--restart_2_--sampling_444 4" \
           "--restart_1_--optimize-huffman 4"; do
  set -- $row
  options=${1//_/ }
  [ "$options" = - ] && options=
  "$tool" -y --quiet --format rgb24 --size 64x48 $options picture.rgb24 restart.mjpeg
  check_equal "$options exit status" 0 $?
  check_equal "$options frames" "mjpeg,64,48,2" "$(probe restart.mjpeg)"
  decodes_cleanly restart.mjpeg || fail "$options does not decode: $(cat decode_errors.txt)"
  check_equal "restart markers with '$options'" "$2" "$(restart_markers restart.mjpeg)"
done

echo "== optimised Huffman tables"
"$tool" --quiet --format rgb24 --size 64x48 picture.rgb24 plain.mjpeg
"$tool" --quiet --format rgb24 --size 64x48 --optimize-huffman picture.rgb24 optimized.mjpeg
check_equal "--optimize-huffman exit status" 0 $?
decodes_cleanly optimized.mjpeg || fail "optimised tables do not decode: $(cat decode_errors.txt)"
[ "$(wc -c < optimized.mjpeg)" -lt "$(wc -c < plain.mjpeg)" ] ||
  fail "optimised tables are not smaller: $(wc -c < optimized.mjpeg) against $(wc -c < plain.mjpeg) bytes"
ffmpeg -v error -nostdin -y -f mjpeg -i plain.mjpeg -f rawvideo -pix_fmt rgb24 plain.rgb
ffmpeg -v error -nostdin -y -f mjpeg -i optimized.mjpeg -f rawvideo -pix_fmt rgb24 optimized.rgb
cmp -s plain.rgb optimized.rgb || fail "optimised tables change the decoded pictures"

echo "== the YUV4MPEG2 pipe"
size=320x240
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=$size:rate=30000/1001" -frames 12 \
  -pix_fmt yuv420p -f yuv4mpegpipe - | tee pipe.y4m | "$tool" --quiet - pipe.avi
check_equal "pipe exit status" 0 $?
check_equal "pipe.avi" "mjpeg,320,240,30000/1001,12" "$(probe pipe.avi rate)"
ffmpeg -v error -nostdin -y -i pipe.y4m -sws_flags $SWS -f rawvideo -pix_fmt rgb24 pipe_reference.rgb
ffmpeg -v error -nostdin -y -i pipe.avi -f mjpeg -c copy pipe.mjpeg
result=$(match_of pipe.mjpeg pipe_reference.rgb $size 30)
echo "y4m pipe: PSNR $result dB"
case "$result" in below* | undecodable) fail "pipe PSNR $result, not at least 30 dB" ;; esac

echo "== clips for the runs below"
testsrc="testsrc2=size=$size:rate=10"
for clip in yuv420p:i420 yuyv422:yuyv bgr24:bgr24; do
  ffmpeg -v error -nostdin -f lavfi -i "$testsrc" -frames 10 -pix_fmt "${clip%:*}" -f rawvideo "clip.${clip#*:}"
done
"$tool" --quiet --format i420 --size $size --fps 10 clip.i420 clip_i420.avi
check_equal "clip exit status" 0 $?
check_equal "clip_i420.avi" "mjpeg,320,240,10/1,10" "$(probe clip_i420.avi rate)"

echo "== --skip over raw frames of a file, standard input and a pipe, and YUV4MPEG2 frames"
tail -c +$((3 * 115200 + 1)) clip.i420 | "$tool" --quiet --format i420 --size $size - tail.mjpeg
"$tool" --quiet --format i420 --size $size --skip 3 --threads 3 clip.i420 skip_file.mjpeg
check_equal "--skip file exit status" 0 $?
"$tool" --quiet --format i420 --size $size --skip 3 - skip_stdin.mjpeg < clip.i420
cat clip.i420 | "$tool" --quiet --format i420 --size $size --skip 3 - skip_pipe.mjpeg
for run in file stdin pipe; do
  cmp -s "skip_$run.mjpeg" tail.mjpeg || fail "--skip 3 from a $run differs from the frames after 3"
done
check_equal "--skip 3 frames" "mjpeg,320,240,7" "$(probe skip_file.mjpeg)"
ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt yuv420p -s $size -i clip.i420 -f yuv4mpegpipe clip.y4m
"$tool" --quiet --skip 3 clip.y4m skip_y4m.mjpeg
check_equal "--skip YUV4MPEG2 exit status" 0 $?
cmp -s skip_y4m.mjpeg tail.mjpeg || fail "--skip 3 of YUV4MPEG2 differs from the frames after 3"
"$tool" --quiet --format i420 --size $size --skip 11 clip.i420 past.avi 2> skip_messages.txt
check_equal "--skip past the end exit status" 1 $?
grep -qF "mjpeg-encode: --skip 11 passes the end of 'clip.i420', which holds 10 whole frames" skip_messages.txt ||
  fail "--skip past the end message: $(cat skip_messages.txt)"
[ ! -e past.avi ] || fail "--skip past the end left past.avi"

echo "== interlaced and 1x1 YUV4MPEG2, tiny raw frames"
{ head -n 1 clip.y4m | sed 's/ I[p?] / It /'; tail -n +2 clip.y4m; } > interlaced.y4m
head -n 1 interlaced.y4m | grep -q ' It ' || fail "interlaced.y4m has no It field: $(head -n 1 interlaced.y4m)"
"$tool" --quiet interlaced.y4m interlaced.mjpeg 2> interlaced_messages.txt
check_equal "interlaced exit status" 0 $?
grep -qF "mjpeg-encode: warning: 'interlaced.y4m' is interlaced (top field first); each frame is encoded whole" \
  interlaced_messages.txt || fail "interlaced message: $(cat interlaced_messages.txt)"
check_equal "interlaced.mjpeg" "mjpeg,320,240,10" "$(probe interlaced.mjpeg)"
printf 'YUV4MPEG2 W1 H1 F25:1 C420jpeg\nFRAME\n\200\100\300FRAME\n\020\200\200' > tiny.y4m
"$tool" --quiet tiny.y4m tiny_y4m.avi
check_equal "1x1 YUV4MPEG2 exit status" 0 $?
check_equal "1x1 YUV4MPEG2" "mjpeg,1,1,2" "$(probe tiny_y4m.avi)"
for tiny in 1x1 1x2 2x1 1x17 17x1; do
  head -c $((${tiny%x*} * ${tiny#*x} * 3)) /dev/urandom > tiny.rgb
  "$tool" --quiet --format rgb24 --size $tiny --frames 1 tiny.rgb "tiny_$tiny.jpg"
  check_equal "raw $tiny exit status" 0 $?
  check_equal "raw $tiny" "mjpeg,${tiny%x*},${tiny#*x},1" "$(probe "tiny_$tiny.jpg")"
done

if [ -z "${MJPEG_WINE_TOOL:-}" ]; then
  echo "== on a terminal: no frames on it, and a progress line that fits it"
  script -qec "$tool --demo --frames 2 -" /dev/null < /dev/null > tty_output.txt
  check_equal "frames to a terminal exit status" 2 $?
  grep -qF "mjpeg-encode: not writing JPEG frames to a terminal" tty_output.txt ||
    fail "frames to a terminal message: $(cat tty_output.txt)"
  ! grep -q "JFIF" tty_output.txt || fail "JPEG bytes reached the terminal"
  script -qec "stty cols 40; $tool --demo --frames 40 --size 64x48 --threads 1 narrow.avi" /dev/null \
    < /dev/null > tty_progress.txt
  check_equal "progress on a 40-column terminal exit status" 0 $?
  grep -q "frames" tty_progress.txt || fail "no progress line on a terminal"
  widest=$(tr '\r' '\n' < tty_progress.txt | sed 's/\x1b\[K//g' | grep -v '^mjpeg-encode: ' |
           awk '{ if (length($0) > widest) widest = length($0) } END { print widest + 0 }')
  [ "$widest" -lt 40 ] || fail "the progress line takes $widest columns of 40"
fi

echo "== raw frames from standard input"
cat clip.i420 | "$tool" --quiet --format i420 --size $size --fps 10 - stdin.avi
check_equal "standard input exit status" 0 $?
cmp stdin.avi clip_i420.avi || fail "raw frames from standard input encode differently from the file"
# Standard input that a program before the tool has read a frame of.
tail -c +$((115200 + 1)) clip.i420 > rest.i420
"$tool" --quiet --format i420 --size $size --fps 10 rest.i420 rest.avi
{ dd bs=115200 count=1 status=none of=/dev/null
  "$tool" --quiet --format i420 --size $size --fps 10 - stdin_rest.avi; } < clip.i420
check_equal "partly read standard input exit status" 0 $?
cmp stdin_rest.avi rest.avi || fail "partly read standard input does not go on where it was left"

echo "== raw frames from a named pipe"
mkfifo clip.fifo
cat clip.i420 > clip.fifo &
"$tool" --quiet --format i420 --size $size --fps 10 clip.fifo fifo.avi
check_equal "named pipe exit status" 0 $?
wait
cmp fifo.avi clip_i420.avi || fail "raw frames from a named pipe encode differently from the file"

echo "== any thread count gives the same bytes"
"$tool" --quiet --demo --frames 40 --threads 1 threads_1.avi
"$tool" --quiet --demo --frames 40 --threads 4 threads_4.avi
cmp threads_1.avi threads_4.avi || fail "--threads 4 output differs from --threads 1"
"$tool" --quiet --format bgr24 --size $size --threads 1 clip.bgr24 threads_1.mjpeg
"$tool" --quiet --format bgr24 --size $size --threads 4 clip.bgr24 threads_4.mjpeg
cmp threads_1.mjpeg threads_4.mjpeg || fail "--threads 4 stream differs from --threads 1"
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=66x36,format=rgb24,crop=65:35:0:0" -frames 12 \
  -pix_fmt yuyv422 -f rawvideo odd.yuyv
for threads in 1 5; do
  "$tool" --quiet --format yuyv422 --size 65x35 --sampling 422 --restart 2 --optimize-huffman \
    --threads $threads odd.yuyv "odd_threads_$threads.mjpeg"
done
cmp odd_threads_1.mjpeg odd_threads_5.mjpeg || fail "--threads 5 odd-size stream differs from --threads 1"
echo "threads: $(cksum < threads_1.avi) and $(cksum < threads_4.avi)"

echo "== failed runs keep every whole frame"
{ cat clip.yuyv; head -c 1000 clip.yuyv; } > trailing.yuyv
"$tool" --quiet --format yuyv --size $size trailing.yuyv trailing.avi 2> trailing_messages.txt
check_equal "trailing bytes exit status" 1 $?
grep -q "'trailing.yuyv' ends with 1000 bytes that do not make a whole frame (one yuyv 320x240 frame is 153600 bytes); the 10 whole frames before them were written" trailing_messages.txt ||
  fail "trailing bytes message: $(cat trailing_messages.txt)"
check_equal "trailing.avi" "mjpeg,320,240,10" "$(probe trailing.avi)"
decodes_cleanly trailing.avi || fail "trailing.avi does not decode: $(cat decode_errors.txt)"

# The input cut inside frame 40 by another program while the tool encodes
# it. Until then the tool reads at most about 29 frames: it blocks on the full
# pipe (64 KB, some 18 KB a frame) with at most 24 more frames in flight.
ffmpeg -v error -nostdin -f lavfi -i "$testsrc" -frames 60 -pix_fmt yuv420p -f rawvideo long.i420
{ "$tool" --quiet --format i420 --size $size --quality 95 --threads 4 long.i420 - \
    2> truncated_messages.txt; echo $? > truncated_status.txt; } |
  { dd bs=1 count=1 status=none > truncated.mjpeg; truncate -s $((40 * 115200 + 5000)) long.i420
    cat >> truncated.mjpeg; }
check_equal "input truncated meanwhile exit status" 1 "$(cat truncated_status.txt)"
grep -q "'long.i420' ends with 5000 bytes that do not make a whole frame (one i420 320x240 frame is 115200 bytes); the 40 whole frames before them were written" truncated_messages.txt ||
  fail "input truncated meanwhile message: $(cat truncated_messages.txt)"
check_equal "truncated.mjpeg" "mjpeg,320,240,40" "$(probe truncated.mjpeg)"
decodes_cleanly truncated.mjpeg || fail "truncated.mjpeg does not decode: $(cat decode_errors.txt)"

# A frame of noise at quality 100 takes more than 2 x width x height bytes;
# the output buffer holds any frame, so none fails for lack of room.
{ head -c $((3 * 115200)) clip.i420; head -c 115200 /dev/urandom; cat clip.i420; } > noisy.i420
"$tool" --quiet --format i420 --size $size --quality 100 --threads 4 noisy.i420 noisy.avi 2> noisy_messages.txt
check_equal "noise at quality 100 exit status" 0 $?
[ ! -s noisy_messages.txt ] || fail "noise at quality 100 messages: $(cat noisy_messages.txt)"
check_equal "noisy.avi" "mjpeg,320,240,14" "$(probe noisy.avi)"
decodes_cleanly noisy.avi || fail "noisy.avi does not decode: $(cat decode_errors.txt)"
noise_bytes=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 noisy.avi | sed -n 4p)
[ "${noise_bytes:-0}" -gt $((2 * 320 * 240)) ] ||
  fail "the noise frame takes only ${noise_bytes:-?} bytes, not more than 2 x width x height"

echo "== usage errors"
# tool options (_ for a space), the message
while IFS='|' read -r options message; do
  "$tool" ${options//_/ } 2> usage_messages.txt
  check_equal "'${options//_/ }' exit status" 2 $?
  grep -qF -- "$message" usage_messages.txt || fail "'${options//_/ }' message: $(cat usage_messages.txt)"
  grep -qF -- "Run 'mjpeg-encode --help' for usage." usage_messages.txt ||
    fail "'${options//_/ }' does not point at --help: $(cat usage_messages.txt)"
done << 'END'
--format_rgb565_--size_320x240_clip.i420_out.avi|unknown layout 'rgb565': use one of bgr0, rgb0, bgra, rgba, bgr24, rgb24, yuyv422, uyvy422, nv12, nv21, yuv420p, yvu420p, yuv422p, yuv444p, gray, bgrx32, yuyv, uyvy, i420, yv12
--format_i420_--size_65501x240_clip.i420_out.avi|size 65501x240 does not fit i420: width and height must be 1 to 65500
--format_i420_clip.i420_out.avi|raw input needs --format
--sampling_411_--demo_out.avi|unknown sampling '411': use one of 420, 422, 444, gray
--range_tv_--demo_out.avi|unknown range 'tv': use one of limited, full
--matrix_bt2020_--demo_out.avi|unknown matrix 'bt2020': use one of bt601, bt709
--restart_65536_--demo_out.avi|--restart
--restart_-2_--demo_out.avi|--restart
--quality_0_--demo_out.avi|--quality
--demo_--format_yuyv422_--bottom-up_out.avi|--bottom-up applies to the RGB layouts only, not to yuyv422
--format_yuv420p_--size_320x240_--stride_320_clip.i420_out.avi|--stride applies to the one-plane layouts (RGB, yuyv422, uyvy422, gray) only, not to yuv420p
--format_rgb24_--size_320x240_--range_full_clip.i420_out.avi|--range applies to YUV and gray input, not to rgb24 (RGB input is always full range)
--format_gray_--size_320x240_--matrix_bt709_clip.i420_out.avi|--matrix applies to YUV input only, not to gray
--stride_640_pipe.y4m_out.avi|--stride applies to raw input only
--format_yuv422p_pipe.y4m_out.avi|--format yuv422p does not match the YUV4MPEG2 input, which is yuv420p
--frames_0_--demo_out.avi|--frames must be at least 1
--frames_many_--demo_out.avi|--frames takes a whole number, not 'many'
--threads_0_--demo_out.avi|--threads must be 1 to 256
--quality_101_--demo_out.avi|--quality must be 1 to 100
--stride_0_--demo_out.avi|--stride must be at least 1
--skip_-1_--demo_out.avi|--skip must be at least 0
--fps_5000_--demo_out.avi|--fps must be from 1/1000 to 1000 frames per second
--fps_0_--demo_out.avi|--fps must be from 1/1000 to 1000 frames per second
--size_0x480_--demo_out.avi|width and height must be 1 to 65500, not 0x480
--demo_out.jpg|'out.jpg' holds one frame: add --frames 1
--demo_take%03d.avi|'take%03d.avi' numbers JPEG files: end it in .jpg or .jpeg
--demo_--start-number_3_out.avi|--start-number applies to numbered JPEG files
END
"$tool" --demo /nonexistent/out.avi 2> usage_messages.txt
check_equal "unwritable output exit status" 1 $?
grep -q "cannot write '/nonexistent/out.avi': No such file or directory" usage_messages.txt ||
  fail "unwritable output message: $(cat usage_messages.txt)"
[ ! -e out.avi ] || fail "a refused run left out.avi"

echo "== the input is never written"
checksum() { cksum < "$1"; }
cp clip.i420 same.mjpeg
ln -s same.mjpeg symlink.mjpeg
ln same.mjpeg hardlink.mjpeg
mkdir -p sub
cp clip.i420 seq_0.jpg
same_sum=$(checksum same.mjpeg)
# input, output: all one file under other names
for row in "same.mjpeg same.mjpeg" "same.mjpeg symlink.mjpeg" "symlink.mjpeg same.mjpeg" \
           "same.mjpeg hardlink.mjpeg" "same.mjpeg sub/../same.mjpeg" "seq_0.jpg seq_%d.jpg"; do
  set -- $row
  "$tool" -y --quiet --format i420 --size $size "$1" "$2" 2> same_messages.txt
  check_equal "input $1 into $2 exit status" 2 $?
  grep -q "is the input file itself" same_messages.txt || fail "input $1 into $2 message: $(cat same_messages.txt)"
done
# Under wine a redirected standard input is not recognised as the file it
# comes from, so this check runs natively only.
if [ -z "${MJPEG_WINE_TOOL:-}" ]; then
  "$tool" -y --quiet --format i420 --size $size - hardlink.mjpeg < same.mjpeg 2> same_messages.txt
  check_equal "standard input into its own file exit status" 2 $?
fi
check_equal "the input after the refused runs" "$same_sum" "$(checksum same.mjpeg)"
check_equal "the numbered input after the refused run" "$(checksum clip.i420)" "$(checksum seq_0.jpg)"

echo "== existing outputs are kept unless -y"
"$tool" --quiet --demo --size 64x48 --frames 3 keep.avi
keep_sum=$(checksum keep.avi)
: > empty.i420
head -c 1000 clip.i420 > short.i420
mkdir folder.i420
# tool options (_ for a space), exit status, a part of the message
while IFS='|' read -r options status message; do
  "$tool" ${options//_/ } 2> keep_messages.txt
  check_equal "'${options//_/ }' exit status" "$status" $?
  grep -qF -- "$message" keep_messages.txt || fail "'${options//_/ }' message: $(cat keep_messages.txt)"
  check_equal "keep.avi after '${options//_/ }'" "$keep_sum" "$(checksum keep.avi)"
done << 'END'
--demo_keep.avi|1|'keep.avi' already exists; give -y to overwrite it
-n_--demo_keep.avi|1|'keep.avi' already exists; not overwriting it (-n)
-y_-n_--demo_keep.avi|2|excludes
-y_--format_i420_--size_320x240_empty.i420_keep.avi|0|with no frame, 'keep.avi' was neither created nor changed
-y_--format_i420_--size_320x240_short.i420_keep.avi|1|ends with 1000 bytes
-y_--format_i420_--size_320x240_folder.i420_keep.avi|1|folder.i420
END
"$tool" -y --quiet --demo --size 64x48 --frames 5 keep.avi
check_equal "-y exit status" 0 $?
check_equal "keep.avi after -y" "mjpeg,64,48,5" "$(probe keep.avi)"
for input in empty.i420 short.i420 folder.i420; do
  "$tool" --quiet --format i420 --size $size "$input" fresh.avi 2> /dev/null
  [ ! -e fresh.avi ] || fail "a run on $input left fresh.avi"
done
mkdir numbered
echo kept > numbered/f_3.jpg
"$tool" --quiet --demo --size 64x48 --frames 6 'numbered/f_%d.jpg' 2> numbered_messages.txt
check_equal "numbered files over an existing one exit status" 1 $?
grep -qF "'numbered/f_3.jpg' already exists; give -y to overwrite it" numbered_messages.txt ||
  fail "numbered files over an existing one message: $(cat numbered_messages.txt)"
check_equal "numbered files before the existing one" "f_0.jpg f_1.jpg f_2.jpg f_3.jpg" "$(ls numbered | tr '\n' ' ' | sed 's/ $//')"
check_equal "the existing numbered file" kept "$(cat numbered/f_3.jpg)"

if [ -n "${MJPEG_WINE_TOOL:-}" ]; then
  echo "== stop signals: not sent to a program under wine"
else
  echo "== a stop signal finishes the output"
  # Background jobs of a script ignore SIGINT unless job control is on.
  set -m
  # The frames the summary says were written.
  frames_written() { sed -n 's/^mjpeg-encode: wrote \([0-9]*\) frames* .*/\1/p' "$1"; }
  # signal, output, what ffprobe reads (the output or its pattern)
  for row in "INT stop.avi stop.avi" "TERM stop.avi stop.avi" "HUP stop.avi stop.avi" \
             "INT stop.mjpeg stop.mjpeg" "TERM stop.mjpeg stop.mjpeg" \
             "INT stop/f_%05d.jpg stop/f_%05d.jpg" "HUP stop/f_%05d.jpg stop/f_%05d.jpg"; do
    set -- $row
    rm -rf stop.avi stop.mjpeg stop && mkdir stop
    first=${2/\%05d/00000}
    "$tool" --demo --size 320x240 --frames 100000 --threads 4 "$2" 2> stop_messages.txt &
    pid=$!
    for _ in $(seq 200); do [ -s "$first" ] && break; sleep 0.02; done
    sleep 0.2
    kill -"$1" $pid
    wait $pid
    status=$?
    case $1 in INT) expected=130 ;; TERM) expected=143 ;; HUP) expected=129 ;; esac
    check_equal "SIG$1 into $2 exit status" $expected $status
    grep -q "stopped by SIG$1; " stop_messages.txt || fail "SIG$1 into $2 message: $(cat stop_messages.txt)"
    frames=$(frames_written stop_messages.txt)
    at_least "${frames:-0}" 2 || fail "SIG$1 into $2: only '${frames}' frames before the stop"
    check_equal "SIG$1 into $2" "mjpeg,320,240,$frames" "$(probe "$3")"
    decodes_cleanly "$3" || fail "SIG$1 into $2 does not decode: $(cat decode_errors.txt)"
    case $2 in
      *.mjpeg) check_equal "SIG$1 into $2 last bytes" " ff d9" "$(tail -c 2 "$2" | od -An -tx1)" ;;
      *.jpg) check_equal "SIG$1 into $2 files" "$frames" "$(ls stop | wc -l | tr -d ' ')" ;;
    esac
  done

  # A second signal while the first one's frames are still being finished.
  rm -f second.avi
  "$tool" --demo --size 4000x4000 --frames 100000 --threads 1 second.avi 2> second_messages.txt &
  pid=$!
  for _ in $(seq 250); do [ -s second.avi ] && break; sleep 0.02; done
  kill -INT $pid
  sleep 0.03
  kill -TERM $pid
  wait $pid
  check_equal "a second signal exit status" 143 $?
  ! grep -q "stopped by" second_messages.txt || fail "a second signal let the run finish: $(cat second_messages.txt)"

  # A stalled pipe: the stop ends the wait for input, and no output is made.
  mkfifo stall.fifo
  sleep 30 > stall.fifo &
  stall=$!
  "$tool" --format i420 --size $size - stalled.avi < stall.fifo 2> stall_messages.txt &
  pid=$!
  sleep 0.3
  kill -TERM $pid
  started=$SECONDS
  wait $pid
  check_equal "a stalled pipe stopped exit status" 143 $?
  [ $((SECONDS - started)) -le 2 ] || fail "a stalled pipe took $((SECONDS - started)) s to stop"
  [ ! -e stalled.avi ] || fail "a stop before any frame left stalled.avi"
  kill $stall 2> /dev/null
  wait $stall 2> /dev/null
  set +m
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
