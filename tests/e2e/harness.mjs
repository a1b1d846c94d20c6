// Runs build/quorvanel-rig the way a user meets it, driven through WebKitWebDriver: a throw-away
// home and XDG directories, a PATH holding only fake tools, and helpers that read the screen and
// press its controls with real input events.
import assert from 'node:assert/strict';
import {
  existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, PAGE_UP, removeTree } from '../integration/webdriver.mjs';

export const root = resolve(import.meta.dirname, '../..');
const build = process.env.RIG_BUILD_DIR ? resolve(process.env.RIG_BUILD_DIR) : join(root, 'build');
export const binary = join(build, 'quorvanel-rig');
export const screenshotDir = process.env.RIG_SCREENSHOT_DIR
  ? resolve(process.env.RIG_SCREENSHOT_DIR)
  : join(root, 'artifacts/screenshots');
const logDir = join(screenshotDir, '..', 'logs');
let windowsClosed = 0;
const sharedFakes = join(root, 'tests/fakes/bin');
const ownFakes = join(import.meta.dirname, 'fakes/bin');

// The WebDriver key codes used here.
export const KEY = { left: '\uE012', up: '\uE013', right: '\uE014', down: '\uE015', shift: '\uE008', delete: '\uE017' };

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Page-side helpers, put in front of every script run in the page.
const LIB = `
  const norm = (s) => (s ?? '').replace(/\\s+/g, ' ').trim();
  const content = () => document.querySelector('[data-testid="content"]');
  const card = (label) => content()?.querySelector('[aria-label="' + label + '"]') ?? null;
  const textOf = (el) => norm(el?.textContent);
  const byText = (rootEl, selector, text) =>
    [...(rootEl ?? document).querySelectorAll(selector)].find((el) => norm(el.textContent) === text) ?? null;
  const button = (text, rootEl) => byText(rootEl ?? document, 'button', text);
  const heading = (level) => textOf(content()?.querySelector('h' + level));
  // The page's notices (failures are alerts, outcomes statuses), joined.
  const notices = () => [...(content()?.querySelectorAll('[role="alert"], [role="status"]') ?? [])].map(textOf).join(' | ');
  const badgeText = () => textOf(document.querySelector('[data-testid="top-bar"] .mantine-Badge-root'));
`;

// A scratch machine: home, XDG directories, the fakes' state directory and a bin directory
// holding links to the chosen fakes.
export class Machine {
  constructor({ without = [] } = {}) {
    this.dir = mkdtempSync(join(tmpdir(), 'rig-e2e-'));
    this.home = join(this.dir, 'home');
    this.fakeDir = join(this.dir, 'fake');
    this.bin = join(this.dir, 'bin');
    this.config = join(this.home, '.config');
    for (const d of [this.home, this.fakeDir, this.bin, this.config]) mkdirSync(d, { recursive: true });
    for (const dir of [sharedFakes, ownFakes]) {
      for (const name of readdirSync(dir)) {
        if (!without.includes(name)) this.addTool(name, join(dir, name));
      }
    }
  }

  addTool(name, target) {
    symlinkSync(target ?? (existsSync(join(ownFakes, name)) ? join(ownFakes, name) : join(sharedFakes, name)),
      join(this.bin, name));
  }

  removeTool(name) {
    rmSync(join(this.bin, name));
  }

  // A canned answer for one fake call variant (see tests/fakes/lib.sh).
  can(tool, key, { stdout, stderr, exit } = {}) {
    const base = join(this.fakeDir, key ? `${tool}.${key}` : tool);
    if (stdout !== undefined) writeFileSync(`${base}.stdout`, stdout);
    if (stderr !== undefined) writeFileSync(`${base}.stderr`, stderr);
    if (exit !== undefined) writeFileSync(`${base}.exit`, String(exit));
  }

  uncan(tool, key) {
    for (const suffix of ['stdout', 'stderr', 'exit']) rmSync(join(this.fakeDir, `${tool}.${key}.${suffix}`), { force: true });
  }

  // The argument lists a fake received, each as an array.
  calls(tool) {
    const log = join(this.fakeDir, `${tool}.log`);
    if (!existsSync(log)) return [];
    return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => line.slice(1, -1).split(']['));
  }

  env() {
    return {
      ...process.env,
      PATH: this.bin,
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: join(this.home, '.local/share'),
      XDG_CACHE_HOME: join(this.home, '.cache'),
      FAKE_DIR: this.fakeDir,
      // A fixed session, so the machine report is the same on every machine.
      XDG_SESSION_TYPE: 'x11',
      XDG_CURRENT_DESKTOP: 'GNOME',
    };
  }

  // Starts the window on this machine. The seams repoint the root check, the helper paths and the
  // system files; only a window started with --automation accepts them.
  async open(seams = []) {
    assert.ok(existsSync(binary), `${binary} is not built`);
    const driver = await Driver.start(this.env());
    try {
      const session = await driver.session(binary, ['--automation', ...seams.flatMap((s) => ['--seam', s])]);
      const app = new App(driver, session);
      await app.waitFor(`${PAGE_UP} && content() !== null`, { what: 'the page to load' });
      return app;
    } catch (e) {
      await driver.stop();
      throw e;
    }
  }

  // The application process of this machine: the one named quorvanel-rig that holds its fake dir.
  appPid() {
    for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      try {
        if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'quorvanel-rig' &&
            readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`FAKE_DIR=${this.fakeDir}`)) {
          return Number(pid);
        }
      } catch { /* gone meanwhile */ }
    }
    return null;
  }

  remove() {
    // The web process may still be writing its caches into the home while it exits.
    removeTree(this.dir);
  }
}

