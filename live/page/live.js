// The live board's page: one event stream brings the trace lines (unnamed events), the state,
// the screen and the chart's new points; requests go back as small JSON POSTs.
'use strict';

const ROLES = ['solenoid_valve', 'motor', 'enable_a', 'enable_b'];
const LEDS = ['green_led', 'red_led'];
const PHASE_COLOURS = {
  inflation: 'rgba(244, 166, 166, 0.35)',
  settling: 'rgba(247, 223, 140, 0.35)',
  recording: 'rgba(169, 205, 240, 0.35)',
  listing: 'rgba(181, 227, 176, 0.35)',
};
const CHART_WINDOW_S = 120;
// What each of sevrin-emu's faults does, for its button's title.
const FAULT_TITLES = {
  adc: 'the converter: from now on no conversion ends',
  hse: 'the crystal oscillator never gets ready (from the next power-up)',
  pll: 'the main PLL never locks (from the next power-up)',
  overdrive: 'the over-drive never gets ready (from the next power-up)',
  pllsai: 'the LCD clock\'s PLL never locks (from the next power-up)',
  spi: 'SPI5, the panel\'s bus: no byte ever finishes',
  ltdc: 'the LCD controller: no reload interrupt comes',
  dma2d: 'the DMA2D: a copy never completes',
  'dma2d-error': 'the DMA2D: a copy ends in a transfer error',
  bus: 'the next peripheral access is a bus fault',
  tick: 'SysTick stops counting',
  lockup: 'the core locks up',
  stack: 'the main stack pointer moves to four words above the end of its stack',
  interrupt: 'an interrupt the image has no handler for is enabled and pending',
  iwdg: 'the watchdog never takes new settings (from the next power-up)',
};

// What the page has seen, for a person's curiosity and for the browser tests.
window.sevrin = { frames: 0, lines: [], state: null, presses: [] };
const KEPT_LINES = 200000;

const $ = (id) => document.getElementById(id);
let state = null;

function message(text) {
  $('message').textContent = text;
}

async function post(path, body) {
  try {
    const reply = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body ?? {}),
    });
    const text = await reply.text();
    message(reply.ok ? '' : text.trim());
    return reply.ok ? JSON.parse(text) : null;
  } catch (error) {
    message(`the board does not answer: ${error}`);
    return null;
  }
}

// --- lamps -----------------------------------------------------------------------------------

function setLamp(element, on) {
  if (element.dataset.on !== String(on)) {
    element.dataset.on = String(on);
    element.dataset.changes = String(Number(element.dataset.changes) + 1);
  }
}

function allLampsOff() {
  for (const role of ROLES) setLamp($(`line-${role}`), false);
  for (const led of LEDS) setLamp($(`led-${led}`), false);
}

// A trace line: "<us> set motor", "<us> clear red_led", "<us> reset watchdog", ...
function traceLine(line) {
  if (window.sevrin.lines.length < KEPT_LINES) window.sevrin.lines.push(line);
  const [, kind, name] = line.split(' ');
  if (kind === 'set' || kind === 'clear') {
    const lamp = $(`line-${name}`) ?? $(`led-${name}`);
    if (lamp) setLamp(lamp, kind === 'set');
  } else if (kind === 'reset') {
    allLampsOff();
  }
}

// --- the screen ------------------------------------------------------------------------------

const lcd = $('lcd').getContext('2d');
const frame = new Image();
frame.onload = () => lcd.drawImage(frame, 0, 0);

function showFrame(base64) {
  window.sevrin.frames += 1;
  frame.src = `data:image/png;base64,${base64}`;
}

for (const choice of document.querySelectorAll('input[name="scale"]')) {
  choice.addEventListener('change', () => $('lcd').classList.toggle('double', choice.value === '2'));
}

// --- the chart -------------------------------------------------------------------------------

const series = { pressure: [], readings: [], samples: [] };
let chartDirty = false;

const phaseShading = {
  id: 'phaseShading',
  beforeDatasetsDraw(chart) {
    if (!state) return;
    const { ctx, chartArea: area, scales: { x } } = chart;
    ctx.save();
    for (const span of state.phases) {
      const from = Math.max(area.left, x.getPixelForValue(span.from_us / 1e6));
      const to = Math.min(area.right, x.getPixelForValue((span.to_us ?? state.time_us) / 1e6));
      if (to <= from) continue;
      ctx.fillStyle = PHASE_COLOURS[span.name] ?? 'rgba(0, 0, 0, 0.05)';
      ctx.fillRect(from, area.top, to - from, area.bottom - area.top);
    }
    ctx.restore();
  },
};

