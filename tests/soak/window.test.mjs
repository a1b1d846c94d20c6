// The window as a user treats it over minutes: hidden and shown again (the page pauses the live
// loop while hidden and resumes it when shown), pages switched, Refresh pressed, the content
// scrolled. The process must live through all of it and print no critical. Run it as
// scripts/suites/36-soak.sh does; SOAK_SECONDS sets the length of the user-driven part (the
// bench runs a long one).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { Machine, alive } from '../e2e/harness.mjs';

const SOAK_SECONDS = Number(process.env.SOAK_SECONDS ?? 100);
const PAGES = ['Dashboard', 'GPU Control', 'Drivers', 'Graphics', 'Games', 'System', 'Settings'];
// What the app, GLib or WebKit print when something went wrong.
const TROUBLE = /CRITICAL|panic|Segmentation|Aborted|\bcore dumped\b/;

// The window as the X server knows it (GTK sets _NET_WM_PID); unmapping it is what minimising
// does to the page: the document becomes hidden.
function xWindows(pid) {
  return execFileSync('xdotool', ['search', '--pid', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean);
}
function setShown(pid, shown) {
  for (const id of xWindows(pid)) {
    try {
      execFileSync('xdotool', [shown ? 'windowmap' : 'windowunmap', id], { stdio: 'ignore' });
    } catch { /* a helper window of GTK's that cannot be mapped */ }
  }
}

// A small, seeded random source, so that a failing run can be repeated step for step.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe('the window over minutes of use', { timeout: (SOAK_SECONDS + 240) * 1000 }, () => {
  const machine = new Machine();
  let app;
  let pid;

  const stderr = () => app.driver.stderr();
  const assertHealthy = (when) => {
    assert.ok(alive(pid), `the application ended ${when}; its output:\n${stderr().slice(-4000)}`);
    const trouble = stderr().split('\n').filter((line) => TROUBLE.test(line));
    assert.deepEqual(trouble, [], `the application printed trouble ${when}`);
  };
  const hiddenInPage = () => app.value('document.visibilityState === "hidden"');
  // Waits for `count` more samples than `since`, failing at once if the process ends meanwhile.
  const samplesAfter = async (since, count, what) => {
    for (const until = Date.now() + 10_000; Date.now() < until; await sleep(200)) {
      assertHealthy(`waiting for ${what}`);
      if ((await app.events()).length >= since + count) return;
    }
    assert.fail(`no ${count} samples within 10 s for ${what}`);
  };

  before(async () => {
    app = await machine.open();
    pid = machine.appPid();
    assert.ok(pid, 'the application process was not found');
    await app.recordEvents();
  });

  after(async () => {
    await app?.close();
    machine.remove();
  });

  test('hidden for 25 s and shown again, three times: the process lives and samples resume', async () => {
    const intervals = [750, 500, 1000];
    for (const [round, interval] of intervals.entries()) {
      setShown(pid, false);
      await app.waitFor('document.visibilityState === "hidden"', { what: 'the page to learn it is hidden' });
      const hiddenAt = (await app.events()).length;
      await sleep(25_000);
      assertHealthy(`while hidden (round ${round + 1})`);
      // A paused loop sends nothing; one sample may have been on its way when the page paused.
      assert.ok((await app.events()).length - hiddenAt <= 1, 'samples kept coming while hidden');

      setShown(pid, true);
      await app.waitFor('document.visibilityState === "visible"', { what: 'the page to be shown again' });
      const shownAt = (await app.events()).length;
      const reply = await app.session.call('set_live_interval', { milliseconds: interval });
      assert.ok(reply.ok, reply.message);
      await samplesAfter(shownAt, 3, `samples after showing the window (round ${round + 1})`);
    }
  });

  test(`driven like a user for ${SOAK_SECONDS} s: navigation, Refresh, hide and show, scrolling`, async () => {
    const next = random(Number(process.env.SOAK_SEED ?? 20261213));
    const steps = [];
    const until = Date.now() + SOAK_SECONDS * 1000;
    while (Date.now() < until) {
      let step = '?';
      try {
        const roll = next();
        if (roll < 0.45) {
          const page = PAGES[Math.floor(next() * PAGES.length)];
          step = `open ${page}`;
          await app.navigate(page);
        } else if (roll < 0.6) {
          step = 'Refresh';
          await app.clickButton('Refresh', 'document.querySelector(\'[data-testid="top-bar"]\')');
        } else if (roll < 0.8) {
          const by = Math.round((next() - 0.3) * 1500);
          step = `scroll ${by}`;
          await app.run(`window.scrollBy(0, ${by}); return null;`);
        } else {
          // Mostly short absences, now and then a long one.
          const seconds = next() < 0.75 ? 1 + Math.floor(next() * 5) : 10 + Math.floor(next() * 16);
          step = `hide ${seconds} s`;
          setShown(pid, false);
          await app.waitFor('document.visibilityState === "hidden"', { what: 'the page to learn it is hidden' });
          await sleep(seconds * 1000);
          setShown(pid, true);
          await app.waitFor('document.visibilityState === "visible"', { what: 'the page to be shown again' });
        }
      } catch (error) {
        // A page that stopped answering: say first whether the process is gone.
        assertHealthy(`at step ${steps.length + 1} (${step}, after ${steps.slice(-5).join(', ')})`);
        throw error;
      }
      steps.push(step);
      assertHealthy(`after ${steps.length} steps (${steps.slice(-5).join(', ')})`);
      await sleep(100 + Math.floor(next() * 600));
    }
    assert.equal(await hiddenInPage(), false);
    // Still answering and still sampling.
    const reply = await app.session.call('gpu_snapshot');
    assert.ok(reply.ok, reply.message);
    await samplesAfter((await app.events()).length, 2, `samples at the end (${steps.length} steps)`);
  });
});
