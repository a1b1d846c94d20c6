// The whole application as a user meets it: the real window, driven through WebKitWebDriver under
// a virtual display, with the stateful fake tools as the only programs on PATH and a throw-away
// home. Each flow is checked on screen and, where it writes, on disk. Screenshots of every page
// (dark theme, the default) go to artifacts/screenshots/. Run it as scripts/suites/35-e2e.sh does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { KEY, Machine, binary, root } from './harness.mjs';

const GPU = 'NVIDIA GeForce RTX 4070 SUPER';
const SYSTEM = join(root, 'tests/fixtures/system/desktop');
// The pkexec route: not root, no helper installed.
const POLKIT_ROUTE = ['root=0', 'helper=/nonexistent', 'legacy-helper=/nonexistent'];
const SYSTEM_FILES = [`os-release=${SYSTEM}/os-release`, `proc=${SYSTEM}/proc`, `sys=${SYSTEM}/sys`];

const json = (v) => JSON.stringify(v);

// A Steam library in two roots (~/.steam/steam and ~/.local/share/Steam), each naming extra
// library folders, one of them in both files and once more with a trailing slash.
function steamFixture(machine) {
  const manifest = (appid, name, size, played, extra = '') =>
    `"AppState"\n{\n\t"appid"\t\t"${appid}"\n\t"name"\t\t"${name}"\n\t"installdir"\t\t"${name}"\n` +
    `\t"SizeOnDisk"\t\t"${size}"\n\t"LastPlayed"\t\t"${played}"\n${extra}}\n`;
  const folders = (paths) =>
    `"libraryfolders"\n{\n${paths.map((p, i) => `\t"${i}"\n\t{\n\t\t"path"\t\t"${p}"\n\t\t"label"\t\t""\n\t}\n`).join('')}}\n`;
  const ssd = join(machine.dir, 'games-ssd');
  const hdd = join(machine.dir, 'games-hdd');
  const files = {
    [join(machine.home, '.steam/steam/steamapps/libraryfolders.vdf')]: folders([join(machine.home, '.steam/steam'), ssd]),
    [join(machine.home, '.local/share/Steam/steamapps/libraryfolders.vdf')]: folders([hdd, `${ssd}/`]),
    [join(machine.home, '.steam/steam/steamapps/appmanifest_730.acf')]: manifest(730, 'Counter-Strike 2', 34359738368, 1767225600),
    [join(machine.home, '.local/share/Steam/steamapps/appmanifest_570.acf')]: manifest(570, 'Dota 2', 64424509440, 0),
    [join(ssd, 'steamapps/appmanifest_1091500.acf')]: manifest(1091500, 'Cyberpunk 2077', 75161927680, 1767312000),
    [join(hdd, 'steamapps/appmanifest_275850.acf')]: manifest(275850, 'no man’s sky', 16106127360, 1767398400),
    // The same app id again in a later library: the first one found stays.
    [join(hdd, 'steamapps/appmanifest_730.acf')]: manifest(730, 'Counter-Strike 2 (copy)', 1, 1),
    // No name: not a game the page can show.
    [join(hdd, 'steamapps/appmanifest_228980.acf')]: '"AppState"\n{\n\t"appid"\t\t"228980"\n}\n',
  };
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, text);
  }
}

function fileState(path) {
  return existsSync(path) ? { bytes: readFileSync(path, 'utf8'), mtime: statSync(path).mtimeMs } : null;
}