const chart = new Chart($('chart'), {
  type: 'line',
  data: {
    datasets: [
      { label: 'cuff pressure (model)', data: series.pressure, borderColor: '#7a1fa2',
        borderWidth: 1.5, pointRadius: 0 },
      { label: 'readings', data: series.readings, showLine: false, pointRadius: 1.5,
        borderColor: 'rgba(47, 111, 224, 0.6)', backgroundColor: 'rgba(47, 111, 224, 0.6)' },
      { label: 'recorded samples', data: series.samples, showLine: false, pointRadius: 4,
        pointStyle: 'rectRot', borderColor: '#c25400', backgroundColor: '#c25400' },
      { label: 'listed (Korotkoff)', data: [], borderColor: '#555555', borderWidth: 1.5,
        borderDash: [2, 3], pointRadius: 0 },
      // The plot's colours (scenario/sevrin_plot.py): systolic red, diastolic green.
      { label: 'true systolic', data: [], borderColor: '#c0262d', borderWidth: 1.5,
        borderDash: [9, 4], pointRadius: 0 },
      { label: 'true diastolic', data: [], borderColor: '#2e8b3a', borderWidth: 1.5,
        borderDash: [9, 4], pointRadius: 0 },
    ],
  },
  options: {
    animation: false,
    parsing: false,
    normalized: true,
    maintainAspectRatio: false,
    scales: {
      x: { type: 'linear', title: { display: true, text: 'firmware time, s' } },
      y: { min: 0, suggestedMax: 200, title: { display: true, text: 'mmHg' } },
    },
    plugins: { legend: { position: 'bottom' } },
  },
  plugins: [phaseShading],
});

function addPoints(points) {
  for (const name of ['pressure', 'readings', 'samples']) {
    for (const [us, mmhg] of points[name]) series[name].push({ x: us / 1e6, y: mmhg });
  }
  chartDirty = true;
}

// The run so far, as a page that connects gets it (decimated if the run is long).
function setHistory(points) {
  for (const name of Object.keys(series)) series[name].length = 0;
  addPoints(points);
}

function clearChart() {
  for (const name of Object.keys(series)) series[name].length = 0;
  chartDirty = true;
}

// Horizontal segments over the measurement: the listed values, and the patient's true pressures
// once the list is complete.
function levelLines(values, from, to) {
  const points = [];
  for (const v of values) points.push({ x: from, y: v }, { x: to, y: v }, { x: to, y: NaN });
  return points;
}

function redrawChart() {
  if (!state || !chartDirty) return;
  chartDirty = false;
  const now = state.time_us / 1e6;
  // The last two minutes, and the last measurement however long ago it began.
  const measured = state.phases.length ? state.phases[0].from_us / 1e6 : now;
  const start = Math.max(0, Math.min(now - CHART_WINDOW_S, measured));
  for (const name of Object.keys(series)) {
    const kept = series[name].filter((p) => p.x >= start);
    series[name].length = 0;
    series[name].push(...kept);
  }
  const spans = state.phases;
  const from = spans.length ? spans[0].from_us / 1e6 : now;
  const to = spans.length ? (spans[spans.length - 1].to_us ?? state.time_us) / 1e6 : now;
  chart.data.datasets[3].data = levelLines(state.listed, from, to);
  const truth = state.measured && state.patient;
  chart.data.datasets[4].data = levelLines(truth ? [state.patient.systolic_mmhg] : [], from, to);
  chart.data.datasets[5].data = levelLines(truth ? [state.patient.diastolic_mmhg] : [], from, to);
  chart.options.scales.x.min = start;
  chart.options.scales.x.max = Math.max(now, start + 1);
  chart.update('none');
}
setInterval(redrawChart, 200);

// --- the state -------------------------------------------------------------------------------

function paceText(pace, ended) {
  const chosen = pace.speed === 0 ? 'paused' : pace.speed === 'max' ? 'max' : `${pace.speed}x`;
  if (ended) return `${chosen} (the run has ended)`;
  return `${chosen} (actual ${pace.actual.toFixed(pace.actual < 10 ? 2 : 0)}x)`;
}

function figuresText(f) {
  if (!f) return '';
  const parts = [];
  if (f.put_cycles) {
    const p = f.put_cycles;
    parts.push(`put cycles beyond the blanking: least ${p.least}, median ${p.median}, ` +
               `most ${p.most} over ${p.over} puts`);
  }
  parts.push(`awake: ${f.awake_percent.idle.toFixed(2)} % idle, ` +
             `${f.awake_percent.measurement.toFixed(2)} % in the measurement`);
  const s = f.stack_peaks;
  parts.push(`stack peaks: main ${s.main} of ${s.main_size} bytes, ` +
             `interrupts ${s.interrupts} of ${s.interrupts_size} bytes`);
  return parts.join(' · ');
}

let faultsShown = false;
function showFaults(kinds) {
  if (faultsShown || kinds.length === 0) return;
  faultsShown = true;
  for (const kind of kinds) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = kind;
    button.dataset.kind = kind;
    button.title = `put in now: ${FAULT_TITLES[kind] ?? `the ${kind} fault`}`;
    button.addEventListener('click', () => post('/api/fail', { kind }));
    $('faults').append(button);
  }
}

const patientFields = { systolic: 'systolic_mmhg', diastolic: 'diastolic_mmhg',
                        'heart-rate': 'heart_rate_bpm', seed: 'seed' };
let patientEdited = false;

