#!/usr/bin/env bash
# Long and interrupted AVI recordings as other programs read them: a file of
# many small frames in several RIFF parts, one past 4 GiB (when the disk has
# room for it), and recordings of the tool killed at random moments, each
# read by ffprobe, ffmpeg, mediainfo and GStreamer's avidemux.
# Usage: avi_long_recording_test.sh path/to/mjpeg-encode path/to/avi_repeat_frames
set -uo pipefail

tool=$1
repeat_frames=$2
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
for reader in ffprobe ffmpeg mediainfo gst-launch-1.0; do
  command -v $reader > /dev/null || fail "$reader is missing: run bash scripts/install_deps.sh base avi"
done

# GStreamer with a private registry and a plugin folder that holds only the
# core elements and the AVI demuxer.
# The plugins of gst-launch's own architecture, beside its libgstreamer.
mkdir gst-plugins
gst_library=$(ldd "$(command -v gst-launch-1.0)" 2> /dev/null | awk '/libgstreamer-1.0/ { print $3 }')
for plugin in coreelements avi; do
  found=$(dirname "${gst_library:-/nonexistent/lib}")/gstreamer-1.0/libgst$plugin.so
  [ -f "$found" ] || fail "GStreamer's $plugin plugin is missing: run bash scripts/install_deps.sh base avi"
  ln -s "$found" gst-plugins/
done
gst_buffers() {  # file: the buffers avidemux gives, "count,first size,last pts"
  GST_PLUGIN_SYSTEM_PATH_1_0="$work/gst-plugins" GST_PLUGIN_PATH_1_0= GST_PLUGIN_PATH= \
    GST_REGISTRY_1_0="$work/gst-registry.bin" \
    gst-launch-1.0 -v filesrc location="$1" ! avidemux ! fakesink silent=false 2>&1 |
    sed -n 's/.*last-message = chain .*(\([0-9]*\) bytes, dts: [^,]*, pts: \([0-9:.]*\),.*/\1 \2/p' |
    awk 'NR == 1 { first = $1 } { last = $2 } END { printf "%d,%s,%s", NR, first, last }'
}
# "duration,frames in the header,frames read" as ffprobe reports them.
probe() {  # file
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_frames,nb_read_packets,duration \
    -of csv=p=0 "$1" | tr -d '\n'
}
mediainfo_frames() {  # file
  mediainfo --Inform='Video;%FrameCount%' "$1" | tr -d '\n'
}
# Every packet's size and checksum, counted: "count size checksum" lines.
packet_checksums() {  # file
  ffmpeg -v error -nostdin -i "$1" -c copy -f framecrc - | grep -v '^#' |
    awk -F', *' '{ print $5, $6 }' | sort | uniq -c | sed 's/^ *//'
}

