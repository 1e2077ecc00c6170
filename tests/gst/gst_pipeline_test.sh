#!/usr/bin/env bash
# The mjpegfastenc element in gst-launch pipelines, with a private plugin
# folder and registry (GStreamer's own plugins, its JPEG ones among them, are
# never loaded, not even by the registry scan):
#   gst_pipeline_test.sh <plugin .so> <GStreamer's plugin folder> <gst_raw_repack> inspect
#   gst_pipeline_test.sh <plugin .so> <GStreamer's plugin folder> <gst_raw_repack> <W>x<H>@<rate> <formats...>
# inspect: gst-inspect-1.0 shows the element's caps and properties, no
# jpegenc, jpegdec or jpeg plugin exists in the registry, and a multipartmux
# stream (as tcpserversink would serve it) is split by ffmpeg's mpjpeg reader
# into frames that it decodes.
# A size: for every format, 60 frames of a scrolling videotestsrc pattern
# through the element into avimux (matroskamux for sizes avimux refuses); ffprobe reports the frames, size and rate,
# ffmpeg decodes every frame cleanly, and each frame's PSNR against
# videotestsrc's raw output of the same pipeline (in RGB, by ffmpeg's
# conversion at the range and matrix of the caps) stays above a bound.
set -uo pipefail

plugin=$(realpath "$1")
system_plugins=$2
repack=$(realpath "$3")
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for program in gst-launch-1.0 gst-inspect-1.0 ffprobe ffmpeg; do
  command -v $program > /dev/null || { echo "$program is missing: run bash scripts/install_deps.sh gst" >&2; exit 1; }
done

mkdir plugins
for name in coreelements videotestsrc avi matroska multipart; do
  [ -f "$system_plugins/libgst$name.so" ] ||
    { echo "GStreamer's $name plugin is missing: run bash scripts/install_deps.sh gst" >&2; exit 1; }
  ln -s "$system_plugins/libgst$name.so" plugins/
done
ln -s "$plugin" plugins/
export GST_PLUGIN_SYSTEM_PATH_1_0=$work/plugins GST_PLUGIN_PATH_1_0= GST_PLUGIN_PATH=
export GST_REGISTRY_1_0=$work/registry.bin GST_REGISTRY_FORK=no
unset GST_PLUGIN_SYSTEM_PATH

