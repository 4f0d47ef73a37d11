"""The live board's HTTP interface, without a browser, on 127.0.0.1: bad requests, two pages at
once, a reader that stops reading, the limit on streams, a port in use, Ctrl-C, the end of a
run, and a bounded fuzz. Runs sevrin-sim (SEVRIN_LIVE_PROGRAM) or sevrin-emu on the image
(SEVRIN_EMU, SEVRIN_IMAGE)."""
import json
import os
import random
import socket
import subprocess
import tempfile
import time
import unittest

from live_client import HOST, EventReader, LiveBoard, program_command

EMULATOR = bool(os.environ.get("SEVRIN_EMU"))


def one_line(body):
    text = body.decode("utf-8", "replace")
    return text.endswith("\n") and text.count("\n") == 1 and len(text) > 1


class BadRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = LiveBoard()

    @classmethod
    def tearDownClass(cls):
        cls.board.stop()

    def test_each_gets_a_4xx_with_a_one_line_reason_and_the_run_goes_on(self):
        board = self.board
        # sevrin-sim has only the converter's fault; neither has a made-up one.
        missing_kind = "nonsense" if EMULATOR else "spi"
        foreign = {"Origin": "http://attacker.example"}
        cases = [
            ("GET", "/api/nothing", None, {}, 404),
            ("POST", "/api/nothing", "{}", {}, 404),
            ("DELETE", "/api/state", None, {}, 404),
            ("POST", "/api/pace", "{speed", {}, 400),
            ("POST", "/api/pace", "[]", {}, 400),
            ("POST", "/api/pace", '{"speed": 7}', {}, 400),
            ("POST", "/api/press", '{"width_us": 0}', {}, 400),
            ("POST", "/api/press", '{"width_us": 1e5}', {}, 400),
            ("POST", "/api/patient", '{"systolic_mmhg": 300}', {}, 400),
            ("POST", "/api/patient", '{"diastolic_mmhg": 190}', {}, 400),
            ("POST", "/api/press", " " * 5000, {}, 413),
            ("POST", "/api/fail", json.dumps({"kind": missing_kind}), {}, 400),
            ("POST", "/api/release", "{}", {}, 409),
            ("POST", "/api/pace", '{"speed": 1}', foreign, 403),
            ("POST", "/api/press", '{}', {"Origin": "null"}, 403),
            ("GET", "/api/state", None, {"Host": "attacker.example:80"}, 403),
            ("POST", "/api/pace", '{"speed": 1}', {"Host": f"{HOST}:1"}, 403),
        ]
        before = board.state()["time_us"]
        for method, path, body, headers, status in cases:
            with self.subTest(method=method, path=path, body=(body or "")[:30], headers=headers):
                got, reply = board.request(method, path, body, headers)
                self.assertEqual(got, status, reply)
                self.assertTrue(one_line(reply), reply)
                self.assertEqual(board.state()["pace"]["speed"], 1)
        board.wait_for(lambda s: s["time_us"] > before, 5, "the run goes on")

    def test_a_press_that_meets_one_of_the_command_lines_is_refused(self):
        # PA0 high from 3 s to 13 s by the command line, and from 1000 s: a press from the page
        # that met either would drop PA0 with its own fall.
        with LiveBoard("--press", "3000:10000000", "--press", "1000000:1000000") as board:
            board.post("/api/pace", {"speed": 0})
            self.assertLess(board.state()["time_us"], 2_900_000)

            def refused(body, reason):
                status, reply = board.post("/api/press", body)
                self.assertEqual(status, 409, reply)
                self.assertTrue(one_line(reply), reply)
                self.assertIn(reason, reply.decode())

            refused({"width_us": 3_600_000_000}, "--press at 3000 ms")
            refused({"hold": True}, "--press at 3000 ms")
            board.post("/api/pace", {"speed": 10})
            board.wait_for(lambda s: s["button"], 10, "the command line's press")
            board.post("/api/pace", {"speed": 0})
            self.assertLess(board.state()["time_us"], 12_900_000)
            refused({"width_us": 1000}, "the button is down already")
            board.post("/api/pace", {"speed": "max"})
            board.wait_for(lambda s: s["time_us"] > 13_000_000, 30, "its end")
            board.post("/api/pace", {"speed": 0})
            refused({"hold": True}, "--press at 1000000 ms")
            status, reply = board.post("/api/press", {"width_us": 1000})
            self.assertEqual(status, 200, reply)
            releases = [line for line in board.trace() if line.endswith(" release")]
            self.assertEqual(releases[0], "13000000 release")
            board.stop()

    def test_the_pages_own_origin_is_taken(self):
        for origin in (self.board.origin, f"http://localhost:{self.board.port}"):
            with self.subTest(origin=origin):
                status, reply = self.board.post("/api/pace", {"speed": 1},
                                                headers={"Origin": origin})
                self.assertEqual(status, 200, reply)


