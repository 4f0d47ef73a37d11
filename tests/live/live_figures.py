"""Figures of the live board, printed and not judged: sevrin-emu on the image (SEVRIN_EMU,
SEVRIN_IMAGE) serving on 127.0.0.1, with one page's event stream read as the page reads it.

- the process's CPU share at 1x over the first 20 s of the default scenario (the press at 1 s);
- the delay from a press request to its rising edge on PA0 at 1x, in wall time: from sending
  POST /api/press to the trace line "press" at the reader (so the stream's own delay is in it);
- the frames pushed per second while the screen changes, at 1x and at 10x (in the recording,
  where it changes evenly), against the screen's own changes in the same wall time (the puts
  whose text differs from the last at its place);
- under attack: the slow connections held open at once while a probe is still answered, and
  its slowest answer; the peak memory (VmHWM) after the heaviest requests of the attack tier;
  the time from Ctrl-C to the process's exit while a client trickles its head.
"""
import json
import os
import socket
import statistics
import sys
import time

# Run as a script by scripts/test-all: the shared launcher is in tests/support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_attack_test import POOL, Attacks  # noqa: E402
from live_client import HOST, EventReader, LiveBoard  # noqa: E402
from served_program import poll_until  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def frame_rate(board, reader, seconds):
    """Frames pushed and screen updates a second over the next seconds of wall time."""
    before, changes_before = len(reader.named("screen")), board.state()["screen_changes"]
    time.sleep(seconds)
    frames = len(reader.named("screen")) - before
    changes = board.state()["screen_changes"] - changes_before
    return frames / seconds, changes / seconds


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def attack_figures():
    with LiveBoard() as board:
        attacks = Attacks(board)
        before = peak_rss_mib(board.process.pid)
        slow = attacks.connections(4 * POOL, b"GET /api/state HTTP/1.1\r\n")
        silent = attacks.connections(150)
        held = len(slow) + len(silent)
        # Under the head's deadline (2 s), after which the front answers them 408.
        slowest = attacks.hold(slow + silent, 1.8, True)
        print(f"live board under attack: {held} slow connections ({len(slow)} trickling a header "
              f"byte every 0.5 s, {len(silent)} silent) held while the page's probe was answered, "
              f"slowest answer {1000 * slowest:.1f} ms")
        for _ in range(4):
            attacks.many_ranges()
            attacks.many_headers()
            attacks.compressed_body()
        print(f"live board, peak memory: {before:.1f} MiB before the attacks, "
              f"{peak_rss_mib(board.process.pid):.1f} MiB after four each of the 2,700-range "
              f"request, 100 MiB of headers and a compressed body")
        trickling = socket.create_connection((HOST, board.port), timeout=5)
        trickling.sendall(b"GET / HTTP/1.1\r\n")
        asked = time.monotonic()
        board.stop()
        print(f"live board, Ctrl-C to exit while a client trickles its head: "
              f"{1000 * (time.monotonic() - asked):.0f} ms")
        trickling.close()


def main():
    attack_figures()
    with LiveBoard("--press", "1000") as board:
        reader = EventReader(board, page=True)
        cpu_before, wall_before = cpu_seconds(board.process.pid), time.monotonic()
        time.sleep(20)
        cpu = cpu_seconds(board.process.pid) - cpu_before
        wall = time.monotonic() - wall_before
        print(f"live board, CPU share at 1x over {wall:.0f} s of the default scenario: "
              f"{100 * cpu / wall:.1f} % of one core (run, server and one page's stream)")

        fps, ups = frame_rate(board, reader, 5)
        print(f"frames pushed while the screen changes, 1x: {fps:.1f} a second "
              f"(the screen's own changes: {ups:.1f} a second)")

        delays = []
        for _ in range(20):
            sent = time.monotonic()
            status, reply = board.post("/api/press", {"width_us": 20000})
            assert status == 200, reply
            edge = json.loads(reply)["at_ms"] * 1000
            seen, _ = reader.wait_for_line(lambda line, e=edge: line == f"{e} press", 5)
            delays.append(1000 * (seen - sent))
            time.sleep(0.15)
        print(f"press request to PA0's rising edge at 1x: median {statistics.median(delays):.1f} "
              f"ms, most {max(delays):.1f} ms over {len(delays)} presses")

        board.post("/api/restart")
        board.post("/api/pace", {"speed": 10})
        board.post("/api/press", {"width_us": 100000})
        # The recording at 10x: the screen changes faster than 30 times a second, and at an even
        # rate (a window reaching into the idle passes after it would average in their rest).
        poll_until(lambda: board.state()["phase"] == "recording", 30)
        fps, ups = frame_rate(board, reader, 2)
        print(f"frames pushed while the screen changes, 10x, in the recording: {fps:.1f} a second "
              f"(the screen's own changes: {ups:.1f} a second; at most 30 go out)")
        reader.close()
        board.stop()


if __name__ == "__main__":
    main()
