"""The live board in a real browser: Debian's Chromium, headless, driven by Selenium, on the page
that sevrin-emu serves for the real image (SEVRIN_EMU, SEVRIN_IMAGE) on 127.0.0.1. Saves the
screenshot the README shows (SEVRIN_SCREENSHOT)."""
import base64
import os
import re
import subprocess
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from coverage_option import coverage_options
from live_client import LiveBoard, program_command
from served_program import poll_until

ROLES = ["solenoid_valve", "motor", "enable_a", "enable_b"]
LAMPS = ROLES + ["green_led", "red_led"]


# The batch run's PNG decoded by the browser, against the LCD canvas: the pixels that differ,
# and those of the batch picture that are not black (its text).
COUNT_DIFFERING_PIXELS = """
const done = arguments[arguments.length - 1];
const image = new Image();
image.onload = () => {
  const other = document.createElement('canvas');
  other.width = 240;
  other.height = 320;
  other.getContext('2d').drawImage(image, 0, 0);
  const want = other.getContext('2d').getImageData(0, 0, 240, 320).data;
  const shown = document.getElementById('lcd').getContext('2d').getImageData(0, 0, 240, 320).data;
  let differing = 0;
  let lit = 0;
  for (let k = 0; k < want.length; k += 4) {
    if (want[k] !== shown[k] || want[k + 1] !== shown[k + 1] || want[k + 2] !== shown[k + 2]) {
      differing += 1;
    }
    lit += want[k] + want[k + 1] + want[k + 2] > 0 ? 1 : 0;
  }
  done([differing, lit]);
};
image.src = 'data:image/png;base64,' + arguments[0];
"""


def browser(profile):
    options = webdriver.ChromeOptions()
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={profile}", "--window-size=1320,1180"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def lamp_changes(lines):
    """Each lamp's level changes and last level over trace lines: a set or clear of its role,
    every lamp dark at a reset."""
    levels = {name: None for name in LAMPS}
    changes = {name: 0 for name in LAMPS}
    for line in lines:
        _, kind, *rest = line.split(" ")
        names = LAMPS if kind == "reset" else rest[:1]
        for name in names:
            if name in levels and kind in ("set", "clear", "reset"):
                level = kind == "set"
                if levels[name] is not None and levels[name] != level:
                    changes[name] += 1
                levels[name] = level
    return changes, levels


