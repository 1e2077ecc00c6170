"""Builds the extension module mjpeg with the project's CMake build (the
library's sources with their per-file instruction-set flags, then the
module), and puts it and its type stub into the wheel. pyproject.toml holds
the package's description."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        arguments = [
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DMJPEG_BUILD_PYTHON=ON",
            "-DMJPEG_BUILD_TESTS=OFF",
            "-DMJPEG_BUILD_TOOLS=OFF",
        ]
        try:  # pybind11 from pip; else CMake finds an installed one
            import pybind11
            arguments.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), *arguments], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 2, 8)))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "mjpeg_python", "-j", jobs],
                       check=True)
        built = build_dir / "python"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built / target.name, target)
        shutil.copyfile(built / "mjpeg.pyi", target.parent / "mjpeg.pyi")


setup(ext_modules=[Extension("mjpeg", sources=[])], cmdclass={"build_ext": CMakeBuild})