echo "== many small frames in several RIFF parts"
mkdir small
"$tool" --quiet --demo --size 16x16 --quality 1 --frames 30 'small/frame_%02d.jpg'
check_equal "small frames exit status" 0 $?
# 6000 frames of about 650 bytes, in parts of at most 400000 bytes.
"$repeat_frames" parts.avi 6000 400000 30 16x16 small/*.jpg
check_equal "several parts exit status" 0 $?
parts=$(grep -ao 'AVIX' parts.avi | wc -l)
check_equal "AVIX parts in parts.avi" 10 "$parts"
check_equal "parts.avi ffprobe" "200.000000,6000,6000" "$(probe parts.avi)"
check_equal "parts.avi ffprobe decoded frames" "6000" \
  "$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 parts.avi)"
ffmpeg -v error -xerror -nostdin -i parts.avi -f null - 2> decode_errors.txt && [ ! -s decode_errors.txt ] ||
  fail "parts.avi does not decode: $(cat decode_errors.txt)"
# The last 30 frames are the 30 files in order: seek to them and compare.
ffmpeg -v error -nostdin -ss 199 -i parts.avi -c copy -f framecrc - | grep -v '^#' | awk -F', *' '{ print $6 }' > seek.txt
for frame in small/*.jpg; do
  ffmpeg -v error -nostdin -f mjpeg -i "$frame" -c copy -f framecrc - | grep -v '^#' | awk -F', *' '{ print $6 }'
done > expected_seek.txt
cmp -s seek.txt expected_seek.txt || fail "seeking to 199 s of parts.avi: $(wc -l < seek.txt) packets, not the last 30 frames"
check_equal "parts.avi mediainfo frames" 6000 "$(mediainfo_frames parts.avi)"
check_equal "parts.avi mediainfo format" "OpenDML" "$(mediainfo --Inform='General;%Format_Profile%' parts.avi)"
check_equal "parts.avi avidemux buffers" "6000,$(stat -c %s small/frame_00.jpg),0:03:19.966666666" \
  "$(gst_buffers parts.avi)"
echo "parts.avi: $parts AVIX parts after the first; ffprobe $(probe parts.avi); mediainfo $(mediainfo_frames parts.avi); avidemux $(gst_buffers parts.avi)"

echo "== a file past 4 GiB"
# A noise frame at quality 100 (about 5 MB), repeated to 4.4 GiB in RIFF
# parts of 1 GiB, written at disk speed.
needed_kib=$((6 * 1024 * 1024))
available_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "${available_kib:-0}" -lt $needed_kib ]; then
  echo "SKIPPED: the file past 4 GiB needs 6 GiB free in $work, which has ${available_kib:-?} KiB"
else
  head -c $((1920 * 1080 * 3 / 2)) /dev/urandom > noise.i420
  "$tool" --quiet --format i420 --size 1920x1080 --quality 100 noise.i420 noise.mjpeg
  check_equal "noise frame exit status" 0 $?
  frame_bytes=$(stat -c %s noise.mjpeg)
  frames=$(((4500 << 20) / frame_bytes))
  start=$SECONDS
  "$repeat_frames" big.avi $frames 1073741824 30 1920x1080 noise.mjpeg
  check_equal "big.avi exit status" 0 $?
  big_bytes=$(stat -c %s big.avi)
  echo "big.avi: $big_bytes bytes, $frames frames of $frame_bytes bytes, written in $((SECONDS - start)) s"
  [ "$big_bytes" -gt $((1 << 32)) ] || fail "big.avi has only $big_bytes bytes"
  duration=$(awk -v frames=$frames 'BEGIN { printf "%.6f", frames / 30 }')
  check_equal "big.avi ffprobe" "$duration,$frames,$frames" "$(probe big.avi)"
  noise_checksum=$(ffmpeg -v error -nostdin -f mjpeg -i noise.mjpeg -c copy -f framecrc - | grep -v '^#' |
                   awk -F', *' '{ print $5, $6 }')
  check_equal "big.avi packets" "$frames $noise_checksum" "$(packet_checksums big.avi)"
  # Decoding all of them takes half a minute: decode the first, and those
  # after a seek near the end, against the frame decoded on its own.
  picture=$(ffmpeg -v error -nostdin -f mjpeg -i noise.mjpeg -f framemd5 - | grep -v '^#' | awk -F', *' '{ print $6 }')
  first=$(ffmpeg -v error -xerror -nostdin -i big.avi -frames 1 -f framemd5 - | grep -v '^#' | awk -F', *' '{ print $6 }')
  check_equal "big.avi first frame" "$picture" "$first"
  seek_to=$(awk -v frames=$frames 'BEGIN { printf "%.3f", (frames - 3) / 30 }')
  ending=$(ffmpeg -v error -xerror -nostdin -ss "$seek_to" -i big.avi -f framemd5 - | grep -v '^#' |
           awk -F', *' '{ print $6 }' | sort | uniq -c | sed 's/^ *//')
  check_equal "big.avi frames after a seek to $seek_to s" "3 $picture" "$ending"
  check_equal "big.avi mediainfo frames" "$frames" "$(mediainfo_frames big.avi)"
  last_pts=$(awk -v frames=$frames 'BEGIN { t = (frames - 1) / 30; h = int(t / 3600); m = int(t / 60) % 60;
                                          printf "%d:%02d:%012.9f", h, m, t - 60 * int(t / 60) }')
  gst=$(gst_buffers big.avi)
  # avidemux rounds timestamps to the nanosecond either way.
  case "$gst" in
    "$frames,$frame_bytes,${last_pts%?}"*) ;;
    *) fail "big.avi avidemux buffers: expected '$frames,$frame_bytes,$last_pts', got '$gst'" ;;
  esac
  echo "big.avi: ffprobe $(probe big.avi); mediainfo $(mediainfo_frames big.avi); avidemux $gst"
  rm -f big.avi
