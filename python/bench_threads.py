"""Wall time of N frames encoded on one thread against the same N frames
shared out among T threads, each with its own encoder (the GIL is released
while a frame encodes). Prints frames per second and the speed-up; it
asserts nothing. Pin the cores for stable numbers, e.g.

    taskset -c 0-3 /usr/bin/python3 python/bench_threads.py --threads 4

with build/python (or MJPEG_PYTHON_PATH) holding the built module."""

import argparse
import os
import pathlib
import sys
import threading
import time

sys.path.insert(0, os.environ.get(
    "MJPEG_PYTHON_PATH", str(pathlib.Path(__file__).resolve().parent.parent / "build" / "python")))

import numpy as np  # noqa: E402

import mjpeg  # noqa: E402


def make_frames(layout, width, height, count):
    """Smooth frames with some noise, of one layout, as 1-D compact buffers."""
    rng = np.random.default_rng(1)
    size = mjpeg.Encoder(width, height, layout).frame_size
    base = np.resize(np.linspace(0, 255, 4096).astype(np.uint8), size)
    return [np.bitwise_xor(base, rng.integers(0, 16, size, np.uint8)) for _ in range(count)]


def run(layout, width, height, quality, frames, threads):
    """Seconds to encode `frames` split among `threads` threads."""
    encoders = [mjpeg.Encoder(width, height, layout, quality=quality) for _ in range(threads)]
    for encoder in encoders:
        encoder.encode(frames[0])  # first-frame set-up out of the timing
    shares = [frames[t::threads] for t in range(threads)]
    barrier = threading.Barrier(threads + 1)

    def work(t):
        barrier.wait()
        for frame in shares[t]:
            encoders[t].encode(frame)

    workers = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for worker in workers:
        worker.start()
    barrier.wait()
    start = time.perf_counter()
    for worker in workers:
        worker.join()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--quality", type=int, default=75)
    parser.add_argument("--layouts", default="nv12,bgr0,yuyv422")
    parser.add_argument("--repeat", type=int, default=3, help="best of this many runs")
    options = parser.parse_args()
    width, height = map(int, options.size.split("x"))
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"{options.frames} frames of {width}x{height} at quality {options.quality}, "
          f"{cores} cores available, best of {options.repeat}")
    print(f"{'layout':10} {'1 thread':>18} {f'{options.threads} threads':>18} {'speed-up':>9}")
    for layout in options.layouts.split(","):
        frames = make_frames(layout, width, height, options.frames)
        one = min(run(layout, width, height, options.quality, frames, 1)
                  for _ in range(options.repeat))
        many = min(run(layout, width, height, options.quality, frames, options.threads)
                   for _ in range(options.repeat))
        print(f"{layout:10} {one:7.3f} s {options.frames / one:6.1f} fps "
              f"{many:7.3f} s {options.frames / many:6.1f} fps {one / many:8.2f}x")


if __name__ == "__main__":
    main()
