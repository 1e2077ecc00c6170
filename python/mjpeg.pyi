"""Type hints of the extension module mjpeg (python/src): baseline JPEG
encoding of raw video frames over the library's extended interface."""

from typing import Any, Dict, Literal, Optional, Protocol, Sequence, Tuple, Union, overload

from _typeshed import ReadableBuffer, WriteableBuffer

class _ArrayInterface(Protocol):
    """numpy arrays (and other arrays of the array interface)."""

    @property
    def __array_interface__(self) -> Dict[str, Any]: ...

__version__: str

_Layout = Literal[
    "bgr0", "rgb0", "bgra", "rgba", "bgr24", "rgb24", "yuyv422", "uyvy422",
    "nv12", "nv21", "yuv420p", "yvu420p", "yuv422p", "yuv444p", "gray",
]
_Sampling = Literal["420", "422", "444", "gray"]
_Range = Literal["limited", "full"]
_Matrix = Literal["bt601", "bt709"]

# A plane: any object of the buffer protocol with single-byte elements
# (bytes, bytearray, memoryview, numpy uint8 array).
_Plane = Union[ReadableBuffer, _ArrayInterface]
# A frame: one plane for one-plane layouts or as the 1-D compact form of any
# layout, or a sequence of one plane per plane of the layout.
_Frame = Union[_Plane, Sequence[_Plane]]
# A writable contiguous buffer (bytearray, memoryview, numpy array).
_Output = Union[WriteableBuffer, _ArrayInterface]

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
        layout: _Layout,
        *,
        sampling: Optional[_Sampling] = None,
        range: Optional[_Range] = None,
        matrix: Optional[_Matrix] = "bt601",
        quality: int = 75,
        restart_rows: int = 0,
        optimize_huffman: bool = False,
        threads: int = 1,
    ) -> None: ...
    @overload
    def encode(self, frame: _Frame, quality: Optional[int] = None, out: None = None) -> bytes:
        """Encodes one frame; returns the JPEG file."""
    @overload
    def encode(self, frame: _Frame, quality: Optional[int], out: _Output) -> int:
        """Encodes one frame into ``out``; returns the file's length."""
    @overload
    def encode(self, frame: _Frame, quality: Optional[int] = None, *, out: _Output) -> int: ...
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
    def threads(self) -> int: ...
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