class Streams(unittest.TestCase):
    def test_two_pages_at_once_both_see_the_run_as_the_trace_has_it(self):
        with LiveBoard() as board:
            board.post("/api/pace", {"speed": 0})
            pages = [EventReader(board, page=True), EventReader(board, page=True)]
            board.post("/api/pace", {"speed": 50})
            status, reply = board.post("/api/press", {"width_us": 100000})
            self.assertEqual(status, 200, reply)
            pressed_at = json.loads(reply)["at_ms"] * 1000
            for page in pages:
                page.wait_for_line(lambda line: line == f"{pressed_at} press", 10)
            board.post("/api/pace", {"speed": 0})
            time.sleep(0.3)
            trace = board.trace()
            for page in pages:
                lines = page.lines()
                self.assertGreater(len(lines), 10)
                start = trace.index(lines[0])
                self.assertEqual(lines, trace[start:])
                self.assertTrue(page.named("state") and page.named("screen"))
                page.close()
            board.stop()

    def test_a_bounded_number_may_be_open_at_once(self):
        with LiveBoard() as board:
            readers = [EventReader(board) for _ in range(6)]
            board.wait_for(lambda s: s["event_streams"] == 6, 5, "six streams open")
            refused = EventReader(board)
            refused.closed.wait(5)
            self.assertEqual(refused.status, 429)
            readers.pop().close()
            board.wait_for(lambda s: s["event_streams"] == 5, 5, "a stream closed")
            again = EventReader(board)
            board.wait_for(lambda s: s["event_streams"] == 6, 5, "its place taken again")
            for reader in readers + [again, refused]:
                reader.close()
            board.stop()

    def test_a_reader_that_stops_reading_is_dropped_and_never_waited_for(self):
        with LiveBoard() as board:
            stalled = socket.socket()
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.connect((HOST, board.port))
            stalled.sendall(f"GET /api/events?page HTTP/1.1\r\nHost: {HOST}:{board.port}\r\n\r\n"
                            .encode())
            board.wait_for(lambda s: s["event_streams"] == 1, 5, "the stream open")
            board.post("/api/pace", {"speed": "max"})
            board.post("/api/press", {"width_us": 100000})
            deadline = time.monotonic() + 90
            slowest = 0.0
            while True:
                asked = time.monotonic()
                state = board.state()
                slowest = max(slowest, time.monotonic() - asked)
                if state["event_streams"] == 0:
                    break
                self.assertLess(time.monotonic(), deadline, "the stalled reader was not dropped")
                time.sleep(0.1)
            # The run never waited for the reader: the board kept answering and running.
            self.assertLess(slowest, 2.0)
            self.assertGreater(state["time_us"], 10_000_000)
            fresh = EventReader(board)
            fresh.wait_for_line(lambda line: True, 10)
            fresh.close()
            stalled.close()
            board.stop()


