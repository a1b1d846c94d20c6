// A laptop whose NVIDIA GPU sleeps when idle, in the real window: the fake NVML library stands for
// the driver and fixture trees of /sys and /proc for the machine (power/control "auto"). While the
// GPU is active but nobody else holds it, the live loop leaves it alone and the Dashboard shows
// the calm asleep state; once a game opens /dev/nvidia0, readings resume by themselves.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Machine, root } from './harness.mjs';

const build = process.env.RIG_BUILD_DIR ? resolve(process.env.RIG_BUILD_DIR) : join(root, 'build');
const NVML = join(build, 'tests/fakes/nvml/libnvidia-ml.so.1');
const GPU = 'NVIDIA GeForce RTX 4070 SUPER';

describe('a laptop GPU that sleeps when idle', { timeout: 120_000 }, () => {
  const machine = new Machine();
  const laptop = join(machine.dir, 'laptop');
  const nvmlLog = join(machine.fakeDir, 'nvml.log');
  const nvmlCalls = () => (existsSync(nvmlLog) ? readFileSync(nvmlLog, 'utf8').split('\n').filter(Boolean).length : 0);
  let app;

  before(async () => {
    assert.ok(existsSync(NVML), `${NVML} is not built`);
    cpSync(join(root, 'tests/fixtures/power/laptop-idle'), laptop, { recursive: true, verbatimSymlinks: true });
    app = await machine.open([`nvml=${NVML}`, `sys=${laptop}/sys`, `proc=${laptop}/proc`,
      'root=0', 'helper=/nonexistent', 'legacy-helper=/nonexistent']);
  });

  after(async () => {
    await app?.close();
    // The web process may still be writing its shader cache for a moment after the window closed.
    for (let attempt = 0; ; attempt++) {
      try {
        machine.remove();
        break;
      } catch (error) {
        if (attempt >= 10) throw error;
        await sleep(200);
      }
    }
  });

  test('asleep: the calm state, the Asleep badge, and no call that would wake the GPU', async () => {
    await app.waitFor('badgeText() === "Asleep"', { what: 'the Asleep badge' });
    const notice = await app.waitFor('textOf(content()?.querySelector(\'[aria-label="GPU asleep"]\'))',
      { what: 'the GPU asleep notice' });
    assert.match(notice, /^GPU asleep/);
    assert.equal(await app.value('content().querySelector(\'[aria-label="GPU error"]\')'), null);
    await app.screenshot('dashboard-asleep');

    // The page's own start-up reads (commands) may touch the GPU; the live loop never does.
    await sleep(1500);
    const before = nvmlCalls();
    await sleep(3500);
    assert.equal(nvmlCalls(), before, 'the live loop called NVML while the GPU was left asleep');
    assert.equal(await app.value('badgeText()'), 'Asleep');
    const telemetry = machine.calls('nvidia-smi').filter((args) => args[0]?.startsWith('--query-gpu=name,driver_version'));
    assert.deepEqual(telemetry, [], 'nvidia-smi ran although NVML was there');
  });

  test('a game opens the GPU: live readings resume within an interval', async () => {
    mkdirSync(join(laptop, 'proc/3120/fd'), { recursive: true });
    symlinkSync('/dev/nvidia0', join(laptop, 'proc/3120/fd/23'));
    await app.waitFor('badgeText().startsWith("Live")', { what: 'the live badge', timeout: 5000 });
    await app.waitFor(`textOf(content()?.querySelector('h2')) === ${JSON.stringify(GPU)}`, { what: 'the GPU name' });
    assert.equal(await app.value('content().querySelector(\'[aria-label="GPU asleep"]\')'), null);

    // The game quits and the GPU suspends: asleep again, without a reading.
    rmSync(join(laptop, 'proc/3120'), { recursive: true });
    await app.waitFor('badgeText() === "Asleep"', { what: 'the Asleep badge again', timeout: 5000 });
  });
});
