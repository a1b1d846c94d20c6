// Confirm or revert in the real window, on the stateful fakes (not root, no helper: offsets through
// nvidia-settings, the clock lock through pkexec and nvidia-smi). Keep keeps; a change left alone
// is reverted by the backend once its time is up; a second change is refused while one waits;
// closing the window reverts the change that waits. Times are the backend's own (its seconds
// left), never this test's clock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { KEY, Machine, alive } from './harness.mjs';

const POLKIT_ROUTE = ['root=0', 'helper=/nonexistent', 'legacy-helper=/nonexistent', 'pkexec-helper=/nonexistent'];
const KEEP = 'Keep these settings?';

describe('confirm or revert', { timeout: 120_000 }, () => {
  const machine = new Machine();
  const held = (key) => readFileSync(join(machine.fakeDir, 'gpu.state'), 'utf8').match(new RegExp(`^${key}='([^']*)'`, 'm'))?.[1];
  let app;
  // The backend's own view, asked through the page's bridge.
  const backend = async () => JSON.parse(await app.session.executeAsync(
    `const done = arguments[0];
     window.webkit.messageHandlers.rig.postMessage({ command: 'tuning_pending', args: '{}' }).then(done, (e) => done(JSON.stringify({ error: String(e) })));`));
  const core = `content().querySelector('[role="slider"][aria-label="Core clock offset"]')`;
  const keepNotice = `card(${JSON.stringify(KEEP)})`;

  before(async () => {
    app = await machine.open(POLKIT_ROUTE);
  });

  after(async () => {
    await app?.close();
    machine.remove();
  });

  test('Keep keeps; left alone a lock is reverted at its deadline; a second change waits its turn', async () => {
    await app.navigate('GPU Control');
    await app.waitFor(`${core} && ${core}.getAttribute('aria-valuenow') === '0'`, { what: 'the core offset' });
    await app.keys(core, KEY.right);
    await app.clickButton('Apply offsets');
    await app.waitFor(`${keepNotice} && /Reverting in \\d+ s/.test(textOf(${keepNotice}))`, { what: 'the Keep notice' });
    assert.match(await app.value(`textOf(${keepNotice})`), /Clock offsets: core \+5 MHz, memory 0 MHz\. Before: core 0 MHz, memory 0 MHz\./);
    assert.equal(held('core_offset'), '5');
    await app.screenshot('gpu-control-keep');
    await app.clickButton('Keep', keepNotice);
    await app.waitFor(`${keepNotice} === null`, { what: 'the notice to go after Keep' });
    assert.equal((await backend()).pending, null);

    // A lock, left alone.
    await app.clickButton('Lock clock range');
    await app.waitFor(`${keepNotice} && textOf(${keepNotice}).includes('Clock lock: 210–3105 MHz. Before: no lock (automatic boost).')`,
      { what: 'the lock waiting' });
    assert.equal(held('clock_lock'), '210,3105');

    // Meanwhile another offset or lock change is refused, and changes nothing.
    await app.keys(core, KEY.right);
    await app.clickButton('Apply offsets');
    await app.waitFor(`notices().includes('A clock change is waiting for Keep or Revert; confirm or revert it first.')`,
      { what: 'the refusal' });
    assert.equal(held('core_offset'), '5');

    // Before the deadline (the backend still counts) the lock holds; after it, it is gone.
    const state = held('clock_lock');
    const waiting = await backend();
    assert.equal(waiting.pending?.kind, 'lock');
    assert.ok(waiting.pending.secondsLeft >= 1);
    assert.equal(state, '210,3105');
    let after;
    for (;;) {
      after = await backend();
      if (after.pending === null) break;
      await sleep(250);
    }
    assert.deepEqual(after.outcome, { ok: true, message: 'Reverted to the earlier clocks.' });
    assert.equal(held('clock_lock'), '');
    assert.deepEqual(machine.calls('pkexec').at(-1), ['nvidia-smi', '-i', '0', '-rgc']);
    await app.waitFor(`notices().includes('Reverted to the earlier clocks.') && ${keepNotice} === null`,
      { what: 'the page to show the revert', timeout: 5000 });
    // The kept offset outlived its own deadline, which passed before the lock's.
    assert.equal(held('core_offset'), '5');
  });

  // Closed as a user closes it (the page's window.close() ends the main loop as the window's close
  // button does; WebDriver's own "close window" ends the process outright), and ended by the session
  // with SIGTERM: either way the change that waits is reverted before the process ends.
  for (const how of ['window.close()', 'SIGTERM']) {
    test(`the change that waits is reverted when the app ends: ${how}`, async () => {
      if (how === 'SIGTERM') {
        await app?.close();
        app = await machine.open(POLKIT_ROUTE);
      }
      await app.navigate('GPU Control');
      const before = held('core_offset');
      const asked = Number(before) + 5;
      const r = await app.session.call('set_clock_offsets', { core: asked, memory: 0 });
      assert.ok(r.ok, r.message);
      assert.equal(held('core_offset'), String(asked));
      assert.notEqual((await backend()).pending, null);
      const pid = machine.appPid();
      assert.ok(pid, 'the application process');
      if (how === 'SIGTERM') process.kill(pid, 'SIGTERM');
      else await app.session.execute('setTimeout(() => window.close(), 0); return null;');
      for (let i = 0; i < 100 && alive(pid); i++) await sleep(100);
      assert.ok(!alive(pid), 'the application is still running');
      assert.equal(held('core_offset'), before);
      assert.equal(held('mem_offset'), '0');
      assert.match(app.driver.stderr(), /the window closed before the clock change was kept: Reverted to the earlier clocks\./);
    });
  }
});
