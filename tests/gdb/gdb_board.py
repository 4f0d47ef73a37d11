"""sevrin-emu on the image with --gdb on a free port of 127.0.0.1, and gdb-multiarch in batch
mode attached to it. Everything talks to 127.0.0.1 only, and every wait has a bound."""
import os
import re
import signal
import subprocess
import threading

from coverage_option import coverage_options
from raw_client import RawClient  # noqa: F401  (the tests take it from here)
from served_program import ServedProgram, poll_until

HOST = "127.0.0.1"
WAITING = re.compile(r"halted at the reset vector for gdb: target remote 127\.0\.0\.1:(\d+)")
BLANK_WAITING = re.compile(r"a blank board .* waits for gdb: target remote 127\.0\.0\.1:(\d+)")
# What gdb needs for these sessions: no init file, no pager, the whole of an array.
GDB_SETUP = ["set pagination off", "set confirm off", "set print elements unlimited",
             "set print repeats unlimited"]


def emulator():
    return os.environ["SEVRIN_EMU"]


def image():
    return os.environ["SEVRIN_IMAGE"]


class EmulatedBoard(ServedProgram):
    """sevrin-emu serving gdb; the port it took from its first line on standard error."""

    def __init__(self, *options):
        super().__init__([emulator(), image(), "--gdb", f"{HOST}:0", *options,
                          *coverage_options("gdb")], "stderr", WAITING,
                         "sevrin-emu did not wait for gdb")


class BlankBoard(ServedProgram):
    """sevrin-emu with no image, its flash erased, serving gdb."""

    def __init__(self, *options):
        super().__init__([emulator(), "--gdb", f"{HOST}:0", *options], "stderr", BLANK_WAITING,
                         "sevrin-emu's blank board did not wait for gdb")


def gdb_command(port, commands):
    arguments = ["gdb-multiarch", "-batch", "-nx"]
    for command in GDB_SETUP + [f"target remote {HOST}:{port}"] + list(commands):
        arguments += ["-ex", command]
    return arguments + [image()]


def run_gdb(port, commands, timeout=120):
    """gdb's whole output (standard output and error together) for the commands, in order."""
    done = subprocess.run(gdb_command(port, commands), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=timeout)
    return done.stdout


class InteractiveGdb:
    """gdb running its commands while the test watches its output and sends it Ctrl-C."""

    def __init__(self, port, commands):
        self.process = subprocess.Popen(gdb_command(port, commands), stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    @property
    def output(self):
        return "".join(self.lines)

    def wait_for(self, text, count=1, timeout=30):
        """Whether gdb has printed text count times within the timeout."""
        def printed_or_ended():
            ended = self.process.poll() is not None and not self.reader.is_alive()
            return self.output.count(text) >= count or ended

        poll_until(printed_or_ended, timeout)
        return self.output.count(text) >= count

    def interrupt(self):
        """Ctrl-C, as the terminal sends it to gdb."""
        self.process.send_signal(signal.SIGINT)

    def finish(self, timeout=60):
        self.process.wait(timeout=timeout)
        self.reader.join(timeout=10)
        return self.output

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)


def framed(payload):
    """A packet as the protocol frames it (payloads here need no escapes)."""
    data = payload.encode()
    return b"$" + data + b"#" + f"{sum(data) % 256:02x}".encode()


def parse_array(text):
    """gdb's print of an array of integers, {1, 2, 3}, as a list."""
    inner = text.strip()
    assert inner.startswith("{") and inner.endswith("}"), text
    return [int(value) for value in inner[1:-1].split(",")]


def printed(output, number):
    """What gdb printed as $number."""
    match = re.search(rf"^\${number} = (.*)$", output, re.MULTILINE)
    assert match, f"no ${number} in:\n{output}"
    return match.group(1)


def read_trace(path):
    with open(path, encoding="ascii") as f:
        return [line.rstrip("\n") for line in f]
