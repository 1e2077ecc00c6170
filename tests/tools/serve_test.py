#!/usr/bin/python3
"""Runs of mjpeg-serve on loopback, checked with real clients (ffmpeg, curl)
and with raw sockets: python3 serve_test.py GROUP MJPEG_SERVE."""
import html.parser
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVER = None
WORK = None


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Server:
    """One mjpeg-serve process; its port is read from the listening line."""

    def __init__(self, *args, stdin=None, unix=False):
        self.log_path = os.path.join(WORK, "server-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "w+b")
        listen = [] if unix else ["--listen", "127.0.0.1:0"]
        self.process = subprocess.Popen([SERVER, *listen, *args], stdin=stdin,
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            text = self.text()
            found = re.search(r"listening on (http://127\.0\.0\.1:(\d+)/|unix:)", text)
            if found:
                self.port = int(found.group(2)) if found.group(2) else None
                return
            check(self.process.poll() is None, "mjpeg-serve ended at start: " + text)
            time.sleep(0.02)
        raise Failure("no listening line: " + self.text())

    def text(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode(errors="replace")

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("mjpeg-serve did not end after %s: %s" % (sig, self.text()))

    def alive(self):
        return self.process.poll() is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def run(command, timeout=30, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=timeout, **kwargs)


def request(server, raw, timeout=5):
    """Sends raw bytes, returns all the answer until the server closes or
    goes quiet."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=timeout) as connection:
        try:
            connection.sendall(raw)
        except (BrokenPipeError, ConnectionResetError):
            return b""
        answer = b""
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return answer


def get(server, path, headers=()):
    lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1", "Connection: close", *headers]
    answer = request(server, ("\r\n".join(lines) + "\r\n\r\n").encode())
    head, _, body = answer.partition(b"\r\n\r\n")
    status_line, *fields = head.decode(errors="replace").split("\r\n")
    check(status_line.startswith("HTTP/1.1 "), "no status line for %s: %r" % (path, answer[:200]))
    parsed = {}
    for field in fields:
        name, _, value = field.partition(":")
        parsed[name.strip().lower()] = value.strip()
    return int(status_line.split()[1]), parsed, body


def state(server):
    status, fields, body = get(server, "/state")
    check(status == 200 and fields.get("content-type") == "application/json", "/state answer")
    return json.loads(body)


class StreamReader:
    """A /stream client that parses the parts itself."""

    def __init__(self, server, path="/stream"):
        self.connection = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        self.connection.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
        self.buffer = b""
        head = self.until(b"\r\n\r\n").decode()
        check(head.startswith("HTTP/1.1 200"), "stream status: " + head)
        self.fields = {}
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            self.fields[name.strip().lower()] = value.strip()
        found = re.fullmatch(r"multipart/x-mixed-replace;\s*boundary=(\S+)",
                             self.fields.get("content-type", ""))
        check(found, "stream type: " + self.fields.get("content-type", ""))
        check(self.fields.get("cache-control") == "no-cache", "stream Cache-Control")
        self.boundary = found.group(1).encode()

    def fill(self):
        chunk = self.connection.recv(1 << 20)
        if not chunk:
            raise EOFError
        self.buffer += chunk

    def until(self, marker):
        while marker not in self.buffer:
            self.fill()
        head, _, self.buffer = self.buffer.partition(marker)
        return head

    def take(self, count):
        while len(self.buffer) < count:
            self.fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def part(self):
        """(timestamp, jpeg bytes) of the next part."""
        check(self.take(len(self.boundary) + 4) == b"--" + self.boundary + b"\r\n",
              "boundary line")
        fields = {}
        for line in self.until(b"\r\n\r\n").decode().split("\r\n"):
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        check(fields.get("content-type") == "image/jpeg", "part type %r" % fields)
        stamp = fields.get("x-timestamp", "")
        check(re.fullmatch(r"\d+\.\d{6}", stamp), "X-Timestamp %r" % stamp)
        jpeg = self.take(int(fields["content-length"]))
        check(jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", "part is not a JPEG")
        check(self.take(2) == b"\r\n", "CRLF after the part")
        return float(stamp), jpeg

    def close(self):
        self.connection.close()


def decoded_frames(url, frames, extra=()):
    """(width, height) of each frame ffmpeg decodes from the stream at url."""
    result = run(["ffmpeg", "-v", "error", "-nostdin", *extra, "-f", "mpjpeg", "-i", url,
                  "-frames:v", str(frames), "-f", "framecrc", "-"])
    check(result.returncode == 0, "ffmpeg on %s: %s" % (url, result.stderr.decode()))
    lines = [line for line in result.stdout.decode().splitlines() if not line.startswith("#")]
    return lines


def probe_size(path):
    result = run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height,codec_name",
                  "-of", "csv=p=0", path])
    check(result.returncode == 0, "ffprobe %s: %s" % (path, result.stderr.decode()))
    return result.stdout.decode().strip()


# -----------------------------------------------------------------------------

def test_clients():
    """ffmpeg, curl and a parser of our own read every endpoint."""
    with Server("--demo", "--size", "320x240", "--workers", "2") as server:
        for path in ("/stream", "/?action=stream"):
            lines = decoded_frames(server.url(path), 50)
            check(len(lines) == 50, "%s: %d frames decoded" % (path, len(lines)))
            # framecrc: stream, dts, pts, duration, size of the decoded
            # picture (4:2:0 here: 320*240*3/2), crc.
            sizes = {line.split(",")[4].strip() for line in lines}
            check(sizes == {"115200"}, "%s: decoded sizes %s" % (path, sizes))
        for path in ("/snapshot", "/?action=snapshot"):
            target = os.path.join(WORK, "snapshot.jpg")
            result = run(["curl", "-sS", "-f", "-o", target, server.url(path)])
            check(result.returncode == 0, "curl %s: %s" % (path, result.stderr.decode()))
            check(probe_size(target) == "mjpeg,320,240", "snapshot " + probe_size(target))

        reader = StreamReader(server)
        previous = 0
        for _ in range(10):
            stamp, _ = reader.part()
            check(stamp > previous and abs(stamp - time.time()) < 5, "timestamp %f" % stamp)
            previous = stamp
        current = state(server)
        for key, kind in (("source", str), ("width", int), ("height", int), ("fps_in", float),
                          ("fps_out", float), ("clients", list)):
            check(isinstance(current.get(key), (int, float) if kind is float else kind),
                  "/state field %s: %r" % (key, current.get(key)))
        check((current["width"], current["height"]) == (320, 240), "/state size")
        streams = [client for client in current["clients"] if client.get("path") == "/stream"]
        check(len(streams) == 1, "/state clients %r" % current["clients"])
        for key in ("address", "frames_sent", "frames_dropped", "fps"):
            check(key in streams[0], "client field " + key)
        # The part read last may not yet count as sent: its write completes on
        # the server's side after the bytes reach the client.
        check(streams[0]["frames_sent"] >= 9, "frames_sent %r" % streams[0])
        check(streams[0]["address"].startswith("127.0.0.1:"), "address %r" % streams[0])
        reader.close()

        status, fields, body = get(server, "/")
        check(status == 200 and fields["content-type"].startswith("text/html"), "/ answer")

        class Page(html.parser.HTMLParser):
            images, tags = [], []

            def handle_starttag(self, tag, attrs):
                self.tags.append(tag)
                if tag == "img":
                    self.images.append(dict(attrs).get("src"))

        page = Page()
        page.feed(body.decode())
        check(body.lstrip().lower().startswith(b"<!doctype html>"), "doctype")
        check({"html", "head", "title", "body"} <= set(page.tags), "page tags %s" % page.tags)
        check(page.images == ["stream"], "page images %s" % page.images)
        check(b'fetch("state"' in body, "the page reads /state")

        status, _, _ = get(server, "/nothing")
        check(status == 404, "unknown path: %d" % status)
        check(server.stop() == 0, "exit status")


def test_rate_cap():
    """?fps=N caps one client; the others keep the source's rate."""
    with Server("--demo", "--size", "160x120", "--fps", "30") as server:
        readers = [StreamReader(server, "/stream?fps=5"), StreamReader(server)]
        counts = [0, 0]

        def count(index):
            readers[index].part()
            start = time.monotonic()
            while time.monotonic() - start < 3:
                readers[index].part()
                counts[index] += 1

        threads = [threading.Thread(target=count, args=(index,)) for index in (0, 1)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        check(2 <= counts[0] <= 5 * 3 + 3, "capped client got %d frames in 3 s" % counts[0])
        check(counts[1] >= 3 * counts[0], "uncapped %d vs capped %d" % (counts[1], counts[0]))
        for reader in readers:
            reader.close()
        for path in ("/stream?fps=0", "/stream?fps=x", "/stream?fps=100000"):
            check(get(server, path)[0] == 400, path)


def test_access():
    """Basic authentication, the cross-origin header, the client limit."""
    secret = os.path.join(WORK, "credentials")
    with open(secret, "w") as file:
        file.write("viewer:s3cret pass\n")
    with Server("--demo", "--size", "160x120", "--auth-file", secret) as server:
        status, fields, _ = get(server, "/state")
        check(status == 401 and fields.get("www-authenticate", "").startswith("Basic "),
              "no credentials: %d %r" % (status, fields))
        for wrong in ("viewer:s3cret", "viewer:s3cret pass!", "other:s3cret pass", ""):
            result = run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", wrong,
                          server.url("/snapshot")])
            check(result.stdout == b"401", "wrong credentials %r: %s" % (wrong, result.stdout))
        result = run(["curl", "-s", "-o", os.path.join(WORK, "auth.jpg"), "-w", "%{http_code}",
                      "-u", "viewer:s3cret pass", server.url("/snapshot")])
        check(result.stdout == b"200", "right credentials: %s" % result.stdout)
        check(probe_size(os.path.join(WORK, "auth.jpg")) == "mjpeg,160,120", "snapshot")
        lines = decoded_frames(server.url("/stream").replace("http://", "http://viewer:s3cret%20pass@"), 5)
        check(len(lines) == 5, "ffmpeg with credentials")
        check("access-control-allow-origin" not in get(server, "/")[1], "no CORS by default")

    check(run([SERVER, "--demo", "--auth-file", os.path.join(WORK, "missing")]).returncode == 1,
          "a missing credentials file")

    with Server("--demo", "--size", "160x120", "--allow-origin", "https://example.org") as server:
        for path in ("/state", "/snapshot"):
            fields = get(server, path)[1]
            check(fields.get("access-control-allow-origin") == "https://example.org", path)

    with Server("--demo", "--size", "160x120", "--max-clients", "2") as server:
        readers = [StreamReader(server), StreamReader(server)]
        for reader in readers:
            reader.part()
        status, _, body = get(server, "/stream")
        check(status == 503 and b"too many clients" in body, "third client: %d" % status)
        readers.pop().close()
        deadline = time.monotonic() + 5
        while get(server, "/state")[0] != 200:
            check(time.monotonic() < deadline, "a place freed by a closed client")
            time.sleep(0.05)
        readers[0].close()


def test_unix_socket():
    path = os.path.join(WORK, "serve.sock")
    with Server("--demo", "--size", "160x120", "--unix", path, unix=True) as server:
        target = os.path.join(WORK, "unix.jpg")
        result = run(["curl", "-sS", "-f", "--unix-socket", path, "-o", target,
                      "http://localhost/snapshot"])
        check(result.returncode == 0, "curl --unix-socket: " + result.stderr.decode())
        check(probe_size(target) == "mjpeg,160,120", "snapshot over the socket")
        check(server.stop() == 0, "exit status")
        check(not os.path.exists(path), "the socket file is removed at the end")
    with open(path, "w") as file:
        file.write("not a socket")
    result = run([SERVER, "--demo", "--unix", path])
    check(result.returncode == 1 and os.path.exists(path), "a file that is not a socket is kept")


# Requests that must get a 4xx answer or a closed connection.
MALFORMED = [
    ("oversized header line", b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 20000 + b"\r\n\r\n"),
    ("many header lines", b"GET / HTTP/1.1\r\n" + b"X-A: b\r\n" * 4000 + b"\r\n"),
    ("binary garbage", bytes(range(256)) * 8),
    ("unknown method", b"BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("method not allowed", b"POST /state HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"),
    ("parent path", b"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("encoded parent path", b"GET /%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("100 KB URL", b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("no version", b"GET /\r\n\r\n"),
    ("bad version", b"GET / HTTP/9.9\r\nHost: x\r\n\r\n"),
    ("body on GET", b"GET /state HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"),
    ("NUL in target", b"GET /st\x00ate HTTP/1.1\r\nHost: x\r\n\r\n"),
]


def test_malformed():
    with Server("--demo", "--size", "160x120", "--header-timeout", "2") as server:
        for name, raw in MALFORMED:
            answer = request(server, raw)
            if answer:
                found = re.match(rb"HTTP/1\.[01] (4\d\d) ", answer)
                check(found, "%s: answer %r" % (name, answer[:100]))
            check(server.alive(), "%s: the server ended" % name)
            check(get(server, "/state")[0] == 200, "%s: the server answers no more" % name)
        # A sender of a header that never ends is dropped after the timeout.
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as slow:
            slow.sendall(b"GET /state HTTP/1.1\r\nHost: x\r\n")
            start = time.monotonic()
            check(slow.recv(100) == b"", "a slow sender is closed")
            check(time.monotonic() - start < 8, "the header timeout")
        check(server.stop() == 0, "exit status")


def test_stop():
    """SIGINT and SIGTERM: each viewer gets its current part whole, then the end."""
    for sig in (signal.SIGINT, signal.SIGTERM):
        with Server("--demo", "--size", "640x480") as server:
            reader = StreamReader(server)
            reader.part()
            check(server.stop(sig) == 0, "exit status after %s" % sig)
            parts = 0
            try:
                while True:
                    reader.part()
                    parts += 1
            except EOFError:
                check(reader.buffer == b"", "a part cut short after %s: %d bytes" %
                      (sig, len(reader.buffer)))
            reader.close()
            check("stopping on " in server.text(), "the stop is logged")


def ffmpeg_source(target, pixel_format, frames, size="160x120", muxer="rawvideo"):
    result = run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                  "testsrc=size=%s:rate=30" % size, "-frames:v", str(frames), "-pix_fmt",
                  pixel_format, "-f", muxer, "-y", target])
    check(result.returncode == 0, "ffmpeg source: " + result.stderr.decode())


def test_sources():
    """A raw file and a YUV4MPEG2 file, looped; standard input to its end."""
    raw = os.path.join(WORK, "frames.yuv")
    ffmpeg_source(raw, "yuyv422", 10)
    y4m = os.path.join(WORK, "frames.y4m")
    ffmpeg_source(y4m, "yuv420p", 10, size="176x144", muxer="yuv4mpegpipe")
    cases = [(["--format", "yuyv422", "--size", "160x120", "--fps", "60", raw], "422"),
             ([y4m, "--fps", "60"], "420")]
    for args, _ in cases:
        with Server(*args) as server:
            # 25 frames from 10: the file loops.
            lines = decoded_frames(server.url("/stream"), 25)
            check(len(lines) == 25, "%s: %d frames" % (args[-1], len(lines)))
    with Server("--format", "yuyv422", "--size", "160x120", raw) as server:
        current = state(server)
        check(current["source"] == raw and current["rate"] == 30, "raw source state %r" % current)

    producer = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                                 "testsrc=size=208x160:rate=30", "-frames:v", "60", "-pix_fmt",
                                 "yuv420p", "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
    with Server("-", stdin=producer.stdout) as server:
        producer.stdout.close()
        lines = decoded_frames(server.url("/stream"), 10)
        check(len(lines) == 10, "standard input: %d frames" % len(lines))
        check(state(server)["source"] == "standard input", "stdin state")
        check(server.process.wait(20) == 0, "exit status at the end of standard input")
        check("the input ended" in server.text(), "the end is logged")
    producer.wait()


def test_idle():
    """No client, no encoding; /snapshot encodes once; --snapshot-idle once a second."""
    with Server("--demo", "--size", "160x120") as server:
        time.sleep(1.5)
        current = state(server)
        check(current["frames_in"] > 0 and current["frames_encoded"] == 0,
              "encoded with no client: %r" % current)
        check(get(server, "/snapshot")[0] == 200, "snapshot")
        encoded = state(server)["frames_encoded"]
        check(1 <= encoded <= 3, "a snapshot encodes one frame, not %d" % encoded)
        time.sleep(2.5)
        check(state(server)["frames_encoded"] == encoded, "encoding after the snapshot")
        # The frame left from before the idle time is not a viewer's first part.
        reader = StreamReader(server)
        stamp, _ = reader.part()
        reader.close()
        check(time.time() - stamp < 1.0, "first part of a stream is %.1f s old" % (time.time() - stamp))
    with Server("--demo", "--size", "160x120", "--snapshot-idle") as server:
        time.sleep(2.5)
        encoded = state(server)["frames_encoded"]
        check(2 <= encoded <= 4, "--snapshot-idle: %d frames in 2.5 s" % encoded)
        status, fields, body = get(server, "/snapshot")
        check(status == 200 and body[:2] == b"\xff\xd8", "idle snapshot")
        check(state(server)["frames_encoded"] == encoded, "the idle snapshot is served as is")


def test_same_frames():
    """--drop-same-frames: a still picture is sent once per N+1 frames."""
    still = os.path.join(WORK, "still.y4m")
    ffmpeg_source(still, "yuv420p", 1, muxer="yuv4mpegpipe")
    with Server(still, "--fps", "30", "--drop-same-frames", "4") as server:
        reader = StreamReader(server)
        reader.part()
        start = time.monotonic()
        parts = 0
        while time.monotonic() - start < 2:
            reader.part()
            parts += 1
        current = state(server)
        reader.close()
        check(current["frames_encoded"] >= 4 * current["frames_shared"] - 5,
              "encoded %d, shared %d" % (current["frames_encoded"], current["frames_shared"]))
        check(parts <= 2 * 30 // 5 + 3, "%d parts of a still picture in 2 s" % parts)


def test_slices():
    """--slices 4: every frame in four restart bands, which decoders take as one frame."""
    with Server("--demo", "--size", "640x480", "--workers", "1", "--slices", "4") as server:
        lines = decoded_frames(server.url("/stream"), 10, extra=("-xerror",))
        check(len(lines) == 10, "%d frames decoded" % len(lines))
        target = os.path.join(WORK, "sliced.jpg")
        result = run(["curl", "-sS", "-f", "-o", target, server.url("/snapshot")])
        check(result.returncode == 0, "curl: %s" % result.stderr.decode())
        check(probe_size(target) == "mjpeg,640,480", "snapshot " + probe_size(target))
        with open(target, "rb") as jpeg:
            data = jpeg.read()
        # 30 MCU rows of 16 pixels in bands of 8: a DRI segment and three
        # RST markers (every other 0xFF of the coded data is stuffed).
        check(data.count(b"\xff\xdd\x00\x04") == 1, "DRI segments")
        restarts = sum(data.count(bytes([0xFF, 0xD0 + n])) for n in range(8))
        check(restarts == 3, "%d restart markers" % restarts)


GROUPS = {name[5:]: value for name, value in globals().items() if name.startswith("test_")}

if __name__ == "__main__":
    group, SERVER = sys.argv[1], os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="mjpeg-serve-test-") as WORK:
        try:
            GROUPS[group]()
        except Failure as failure:
            print("FAILED (%s): %s" % (group, failure))
            sys.exit(1)
    print("passed:", group)