class InTheBrowser(unittest.TestCase):
    """A headless Chromium of its own for each test, and the page's script run in it."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.driver = browser(os.path.join(self.folder.name, "profile"))
        self.driver.set_script_timeout(30)

    def tearDown(self):
        self.driver.quit()
        self.folder.cleanup()

    def page(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def wait_page(self, script, timeout, what):
        value = poll_until(lambda: self.page(script), timeout)
        if value is None:
            raise AssertionError(f"the page did not show {what} within {timeout} s")
        return value


class LiveBoardInTheBrowser(InTheBrowser):
    def setUp(self):
        self.board = LiveBoard()
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.board.stop()
        self.board.__exit__()

    def lamps(self):
        return self.page("""return Object.fromEntries(arguments[0].map((n) => {
            const e = document.getElementById('line-' + n) ?? document.getElementById('led-' + n);
            return [n, [e.dataset.on === 'true', Number(e.dataset.changes)]]; }));""", LAMPS)

    def test_a_measurement_pressed_on_the_page_the_screen_and_a_fault(self):
        board, driver = self.board, self.driver
        driver.get(board.origin + "/")
        self.wait_page("return window.sevrin.state && window.sevrin.state.reading_mmhg !== null",
                       20, "the first reading")

        driver.find_element(By.CSS_SELECTOR, '#paces button[data-speed="10"]').click()
        driver.find_element(By.ID, "user-button").click()
        self.wait_page("return document.getElementById('line-motor').dataset.on === 'true'", 20,
                       "the pump's lamps lit")
        self.wait_page("return window.sevrin.state.measured", 60, "the Korotkoff list")
        driver.find_element(By.CSS_SELECTOR, '#paces button[data-speed="0"]').click()
        state = board.wait_for(lambda s: s["pace"]["speed"] == 0, 5, "paused")
        self.assertTrue(state["listed"])
        self.assertEqual(len(state["presses"]), 1)
        self.assertIsNotNone(state["presses"][0]["width_us"])
        self.wait_page(f"return window.sevrin.state.time_us === {state['time_us']}", 5,
                       "the paused time")

        # The lamps followed the trace's line changes, one for one.
        time.sleep(0.3)
        trace = board.trace()
        seen = self.page("return window.sevrin.lines")
        start = trace.index(seen[0])
        self.assertEqual(seen, trace[start:])
        changes, levels = lamp_changes(trace)
        before, _ = lamp_changes(trace[:start + 1])
        lamps = self.lamps()
        for role in ROLES:
            self.assertEqual(lamps[role][0], bool(levels[role]), role)
            self.assertEqual(lamps[role][1], changes[role] - before[role], role)
        self.assertGreater(lamps["motor"][1], 0)

        # The LCD on the page, pixel for pixel, against a batch run with the same press.
        press = state["presses"][0]
        until_ms = state["time_us"] // 1000
        self.assertEqual(state["time_us"] % 1000, 0)
        screen = os.path.join(self.folder.name, "batch.png")
        batch = subprocess.run(
            [os.environ["SEVRIN_EMU"], os.environ["SEVRIN_IMAGE"], "--press",
             f"{press['at_ms']}:{press['width_us']}", "--until", str(until_ms), "--screen",
             screen, "--vcd", os.path.join(self.folder.name, "batch.vcd"),
             *coverage_options("live")],
            capture_output=True, text=True, timeout=120)
        self.assertEqual(batch.returncode, 0, batch.stderr)
        with open(screen, "rb") as png:
            expected = base64.b64encode(png.read()).decode("ascii")
        differing, lit = None, 0
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and differing != 0:
            differing, lit = driver.execute_async_script(COUNT_DIFFERING_PIXELS, expected)
            time.sleep(0.1)
        self.assertGreater(lit, 1000, "the batch screen shows the readings and the list")
        self.assertEqual(differing, 0, "pixels of the page's LCD differ from the batch screen")

        if os.environ.get("SEVRIN_SCREENSHOT"):
            driver.save_screenshot(os.environ["SEVRIN_SCREENSHOT"])

        # The converter breaks: the drive lines go dark, the red LED blinks.
        driver.find_element(By.CSS_SELECTOR, '#paces button[data-speed="10"]').click()
        red_before = self.lamps()["red_led"][1]
        driver.find_element(By.CSS_SELECTOR, '#faults button[data-kind="adc"]').click()
        self.wait_page("return window.sevrin.state.phase === 'fault'", 20, "the fault")
        self.wait_page(f"""return Number(document.getElementById('led-red_led').dataset.changes)
                           >= {red_before + 6}""", 20, "the red LED blinking")
        lamps = self.lamps()
        for role in ROLES:
            self.assertFalse(lamps[role][0], role)


# The requests the page sends and the answers it gets, in order: the press's answer held back a
# while, as a slow board's would be.
RECORD_FETCHES = """
window.sevrinFetches = [];
const realFetch = window.fetch;
window.fetch = async (path, options) => {
  window.sevrinFetches.push('send ' + path);
  const reply = await realFetch(path, options);
  if (path === '/api/press') await new Promise((done) => setTimeout(done, 400));
  window.sevrinFetches.push('answer ' + path);
  return reply;
};
"""

CHART = "Chart.getChart(document.getElementById('chart'))"


def plot_colour(label):
    """The colour sevrin_plot.py gives the line of that label."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "scenario",
                           "sevrin_plot.py")) as script:
        return re.search(r'axhline\(' + label + r', color="(#[0-9a-f]{6})"', script.read()).group(1)