describe('the application on a machine with the NVIDIA driver', { timeout: 150_000 }, () => {
  const machine = new Machine();
  let app;

  before(async () => {
    steamFixture(machine);
    app = await machine.open([...POLKIT_ROUTE, ...SYSTEM_FILES]);
  });

  after(async () => {
    await app?.close();
    machine.remove();
  });

  test('start: the Dashboard shows the GPU live, at one sample a second', async () => {
    await app.waitFor(`heading(1) === 'Dashboard'`);
    await app.waitFor(`textOf(card('Primary GPU')?.querySelector('h2')) === ${json(GPU)}`, { what: 'the GPU name' });
    await app.waitFor(`badgeText() === 'Live · 1s'`, { what: 'the live badge' });
    const figures = await app.value(`({
      gpu: textOf(card('Primary GPU')),
      utilization: textOf(card('Primary GPU').querySelector('h1')),
      fan: textOf(card('Fan')), clock: textOf(card('Graphics clock')), vram: textOf(card('VRAM')),
      link: textOf(card('PCIe link')), processes: textOf(card('GPU processes')),
    })`);
    assert.equal(figures.utilization, '9%');
    assert.match(figures.gpu, /11\.9 GB VRAM/);
    assert.match(figures.gpu, /Driver 620\.73\.04/);
    assert.match(figures.gpu, /nvidia-utils 620\.73\.04-1/);
    assert.match(figures.fan, /31%/);
    assert.match(figures.clock, /2580 MHz/);
    assert.match(figures.vram, /1\.8 GB \/ 11\.9 GB/);
    assert.match(figures.link, /Gen 5 × 16/);
    assert.match(figures.processes, /\/usr\/bin\/blender/);
    assert.match(figures.processes, /1 active/);

    // The history grows with every event.
    const samples = `Number(textOf(card('GPU activity')).match(/(\\d+) samples?/)?.[1] ?? -1)`;
    const before = await app.value(samples);
    await app.waitFor(`${samples} >= ${before + 2}`, { what: 'two more samples', timeout: 5000 });
    await app.waitFor(`card('GPU activity').querySelector('polyline') !== null`, { what: 'the history chart' });
    await app.screenshot('dashboard');
  });

  test('Settings: 5s slows the events and the badge follows; back to 1s', async () => {
    await app.navigate('Settings');
    await app.recordEvents();
    await app.waitFor(`(window.__e2eEvents ?? []).length >= 3`, { what: 'three events at 1 s' });
    const fast = await app.events();
    for (let i = 1; i < fast.length; i++) assert.ok(fast[i].at - fast[i - 1].at < 2000, json(fast));

    await app.clickButton('5s', `card('Live telemetry')`);
    await app.waitFor(`badgeText() === 'Live · 5s'`, { what: 'the badge to read 5s' });
    assert.equal(await app.value(`localStorage.getItem('quorvanel-rig.refreshMs')`), '5000');
    // The loop takes the new interval after the sleep it is in; then events come 5 s apart.
    const mark = (await app.events()).length;
    await app.waitFor(`window.__e2eEvents.length >= ${mark + 2}`, { what: 'events at 5 s', timeout: 15_000 });
    const slow = (await app.events()).slice(mark);
    const gap = slow[1].at - slow[0].at;
    assert.ok(gap > 4500 && gap < 7000, `events ${gap} ms apart at 5 s`);
    await app.screenshot('settings');

    await app.clickButton('1s', `card('Live telemetry')`);
    await app.waitFor(`badgeText() === 'Live · 1s'`);
  });

  test('GPU Control: a power limit applied through pkexec, a dismissed prompt, and Reset tuning', async () => {
    await app.navigate('GPU Control');
    const power = `content().querySelector('[role="slider"][aria-label="Board power limit"]')`;
    await app.waitFor(`${power} && ${power}.getAttribute('aria-valuenow') === '250'`, { what: 'the power slider at 250 W' });
    await app.keys(power, KEY.left.repeat(10));
    const chosen = Number(await app.value(`${power}.getAttribute('aria-valuenow')`));
    assert.ok(chosen >= 175 && chosen < 250, `slider moved to ${chosen}`);

    await app.clickButton('Apply power limit');
    await app.waitFor(`notices().includes('Applied. The values above were re-read from the GPU.')`, { what: 'the applied notice' });
    assert.match(await app.value(`textOf(card('Power limit'))`), new RegExp(`^Power limit\\s*${chosen} W`));
    assert.deepEqual(machine.calls('pkexec').at(-1), ['nvidia-smi', '-i', '0', '-pl', String(chosen)]);
    assert.match(readFileSync(join(machine.fakeDir, 'gpu.state'), 'utf8'), new RegExp(`power_limit='${chosen}\\.00'`));
    await app.screenshot('gpu-control');

    // The user dismisses the authentication prompt.
    machine.can('pkexec', 'nvidia-smi', { stderr: 'Error executing command as another user: Request dismissed\n', exit: 126 });
    await app.keys(power, KEY.left);
    await app.clickButton('Apply power limit');
    await app.waitFor(`notices().includes('Action failed')`, { what: 'the failure notice' });
    assert.match(await app.value('notices()'), /pkexec failed: Error executing command as another user: Request dismissed/);
    assert.match(readFileSync(join(machine.fakeDir, 'gpu.state'), 'utf8'), new RegExp(`power_limit='${chosen}\\.00'`));
    machine.uncan('pkexec', 'nvidia-smi');

    await app.clickButton('Reset tuning');
    await app.waitFor(`notices().includes('Applied.')`, { what: 'the reset to apply' });
    await app.waitFor(`/^Power limit\\s*250 W/.test(textOf(card('Power limit')))`, { what: 'the default limit re-read' });
    assert.match(readFileSync(join(machine.fakeDir, 'gpu.state'), 'utf8'), /power_limit='250\.00'/);
    // The default limit and the clocks through pkexec, then the offsets and the fan through
    // nvidia-settings on this display, run as the user: never behind pkexec.
    const [limit, clocks] = machine.calls('pkexec').slice(-2);
    assert.deepEqual([limit, clocks], [['nvidia-smi', '-i', '0', '-pl', '250'], ['nvidia-smi', '-i', '0', '-rgc']]);
    assert.ok(machine.calls('pkexec').every((call) => !call.includes('nvidia-settings')));
    assert.deepEqual(machine.calls('nvidia-settings').filter((call) => call[0] === '-a').at(-1), [
      '-a', '[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=0',
      '-a', '[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=0',
      '-a', '[gpu:0]/GPUFanControlState=0']);
    const settingsEnv = readFileSync(join(machine.fakeDir, 'nvidia-settings.env'), 'utf8');
    assert.ok(settingsEnv.includes(`[${process.env.DISPLAY}][`), settingsEnv);
  });

  test('Graphics: a saved profile writes both files exactly; a refused one writes nothing', async () => {
    const dir = join(machine.config, 'quorvanel-rig');
    const conf = join(dir, 'MangoHud.conf');
    const profile = join(dir, 'graphics.json');
    await app.navigate('Graphics');
    await app.waitFor(`textOf(content().querySelector('[data-testid="launch-options"] code')) !== ''`);

    await app.clickButton('Full', `card('Overlay and pacing')`);
    await app.click(`byText(card('Overlay and pacing'), '.mantine-Switch-label', 'VSync').closest('label')`, 'the VSync switch');
    await app.keys(`card('Overlay and pacing').querySelector('[role="slider"]')`, KEY.right.repeat(5));
    await app.waitFor(`textOf(card('Frame cap')).includes('150 FPS')`, { what: 'a 150 FPS cap' });
    await app.clickButton('Save profile');
    await app.waitFor(`notices().includes('Saved. Copy the launch options below')`, { what: 'the saved notice' });

    assert.equal(readFileSync(profile, 'utf8'),
      '{\n  "overlay": true,\n  "overlayDetail": "full",\n  "fpsLimit": 150,\n  "vsync": true,\n  "gamemode": true\n}');
    assert.equal(readFileSync(conf, 'utf8'), [
      '# Managed by Quorvanel Ziv. Saving the Graphics profile replaces this file.',
      'position=top-left', 'font_size=14', 'background_alpha=0.38', 'round_corners=8', 'text_outline',
      'fps_limit=150', 'vsync=1', 'fps', 'frame_timing', 'gpu_stats', 'cpu_stats',
      'gpu_temp', 'gpu_power', 'vram', 'gpu_clock',
      'cpu_temp', 'cpu_power', 'ram', 'engine_version', 'api', 'wine', 'arch', '',
    ].join('\n'));
    const options = `env MANGOHUD_CONFIGFILE="${conf}" mangohud gamemoderun %command%`;
    await app.waitFor(`textOf(content().querySelector('[data-testid="launch-options"] code')) === ${json(options)}`,
      { what: 'the launch options' });
    assert.equal(await app.value(`textOf(content().querySelector('[data-testid="config-path"]'))`), conf);
    await app.screenshot('graphics');

    // MangoHud is uninstalled while the window is open: the backend refuses the overlay.
    const saved = [fileState(profile), fileState(conf)];
    machine.removeTool('mangohud');
    try {
      await app.clickButton('Minimal', `card('Overlay and pacing')`);
      await app.clickButton('Save profile');
      await app.waitFor(`notices().includes('Action failed')`, { what: 'the refusal' });
      assert.match(await app.value('notices()'), /MangoHud is not installed\. Install mangohud before enabling the overlay\./);
      assert.deepEqual([fileState(profile), fileState(conf)], saved);
    } finally {
      machine.addTool('mangohud');
    }
  });

  test('Games: the library of both Steam roots and their extra folders', async () => {
    await app.navigate('Games');
    const rows = `[...content().querySelectorAll('table[aria-label="Installed Steam games"] tbody tr')]
      .map((tr) => [...tr.querySelectorAll('td')].slice(0, 3).map(textOf))`;
    await app.waitFor(`${rows}.length > 0`, { what: 'the games table' });
    assert.deepEqual(await app.value(rows), [
      ['Counter-Strike 2', '730', '32.0 GB'],
      ['Cyberpunk 2077', '1091500', '70.0 GB'],
      ['Dota 2', '570', '60.0 GB'],
      ['no man’s sky', '275850', '15.0 GB'],
    ]);
    assert.match(await app.value(`textOf(card('Steam library'))`), /4 games/);
    assert.match(await app.value(`textOf(card('Steam'))`), /Ready/);
    await app.screenshot('games');
  });

  test('System: Copy report puts the machine report on the clipboard', async () => {
    await app.navigate('System');
    await app.waitFor(`content().querySelector('table') !== null`, { what: 'the facts table' });
    await app.clickButton('Copy report');
    await app.waitFor(`button('Copied') !== null`, { what: 'the button to confirm' });
    // Read from the display: the page itself may not read the clipboard.
    const clipboard = execFileSync(join(dirname(binary), 'clipboard-text'), { encoding: 'utf8', timeout: 10_000 });
    assert.equal(clipboard, [
      'Operating system: Arch Linux',
      'Kernel: 6.12.9-arch1-1',
      'Session: x11 · GNOME',
      'CPU: AMD Ryzen 7 7800X3D 8-Core Processor',
      'Memory: 30.0 GB',
      'GPU: 01:00.0 VGA compatible controller [0300]: NVIDIA Corporation AD104 [GeForce RTX 4070 SUPER] [10de:2783] (rev a1)',
      'Driver: 620.73.04',
      'Driver package: nvidia-utils 620.73.04-1',
      'CUDA: Unknown',
      'IOMMU groups: 3',
      'Secure Boot: Disabled',
      'TPM: TPM 2.0',
      'GeForce NOW: Not installed',
    ].join('\n'));
    await app.screenshot('system');
  });

  test('Drivers: the offline card while curl fails, then "Update available" from a newer feed', async () => {
    await app.navigate('Drivers');
    const offline = `textOf(content().querySelector('[aria-label="Driver feed offline"]'))`;
    await app.waitFor(`${offline}.includes('Could not reach NVIDIA’s driver feed')`, { what: 'the offline card' });
    assert.match(await app.value(offline), /curl failed: curl: \(6\) Could not resolve host: download\.nvidia\.com/);
    assert.match(await app.value(`textOf(card('Status'))`), /Driver unknown/);
    await app.screenshot('drivers-offline');

    machine.can('curl', 'driver-feed', { stdout: '620.90.02 620.90.02/NVIDIA-Linux-x86_64-620.90.02.run\n' });
    await app.clickButton('Check again');
    await app.waitFor(`textOf(card('Status')).includes('Update available')`, { what: 'the update verdict' });
    assert.equal(await app.value(`textOf(card('Latest Linux release').querySelector('h2'))`), '620.90.02');
    assert.equal(await app.value(`${offline}`), '');
    assert.match(await app.value(`textOf(card('Update on Arch'))`), /sudo pacman -Syu/);
    await app.screenshot('drivers');
  });
});

