#!/usr/bin/env python3
"""Plausible bugs of the chip code, each put into a copy of the firmware alone: the fourth tier
(the image on the emulated board, built from the unchanged tree) must fail on every one.

The register tests check our drivers against values we wrote down ourselves; a mistake in our
belief about the chip passes them. The emulated board stands apart: its models follow the
reference manual and the datasheets. This table is the proof that it judges.

    tests/emulated_board/firmware_mutants.py HOST_BUILD [--jobs N] [--only NAME]... [--check]

HOST_BUILD holds the fourth tier's test binary (e.g. build/host-release). --check only makes
sure that every mutation still applies to the sources (each text is found exactly once).
Exit status 0 when every mutant was caught (or, with --check, applies), 1 otherwise, 2 on bad
use.
"""

import argparse
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


class Mutant:
    def __init__(self, name, why, edits):
        self.name = name
        self.why = why
        self.edits = edits  # (file, text, replacement), each text found exactly once


MUTANTS = [
    Mutant("spi-clock-45mhz", "SPI5 at APB2 / 2 = 45 MHz (BR 000), beyond the panel's 10 MHz",
           [("src/board/stm32f429/lcd_panel.cpp", "0b011U << bits::br_shift",
             "0b000U << bits::br_shift")]),
    Mutant("spi-lsb-first", "SPI5 sends the least significant bit first (LSBFIRST)",
           [("src/board/stm32f429/lcd_panel.cpp", "bits::ssm | bits::ssi;",
             "bits::ssm | bits::ssi | mmio::bit(7);")]),
    Mutant("spi-clock-idles-high", "SPI5 with CPOL 1: mode 2, not the panel's mode 0",
           [("src/board/stm32f429/lcd_panel.cpp", "bits::ssm | bits::ssi;",
             "bits::ssm | bits::ssi | mmio::bit(1);")]),
    Mutant("reset-cause-pin-flag",
           "the power-on test reads PINRSTF, which every reset sets: 5 ms for the panel after a "
           "watchdog reset",
           [("src/board/stm32f429/reset_cause.hpp", "(flags & registers::rcc_bits::porrstf)",
             "(flags & (registers::rcc_bits::porrstf >> 1U))")]),
    Mutant("flash-latency-late", "FLASH_ACR's 5 wait states written after the switch to 180 MHz",
           [("src/board/stm32f429/clock_tree.cpp",
             "    // The wait states before the faster clock; the new latency holds once it reads back.\n"
             "    registers::flash_block& flash = registers::flash();\n"
             "    flash.acr = flash_latency_5 | flash_bits::prften | flash_bits::icen | flash_bits::dcen;\n"
             "    board::check((flash.acr & flash_bits::latency) == flash_latency_5, \"flash latency not held\");\n"
             "\n"
             "    const std::uint32_t cycles_at_switch = itm_trace::cycles();\n"
             "    rcc.cfgr = (rcc.cfgr & ~rcc_bits::sw) | rcc_bits::sw_pll;\n"
             "    wait_for(rcc.cfgr, rcc_bits::sws, rcc_bits::sws_pll, \"PLL not the system clock\");\n",
             "    const std::uint32_t cycles_at_switch = itm_trace::cycles();\n"
             "    rcc.cfgr = (rcc.cfgr & ~rcc_bits::sw) | rcc_bits::sw_pll;\n"
             "    wait_for(rcc.cfgr, rcc_bits::sws, rcc_bits::sws_pll, \"PLL not the system clock\");\n"
             "    registers::flash_block& flash = registers::flash();\n"
             "    flash.acr = flash_latency_5 | flash_bits::prften | flash_bits::icen | flash_bits::dcen;\n"
             "    board::check((flash.acr & flash_bits::latency) == flash_latency_5, \"flash latency not held\");\n")]),
    Mutant("recording-period-191ms", "a sample every 191 ms instead of 190",
           [("src/monitor.hpp", "recording_period_ms = 190;", "recording_period_ms = 191;")]),
    Mutant("division-by-zero", "a division by zero in the code of every reading",
           [("src/sevrin.cpp", "    raw = adc::conversion_value(converter);\n",
             "    static volatile std::uint32_t divisor = 0;\n"
             "    raw = adc::conversion_value(converter) + raw / divisor;\n")]),
    Mutant("pll-n-field-shifted", "PLLN written one bit too low in PLLCFGR (VCO at half speed)",
           [("src/board/stm32f429/clock_tree.cpp", "pllm | plln << 6 |", "pllm | plln << 5 |"),
            ("src/board/stm32f429/clock_tree.cpp", "static_assert(pllcfgr == 0x0740'5A08);",
             "static_assert(pllcfgr == 0x0740'2D08);")]),
    Mutant("pll-vco-input-low",
           "PLLM 10 and PLLN 450: 180 MHz still, from a VCO input of 0.8 MHz and an N above 432",
           [("src/board/stm32f429/clock_tree.cpp", "inline constexpr std::uint32_t pllm = 8;",
             "inline constexpr std::uint32_t pllm = 10;"),
            ("src/board/stm32f429/clock_tree.cpp", "inline constexpr std::uint32_t plln = 360;",
             "inline constexpr std::uint32_t plln = 450;"),
            ("src/board/stm32f429/clock_tree.cpp", "static_assert(pllcfgr == 0x0740'5A08);",
             "static_assert(pllcfgr == 0x0740'708A);")]),
    Mutant("adc-sampling-time-shifted",
           "the sampling time written one channel off in SMPR2 (3 cycles on channel 5)",
           [("src/board/stm32f429/adc.cpp",
             "const unsigned shift = 3U * (low ? entry.channel : entry.channel - 10U);",
             "const unsigned shift = 3U * (low ? entry.channel + 1U : entry.channel - 10U);")]),
    Mutant("adc-clock-45mhz", "the converter clocked at APB2 / 2 = 45 MHz, beyond its 36 MHz",
           [("src/sevrin.cpp", "adc::adc_prescalars::pclk2_div_4,",
             "adc::adc_prescalars::pclk2_div_2,")]),
    Mutant("exti-falling-edge", "the button's interrupt on the falling edge of PA0",
           [("src/board/stm32f429/user_button.cpp",
             "        exti.ftsr = (exti.ftsr & ~line_0) | other_edge;\n"
             "        exti.rtsr = exti.rtsr | line_0;\n",
             "        exti.rtsr = (exti.rtsr & ~line_0) | other_edge;\n"
             "        exti.ftsr = exti.ftsr | line_0;\n")]),
    Mutant("systick-reload-off-by-one", "SysTick reloads every 180,001 cycles",
           [("src/board/stm32f429/tick_kernel.hpp", "inline constexpr std::uint32_t reload = 179'999;",
             "inline constexpr std::uint32_t reload = 180'000;"),
            ("src/board/stm32f429/tick_kernel.hpp",
             "static_assert(reload + 1 == kernel::ticks_per_millisecond);",
             "static_assert(reload == kernel::ticks_per_millisecond);")]),
    Mutant("watchdog-reload-doubled", "the watchdog's reload 1023: a period of 1.02 s at 32 kHz",
           [("src/board/stm32f429/watchdog.hpp", "inline constexpr std::uint32_t reload = 511;",
             "inline constexpr std::uint32_t reload = 1023;"),
            ("src/board/stm32f429/watchdog.hpp", "static_assert(period_lsi_cycles == 16'384);",
             "static_assert(period_lsi_cycles == 32'768);")]),
    Mutant("ltdc-front-porch-long", "the LTDC's total height one line more (VFP 5, not 4)",
           [("src/board/stm32f429/lcd_std_out.cpp",
             "inline constexpr std::uint32_t twcr = 279U << 16 | 327U;",
             "inline constexpr std::uint32_t twcr = 279U << 16 | 328U;"),
            ("src/board/stm32f429/lcd_std_out.cpp", "twcr == 0x0117'0147);",
             "twcr == 0x0117'0148);")]),
    Mutant("itm-fifo-unchecked",
           "the trace writes its queue to the stimulus port without waiting for the FIFO's room",
           [("src/board/stm32f429/itm_trace.cpp",
             "while (state.head != state.tail && (itm.stim[0] & registers::debug_bits::fifo_ready) != 0) {",
             "while (state.head != state.tail) {")]),
    Mutant("trace-drop-count-kept", "the trace's count of dropped records never cleared",
           [("src/board/stm32f429/itm_trace.cpp",
             "        push(records::header(kind::dropped, state.dropped));\n        state.dropped = 0;\n",
             "        push(records::header(kind::dropped, state.dropped));\n")]),
    Mutant("cycle-counter-not-set", "the cycle counter enabled without its start value: each time "
           "0.875 us early, and after a watchdog reset counting on from before it",
           [("src/board/stm32f429/itm_trace.hpp",
             "        registers::dwt().cyccnt = cycles_before_counter;\n", "")]),
    Mutant("dwt-cyccntena-wrong-bit", "the cycle counter enabled by DWT_CTRL bit 1, not bit 0",
           [("src/board/stm32f429/registers/debug.hpp",
             "inline constexpr std::uint32_t cyccntena = mmio::bit(0);",
             "inline constexpr std::uint32_t cyccntena = mmio::bit(1);")]),
]