fi

echo "== recordings killed at random moments"
# The tool records the demo at 30 fps, far faster than real time, and is
# killed; the file then holds frames the header does not count yet, at
# most a second of them (30), and no idx1. The fourth run writes 30 fps
# frames in parts of 4 MB instead (dozens of them before it is killed).
# The whole frame chunks in a killed recording, walked from the header on.
whole_frames() {  # file
  /usr/bin/python3 - "$1" << 'END'
import struct, sys
data = open(sys.argv[1], "rb").read()
position, frames = 12, 0
while position + 8 <= len(data):
    chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
    if chunk == b"RIFF" or chunk == b"LIST" and data[position + 8:position + 12] == b"movi":
        position += 12
        continue
    if position + 8 + size > len(data):
        break
    frames += chunk == b"00dc"
    position += 8 + size + (size & 1)
print(frames)
END
}
seed=${MJPEG_TEST_SEED:-$RANDOM}
RANDOM=$seed
echo "moments drawn with seed $seed (set MJPEG_TEST_SEED to repeat them)"
for run in 1 2 3 4; do
  # Some 20000 to 40000 frames each; the fourth run writes several times faster.
  moment=$(awk -v r=$RANDOM -v run=$run 'BEGIN { printf "%.2f", (run <= 3 ? 0.3 : 0.06) * (1 + r / 32767) }')
  if [ $run -le 3 ]; then
    "$tool" --quiet --demo --size 16x16 --quality 1 --frames 1000000000 "killed_$run.avi" &
  else
    "$repeat_frames" "killed_$run.avi" 1000000000 4000000 30 16x16 small/*.jpg > /dev/null &
  fi
  pid=$!
  sleep "$moment"
  kill -KILL $pid
  wait $pid 2> /dev/null
  check_equal "run $run exit status" 137 $?
  written=$(whole_frames "killed_$run.avi")
  IFS=, read -r duration header_frames read_frames <<< "$(probe "killed_$run.avi")"
  decoded=$(ffmpeg -v error -nostdin -i "killed_$run.avi" -f framecrc - 2> /dev/null | grep -vc '^#')
  mediainfo_count=$(mediainfo_frames "killed_$run.avi")
  gst=$(gst_buffers "killed_$run.avi")
  parts=$(grep -ao 'AVIX' "killed_$run.avi" | wc -l)
  echo "killed after $moment s: $written whole frames written in $((parts + 1)) parts; header $header_frames frames ($duration s);" \
       "ffprobe read $read_frames, ffmpeg decoded $decoded, mediainfo $mediainfo_count, avidemux ${gst%%,*}"
  [ "${header_frames:-0}" -ge $((written - 30)) ] && [ "${header_frames:-0}" -le "$written" ] ||
    fail "run $run: the header counts ${header_frames:-no} frames of the $written written"
  [ "${read_frames:-0}" -ge "${header_frames:-1}" ] || fail "run $run: ffprobe reads $read_frames frames"
  [ "$decoded" -ge "${header_frames:-1}" ] || fail "run $run: ffmpeg decodes $decoded frames"
  # mediainfo and avidemux go by the indexes, which may lag the header by
  # up to the second in progress when the kill comes.
  [ "${mediainfo_count:-0}" -ge $((written - 30)) ] || fail "run $run: mediainfo counts $mediainfo_count frames"
  [ "${gst%%,*}" -ge $((written - 30)) ] || fail "run $run: avidemux gives ${gst%%,*} frames"
  ffmpeg -v error -xerror -nostdin -i "killed_$run.avi" -frames "${header_frames:-1}" -f null - 2> decode_errors.txt &&
    [ ! -s decode_errors.txt ] || fail "run $run: the counted frames do not decode: $(cat decode_errors.txt)"
  rm -f "killed_$run.avi"
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