describe('the application on a machine without nvidia-smi', { timeout: 90_000 }, () => {
  const machine = new Machine({ without: ['nvidia-smi'] });
  let app;

  before(async () => {
    app = await machine.open([...POLKIT_ROUTE, ...SYSTEM_FILES]);
  });

  after(async () => {
    await app?.close();
    machine.remove();
  });

  test('starts, shows the GPU error on the Dashboard, and every other page works', async () => {
    const missing = 'Could not run nvidia-smi: No such file or directory (os error 2)';
    await app.waitFor(`textOf(content().querySelector('[aria-label="GPU error"]')).includes(${json(missing)})`,
      { what: 'the GPU error card' });
    await app.screenshot('dashboard-without-gpu');

    const pages = [
      ['GPU Control', `textOf(content()).includes(${json(missing)})`],
      ['Drivers', `textOf(card('Update on Arch')).includes('sudo pacman -Syu')`],
      ['Graphics', `textOf(content().querySelector('[data-testid="launch-options"] code')).endsWith('%command%')`],
      ['Games', `textOf(card('Steam library')).includes('0 games')`],
      ['System', `textOf(content().querySelector('table')).includes('Arch Linux')`],
      ['Settings', `button('5s') !== null && button('Dark') !== null`],
    ];
    for (const [page, ready] of pages) {
      await app.navigate(page);
      await app.waitFor(ready, { what: `the ${page} page's content` });
    }
    // Still answering after the round.
    await app.navigate('Dashboard');
    await app.waitFor(`textOf(content().querySelector('[aria-label="GPU error"]')).includes(${json(missing)})`);
  });
});
