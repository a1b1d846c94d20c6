// Page calls run away from the window's main thread: a command that waits on a slow tool leaves
// the window answering, the live events coming, the replies in send order within each command
// lane, and the close button working. Run under xvfb-run and dbus-run-session, as scripts/suites/30-shell.sh does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, PAGE_UP, removeTree } from './webdriver.mjs';

const root = resolve(import.meta.dirname, '../..');
const build = process.env.RIG_BUILD_DIR ? resolve(process.env.RIG_BUILD_DIR) : join(root, 'build');
const binary = join(build, 'quorvanel-rig');
const fakes = join(root, 'tests/fakes/bin');
// No helper and not root: GPU writes go through pkexec, whose password prompt may wait for long.
const ARGS = ['--automation', '--seam', 'root=0', '--seam', 'helper=/nonexistent', '--seam', 'legacy-helper=/nonexistent'];
const SLOW = ['curl', 'pkexec'];

// A scratch machine whose curl and pkexec take $FAKE_DIR/NAME.delay seconds (none without the
// file) before answering as the shared fakes do; each records "<its parent> <itself>" in
// $FAKE_DIR/NAME.pids when it starts. (The wait is a loop of short sleeps, so killing the fake
// leaves nothing behind.)
function machine() {
  const dir = mkdtempSync(join(tmpdir(), 'rig-commands-'));
  const bin = join(dir, 'bin');
  const fakeDir = join(dir, 'fake');
  for (const d of [bin, fakeDir]) mkdirSync(d);
  for (const name of readdirSync(fakes)) {
    if (SLOW.includes(name)) {
      writeFileSync(join(bin, name), `#!/bin/sh
echo "$PPID $$" > "$FAKE_DIR/${name}.pids"
if [ -f "$FAKE_DIR/${name}.delay" ]; then
  tenths=$(($(/bin/cat "$FAKE_DIR/${name}.delay") * 10))
  while [ "$tenths" -gt 0 ]; do /bin/sleep 0.1; tenths=$((tenths - 1)); done
  echo waited >> "$FAKE_DIR/${name}.waited"
fi
exec "${join(fakes, name)}" "$@"
`, { mode: 0o755 });
    } else {
      symlinkSync(join(fakes, name), join(bin, name));
    }
  }
  const env = {
    ...process.env, PATH: bin, FAKE_DIR: fakeDir, HOME: dir,
    XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'), XDG_CONFIG_HOME: join(dir, 'config'),
  };
  return {
    env,
    delay: (name, seconds) => writeFileSync(join(fakeDir, `${name}.delay`), String(seconds)),
    pids: (name) => {
      const file = join(fakeDir, `${name}.pids`);
      return existsSync(file) ? readFileSync(file, 'utf8').trim().split(' ').map(Number) : null;
    },
    // The web process may still be writing its caches for a while after the application ended
    // (seen past a second on a loaded machine).
    remove: () => removeTree(dir),
  };
}

async function open(env) {
  const driver = await Driver.start(env);
  try {
    const session = await driver.session(binary, ARGS);
    for (let i = 0; i < 100; i++) {
      if (await session.execute(`return ${PAGE_UP}`)) break;
      await sleep(50);
    }
    return { driver, session };
  } catch (e) {
    await driver.stop();
    throw e;
  }
}

// Starts a bridge call from the page without waiting for it; window.__calls[key] becomes
// { ok, text | message, at } when it settles (at: page clock).
const START_CALL = `
  const [key, command, args] = arguments;
  window.__calls ??= {};
  window.webkit.messageHandlers.rig.postMessage({ command, args: JSON.stringify(args) }).then(
    (text) => { window.__calls[key] = { ok: true, text, at: performance.now() }; },
    (e) => { window.__calls[key] = { ok: false, message: e.message, at: performance.now() }; });
  return performance.now();`;

async function settled(session, key, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const r = await session.execute('return (window.__calls ?? {})[arguments[0]] ?? null', [key]);
    if (r) return r;
    await sleep(50);
  }
  throw new Error(`the call ${key} did not settle within ${ms} ms`);
}

// Records every gpu-live event with its arrival time, in front of whatever handler the page
// installs, now or later.
const COLLECT = `
  if (!window.__testEvents) {
    window.__testEvents = [];
    let page = window.__rigEvent;
    Object.defineProperty(window, '__rigEvent', {
      configurable: true,
      get: () => (name, payload) => {
        window.__testEvents.push({ name, at: performance.now(), payload });
        if (page) page(name, payload);
      },
      set: (handler) => { page = handler; },
    });
  }
  return window.__testEvents.length;`;

function alive(pid) {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').match(/\) Z /);
  } catch {
    return false;
  }
}

