"""Figures of openocd on the emulated board, printed and not judged: the time to program the
image, the bits a second served on the link meanwhile, the cost to the run of an idle attached
openocd, and the time from `reset halt` to openocd's prompt. All on 127.0.0.1."""
import os
import re
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from openocd_board import EmulatedBoard, HOST, image, openocd_command, run_openocd  # noqa: E402


def link_figures(stdout):
    match = re.search(r"(\d+) TCK cycles, (\d+) DAP requests", stdout)
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


def programming():
    with EmulatedBoard("--summary", blank=True) as board:
        started = time.monotonic()
        status, _ = run_openocd(board.port, ["program " + image() + " verify reset exit"])
        wall = time.monotonic() - started
        _, stdout, _ = board.stop()
    cycles, requests = link_figures(stdout)
    print(f"program, verify, reset of the image on a blank board: {wall:.2f} s of wall time "
          f"(openocd's status {status}); the link served {cycles} TCK cycles and {requests} DAP "
          f"requests, {cycles / wall / 1000:.0f} kbit/s on average over the whole command")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cost(seconds=5.0):
    shares = {}
    for attached in (False, True):
        with EmulatedBoard() as board:
            openocd = None
            if attached:
                openocd = subprocess.Popen(openocd_command(board.port, ["init"]),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1.0)
            before = cpu_seconds(board.process.pid)
            time.sleep(seconds)
            shares[attached] = (cpu_seconds(board.process.pid) - before) / seconds
            if openocd:
                openocd.terminate()
                openocd.wait(timeout=30)
            board.stop()
    print(f"the board at real time over {seconds:.0f} s: {100 * shares[False]:.1f} % of a core "
          f"alone, {100 * shares[True]:.1f} % with an idle openocd attached (its poll of the "
          f"core every 100 ms)")


def reset_halt_to_prompt(times=5):
    with EmulatedBoard() as board:
        openocd = subprocess.Popen(
            openocd_command(board.port, ["init"], ["gdb_port disabled", "tcl_port 0",
                                                   "telnet_port disabled"]),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = None
        for line in openocd.stderr:
            match = re.search(r"Listening on port (\d+) for tcl connections", line)
            if match:
                port = int(match.group(1))
                break
        spans = []
        if port:
            with socket.create_connection((HOST, port), timeout=30) as tcl:
                for _ in range(times):
                    started = time.monotonic()
                    tcl.sendall(b"reset halt\x1a")
                    reply = b""
                    while not reply.endswith(b"\x1a"):
                        chunk = tcl.recv(4096)
                        if not chunk:
                            break
                        reply += chunk
                    spans.append(time.monotonic() - started)
        openocd.terminate()
        openocd.wait(timeout=30)
        board.stop()
    if spans:
        print(f"reset halt to openocd's prompt: median {1000 * statistics.median(spans):.0f} ms, "
              f"least {1000 * min(spans):.0f}, most {1000 * max(spans):.0f} over {len(spans)}")
    else:
        print("reset halt to openocd's prompt: openocd served no tcl port")


if __name__ == "__main__":
    programming()
    idle_cost()
    reset_halt_to_prompt()
