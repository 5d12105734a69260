// The page in a real browser: Debian's chromium, headless, driven through the
// DevTools protocol (puppeteer-core), against the page served on 127.0.0.1.
//
// Like a person in front of the station it taps the four calibration crosses
// on the canvas as each appears, taps a page button, moves the outdoor
// slider, cuts the power and lets the board run two virtual hours; then it
// reloads the page. Each check is told in one line. The canvas is caught at
// instants after the slider, after the power cut and at the end, and the
// native program, given everything the page did at the same virtual instants
// with the taps where the test meant them, must show the same pixels there,
// byte for byte.
//
//   node page_test.js --page DIR --native PROGRAM --out DIR [--tap-offset PX] [--expect-all-to-fail]
//
// --tap-offset moves every tap that many CSS pixels right and down of where
// it is meant: with --expect-all-to-fail the test passes only when every
// check then fails (so none holds whatever the taps do).
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { readPng } = require('./png.js');

const kStart = '2026-01-15T08:00:00';
const kCrosses = [[20, 220], [20, 20], [300, 220], [300, 20]];
const kOutdoorButton = [28, 16];
const kWallLimit = 120000;  // no event the test waits for takes this long, however slow the machine

function options(argv) {
  const o = { tapOffset: 0, expectAllToFail: false };
  for (let i = 0; i < argv.length; ++i) {
    switch (argv[i]) {
      case '--page': o.page = argv[++i]; break;
      case '--native': o.native = argv[++i]; break;
      case '--out': o.out = argv[++i]; break;
      case '--tap-offset': o.tapOffset = Number(argv[++i]); break;
      case '--expect-all-to-fail': o.expectAllToFail = true; break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  for (const k of ['page', 'native', 'out']) if (!o[k]) throw new Error(`--${k} is needed`);
  return o;
}

// A static file server on 127.0.0.1, as any would serve the page.
function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css' };
  const server = http.createServer((req, res) => {
    const name = path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
    const file = path.join(path.resolve(dir), name || 'index.html');
    if (!file.startsWith(path.resolve(dir)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvalis-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', ignoreDefaultArgs: true, args, pipe: true });
  return { browser, profile };
}

class Session {
  constructor(page, o) {
    this.page = page;
    this.o = o;
    this.meant = [];  // every press the test made, where it meant it
    this.shots = [];  // [name, virtual ms, RGBA]
  }

  report() { return this.page.evaluate(() => window.orvalis.report); }

  // Waits until `holds(report)` or the board's clock passes `virtualMs`.
  async until(holds, virtualMs) {
    const wallStart = Date.now();
    for (;;) {
      const r = await this.report();
      if (r && holds(r)) return r;
      if ((r && r.now > virtualMs) || Date.now() - wallStart > kWallLimit) return null;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  async canvas() {
    const b64 = await this.page.evaluate(() => {
      const c = document.getElementById('screen');
      const d = c.getContext('2d').getImageData(0, 0, 320, 240).data;
      let s = '';
      for (let i = 0; i < d.length; i += 8192) s += String.fromCharCode.apply(null, d.subarray(i, i + 8192));
      return btoa(s);
    });
    return Buffer.from(b64, 'base64');
  }

  async speed(value) { await this.page.select('#speed', value); }

  // The stylus on screen pixel (x, y) (moved by the offset) for a moment of
  // the board's time: down, held until the board has run 150 ms since it
  // took the press (it runs in real time meanwhile), lifted.
  async tap(x, y) {
    const box = await (await this.page.$('#screen')).boundingBox();
    const cx = box.x + (x + 0.5) * box.width / 320 + this.o.tapOffset;
    const cy = box.y + (y + 0.5) * box.height / 240 + this.o.tapOffset;
    this.meant.push([x, y]);
    const limit = (await this.report()).now + 2000;  // the board runs in real time while the stylus is down
    await this.page.mouse.move(cx, cy);
    await this.page.mouse.down();
    const pressed = await this.until((r) => r.pressedAt !== null, limit);
    if (pressed) await this.until((r) => r.pressedAt === null || r.now >= pressed.pressedAt + 150, pressed.now + 2000);
    await this.page.mouse.up();
  }

  // The pause button, when the board is paused (as after a run to an instant).
  async resume() {
    if ((await this.report()).paused) await this.page.click('#pause');
    await this.until((r) => !r.paused, Infinity);
  }

  async runUntil(ms) { await this.page.evaluate((t) => window.orvalis.runUntil(t), ms); }

  async shot(name) {
    const r = await this.report();
    this.shots.push([name, r.now, await this.canvas()]);
    return this.shots[this.shots.length - 1];
  }
}

function crossShown(rgba, [x, y]) {
  const at = (px, py) => rgba[(py * 320 + px) * 4];
  return at(x, y) < 60 && at(x + 8, y + 8) > 100;
}

function stateLines(text, prefix) {
  return (text || '').split('\n').filter((l) => l.startsWith(prefix)).sort();
}

async function main() {
  const o = options(process.argv.slice(2));
  if (!fs.existsSync(o.native)) throw new Error(`the native program ${o.native} is missing (make host builds it)`);
  if (!fs.existsSync(path.join(o.page, 'orvalis.wasm'))) throw new Error(`no page in ${o.page} (make web builds it)`);
  fs.mkdirSync(o.out, { recursive: true });
  const results = [];
  let wallStart = Date.now();
  const check = (name, ok, why) => {
    results.push({ name, ok });
    console.log(`${ok ? 'pass' : 'FAIL'}: ${name}${ok ? '' : ` -- ${why}`} [${((Date.now() - wallStart) / 1000).toFixed(1)} s]`);
  };

  // The calibration that taps at the crosses' centres store: the native
  // program's person taps them so.
  const reference = path.join(o.out, 'centres.state');
  fs.rmSync(reference, { force: true });
  execFileSync(o.native, ['--start-time', kStart, '--stop-at', '30s', '--state', reference], { stdio: 'ignore' });
  const centres = stateLines(fs.readFileSync(reference, 'utf8'), 'dataflash.');

  const server = await serve(o.page);
  const { browser, profile } = await launch();
  wallStart = Date.now();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 760 });
    page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
    page.on('console', (m) => console.log(`page says: ${m.text()}`));
    const url = `http://127.0.0.1:${server.address().port}/index.html?start=${kStart}`;
    await page.goto(url);
    await page.waitForFunction(() => window.orvalis && window.orvalis.report, { timeout: kWallLimit });
    const s = new Session(page, o);
    const state = () => page.evaluate(() => window.orvalis.state());

    // ---- the calibration: each cross tapped as it appears, in real time ----
    let tapped = 0;
    for (const cross of kCrosses) {
      const start = (await s.report()).now;
      const seen = await (async () => {
        const wall = Date.now();
        while (Date.now() - wall < kWallLimit && (await s.report()).now < start + 10000)
          if (crossShown(await s.canvas(), cross)) return true;
        return false;
      })();
      if (!seen) break;
      await s.tap(...cross);
      ++tapped;
    }
    // The success message stays two seconds, then the record is written.
    const t = (await s.report()).now;
    await s.until((x) => x.now > t + 5000, t + 5000);
    const stored = stateLines(await state(), 'dataflash.');
    check('the four crosses tapped store the calibration of their centres',
          tapped === 4 && JSON.stringify(stored) === JSON.stringify(centres),
          tapped < 4 ? `cross ${tapped + 1} never appeared after the taps before it`
                     : `the stored record differs: ${JSON.stringify(stored)} against ${JSON.stringify(centres)}`);

    // ---- a page button ----
    const before = (await s.report()).page;
    await s.tap(...kOutdoorButton);
    const shown = await s.until((r) => r.page === 'outdoor', (await s.report()).now + 3000);
    check('the outdoor button shows the outdoor page', before !== 'outdoor' && shown !== null,
          `the page shown is ${(await s.report()).page}`);

    // ---- the outdoor slider: the world, then the screen ----
    let r = await s.report();
    await s.runUntil(r.now + 2000);
    const still = await s.shot('before_slider');
    await page.evaluate(() => {
      const input = document.querySelector('input[data-quantity="0"]');
      input.value = '15.5';
      input.dispatchEvent(new Event('input'));
    });
    await s.speed('max');
    await s.resume();
    const warm = await s.until((x) => x.world[0] === 15.5, still[1] + 3000);
    r = await s.report();
    await s.runUntil(Math.ceil((r.now + 70000) / 1000) * 1000 + 500);
    const slid = await s.shot('after_slider');
    const shownValue = await page.$eval('output[data-for="0"]', (e) => e.textContent);
    const worldOk = warm !== null && shownValue === '15.5';
    const screenChanged = !slid[2].equals(still[2]);
    const onOutdoor = (await s.report()).page === 'outdoor';
    check('the slider sets the world and the outdoor page shows a new reading (compared with the native program below)',
          worldOk && screenChanged && onOutdoor,
          `the world ${worldOk ? 'took' : 'did not take'} 15.5 °C (shown: ${shownValue}), the screen ` +
          `${screenChanged ? 'changed' : 'stayed as it was'}, the page shown is ${(await s.report()).page}`);

    // ---- a power cut: the calibration survives ----
    // Cut while the board is paused, so that it falls at the instant shown.
    await page.click('#power-cut');
    const cut = await s.report();
    await s.runUntil(cut.now + 1000);
    const off = !(await s.report()).powered;
    await s.runUntil(cut.now + 12000);
    const on = off && (await s.report()).powered;
    const restarted = await s.shot('after_power_cut');
    const noCross = kCrosses.every((c) => !crossShown(restarted[2], c));
    check('after a power cut the station starts with its calibration (no cross)',
          on && noCross && (await s.report()).page === 'start' &&
          JSON.stringify(stateLines(await state(), 'dataflash.')) === JSON.stringify(centres),
          !on ? 'the power did not go and come back' : noCross ? 'the calibration record changed' : 'a cross is shown');

    // ---- two virtual hours, on the outdoor page ----
    await s.resume();
    await s.tap(...kOutdoorButton);
    r = await s.report();
    const end = Math.ceil((r.now + 2 * 3600 * 1000) / 1000) * 1000 + 500;
    const runFrom = [Date.now(), r.now];
    await s.runUntil(end);
    const pageSpeed = (end - runFrom[1]) / (Date.now() - runFrom[0]);
    const last = await s.shot('two_hours');
    await page.screenshot({ path: path.join(o.out, 'page.png') });
    const log = await page.evaluate(() => window.orvalis.log());
    const endState = await state();

    // ---- the native program at the same instants ----
    const pressLines = log.split('\n').filter((l) => / press /.test(l)).length;
    let native = null;
    if (pressLines === s.meant.length) {
      let k = 0;
      const scenario = log.split('\n').map((l) => l.replace(/ press \d+ \d+$/, () => ` press ${s.meant[k][0]} ${s.meant[k++][1]}`))
        .join('\n');
      fs.writeFileSync(path.join(o.out, 'page.scenario'), scenario);
      const args = ['--no-person', '--start-time', kStart, '--scenario', path.join(o.out, 'page.scenario'),
                    '--stop-at', `${last[1]}ms`];
      for (const [name, at] of s.shots) args.push('--lit-shot', `${at}ms:${path.join(o.out, `native_${name}.png`)}`);
      const nativeFrom = Date.now();
      execFileSync(o.native, args, { stdio: 'ignore' });
      console.log(`speed on the outdoor page: the page ${pageSpeed.toFixed(0)} x, the native program ` +
                  `${(last[1] / (Date.now() - nativeFrom)).toFixed(0)} x (its whole run from power-on)`);
      native = {};
      for (const [name] of s.shots) native[name] = readPng(path.join(o.out, `native_${name}.png`)).rgb;
    }
    const same = (shot) => {
      const [name, , rgba] = shot;
      fs.writeFileSync(path.join(o.out, `page_${name}.rgba`), rgba);
      if (!native) return `the page took ${pressLines} presses where the test made ${s.meant.length}`;
      const rgb = native[name];
      let differ = 0, first = -1;
      for (let i = 0; i < 320 * 240; ++i) {
        if (rgba[i * 4] !== rgb[i * 3] || rgba[i * 4 + 1] !== rgb[i * 3 + 1] || rgba[i * 4 + 2] !== rgb[i * 3 + 2] ||
            rgba[i * 4 + 3] !== 255) {
          ++differ;
          if (first < 0) first = i;
        }
      }
      return differ ? `${differ} pixels differ, the first at (${first % 320}, ${Math.floor(first / 320)})` : '';
    };
    for (const shot of s.shots.filter(([n]) => n !== 'before_slider')) {
      const why = same(shot);
      check(`the canvas ${shot[0].replace(/_/g, ' ')} (virtual ${shot[1]} ms) equals the native program's screenshot`,
            why === '', why);
    }

    // ---- a reload: the clock and the calibration are kept ----
    const clockBefore = parseInt((stateLines(endState, 'rtc.cnt ')[0] || 'rtc.cnt 0').split(' ')[1], 16);
    await page.reload();
    await page.waitForFunction(() => window.orvalis && window.orvalis.report, { timeout: kWallLimit });
    await s.runUntil(10000);
    const after = (await s.report()).now === 10000;
    const reloaded = await s.canvas();
    const kept = stateLines(await state(), 'dataflash.');
    const clockAfter = parseInt((stateLines(await state(), 'rtc.cnt ')[0] || 'rtc.cnt 0').split(' ')[1], 16);
    check('a reload keeps the calibration and the clock',
          after && kCrosses.every((c) => !crossShown(reloaded, c)) &&
          JSON.stringify(kept) === JSON.stringify(centres) && clockAfter >= clockBefore + 9 && clockBefore > 0,
          `calibration ${JSON.stringify(kept) === JSON.stringify(centres) ? 'kept' : 'lost'}, clock ${clockBefore} then ${clockAfter}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`wall time in the browser: ${((Date.now() - wallStart) / 1000).toFixed(1)} s`);
  const failed = results.filter((x) => !x.ok).length;
  if (o.expectAllToFail) {
    console.log(failed === results.length ? `every one of the ${failed} checks failed, as it must with taps ${o.tapOffset} px off`
                                          : `${results.length - failed} checks held with taps ${o.tapOffset} px off`);
    process.exit(failed === results.length ? 0 : 1);
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
