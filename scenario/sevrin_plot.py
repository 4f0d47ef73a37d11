#!/usr/bin/python3
"""Plot of a sevrin run, from its event trace and its value-change dump.

Draws the cuff pressure against time: the cuff model's true pressure where the waveform
carries one, the firmware's readings as dots and the recorded samples over them; each
measurement's phases shaded (inflation, settling, recording, listing); the Korotkoff values
the firmware listed; the patient's true systolic and diastolic pressure as lines; and under
it the drive lines and the button.

Reads only the documented formats (the trace's events, standard VCD), so it serves every
program that writes them. The cuff model's true pressures come from a VCD comment
"cuff_model systolic_mmhg=S diastolic_mmhg=D ..." or from --systolic and --diastolic.

    sevrin_plot.py --trace TRACE [--vcd WAVEFORM] --output PLOT.png
"""
import argparse
import re
import statistics
import sys
from dataclasses import dataclass, field

# The drive lines and the button as the VCD names them, top to bottom, with their labels.
DIGITAL_LINES = [
    ("solenoid_valve", "valve shut (PD12)"),
    ("motor", "motor (PD13)"),
    ("enable_a", "enable_a (PD14)"),
    ("enable_b", "enable_b (PD15)"),
    ("pa0", "button (PA0)"),
]
PRESSURE_SIGNAL = "cuff_pressure_mmhg"

PHASE_COLOURS = {
    "inflation": "#f4a6a6",
    "settling": "#f7df8c",
    "recording": "#a9cdf0",
    "listing": "#b5e3b0",
}

PUT = re.compile(r'^(-?\d+) (-?\d+) "(.*)"$')
READING = re.compile(r"^\s*(\d+) mmHg\s*$")
KOROTKOFF = re.compile(r"^\s*(\d+) mmHg-korot\s*$")


@dataclass
class Event:
    time_us: int
    kind: str
    fields: str  # the rest of the line


@dataclass
class Measurement:
    start_us: int  # the query that took the press
    released_us: int | None = None  # the release pattern: inflation is over
    end_us: int | None = None  # the valve opens for the next pass, or the run stops
    finished: bool = False  # the pass after it began
    fatal: bool = False
    samples: list = field(default_factory=list)  # (time_us, mmHg) read after the release
    korotkoff: list = field(default_factory=list)  # listed values, mmHg, in order

    def phases(self):
        """(name, from_us, to_us) of the phases the measurement reached."""
        end = self.end_us
        if self.released_us is None:
            return [("inflation", self.start_us, end)]
        spans = [("inflation", self.start_us, self.released_us)]
        if not self.samples:
            return spans + [("settling", self.released_us, end)]
        first, last = self.samples[0][0], self.samples[-1][0]
        spans.append(("settling", self.released_us, first))
        # The last sample's period belongs to the recording: the typical spacing of samples.
        gaps = [b[0] - a[0] for a, b in zip(self.samples, self.samples[1:])]
        recording_end = min(end, last + (statistics.median(gaps) if gaps else 0))
        spans.append(("recording", first, recording_end))
        if self.finished or self.korotkoff:
            spans.append(("listing", recording_end, end))
        return spans


