"""gdb-multiarch on the real image served by sevrin-emu --gdb, as a developer would use it:
breakpoints, locals, peripheral registers, watchpoints, steps, Ctrl-C and the monitor commands;
and the server's own rules (a port in use, one client at a time, bad input)."""
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from coverage_option import coverage_options
from gdb_board import (BlankBoard, EmulatedBoard, InteractiveGdb, RawClient, framed, parse_array,
                       printed, read_trace, run_gdb)

GPIOD_ODR = 0x4002_0C14
DRIVE_LINES = 0xF000  # PD12 valve, PD13 motor, PD14 enable_a, PD15 enable_b


def odr_values(output):
    """Each value gdb's x/wx showed of GPIOD's ODR, in order."""
    return [int(v, 16) for v in re.findall(r"^0x40020c14:\s+0x([0-9a-f]{8})", output, re.M)]


class GdbSession(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.trace = os.path.join(self.folder.name, "trace.txt")

    def tearDown(self):
        self.folder.cleanup()

    def test_a_break_at_the_main_procedure_then_the_samples_of_a_measurement(self):
        with EmulatedBoard("--press", "1000", "--until", "120000", "--trace", self.trace) as board:
            output = run_gdb(board.port, [
                "break sevrin", "continue",
                "break monitor::list_korotkoff_points", "continue",
                "print this->x_pos", "print this->pressurearray.slots_._M_elems", "kill"])
            status, _, err = board.finish()
        self.assertEqual(status, 0, err)
        self.assertIn("Breakpoint 1, sevrin ()", output)
        self.assertIn("Breakpoint 2, monitor::list_korotkoff_points", output)
        count = int(printed(output, 1))
        samples = parse_array(printed(output, 2))
        self.assertGreater(count, 100)
        self.assertEqual(len(samples), 201)
        self.assertEqual(samples[count:], [0] * (201 - count))
        # They are the readings the recording put on the screen, its last ones before the stop.
        readings = [int(re.match(r'\d+ put 0 0 "(\d+) mmHg', line).group(1))
                    for line in read_trace(self.trace) if ' put 0 0 "' in line]
        self.assertEqual(samples[:count], readings[-count:])

    def test_gpiods_output_register_shows_the_drive_lines_of_each_phase(self):
        # After the idle pass's clear, during the inflation (all high), in the recording (the
        # release pattern: the valve held shut and enable_a).
        with EmulatedBoard("--press", "1000", "--until", "120000") as board:
            output = run_gdb(board.port, [
                "break monitor::monitoring_pass", "continue", "continue", "delete",
                "x/wx 0x40020c14",
                "break monitor::inflate", "continue", "x/wx 0x40020c14",
                "break monitor::record", "continue", "x/wx 0x40020c14", "kill"])
            board.finish()
        self.assertEqual([v & DRIVE_LINES for v in odr_values(output)], [0x0000, 0xF000, 0x5000])

    def test_a_watchpoint_on_the_press_latch_hits_when_monitor_press_raises_it(self):
        latch = "stm32::user_button::state.latch.pressed_"
        with EmulatedBoard("--until", "30000", "--trace", self.trace) as board:
            # From the second idle pass, once the button's debounce from start-up (250 ms) has
            # passed: each pass's query reads the latch, a press raises it, the next query takes
            # it (the measurement it starts comes after the run's end).
            output = run_gdb(board.port, [
                "break monitor::monitoring_pass", "continue", "continue", "delete",
                f"awatch {latch}", "continue", "delete",
                f"rwatch {latch}", "continue", "delete",
                f"watch {latch}", "monitor press 50000", "continue", "continue", "kill"])
            board.finish()
        seen = [output.find(f"Hardware access (read/write) watchpoint 2: {latch}\n\nValue = false"),
                output.find(f"Hardware read watchpoint 3: {latch}\n\nValue = false"),
                output.find(f"Hardware watchpoint 4: {latch}\n\nOld value = false\nNew value = true"),
                output.find(f"Hardware watchpoint 4: {latch}\n\nOld value = true\nNew value = false")]
        self.assertGreaterEqual(seen[0], 0, output)
        self.assertEqual(seen, sorted(seen), output)
        # The queries read the latch and take it, in the button's driver.
        for at in (seen[0], seen[1], seen[3]):
            self.assertIn("stm32::user_button::has_been_pressed ()", output[at:at + 400])
        pressed_at = re.search(r"press: PA0 high from (\d+)\.\d+ us for 50000 us", output)
        self.assertTrue(pressed_at, output)
        presses = [line for line in read_trace(self.trace) if line.endswith(" press")]
        self.assertEqual(presses, [f"{pressed_at.group(1)} press"])

    def test_steps_through_the_safe_state_after_monitor_fail_adc(self):
        steps = []
        for _ in range(8):
            steps += ["stepi", "x/i $pc", "x/wx 0x40020c14"]
        with EmulatedBoard("--press", "1000", "--until", "60000") as board:
            output = run_gdb(board.port, [
                "break monitor::inflate", "continue", "monitor fail adc",
                "break board::enter_safe_state", "continue", "x/i $pc", "x/wx 0x40020c14",
                *steps,
                "delete", "watch stm32::fatal_error::state.line", "continue",
                "print stm32::fatal_error::state", "kill"])
            board.finish()
        self.assertIn("fault adc put in at", output)
        self.assertIn("board::enter_safe_state ()", output)
        lines = [v & DRIVE_LINES for v in odr_values(output)]
        self.assertEqual(lines[0], 0xF000)  # still pumping at the entry
        # One step, the store to BSRR, takes all four lines low at once; they stay low.
        change = lines.index(0)
        self.assertGreater(change, 1)
        self.assertEqual(lines[change:], [0] * (len(lines) - change))
        shown = re.findall(r"=> 0x[0-9a-f]+ <[^>]*>:\t(\S+)", output)
        self.assertRegex(shown[change - 1], r"^str", output)
        self.assertRegex(printed(output, 1),
                         r'entered = true, message = 0x[0-9a-f]+ "conversion did not end"')

    def test_ctrl_c_interrupts_the_running_image_and_it_goes_on_after_continue(self):
        with EmulatedBoard("--until", "3600000", "--trace", self.trace) as board:
            with InteractiveGdb(board.port, ["continue", "monitor time", "continue",
                                             "monitor time"]) as gdb:
                self.assertTrue(gdb.wait_for("sevrin_reset_handler"), gdb.output)
                time.sleep(1.5)
                gdb.interrupt()
                self.assertTrue(gdb.wait_for("Program received signal SIGINT"), gdb.output)
                self.assertTrue(gdb.wait_for("since power-up"), gdb.output)
                time.sleep(1.5)
                gdb.interrupt()
                self.assertTrue(gdb.wait_for("Program received signal SIGINT", 2), gdb.output)
                output = gdb.finish()
            status, _, err = board.finish()
        self.assertEqual(status, 0, err)
        times = [float(t) for t in re.findall(r"^(\d+\.\d+) us since power-up", output, re.M)]
        self.assertEqual(len(times), 2, output)
        self.assertGreater(times[0], 0)
        self.assertGreater(times[1], times[0])
        # gdb's quit ended the run where it stood.
        end = read_trace(self.trace)[-1]
        self.assertRegex(end, r"^\d+ end$")
        self.assertGreaterEqual(int(end.split()[0]), int(times[1]))

    def test_a_run_continued_under_gdb_gives_the_trace_and_screen_of_one_without(self):
        scenario = ["--press", "1000", "--after-listing", "1000", "--until", "180000"]
        alone = [os.path.join(self.folder.name, name) for name in ("alone.txt", "alone.png")]
        under_gdb = [os.path.join(self.folder.name, name) for name in ("gdb.txt", "gdb.png")]
        done = subprocess.run([os.environ["SEVRIN_EMU"], os.environ["SEVRIN_IMAGE"], *scenario,
                               "--trace", alone[0], "--screen", alone[1],
                               *coverage_options("gdb")],
                              stdout=subprocess.DEVNULL, timeout=300, check=False)
        self.assertEqual(done.returncode, 0)
        with EmulatedBoard(*scenario, "--trace", under_gdb[0], "--screen", under_gdb[1]) as board:
            output = run_gdb(board.port, ["continue"])
            status, _, err = board.finish()
        self.assertEqual(status, 0, err)
        self.assertIn("exited normally", output)
        self.assertEqual(read_trace(under_gdb[0]), read_trace(alone[0]))
        with open(alone[1], "rb") as a, open(under_gdb[1], "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_the_monitor_commands(self):
        with EmulatedBoard("--until", "30000", "--trace", self.trace) as board:
            output = run_gdb(board.port, [
                "monitor time", "break sevrin", "continue", "monitor time", "monitor reset",
                # gdb keeps the registers it read until told they changed behind its back.
                "maintenance flush register-cache", "info registers pc", "continue",
                "monitor fail nothing", "monitor press 0", "monitor press", "monitor press",
                "monitor bogus", "kill"])
            board.finish()
        self.assertIn("0.000 us since power-up", output)
        self.assertRegex(output, r"reset: the core stands at the reset vector, 0x[0-9a-f]{8}")
        reset_vector = int(re.search(r"reset vector, (0x[0-9a-f]{8})", output).group(1), 16)
        self.assertEqual(int(re.search(r"^pc\s+(0x[0-9a-f]+)", output, re.M).group(1), 16),
                         reset_vector)
        self.assertEqual(output.count("Breakpoint 1, sevrin ()"), 2, output)
        self.assertIn("fail: no fault 'nothing': one of adc, hse, pll", output)
        self.assertIn("press: the width is a whole number of microseconds", output)
        self.assertIn("press: the button is still down", output)
        self.assertIn("monitor commands:", output)
        self.assertTrue(any(line.endswith(" reset software") for line in read_trace(self.trace)))


class GdbLoadsFlash(unittest.TestCase):
    """The memory map, and gdb's load into a blank board's flash through the flash interface."""

    # The regions info mem lists: (low, high, attributes).
    REGIONS = [("0x08000000", "0x08010000", "flash blocksize 0x4000"),
               ("0x08010000", "0x08020000", "flash blocksize 0x10000"),
               ("0x08020000", "0x08100000", "flash blocksize 0x20000"),
               ("0x08100000", "0x08110000", "flash blocksize 0x4000"),
               ("0x08120000", "0x08200000", "flash blocksize 0x20000"),
               ("0x10000000", "0x10010000", "rw"), ("0x20000000", "0x20030000", "rw"),
               ("0x40000000", "0x60000000", "rw"), ("0x1fff0000", "0x1fff7c00", "ro")]

    def test_info_mem_shows_the_map_and_load_flashes_an_image_that_runs(self):
        with BlankBoard("--until", "3000") as board:
            output = run_gdb(board.port, [
                "info mem", "x/2wx 0x08000000", "x/hx 0x1fff7a22", "x/wx 0xe0042000", "load",
                "compare-sections", "monitor time",
                "monitor reset", "break sevrin", "continue", "kill"])
            status, _, err = board.finish()
        self.assertEqual(status, 0, err)
        for low, high, attributes in self.REGIONS:
            self.assertRegex(output, rf"{low} {high} {attributes}")
        self.assertRegex(output, r"0x8000000[^:]*:\s+0xffffffff\s+0xffffffff")  # blank
        self.assertRegex(output, r"0x1fff7a22:\s+0x0800")  # 2048 KB of flash
        self.assertRegex(output, r"0xe0042000:\s+0x20010419")  # DEV_ID 0x419, revision 3
        self.assertNotIn("Load failed", output)
        self.assertIn("Start address 0x", output)
        for section in (".vector_table", ".text", ".data"):
            self.assertRegex(output, rf"Section {re.escape(section)}, range .*: matched")
        # The erase of sector 0 and the program of each word take the data sheet's time.
        self.assertGreaterEqual(float(re.search(r"([\d.]+) us since power-up", output).group(1)),
                                250_000 + 16 * (13_000 // 4))
        self.assertIn("Breakpoint 1, sevrin ()", output)

    def test_a_load_into_a_locked_flash_interface_fails_with_a_reason(self):
        with BlankBoard("--until", "3000") as board:
            output = run_gdb(board.port, ["set {int}0x40023C04 = 1", "load", "kill"])
            status, _, err = board.finish()
        self.assertIn("Error erasing flash with vFlashErase packet", output)
        self.assertIn("locked until the next reset", err)
        self.assertEqual(status, 4, err)  # the wrong key is a complaint


class GdbServerRules(unittest.TestCase):

    def test_a_port_in_use_is_refused_before_the_run(self):
        with socket.socket() as taken, tempfile.TemporaryDirectory() as folder:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            trace = os.path.join(folder, "trace.txt")
            run = subprocess.run([os.environ["SEVRIN_EMU"], os.environ["SEVRIN_IMAGE"], "--gdb",
                                  str(port), "--trace", trace],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=60, check=False)
            said = f"{run.stdout}status {run.returncode}\n"
            self.assertRegex(said, rf"^sevrin-emu: cannot serve gdb on 127\.0\.0\.1:{port}: .*in use"
                                   r"\nstatus 2\n$")
            self.assertFalse(os.path.exists(trace))

    def test_one_client_at_a_time_and_bad_input_ends_nothing(self):
        with EmulatedBoard("--until", "2000") as board:
            first = RawClient(board.port)
            first.send(b"noise\x7f$cut off")
            first.send(framed("qTStatus") + b"$?#00")
            self.assertEqual(first.receive_until(b"#00-"), b"-+$#00-")
            first.send(framed("m8000000,zz"))
            self.assertEqual(first.receive_until(framed("E01")), b"+" + framed("E01"))
            second = RawClient(board.port)
            self.assertTrue(second.closed_by_server())
            first.send(framed("?"))
            self.assertEqual(first.receive_until(framed("S05")), b"+" + framed("S05"))
            first.close()
            # gdb attaches once the first has gone (it may have to try again if it comes first).
            for _ in range(5):
                output = run_gdb(board.port, ["continue"])
                if "exited normally" in output:
                    break
                time.sleep(0.2)
            self.assertIn("exited normally", output)
            status, _, err = board.finish()
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main()
