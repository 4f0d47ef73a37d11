"""A live board under test: the program started with --serve on a free port of 127.0.0.1, and
small clients for its HTTP interface and its event stream. Everything talks to 127.0.0.1 only,
and every wait has a bound."""
import http.client
import json
import os
import re
import socket
import threading
import time

from coverage_option import coverage_options
from served_program import ServedProgram, poll_until

HOST = "127.0.0.1"
ADDRESS_LINE = re.compile(r"the live board is at http://127\.0\.0\.1:(\d+)/")


def program_command():
    """The program and its arguments before the options, from SEVRIN_LIVE_PROGRAM (sevrin-sim)
    or SEVRIN_EMU and SEVRIN_IMAGE (sevrin-emu on the image)."""
    if os.environ.get("SEVRIN_EMU"):
        return [os.environ["SEVRIN_EMU"], os.environ["SEVRIN_IMAGE"], *coverage_options("live")]
    return [os.environ["SEVRIN_LIVE_PROGRAM"]]


class LiveBoard(ServedProgram):
    """The program serving on a port it chose; stopped with SIGINT when done."""

    def __init__(self, *options, program=None):
        super().__init__((program or program_command()) + ["--serve", f"{HOST}:0", *options],
                         "stdout",
                         ADDRESS_LINE, "the board did not serve")
        self.origin = f"http://{HOST}:{self.port}"

    def request(self, method, path, body=None, headers=None, timeout=10):
        """(status, body bytes)."""
        connection = http.client.HTTPConnection(HOST, self.port, timeout=timeout)
        try:
            data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
            connection.request(method, path, body=data, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, reply.read()
        finally:
            connection.close()

    def post(self, path, body=None, **kwargs):
        status, data = self.request("POST", path, {} if body is None else body, **kwargs)
        return status, data

    def state(self):
        status, data = self.request("GET", "/api/state")
        assert status == 200, (status, data)
        return json.loads(data)

    def wait_for(self, predicate, timeout, what):
        """Polls the state until predicate holds; the state then."""
        def holding():
            state = self.state()
            return state if predicate(state) else None

        state = poll_until(holding, timeout)
        if state is None:
            raise AssertionError(f"not within {timeout} s: {what}")
        return state

    def trace(self):
        status, data = self.request("GET", "/api/trace.txt")
        assert status == 200
        return data.decode("ascii").splitlines()


class EventReader:
    """An event stream read on a thread of its own: (monotonic time, event name, data) each."""

    def __init__(self, board, page=False):
        self.events = []
        self.lock = threading.Lock()
        self.sock = socket.create_connection((HOST, board.port), timeout=10)
        path = "/api/events?page" if page else "/api/events"
        self.sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}:{board.port}\r\n\r\n".encode())
        self.status = None
        self.closed = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        raw, text = b"", b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                raw += chunk
                if self.status is None:
                    if b"\r\n\r\n" not in raw:
                        continue
                    head, raw = raw.split(b"\r\n\r\n", 1)
                    self.status = int(head.split(b" ")[1])
                    if self.status != 200:
                        break
                # The chunked transfer coding: a line of the size in hex, the data, CRLF.
                while b"\r\n" in raw:
                    size_line, rest = raw.split(b"\r\n", 1)
                    size = int(size_line.split(b";")[0], 16)
                    if len(rest) < size + 2:
                        break
                    text += rest[:size]
                    raw = rest[size + 2:]
                    if size == 0:
                        raise EOFError
                while b"\n\n" in text:
                    block, text = text.split(b"\n\n", 1)
                    self._event(block.decode("utf-8", "replace"))
        except (OSError, EOFError, ValueError):
            pass
        self.closed.set()

    def _event(self, block):
        name, data = "message", []
        for line in block.split("\n"):
            line = line.rstrip("\r")
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data.append(line[6:])
        if data:
            with self.lock:
                self.events.append((time.monotonic(), name, "\n".join(data)))

    def lines(self):
        with self.lock:
            return [data for _, name, data in self.events if name == "message"]

    def named(self, name):
        with self.lock:
            return [(t, data) for t, n, data in self.events if n == name]

    def wait_for_line(self, predicate, timeout):
        def first():
            with self.lock:
                return next(((t, data) for t, name, data in self.events
                             if name == "message" and predicate(data)), None)

        found = poll_until(first, timeout, interval=0.002)
        if found is None:
            raise AssertionError(f"no such line within {timeout} s")
        return found

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
        self.thread.join(timeout=10)
