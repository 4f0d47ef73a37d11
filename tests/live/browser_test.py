"""The live board in a real browser: Debian's Chromium, headless, driven by Selenium, on the page
that sevrin-emu serves for the real image (SEVRIN_EMU, SEVRIN_IMAGE) on 127.0.0.1. Saves the
screenshot the README shows (SEVRIN_SCREENSHOT)."""
import base64
import os
import subprocess
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from coverage_option import coverage_options
from live_client import LiveBoard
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


class LiveBoardInTheBrowser(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.board = LiveBoard()
        self.driver = browser(os.path.join(self.folder.name, "profile"))
        self.driver.set_script_timeout(30)

    def tearDown(self):
        self.driver.quit()
        self.board.stop()
        self.board.__exit__()
        self.folder.cleanup()

    def page(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def wait_page(self, script, timeout, what):
        value = poll_until(lambda: self.page(script), timeout)
        if value is None:
            raise AssertionError(f"the page did not show {what} within {timeout} s")
        return value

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


if __name__ == "__main__":
    unittest.main()
