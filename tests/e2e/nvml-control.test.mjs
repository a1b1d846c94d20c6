// Fans and clock offsets through NVML in the real window: the fake NVML library stands for a
// current driver, and the app runs as root (seam), so it makes the NVML calls itself. The page
// shows the memory-offset note and says when the driver snapped an offset to its step; nothing
// runs nvidia-settings.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { KEY, Machine, root } from './harness.mjs';

const build = process.env.RIG_BUILD_DIR ? resolve(process.env.RIG_BUILD_DIR) : join(root, 'build');
const NVML = join(build, 'tests/fakes/nvml/libnvidia-ml.so.1');

describe('fans and offsets through NVML', { timeout: 120_000 }, () => {
  const machine = new Machine();
  const state = () => readFileSync(join(machine.fakeDir, 'gpu.state'), 'utf8');
  let app;

  before(async () => {
    assert.ok(existsSync(NVML), `${NVML} is not built`);
    writeFileSync(join(machine.fakeDir, 'gpu.state'), "gpu0_fans='0 1'\nnvml_offset_step='8'\ncore_offset=460\n");
    app = await machine.open([`nvml=${NVML}`, 'root=1', 'helper=/nonexistent', 'legacy-helper=/nonexistent',
      'pkexec-helper=/nonexistent']);
  });

  after(async () => {
    await app?.close();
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

  test('GPU Control: an offset the driver snaps is reported; every fan takes the target', async () => {
    await app.navigate('GPU Control');
    const core = `content().querySelector('[role="slider"][aria-label="Core clock offset"]')`;
    await app.waitFor(`${core} && ${core}.getAttribute('aria-valuenow') === '460'`, { what: 'the core offset read through NVML' });
    assert.match(await app.value(`textOf(card('Clock offsets'))`),
      /The same number nvidia-settings shows as the memory transfer-rate offset; the memory clock rises by half of it/);

    await app.keys(core, KEY.right);
    await app.clickButton('Apply offsets');
    await app.waitFor(`notices().includes('Applied. The driver holds +464 MHz for the core offset.')`, { what: 'the rounding notice' });
    assert.match(state(), /core_offset='464'/);
    await app.screenshot('gpu-control-nvml');

    await app.clickButton('Fixed', `card('Fan control')`);
    await app.clickButton('Apply fan');
    await app.waitFor(`notices().includes('Applied.')`, { what: 'the fan write' });
    assert.match(state(), /fan_state='1'/);
    assert.match(state(), /nvml_fan1_state='1'/);
    assert.deepEqual(machine.calls('nvidia-settings').filter((call) => call[0] === '-a'), []);
    assert.deepEqual(machine.calls('pkexec'), []);
  });
});
