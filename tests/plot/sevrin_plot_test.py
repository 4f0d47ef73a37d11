"""The plotting script's readers: what it takes from a trace and a waveform.

Run by ctest with SEVRIN_PLOT_DIR (the script's folder) and SEVRIN_SIM (the simulator).
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["SEVRIN_PLOT_DIR"])
import sevrin_plot  # noqa: E402


def events(text):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as trace:
        trace.write(text)
    try:
        return sevrin_plot.read_trace(trace.name)
    finally:
        os.unlink(trace.name)


# One measurement, cut down: the press taken, the pump on, the release, two samples, one
# Korotkoff line, the next pass.
MEASUREMENT = """\
0 clear solenoid_valve
100 adc 2048
900 put 0 0 "120 mmHg   "
1000 query true
1000 put 0 50 "               "
1100 adc 300
1100 set solenoid_valve
1100 set motor
1100 set enable_a
1100 set enable_b
1200 put 0 0 "10 mmHg   "
5000 set solenoid_valve
5000 clear motor
5000 set enable_a
5000 clear enable_b
6000 adc 2800
6010 put 0 0 "165 mmHg   "
8000 adc 2700
8010 put 0 0 "160 mmHg   "
10000 put 0 50 "160 mmHg-korot   "
10500 clear solenoid_valve
10500 clear motor
10500 adc 200
10600 put 0 0 "4 mmHg   "
"""


class TraceReading(unittest.TestCase):
    def test_readings_pair_each_conversion_with_the_value_shown(self):
        self.assertEqual(sevrin_plot.readings(events(MEASUREMENT)),
                         [(100, 120), (1100, 10), (6000, 165), (8000, 160), (10500, 4)])

    def test_a_measurement_has_its_phases_samples_and_listed_values(self):
        [measurement] = sevrin_plot.measurements(events(MEASUREMENT))
        self.assertTrue(measurement.finished)
        self.assertEqual(measurement.samples, [(6000, 165), (8000, 160)])
        self.assertEqual(measurement.korotkoff, [160])
        # The last sample's period is the spacing of the samples: 2000 us.
        self.assertEqual(measurement.phases(), [
            ("inflation", 1000, 5000), ("settling", 5000, 6000), ("recording", 6000, 10000),
            ("listing", 10000, 10500)])

    def test_a_fatal_error_or_the_end_of_the_run_cuts_the_measurement_short(self):
        cut = MEASUREMENT.split("5000 set solenoid_valve")[0]
        [fatal] = sevrin_plot.measurements(events(cut + "3000 fatal\n3000 clear motor\n"))
        self.assertTrue(fatal.fatal)
        self.assertEqual(fatal.phases(), [("inflation", 1000, 3000)])
        [unfinished] = sevrin_plot.measurements(events(cut))
        self.assertFalse(unfinished.finished)
        self.assertEqual(unfinished.phases(), [("inflation", 1000, 1200)])

    def test_quoted_text_is_read_back_as_written(self):
        self.assertEqual(sevrin_plot.unquote(r'a\"b\\c\x7F'), 'a"b\\c\x7f')

    def test_a_line_that_is_no_event_is_refused(self):
        with self.assertRaises(ValueError):
            events("0 clear motor\nnot an event\n")


class WaveformReading(unittest.TestCase):
    def test_signals_by_name_in_seconds_with_the_model_comment(self):
        vcd = """$comment any program $end
$comment cuff_model systolic_mmhg=130.5 diastolic_mmhg=85 heart_rate_bpm=60 $end
$timescale 10 ns $end
$scope module board $end
$var wire 1 !a motor $end
$var wire 4 # bus $end
$var real 64 c cuff_pressure_mmhg $end
$upscope $end
$enddefinitions $end
#0
$dumpvars
0!a
b0000 #
r0 c
$end
#100
1!a
b1x01 #
r12.5 c
"""
        with tempfile.NamedTemporaryFile("w", suffix=".vcd", delete=False) as file:
            file.write(vcd)
        try:
            waveform = sevrin_plot.read_vcd(file.name)
        finally:
            os.unlink(file.name)
        self.assertEqual(waveform.signals["motor"], [(0.0, 0), (1e-6, 1)])
        self.assertEqual(waveform.signals["bus"], [(0.0, 0), (1e-6, -1)])
        self.assertEqual(waveform.signals["cuff_pressure_mmhg"], [(0.0, 0.0), (1e-6, 12.5)])
        self.assertEqual(sevrin_plot.model_pressures(waveform.comments), (130.5, 85.0))


class AgainstTheSimulator(unittest.TestCase):
    """The script's reading of a whole run agrees with the simulator's own summary."""

    def test_the_default_scenario(self):
        with tempfile.TemporaryDirectory() as folder:
            trace = pathlib.Path(folder, "t.txt")
            vcd = pathlib.Path(folder, "w.vcd")
            plot = pathlib.Path(folder, "p.png")
            summary = subprocess.run(
                [os.environ["SEVRIN_SIM"], "--press", "1000", "--after-listing", "1000",
                 "--until", "180000", "--summary", "--trace", str(trace), "--vcd", str(vcd)],
                check=True, capture_output=True, text=True).stdout
            self.assertEqual(sevrin_plot.main(["--trace", str(trace), "--vcd", str(vcd),
                                               "--output", str(plot)]), 0)
            self.assertEqual(plot.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
            [measurement] = sevrin_plot.measurements(sevrin_plot.read_trace(trace))
            waveform = sevrin_plot.read_vcd(vcd)

        inflation, samples = re.search(r"inflation ([\d.]+) s, .* (\d+) samples",
                                       summary).groups()
        listed = re.search(r"Korotkoff lines listed: \d+ \(([\d, ]+) mmHg\)", summary).group(1)
        self.assertEqual(len(measurement.samples), int(samples))
        self.assertEqual(measurement.korotkoff, [int(v) for v in listed.split(", ")])
        self.assertTrue(measurement.finished)
        phases = {name: (a, b) for name, a, b in measurement.phases()}
        self.assertAlmostEqual((phases["inflation"][1] - phases["inflation"][0]) / 1e6,
                               float(inflation), delta=0.05)
        # 100 ms from a clock reading taken after the release, which follows a wake-up: the
        # next tick but one, then the first sample's conversion.
        self.assertAlmostEqual((phases["settling"][1] - phases["settling"][0]) / 1e3, 101,
                               delta=0.05)
        self.assertEqual(sevrin_plot.model_pressures(waveform.comments), (120.0, 80.0))
        # The model's pressure reaches the inflation target while the pump runs.
        pressure = waveform.signals["cuff_pressure_mmhg"]
        self.assertGreater(max(p for _, p in pressure), 170)


if __name__ == "__main__":
    unittest.main()
