"""Strided views and slices reach the library without a copy (the encoder's
frames_copied stays put) and encode as their compact copies do; planes whose
pixels are not packed are copied, counted, and encode the same way."""

import numpy as np
import pytest

import mjpeg
from support import ALL_LAYOUTS, RGB_LAYOUTS, make_source

WIDTH, HEIGHT = 37, 21


def planes_of(frame):
    return frame if isinstance(frame, tuple) else (frame,)


def padded(plane, top, left, bottom=3, right=5, fill=0xA5):
    """The plane inside a larger array (rows longer than the plane's)."""
    shape = (plane.shape[0] + top + bottom, plane.shape[1] + left + right) + plane.shape[2:]
    big = np.full(shape, fill, np.uint8)
    big[top:top + plane.shape[0], left:left + plane.shape[1]] = plane
    return big[top:top + plane.shape[0], left:left + plane.shape[1]]


def compact(frame):
    planes = tuple(np.ascontiguousarray(p) for p in planes_of(frame))
    return planes if isinstance(frame, tuple) else planes[0]


# Views whose rows are any distance apart but whose pixels are packed.
VIEWS = {
    "crop": lambda frame: tuple(padded(p, 2 + i, 3 * i) for i, p in enumerate(planes_of(frame))),
    "flipud": lambda frame: tuple(p[::-1] for p in planes_of(frame)),
    "crop_flipud": lambda frame: tuple(padded(p, 1, 4)[::-1] for p in planes_of(frame)),
    "every_other_row": lambda frame: tuple(np.repeat(p, 2, axis=0)[::2] for p in planes_of(frame)),
}


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("layout", ALL_LAYOUTS)
def test_row_strides_pass_without_copy(layout, view):
    source = make_source(layout, WIDTH, HEIGHT, seed=20)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, layout)
    planes = VIEWS[view](source.frame)
    frame = planes if isinstance(source.frame, tuple) else planes[0]
    assert any(not p.flags.c_contiguous for p in planes)
    jpeg = encoder.encode(frame)
    assert encoder.frames_copied == 0
    assert jpeg == encoder.encode(compact(frame))


@pytest.mark.parametrize("layout", RGB_LAYOUTS + ("gray", "yuyv422"))
def test_single_plane_in_a_tuple(layout):
    source = make_source(layout, WIDTH, HEIGHT, seed=21)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, layout)
    assert encoder.encode((source.frame,)) == encoder.encode([source.frame])
    assert encoder.encode((source.frame,)) == encoder.encode(source.frame)


def test_memoryview_with_shape_and_strides():
    source = make_source("bgr0", WIDTH, HEIGHT, seed=22)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "bgr0")
    expected = encoder.encode(source.frame)
    shaped = memoryview(bytearray(source.compact)).cast("B", (HEIGHT, WIDTH, 4))
    assert encoder.encode(shaped) == expected
    flipped_rows = np.ascontiguousarray(source.frame[::-1])
    assert encoder.encode(memoryview(flipped_rows)[::-1]) == expected
    assert encoder.frames_copied == 0


def test_bottom_up_rows_are_the_picture_upside_down():
    source = make_source("rgb24", WIDTH, HEIGHT, seed=23)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "rgb24")
    upside_down = np.ascontiguousarray(source.frame[::-1])
    assert encoder.encode(upside_down[::-1]) == encoder.encode(source.frame)
    assert encoder.encode(upside_down) != encoder.encode(source.frame)


# Views whose pixels or channels are not packed as the layout's: copied.
COPIED = {
    "every_other_pixel": lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    "mirrored": lambda a: a[:, ::-1],
    "broadcast_row": lambda a: np.broadcast_to(a[:1], a.shape),
    "fortran_order": np.asfortranarray,
}


@pytest.mark.parametrize("view", COPIED)
@pytest.mark.parametrize("layout", ("rgb24", "bgra", "gray", "uyvy422", "nv21", "yuv422p"))
def test_unpacked_planes_are_copied(layout, view):
    source = make_source(layout, WIDTH, HEIGHT, seed=24)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, layout)
    planes = tuple(COPIED[view](p) for p in planes_of(source.frame))
    frame = planes if isinstance(source.frame, tuple) else planes[0]
    expected = encoder.encode(compact(frame))
    assert encoder.frames_copied == 0
    assert encoder.encode(frame) == expected
    assert encoder.frames_copied == 1
    mixed = (frame[0],) + tuple(compact(frame)[1:]) if isinstance(frame, tuple) else frame
    assert encoder.encode(mixed) == encoder.encode(compact(mixed))
    assert encoder.frames_copied == 2


def test_reversed_channels_read_as_the_view_shows_them():
    source = make_source("rgb24", WIDTH, HEIGHT, seed=25)
    as_bgr = mjpeg.Encoder(WIDTH, HEIGHT, "bgr24").encode(source.frame)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "rgb24")
    assert encoder.encode(source.frame[..., ::-1]) == as_bgr
    assert encoder.frames_copied == 1


def test_strided_compact_buffer_is_copied():
    source = make_source("nv12", WIDTH, HEIGHT, seed=26)
    encoder = mjpeg.Encoder(WIDTH, HEIGHT, "nv12")
    doubled = np.repeat(np.frombuffer(source.compact, np.uint8), 2)
    assert encoder.encode(doubled[::2]) == encoder.encode(source.compact)
    assert encoder.frames_copied == 1


def test_large_strided_view_is_not_copied():
    """A 1080p crop of a 4K frame and its flipped view: no copy."""
    rng = np.random.default_rng(27)
    big = rng.integers(0, 256, (2160, 3840, 4), np.uint8)
    crop = big[500:1580, 900:2820]
    encoder = mjpeg.Encoder(1920, 1080, "bgra")
    assert encoder.encode(crop) == encoder.encode(np.ascontiguousarray(crop))
    assert encoder.encode(crop[::-1]) == encoder.encode(np.ascontiguousarray(crop[::-1]))
    assert encoder.frames_copied == 0
