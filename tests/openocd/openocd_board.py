"""sevrin-emu serving the chip's JTAG pins on a free port of 127.0.0.1, and Debian's openocd on
it through the repository's configuration for the emulated board. Everything talks to 127.0.0.1
only, and every wait has a bound."""
import os
import re
import subprocess
import time

from raw_client import RawClient  # noqa: F401  (the tests take it from here)
from served_program import ServedProgram, poll_until

HOST = "127.0.0.1"
SERVING = re.compile(r"remote_bitbang adapter on 127\.0\.0\.1:(\d+)$")
REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(REPOSITORY, "emu", "jtag", "sevrin-emu.cfg")
# No server of openocd's own on a fixed port: other tests run beside these.
QUIET = ["gdb_port disabled", "tcl_port disabled", "telnet_port disabled"]


def emulator():
    return os.environ["SEVRIN_EMU"]


def image():
    return os.environ["SEVRIN_IMAGE"]


def host_program(name):
    """A program the host-release build puts beside sevrin-emu's folder (swo/, compare/)."""
    build = os.path.dirname(os.path.dirname(emulator()))
    return os.path.join(build, name.split("-")[1], name)


class EmulatedBoard(ServedProgram):
    """sevrin-emu with --jtag on a free port: the image given, or a blank board."""

    def __init__(self, *options, blank=False):
        command = [emulator()] + ([] if blank else [image()]) + ["--jtag", f"{HOST}:0", *options]
        super().__init__(command, "stderr", SERVING, "sevrin-emu did not serve JTAG")


def adapter_options(port):
    """The adapter line of the emulated board: its configuration on the board's port."""
    return ["-c", f"set SEVRIN_JTAG_PORT {port}", "-f", CONFIG]


def openocd_command(port, commands, servers=QUIET):
    arguments = ["openocd"] + adapter_options(port)
    for command in list(servers) + list(commands):
        arguments += ["-c", command]
    return arguments


def run_openocd(port, commands, timeout=120):
    """openocd's exit status and whole output for the commands, then its shutdown."""
    done = subprocess.run(openocd_command(port, list(commands) + ["shutdown"]),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=timeout, cwd=REPOSITORY)
    return done.returncode, done.stdout


def words_at(output, address):
    """The words openocd's mdw printed for address."""
    match = re.search(rf"0x{address:08x}: ((?:[0-9a-f]{{8}} ?)+)", output)
    return [int(word, 16) for word in match.group(1).split()] if match else None


def bits(tms_tdi_pairs, read=True):
    """The requests for TCK cycles with (TMS, TDI) each, TDO read before each rising edge."""
    out = b""
    for tms, tdi in tms_tdi_pairs:
        low = 2 * tms + tdi
        out += bytes([ord("0") + low]) + (b"R" if read else b"") + bytes([ord("0") + 4 + low])
    return out


def idcode_scan():
    """From any state: Test-Logic-Reset, then a 64-bit DR scan of both IDCODEs."""
    path = [(1, 0)] * 5 + [(0, 0), (1, 0), (0, 0), (0, 0)]
    shift = [(0, 0)] * 63 + [(1, 0)]
    back = [(1, 0), (0, 0)]
    return bits(path, read=False) + bits(shift) + bits(back, read=False) + b"0"


def idcodes(replies):
    value = sum(1 << k for k, c in enumerate(replies.decode()) if c == "1")
    return value & 0xFFFFFFFF, value >> 32


def wait_for_file_line(path, pattern, timeout):
    """Whether a line of the file matches pattern within the timeout."""
    regex = re.compile(pattern)

    def found():
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return any(regex.search(line) for line in f)
        except FileNotFoundError:
            return False

    return bool(poll_until(found, timeout))


def settle(seconds):
    """Lets the board run on for a while of wall time (it runs at about real time)."""
    time.sleep(seconds)


class TerminalProgram:
    """A program on a terminal of its own, as a person runs it: Ctrl-C is the terminal's (openocd
    ends on a terminal's Ctrl-C; a plain SIGINT it leaves waiting). Its output is read as it
    comes."""

    def __init__(self, command, cwd):
        import pty
        import threading
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execvp("/bin/sh", ["/bin/sh", "-c", command])
            finally:
                os._exit(127)
        self.chunks = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.chunks.append(chunk)

    @property
    def output(self):
        return b"".join(self.chunks).decode(errors="replace")

    def ctrl_c(self, timeout=30):
        """The terminal's Ctrl-C; the exit status once it has ended (None if it did not)."""
        os.write(self.fd, b"\x03")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.reader.join(timeout=5)
                os.close(self.fd)
                return status
            time.sleep(0.05)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return None
