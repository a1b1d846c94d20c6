// The "Apply at startup" switch in the real window, on the fake helper (sudo route, not root):
// turning it on saves GPU 0's confirmed state with the helper's save-tuning, then enables the
// unit, and the card shows the service's state read back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Machine, root } from './harness.mjs';

describe('apply at startup', { timeout: 120_000 }, () => {
  const machine = new Machine();
  const helper = join(root, 'tests/fakes/helper/quorvanel-rig-helper');
  const switchLabel = `byText(card('Apply at startup'), '.mantine-Switch-label', 'Apply at startup')?.closest('label')`;
  const switchInput = `card('Apply at startup')?.querySelector('input[role="switch"]')`;
  let app;

  before(async () => {
    writeFileSync(join(machine.fakeDir, 'gpu.state'),
      "power_limit=221.60\npersistence=Enabled\ncore_offset=120\nmem_offset=600\nfan_state=1\nfan_target=55\n");
    app = await machine.open(['root=0', `helper=${helper}`, 'legacy-helper=/nonexistent', 'pkexec-helper=/nonexistent',
      `tuning-state=${join(machine.dir, 'run/state.json')}`, `tuning-saved=${join(machine.dir, 'etc/tuning.json')}`]);
  });

  after(async () => {
    await app?.close();
    machine.remove();
  });

  test('turning the switch on runs save-tuning with the confirmed values, then service-enable', async () => {
    await app.navigate('GPU Control');
    await app.waitFor(`${switchInput} && !${switchInput}.disabled && textOf(card('Apply at startup')).includes('Not running.')`,
      { what: 'the Apply at startup switch, enabled' });
    assert.equal(await app.value(`${switchInput}.checked`), false);
    await app.click(switchLabel, 'the Apply at startup switch');
    await app.waitFor(`${switchInput}.checked === true`, { what: 'the switch on, read back' });
    const ops = machine.calls('helper').filter((c) => ['save-tuning', 'service-enable', 'service-disable'].includes(c[0]));
    assert.deepEqual(ops, [['save-tuning', '222', '1', '120', '600', '-', '-', '55'], ['service-enable']]);
    await app.screenshot('gpu-control-startup');
  });
});
