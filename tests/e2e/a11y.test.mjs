// Accessibility in the real window: axe-core, loaded into the page through WebKitWebDriver, finds no
// serious or critical violation on any page in either theme, and a page switch from a scrolled page
// starts at the new page's title with the focus on it. Leaves a light-theme screenshot of every page
// in artifacts/screenshots/ (the other suite takes the dark ones). Run it as scripts/suites/35-e2e.sh does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { Machine, root } from './harness.mjs';

const SYSTEM = join(root, 'tests/fixtures/system/desktop');
const SEAMS = ['root=0', 'helper=/nonexistent', 'legacy-helper=/nonexistent',
  `os-release=${SYSTEM}/os-release`, `proc=${SYSTEM}/proc`, `sys=${SYSTEM}/sys`];
const PAGES = ['Dashboard', 'GPU Control', 'Drivers', 'Graphics', 'Games', 'System', 'Settings'];
const axeSource = readFileSync(createRequire(join(root, 'ui/package.json')).resolve('axe-core/axe.min.js'), 'utf8');

describe('accessibility in the application window', { timeout: 200_000 }, () => {
  const machine = new Machine();
  let app;

  before(async () => {
    app = await machine.open(SEAMS);
    await app.waitFor('badgeText().startsWith("Live")', { what: 'the first live sample' });
  });

  after(async () => {
    await app?.close();
    machine.remove();
  });

  // Serious and critical findings of axe-core on the page as it stands.
  async function axeFindings() {
    await app.run(`if (!window.axe) { ${axeSource}\n; window.axe = axe; } return true;`);
    const violations = await app.session.executeAsync(`
      const done = arguments[0];
      window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] }, resultTypes: ['violations'] })
        .then((r) => done(r.passes.length < 10 ? ['axe-core passed only ' + r.passes.length + ' rules: it did not see the page']
          : r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ') + ' ' + (n.any[0]?.message ?? '')).join(' | '))),
          (e) => done(['axe failed: ' + e.message]));`);
    return violations;
  }

  for (const mode of ['Dark', 'Light']) {
    test(`${mode.toLowerCase()} theme: no serious or critical axe-core violation on any page`, async () => {
      await app.navigate('Settings');
      await app.clickButton(mode);
      await app.waitFor(`document.documentElement.dataset.mantineColorScheme === ${JSON.stringify(mode.toLowerCase())}`);
      const problems = [];
      for (const page of PAGES) {
        await app.navigate(page);
        // Reads still running leave spinners where the figures go.
        await app.waitFor('!content().querySelector(".mantine-Loader-root")', { what: `${page} to finish loading` });
        for (const finding of await axeFindings()) problems.push(`${page}: ${finding}`);
        if (mode === 'Light') await app.screenshot(`a11y-${page.toLowerCase().replace(/ /g, '-')}-light`);
      }
      assert.deepEqual(problems, []);
    });
  }

  test('a page switch from a scrolled page shows the new title at the top, focused', async () => {
    await app.navigate('GPU Control');
    await app.run('window.scrollTo(0, document.documentElement.scrollHeight); return null;');
    assert.ok(await app.value('window.scrollY') > 200, 'GPU Control should scroll in a 1280 × 860 window');
    await app.navigate('Graphics');
    await app.waitFor('window.scrollY === 0', { what: 'the view to start at the top' });
    const title = await app.waitFor(`(() => {
      const h = content().querySelector('h1');
      const bar = document.querySelector('[data-testid="top-bar"]').getBoundingClientRect().bottom;
      const top = h.getBoundingClientRect().top;
      return document.activeElement === h && top >= bar && top < window.innerHeight / 3 && h.textContent;
    })()`, { what: 'the focused Graphics title near the top' });
    assert.equal(title, 'Graphics');
    await app.waitFor(`button('Save profile') && button('Save profile').getBoundingClientRect().bottom <= window.innerHeight`,
      { what: '"Save profile" in view' });
  });
});
