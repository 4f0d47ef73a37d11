"""Debian's openocd on the emulated board through its JTAG pins (sevrin-emu --jtag): flashing a
blank board and the run that follows, flash and debug commands, complaints of the flash
interface, the README's bring-up with its SWO capture, gdb through openocd, and bad input on the
link. Everything talks to 127.0.0.1 only; each step bounds its own wait."""
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

from openocd_board import (EmulatedBoard, HOST, QUIET, REPOSITORY, RawClient, adapter_options,
                           TerminalProgram, host_program, idcode_scan, idcodes, image, openocd_command,
                           run_openocd, settle, words_at)
from served_program import poll_until

# The kinds a blank board's trace has: those seen at pins and registers (a board without the
# image's symbols cannot see put, query, fatal, delay or resume).
PIN_EVENTS = {"set", "clear", "adc", "press", "release", "reset", "end"}
DHCSR = 0xE000EDF0
S_HALT = 1 << 17
PAGE = re.compile(r"the live board is at http://127\.0\.0\.1:(\d+)/")


def from_last_reset(trace_text):
    """The trace from its last `reset pin` on, the times counted from it."""
    lines = trace_text.splitlines()
    starts = [k for k, line in enumerate(lines) if line.split()[1:3] == ["reset", "pin"]]
    if not starts:
        return None
    origin = int(lines[starts[-1]].split()[0])
    out = []
    for line in lines[starts[-1]:]:
        time_us, rest = line.split(" ", 1)
        out.append(f"{int(time_us) - origin} {rest}")
    return "\n".join(out) + "\n"


def last_time(path):
    with open(path, encoding="ascii") as f:
        return int(f.read().splitlines()[-1].split()[0])


def cut_at(path, end_us):
    """The trace's events up to end_us, then its end there."""
    with open(path, encoding="ascii") as f:
        lines = [line for line in f.read().splitlines()
                 if int(line.split()[0]) <= end_us and line.split()[1] != "end"]
    with open(path, "w", encoding="ascii") as f:
        f.write("".join(line + "\n" for line in lines) + f"{end_us} end\n")


def pin_events(trace_text):
    return "".join(line + "\n" for line in trace_text.splitlines()
                   if line.split()[1] in PIN_EVENTS)


def reset_vector(output):
    words = words_at(output, 0x08000000)
    return words[1] & ~1 if words else None


