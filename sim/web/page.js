// The page: the station's screen on a canvas, the pointer as its stylus, the
// world and the board's supply on controls; the board itself runs in
// worker.js. What the station keeps across a power cut (the clock's battery
// domain and the dataflash) is kept in the browser's storage, so a reload
// finds the board as the last run left it.
'use strict';

const kStateKey = 'orvalis.board-state';
// The native program ends a run whose firmware does not move virtual time for
// this long; here the worker has then stopped answering.
const kStalledAfter = 10000;

const canvas = document.getElementById('screen');
const context = canvas.getContext('2d');
const $ = (id) => document.getElementById(id);

let worker = null;
let latest = null;           // the last frame's report
let lastHeard = 0;
let stalled = false;
let stylusDown = false;
let lastPixel = null;
let logWaiters = new Map(), nextLog = 1;
let reachedWaiters = [];
let stateWaiters = [];

// Seconds since 2001-01-01 00:00:00 of the browser's local time, or of
// ?start=YYYY-MM-DDTHH:MM:SS: a fresh board's clock, as if set on the device.
function freshClock() {
  const given = new URLSearchParams(location.search).get('start');
  const m = given && /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)$/.exec(given);
  const d = new Date();
  const fields = m ? m.slice(1).map(Number)
    : [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
  return (Date.UTC(fields[0], fields[1] - 1, fields[2], fields[3], fields[4], fields[5]) - Date.UTC(2001, 0, 1)) / 1000;
}

function speedValue() {
  const v = $('speed').value;
  return v === 'max' ? Infinity : Number(v);
}

function start() {
  const state = localStorage.getItem(kStateKey);
  worker = new Worker('worker.js');
  lastHeard = performance.now();
  stalled = false;
  $('stalled').hidden = true;
  worker.onmessage = (e) => heard(e.data);
  worker.onerror = (e) => showStalled(`The board stopped: ${e.message}`);
  worker.postMessage({ type: 'start', state, clock: state === null ? freshClock() : -1, speed: speedValue() });
}

function heard(m) {
  lastHeard = performance.now();
  switch (m.type) {
    case 'frame': latest = m; draw(m); break;
    case 'state': localStorage.setItem(kStateKey, m.text); stateWaiters.splice(0).forEach((w) => w(m.text)); break;
    case 'log': logWaiters.get(m.id)(m.text); logWaiters.delete(m.id); break;
    case 'reached': reachedWaiters.splice(0).forEach((w) => w(m.now)); $('pause').textContent = 'go on'; break;
    case 'error': showStalled(m.text); break;
  }
}

function clock(ms) {
  const s = Math.floor(ms / 1000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${Math.floor(s / 3600)}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}.${String(ms % 1000).padStart(3, '0')}`;
}

function draw(m) {
  context.putImageData(new ImageData(m.frame, 320, 240), 0, 0);
  $('virtual').textContent = clock(m.now) + (m.powered ? '' : ' (power off)');
  $('page').textContent = m.page;
  $('duty').textContent = `${(m.duty * 100).toFixed(1)} %`;
  $('reached').textContent = m.paused ? 'paused' : `${m.reached.toFixed(m.reached < 10 ? 2 : 0)} ×`;
  $('heap').textContent = `${m.heap} bytes used`;
  for (const out of document.querySelectorAll('output[data-for]')) {
    const q = Number(out.dataset.for);
    out.textContent = m.world[q].toFixed(q === 4 ? 2 : 1);
  }
  const faults = m.faults.split('\n').filter((l) => l);
  $('faults').hidden = faults.length === 0;
  $('fault-list').replaceChildren(...faults.map((l) => {
    const [what, first, count] = l.split('\t');
    const li = document.createElement('li');
    li.textContent = `${what} (first at ${clock(Number(first))}, ${count} times)`;
    return li;
  }));
}

function showStalled(why) {
  stalled = true;
  if (worker) worker.terminate();
  worker = null;
  $('stalled').hidden = false;
  $('stalled').textContent = why;
}

// A worker that stays silent while it should run is a firmware that spins:
// the page tells so and ends it; the fresh board button starts another.
setInterval(() => {
  if (worker && !stalled && latest && !latest.paused && performance.now() - lastHeard > kStalledAfter)
    showStalled(`The firmware has run for ${kStalledAfter / 1000} s without moving virtual time (a loop with ` +
                'no register access, no delay and no wait); the board is stopped.');
}, 1000);

// ---- the stylus ----

// The screen pixel under the pointer, or null off the screen.
function pixelAt(e) {
  const r = canvas.getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) * 320 / r.width), y = Math.floor((e.clientY - r.top) * 240 / r.height);
  return x >= 0 && x < 320 && y >= 0 && y < 240 ? [x, y] : null;
}

canvas.addEventListener('pointerdown', (e) => {
  const p = pixelAt(e);
  if (!worker || !p || e.button !== 0) return;
  e.preventDefault();
  stylusDown = true;
  lastPixel = p;
  worker.postMessage({ type: 'press', x: p[0], y: p[1] });
});
canvas.addEventListener('pointermove', (e) => {
  if (!stylusDown) return;
  const p = pixelAt(e);
  if (!p) return lift();
  if (p[0] === lastPixel[0] && p[1] === lastPixel[1]) return;
  lastPixel = p;
  worker.postMessage({ type: 'move', x: p[0], y: p[1] });
});
function lift() {
  if (!stylusDown) return;
  stylusDown = false;
  if (worker) worker.postMessage({ type: 'release' });
}
canvas.addEventListener('pointerup', lift);
canvas.addEventListener('pointerleave', lift);
canvas.addEventListener('pointercancel', lift);

// ---- the world and the board ----

for (const input of document.querySelectorAll('input[data-quantity]')) {
  input.addEventListener('input', () => {
    if (worker) worker.postMessage({ type: 'set', quantity: Number(input.dataset.quantity), value: Number(input.value) });
  });
}
$('pass-by').addEventListener('click', () => worker && worker.postMessage({ type: 'passBy' }));
$('power-cut').addEventListener('click', () => worker && worker.postMessage({ type: 'powerCut' }));
$('speed').addEventListener('change', () => worker && worker.postMessage({ type: 'speed', value: speedValue() }));
$('pause').addEventListener('click', () => {
  if (!worker || !latest) return;
  const paused = !latest.paused;
  worker.postMessage({ type: 'pause', paused });
  $('pause').textContent = paused ? 'go on' : 'pause';
});
$('fresh').addEventListener('click', () => {
  if (worker) worker.terminate();
  localStorage.removeItem(kStateKey);
  for (const input of document.querySelectorAll('input[data-quantity]')) input.value = input.defaultValue;
  latest = null;
  start();
});
// The last state is asked for as the page goes; the worker saves every second anyway.
addEventListener('pagehide', () => worker && worker.postMessage({ type: 'save' }));

// For tests and the curious: the board's report, everything done to it as a
// scenario file the native program replays, and a run to a virtual instant.
window.orvalis = {
  get report() { return latest && { ...latest, frame: undefined }; },
  log() {
    return new Promise((resolve) => {
      const id = nextLog++;
      logWaiters.set(id, resolve);
      worker.postMessage({ type: 'log', id });
    });
  },
  // The board's state file as it is now (and so kept in the storage).
  state() {
    return new Promise((resolve) => {
      stateWaiters.push(resolve);
      worker.postMessage({ type: 'save' });
    });
  },
  runUntil(ms) {
    return new Promise((resolve) => {
      reachedWaiters.push(resolve);
      worker.postMessage({ type: 'runUntil', ms });
    });
  },
};

start();
