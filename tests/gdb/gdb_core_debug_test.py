"""gdb on the core-debug model of sevrin-emu: a locked-up core is a stop and never the run's end,
random register files do not end it either, every register of the target description reads back
what was written, the debug registers and an unclocked block read as on the chip, `bt` ends at
the reset path, `monitor press` takes both ends of its range, and scripts/debug-emu writes a trace
only when asked. All on 127.0.0.1; every loop is bounded in count and time."""
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from gdb_board import EmulatedBoard, RawClient, framed, image, printed, read_trace, run_gdb

DHCSR = 0xE000_EDF0
S_HALT = 1 << 17
S_LOCKUP = 1 << 19


def hex_word(output, address):
    """The word x/wx showed at address."""
    match = re.search(rf"^0x{address:08x}:\s+0x([0-9a-f]{{8}})", output, re.M)
    assert match, f"no x/wx of {address:#x} in:\n{output}"
    return int(match.group(1), 16)


class LockedUpCore(unittest.TestCase):

    def test_a_lockup_is_a_stop_that_steps_keep_and_a_reset_ends(self):
        with EmulatedBoard("--until", "36000000") as board:
            output = run_gdb(board.port, [
                "monitor fail lockup", "stepi", "info registers pc", "stepi", "monitor time",
                "x/wx 0xe000edf0", "monitor reset", "stepi", "info registers pc",
                "break sevrin", "continue", "kill"])
            status, _, err = board.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(output.count("Program received signal SIGSEGV"), 2, output)
        self.assertRegex(output, r"pc\s+0xfffffffe")
        self.assertNotIn("exited", output)
        # Two steps of a locked-up core: nanoseconds of board time, not the run's ten hours.
        at = float(re.search(r"^(\d+\.\d+) us since power-up", output, re.M).group(1))
        self.assertLess(at, 1.0)
        self.assertEqual(hex_word(output, DHCSR) & (S_HALT | S_LOCKUP), S_HALT | S_LOCKUP)
        self.assertIn("Breakpoint 1, sevrin ()", output)

    def test_the_watchdog_ends_a_lockup_of_a_running_image(self):
        trace = os.path.join(tempfile.mkdtemp(), "trace.txt")
        try:
            with EmulatedBoard("--until", "30000", "--trace", trace) as board:
                output = run_gdb(board.port, [
                    "break monitor::monitoring_pass", "continue", "delete", "monitor fail lockup",
                    "continue", "break sevrin", "continue", "kill"])
                board.finish()
            self.assertIn("Program received signal SIGSEGV", output)
            self.assertIn("Breakpoint 2, sevrin ()", output)
            self.assertTrue(any(line.endswith(" reset watchdog") for line in read_trace(trace)))
        finally:
            shutil.rmtree(os.path.dirname(trace))

    def test_random_register_files_then_a_step_never_end_the_run(self):
        rounds, deadline = 60, time.monotonic() + 60
        generator = random.Random(24)
        with EmulatedBoard("--until", "36000000") as board:
            client = PacketClient(board.port)
            size = len(client.ask("g"))
            stops = []
            for _ in range(rounds):
                if time.monotonic() > deadline:
                    break
                registers = "".join(f"{generator.randrange(256):02x}" for _ in range(size // 2))
                self.assertEqual(client.ask("G" + registers), "OK")
                stops.append(client.ask("s"))
                client.ask("qRcmd," + b"reset".hex(), until="OK")
            still = client.ask("s")  # from the reset vector, after the last reset
            client.send(framed("k"))
            client.close()
            status, _, err = board.finish()
        self.assertEqual(status, 0, err)
        self.assertGreater(len(stops), 10)
        for stop in stops:
            self.assertRegex(stop, r"^[ST][0-9a-f]{2}")
        self.assertEqual(still, "T05")


class PacketClient(RawClient):
    """Packets asked and their replies' payloads, whatever else arrives between them."""

    PACKET = re.compile(rb"\$([^#]*)#[0-9a-f]{2}")

    def __init__(self, port):
        super().__init__(port)
        self.pending = b""

    def ask(self, payload, until=None, timeout=10):
        """The first reply's payload (or the first equal to until) after sending payload."""
        self.send(framed(payload))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            match = self.PACKET.search(self.pending)
            if match:
                self.pending = self.pending[match.end():]
                reply = match.group(1).decode()
                if until is None or reply == until:
                    return reply
                continue
            self.socket.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.socket.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            self.pending += chunk
        raise AssertionError(f"no reply to {payload[:20]}: {self.pending[-200:]!r}")


class RegistersAndDebugState(unittest.TestCase):

    def test_every_register_of_the_target_description_reads_back_what_was_written(self):
        integers = {f"r{n}": 0x0101_0101 * (n + 1) for n in range(13)}
        integers.update({"lr": 0x0800_1235, "pc": 0x0800_1000, "msp": 0x2002_0000,
                         "psp": 0x1000_4000, "primask": 1, "basepri": 0x80, "faultmask": 1,
                         "fpscr": 0x0300_0000, "xpsr": 0x8100_0000, "control": 0x6})
        floats = {f"s{n}": (n + 0.5) * (-1 if n % 2 else 1) for n in range(32)}
        writes = [f"set ${name} = {value}" for name, value in integers.items()]
        writes += [f"set ${name} = {value}" for name, value in floats.items()]
        reads = [f"print/x ${name}" for name in integers] + [f"print ${name}" for name in floats]
        with EmulatedBoard("--until", "30000") as board:
            output = run_gdb(board.port, [
                # In the SysTick handler a write of xPSR keeps its exception number, 15.
                "break stm32::tick_kernel::systick_handler", "continue", "delete",
                "print/x $xpsr", "set $xpsr = $xpsr & 0xfffffe00",
                "maintenance flush register-cache", "print/x $xpsr", "print/x $sp == $msp",
                "break monitor::monitoring_pass", "continue", "delete",
                *writes, "maintenance flush register-cache", *reads, "print/x $sp", "kill"])
            board.finish()
        in_handler = int(printed(output, 1), 16)
        self.assertEqual(in_handler & 0x1FF, 15)
        self.assertEqual(int(printed(output, 2), 16), in_handler)
        self.assertEqual(printed(output, 3), "0x1")
        number = 4
        for name, value in integers.items():
            self.assertEqual(int(printed(output, number), 16), value, name)
            number += 1
        for name, value in floats.items():
            self.assertEqual(float(printed(output, number)), value, name)
            number += 1
        self.assertEqual(int(printed(output, number), 16), integers["psp"], "sp is psp")

    def test_control_reads_its_armv7m_bits_once_the_fpu_is_used(self):
        with EmulatedBoard("--press", "1000", "--until", "60000") as board:
            output = run_gdb(board.port, ["break monitor::record", "continue",
                                          "print/x $control", "kill"])
            board.finish()
        self.assertEqual(printed(output, 1), "0x6")

    def test_the_debug_registers_and_an_unclocked_block_read_as_on_the_chip(self):
        ltdc = 0x4001_6800  # its clock is off from reset
        with EmulatedBoard("--until", "3000") as board:
            output = run_gdb(board.port, [
                "x/wx 0xe000edf0", f"x/wx {ltdc:#x}", f"set *(unsigned *){ltdc + 0x18:#x} = 5",
                f"x/wx {ltdc + 0x18:#x}", "kill"])
            board.finish()
        dhcsr = hex_word(output, DHCSR)
        self.assertEqual(dhcsr & (S_HALT | 1), S_HALT | 1, "halted, with C_DEBUGEN")
        self.assertEqual(hex_word(output, ltdc), 0)
        self.assertEqual(hex_word(output, ltdc + 0x18), 0)
        self.assertNotIn("Cannot access memory", output)

    def test_a_vector_catch_set_through_memory_halts_gdb_at_the_fault_handler(self):
        demcr = 0xE000_EDFC
        trcena_vc_buserr = (1 << 24) | (1 << 8)
        with EmulatedBoard("--until", "30000") as board:
            output = run_gdb(board.port, [
                "break monitor::monitoring_pass", "continue", "delete",
                f"set *(unsigned *){demcr:#x} = {trcena_vc_buserr:#x}", "monitor fail bus",
                "continue", "x/i $pc", "x/wx 0xe000ed30", "kill"])
            board.finish()
        self.assertIn("Program received signal SIGTRAP", output)
        self.assertRegex(output, r"=> 0x[0-9a-f]+ <sevrin_fault_handler>")
        self.assertEqual(hex_word(output, 0xE000_ED30) & 0x8, 0x8, "DFSR.VCATCH")

    def test_a_backtrace_ends_cleanly_at_the_reset_path(self):
        with EmulatedBoard("--until", "30000") as board:
            output = run_gdb(board.port, ["break monitor::monitoring_pass", "continue", "bt",
                                          "kill"])
            board.finish()
        self.assertRegex(output, r"#\d+ .* in stm32::start_up::.*enter_main_procedure \(\)")
        self.assertNotIn("Backtrace stopped", output)

    def test_monitor_press_takes_both_ends_of_its_range(self):
        with EmulatedBoard("--until", "30000") as board:
            output = run_gdb(board.port, [
                "monitor press 0", "monitor press 1", "break sevrin", "continue",
                "monitor press 3600000001", "monitor press 3600000000", "kill"])
            board.finish()
        refused = "press: the width is a whole number of microseconds in 1..3600000000"
        self.assertEqual(output.count(refused), 2, output)
        self.assertRegex(output, r"press: PA0 high from 0\.000 us for 1 us")
        self.assertRegex(output, r"press: PA0 high from \d+\.\d+ us for 3600000000 us")


class DebugEmuScript(unittest.TestCase):

    def test_a_debugging_session_writes_a_trace_only_when_asked(self):
        script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "debug-emu")
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "sevrin.elf")
            shutil.copy(image(), copy)
            gdb = os.path.join(folder, "gdb")
            with open(gdb, "w", encoding="ascii") as f:
                f.write('#!/bin/sh\nexec gdb-multiarch -batch -nx "$@" -ex "stepi" -ex "kill"\n')
            os.chmod(gdb, 0o755)
            trace = os.path.join(folder, "sevrin-emu-debug.trace")
            for asked in (False, True):
                environment = dict(os.environ)
                environment.pop("SEVRIN_EMU_TRACE", None)
                if asked:
                    environment["SEVRIN_EMU_TRACE"] = trace
                done = subprocess.run([script, copy, os.environ["SEVRIN_EMU"], gdb],
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=60, env=environment, check=False)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(os.path.exists(trace), asked, os.listdir(folder))
            self.assertRegex(read_trace(trace)[-1], r"^\d+ end$")


if __name__ == "__main__":
    unittest.main()
