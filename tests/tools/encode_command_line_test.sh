#!/usr/bin/env bash
# Runs mjpeg-encode as users do and checks its output with ffprobe and
# ffmpeg: the demo in each kind of output, a clip of each layout against its
# source (PSNR), the YUV4MPEG2 pipe, byte-identical output for any thread
# count, and the failed runs that still leave every whole frame playable.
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
# Per-plane PSNR "y u v" of two yuv420p files.
psnr() {  # decoded reference size
  ffmpeg -nostdin -f rawvideo -pix_fmt yuv420p -s "$3" -i "$1" -f rawvideo -pix_fmt yuv420p \
    -s "$3" -i "$2" -lavfi psnr -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) u:\([0-9.inf]*\) v:\([0-9.inf]*\).*/\1 \2 \3/p'
}
at_least() {  # value bound
  awk -v value="$1" -v bound="$2" 'BEGIN { exit !(value == "inf" || value + 0 >= bound) }'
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

echo "== a clip of each layout against its source"
size=320x240
testsrc="testsrc2=size=$size:rate=10"
ffmpeg -v error -nostdin -f lavfi -i "$testsrc" -frames 10 -pix_fmt yuv420p -f rawvideo source_i420.yuv
# name, ffmpeg pixel format, filter from the source to the layout, filter back
for layout in "bgrx32 bgr0 vflip vflip" "bgr24 bgr24 vflip vflip" "yuyv yuyv422 null null" \
              "uyvy uyvy422 null null" "i420 yuv420p null null" \
              "yv12 yuv420p shuffleplanes=0:2:1 shuffleplanes=0:2:1"; do
  set -- $layout
  ffmpeg -v error -nostdin -f lavfi -i "$testsrc" -frames 10 -pix_fmt "$2" -vf "$3" -f rawvideo "clip.$1"
  # The reference: the clip's own samples in yuv420p, upright.
  ffmpeg -v error -nostdin -f rawvideo -pix_fmt "$2" -s $size -i "clip.$1" -vf "$4" \
    -pix_fmt yuv420p -f rawvideo "reference.$1.yuv"
  "$tool" --quiet --format "$1" --size $size --fps 10 --quality 75 "clip.$1" "clip_$1.avi"
  check_equal "$1 exit status" 0 $?
  check_equal "$1 clip" "mjpeg,320,240,10/1,10" "$(probe "clip_$1.avi" rate)"
  # The stream's own planes, with no range conversion.
  ffmpeg -v error -xerror -nostdin -i "clip_$1.avi" -f rawvideo -pix_fmt yuvj420p "decoded.$1.yuv" ||
    fail "$1 clip does not decode"
  read -r y u v <<< "$(psnr "decoded.$1.yuv" "reference.$1.yuv" $size)"
  echo "$1: PSNR y $y u $u v $v dB"
  at_least "${y:-0}" 36 && at_least "${u:-0}" 30 && at_least "${v:-0}" 30 ||
    fail "$1 clip PSNR y '$y' u '$u' v '$v' below 36/30/30 dB"
done

echo "== the YUV4MPEG2 pipe"
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=$size:rate=30000/1001" -frames 12 \
  -pix_fmt yuv420p -f yuv4mpegpipe - | "$tool" --quiet - pipe.avi
check_equal "pipe exit status" 0 $?
check_equal "pipe.avi" "mjpeg,320,240,30000/1001,12" "$(probe pipe.avi rate)"
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=$size:rate=30000/1001" -frames 12 \
  -pix_fmt yuv420p -f rawvideo pipe_reference.yuv
ffmpeg -v error -xerror -nostdin -i pipe.avi -f rawvideo -pix_fmt yuvj420p pipe_decoded.yuv
read -r y u v <<< "$(psnr pipe_decoded.yuv pipe_reference.yuv $size)"
echo "y4m pipe: PSNR y $y u $u v $v dB"
at_least "${y:-0}" 36 && at_least "${u:-0}" 30 && at_least "${v:-0}" 30 ||
  fail "pipe PSNR y '$y' u '$u' v '$v' below 36/30/30 dB"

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
# it. Until then the tool reads at most about 13 frames: it blocks on the full
# pipe (64 KB, some 18 KB a frame) with at most 8 more frames in flight.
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

{ head -c $((3 * 115200)) clip.i420; head -c 115200 /dev/urandom; cat clip.i420; } > noisy.i420
"$tool" --quiet --format i420 --size $size --quality 100 --threads 4 noisy.i420 noisy.avi 2> noisy_messages.txt
check_equal "failed frame exit status" 1 $?
grep -q "frame 3 could not be encoded (ResultEncodeFailed)" noisy_messages.txt ||
  fail "failed frame message: $(cat noisy_messages.txt)"
check_equal "noisy.avi" "mjpeg,320,240,3" "$(probe noisy.avi)"
decodes_cleanly noisy.avi || fail "noisy.avi does not decode: $(cat decode_errors.txt)"

echo "== usage errors"
"$tool" --format rgb565 --size $size clip.i420 out.avi 2> usage_messages.txt
check_equal "unknown layout exit status" 2 $?
grep -q "unknown layout 'rgb565': use one of bgrx32, bgr24, yuyv, uyvy, yv12, i420" usage_messages.txt ||
  fail "unknown layout message: $(cat usage_messages.txt)"
"$tool" --format i420 --size 321x240 clip.i420 out.avi 2> usage_messages.txt
check_equal "size that does not fit exit status" 2 $?
grep -q "size 321x240 does not fit i420: the width must be even" usage_messages.txt ||
  fail "size message: $(cat usage_messages.txt)"
"$tool" --demo /nonexistent/out.avi 2> usage_messages.txt
check_equal "unwritable output exit status" 1 $?
grep -q "cannot write '/nonexistent/out.avi': No such file or directory" usage_messages.txt ||
  fail "unwritable output message: $(cat usage_messages.txt)"
[ ! -e out.avi ] || fail "a refused run left out.avi"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
