"""Wrong element types, shapes, lengths, strides and settings; an output
buffer too small or overlapping the input; memory running out. Each raises
the documented exception, with the library's words where the library found
the fault, and the encoder stays usable."""

import re
import subprocess
import sys

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import mjpeg
from support import ALL_LAYOUTS, make_source

WIDTH, HEIGHT = 40, 24


def library_error(code, words):
    """pytest.raises for an mjpeg.Error the library reported."""
    class Check:
        def __enter__(self):
            self.raises = pytest.raises(mjpeg.Error, match=words)
            self.info = self.raises.__enter__()
            return self.info

        def __exit__(self, *exc):
            handled = self.raises.__exit__(*exc)
            assert self.info.value.code == code
            return handled
    return Check()


def test_exception_classes():
    assert issubclass(mjpeg.Error, ValueError)
    assert issubclass(mjpeg.OutputTooSmall, mjpeg.Error)
    assert mjpeg.Error("x").code is None


@pytest.mark.parametrize("dtype", (np.uint16, np.int8, np.float32, np.bool_, np.int32))
@pytest.mark.parametrize("layout", ("rgb24", "bgr0", "gray", "yuyv422"))
def test_wrong_element_types(layout, dtype):
    source = make_source(layout, WIDTH, HEIGHT)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, layout)
    with pytest.raises(mjpeg.Error, match="uint8") as info:
        encoder.encode(source.frame.astype(dtype))
    assert info.value.code is None


def test_wrong_element_type_of_a_plane():
    luma, u, v = make_source("yuv420p", WIDTH, HEIGHT).frame
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "yuv420p")
    with pytest.raises(mjpeg.Error, match=r"plane 2 \(V\).*uint8"):
        encoder.encode((luma, u, v.astype(np.uint16)))
    with pytest.raises(mjpeg.Error, match="uint8"):
        encoder.encode(np.frombuffer(luma.tobytes() + u.tobytes() + v.tobytes(), np.uint16))


# (layout, wrong shape) of single-plane frames.
WRONG_SHAPES = (
    ("bgr0", (HEIGHT, WIDTH, 3)), ("bgr0", (HEIGHT - 1, WIDTH, 4)), ("bgr0", (WIDTH, HEIGHT, 4)),
    ("bgr0", (HEIGHT, WIDTH * 4 + 1)), ("bgr0", (1, HEIGHT, WIDTH, 4)),
    ("rgb24", (HEIGHT, WIDTH, 4)),
    ("rgb24", (HEIGHT, WIDTH * 4)), ("gray", (HEIGHT, WIDTH, 3)), ("gray", (HEIGHT, WIDTH + 1)),
    ("yuyv422", (HEIGHT, WIDTH)), ("yuyv422", (HEIGHT, WIDTH, 4)),
    ("yuyv422", (HEIGHT, WIDTH // 2, 4)), ("uyvy422", (HEIGHT, WIDTH * 2 + 2)),
)


@pytest.mark.parametrize("layout,shape", WRONG_SHAPES)
def test_wrong_shapes(layout, shape):
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, layout)
    with pytest.raises(mjpeg.Error, match="expected a uint8 array of shape"):
        encoder.encode(np.zeros(shape, np.uint8))


def test_odd_width_yuyv_takes_whole_pairs():
    encoder = mjpeg.Encoder(5, 2, "yuyv422")
    assert encoder.plane_shapes == ((2, 12),)
    encoder.encode(np.zeros((2, 6, 2), np.uint8))
    encoder.encode(np.zeros((2, 12), np.uint8))
    with pytest.raises(mjpeg.Error, match=r"\(2, 6, 2\) or \(2, 12\)"):
        encoder.encode(np.zeros((2, 5, 2), np.uint8))


@pytest.mark.parametrize("layout", ALL_LAYOUTS)
@pytest.mark.parametrize("change", (-1, 1))
def test_compact_buffer_of_wrong_length(layout, change):
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, layout)
    with pytest.raises(mjpeg.Error, match=str(encoder.frame_size)):
        encoder.encode(bytes(encoder.frame_size + change))


@pytest.mark.parametrize("layout", ("nv12", "yuv420p", "yuv444p"))
def test_planes_of_wrong_count_or_shape(layout):
    source = make_source(layout, WIDTH, HEIGHT)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, layout)
    planes = source.frame
    with pytest.raises(mjpeg.Error, match=f"takes {len(planes)} planes, not a sequence of"):
        encoder.encode(planes[:-1])
    with pytest.raises(mjpeg.Error, match="takes a tuple of"):
        encoder.encode(planes[0])
    with pytest.raises(mjpeg.Error, match=r"plane 1"):
        encoder.encode((planes[0], planes[1][:, 1:]) + planes[2:])
    with pytest.raises(mjpeg.Error, match=r"plane 0 \(Y\)"):
        encoder.encode((planes[0][1:],) + planes[1:])


@pytest.mark.parametrize("frame", ("text", 3, None, object(), [1, 2, 3]))
def test_objects_without_buffers(frame):
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "yuv420p")
    with pytest.raises(TypeError, match="bytes-like object or a uint8 array"):
        encoder.encode(frame)


def test_stride_shorter_than_a_row():
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "bgr0")
    memory = np.zeros(WIDTH * HEIGHT * 4, np.uint8)
    overlapping_rows = as_strided(memory, (HEIGHT, WIDTH, 4), (WIDTH * 2, 4, 1))
    with library_error(-12, "a stride is shorter than a row of its plane .*stride 80, rows of 160"):
        encoder.encode(overlapping_rows)
    encoder.encode(memory)


