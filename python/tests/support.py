"""Shared by the tests: frames of every layout made with numpy from smooth
fields, with the RGB picture each stands for (an independent conversion of
the source); ffmpeg as the decoder; PSNR; a reader of JPEG markers."""

import shutil
import subprocess

import numpy as np

FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"

RGB_LAYOUTS = ("bgr0", "rgb0", "bgra", "rgba", "bgr24", "rgb24")
YUV_LAYOUTS = ("yuyv422", "uyvy422", "nv12", "nv21", "yuv420p", "yvu420p", "yuv422p", "yuv444p")
ALL_LAYOUTS = RGB_LAYOUTS + YUV_LAYOUTS + ("gray",)

# Chroma subsampling of each YUV layout: (horizontal, vertical).
CHROMA_STEP = {
    "yuyv422": (2, 1), "uyvy422": (2, 1), "nv12": (2, 2), "nv21": (2, 2),
    "yuv420p": (2, 2), "yvu420p": (2, 2), "yuv422p": (2, 1), "yuv444p": (1, 1),
}

# (Kr, Kb) of the matrices.
MATRICES = {"bt601": (0.299, 0.114), "bt709": (0.2126, 0.0722)}


def half(n):
    return (n + 1) // 2


def smooth_field(height, width, seed, low, high):
    """A smooth uint8 field of two waves and a ramp, from low to high."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    fx, fy = rng.uniform(0.3, 1.2, 2)
    phase = rng.uniform(0, 2 * np.pi, 2)
    wave = (np.sin(2 * np.pi * fx * x / max(width, 8) + phase[0])
            + np.cos(2 * np.pi * fy * y / max(height, 8) + phase[1])) / 4 + 0.5
    ramp = (x / max(width - 1, 1) + y / max(height - 1, 1)) / 2
    value = 0.75 * wave + 0.25 * ramp
    return np.rint(low + (high - low) * value).astype(np.uint8)


def yuv_to_rgb(y, u, v, matrix="bt601", full_range=False):
    """Y, U, V sample arrays of one size to RGB (float, 0..255)."""
    kr, kb = MATRICES[matrix]
    kg = 1 - kr - kb
    y = y.astype(np.float64)
    u = u.astype(np.float64)
    v = v.astype(np.float64)
    if full_range:
        luma, cb, cr = y, u - 128, v - 128
    else:
        luma = (y - 16) * 255 / 219
        cb = (u - 128) * 255 / 224
        cr = (v - 128) * 255 / 224
    r = luma + 2 * (1 - kr) * cr
    b = luma + 2 * (1 - kb) * cb
    g = luma - (2 * kb * (1 - kb) / kg) * cb - (2 * kr * (1 - kr) / kg) * cr
    return np.clip(np.stack([r, g, b], axis=-1), 0, 255)


def upsample(plane, step, height, width):
    sx, sy = step
    return np.repeat(np.repeat(plane, sy, axis=0), sx, axis=1)[:height, :width]


class Source:
    """A frame of one layout: `frame` (an array or a tuple of planes), the
    same bytes as the 1-D compact form in `compact`, `rgb` (float), the
    picture it stands for, and for YUV layouts `yuv`, its Y, U and V samples
    at full resolution."""

    def __init__(self, frame, rgb, yuv=None):
        self.frame = frame
        self.rgb = rgb
        self.yuv = yuv
        planes = frame if isinstance(frame, tuple) else (frame,)
        self.compact = b"".join(np.ascontiguousarray(p).tobytes() for p in planes)


def make_source(layout, width, height, seed=1, matrix="bt601", full_range=False):
    if layout in RGB_LAYOUTS:
        rgb = np.stack([smooth_field(height, width, seed + c, 0, 255) for c in range(3)], axis=-1)
        filler = np.random.default_rng(seed).integers(0, 256, (height, width, 1), np.uint8)
        frame = {
            "rgb24": rgb, "bgr24": rgb[..., ::-1],
            "rgb0": np.concatenate([rgb, filler], axis=-1),
            "rgba": np.concatenate([rgb, filler], axis=-1),
            "bgr0": np.concatenate([rgb[..., ::-1], filler], axis=-1),
            "bgra": np.concatenate([rgb[..., ::-1], filler], axis=-1),
        }[layout]
        return Source(np.ascontiguousarray(frame), rgb.astype(np.float64))
    if layout == "gray":
        luma = smooth_field(height, width, seed, 0, 255)
        return Source(luma, np.repeat(luma[..., None].astype(np.float64), 3, axis=-1))

    low, luma_high, chroma_high = (0, 255, 255) if full_range else (16, 235, 240)
    step = CHROMA_STEP[layout]
    chroma_w = half(width) if step[0] == 2 else width
    chroma_h = half(height) if step[1] == 2 else height
    luma = smooth_field(height, width, seed, low, luma_high)
    u = smooth_field(chroma_h, chroma_w, seed + 1, low, chroma_high)
    v = smooth_field(chroma_h, chroma_w, seed + 2, low, chroma_high)
    yuv = (luma, upsample(u, step, height, width), upsample(v, step, height, width))
    rgb = yuv_to_rgb(*yuv, matrix, full_range)
    if layout in ("yuyv422", "uyvy422"):
        # Whole pairs: an odd width's last pair repeats its luma.
        padded = np.pad(luma, ((0, 0), (0, 2 * chroma_w - width)), mode="edge")
        y0, y1 = padded[:, 0::2], padded[:, 1::2]
        order = (y0, u, y1, v) if layout == "yuyv422" else (u, y0, v, y1)
        packed = np.stack(order, axis=-1).reshape(height, 2 * chroma_w, 2)
        return Source(packed, rgb, yuv)
    if layout in ("nv12", "nv21"):
        pairs = np.stack((u, v) if layout == "nv12" else (v, u), axis=-1)
        return Source((luma, pairs), rgb, yuv)
    if layout == "yvu420p":
        return Source((luma, v, u), rgb, yuv)
    return Source((luma, u, v), rgb, yuv)


def decode(jpegs):
    """Decodes JPEG files of one size with ffmpeg: an array (n, h, w, 3)."""
    if isinstance(jpegs, (bytes, bytearray)):
        jpegs = [jpegs]
    height, width = jpeg_size(jpegs[0])
    run = subprocess.run(
        [FFMPEG, "-nostdin", "-v", "error", "-f", "image2pipe", "-i", "-",
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        input=b"".join(jpegs), capture_output=True, check=False)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    pixels = np.frombuffer(run.stdout, np.uint8)
    assert pixels.size == len(jpegs) * height * width * 3, run.stderr.decode(errors="replace")
    return pixels.reshape(len(jpegs), height, width, 3)


def psnr(decoded, reference):
    error = np.mean((decoded.astype(np.float64) - reference.astype(np.float64)) ** 2)
    return float("inf") if error == 0 else 10 * np.log10(255.0 ** 2 / error)


def segments(jpeg):
    """The markers of a JPEG file up to the start of scan: [(marker, payload)]."""
    assert jpeg[:2] == b"\xff\xd8", "no start of image"
    found, at = [], 2
    while at + 4 <= len(jpeg):
        assert jpeg[at] == 0xFF, f"no marker at {at}"
        marker = jpeg[at + 1]
        length = int.from_bytes(jpeg[at + 2:at + 4], "big")
        found.append((marker, bytes(jpeg[at + 4:at + 2 + length])))
        at += 2 + length
        if marker == 0xDA:
            break
    assert jpeg[-2:] == b"\xff\xd9", "no end of image"
    return found


def jpeg_frame_header(jpeg):
    """(height, width, [(component id, h, v)]) of the baseline frame header."""
    payload = dict(segments(jpeg))[0xC0]
    height = int.from_bytes(payload[1:3], "big")
    width = int.from_bytes(payload[3:5], "big")
    components = [(payload[6 + 3 * i], payload[7 + 3 * i] >> 4, payload[7 + 3 * i] & 15)
                  for i in range(payload[5])]
    return height, width, components


def jpeg_size(jpeg):
    height, width, _ = jpeg_frame_header(jpeg)
    return height, width
