"""Every layout, encoded and decoded by ffmpeg, against an independent numpy
conversion of its source; the JPEG's sampling; the 1-D compact form; the
matrices and ranges; the smallest frame."""

import numpy as np
import pytest

import mjpeg
from support import (ALL_LAYOUTS, RGB_LAYOUTS, YUV_LAYOUTS, decode, jpeg_frame_header, make_source,
                     psnr, segments, yuv_to_rgb)

SIZES = ((48, 32), (37, 21))  # width, height: whole blocks, and odd sizes with ragged chroma

# (sampling, least PSNR in dB at quality 90): 4:4:4 keeps the chroma, so its
# bound checks the conversion closely; 4:2:0 against the source's own
# chroma resolution, more loosely.
SAMPLING_BOUNDS = (("444", 38.0), ("420", 30.0))

# The JPEG's components (id, horizontal, vertical factors) per sampling.
COMPONENTS = {
    "420": [(1, 2, 2), (2, 1, 1), (3, 1, 1)],
    "422": [(1, 2, 1), (2, 1, 1), (3, 1, 1)],
    "444": [(1, 1, 1), (2, 1, 1), (3, 1, 1)],
    "gray": [(1, 1, 1)],
}


@pytest.mark.parametrize("layout", ALL_LAYOUTS)
@pytest.mark.parametrize("width,height", SIZES)
@pytest.mark.parametrize("sampling,bound", SAMPLING_BOUNDS)
def test_layout_round_trip(layout, width, height, sampling, bound):
    source = make_source(layout, width, height)
    encoder = mjpeg.Encoder(width, height, layout, sampling=sampling, quality=90)
    jpeg = encoder.encode(source.frame)
    assert jpeg_frame_header(jpeg) == (height, width, COMPONENTS[sampling])
    decoded = decode(jpeg)[0]
    assert psnr(decoded, source.rgb) >= bound, f"{layout} {width}x{height} {sampling}"
    assert encoder.frames_copied == 0


@pytest.mark.parametrize("layout", ALL_LAYOUTS)
def test_compact_buffer_equals_planes(layout):
    """The 1-D form (bytes, bytearray, memoryview, numpy) of every layout
    gives the same file as its array or planes."""
    source = make_source(layout, 37, 21, seed=5)
    encoder = mjpeg.Encoder(37, 21, layout)
    assert encoder.frame_size == len(source.compact)
    assert encoder.frame_size == sum(rows * row for rows, row in encoder.plane_shapes)
    expected = encoder.encode(source.frame)
    for compact in (source.compact, bytearray(source.compact), memoryview(source.compact),
                    np.frombuffer(source.compact, np.uint8)):
        assert encoder.encode(compact) == expected, type(compact).__name__
    assert encoder.frames_copied == 0


@pytest.mark.parametrize("layout", RGB_LAYOUTS + ("yuyv422", "uyvy422"))
def test_two_dimensional_rows(layout):
    """Packed layouts also take (rows, bytes of a row) arrays."""
    source = make_source(layout, 37, 21, seed=6)
    encoder = mjpeg.Encoder(37, 21, layout)
    rows, row_bytes = encoder.plane_shapes[0]
    flat_rows = source.frame.reshape(rows, row_bytes)
    assert encoder.encode(flat_rows) == encoder.encode(source.frame)


@pytest.mark.parametrize("layout", ALL_LAYOUTS)
def test_gray_sampling_keeps_the_luma(layout):
    source = make_source(layout, 48, 32, seed=7)
    jpeg = mjpeg.Encoder(48, 32, layout, sampling="gray", quality=95).encode(source.frame)
    assert jpeg_frame_header(jpeg)[2] == COMPONENTS["gray"]
    decoded = decode(jpeg)[0].astype(np.float64)
    if source.yuv is not None:
        neutral = np.full_like(source.yuv[0], 128)
        luma = yuv_to_rgb(source.yuv[0], neutral, neutral)[..., 0]
    else:
        r, g, b = source.rgb[..., 0], source.rgb[..., 1], source.rgb[..., 2]
        luma = 0.299 * r + 0.587 * g + 0.114 * b
    assert psnr(decoded[..., 0], luma) >= 38.0


@pytest.mark.parametrize("layout", ("nv12", "yuv420p", "yuv422p", "yuyv422"))
def test_422_sampling(layout):
    source = make_source(layout, 48, 32, seed=8)
    jpeg = mjpeg.Encoder(48, 32, layout, sampling="422", quality=90).encode(source.frame)
    assert jpeg_frame_header(jpeg)[2] == COMPONENTS["422"]
    assert psnr(decode(jpeg)[0], source.rgb) >= 30.0


