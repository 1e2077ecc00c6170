"""Threads: encoders on four threads, and four threads sharing one encoder,
give the same files as one thread; a frame's encoding lets other Python
threads run (the GIL is released)."""

import threading
import time

import numpy as np

import mjpeg
from support import make_source

# (layout, width, height, quality) of each worker's encoder.
WORKERS = (("nv12", 160, 96, 80), ("bgr0", 131, 77, 60), ("yuyv422", 96, 64, 90),
           ("yuv420p", 200, 40, 75))
FRAMES = 6


def frames_of(layout, width, height):
    return [make_source(layout, width, height, seed=100 + n).frame for n in range(FRAMES)]


def run_threads(work, count):
    results = [None] * count
    errors = []

    def run(index):
        try:
            results[index] = work(index)
        except BaseException as error:  # reported below, on the main thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    return results


def test_encoders_on_four_threads_match_one_thread():
    inputs = [frames_of(*worker[:3]) for worker in WORKERS]

    def work(index):
        layout, width, height, quality = WORKERS[index]
        encoder = mjpeg.Encoder(width, height, layout, quality=quality)
        return [encoder.encode(frame) for frame in inputs[index] * 3]

    expected = [work(i) for i in range(len(WORKERS))]
    assert run_threads(work, len(WORKERS)) == expected


def test_threads_sharing_one_encoder_take_turns():
    frames = frames_of("yuv422p", 320, 180)
    encoder = mjpeg.Encoder(320, 180, "yuv422p", optimize_huffman=True)
    qualities = (30, 50, 70, 90)
    expected = {q: [encoder.encode(f, quality=q) for f in frames] for q in qualities}
    outputs = [bytearray(encoder.max_frame_size) for _ in qualities]

    def work(index):
        quality = qualities[index]
        files = []
        for frame in frames * 4:
            if len(files) % 2:
                length = encoder.encode(frame, quality=quality, out=outputs[index])
                files.append(bytes(outputs[index][:length]))
            else:
                files.append(encoder.encode(frame, quality=quality))
        return files

    results = run_threads(work, len(qualities))
    for quality, files in zip(qualities, results):
        assert files == expected[quality] * 4, quality


def test_other_threads_run_while_a_frame_encodes():
    """A second thread counts while a large frame encodes. Held through the
    call, the GIL would stop it for nearly the whole call (it could only
    count at the switches just before and after); released, it counts
    throughout: no gap between its counts reaches half the call."""
    rng = np.random.default_rng(7)
    frame = rng.integers(0, 256, (2160, 3840, 4), np.uint8)
    encoder = mjpeg.Encoder(3840, 2160, "bgr0", quality=95, optimize_huffman=True)
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    counter = threading.Thread(target=count)
    counter.start()
    try:
        while not ticks:
            time.sleep(0.001)
        calls = []
        for _ in range(3):
            start = time.perf_counter()
            encoder.encode(frame)
            calls.append((start, time.perf_counter()))
    finally:
        stop.set()
        counter.join()

    def longest_gap(start, end):
        inside = [start] + [t for t in ticks if start < t < end] + [end]
        return max(b - a for a, b in zip(inside, inside[1:]))

    shares = [longest_gap(start, end) / (end - start) for start, end in calls]
    assert min(shares) < 0.5, shares
