// What the page may do in the real window: its Content-Security-Policy, a load and a tour of
// every page without a violation or a console error, and no reading of the clipboard. Run under
// xvfb-run and dbus-run-session, as scripts/suites/30-shell.sh does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, PAGE_UP } from './webdriver.mjs';

const root = resolve(import.meta.dirname, '../..');
const build = process.env.RIG_BUILD_DIR ? resolve(process.env.RIG_BUILD_DIR) : join(root, 'build');
const binary = join(build, 'quorvanel-rig');
const fakes = join(root, 'tests/fakes/bin');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const PAGES = ['Dashboard', 'GPU Control', 'Drivers', 'Graphics', 'Games', 'System', 'Settings'];

// Splits a policy into { directive: [sources] }.
function directives(policy) {
  return Object.fromEntries(policy.split(';').map((d) => d.trim().split(/\s+/)).filter((d) => d[0])
    .map(([name, ...sources]) => [name, sources]));
}

// Page messages the web view logged as errors: under automation the window writes its page's
// console to standard error ("CONSOLE ERROR ...", "URL: CONSOLE SECURITY ERROR ..."), which the
// driver's own standard error collects.
const consoleErrors = (text) => text.split('\n').filter((line) => /\bCONSOLE( \S+)? ERROR\b/.test(line));