function showPatient(patient, idle) {
  $('patient-panel').hidden = patient === null;
  if (patient === null) return;
  if (!patientEdited) {
    for (const [id, key] of Object.entries(patientFields)) $(id).value = patient[key];
  }
  $('apply-patient').disabled = !idle;
}

function showState(s) {
  const first = state === null;
  state = s;
  window.sevrin.state = s;
  $('program').textContent = s.program;
  $('time').textContent = `${(s.time_us / 1e6).toFixed(3)} s`;
  $('pace').textContent = paceText(s.pace, s.ended);
  $('phase').textContent = s.phase + (s.fatal ? ` (${s.fatal})` : '');
  $('reading').textContent = s.reading_mmhg ?? '-';
  $('listed').textContent = s.listed.length ? s.listed.join(', ') + ' mmHg' : '-';
  $('truth').hidden = !(s.measured && s.patient);
  if (s.patient) {
    $('true-systolic').textContent = s.patient.systolic_mmhg;
    $('true-diastolic').textContent = s.patient.diastolic_mmhg;
  }
  $('ended').hidden = !s.ended;
  for (const button of document.querySelectorAll('#paces button')) {
    button.classList.toggle('chosen', button.dataset.speed === String(s.pace.speed));
  }
  showPatient(s.patient, s.phase === 'idle');
  $('emulator-panel').hidden = s.fault_kinds.length === 0 && !s.figures;
  $('board-title').textContent =
    s.program === 'sevrin-emu' ? 'Emulated board' : 'Simulated board';
  $('reset-cause').textContent = s.reset_cause;
  // With --jtag: whether openocd is attached, and whether the core runs while the board's time
  // goes on.
  $('debugger').hidden = !s.debugger;
  if (s.debugger) {
    $('debugger-attached').textContent = s.debugger.attached ? 'attached' : 'not attached';
    $('debugger-core').textContent = s.debugger.core;
  }
  $('figures').textContent = figuresText(s.figures);
  showFaults(s.fault_kinds);
  if (first) {
    // Joining a run: the lamps as they are now; the trace lines keep them from here on.
    for (const role of ROLES) $(`line-${role}`).dataset.on = String(s.lines[role]);
    for (const led of LEDS) $(`led-${led}`).dataset.on = String(s.leds[led]);
  }
  chartDirty = true;
}

// --- the event stream ------------------------------------------------------------------------

const events = new EventSource('/api/events?page');
events.onopen = () => {
  $('connection').textContent = 'live';
  $('connection').className = 'good';
  frame.src = `/api/screen.png?${Date.now()}`;
};
events.onerror = () => {
  $('connection').textContent = 'not connected';
  $('connection').className = 'bad';
};
events.onmessage = (e) => traceLine(e.data);
events.addEventListener('state', (e) => showState(JSON.parse(e.data)));
events.addEventListener('screen', (e) => showFrame(e.data));
events.addEventListener('chart', (e) => addPoints(JSON.parse(e.data)));
events.addEventListener('history', (e) => setHistory(JSON.parse(e.data)));
events.addEventListener('restart', () => {
  clearChart();
  allLampsOff();
  for (const lamp of document.querySelectorAll('.lamp')) lamp.dataset.changes = '0';
});

// --- the controls ----------------------------------------------------------------------------

for (const button of document.querySelectorAll('#paces button')) {
  const speed = button.dataset.speed === 'max' ? 'max' : Number(button.dataset.speed);
  button.addEventListener('click', () => post('/api/pace', { speed }));
}
$('step').addEventListener('click', () => post('/api/step'));
$('restart').addEventListener('click', () => post('/api/restart'));

for (const id of Object.keys(patientFields)) {
  $(id).addEventListener('input', () => { patientEdited = true; });
}
$('patient').addEventListener('submit', async (e) => {
  e.preventDefault();
  const change = {};
  for (const [id, key] of Object.entries(patientFields)) {
    if ($(id).value !== '') change[key] = Number($(id).value);
  }
  if (await post('/api/patient', change)) patientEdited = false;
});

// The user button: PA0 high for as long as it is held. The release waits for the press's
// answer, so that the two reach the board in order.
const userButton = $('user-button');
let held = null;

function buttonDown() {
  if (held) return;
  userButton.classList.add('down');
  window.sevrin.presses.push(performance.now());
  held = post('/api/press', { hold: true });
}

function buttonUp() {
  if (!held) return;
  userButton.classList.remove('down');
  const press = held;
  held = null;
  press.then((taken) => { if (taken) post('/api/release'); });
}

userButton.addEventListener('pointerdown', (e) => {
  userButton.setPointerCapture(e.pointerId);
  buttonDown();
});
userButton.addEventListener('pointerup', buttonUp);
userButton.addEventListener('pointercancel', buttonUp);

const typing = (target) => target instanceof HTMLInputElement;
document.addEventListener('keydown', (e) => {
  if (e.code !== 'Space' || typing(e.target)) return;
  e.preventDefault();
  if (!e.repeat) buttonDown();
});
document.addEventListener('keyup', (e) => {
  if (e.code !== 'Space' || typing(e.target)) return;
  e.preventDefault();
  buttonUp();
});
