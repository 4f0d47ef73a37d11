#!/usr/bin/env python3
"""Whether a change of sevrin-emu kept every output of the test command's runs, byte for byte.

    same_outputs.py BASELINE_EMU FIRMWARE_BUILD HOST_BUILD [--figures BASELINE_DIR] [--no-tiers]

BASELINE_EMU is another build of sevrin-emu (say, the previous main's, copied aside before the
change). The fourth tier (tests/emulated_board) and gdb's tier run as the test command runs them,
with SEVRIN_EMU naming this script as a twin: each batch run of sevrin-emu is made by the
baseline first and then by HOST_BUILD's sevrin-emu, on the same inputs, and their exit statuses,
standard output (the emulator's own speed left out), standard error (the complaints among it)
and every file written (--trace, --screen, --vcd, --swo, --plot) are compared; the tier goes on
with the second run's. Between the two the output files are put back as they were, so that a
refusal to write one stays a refusal. Runs that serve (--gdb, --serve) are the second build's
alone. The test command's figure runs (the default scenario with its summary, the 10-minute idle
run, the SWO trace at 2 MHz and at 22 kHz) are compared the same way. With --figures, the
figure programs of BASELINE_DIR (fault_figures, image_work_figures, core_trap_cost, built from
the baseline's sources) print what HOST_BUILD's print.

Status 0 when every run agreed (and the tiers passed), 1 otherwise, with each difference named.
"""
import argparse
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

OUTPUT_OPTIONS = ("--trace", "--screen", "--vcd", "--swo", "--plot")
SERVING_OPTIONS = ("--gdb", "--serve", "--help", "-h")
# The emulator's own speed, which no two runs share.
SPEED = re.compile(r"emulated ([0-9.]+) s of firmware time in [0-9.]+ s: [0-9]+x real time")
TWIN_LOG = "SEVRIN_SAME_OUTPUTS_LOG"
TWIN_BASELINE = "SEVRIN_SAME_OUTPUTS_BASELINE"
TWIN_PROGRAM = "SEVRIN_SAME_OUTPUTS_PROGRAM"


def output_files(arguments):
    files = []
    for k, a in enumerate(arguments[:-1]):
        if a in OUTPUT_OPTIONS and arguments[k + 1] != "-":
            files.append(arguments[k + 1])
    return files


def run_once(program, arguments):
    ran = subprocess.run([program] + arguments, capture_output=True, check=False)
    return ran.returncode, SPEED.sub(r"emulated \1 s", ran.stdout.decode("latin-1")), ran.stderr


