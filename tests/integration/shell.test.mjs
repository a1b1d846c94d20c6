// Drives the real window (build/quorvanel-rig) through WebKitWebDriver. Needs an X display and a
// session bus: run it as scripts/suites/30-shell.sh does, under xvfb-run and dbus-run-session.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, PAGE_UP } from './webdriver.mjs';

const root = resolve(import.meta.dirname, '../..');
const build = process.env.RIG_BUILD_DIR ? resolve(process.env.RIG_BUILD_DIR) : join(root, 'build');
const binary = join(build, 'quorvanel-rig');
const fakes = join(root, 'tests/fakes/bin');

// The directory the build embedded (RIG_UI_DIST in the CMake cache, ui/dist by default).
function embeddedDist() {
  const cache = readFileSync(join(build, 'CMakeCache.txt'), 'utf8');
  const m = cache.match(/^RIG_UI_DIST:PATH=(.*)$/m);
  return m ? m[1] : join(root, 'ui/dist');
}

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

// The page keeps its current view in the fragment.
const withoutFragment = (url) => url.replace(/#.*$/, '');

const LIVE_KEYS = ['gpu', 'processes', 'error', 'sampledAt', 'asleep'];

// Collects gpu-live events in the page, in front of whatever handler the page installs, now or
// later.
const COLLECT = `
  if (!window.__testEvents) {
    window.__testEvents = [];
    let page = window.__rigEvent;
    Object.defineProperty(window, '__rigEvent', {
      configurable: true,
      get: () => (name, payload) => {
        window.__testEvents.push({ name, payload, at: performance.now() });
        if (page) page(name, payload);
      },
      set: (handler) => { page = handler; },
    });
  }`;

async function eventsOver(session, ms) {
  return session.executeAsync(
    `const [ms, done] = arguments; ${COLLECT}
     const start = window.__testEvents.length;
     setTimeout(() => done(window.__testEvents.slice(start)), ms);`,
    [ms]);
}

describe('the application window', { timeout: 90_000 }, () => {
  const scratch = mkdtempSync(join(tmpdir(), 'rig-shell-'));
  const home = join(scratch, 'home');
  const fakeDir = join(scratch, 'fake');
  // The application's PATH holds only fake tools, so nothing real (curl, lspci...) ever runs;
  // the second directory lacks nvidia-smi, as on a machine without the NVIDIA driver.
  const fakeBin = join(scratch, 'bin');
  const noGpuBin = join(scratch, 'bin-without-nvidia');
  for (const d of [home, fakeDir, fakeBin, noGpuBin]) mkdirSync(d, { recursive: true });
  for (const name of readdirSync(fakes)) {
    symlinkSync(join(fakes, name), join(fakeBin, name));
    if (name !== 'nvidia-smi') symlinkSync(join(fakes, name), join(noGpuBin, name));
  }
  const baseEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    FAKE_DIR: fakeDir,
  };
  let driver;
  let session;

  before(async () => {
    assert.ok(existsSync(binary), `${binary} is not built`);
    driver = await Driver.start({ ...baseEnv, PATH: fakeBin });
    session = await driver.session(binary);
    // The page is up once its document has loaded.
    for (let i = 0; i < 100; i++) {
      if (await session.execute(`return ${PAGE_UP}`)) break;
      await sleep(50);
    }
  });

  after(async () => {
    await session?.close().catch(() => {});
    await driver?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('shows the embedded page at rig://localhost in a 1280 x 860 window', async () => {
    assert.equal(withoutFragment(await session.url()), 'rig://localhost/index.html');
    assert.equal(await session.execute('return typeof window.webkit.messageHandlers.rig.postMessage'), 'function');
    assert.equal(await session.execute('return window.isSecureContext'), true);
    const rect = await session.req('GET', '/window/rect');
    assert.deepEqual([rect.width, rect.height], [1280, 860]);
    // The window cannot be made smaller than its minimum size.
    const shrunk = await session.req('POST', '/window/rect', { width: 800, height: 600 });
    assert.ok(shrunk.width >= 1040 && shrunk.height >= 720, JSON.stringify(shrunk));
    await session.req('POST', '/window/rect', { width: 1280, height: 860 });
  });

  test('a command resolves with the JSON text of its record, keys in order', async () => {
    const r = await session.call('gpu_snapshot');
    assert.ok(r.ok, r.message);
    assert.ok(r.isString);
    const snapshot = JSON.parse(r.text);
    assert.deepEqual(Object.keys(snapshot).slice(0, 3), ['name', 'driver', 'memoryTotalMb']);
    assert.equal(snapshot.name, 'NVIDIA GeForce RTX 4070 SUPER');
    assert.equal(snapshot.driver, '620.73.04');

    const action = await session.call('set_live_interval', { milliseconds: 1000 });
    assert.deepEqual([action.ok, action.text], [true, 'null']);
  });

  test('rejections carry the handler message or the bridge message unchanged', async () => {
    const cases = [
      ['set_live_interval', { milliseconds: 499 }, 'The live interval must be between 500 and 5000 milliseconds.'],
      ['GPU_SNAPSHOT', {}, 'Unknown command `GPU_SNAPSHOT`.'],
      ['set_live_paused', { paused: 'yes' },
        'Invalid argument `paused` for command `set_live_paused`: expected true or false'],
      ['set_clock_offsets', { core: 2147483648, memory: 0 },
        'Invalid argument `core` for command `set_clock_offsets`: out of range for a signed 32-bit integer'],
    ];
    for (const [command, args, message] of cases) {
      const r = await session.call(command, args);
      assert.deepEqual(r, { ok: false, message, isError: true }, command);
    }
    const malformed = await session.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.rig.postMessage('gpu_snapshot').then(() => done('resolved'), (e) => done(e.message));`);
    assert.match(malformed, /^Malformed command message/);
  });

  test('gpu-live keeps coming and stops while paused', async () => {
    assert.ok((await session.call('set_live_interval', { milliseconds: 500 })).ok);
    await eventsOver(session, 1200); // the loop picks up the new interval after its current sleep
    const events = await eventsOver(session, 3000);
    // (How many come in 3 s depends on how busy the machine is; the loop's own timing is the
    // unit tests'. Here: they come, and each is a whole, fresh sample.)
    assert.ok(events.length >= 2, `${events.length} events in 3 s at 500 ms`);
    const now = Date.now() / 1000;
    for (const e of events) {
      assert.equal(e.name, 'gpu-live');
      assert.equal(typeof e.payload, 'string');
      const live = JSON.parse(e.payload);
      assert.deepEqual(Object.keys(live), LIVE_KEYS);
      assert.equal(live.gpu.name, 'NVIDIA GeForce RTX 4070 SUPER');
      assert.equal(live.error, null);
      assert.deepEqual(live.processes, [{ pid: '4242', name: '/usr/bin/blender', memoryMb: 1024 }]);
      assert.ok(Number.isInteger(live.sampledAt) && Math.abs(live.sampledAt - now) < 10, String(live.sampledAt));
    }

    assert.ok((await session.call('set_live_paused', { paused: true })).ok);
    const settling = await eventsOver(session, 700);
    assert.ok(settling.length <= 1, `${settling.length} events after pausing`);
    assert.equal((await eventsOver(session, 1500)).length, 0, 'events while paused');

    assert.ok((await session.call('set_live_paused', { paused: false })).ok);
    assert.ok((await eventsOver(session, 1500)).length >= 1, 'no events after resuming');
    await session.call('set_live_interval', { milliseconds: 1000 });
  });

  test('every embedded file is served unchanged with its type; unknown paths get the page', async () => {
    const dist = embeddedDist();
    const files = filesUnder(dist);
    assert.ok(files.length > 0);
    const served = await session.executeAsync(
      `const [paths, done] = arguments;
       Promise.all(paths.map(async (p) => {
         const res = await fetch(p);
         const bytes = new Uint8Array(await res.arrayBuffer());
         let bin = '';
         for (const b of bytes) bin += String.fromCharCode(b);
         return { status: res.status, type: res.headers.get('content-type'), base64: btoa(bin) };
       })).then(done, (e) => done({ error: String(e) }));`,
      [[...files.map((f) => '/' + relative(dist, f)), '/no/such/file.js', '/assets/missing-1234.css']]);
    assert.ok(Array.isArray(served), JSON.stringify(served));
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };
    files.forEach((f, i) => {
      assert.equal(served[i].status, 200, f);
      assert.equal(Buffer.from(served[i].base64, 'base64').compare(readFileSync(f)), 0, `${f} differs`);
      const ext = f.slice(f.lastIndexOf('.'));
      if (types[ext]) assert.ok(served[i].type.startsWith(types[ext]), `${f}: ${served[i].type}`);
    });
    const index = readFileSync(join(dist, 'index.html'));
    for (const fallback of served.slice(files.length)) {
      assert.ok(fallback.type.startsWith('text/html'));
      assert.equal(Buffer.from(fallback.base64, 'base64').compare(index), 0);
    }
  });

  test('the view never leaves its own origin nor opens windows', async () => {
    const result = await session.executeAsync(
      `const done = arguments[0];
       const opened = window.open('https://example.com/', '_blank');
       window.__stayed = true;
       location.href = 'https://example.com/';
       setTimeout(() => done({ opened: opened === null, stayed: window.__stayed === true, href: location.href }), 800);`);
    assert.deepEqual({ ...result, href: withoutFragment(result.href) },
      { opened: true, stayed: true, href: 'rig://localhost/index.html' });
    assert.equal(withoutFragment(await session.url()), 'rig://localhost/index.html');
    // Still answering afterwards.
    assert.ok((await session.call('set_live_paused', { paused: false })).ok);
  });

  test("WebKit's processes get the C allocator; the programs the app starts do not", async () => {
    // A stand-in for xdg-open that records its environment.
    const opener = join(fakeBin, 'xdg-open');
    rmSync(opener);
    // (Written aside and moved into place, so the file is whole once it is there.)
    writeFileSync(opener,
      '#!/bin/sh\n/usr/bin/env > "$FAKE_DIR/xdg-open.tmp"\n/bin/mv "$FAKE_DIR/xdg-open.tmp" "$FAKE_DIR/xdg-open.env"\n',
      { mode: 0o755 });
    const r = await session.call('open_url', { url: 'https://example.com/' });
    assert.ok(r.ok, r.message);
    const envFile = join(fakeDir, 'xdg-open.env');
    for (let i = 0; i < 100 && !existsSync(envFile); i++) await sleep(50);
    const childEnv = readFileSync(envFile, 'utf8').split('\n');
    assert.ok(childEnv.includes(`FAKE_DIR=${fakeDir}`), 'the child inherits the rest');
    assert.ok(!childEnv.some((line) => line.startsWith('Malloc=')), childEnv.join(' '));

    // The processes of this window: they alone hold its FAKE_DIR. /proc/PID/environ is the
    // environment a process started with, so the application's own shows that the switch was
    // there from its first instruction (it started itself again with it), not set while it ran.
    const started = (name) => readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).flatMap((pid) => {
      try {
        const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
        const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
        return env.includes(`FAKE_DIR=${fakeDir}`) && comm.startsWith(name) ? [env] : [];
      } catch {
        return [];
      }
    });
    const web = started('WebKitWebProces');
    assert.ok(web.length >= 1, 'no web process found');
    for (const env of web) assert.ok(env.includes('Malloc=1'));
    const app = started('quorvanel-rig');
    assert.equal(app.length, 1, 'the application process (by its own name)');
    assert.ok(app[0].includes('Malloc=1'), 'the application started without the switch');
    // The marker of the second start stays with the application.
    assert.ok(!childEnv.some((line) => line.startsWith('QUORVANEL_RIG_CHOSE_MALLOC=')), childEnv.join(' '));
    for (const env of web) assert.ok(!env.some((line) => line.startsWith('QUORVANEL_RIG_CHOSE_MALLOC=')));
  });

  test('local storage survives a restart; without nvidia-smi the page loads and events carry the error', async () => {
    const mark = `dark-${process.pid}-${Date.now()}`;
    await session.execute(`localStorage.setItem('rig-test.mark', arguments[0])`, [mark]);
    // Closed the way a user closes it: the window goes and the process ends at once.
    await session.req('DELETE', '/window').catch(() => {});
    await session.close().catch(() => {});
    session = null;
    await driver.stop();

    driver = await Driver.start({ ...baseEnv, PATH: noGpuBin });
    session = await driver.session(binary);
    assert.equal(withoutFragment(await session.url()), 'rig://localhost/index.html');
    assert.equal(await session.execute(`return localStorage.getItem('rig-test.mark')`), mark);
    for (let i = 0; i < 100; i++) {
      if (await session.execute(`return ${PAGE_UP}`)) break;
      await sleep(50);
    }

    // The page sets its own interval and pause state as it starts; a short interval keeps this quick.
    assert.ok((await session.call('set_live_interval', { milliseconds: 500 })).ok);
    const events = await eventsOver(session, 3000);
    assert.ok(events.length >= 2, `${events.length} events`);
    for (const e of events) {
      const live = JSON.parse(e.payload);
      assert.deepEqual(Object.keys(live), LIVE_KEYS);
      assert.equal(live.gpu, null);
      assert.deepEqual(live.processes, []);
      assert.match(live.error, /^Could not run nvidia-smi: /);
    }
  });
});

describe('closing the window', { timeout: 30_000 }, () => {
  test('ends the process at once, even while a live sample is running', async () => {
    const scratch = mkdtempSync(join(tmpdir(), 'rig-close-'));
    const bin = join(scratch, 'bin');
    mkdirSync(bin);
    // An nvidia-smi that hangs: the live thread is inside a sample when the window closes.
    writeFileSync(join(bin, 'nvidia-smi'),
      '#!/bin/sh\necho "$PPID $$" > "$FAKE_DIR/pids.tmp"\n/bin/mv "$FAKE_DIR/pids.tmp" "$FAKE_DIR/pids"\nexec /bin/sleep 30\n',
      { mode: 0o755 });
    const env = {
      ...process.env, PATH: bin, FAKE_DIR: scratch, HOME: scratch,
      XDG_DATA_HOME: join(scratch, 'data'), XDG_CACHE_HOME: join(scratch, 'cache'),
    };
    const driver = await Driver.start(env);
    let smiPid;
    let appPid;
    try {
      const session = await driver.session(binary);
      const pidFile = join(scratch, 'pids');
      for (let i = 0; i < 100 && !existsSync(pidFile); i++) await sleep(50);
      [appPid, smiPid] = readFileSync(pidFile, 'utf8').trim().split(' ').map(Number);
      assert.ok(appPid > 1 && alive(appPid), `application pid ${appPid}`);

      const closedAt = Date.now();
      await session.req('DELETE', '/window').catch(() => {});
      while (alive(appPid) && Date.now() - closedAt < 5000) await sleep(20);
      assert.ok(!alive(appPid), 'the application is still running 5 s after its window closed');
      // It ended without waiting for the sample: the tool is still at it.
      assert.ok(alive(smiPid), 'the sample was still under way');
    } finally {
      for (const pid of [appPid, smiPid]) if (pid > 1 && alive(pid)) process.kill(pid);
      await driver.stop();
      rmSync(scratch, { recursive: true, force: true });
    }
  });
});

function alive(pid) {
  try {
    process.kill(pid, 0);
    // A zombie child of the driver counts as ended.
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').match(/\) Z /);
  } catch {
    return false;
  }
}