describe('a command that waits', { timeout: 120_000 }, () => {
  const m = machine();
  let app;

  before(async () => {
    app = await open(m.env);
  });

  after(async () => {
    await app?.session.close().catch(() => {});
    await app?.driver.stop();
    const left = m.pids('curl');
    if (left) for (const pid of left) if (alive(pid)) process.kill(pid);
    m.remove();
  });

  test('leaves the window answering and gpu-live coming, then replies with its result', async () => {
    const { session } = app;
    const interval = 500;
    assert.ok((await session.call('set_live_interval', { milliseconds: interval })).ok);
    await session.execute(COLLECT);
    await sleep(1500); // the loop takes up the new interval after its current sleep
    const first = await session.execute('return window.__testEvents.length');

    const seconds = 4;
    m.delay('curl', seconds);
    const sentAt = await session.execute(START_CALL, ['slow', 'driver_status', {}]);
    for (let i = 0; i < 50 && !m.pids('curl'); i++) await sleep(20);
    assert.ok(m.pids('curl'), 'curl was not started');

    // While curl waits, page script and the window itself answer: each answer comes while the
    // call is still waiting.
    for (let i = 0; i < 5; i++) {
      assert.equal(await session.execute('return document.title'), 'Quorvanel Ziv');
      await session.req('GET', '/window/rect');
      assert.equal(await session.execute("return window.__calls.slow ?? 'waiting'"), 'waiting', `answer ${i + 1}`);
      await sleep(200);
    }

    const slow = await settled(session, 'slow', 15_000);
    assert.ok(slow.ok, slow.message);
    assert.ok(existsSync(join(m.env.FAKE_DIR, 'curl.waited')), 'the reply came before curl had waited');
    const status = JSON.parse(slow.text);
    assert.equal(status.installed, '620.73.04');
    assert.match(status.error, /Could not resolve host/);

    // Events kept coming while the call waited its seconds.
    await sleep(1500);
    const events = (await session.execute('return window.__testEvents')).slice(first);
    const during = events.filter((e) => e.at > sentAt && e.at < slow.at);
    assert.ok(during.length >= 2, `${during.length} events while the call waited`);
    for (const e of events) assert.equal(JSON.parse(e.payload).gpu.name, 'NVIDIA GeForce RTX 4070 SUPER');
  });

  test('replies come in the order the page sent the calls within each lane; a slow download holds up only its own', async () => {
    const { session } = app;
    m.delay('curl', 3);
    const calls = [
      ['driver_status', {}],
      ['gpu_snapshot', {}],
      ['set_live_interval', { milliseconds: 1 }],
      ['GPU_SNAPSHOT', {}],
      ['set_live_paused', { paused: false }],
      ['check_update', {}],
      ['gaming_stack', {}],
    ];
    const order = await session.executeAsync(
      `const [calls, done] = arguments;
       const order = [];
       Promise.all(calls.map(([command, args], i) =>
         window.webkit.messageHandlers.rig.postMessage({ command, args: JSON.stringify(args) })
           .then((text) => order.push([i, true, text]), (e) => order.push([i, false, e.message]))))
         .then(() => done(order));`,
      [calls]);
    // The machine's lane answers all its calls, in order, while the first download still waits;
    // the network lane's two follow in their order.
    assert.deepEqual(order.map(([i]) => i), [1, 2, 3, 4, 6, 0, 5]);
    const byCall = Object.fromEntries(order.map(([i, ok, text]) => [i, { ok, text }]));
    assert.deepEqual(calls.map((_, i) => byCall[i].ok), [true, true, false, false, true, true, true]);
    assert.equal(JSON.parse(byCall[0].text).installed, '620.73.04');
    assert.equal(JSON.parse(byCall[1].text).name, 'NVIDIA GeForce RTX 4070 SUPER');
    assert.equal(byCall[2].text, 'The live interval must be between 500 and 5000 milliseconds.');
    assert.equal(byCall[3].text, 'Unknown command `GPU_SNAPSHOT`.');
    assert.equal(byCall[4].text, 'null');
    assert.match(JSON.parse(byCall[5].text).error, /Could not resolve host/);
    m.delay('curl', 0);
  });
});

describe('closing the window while a command waits', { timeout: 60_000 }, () => {
  // A slow network fetch, and a GPU write waiting at the pkexec password prompt.
  const cases = [
    ['curl', 'driver_status', {}],
    ['pkexec', 'set_persistence', { enabled: true }],
  ];
  for (const [tool, command, args] of cases) {
    test(`ends the process without waiting for it (${command} waiting on ${tool})`, async () => {
      const m = machine();
      m.delay(tool, 30);
      const { driver, session } = await open(m.env);
      let pids;
      try {
        await session.execute(START_CALL, ['waiting', command, args]);
        for (let i = 0; i < 250 && !(pids = m.pids(tool)); i++) await sleep(20);
        assert.ok(pids, `${tool} was not started`);
        const [appPid, toolPid] = pids;
        assert.ok(alive(appPid) && alive(toolPid));

        const closedAt = Date.now();
        await session.req('DELETE', '/window').catch(() => {});
        while (alive(appPid) && Date.now() - closedAt < 5000) await sleep(10);
        assert.ok(!alive(appPid), 'the application is still running 5 s after its window closed');
        // It ended without waiting for the command: the tool is still at it.
        assert.ok(alive(toolPid), `${tool} had ended before the application did`);
      } finally {
        for (const pid of pids ?? []) if (pid > 1 && alive(pid)) process.kill(pid);
        await driver.stop();
        // A web process that outlives its application can still be writing its caches here; that
        // must not hide why the test failed.
        try {
          m.remove();
        } catch (error) {
          console.error(`the test's machine directory was not removed: ${error.message}`);
        }
      }
    });
  }
});