# (keyword arguments of Encoder, the library's code or None, words).
BAD_SETTINGS = (
    (dict(width=0), -3, "outside 1..65500"), (dict(height=65501), -3, "outside 1..65500"),
    (dict(width=-5), -3, "outside 1..65500"), (dict(width=2 ** 40), -3, "outside 1..65500"),
    (dict(layout="yuv420"), None, "unknown layout 'yuv420'; one of 'bgr0'"),
    (dict(layout="GRAY"), None, "unknown layout"), (dict(sampling="411"), None, "unknown sampling"),
    (dict(range="tv"), None, "unknown range"), (dict(matrix="bt2020"), None, "unknown matrix"),
    (dict(quality=0), None, "quality must be 1..100"), (dict(quality=-3), None, "1..100"),
    (dict(quality=101), -8, "the quality is above 100"),
    (dict(quality=10 ** 12), -8, "the quality is above 100"),
    (dict(restart_rows=65536), -18, "restart interval"), (dict(restart_rows=-1), None, "negative"),
    (dict(threads=0), None, "threads must be at least 1"), (dict(threads=65), -20, "thread"),
    (dict(threads=10 ** 9), -20, "thread"),
)


@pytest.mark.parametrize("settings,code,words", BAD_SETTINGS)
def test_bad_settings(settings, code, words):
    arguments = dict(width=WIDTH, height=HEIGHT, layout="nv12")
    arguments.update(settings)
    with pytest.raises(mjpeg.Error, match=words) as info:
        mjpeg.Encoder(**arguments)
    assert info.value.code == code


# Wrong types; sampling and the settings after it are keywords only.
@pytest.mark.parametrize("arguments", ((40.0, 24, "nv12"), (40, 24, 12), (40, 24, None),
                                       (40, 24, "nv12", "420")))
def test_setting_types(arguments):
    with pytest.raises(TypeError):
        mjpeg.Encoder(*arguments)


@pytest.mark.parametrize("quality,code,words", ((0, None, "1..100"), (101, -8, "above 100")))
def test_bad_frame_quality(quality, code, words):
    source = make_source("rgb24", WIDTH, HEIGHT)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "rgb24", quality=60)
    with pytest.raises(mjpeg.Error, match=words) as info:
        encoder.encode(source.frame, quality=quality)
    assert info.value.code == code
    assert encoder.quality == 60
    assert encoder.encode(source.frame) == mjpeg.Encoder(WIDTH, HEIGHT, "rgb24", quality=60).encode(
        source.frame)


def test_output_too_small():
    source = make_source("nv12", WIDTH, HEIGHT)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "nv12")
    jpeg = encoder.encode(source.frame)
    for capacity in (0, 10, len(jpeg) - 1):
        out = bytearray(b"\x5a" * capacity)
        with pytest.raises(mjpeg.OutputTooSmall, match=f"capacity {capacity} bytes") as info:
            encoder.encode(source.frame, out=out)
        assert isinstance(info.value, ValueError) and info.value.code == -15
    for out in (bytearray(len(jpeg)), bytearray(encoder.max_frame_size),
                np.zeros(len(jpeg) + 100, np.uint8), memoryview(bytearray(len(jpeg) + 1))):
        assert encoder.encode(source.frame, out=out) == len(jpeg)
        assert bytes(out[:len(jpeg)]) == jpeg
    assert encoder.encode(source.frame) == jpeg


def test_output_buffers_of_the_wrong_kind():
    source = make_source("gray", WIDTH, HEIGHT)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "gray")
    for out in (bytes(encoder.max_frame_size), "text", 5):
        with pytest.raises(TypeError, match="out: a writable bytes-like object"):
            encoder.encode(source.frame, out=out)
    gaps = np.zeros(2 * encoder.max_frame_size, np.uint8)[::2]
    with pytest.raises(mjpeg.Error, match="contiguous"):
        encoder.encode(source.frame, out=gaps)


def test_output_overlapping_the_input():
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "gray")
    memory = bytearray(encoder.max_frame_size + encoder.frame_size)
    frame = memoryview(memory)[-encoder.frame_size:]
    with library_error(-13, "an input plane overlaps the output buffer"):
        encoder.encode(frame, out=memory)
    assert encoder.encode(frame, out=memoryview(memory)[:encoder.max_frame_size]) > 0


# Run in a child process whose address space ends a little above what it
# already uses: the encoder's own allocations (the library's, or the output
# buffer of encode() without out=) fail there.
MEMORY_SCRIPT = r"""
import resource, sys
sys.path.insert(0, sys.argv[1])
import mjpeg
width, height, headroom = (int(argument) for argument in sys.argv[2:5])
into_out = sys.argv[5] == "out"
frame = bytes(width * height)
out = bytearray(1 << 20)
status = open("/proc/self/status").read().splitlines()
size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + headroom, resource.RLIM_INFINITY))
try:
    encoder = mjpeg.Encoder(width, height, "gray")
    encoder.encode(frame, out=out) if into_out else encoder.encode(frame)
    print("ok")
except MemoryError as error:
    print("MemoryError:", error)
"""


@pytest.mark.parametrize("width,height,into,words", (
    (65500, 16, "out", "Encoder: out of memory"),                       # the library's tables
    (2000, 2000, "bytes", r"encode: out of memory \(an output buffer"),  # the module's buffer
))
def test_out_of_memory(width, height, into, words):
    outcomes = []
    for headroom in (256 << 10, 1 << 20, 4 << 20, 256 << 20):
        run = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, mjpeg.__file__.rsplit("/", 1)[0],
                              str(width), str(height), str(headroom), into],
                             capture_output=True, text=True, check=False)
        assert run.returncode == 0, run.stderr
        outcomes.append(run.stdout.strip())
    assert all(o == "ok" or o.startswith("MemoryError:") for o in outcomes), outcomes
    assert any(re.search(words, o) for o in outcomes), outcomes
    assert outcomes[-1] == "ok", outcomes