class Flashing(unittest.TestCase):
    def test_program_on_a_blank_board_then_its_run_is_the_images_from_the_reset_on(self):
        """The board flashed by openocd, and one that had the image from the start, each given
        openocd's reset: from that reset on, the same events at the same times."""
        with tempfile.TemporaryDirectory() as folder:
            counts = os.path.join(folder, "counts.txt")
            with open(counts, "w", encoding="ascii") as f:
                f.write("1500")  # the same reading however many came before the reset
            traces = {}
            for name, commands in (("flashed", ["program " + image() + " verify reset exit"]),
                                   ("preflashed", ["init", "reset"])):
                trace = os.path.join(folder, name + ".trace")
                with EmulatedBoard("--trace", trace, "--counts", counts,
                                   blank=name == "flashed") as board:
                    status, output = run_openocd(board.port, commands)
                    self.assertEqual(status, 0, output)
                    settle(1.5)  # the image's set-up and its first idle passes
                    code, _, err = board.stop()
                self.assertEqual(code, 0, err)
                if name == "flashed":
                    self.assertIn("** Verified OK **", output)
                with open(trace, encoding="ascii") as f:
                    from_reset = from_last_reset(pin_events(f.read()))
                self.assertIsNotNone(from_reset)
                self.assertGreater(from_reset.count(" adc 1500"), 5, from_reset)
                traces[name] = os.path.join(folder, name + "-from-reset.trace")
                with open(traces[name], "w", encoding="ascii") as f:
                    f.write(from_reset)
            # Both cut at the earlier end: the later run's last events have no partner.
            common_end = min(last_time(path) for path in traces.values())
            for path in traces.values():
                cut_at(path, common_end)
            compared = subprocess.run([host_program("sevrin-compare"), traces["preflashed"],
                                       traces["flashed"]], capture_output=True, text=True,
                                      timeout=60)
            self.assertEqual(compared.returncode, 0, compared.stdout + compared.stderr)

    def test_flash_info_verify_idcode_and_reset_halt_at_the_reset_handler(self):
        with EmulatedBoard() as board:
            status, output = run_openocd(board.port, [
                "init", "flash info 0", "flash verify_image " + image(), "mdw 0xE0042000",
                "reset halt", "mdw 0x08000000 2", "reg pc", "dap info"])
            self.assertEqual(status, 0, output)
            # The ROM table and each of its six components, identified.
            self.assertNotIn("Invalid CID", output)
            for part in ("ROM (ROM Table)", "SCS (System Control Space)", "DWT (Data Watchpoint",
                         "FPB (Flash Patch", "ITM (Instrumentation", "TPIU (Trace Port",
                         "ETM (Embedded Trace)"):
                self.assertIn(part, output)
            self.assertIn("Dual Bank 2048 kiB STM32F42x/43x/469/479 found", output)
            self.assertIn("# 23: 0x001e0000 (0x20000 128kB) not protected", output)
            self.assertIn("verified 13", output)
            self.assertEqual(words_at(output, 0xE0042000), [0x20010419])
            pc = re.search(r"pc \(/32\): (0x[0-9a-f]+)", output)
            self.assertIsNotNone(pc, output)
            self.assertEqual(int(pc.group(1), 16), reset_vector(output))
            code, _, err = board.stop()
            self.assertEqual(code, 0, err)

    def test_a_mass_erase_leaves_the_board_blank(self):
        with EmulatedBoard() as board:
            status, output = run_openocd(board.port, [
                "init", "reset halt", "stm32f2x mass_erase 0", "mdw 0x08000000 4",
                "mdw 0x08100000 4"])
            self.assertEqual(status, 0, output)
            self.assertIn("stm32x mass erase complete", output)
            self.assertEqual(words_at(output, 0x08000000), [0xFFFFFFFF] * 4)
            self.assertEqual(words_at(output, 0x08100000), [0xFFFFFFFF] * 4)
            # After a reset the core finds no vector table and locks up, as a blank chip does.
            status, output = run_openocd(board.port, ["init", "reset", "sleep 200",
                                                      f"mdw {DHCSR:#x}"])
            self.assertEqual(words_at(output, DHCSR)[0] & (1 << 19), 1 << 19, output)  # S_LOCKUP
            code, _, err = board.stop()
            self.assertEqual(code, 0, err)

    def test_a_wrong_key_and_a_program_without_erase_are_complaints(self):
        with EmulatedBoard() as board:
            status, output = run_openocd(board.port, ["init", "reset halt",
                                                      "mww 0x40023C04 0x12345678"])
            self.assertNotEqual(status, 0)
            self.assertIn("Failed to write memory at 0x40023c04", output)
            # Locked until the next reset: the reset unlocks the sequence again.
            status, output = run_openocd(board.port, ["init", "reset halt",
                                                      "flash fillw 0x08000000 0x12345678 1"])
            self.assertIn("Verification error address 0x08000000", output)
            code, _, err = board.stop()
        self.assertEqual(code, 4, err)
        self.assertIn("wrote 0x12345678 to FLASH_KEYR, a wrong key", err)
        self.assertIn("which is not erased", err)


