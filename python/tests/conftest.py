"""Finds the built module: MJPEG_PYTHON_PATH (make test-python sets it to
build/python), else build/python of this checkout. A missing module or
ffmpeg fails the run; nothing is skipped."""

import os
import pathlib
import sys

_here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(_here))
_built = _here.parent.parent / "build" / "python"
sys.path.insert(0, os.environ.get("MJPEG_PYTHON_PATH", str(_built)))
