"""Type hints of the extension module mjpeg (python/src): baseline JPEG
encoding of raw video frames over the library's extended interface."""

import sys
from typing import Literal, Optional, Sequence, Tuple, Union, overload

if sys.version_info >= (3, 12):
    from collections.abc import Buffer as _Buffer
else:
    from typing_extensions import Buffer as _Buffer  # only read by type checkers

__version__: str

Layout = Literal[
    "bgr0", "rgb0", "bgra", "rgba", "bgr24", "rgb24", "yuyv422", "uyvy422",
    "nv12", "nv21", "yuv420p", "yvu420p", "yuv422p", "yuv444p", "gray",
]
Sampling = Literal["420", "422", "444", "gray"]
Range = Literal["limited", "full"]
Matrix = Literal["bt601", "bt709"]

# A frame: one buffer of single-byte elements (bytes, bytearray, memoryview,
# numpy uint8 array) for one-plane layouts or as the 1-D compact form of any
# layout, or a sequence of one buffer per plane.
Frame = Union[_Buffer, Sequence[_Buffer]]

LAYOUTS: Tuple[str, ...]
SAMPLINGS: Tuple[str, ...]

class Error(ValueError):
    """A frame, buffer or setting the encoder cannot take."""

    code: Optional[int]
    """The library's result code (negative) when it found the fault, else None."""

class OutputTooSmall(Error):
    """The JPEG stream does not fit the buffer passed as ``out``."""

class Encoder:
    """An encoder of width x height frames of one layout."""

    def __init__(
        self,
        width: int,
        height: int,
        layout: Layout,
        *,
        sampling: Optional[Sampling] = None,
        range: Optional[Range] = None,
        matrix: Optional[Matrix] = "bt601",
        quality: int = 75,
        restart_rows: int = 0,
        optimize_huffman: bool = False,
    ) -> None: ...
    @overload
    def encode(self, frame: Frame, quality: Optional[int] = None, out: None = None) -> bytes:
        """Encodes one frame; returns the JPEG file."""
    @overload
    def encode(self, frame: Frame, quality: Optional[int] = None, *, out: _Buffer) -> int:
        """Encodes one frame into ``out``; returns the file's length."""
    @overload
    def encode(self, frame: Frame, quality: Optional[int], out: _Buffer) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def layout(self) -> str: ...
    @property
    def sampling(self) -> str: ...
    @property
    def range(self) -> str: ...
    @property
    def matrix(self) -> str: ...
    @property
    def quality(self) -> int:
        """The current quality: the last frame's, or the constructor's."""
    @property
    def restart_rows(self) -> int: ...
    @property
    def optimize_huffman(self) -> bool: ...
    @property
    def max_frame_size(self) -> int:
        """The most bytes a JPEG file of this encoder can take."""
    @property
    def frame_size(self) -> int:
        """Bytes of the 1-D compact form of a frame."""
    @property
    def plane_shapes(self) -> Tuple[Tuple[int, int], ...]:
        """(rows, bytes of a row) of each plane."""
    @property
    def frames_copied(self) -> int:
        """Frames that had a plane copied because it was not packed as the layout's."""
