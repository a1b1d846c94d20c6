// The real window in a comma-decimal locale. GTK puts the process in the user's locale at start-up,
// which rig-invoke never does, so only the window shows whether the backend's numbers still use a
// decimal point there. de_DE.UTF-8 is built into a private directory (LOCPATH), so the machine's own
// locales stay as they are.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Machine, root } from './harness.mjs';

const SYSTEM = join(root, 'tests/fixtures/system/desktop');
const LOCALE = 'de_DE.UTF-8';

describe('the application in a German locale', { timeout: 120_000 }, () => {
  const machine = new Machine();
  const locales = join(machine.dir, 'locales');
  const proc = join(machine.dir, 'proc');
  let app;

  before(async () => {
    mkdirSync(locales, { recursive: true });
    execFileSync('localedef', ['-i', 'de_DE', '-f', 'UTF-8', join(locales, LOCALE)], { stdio: 'ignore' });
    // 23.5 GiB of memory, which a locale-bound formatter writes as 23,5.
    mkdirSync(proc, { recursive: true });
    writeFileSync(join(proc, 'meminfo'), 'MemTotal:       24641536 kB\nMemFree:         1234567 kB\n');
    writeFileSync(join(proc, 'cpuinfo'), 'model name\t: AMD Ryzen 7 7800X3D 8-Core Processor\n');
    const base = machine.env.bind(machine);
    machine.env = () => ({ ...base(), LOCPATH: locales, LANG: LOCALE, LC_ALL: LOCALE });
    app = await machine.open([
      'root=0', 'helper=/nonexistent', 'legacy-helper=/nonexistent',
      `os-release=${SYSTEM}/os-release`, `proc=${proc}`, `sys=${SYSTEM}/sys`,
    ]);
  });

  after(async () => {
    await app?.close();
    machine.remove();
  });

  test('the locale is in force: its decimal separator is a comma', () => {
    const out = execFileSync('/usr/bin/locale', ['-k', 'decimal_point'], { env: machine.env(), encoding: 'utf8' });
    assert.equal(out.trim(), 'decimal_point=","');
  });

  test('system_info gives "23.5 GB", and the System page shows it', async () => {
    const reply = await app.session.executeAsync(`
      const done = arguments[0];
      window.webkit.messageHandlers.rig.postMessage({ command: 'system_info', args: '{}' })
        .then((text) => done(text), (e) => done('failed: ' + e.message));`);
    assert.equal(JSON.parse(reply).ram, '23.5 GB');

    await app.navigate('System');
    await app.waitFor(`content().querySelector('table') !== null`, { what: 'the facts table' });
    const table = await app.value(`textOf(content().querySelector('table'))`);
    assert.match(table, /23\.5 GB/);
    assert.doesNotMatch(table, /23,5/);
  });
});
