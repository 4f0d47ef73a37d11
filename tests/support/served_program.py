"""A program under test that serves on a port of 127.0.0.1 it chose itself and says which on its
first line; and the bounded poll that the tests wait with."""
import signal
import subprocess
import time


def poll_until(probe, timeout, interval=0.05):
    """probe's first true value within timeout seconds, else None (probe is tried once more at
    the deadline)."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(interval)


class ServedProgram:
    """The command started with pipes for both streams; the port from the first line of
    stream ("stdout" or "stderr") that pattern's first group reads. A program that says
    something else is killed, and what it said raised with what."""

    def __init__(self, command, stream, pattern, what):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        line = getattr(self.process, stream).readline()
        match = pattern.search(line)
        if not match:
            self.process.kill()
            _, err = self.process.communicate(timeout=10)
            raise RuntimeError(f"{what}: {line!r} {err!r}")
        self.port = int(match.group(1))

    def finish(self, timeout=60):
        """The exit status and what the program printed, once it has ended by itself."""
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err

    def stop(self, timeout=10):
        """Ctrl-C; the exit status and what it printed after its first line."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        return self.finish(timeout)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate(timeout=10)