def twin(arguments):
    """The baseline's run, then this build's, compared; this build's goes back to the caller."""
    program = os.environ[TWIN_PROGRAM]
    if any(a in SERVING_OPTIONS for a in arguments):
        os.execv(program, [program] + arguments)
    files = output_files(arguments)
    folder = tempfile.mkdtemp(prefix="same-outputs-")
    try:
        before = {}
        for k, path in enumerate(files):
            if os.path.isfile(path):
                before[path] = os.path.join(folder, f"before-{k}")
                shutil.copyfile(path, before[path])
        base = run_once(os.environ[TWIN_BASELINE], arguments)
        written = {}
        for k, path in enumerate(files):
            if os.path.isfile(path):
                written[path] = os.path.join(folder, f"baseline-{k}")
                shutil.move(path, written[path])
            if path in before:
                shutil.copyfile(before[path], path)
        ran = subprocess.run([program] + arguments, capture_output=True, check=False)
        sys.stdout.buffer.write(ran.stdout)
        sys.stderr.buffer.write(ran.stderr)
        this = (ran.returncode, SPEED.sub(r"emulated \1 s", ran.stdout.decode("latin-1")),
                ran.stderr)
        differences = []
        for what, a, b in zip(("exit status", "standard output", "standard error"), base, this):
            if a != b:
                differences.append(what)
        for path in files:
            kept = written.get(path)
            if (kept is None) != (not os.path.isfile(path)):
                differences.append(f"{path} written by one run only")
            elif kept is not None and not filecmp.cmp(kept, path, shallow=False):
                differences.append(f"{path} differs")
        with open(os.environ[TWIN_LOG], "a", encoding="utf-8") as log:
            log.write(json.dumps({"arguments": arguments, "differences": differences}) + "\n")
        return ran.returncode
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def compared_runs(log_path):
    runs, differing = 0, []
    if os.path.exists(log_path):
        with open(log_path, encoding="utf-8") as log:
            for line in log:
                entry = json.loads(line)
                runs += 1
                if entry["differences"]:
                    differing.append(entry)
    return runs, differing


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--twin":
        sys.exit(twin(sys.argv[2:]))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("baseline")
    parser.add_argument("firmware_build")
    parser.add_argument("host_build")
    parser.add_argument("--figures", help="the baseline's build folder of the figure programs")
    parser.add_argument("--no-tiers", action="store_true", help="only the figure runs")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    image = os.path.abspath(os.path.join(args.firmware_build, "src/board/stm32f429/sevrin.elf"))
    program = os.path.abspath(os.path.join(args.host_build, "emu/sevrin-emu"))
    for needed in (image, program, args.baseline):
        if not os.path.isfile(needed):
            sys.exit(f"same_outputs: {needed} is missing")

    folder = tempfile.mkdtemp(prefix="same-outputs-")
    log_path = os.path.join(folder, "runs.jsonl")
    wrapper = os.path.join(folder, "sevrin-emu")
    with open(wrapper, "w", encoding="utf-8") as w:
        w.write(f"#!/bin/sh\nexec {sys.executable} {os.path.abspath(__file__)} --twin \"$@\"\n")
    os.chmod(wrapper, 0o755)
    os.environ.update({TWIN_LOG: log_path, TWIN_BASELINE: os.path.abspath(args.baseline),
                       TWIN_PROGRAM: program})
    failed = []
    if not args.no_tiers:
        # The tiers as their scripts run them, with SEVRIN_EMU naming the twin.
        env = dict(os.environ, SEVRIN_IMAGE=image, SEVRIN_EMU=wrapper,
                   PYTHONPATH=os.path.join(root, "tests/support"))
        tiers = {
            "the fourth tier": ([os.path.join(os.path.abspath(args.host_build),
                                              "tests/emulated_board/emulated_board_tests")], root),
            "gdb's tier": ([sys.executable, "-m", "unittest", "gdb_session_test"],
                           os.path.join(root, "tests/gdb")),
        }
        for name, (command, cwd) in tiers.items():
            tier = subprocess.run(["timeout", "1200"] + command, cwd=cwd, env=env,
                                  capture_output=True, text=True, check=False)
            print(f"{name}: status {tier.returncode}")
            if tier.returncode != 0:
                failed.append(name)
                print(tier.stdout[-3000:], tier.stderr[-3000:])

    scratch = os.path.join(folder, "figures")
    os.makedirs(scratch)
    default = ["--press", "1000", "--after-listing", "1000", "--until", "180000"]
    figure_runs = [
        default + ["--summary", "--trace", "t", "--screen", "s.png", "--vcd", "v.vcd"],
        ["--until", "600000", "--summary", "--trace", "t", "--screen", "s.png"],
    ] + [default + ["--summary", "--debugger", "--swo-baud", baud, "--swo", "swo.bin", "--trace",
                    "t"] for baud in ("2000000", "22000")]
    for arguments in figure_runs:
        subprocess.run([wrapper, image] + arguments, cwd=scratch, capture_output=True,
                       check=False)

    if args.figures:
        for name, command in {
            "fault_figures": ["tests/emulated_board/fault_figures", image],
            "image_work_figures": ["tests/emulated_board/image_work_figures", image],
            "core_trap_cost": ["tests/core_trap_cost"],
        }.items():
            outs = []
            for build in (args.figures, args.host_build):
                path = os.path.join(build, command[0])
                if not os.path.isfile(path):
                    path = os.path.join(build, os.path.basename(command[0]))
                outs.append(subprocess.run([path] + command[1:], capture_output=True, text=True,
                                           check=False).stdout)
            # core_trap_cost measures wall time: only its lines without a time are compared.
            if name == "core_trap_cost":
                outs = [re.sub(r"[0-9.]+ ?(ns|us|ms|s)\b", "T", o) for o in outs]
            print(f"{name}: {'the same' if outs[0] == outs[1] else 'DIFFERENT'}")
            if outs[0] != outs[1]:
                failed.append(name)

    runs, differing = compared_runs(log_path)
    print(f"sevrin-emu runs compared: {runs}, with a difference: {len(differing)}")
    for entry in differing:
        print(f"  {' '.join(entry['arguments'])}: {', '.join(entry['differences'])}")
    shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if failed or differing or runs == 0 else 0)


if __name__ == "__main__":
    main()