def apply(mutant, tree):
    """Applies the mutant's edits under tree; the reason if one does not apply."""
    for file, text, replacement in mutant.edits:
        path = tree / file
        source = path.read_text()
        count = source.count(text)
        if count != 1:
            return f"{file}: the text to change is found {count} times, not once"
        path.write_text(source.replace(text, replacement))
    return None


def copy_sources(into):
    files = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True,
                           capture_output=True).stdout.decode().split("\0")
    for name in filter(None, files):
        target = into / name
        target.parent.mkdir(parents=True, exist_ok=True)
        source = ROOT / name
        if source.is_file():
            shutil.copy2(source, target)


def failed_tests(output):
    return sorted(set(re.findall(r"^\[  FAILED  \] (\w+\.\w+)", output, re.MULTILINE)))


def run_mutant(mutant, tier, build_jobs):
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix=f"sevrin-mutant-{mutant.name}-") as scratch:
        tree = pathlib.Path(scratch)
        copy_sources(tree)
        reason = apply(mutant, tree)
        if reason:
            return mutant, "does not apply", reason, time.monotonic() - started
        build = tree / "build" / "firmware"
        configure = subprocess.run(["cmake", "--preset", "firmware"], cwd=tree,
                                   capture_output=True, text=True)
        made = configure.returncode == 0 and subprocess.run(
            ["cmake", "--build", str(build), "--target", "sevrin.elf", "-j", str(build_jobs)],
            cwd=tree, capture_output=True, text=True).returncode == 0
        image = build / "src" / "board" / "stm32f429" / "sevrin.elf"
        if not made or not image.exists():
            return mutant, "did not build", "", time.monotonic() - started
        env = dict(os.environ, SEVRIN_IMAGE=str(image))
        try:
            ran = subprocess.run([str(tier)], env=env, capture_output=True, text=True,
                                 timeout=900)
        except subprocess.TimeoutExpired:
            return mutant, "caught", "the tier did not finish", time.monotonic() - started
        if ran.returncode == 0:
            return mutant, "NOT CAUGHT", "", time.monotonic() - started
        return mutant, "caught", ", ".join(failed_tests(ran.stdout)), time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host_build", type=pathlib.Path)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 4))
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    chosen = [m for m in MUTANTS if not args.only or m.name in args.only]
    unknown = set(args.only) - {m.name for m in MUTANTS}
    if unknown or args.jobs < 1:
        print(f"firmware_mutants: unknown mutants {sorted(unknown)} or bad --jobs", file=sys.stderr)
        return 2
    if args.check:
        problems = []
        for mutant in chosen:
            with tempfile.TemporaryDirectory() as scratch:
                tree = pathlib.Path(scratch)
                for file, _, _ in mutant.edits:
                    (tree / file).parent.mkdir(parents=True, exist_ok=True)
                    shutil.copy2(ROOT / file, tree / file)
                reason = apply(mutant, tree)
                if reason:
                    problems.append(f"{mutant.name}: {reason}")
        for problem in problems:
            print(f"firmware_mutants: {problem}", file=sys.stderr)
        print(f"{len(chosen) - len(problems)} of {len(chosen)} mutations apply")
        return 1 if problems else 0
    tier = args.host_build / "tests" / "emulated_board" / "emulated_board_tests"
    if not tier.exists():
        print(f"firmware_mutants: {tier} is missing; build the host-release preset first",
              file=sys.stderr)
        return 2
    build_jobs = max(1, (os.cpu_count() or 2) // args.jobs)
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(lambda m: run_mutant(m, tier, build_jobs), chosen):
            mutant, verdict, detail, seconds = result
            print(f"{mutant.name:28} {verdict:14} {seconds:5.0f} s  {detail}", flush=True)
            results.append(result)
    missed = [r for r in results if r[1] != "caught"]
    print(f"{len(results) - len(missed)} of {len(results)} mutants caught by the fourth tier")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