if [ "$1" = inspect ]; then
  inspect=$(gst-inspect-1.0 mjpegfastenc 2>&1) || fail "gst-inspect-1.0 mjpegfastenc failed: $inspect"
  for expected in 'Klass +Codec/Encoder/Image' 'License +MIT/X11' 'video/x-raw' 'image/jpeg' \
                  'parsed: true' 'width: \[ 1, 65500 \]' 'height: \[ 1, 65500 \]' \
                  'quality +: ' 'Range: 1 - 100 Default: 75' 'sampling +: ' '\): 4:2:0 +- ' '\): 4:2:2 +- ' \
                  '\): 4:4:4 +- ' '\): grey +- ' 'restart-interval +: ' 'optimize-huffman +: ' \
                  'input-range +: ' '\): limited +- ' '\): full +- ' 'input-matrix +: ' '\): bt601 +- ' '\): bt709 +- '; do
    grep -qE -- "$expected" <<< "$inspect" || fail "gst-inspect-1.0 mjpegfastenc shows no '$expected'"
  done
  formats=$(grep -m1 'format:' <<< "$inspect")
  for format in BGRx RGBx BGRA RGBA BGR RGB YUY2 UYVY NV12 NV21 I420 YV12 Y42B Y444 GRAY8; do
    grep -qE "\(string\)$format[, ]" <<< "$formats" || fail "the sink caps lack $format: $formats"
  done
  for absent in jpegenc jpegdec jpeg; do
    if gst-inspect-1.0 "$absent" > /dev/null 2>&1; then fail "gst-inspect-1.0 $absent succeeds"; fi
  done
  listed=$(gst-inspect-1.0 2>&1)
  if grep -qiE 'jpeg(enc|dec)|libgstjpeg' <<< "$listed"; then fail "the registry lists GStreamer's JPEG elements"; fi
  grep -qF 'mjpegfastenc' <<< "$listed" || fail "the registry does not list mjpegfastenc"
  if strings "$GST_REGISTRY_1_0" | grep -q 'libgstjpeg'; then fail "the registry names libgstjpeg"; fi
  if ! log=$(gst-launch-1.0 -q videotestsrc num-buffers=20 ! video/x-raw,format=NV12,width=320,height=240 \
               ! mjpegfastenc ! multipartmux ! filesink location=stream.mjpeg 2>&1); then
    fail "the multipartmux pipeline failed: $log"
  fi
  probe=$(ffprobe -v error -f mpjpeg -count_packets -show_entries stream=codec_name,width,height,nb_read_packets \
    -of csv=p=0 stream.mjpeg)
  [ "$probe" = "mjpeg,320,240,20" ] || fail "ffprobe reads the multipart stream as '$probe'"
  if ! errors=$(ffmpeg -nostdin -v error -f mpjpeg -i stream.mjpeg -f null - 2>&1) || [ -n "$errors" ]; then
    fail "ffmpeg does not decode the multipart stream cleanly: $errors"
  fi
  echo "inspect: the element's caps and properties; no GStreamer JPEG element in the registry;" \
       "multipart stream: ffprobe $probe"
  [ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
  exit 0
fi

geometry=$1
shift
size=${geometry%@*}
rate=${geometry#*@}
width=${size%x*}
height=${size#*x}
frames=60
# avimux takes JPEG frames of 16 to 4096 pixels a side; matroskamux the
# smaller and larger ones.
if [ "$width" -ge 16 ] && [ "$width" -le 4096 ] && [ "$height" -ge 16 ] && [ "$height" -le 4096 ]; then
  muxer=avimux
  avi=video.avi
else
  muxer=matroskamux
  avi=video.mkv
fi

# Per format: ffmpeg's name of the compact layout, the output sampling that
# keeps the source's chroma (so that the PSNR measures the encoder, not the
# subsampling of colour bars), and the colorimetry of the caps (none:
# GStreamer's default, sRGB for RGB and full range for grey). The YUV
# formats alternate between three colorimetries.
declare -A pixel_format=(
  [BGRx]=bgr0 [RGBx]=rgb0 [BGRA]=bgra [RGBA]=rgba [BGR]=bgr24 [RGB]=rgb24 [YUY2]=yuyv422
  [UYVY]=uyvy422 [NV12]=nv12 [NV21]=nv21 [I420]=yuv420p [YV12]=yuv420p [Y42B]=yuv422p
  [Y444]=yuv444p [GRAY8]=gray)
declare -A sampling=(
  [BGRx]=4:4:4 [RGBx]=4:4:4 [BGRA]=4:4:4 [RGBA]=4:4:4 [BGR]=4:4:4 [RGB]=4:4:4 [YUY2]=4:2:2
  [UYVY]=4:2:2 [NV12]=4:2:0 [NV21]=4:2:0 [I420]=4:2:0 [YV12]=4:2:0 [Y42B]=4:2:2
  [Y444]=4:4:4 [GRAY8]=default)
yuv_colorimetries=(bt601 bt709 1:4:0:0)
# The lowest PSNR of a frame (dB) at quality 90, in RGB through ffmpeg's
# conversions (frame by frame: the time base of both 1 s and a frame N at N s). The lowest seen are 30.5 dB, for
# BT.709 input with subsampled chroma at 33x17, whose conversion to JPEG's
# BT.601 mixes the colour bars' blurred chroma into the luma.
psnr_bound=${MJPEG_GST_PSNR_BOUND:-28}

index=0
for format in "$@"; do
  caps="video/x-raw,format=$format,width=$width,height=$height,framerate=$rate"
  range=full
  matrix=bt601
  case $format in
    YUY2 | UYVY | NV12 | NV21 | I420 | YV12 | Y42B | Y444)
      colorimetry=${yuv_colorimetries[$((index % 3))]}
      index=$((index + 1))
      caps="$caps,colorimetry=$colorimetry"
      case $colorimetry in
        bt601) range=limited ;;
        bt709) range=limited; matrix=bt709 ;;
      esac
      ;;
  esac
  source="videotestsrc pattern=smpte100 num-buffers=$frames horizontal-speed=3 ! $caps"
  encoder="mjpegfastenc quality=90 sampling=${sampling[$format]}"
  if ! log=$(gst-launch-1.0 -q $source ! $encoder ! $muxer ! filesink location=$avi 2>&1); then
    fail "$format $size: the pipeline failed: $log"
    continue
  fi
  gst-launch-1.0 -q $source ! filesink location=raw > /dev/null 2>&1 ||
    { fail "$format $size: the raw pipeline failed"; continue; }
  repacked=$("$repack" "$format" "$width" "$height" raw tight.raw) ||
    { fail "$format $size: repacking failed"; continue; }
  [ "$repacked" = $frames ] || fail "$format $size: $repacked raw frames"
  rm -f raw

  probe=$(ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_packets -of csv=p=0 "$avi")
  [ "$probe" = "mjpeg,$width,$height,$rate,$frames" ] ||
    fail "$format $size: ffprobe reports '$probe', expected 'mjpeg,$width,$height,$rate,$frames'"

  # ffmpeg's own mjpeg decoder for every frame, both sides in RGB, and the
  # PSNR of each frame; any message of the decoder fails.
  if ! ffmpeg -nostdin -v error -f rawvideo -pix_fmt "${pixel_format[$format]}" -s "${width}x$height" \
       -r "$rate" -i tight.raw -i "$avi" -filter_complex \
       "[0:v]settb=1,setpts=N,scale=in_range=$range:in_color_matrix=$matrix,format=rgb24[source];[1:v]settb=1,setpts=N,scale,format=rgb24[decoded];[source][decoded]psnr=stats_file=$format.psnr" \
       -f null - 2> "$format.ffmpeg" || [ -s "$format.ffmpeg" ]; then
    fail "$format $size: ffmpeg does not decode and compare cleanly: $(cat "$format.ffmpeg")"
    continue
  fi
  compared=$(wc -l < "$format.psnr")
  [ "$compared" = $frames ] || fail "$format $size: $compared frames compared, expected $frames"
  lowest=$(sed -n 's/.* psnr_avg:\([0-9.inf]*\).*/\1/p' "$format.psnr" | sort -g | head -1)
  awk -v psnr="$lowest" -v bound="$psnr_bound" 'BEGIN { exit !(psnr == "inf" || psnr + 0 >= bound) }' ||
    fail "$format $size: a frame's PSNR is $lowest dB, below $psnr_bound dB"
  echo "$format $size@$rate ($muxer, range $range, matrix $matrix, ${sampling[$format]}): ffprobe $probe; lowest PSNR $lowest dB"
  rm -f tight.raw "$avi"
done
[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