class ThePage(InTheBrowser):
    """The page's own logic and layout, each on a board of its own."""

    def open(self, board):
        self.driver.get(board.origin + "/")
        return self.wait_page("return window.sevrin.state", 20, "the state")

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(os.environ.get("SEVRIN_SHOTS", self.folder.name),
                                                 name))

    def test_a_release_waits_for_its_press_answer(self):
        with LiveBoard() as board:
            self.open(board)
            self.page(RECORD_FETCHES)
            self.page("""for (const type of ['keydown', 'keyup']) {
                document.dispatchEvent(new KeyboardEvent(type, { code: 'Space' })); }""")
            self.wait_page("""return ['answer /api/press', 'answer /api/release'].every(
                (seen) => window.sevrinFetches.includes(seen))""", 10, "both answered")
            fetches = self.page("return window.sevrinFetches")
            self.assertLess(fetches.index("answer /api/press"), fetches.index("send /api/release"),
                            fetches)
            press = board.state()["presses"][-1]
            self.assertGreaterEqual(press["width_us"], 1000)
            board.stop()

    def test_a_reset_puts_every_lamp_out(self):
        # A lockup in the inflation, with the pump's lines high: the watchdog resets the chip,
        # and the run ends before the start-up clears the lines again.
        scenario = ["--press", "1000", "--fail", "lockup@3000"]
        trace = os.path.join(self.folder.name, "trace.txt")
        subprocess.run(program_command() + scenario + ["--until", "5000", "--trace", trace],
                       check=True, capture_output=True, timeout=120)
        with open(trace) as written:
            lines = written.read().splitlines()
        reset = next(k for k, line in enumerate(lines) if line.endswith(" reset watchdog"))
        reset_us = int(lines[reset].split()[0])
        until_ms = reset_us // 1000 + 1
        next_clear = next(line for line in lines[reset:] if " clear " in line)
        self.assertGreater(int(next_clear.split()[0]), until_ms * 1000)
        self.assertIn(" set motor", "\n".join(lines[:reset]))
        with LiveBoard(*scenario, "--until", str(until_ms)) as board:
            self.open(board)
            self.page("""document.querySelector('#paces button[data-speed="max"]').click()""")
            self.wait_page("return window.sevrin.state.ended", 60, "the run's end")
            self.wait_page(f"return window.sevrin.lines.includes({lines[reset]!r})", 5,
                           "the reset line")
            lit = self.page("""return [...document.querySelectorAll('.lamp')]
                .filter((lamp) => lamp.dataset.on === 'true').map((lamp) => lamp.id)""")
            self.assertEqual(lit, [])
            board.stop()

    def test_a_late_page_gets_the_run_so_far_and_keeps_the_measurement_in_view(self):
        with LiveBoard("--press", "1000", "--until", "200000") as board:
            board.post("/api/pace", {"speed": "max"})
            state = board.wait_for(lambda s: s["ended"], 120, "the run's end")
            self.assertTrue(state["measured"])
            self.open(board)
            self.wait_page("return " + CHART + ".data.datasets[0].data.length > 1000", 10, "the history")
            self.wait_page(f"return {CHART}.scales.x.min <= {state['phases'][0]['from_us'] / 1e6}",
                           5, "the measurement in view")
            self.assertGreater(self.page("return " + CHART + ".data.datasets[2].data.length"), 10)
            self.assertNotIn("actual", self.page("return document.getElementById('pace')"
                                                 ".textContent"))
            # The true diastolic line in the plot's colour, the systolic too.
            for label in ("systolic", "diastolic"):
                colour = self.page(f"""return {CHART}.data.datasets
                    .find((d) => d.label === 'true {label}').borderColor""")
                self.assertEqual(colour, plot_colour(label), label)
            self.driver.set_window_size(1400, 1000)
            time.sleep(0.5)
            self.shot("page-1400x1000.png")
            top = self.page("return document.getElementById('chart').getBoundingClientRect().top")
            self.assertLess(top, self.page("return window.innerHeight") - 200)
            self.driver.set_window_size(420, 900)
            time.sleep(0.5)
            self.shot("page-420.png")
            self.assertLessEqual(self.page("return document.documentElement.scrollWidth"),
                                 self.page("return document.documentElement.clientWidth"))
            board.stop()

    def test_each_fault_button_says_what_it_does(self):
        with LiveBoard() as board:
            state = self.open(board)
            titles = self.wait_page("""const buttons = document.querySelectorAll('#faults button');
                return buttons.length && [...buttons].map((b) => b.title)""", 10, "the faults")
            self.assertEqual(len(titles), len(state["fault_kinds"]))
            self.assertEqual(len(set(titles)), len(titles))
            for kind, title in zip(state["fault_kinds"], titles):
                self.assertNotIn(f"the {kind} fault", title)
            self.assertEqual(self.page("return document.getElementById('board-title').textContent"),
                             "Emulated board")
            board.stop()

    @unittest.skipUnless(os.environ.get("SEVRIN_SIM"), "needs SEVRIN_SIM")
    def test_the_simulators_panel_is_not_the_emulated_boards(self):
        with LiveBoard(program=[os.environ["SEVRIN_SIM"]]) as board:
            self.open(board)
            self.wait_page("return !document.getElementById('emulator-panel').hidden", 10,
                           "the faults panel")
            self.assertEqual(self.page("return document.getElementById('board-title').textContent"),
                             "Simulated board")
            self.shot("page-sim.png")
            board.stop()


if __name__ == "__main__":
    unittest.main()