class BringUp(unittest.TestCase):
    """The README's "Bring-up on a board", its adapter line the emulated board's."""

    def bring_up_commands(self):
        with open(os.path.join(REPOSITORY, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme.split("### Bring-up on a board", 1)[1].split("\n## ", 1)[0]
        blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
        self.assertEqual(len(blocks), 2)
        return [self.commands_of(block) for block in blocks]

    @staticmethod
    def commands_of(block):
        """Each command of a block: continued lines joined, comments dropped."""
        joined = block.replace("\\\n", " ")
        return [line.split("  #")[0].strip() for line in joined.splitlines() if line.strip()]

    def test_the_bring_up_lines_capture_a_trace_that_decodes_and_compares(self):
        openocd_block, decode_block = self.bring_up_commands()
        self.assertEqual(openocd_block[0], "rm -f swo.bin")
        line = openocd_block[1]
        self.assertIn("-f board/stm32f429discovery.cfg", line)
        with tempfile.TemporaryDirectory() as folder:
            # The board on the bench, its probe writing the pin into swo.bin; a press after
            # openocd has reset it, the list within a minute of board time at tenfold pace.
            with EmulatedBoard("--swo", os.path.join(folder, "swo.bin"), "--press", "15000",
                               "--pace", "10") as board:
                adapter = " ".join(f'"{a}"' if " " in a else a for a in adapter_options(board.port))
                line = line.replace("-f board/stm32f429discovery.cfg",
                                    adapter + " " + " ".join(f'-c "{q}"' for q in QUIET))
                openocd = TerminalProgram(line, folder)
                # The press 15 s into the board's time, then about 45 s for the measurement and
                # its list, at 10x.
                time.sleep(8)
                self.assertIsNotNone(openocd.ctrl_c())
                output = openocd.output
                code, _, err = board.stop()
            self.assertEqual(code, 0, err)
            self.assertIn("halted due to", output)
            self.assertNotIn("Error", output)
            programs = {"sevrin-swo": host_program("sevrin-swo"),
                        "sevrin-emu": os.environ["SEVRIN_EMU"],
                        "sevrin-compare": host_program("sevrin-compare"),
                        "sevrin.elf": image()}
            for command in decode_block:
                for short, path in programs.items():
                    command = re.sub(rf"(?<![\w/.-]){re.escape(short)}(?![\w.-])", path, command)
                done = subprocess.run(command, shell=True, cwd=folder, capture_output=True,
                                      text=True, timeout=300)
                self.assertEqual(done.returncode, 0, command + "\n" + done.stdout + done.stderr)
                if "sevrin-swo" in command:
                    self.assertIn("the board started from a pin reset", done.stderr)
            with open(os.path.join(folder, "board.trace"), encoding="ascii") as f:
                board_trace = f.read()
            self.assertTrue(board_trace.startswith("0 reset pin\n"), board_trace[:200])
            self.assertIn(" press\n", board_trace)
            self.assertIn("mmHg-korot", board_trace)


class DebuggerShortcut(unittest.TestCase):
    """--debugger stands for openocd's trace set-up: both leave the same registers."""

    REGISTERS = {"DEMCR": 0xE000EDFC, "DBGMCU_CR": 0xE0042004, "DBGMCU_APB1_FZ": 0xE0042008,
                 "TPIU_CSPSR": 0xE0040004, "TPIU_ACPR": 0xE0040010, "TPIU_SPPR": 0xE00400F0,
                 "TPIU_FFCR": 0xE0040304, "ITM_TCR": 0xE0000E80, "ITM_TER": 0xE0000E00}

    def registers(self, board, set_up):
        reads = [f"mdw {address:#x}" for address in self.REGISTERS.values()]
        status, output = run_openocd(board.port, ["init"] + set_up + reads)
        self.assertEqual(status, 0, output)
        return {name: words_at(output, address) for name, address in self.REGISTERS.items()}

    def test_debugger_sets_the_registers_that_openocds_tpiu_and_itm_commands_set(self):
        with EmulatedBoard() as board:
            by_openocd = self.registers(board, [
                "stm32f4x.tpiu configure -protocol uart -traceclk 180000000 -pin-freq 2000000 "
                "-output external", "stm32f4x.tpiu enable", "itm port 0 on"])
            board.stop()
        with EmulatedBoard("--debugger") as board:
            by_shortcut = self.registers(board, [])
            board.stop()
        self.assertEqual(by_shortcut, by_openocd)
        self.assertEqual(by_openocd["TPIU_ACPR"], [89])


class GdbThroughOpenocd(unittest.TestCase):
    @staticmethod
    def reset_handler():
        with open(image(), "rb") as f:
            data = f.read()
        # The ELF's entry point: the reset handler (Thumb bit set).
        return int.from_bytes(data[24:28], "little") & ~1

    def test_the_gdb_session_of_the_gdb_tier_through_openocds_server(self):
        with EmulatedBoard(blank=True) as board:
            openocd = subprocess.Popen(
                openocd_command(board.port, ["init"], ["gdb_port 0", "tcl_port disabled",
                                                       "telnet_port disabled"]),
                cwd=REPOSITORY, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                gdb_port = None
                for line in openocd.stderr:
                    match = re.search(r"Listening on port (\d+) for gdb connections", line)
                    if match:
                        gdb_port = int(match.group(1))
                        break
                self.assertIsNotNone(gdb_port)
                commands = [
                    "set pagination off", "set confirm off",
                    f"target extended-remote {HOST}:{gdb_port}", "monitor reset halt", "load",
                    "monitor reset halt", "break sevrin", "continue", "bt",
                    "break monitor::monitoring_pass", "continue", "print this->x_pos",
                    "watch -location this->x_pos", "delete 2", "step", "info registers pc",
                    "delete", "watch 'stm32::tick_kernel::state'.ticks", "continue", "delete",
                    "monitor reset halt", "maintenance flush register-cache", "info registers pc",
                    "detach"]
                arguments = ["gdb-multiarch", "-batch", "-nx"]
                for command in commands:
                    arguments += ["-ex", command]
                done = subprocess.run(arguments + [image()], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, timeout=180)
                output = done.stdout
            finally:
                openocd.terminate()  # on no terminal openocd ends by SIGTERM, not SIGINT
                openocd.communicate(timeout=30)
            self.assertIn("Transfer rate", output)
            self.assertIn("Breakpoint 1, sevrin ()", output)
            self.assertIn("#0  sevrin ()", output)
            self.assertRegex(output, r"Breakpoint 2(\.\d)?, monitor::monitoring_pass")
            self.assertRegex(output, r"\$1 = \d+")
            self.assertIn("Hardware watchpoint 3: -location this->x_pos", output)
            # The kernel's tick counter, written by SysTick's handler: the DWT's comparator.
            self.assertRegex(output, r"Hardware watchpoint 4: 'stm32::tick_kernel::state'\.ticks"
                                     r"\n\nOld value = (\d+)\nNew value = \d+")
            # The step left the breakpoint's line; the reset put the core at the reset handler.
            pcs = re.findall(r"pc +(0x[0-9a-f]+)", output)
            self.assertEqual(len(pcs), 2, output)
            second = re.search(r"Breakpoint 2 at (0x[0-9a-f]+)", output)
            self.assertNotEqual(int(pcs[0], 16), int(second.group(1), 16))
            self.assertEqual(int(pcs[1], 16) & ~1, self.reset_handler())
            code, _, err = board.stop()
            self.assertEqual(code, 0, err)


class BadInput(unittest.TestCase):
    """Nothing a client sends wedges the board: after each, openocd attaches and reads memory."""

    def assert_openocd_attaches(self, board):
        status, output = run_openocd(board.port, ["init", "mdw 0xE0042000"])
        self.assertEqual(status, 0, output)
        self.assertEqual(words_at(output, 0xE0042000), [0x20010419], output)

    def test_garbage_a_scan_cut_short_and_a_client_gone_in_a_scan(self):
        with EmulatedBoard() as board:
            client = RawClient(board.port)
            client.send(bytes(b for b in range(256) if chr(b) not in "01234567RrstuBbQ"))
            scan = idcode_scan()
            client.send(scan)
            replies = client.receive(scan.count(b"R"))
            # Unknown bytes are skipped: the scan after them reads both IDCODEs.
            self.assertEqual(idcodes(replies), (0x4BA00477, 0x06419041))
            client.send(scan[: len(scan) // 2])  # cut in the middle of the DR scan
            client.receive(scan[: len(scan) // 2].count(b"R"))
            client.send(scan)
            self.assertEqual(idcodes(client.receive(scan.count(b"R"))), (0x4BA00477, 0x06419041))
            client.send(b"u" + scan[: len(scan) // 3])  # both resets held, and gone in a scan
            client.close()
            self.assert_openocd_attaches(board)
            code, _, err = board.stop()
            self.assertEqual(code, 0, err)

    def test_openocd_killed_while_programming_then_another_programs(self):
        with EmulatedBoard() as board:
            openocd = subprocess.Popen(openocd_command(
                board.port, ["program " + image() + " verify reset exit"]), cwd=REPOSITORY,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            for line in openocd.stdout:
                if "Programming Started" in line:
                    break
            time.sleep(0.3)
            openocd.kill()
            openocd.communicate(timeout=30)
            status, output = run_openocd(board.port, ["program " + image() + " verify reset"])
            self.assertEqual(status, 0, output)
            self.assertIn("** Verified OK **", output)
            board.stop()

    def test_an_unmapped_address_is_a_sticky_error_and_the_run_goes_on(self):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "board.trace")
            with EmulatedBoard("--trace", trace) as board:
                status, output = run_openocd(board.port, [
                    "init", "catch {mdw 0x60000000}", "mdw 0x08000000"])
                self.assertEqual(status, 0, output)
                self.assertIn("STICKY ERROR", output)
                self.assertIn("Failed to read memory at 0x60000000", output)
                # The sticky error cleared, the next access answers.
                self.assertIsNotNone(words_at(output, 0x08000000), output)
                settle(1.0)
                code, _, err = board.stop()
            self.assertEqual(code, 0, err)
            with open(trace, encoding="ascii") as f:
                lines = f.read().splitlines()
            # The image ran on: its idle passes, a reading every 120 ms or so, to the end.
            self.assertGreater(sum(" adc " in line for line in lines), 10)
            self.assertGreater(int(lines[-1].split()[0]), 1_000_000)

    def test_a_dhcsr_write_without_the_key_is_ignored(self):
        with EmulatedBoard() as board:
            status, output = run_openocd(board.port, [
                "init", "mww 0xE000EDF0 0x00000003", "sleep 50", f"mdw {DHCSR:#x}"])
            self.assertEqual(status, 0, output)
            self.assertEqual(words_at(output, DHCSR)[0] & S_HALT, 0, output)
            code, _, err = board.stop()
            self.assertEqual(code, 0, err)

    def test_a_second_client_is_refused_while_one_is_attached(self):
        with EmulatedBoard() as board:
            first = RawClient(board.port)
            scan = idcode_scan()
            first.send(scan)
            self.assertEqual(idcodes(first.receive(scan.count(b"R"))), (0x4BA00477, 0x06419041))
            second = RawClient(board.port)
            self.assertTrue(second.closed_by_server())
            status, output = run_openocd(board.port, ["init"])
            self.assertNotEqual(status, 0)
            first.close()
            second.close()
            poll_until(lambda: run_openocd(board.port, ["init"])[0] == 0, 10)
            self.assert_openocd_attaches(board)
            code, _, err = board.stop()
            self.assertEqual(code, 0, err)

    def test_a_port_in_use_is_refused_with_status_2(self):
        with EmulatedBoard() as board:
            done = subprocess.run([os.environ["SEVRIN_EMU"], image(), "--jtag", str(board.port)],
                                  capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 2)
            self.assertIn(f"cannot serve JTAG on 127.0.0.1:{board.port}", done.stderr)
            board.stop()


def page_get(port, path):
    with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=5) as reply:
        return reply.read().decode()


class WithThePage(unittest.TestCase):
    """--jtag with --serve: the page watches the board that openocd resets, halts and resumes."""

    def test_the_page_follows_openocds_reset_halt_and_resume_and_ctrl_c_ends_both(self):
        with EmulatedBoard("--serve", f"{HOST}:0") as board:
            page = int(PAGE.search(board.process.stdout.readline()).group(1))

            def state():
                return json.loads(page_get(page, "/api/state"))

            self.assertEqual(state()["debugger"], {"attached": False, "core": "running"})
            openocd = subprocess.Popen(
                openocd_command(board.port, ["init", "reset halt", "sleep 1500", "resume",
                                             "sleep 500", "shutdown"]),
                cwd=REPOSITORY, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            # The page answers all along; each answer within its own timeout.
            seen = []
            deadline = time.monotonic() + 120
            while openocd.poll() is None and time.monotonic() < deadline:
                seen.append(state())
                time.sleep(0.05)
            output, _ = openocd.communicate(timeout=30)
            self.assertEqual(openocd.returncode, 0, output)
            halted = [s["time_us"] for s in seen if s["debugger"]["core"] == "halted"]
            # Halted, the core runs nothing but the board's time goes on.
            self.assertGreater(len(halted), 1, seen[-1])
            self.assertGreater(halted[-1], halted[0])
            self.assertTrue(any(s["debugger"]["attached"] for s in seen))
            after = state()
            self.assertEqual(after["debugger"], {"attached": False, "core": "running"})
            self.assertEqual(after["reset_cause"], "pin")
            self.assertIn("reset pin", page_get(page, "/api/trace.txt"))
            # Resumed from the reset vector, the image starts up and draws its idle screen again.
            self.assertTrue(poll_until(lambda: state()["phase"] == "idle"
                                       and state()["screen_updates"] > after["screen_updates"],
                                       10), state())
            # An adapter that holds the chip in reset: the board's time stands, the page answers,
            # and Ctrl-C ends the run all the same.
            client = RawClient(board.port)
            client.send(b"u")
            held = poll_until(lambda: (s := state())["debugger"]["core"] == "held in reset" and s,
                              10)
            self.assertTrue(held, state())
            settle(0.3)
            self.assertEqual(state()["time_us"], held["time_us"])
            code, out, err = board.stop(timeout=10)
            client.close()
            self.assertEqual(code, 0, err)
            self.assertIn("stopped at", out)

    def test_a_blank_board_with_the_page_waits_locked_up_for_the_debugger(self):
        with EmulatedBoard("--serve", f"{HOST}:0", blank=True) as board:
            page = int(PAGE.search(board.process.stdout.readline()).group(1))
            state = json.loads(page_get(page, "/api/state"))
            self.assertEqual(state["debugger"], {"attached": False, "core": "locked up"})
            status, output = run_openocd(board.port, ["init", "mdw 0x08000000"])
            self.assertEqual(status, 0, output)
            self.assertEqual(words_at(output, 0x08000000), [0xFFFFFFFF], output)
            code, _, err = board.stop(timeout=10)
            self.assertEqual(code, 0, err)


class CommandLine(unittest.TestCase):
    def test_what_jtag_does_not_take_is_refused_before_the_run(self):
        cases = [(["--jtag", "0", "--gdb", "0"], "--jtag takes no --gdb"),
                 (["--jtag", "0", "--serve", "0", "--pace", "2"], "--serve takes no --pace"),
                 (["--pace", "10"], "--pace is for --jtag"),
                 (["--jtag", "0", "--pace", "3"], "'3' is not 1, 2, 5, 10, 50 or max"),
                 (["--jtag", "0", "--pace", "0"], "'0' is not 1, 2, 5, 10, 50 or max"),
                 (["--jtag", "256.0.0.1:0"], "256.0.0.1")]
        for options, reason in cases:
            with self.subTest(options=options):
                done = subprocess.run([os.environ["SEVRIN_EMU"], image(), *options],
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(reason, done.stderr)


if __name__ == "__main__":
    unittest.main()