def read_trace(path):
    events = []
    with open(path, encoding="ascii", errors="replace") as trace:
        for number, line in enumerate(trace, 1):
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) < 2 or not parts[0].isdigit():
                raise ValueError(f"{path}:{number}: not an event: {line.strip()!r}")
            events.append(Event(int(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
    return events


def unquote(text):
    r"""The put's text: \" and \\ and \xNN as the trace writes them."""
    return re.sub(r'\\(x[0-9A-Fa-f]{2}|.)',
                  lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 3 else m.group(1),
                  text)


def readings(events):
    """(time_us, mmHg) of every reading: each conversion, with the value the firmware then
    showed at the top-left."""
    result = []
    converted_at = None
    for event in events:
        if event.kind == "adc":
            converted_at = event.time_us
        elif event.kind == "put" and converted_at is not None:
            put = PUT.match(event.fields)
            if put and put.group(1) == "0" and put.group(2) == "0":
                shown = READING.match(unquote(put.group(3)))
                if shown:
                    result.append((converted_at, int(shown.group(1))))
                    converted_at = None
    return result


def measurements(events):
    """Each measurement the trace shows, from its press being taken to the next pass."""
    shown = dict(readings(events))
    result = []
    current = None
    sets = 0
    last_time = events[-1].time_us if events else 0
    for event in events:
        if current is None:
            if event.kind == "query" and event.fields == "true":
                current = Measurement(start_us=event.time_us)
                sets = 0
            continue
        if event.kind == "fatal":
            current.end_us, current.fatal = event.time_us, True
            result.append(current)
            current = None
        elif current.released_us is None:
            # The four sets that start the pump, then the release pattern's first set.
            if event.kind == "set":
                sets += 1
                if sets == 5:
                    current.released_us = event.time_us
        elif event.kind == "clear" and event.fields == "solenoid_valve":
            current.end_us, current.finished = event.time_us, True
            result.append(current)
            current = None
        elif event.kind == "adc" and event.time_us in shown:
            current.samples.append((event.time_us, shown[event.time_us]))
        elif event.kind == "put":
            put = PUT.match(event.fields)
            listed = put and KOROTKOFF.match(unquote(put.group(3)))
            if listed:
                current.korotkoff.append(int(listed.group(1)))
    if current is not None:
        current.end_us = last_time
        result.append(current)
    return result


# Units per second: a time is its count times the multiplier over this, one rounding only.
TIME_UNITS = {"s": 1, "ms": 1e3, "us": 1e6, "ns": 1e9, "ps": 1e12, "fs": 1e15}


@dataclass
class Waveform:
    comments: list
    signals: dict  # name -> [(time_s, value)], value a float (real) or an int (0/1, -1 for x/z)


def read_vcd(path):
    """The signals of a value-change dump by name (scopes left out), and its comments."""
    with open(path, encoding="ascii", errors="replace") as vcd:
        tokens = vcd.read().split()
    comments, names, signals = [], {}, {}
    multiplier, per_second, now = 1, 1e6, 0.0
    k = 0

    def block(start):
        """Tokens of a $keyword ... $end block from start; the index after its $end."""
        end = tokens.index("$end", start)
        return tokens[start + 1:end], end + 1

    while k < len(tokens):
        token = tokens[k]
        if token == "$comment":
            words, k = block(k)
            comments.append(" ".join(words))
        elif token == "$timescale":
            words, k = block(k)
            unit = re.fullmatch(r"(1|10|100)\s*(s|ms|us|ns|ps|fs)", "".join(words))
            if not unit:
                raise ValueError(f"{path}: timescale {' '.join(words)!r}")
            multiplier, per_second = int(unit.group(1)), TIME_UNITS[unit.group(2)]
        elif token == "$var":
            words, k = block(k)
            names.setdefault(words[2], []).append(words[3])
            signals.setdefault(words[3], [])
        elif token in ("$dumpvars", "$dumpall", "$dumpon", "$dumpoff", "$end"):
            k += 1
        elif token.startswith("$"):
            _, k = block(k)
        elif token.startswith("#"):
            now = int(token[1:]) * multiplier / per_second
            k += 1
        elif token[0] in "rRbB":
            text, code = token[1:], tokens[k + 1]
            value = float(text) if token[0] in "rR" else (
                int(text, 2) if set(text) <= {"0", "1"} else -1)
            for name in names[code]:
                signals[name].append((now, value))
            k += 2
        elif token[0] in "01xXzZ":
            value = int(token[0]) if token[0] in "01" else -1
            for name in names[token[1:]]:
                signals[name].append((now, value))
            k += 1
        else:
            raise ValueError(f"{path}: unexpected {token!r}")
    return Waveform(comments, signals)


def model_pressures(comments):
    """(systolic, diastolic) from a cuff_model comment, or None."""
    for comment in comments:
        if comment.startswith("cuff_model"):
            values = dict(re.findall(r"(\w+)=([-\d.]+)", comment))
            if "systolic_mmhg" in values and "diastolic_mmhg" in values:
                return float(values["systolic_mmhg"]), float(values["diastolic_mmhg"])
    return None


def describe(measurement):
    """One line on a measurement, as the plot shows it."""
    spans = ", ".join(f"{name} {a / 1e6:.2f}..{b / 1e6:.2f} s"
                      for name, a, b in measurement.phases())
    listed = ", ".join(str(v) for v in measurement.korotkoff) or "none"
    ending = " (fatal error)" if measurement.fatal else (
        "" if measurement.finished else " (not finished)")
    return (f"{spans}; {len(measurement.samples)} samples; "
            f"Korotkoff values listed: {listed}{ending}")


def step_points(changes, end):
    """A signal's changes as the corners of a step line up to end."""
    xs, ys = [], []
    for time, value in changes:
        if xs:
            xs.append(time)
            ys.append(ys[-1])
        xs.append(time)
        ys.append(value)
    if xs:
        xs.append(max(end, xs[-1]))
        ys.append(ys[-1])
    return xs, ys


def plot(events, waveform, true_pressures, output, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    runs = measurements(events)
    shown = readings(events)
    end_s = max([events[-1].time_us / 1e6 if events else 0.0] +
                [changes[-1][0] for changes in (waveform.signals.values() if waveform else [])
                 if changes])
    lines = [(name, label) for name, label in DIGITAL_LINES
             if waveform and waveform.signals.get(name)]
    figure, axes = plt.subplots(
        2 if lines else 1, 1, sharex=True, figsize=(13, 7.5 if lines else 6), squeeze=False,
        gridspec_kw={"height_ratios": [4, 1.3]} if lines else None)
    pressure_axes = axes[0][0]

    labelled = set()
    for measurement in runs:
        for name, a, b in measurement.phases():
            pressure_axes.axvspan(a / 1e6, b / 1e6, color=PHASE_COLOURS[name], alpha=0.55,
                                  linewidth=0, label=None if name in labelled else name)
            labelled.add(name)
            # Each phase named at the foot with its length; a narrow one upright before it.
            narrow = (b - a) / 1e6 < 0.06 * max(end_s, 1e-9)
            pressure_axes.text((a if narrow else (a + b) / 2) / 1e6, 0.01,
                               f"{name} {(b - a) / 1e6:.1f} s",
                               transform=pressure_axes.get_xaxis_transform(), fontsize=8,
                               rotation=90 if narrow else 0, va="bottom",
                               ha="right" if narrow else "center", color="#333333")
        if measurement.fatal:
            pressure_axes.axvline(measurement.end_us / 1e6, color="red", linewidth=1.5,
                                  label="fatal error")

    modelled = waveform is not None and model_pressures(waveform.comments) is not None
    if modelled and waveform.signals.get(PRESSURE_SIGNAL):
        xs, ys = zip(*waveform.signals[PRESSURE_SIGNAL])
        pressure_axes.plot(xs, ys, color="#1f4e9c", linewidth=0.9, zorder=4,
                           label="cuff pressure (model)")
    if shown:
        xs, ys = zip(*shown)
        pressure_axes.plot([x / 1e6 for x in xs], ys, ".", color="#777777", markersize=2.5,
                           zorder=3, label="readings (firmware)")
    samples = [s for m in runs for s in m.samples]
    if samples:
        xs, ys = zip(*samples)
        pressure_axes.plot([x / 1e6 for x in xs], ys, "o", color="#e07b00", markersize=3,
                           markerfacecolor="none", zorder=3, label="recorded samples")
    if true_pressures:
        systolic, diastolic = true_pressures
        pressure_axes.axhline(systolic, color="#c0262d", linestyle="--", linewidth=1.2,
                              label=f"true systolic {systolic:g} mmHg")
        pressure_axes.axhline(diastolic, color="#2e8b3a", linestyle="--", linewidth=1.2,
                              label=f"true diastolic {diastolic:g} mmHg")

    # The listed values as ticks on the right edge, on the pressure scale, and as text.
    listed = [v for m in runs for v in m.korotkoff]
    if listed:
        pressure_axes.hlines(listed, 0.975, 1.0, transform=pressure_axes.get_yaxis_transform(),
                             color="#7b2cbf", linewidth=2.5, label="Korotkoff values listed")
    text = []
    for number, measurement in enumerate(runs, 1):
        prefix = f"measurement {number}: " if len(runs) > 1 else ""
        values = ", ".join(str(v) for v in measurement.korotkoff) or "none"
        text.append(f"{prefix}Korotkoff values listed:\n{values} mmHg" if measurement.korotkoff
                    else f"{prefix}no Korotkoff value listed")
    if not runs:
        text.append("no measurement ran")
    pressure_axes.text(1.01, 0.0, "\n".join(text), transform=pressure_axes.transAxes,
                       va="bottom", ha="left", fontsize=9,
                       bbox={"boxstyle": "round", "facecolor": "white", "alpha": 0.85})

    pressure_axes.set_ylabel("cuff pressure, mmHg")
    pressure_axes.set_xlim(0, end_s)
    pressure_axes.set_ylim(bottom=0)
    pressure_axes.grid(True, alpha=0.3)
    pressure_axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8)
    pressure_axes.set_title(title)

    if lines:
        line_axes = axes[1][0]
        for row, (name, label) in enumerate(lines):
            xs, ys = step_points(waveform.signals[name], end_s)
            base = len(lines) - 1 - row
            line_axes.plot(xs, [base + 0.7 * max(y, 0) for y in ys], linewidth=1,
                           drawstyle="default", color="#333333")
        line_axes.set_yticks([len(lines) - 1 - row + 0.35 for row in range(len(lines))])
        line_axes.set_yticklabels([label for _, label in lines], fontsize=8)
        line_axes.set_ylim(-0.2, len(lines))
        line_axes.grid(True, axis="x", alpha=0.3)
    axes[-1][0].set_xlabel("firmware time, s")
    figure.tight_layout()
    figure.savefig(output, dpi=100)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--trace", required=True, help="the event trace")
    parser.add_argument("--vcd", help="the value-change dump: drive lines, button, pressure")
    parser.add_argument("--output", required=True, help="the plot, a PNG file")
    parser.add_argument("--systolic", type=float, help="true systolic pressure, mmHg")
    parser.add_argument("--diastolic", type=float, help="true diastolic pressure, mmHg")
    parser.add_argument("--title", help="the plot's title")
    args = parser.parse_args(argv)
    if (args.systolic is None) != (args.diastolic is None):
        parser.error("--systolic and --diastolic go together")
    try:
        events = read_trace(args.trace)
        waveform = read_vcd(args.vcd) if args.vcd else None
    except (OSError, ValueError, IndexError, KeyError) as error:
        print(f"sevrin_plot: {error}", file=sys.stderr)
        return 2
    true_pressures = ((args.systolic, args.diastolic) if args.systolic is not None
                      else model_pressures(waveform.comments) if waveform else None)
    title = args.title or (
        f"cuff model: {true_pressures[0]:g}/{true_pressures[1]:g} mmHg" if true_pressures
        else "scripted converter counts" if waveform else "a sevrin run")
    try:
        plot(events, waveform, true_pressures, args.output, title)
    except ImportError:
        print("sevrin_plot: matplotlib is missing (scripts/install-deps installs "
              "python3-matplotlib)", file=sys.stderr)
        return 1
    for number, measurement in enumerate(measurements(events), 1):
        print(f"measurement {number}: {describe(measurement)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
