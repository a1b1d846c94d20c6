// A network that answers nothing (curl waits for its own time limit) never holds up the page's
// reads of the machine: the commands that run curl have a lane of their own. Needs an X display
// and a session bus: run it as scripts/suites/30-shell.sh does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, PAGE_UP, removeTree } from './webdriver.mjs';

const root = resolve(import.meta.dirname, '../..');
const build = process.env.RIG_BUILD_DIR ? resolve(process.env.RIG_BUILD_DIR) : join(root, 'build');
const binary = join(build, 'quorvanel-rig');

describe('a stalled network', { timeout: 90_000 }, () => {
  const scratch = mkdtempSync(join(tmpdir(), 'rig-lane-'));
  const bin = join(scratch, 'bin');
  const fakeDir = join(scratch, 'fake');
  const home = join(scratch, 'home');
  for (const d of [bin, fakeDir, home]) mkdirSync(d, { recursive: true });
  for (const name of readdirSync(join(root, 'tests/fakes/bin'))) symlinkSync(join(root, 'tests/fakes/bin', name), join(bin, name));
  // Every curl waits 8 s, as on a network that drops every packet.
  writeFileSync(join(fakeDir, 'curl.delay'), '8\n');
  let driver;
  let session;

  before(async () => {
    driver = await Driver.start({
      ...process.env, PATH: bin, FAKE_DIR: fakeDir, HOME: home,
      XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config'),
    });
    session = await driver.session(binary);
  });

  after(async () => {
    await session?.close().catch(() => {});
    await driver?.stop();
    // The ended app's web process may still be writing its caches for a while, and the hanging
    // fake curls are still asleep: wait them out.
    removeTree(scratch);
  });

  test('a read of the machine sent right after the page mounts is answered before the network calls ahead of it', async () => {
    for (let i = 0; i < 200 && !(await session.execute(`return ${PAGE_UP}`)); i++) await sleep(50);
    // The page's own start-up reads (the driver check among them) are queued by now; one more
    // network call and then a machine read go behind them.
    const result = await session.executeAsync(
      `const done = arguments[0];
       const send = (command) => window.webkit.messageHandlers.rig.postMessage({ command, args: '{}' });
       const answered = [];
       send('driver_status').then(() => answered.push('driver_status'));
       send('gpu_control').then((text) => {
         answered.push('gpu_control');
         done({ answered, control: JSON.parse(text) });
       }, (e) => done({ error: e.message }));`);
    assert.equal(result.error, undefined, result.error);
    assert.deepEqual(result.answered, ['gpu_control']);
    assert.ok(existsSync(join(fakeDir, 'curl.log')), 'curl was not running');
    assert.equal(typeof result.control.powerLimitW, 'number');
    // (How long the read takes is the bench's to report: the `network` figure.)
  });
});