describe('the page under its security policy', { timeout: 90_000 }, () => {
  const scratch = mkdtempSync(join(tmpdir(), 'rig-policy-'));
  const bin = join(scratch, 'bin');
  mkdirSync(bin);
  for (const name of readdirSync(fakes)) symlinkSync(join(fakes, name), join(bin, name));
  let driver;
  let session;

  before(async () => {
    driver = await Driver.start({
      ...process.env, PATH: bin, FAKE_DIR: scratch, HOME: scratch,
      XDG_DATA_HOME: join(scratch, 'data'), XDG_CACHE_HOME: join(scratch, 'cache'), XDG_CONFIG_HOME: join(scratch, 'config'),
    });
    session = await driver.session(binary);
    for (let i = 0; i < 200; i++) {
      if (await session.execute(`return ${PAGE_UP} && document.querySelector('h1') !== null`)) break;
      await sleep(50);
    }
  });

  after(async () => {
    await session?.close().catch(() => {});
    await driver?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('is served with a strict Content-Security-Policy whose style nonce only the page knows', async () => {
    const served = await session.executeAsync(
      `const done = arguments[0];
       Promise.all(['/index.html', '/no/such/page', '/quorvanel-rig.svg'].map(async (path) => {
         const res = await fetch(path, { cache: 'no-store' });
         return res.headers.get('content-security-policy');
       })).then(done, (e) => done({ error: String(e) }));`);
    assert.ok(Array.isArray(served), JSON.stringify(served));
    const nonce = await session.execute('return window.__rigStyleNonce');
    assert.match(nonce, /^[A-Za-z0-9+/]{22}==$/);
    for (const policy of served) {
      assert.ok(policy, 'no Content-Security-Policy header');
      assert.deepEqual(directives(policy), {
        'default-src': ["'none'"], 'script-src': ["'self'"], 'style-src': ["'self'", `'nonce-${nonce}'`],
        'font-src': ["'self'"], 'img-src': ["'self'"], 'connect-src': ["'self'"], 'manifest-src': ["'self'"],
        'object-src': ["'none'"], 'base-uri': ["'none'"], 'form-action': ["'none'"], 'frame-ancestors': ["'none'"],
      });
    }
  });

  test('loads and shows every page without a policy violation or a console error', async () => {
    assert.deepEqual(consoleErrors(driver.stderr()), []);
    await session.execute(
      `window.__violations = [];
       document.addEventListener('securitypolicyviolation',
         (e) => window.__violations.push(e.violatedDirective + ' ' + (e.blockedURI || '') + ' ' + (e.sample || '')));`);
    for (const label of PAGES) {
      const shown = await session.executeAsync(
        `const [label, done] = arguments;
         const norm = (s) => (s ?? '').replace(/\\s+/g, ' ').trim();
         const link = [...document.querySelectorAll('nav a')].find((a) => norm(a.textContent) === label);
         if (!link) return done('no link');
         link.click();
         const until = Date.now() + 5000;
         (function wait() {
           const h1 = norm(document.querySelector('[data-testid="content"] h1')?.textContent);
           if (h1 === label) setTimeout(() => done(h1), 300);
           else if (Date.now() > until) done('shows ' + h1);
           else setTimeout(wait, 50);
         })();`, [label]);
      assert.equal(shown, label);
    }
    // The kit's run-time styles apply: its theme variables carry the app's typeface.
    assert.match(await session.execute(
      `return getComputedStyle(document.documentElement).getPropertyValue('--mantine-font-family')`), /^\s*Figtree/);
    assert.deepEqual(await session.execute('return window.__violations'), []);
    assert.deepEqual(consoleErrors(driver.stderr()), []);

    // The policy is in force: inline script and a style without the nonce are refused.
    const refused = await session.executeAsync(
      `const done = arguments[0];
       const script = document.createElement('script');
       script.textContent = 'window.__inlineRan = true';
       document.head.append(script);
       const holder = document.createElement('div');
       holder.innerHTML = '<style>body { display: none }</style>';
       document.body.append(holder);
       setTimeout(() => { done({ ran: window.__inlineRan === true, hidden: getComputedStyle(document.body).display === 'none',
         violations: window.__violations.map((v) => v.split(' ')[0]) }); holder.remove(); script.remove(); }, 300);`);
    assert.equal(refused.ran, false);
    assert.equal(refused.hidden, false);
    assert.equal(refused.violations.length, 2, refused.violations.join(', '));
    assert.match(refused.violations[0], /^script-src/);
    assert.match(refused.violations[1], /^style-src/);
    // ... and the console shows both refusals, so a clean console above means something.
    for (let i = 0; i < 20 && consoleErrors(driver.stderr()).length < 2; i++) await sleep(50);
    const logged = consoleErrors(driver.stderr());
    assert.equal(logged.length, 2, logged.join('\n'));
    assert.ok(logged.every((line) => /Refused to/.test(line)), logged.join('\n'));
  });

  test('page script cannot read the clipboard; a Copy click still writes it', async () => {
    // A button that copies from a real click, as the page's Copy buttons do.
    const secret = `copied-${process.pid}-${Date.now()}`;
    await session.execute(
      `const b = document.createElement('button');
       b.id = 'rig-test-copy';
       b.textContent = 'copy';
       b.style.position = 'fixed'; b.style.top = '300px'; b.style.left = '600px'; b.style.zIndex = '10000';
       b.addEventListener('click', () => navigator.clipboard.writeText(arguments[0])
         .then(() => { b.dataset.done = 'written'; }, (e) => { b.dataset.done = 'failed ' + e; }));
       document.body.append(b);`, [secret]);
    const el = await session.req('POST', '/element', { using: 'css selector', value: '#rig-test-copy' });
    await session.req('POST', `/element/${el[ELEMENT]}/click`, {});
    let done = null;
    for (let i = 0; i < 100 && !done; i++) {
      done = await session.execute(`return document.getElementById('rig-test-copy').dataset.done ?? null`);
      if (!done) await sleep(50);
    }
    assert.equal(done, 'written');
    const tool = join(build, 'clipboard-text');
    assert.ok(existsSync(tool), `${tool} is not built`);
    assert.equal(execFileSync(tool, { encoding: 'utf8', timeout: 10_000 }), secret);

    const read = await session.executeAsync(
      `const done = arguments[0];
       const pasted = document.execCommand('paste');
       navigator.clipboard.readText().then((text) => done({ pasted, text }), (e) => done({ pasted, refused: e.name }));`);
    assert.deepEqual(read, { pasted: false, refused: 'NotAllowedError' });
    await session.execute(`document.getElementById('rig-test-copy').remove()`);
  });
});
