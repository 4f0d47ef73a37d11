#!/usr/bin/env python3
"""How fast sevrin-emu runs the image: a figure, printed and not judged.

    emu_speed.py EMU IMAGE [--runs N] [--cpu K] [--baseline OLD_EMU] [--stored FILE]
                           [--store FILE] [--live]

Times the default scenario (the press at 1 s, 1 s after the list) and a 10-minute idle run, each
N times (5 without --runs): the speed in firmware seconds per wall second as the program's own
summary gives it (its run, without the process's start and its outputs) and the process's whole
wall time, each as least / median / most. With --baseline, another build of the program runs
each scenario alternately with this one, in the same sitting, and the ratio of the medians is
printed; with --stored, the figures of an earlier --store on the same machine stand in for it.
--cpu pins every run to that core (taskset), away from the machine's other work. --live also
runs the live board at "max" on the default scenario's press to its --until (180 s) and prints
its speed beside a batch run's of the same inputs.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

SCENARIOS = {
    "default": ["--press", "1000", "--after-listing", "1000", "--until", "180000", "--summary"],
    "idle": ["--until", "600000", "--summary"],
}
SPEED_LINE = re.compile(r"emulated ([0-9.]+) s of firmware time in ([0-9.]+) s: ([0-9]+)x")


def pinned(cpu, command):
    return command if cpu is None else ["taskset", "-c", str(cpu)] + command


def one_run(program, image, scenario, cpu):
    """(speed from the summary, process wall seconds, firmware seconds)."""
    started = time.monotonic()
    ran = subprocess.run(pinned(cpu, [program, image] + SCENARIOS[scenario]), capture_output=True,
                         text=True, timeout=600, check=False)
    wall = time.monotonic() - started
    match = SPEED_LINE.search(ran.stdout)
    if ran.returncode != 0 or not match:
        sys.exit(f"emu_speed: {program} {scenario}: status {ran.returncode}: {ran.stderr.strip()}")
    firmware, inner = float(match.group(1)), float(match.group(2))
    return firmware / inner, wall, firmware


def spread(values):
    return {"least": min(values), "median": statistics.median(values), "most": max(values)}


def shown(s, unit, digits):
    return (f"least {s['least']:.{digits}f}{unit}, median {s['median']:.{digits}f}{unit}, "
            f"most {s['most']:.{digits}f}{unit}")


def live_speed(program, image, until_ms, cpu):
    """Firmware seconds per wall second of the live board at "max", from power-up to until_ms
    (its end looked for every 5 ms)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "live"))
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    # pylint: disable-next=import-outside-toplevel
    from live_client import HOST, LiveBoard  # noqa: E402
    from served_program import poll_until  # noqa: E402  pylint: disable=import-outside-toplevel

    os.environ["SEVRIN_EMU"], os.environ["SEVRIN_IMAGE"] = program, image
    with LiveBoard("--press", "1000", "--until", str(until_ms)) as board:
        if cpu is not None:
            subprocess.run(["taskset", "-pc", str(cpu), str(board.process.pid)],
                           capture_output=True, check=True)
        assert board.origin.startswith(f"http://{HOST}:")
        status, reply = board.post("/api/pace", {"speed": "max"})
        assert status == 200, reply
        started = time.monotonic()
        at_start = board.state()["time_us"]
        state = poll_until(lambda: (lambda s: s if s["ended"] else None)(board.state()), 600,
                           interval=0.005)
        wall = time.monotonic() - started
        if state is None:
            sys.exit("emu_speed: the live board did not reach its end")
        board.stop()
    return (state["time_us"] - at_start) / 1e6 / wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("emu")
    parser.add_argument("image")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--baseline")
    parser.add_argument("--stored")
    parser.add_argument("--store")
    parser.add_argument("--live", action="store_true")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs takes a whole number of at least 1")

    programs = {"this build": args.emu}
    if args.baseline:
        programs["baseline"] = args.baseline
    figures = {name: {} for name in programs}
    for scenario in SCENARIOS:
        runs = {name: [] for name in programs}
        for _ in range(args.runs):
            for name, program in programs.items():  # alternately, in one sitting
                runs[name].append(one_run(program, args.image, scenario, args.cpu))
        for name in programs:
            figures[name][scenario] = {
                "speed": spread([r[0] for r in runs[name]]),
                "wall_s": spread([r[1] for r in runs[name]]),
                "firmware_s": runs[name][0][2],
            }
    if args.stored:
        with open(args.stored, encoding="utf-8") as stored:
            figures["stored"] = json.load(stored)
    for scenario in SCENARIOS:
        print(f"sevrin-emu, {scenario} scenario "
              f"({figures['this build'][scenario]['firmware_s']:.1f} s of firmware), "
              f"{args.runs} runs{'' if args.cpu is None else f' on core {args.cpu}'}:")
        for name, by_scenario in figures.items():
            f = by_scenario[scenario]
            print(f"  {name:10}: speed {shown(f['speed'], 'x', 0)}; "
                  f"process wall time {shown(f['wall_s'], ' s', 3)}")
        for other in ("baseline", "stored"):
            if other in figures:
                ratio = (figures["this build"][scenario]["speed"]["median"] /
                         figures[other][scenario]["speed"]["median"])
                print(f"  this build against {other}: {ratio:.2f} times the median speed")
    if args.store:
        with open(args.store, "w", encoding="utf-8") as store:
            json.dump(figures["this build"], store, indent=1)
    if args.live:
        # The default scenario's press, to its --until: the batch run of the same inputs beside.
        SCENARIOS["default to 180 s"] = ["--press", "1000", "--until", "180000", "--summary"]
        for name, program in programs.items():
            batch, live = [], []
            for _ in range(args.runs):
                batch.append(one_run(program, args.image, "default to 180 s", args.cpu)[0])
                live.append(live_speed(program, args.image, 180000, args.cpu))
            b, l = spread(batch), spread(live)
            print(f"live board at max, {name}, the default scenario's press to 180 s: "
                  f"{shown(l, 'x', 0)}; the batch run {shown(b, 'x', 0)}; "
                  f"{100 * (l['median'] / b['median'] - 1):+.0f} % of the batch run's median")


if __name__ == "__main__":
    main()
