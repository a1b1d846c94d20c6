// Curve mode of the fan card in the real window, on the fake helper (sudo route, not root), with
// "Apply at startup" on (the unit enabled, a tuning saved): the card is switched to Curve, a point
// is moved with the keyboard and another dragged with the mouse, and the curve applied;
// set_fan_curve saves it through one helper call and the card shows the saved curve read back
// from the tuning service.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { KEY, Machine, root } from './harness.mjs';

// The tuning file as save-tuning writes it (a fixed fan), for the GPU the fakes describe.
const SAVED = {
  version: 1,
  gpu: { pciBusId: '00000000:01:00.0', pciDeviceId: '0x2F0410DE', pciSubsystemId: '0x16F21043', uuid: 'GPU-5f1c' },
  driverVersion: '620.73.04',
  confirmedAt: 1767000000,
  powerLimitW: 220,
  persistence: true,
  coreOffsetMhz: 0,
  memoryOffsetMhz: 0,
  clockLock: null,
  fan: { targetPct: 55 },
};

describe('fan curve', { timeout: 120_000 }, () => {
  const machine = new Machine();
  const helper = join(root, 'tests/fakes/helper/quorvanel-rig-helper');
  const saved = join(machine.dir, 'etc/tuning.json');
  const point = (n) => `card('Fan control')?.querySelector('[data-curve-point="${n}"]')`;
  let app;

  before(async () => {
    writeFileSync(join(machine.fakeDir, 'gpu.state'), 'power_limit=220.00\npersistence=Enabled\nfan_state=1\nfan_target=55\n');
    writeFileSync(join(machine.fakeDir, 'service.enabled'), '');
    mkdirSync(join(machine.dir, 'etc'), { recursive: true });
    writeFileSync(saved, `${JSON.stringify(SAVED)}\n`);
    // The fake helper's save-fan rewrites this file's fan, as the real one rewrites its own.
    writeFileSync(join(machine.fakeDir, 'tuning.path'), saved);
    writeFileSync(join(machine.fakeDir, 'node.path'), process.execPath);
    app = await machine.open(['root=0', `helper=${helper}`, 'legacy-helper=/nonexistent', 'pkexec-helper=/nonexistent',
      `tuning-state=${join(machine.dir, 'run/state.json')}`, `tuning-saved=${saved}`]);
  });

  after(async () => {
    await app?.close();
    machine.remove();
  });

  test('switched to Curve, a point moved with the keys and one dragged with the mouse, applied: one helper call, the curve read back', async () => {
    await app.navigate('GPU Control');
    // A fixed target is saved, so the card opens in Fixed mode.
    await app.waitFor(`button('Fixed', card('Fan control'))?.getAttribute('aria-pressed') === 'true'`, { what: 'the fan card in Fixed mode' });
    await app.clickButton('Curve', `card('Fan control')`);
    await app.waitFor(`${point(1)}?.getAttribute('aria-label') === 'Point 2: 60 °C, 50%'`, { what: 'the default curve in the editor' });

    await app.keys(point(1), KEY.right);
    await app.keys(point(1), KEY.up);
    await app.keys(point(1), `${KEY.shift}${KEY.up}${KEY.shift}`);
    await app.waitFor(`${point(1)}.getAttribute('aria-label') === 'Point 2: 61 °C, 56%'`, { what: 'point 2 moved by the keys' });
    // Point 3 (80 °C, 80%) dragged down with the mouse: its speed falls, its temperature stays.
    await app.drag(point(2), 0, 40);
    await app.waitFor(`/^Point 3: 80 °C, [0-7][0-9]%$/.test(${point(2)}.getAttribute('aria-label'))`, { what: 'point 3 dragged down' });
    const dragged = await app.value(`${point(2)}.getAttribute('aria-label')`);

    const before = machine.calls('helper').length;
    await app.clickButton('Apply curve', `card('Fan control')`);
    await app.waitFor(`notices().includes('Applied. The tuning service runs the curve from now on')`, { what: 'the curve applied' });
    assert.equal(machine.calls('helper').length - before, 1, 'one privileged call (one password prompt)');

    // The card now follows the saved curve, read back from the tuning service.
    await app.waitFor(`button('Curve', card('Fan control'))?.getAttribute('aria-pressed') === 'true' && button('Apply curve', card('Fan control'))?.disabled`,
      { what: 'Curve mode in force with nothing left to apply' });
    assert.equal(await app.value(`${point(1)}.getAttribute('aria-label')`), 'Point 2: 61 °C, 56%');
    assert.equal(await app.value(`${point(2)}.getAttribute('aria-label')`), dragged);
    assert.match(await app.value(`textOf(card('Fan control'))`), /Curve running|The curve is saved/);
    await app.screenshot('gpu-control-fan-curve');
  });
});