class Lifetime(unittest.TestCase):
    def test_a_port_in_use_is_refused_before_the_run(self):
        with LiveBoard() as board:
            second = subprocess.run(program_command() + ["--serve", str(board.port)],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(second.returncode, 2)
            self.assertEqual(second.stdout, "")
            self.assertEqual(second.stderr.count("\n"), 1, second.stderr)
            self.assertIn(f"127.0.0.1:{board.port}", second.stderr)
            self.assertEqual(board.state()["pace"]["speed"], 1)
            board.stop()

    def test_ctrl_c_ends_the_run_and_its_streams_cleanly(self):
        with LiveBoard() as board:
            reader = EventReader(board, page=True)
            reader.wait_for_line(lambda line: True, 10)
            status, out, err = board.stop()
            self.assertEqual(status, 0, err)
            self.assertIn("stopped at", out)
            self.assertTrue(reader.closed.wait(5))
            reader.close()

    def test_until_ends_the_run_and_the_server_stays_up(self):
        scenario = ["--until", "700", "--press", "300"]
        with LiveBoard(*scenario) as board, tempfile.TemporaryDirectory() as folder:
            board.post("/api/pace", {"speed": "max"})
            state = board.wait_for(lambda s: s["ended"], 20, "the run's end")
            self.assertGreaterEqual(state["time_us"], 700_000)
            time.sleep(0.3)
            self.assertEqual(board.state()["time_us"], state["time_us"])
            self.assertEqual(board.state()["pace"]["actual"], 0)
            # The download is the trace the batch run writes, its end included.
            batch = os.path.join(folder, "trace.txt")
            subprocess.run(program_command() + scenario + ["--trace", batch], check=True,
                           capture_output=True, timeout=60)
            with open(batch) as written:
                self.assertEqual(board.trace(), written.read().splitlines())
            self.assertEqual(board.trace()[-1], "700000 end")
            self.assertEqual(board.post("/api/press")[0], 409)
            self.assertEqual(board.post("/api/step")[0], 409)
            self.assertEqual(board.request("GET", "/api/screen.png")[0], 200)
            self.assertEqual(board.post("/api/restart")[0], 200)
            self.assertFalse(board.state()["ended"])
            self.assertEqual(board.stop()[0], 0)


class Fuzz(unittest.TestCase):
    PATHS = ["/", "/live.js", "/api/state", "/api/screen.png", "/api/trace.txt",
             "/api/waveform.vcd", "/api/press", "/api/release", "/api/pace", "/api/step",
             "/api/restart", "/api/patient", "/api/fail", "/api/events/x", "/api/", "/..",
             "/../../etc/passwd", "/api/press?x=1", "/%00", "/javascript/chart.js/../x"]
    KEYS = ["width_us", "hold", "speed", "systolic_mmhg", "diastolic_mmhg", "heart_rate_bpm",
            "seed", "kind", "x"]

    def random_value(self, rng):
        return rng.choice([rng.randint(-10, 10**10), rng.random() * 300, "max", "adc", "tick",
                           "", None, True, [], {"a": 1}, 2**70, -0.0, "\u00e9" * 3])

    def random_body(self, rng):
        shape = rng.random()
        if shape < 0.5:
            return json.dumps({rng.choice(self.KEYS): self.random_value(rng)
                               for _ in range(rng.randint(0, 3))})
        if shape < 0.7:
            return bytes(rng.randrange(256) for _ in range(rng.randint(0, 64)))
        if shape < 0.8:
            return "x" * rng.randint(1000, 3000)
        return json.dumps(self.random_value(rng))[: rng.randint(0, 20)]

    def test_a_few_thousand_random_requests_leave_the_server_answering(self):
        rng = random.Random(16)
        with LiveBoard() as board:
            for k in range(3000):
                with self.subTest(k=k):
                    if k % 15 == 0:
                        # Not HTTP at all, or cut short.
                        with socket.create_connection((HOST, board.port), timeout=5) as raw:
                            raw.sendall(bytes(rng.randrange(256) for _ in range(rng.randint(1, 200))))
                            raw.shutdown(socket.SHUT_WR)
                            raw.recv(4096)
                        continue
                    method = rng.choice(["GET", "POST", "POST", "POST", "PUT", "HEAD", "OPTIONS"])
                    path = rng.choice(self.PATHS)
                    if path in ("/api/restart",) and rng.random() < 0.8:
                        path = "/api/state"
                    body = self.random_body(rng) if method != "GET" else None
                    status, _ = board.request(method, path, body, timeout=10)
                    self.assertLess(status, 500)
            board.post("/api/pace", {"speed": 1})
            before = board.state()["time_us"]
            board.wait_for(lambda s: s["time_us"] > before, 5, "the run goes on")
            self.assertIsNone(board.process.poll())
            self.assertEqual(board.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
