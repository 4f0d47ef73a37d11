"""The live board against a hostile or careless neighbour on 127.0.0.1: each attack of a table,
bounded in count and time, then a probe that must be answered, the process's memory read, the
run checked unchanged; last, Ctrl-C while an attacker still trickles. Runs sevrin-sim
(SEVRIN_LIVE_PROGRAM) or sevrin-emu on the image (SEVRIN_EMU, SEVRIN_IMAGE)."""
import os
import socket
import subprocess
import time
import unittest

from live_client import HOST, EventReader, LiveBoard, program_command
from served_program import poll_until

EMULATOR = bool(os.environ.get("SEVRIN_EMU"))
# The front's workers: the slow attacks use four times as many connections as there are, and
# the slow readers four times those of a lane.
POOL = 24
LANE = 8
# Memory the server may take beyond what it held before the attacks.
RSS_GROWTH_LIMIT = 100 << 20


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def status_of(reply):
    try:
        return int(reply.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return None


def exchange(port, data, timeout=5):
    """Sends data, then reads the answer to its end; the status (None if the connection was
    cut before one came)."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass
        reply = b""
        try:
            while len(reply) < 1 << 20:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        except OSError:
            pass
    return status_of(reply), reply


class Attacks:
    """Each attack takes the board and answers the status it saw (or a value to check)."""

    def __init__(self, board):
        self.board = board
        self.port = board.port
        self.host = f"Host: {HOST}:{board.port}\r\n".encode()

    def request(self, head, body=b""):
        return exchange(self.port, head + self.host + b"\r\n" + body)[0]

    def probe(self):
        asked = time.monotonic()
        status, _ = self.board.request("GET", "/api/state", timeout=5)
        return status, time.monotonic() - asked

    def hold(self, sockets, seconds, trickle):
        """Keeps sockets open for seconds, one byte each every 0.5 s when trickle; the slowest
        probe answered meanwhile."""
        slowest, deadline = 0.0, time.monotonic() + seconds
        while time.monotonic() < deadline:
            for s in sockets if trickle else []:
                try:
                    s.send(b"X")
                except OSError:
                    pass
            status, took = self.probe()
            assert status == 200, status
            slowest = max(slowest, took)
            time.sleep(0.5)
        for s in sockets:
            s.close()
        return slowest

    def connections(self, count, first=b""):
        sockets = []
        for _ in range(count):
            s = socket.create_connection((HOST, self.port), timeout=5)
            if first:
                s.sendall(first)
            sockets.append(s)
        return sockets

    def slow_heads(self):
        return self.hold(self.connections(4 * POOL, b"GET /api/state HTTP/1.1\r\n"), 4, True)

    def silent_connections(self):
        return self.hold(self.connections(300), 3, False)

    def idle_keep_alive(self):
        sockets = self.connections(4 * POOL)
        for s in sockets:
            s.sendall(b"GET /api/state HTTP/1.1\r\n" + self.host + b"Connection: keep-alive\r\n\r\n")
        return self.hold(sockets, 3, False)

    def slow_readers(self):
        sockets = []
        for _ in range(4 * LANE):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(5)
            s.connect((HOST, self.port))
            s.sendall(b"GET /javascript/chart.js/chart.js HTTP/1.1\r\n" + self.host + b"\r\n")
            sockets.append(s)
        return self.hold(sockets, 3, False)

    def many_ranges(self):
        ranges = ",".join(["0-"] * 2700)
        status, reply = exchange(self.port, b"GET /javascript/chart.js/chart.js HTTP/1.1\r\n" +
                                 self.host + f"Range: bytes={ranges}\r\n\r\n".encode())
        whole = os.path.getsize("/usr/share/javascript/chart.js/chart.js")
        return status, len(reply.split(b"\r\n\r\n", 1)[1]) == whole

    def compressed_body(self):
        return self.request(b"POST /api/pace HTTP/1.1\r\nContent-Encoding: br\r\n"
                            b"Content-Length: 579\r\n", b"\x1b" * 579)

    def many_headers(self):
        # Up to 100 MiB of header lines, as fast as the server takes them; it answers early.
        with socket.create_connection((HOST, self.port), timeout=5) as s:
            s.sendall(b"GET /api/state HTTP/1.1\r\n" + self.host)
            block = b"X-A: 1\r\n" * 8192
            try:
                for _ in range((100 << 20) // len(block)):
                    s.sendall(block)
            except OSError:
                pass
            try:
                return status_of(s.recv(4096))
            except OSError:
                return None

    def cross_site_streams(self):
        statuses = {self.request(b"GET /api/events HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n")
                    for _ in range(8)}
        page = EventReader(self.board, page=True)
        poll_until(lambda: page.named("state"), 10)
        page.close()
        return statuses, page.status

    def two_lengths(self):
        return self.request(b"POST /api/pace HTTP/1.1\r\nContent-Length: 12\r\n"
                            b"Content-Length: 2\r\n", b'{"speed":0}\n')

    def nul_in_path(self):
        return self.request(b"GET /index.html%00.txt HTTP/1.1\r\n")

    def line_without_colon(self):
        return self.request(b"GET /api/state HTTP/1.1\r\nnocolon\r\n")

    def negative_length(self):
        asked = time.monotonic()
        status = self.request(b"POST /api/pace HTTP/1.1\r\nContent-Length: -5\r\n")
        return status, time.monotonic() - asked < 1

    def post_without_body(self):
        return [self.request(f"POST {path} HTTP/1.1\r\n".encode())
                for path in ("/api/step", "/api/release")]

    def unknown_path_any_method(self):
        return {self.request(f"{method} /nothing HTTP/1.1\r\n".encode())
                for method in ("GET", "POST", "PUT", "DELETE", "OPTIONS", "BREW")}


# (attack, what it must answer)
TABLE = [
    ("slow_heads", lambda slowest: slowest < 1.0),
    ("silent_connections", lambda slowest: slowest < 1.0),
    ("idle_keep_alive", lambda slowest: slowest < 1.0),
    ("slow_readers", lambda slowest: slowest < 1.0),
    ("many_ranges", lambda got: got == (200, True)),
    ("compressed_body", lambda got: got == 415),
    ("many_headers", lambda got: got in (431, None)),
    ("cross_site_streams", lambda got: got == ({403}, 200)),
    ("two_lengths", lambda got: got == 400),
    ("nul_in_path", lambda got: got == 400),
    ("line_without_colon", lambda got: got == 400),
    ("negative_length", lambda got: got == (400, True)),
    ("post_without_body", lambda got: got == [409, 409]),
    ("unknown_path_any_method", lambda got: got == {404}),
]


class AsTheAttackerDid(unittest.TestCase):
    def test_each_attack_leaves_the_board_answering_bounded_and_unchanged(self):
        # Ended at once, so that a step is refused and the run's state stays still to compare.
        with LiveBoard("--until", "300") as board:
            board.post("/api/pace", {"speed": "max"})
            board.wait_for(lambda s: s["ended"], 30, "the run's end")
            board.post("/api/pace", {"speed": 1})
            keys = ("time_us", "pace", "presses", "phase", "lines", "patient", "ended")
            before = {k: board.state()[k] for k in keys}
            attacks = Attacks(board)
            rss_before = rss_bytes(board.process.pid)
            for name, judged in TABLE:
                with self.subTest(attack=name):
                    got = getattr(attacks, name)()
                    self.assertTrue(judged(got), f"{name}: {got}")
                    status, took = attacks.probe()
                    self.assertEqual(status, 200)
                    self.assertLess(took, 1.0)
                    self.assertLess(rss_bytes(board.process.pid) - rss_before, RSS_GROWTH_LIMIT)
                    now = {k: board.state()[k] for k in keys}
                    self.assertEqual(now, before)
            self.assertEqual(board.stop()[0], 0)

    def test_ctrl_c_ends_it_while_a_client_trickles(self):
        with LiveBoard() as board:
            trickling = socket.create_connection((HOST, board.port), timeout=5)
            trickling.sendall(b"GET / HTTP/1.1\r\n")
            streams = [EventReader(board) for _ in range(3)]
            time.sleep(0.5)
            asked = time.monotonic()
            status, _, err = board.stop(timeout=10)
            self.assertEqual(status, 0, err)
            self.assertLess(time.monotonic() - asked, 5)
            trickling.close()
            for reader in streams:
                reader.close()

    @unittest.skipUnless(EMULATOR, "the image's fault handler")
    def test_a_board_in_a_fault_handler_at_50x_still_answers_and_stops(self):
        with LiveBoard("--fail", "bus@500") as board:
            board.post("/api/pace", {"speed": 50})
            deadline = time.monotonic() + 8
            while time.monotonic() < deadline:
                asked = time.monotonic()
                self.assertEqual(board.request("GET", "/api/state")[0], 200)
                self.assertLess(time.monotonic() - asked, 1.0)
                time.sleep(0.3)
            self.assertEqual(board.state()["phase"], "fault")
            asked = time.monotonic()
            self.assertEqual(board.stop()[0], 0)
            self.assertLess(time.monotonic() - asked, 5)

    def test_an_address_nobody_can_reach_is_refused(self):
        for address in ("255.255.255.255:0", "224.0.0.1:0"):
            with self.subTest(address=address):
                run = subprocess.run(program_command() + ["--serve", address],
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)


if __name__ == "__main__":
    unittest.main()