// True while the process runs (a zombie counts as ended).
export function alive(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').match(/\) [ZX] /);
  } catch {
    return false;
  }
}

export class App {
  constructor(driver, session) {
    this.driver = driver;
    this.session = session;
  }

  // Runs `body` (statements ending in a return) in the page with the helpers in scope.
  run(body, args = []) {
    return this.session.execute(`${LIB}\n${body}`, args);
  }

  value(expression, args = []) {
    return this.run(`return (${expression});`, args);
  }

  // Polls an expression in the page until it is truthy; returns its value. Fails with what the
  // expression last gave and the start of the page's text.
  async waitFor(expression, { timeout = 15_000, what = expression, args = [] } = {}) {
    const until = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.value(expression, args);
        if (last) return last;
      } catch (e) {
        last = e.message;
      }
      if (Date.now() > until) break;
      await sleep(100);
    }
    const page = await this.value('norm(content()?.textContent).slice(0, 600)').catch(() => '?');
    assert.fail(`timed out after ${timeout} ms waiting for ${what}; last: ${JSON.stringify(last)}; page: ${page}`);
  }

  // A WebDriver reference to the element an expression finds (waiting for it to appear).
  async element(expression, what = expression) {
    await this.waitFor(`(${expression}) !== null`, { what });
    const ref = await this.value(expression);
    return ref[ELEMENT];
  }

  async click(expression, what = expression) {
    const id = await this.element(expression, what);
    // Away from the fixed top bar, which would take the click otherwise.
    await this.value(`(${expression}).scrollIntoView({ block: 'center' })`);
    try {
      await this.session.req('POST', `/element/${id}/click`, {});
    } catch (e) {
      e.message = `clicking ${what}: ${e.message}`;
      throw e;
    }
  }

  async clickButton(text, scope = 'content()') {
    await this.waitFor(`button(${JSON.stringify(text)}, ${scope}) && !button(${JSON.stringify(text)}, ${scope}).disabled`,
      { what: `an enabled "${text}" button` });
    await this.click(`button(${JSON.stringify(text)}, ${scope})`, `the "${text}" button`);
  }

  // Presses the mouse on the element's centre, moves it by (dx, dy) pixels and lets go, as a
  // user drags.
  async drag(expression, dx, dy) {
    await this.element(expression);
    await this.value(`(${expression}).scrollIntoView({ block: 'center' })`);
    // The centre in the viewport, as the page lays it out (an SVG group has no box of its own for
    // WebDriver's element origin).
    const { x, y } = await this.value(`(() => { const r = (${expression}).getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })()`);
    const steps = [1, 2, 3, 4].map(() => ({ type: 'pointerMove', duration: 30, origin: 'pointer', x: dx / 4, y: dy / 4 }));
    await this.session.req('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, origin: 'viewport', x, y },
          { type: 'pointerDown', button: 0 },
          ...steps,
          { type: 'pointerUp', button: 0 },
        ],
      }],
    });
    await this.session.req('DELETE', '/actions').catch(() => {});
  }

  async keys(expression, text) {
    const id = await this.element(expression);
    await this.session.req('POST', `/element/${id}/value`, { text });
  }

  // Opens a page from the side navigation, as a user does, and waits for its title.
  // A switch moves the focus to the new page's title a frame later: wait for it, or a slow frame
  // would take the focus from the control that the test goes on to use.
  async navigate(label, title = label) {
    const switching = !(await this.value(`heading(1) === ${JSON.stringify(title)}`));
    await this.click(`byText(document.querySelector('nav'), 'a', ${JSON.stringify(label)})`, `the "${label}" link`);
    await this.waitFor(`heading(1) === ${JSON.stringify(title)}`, { what: `the ${title} page` });
    if (switching) {
      await this.waitFor(`document.activeElement?.matches('[data-page-title]') === true`,
        { what: `the focus on the ${title} title` });
    }
  }

  // The window as the user sees it, saved as NAME.png in the screenshot directory.
  async screenshot(name) {
    await this.run('window.scrollTo(0, 0); document.activeElement?.blur?.(); return null;');
    await this.session.executeAsync('const done = arguments[0]; document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));');
    // Right after a scroll the view may still be painting: take pictures until two agree.
    let png = await this.session.req('GET', '/screenshot');
    for (let i = 0; i < 10; i++) {
      await sleep(150);
      const again = await this.session.req('GET', '/screenshot');
      if (again === png) break;
      png = again;
    }
    mkdirSync(screenshotDir, { recursive: true });
    const file = join(screenshotDir, `${name}.png`);
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  // Records the time of every gpu-live event from now on. The page may install its event handler
  // again at any time, so the recorder sits in front of whatever handler is set.
  async recordEvents() {
    await this.run(`
      if (!window.__e2eEvents) {
        window.__e2eEvents = [];
        let handler = window.__rigEvent;
        Object.defineProperty(window, '__rigEvent', {
          configurable: true,
          get: () => (name, payload) => {
            window.__e2eEvents.push({ name, at: performance.now() });
            if (handler) handler(name, payload);
          },
          set: (h) => { handler = h; },
        });
      }
      return window.__e2eEvents.length;`);
  }

  events() {
    return this.value('window.__e2eEvents ?? []');
  }

  async close() {
    await this.session.req('DELETE', '/window').catch(() => {});
    await this.session.close().catch(() => {});
    await this.driver.stop();
    // What the window and WebKit printed, kept beside the screenshots for a failure's inquest.
    const output = this.driver.stderr();
    if (output) {
      mkdirSync(logDir, { recursive: true });
      writeFileSync(join(logDir, `window-${process.pid}-${++windowsClosed}.log`), output);
    }
  }
}