# (matrix, full range); the samples read with the other matrix or the other
# range must fit worse.
COLOUR_CASES = (("bt601", False), ("bt709", False), ("bt601", True), ("bt709", True))


@pytest.mark.parametrize("matrix,full_range", COLOUR_CASES)
@pytest.mark.parametrize("layout", ("yuv444p", "nv12", "uyvy422"))
def test_matrix_and_range(layout, matrix, full_range):
    source = make_source(layout, 48, 32, seed=9, matrix=matrix, full_range=full_range)
    encoder = mjpeg.Encoder(48, 32, layout, sampling="444", quality=95, matrix=matrix,
                            range="full" if full_range else "limited")
    assert (encoder.matrix, encoder.range) == (matrix, "full" if full_range else "limited")
    decoded = decode(encoder.encode(source.frame))[0]
    assert psnr(decoded, source.rgb) >= 38.0
    other_matrix = "bt709" if matrix == "bt601" else "bt601"
    assert psnr(decoded, yuv_to_rgb(*source.yuv, other_matrix, full_range)) < 38.0
    assert psnr(decoded, yuv_to_rgb(*source.yuv, matrix, not full_range)) < 38.0


@pytest.mark.parametrize("layout", ALL_LAYOUTS)
def test_defaults(layout):
    encoder = mjpeg.Encoder(16, 16, layout)
    assert encoder.layout == layout
    assert encoder.sampling == ("gray" if layout == "gray" else "420")
    assert encoder.range == ("limited" if layout in YUV_LAYOUTS else "full")
    assert (encoder.matrix, encoder.quality, encoder.restart_rows) == ("bt601", 75, 0)
    assert encoder.optimize_huffman is False
    assert "16x16" in repr(encoder) and layout in repr(encoder)


@pytest.mark.parametrize("layout", ALL_LAYOUTS)
def test_one_by_one_frame(layout):
    source = make_source(layout, 1, 1, seed=10)
    encoder = mjpeg.Encoder(1, 1, layout, quality=95)
    jpeg = encoder.encode(source.frame)
    assert encoder.encode(source.compact) == jpeg
    assert jpeg_frame_header(jpeg)[:2] == (1, 1)
    decoded = decode(jpeg)[0]
    assert np.abs(decoded.astype(np.float64) - source.rgb).max() <= 6


def test_quality_per_frame_stays():
    source = make_source("rgb24", 48, 32, seed=11)
    encoder = mjpeg.Encoder(48, 32, "rgb24", quality=50)
    at_50 = encoder.encode(source.frame)
    at_95 = encoder.encode(source.frame, quality=95)
    assert encoder.quality == 95
    assert encoder.encode(source.frame) == at_95
    assert encoder.encode(source.frame, 50) == at_50
    assert len(at_95) > len(at_50)
    assert at_95 == mjpeg.Encoder(48, 32, "rgb24", quality=95).encode(source.frame)


def test_optimized_huffman_tables():
    source = make_source("nv12", 48, 32, seed=12)
    standard = mjpeg.Encoder(48, 32, "nv12").encode(source.frame)
    optimized_encoder = mjpeg.Encoder(48, 32, "nv12", optimize_huffman=True)
    assert optimized_encoder.optimize_huffman is True
    optimized = optimized_encoder.encode(source.frame)
    assert len(optimized) < len(standard)
    assert np.array_equal(decode(optimized), decode(standard))


def test_threads_give_the_bytes_of_one_thread():
    # One band per thread at the encoder's own interval, then the same interval
    # on one thread: identical files, and each frame decodes.
    source = make_source("bgr0", 96, 80, seed=5)
    threaded = mjpeg.Encoder(96, 80, "bgr0", threads=4)
    assert threaded.threads == 4
    banded = threaded.encode(source.frame)
    assert int.from_bytes(dict(segments(banded))[0xDD], "big") == 12  # 2 MCU rows of 6 MCUs
    single = mjpeg.Encoder(96, 80, "bgr0", restart_rows=2).encode(source.frame)
    assert banded == single
    assert psnr(decode(banded)[0], source.rgb) >= 30.0


def test_restart_markers():
    source = make_source("yuv420p", 48, 64, seed=13)
    encoder = mjpeg.Encoder(48, 64, "yuv420p", restart_rows=1)
    jpeg = encoder.encode(source.frame)
    restart_interval = dict(segments(jpeg))[0xDD]
    assert int.from_bytes(restart_interval, "big") == 3  # one MCU row: 48 / 16 MCUs
    scan = jpeg[jpeg.index(b"\xff\xda"):]
    assert [scan.count(bytes([0xFF, 0xD0 + n])) for n in range(4)] == [1, 1, 1, 0]
    assert psnr(decode(jpeg)[0], source.rgb) >= 30.0
