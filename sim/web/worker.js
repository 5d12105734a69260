// The board in a Web Worker: the module runs the station in slices of virtual
// time, paced by the wall clock at the speed asked for, and after each slice
// sends the page the screen and what it shows. A firmware that spins stays
// inside a slice and the worker falls silent; the page sees that (page.js)
// while the tab itself goes on answering.
'use strict';

importScripts('orvalis.js');

const kScreen = 320 * 240 * 4;
const kSliceWall = 40;       // ms of wall time a turn of the loop may run the board
const kStateEvery = 1000;    // ms of wall time between saves of the state
const kQuantities = 5;

let M = null;
let speed = 1;               // virtual seconds a wall second; Infinity: as fast as it goes
let paused = false;
let until = null;            // a virtual instant (ms) to run to as fast as it goes, then pause
let down = false;            // the stylus is on the screen: the board runs in real time
let pressedAt = null;        // the virtual instant (ms) of the stylus's last press while it is down
let anchorWall = 0, anchorVirtual = 0;
let lastState = 0;
let reached = [];            // [wall, virtual] of the last second, for the speed reached

function now() { return M._orv_now_ms(); }
function text(p) { return M.UTF8ToString(p); }

function reanchor() {
  anchorWall = performance.now();
  anchorVirtual = now();
}

function saveState() {
  if (M._orv_save_state() !== 0) {
    postMessage({ type: 'error', text: text(M._orv_error()) });
    return;
  }
  // A new file gets no permissions in the module's file system: readable for the page.
  M.FS.chmod('/state', 0o644);
  postMessage({ type: 'state', text: M.FS.readFile('/state', { encoding: 'utf8' }) });
  lastState = performance.now();
}

function run() {
  const start = performance.now();
  if (until !== null) {
    while (now() < until && performance.now() - start < kSliceWall) M._orv_run(Math.min(1000, until - now()));
    if (now() >= until) {
      until = null;
      paused = true;
      report();  // the screen of that instant is drawn before the run is told done
      postMessage({ type: 'reached', now: now() });
    }
    return;
  }
  const pace = down ? 1 : speed;
  if (pace === Infinity) {
    while (performance.now() - start < kSliceWall) M._orv_run(100);
    return;
  }
  const due = anchorVirtual + Math.floor((start - anchorWall) * pace);
  while (now() < due && performance.now() - start < kSliceWall) M._orv_run(Math.min(1000, due - now()));
  // Behind by more than a second: the machine cannot keep the pace; go on from here.
  if (due - now() > 1000) reanchor();
}

function report() {
  const t = performance.now();
  reached.push([t, now()]);
  while (reached.length > 2 && t - reached[0][0] > 1000) reached.shift();
  const [w0, v0] = reached[0];
  const frame = new Uint8ClampedArray(kScreen);
  frame.set(M.HEAPU8.subarray(M._orv_frame(), M._orv_frame() + kScreen));
  const world = [], held = [];
  for (let q = 0; q < kQuantities; ++q) {
    world.push(M._orv_world(q));
    held.push(M._orv_held(q));
  }
  postMessage({
    type: 'frame', frame, now: now(), page: text(M._orv_page()), duty: M._orv_duty(), powered: M._orv_powered() === 1,
    heap: M._orv_heap_used(), faults: text(M._orv_faults()), world, held, paused, pressedAt,
    reached: t > w0 ? (now() - v0) / (t - w0) : 0,
  }, [frame.buffer]);
}

function loop() {
  const start = performance.now();
  if (!paused) run();
  report();
  if (performance.now() - lastState > kStateEvery) saveState();
  setTimeout(loop, Math.max(0, 16 - (performance.now() - start)));
}

onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case 'start':
      createOrvalis().then((module) => {
        M = module;
        if (m.state !== null) M.FS.writeFile('/state', m.state);
        if (M._orv_create(m.state !== null ? 1 : 0, m.clock) !== 0) {
          postMessage({ type: 'error', text: text(M._orv_error()) });
          return;
        }
        speed = m.speed;
        reanchor();
        saveState();
        postMessage({ type: 'ready' });
        loop();
      });
      break;
    case 'press': down = true; pressedAt = now(); M._orv_press(m.x, m.y); reanchor(); break;
    case 'move': M._orv_move(m.x, m.y); break;
    case 'release': down = false; pressedAt = null; M._orv_release(); reanchor(); break;
    case 'set': M._orv_set(m.quantity, m.value); break;
    case 'passBy': M._orv_pass_by(); break;
    case 'powerCut': M._orv_power_cut(); saveState(); break;
    case 'speed': speed = m.value; reanchor(); break;
    case 'pause': paused = m.paused; until = null; reanchor(); break;
    case 'runUntil': until = m.ms; paused = false; break;
    case 'log': postMessage({ type: 'log', id: m.id, text: text(M._orv_log()) }); break;
    case 'save': saveState(); break;
  }
};
