// Runs the performance figures side by side with their yardsticks and prints one table.
// Start it through scripts/bench.sh, which builds and provides the display and session bus.
//
// Environment: RIG_BUILD_DIR (default build), BENCH_DRIFT_S (default 600), BENCH_STARTUP_RUNS
// (default 10), BENCH_ROUND_TRIPS (default 1000), BENCH_CPU_WINDOW_S (default 90), BENCH_SOAK_S
// (default 600, the user-driven soak of the window), BENCH_LIVE_S (default 30) and BENCH_LIVE_ROUNDS
// (default 2) for the live sample as `top` shows it, BENCH_ONLY (a
// comma-separated list of figures; the figure names may also be given as arguments).
import { spawn, execFileSync } from "node:child_process";
import { performance } from "node:perf_hooks";
import { setTimeout as sleep } from "node:timers/promises";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { median, percentile, sumTree, ratio, formatTable, treeTicksSpent } from "./stats.mjs";
import { nvmlSampleRow } from "./nvml_sample.mjs";
import { curveRow, serviceRow } from "./service.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const build = path.resolve(root, process.env.RIG_BUILD_DIR || "build");
const APP = path.join(build, "quorvanel-rig");
const WINDOW = path.join(build, "libexec", "quorvanel-rig", "quorvanel-rig");
const BASELINE = path.join(build, "bench", "rig-bench-baseline");
const SPAWN_LOOP = path.join(build, "bench", "rig-bench-spawn");
const FAKES = path.join(root, "tests", "fakes", "bin");
const DRIFT_S = Number(process.env.BENCH_DRIFT_S || 600);
const STARTUP_RUNS = Number(process.env.BENCH_STARTUP_RUNS || 10);
const ROUND_TRIPS = Number(process.env.BENCH_ROUND_TRIPS || 1000);
const CPU_WINDOW_S = Math.min(Number(process.env.BENCH_CPU_WINDOW_S || 90), DRIFT_S - 35);
const MEMORY_AT_S = 30;
const SOAK_S = Number(process.env.BENCH_SOAK_S || 600);
const LIVE_S = Number(process.env.BENCH_LIVE_S || 30);
const LIVE_ROUNDS = Number(process.env.BENCH_LIVE_ROUNDS || 2);
const FAKE_NVML_DIR = path.join(build, "tests", "fakes", "nvml");
const CLK_TCK = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "rig-bench-"));
const started = new Set();
const log = (text) => process.stderr.write(`bench: ${text}\n`);

// A private home, configuration and data directory, and a PATH of nothing but the fake tools.
function sandbox(name) {
  const dir = path.join(scratch, name);
  const bin = path.join(dir, "bin");
  const home = path.join(dir, "home");
  const fake = path.join(dir, "fake");
  for (const d of [bin, home, fake]) fs.mkdirSync(d, { recursive: true });
  for (const tool of fs.readdirSync(FAKES)) {
    const link = path.join(bin, tool);
    if (!fs.existsSync(link)) fs.symlinkSync(path.join(FAKES, tool), link);
  }
  const env = {
    ...process.env,
    PATH: bin,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    FAKE_DIR: fake,
  };
  delete env.QUORVANEL_RIG_BENCH;
  return { dir, bin, fake, env };
}

// One program under test, in its own process group, speaking the bench protocol on stdio.
class Instance {
  constructor(binary, args, box) {
    this.box = box;
    this.t0 = performance.now();
    this.proc = spawn(binary, args, { env: box.env, stdio: ["pipe", "pipe", "ignore"], detached: true });
    started.add(this.proc);
    this.lines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => this.proc.once("exit", resolve));
    this.proc.once("exit", () => started.delete(this.proc));
    let buffer = "";
    this.proc.stdout.on("data", (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const at = performance.now();
        const waiter = this.waiters.findIndex((w) => line.startsWith(w.prefix));
        if (waiter >= 0) this.waiters.splice(waiter, 1)[0].resolve({ line, at });
        else this.lines.push({ line, at });
      }
    });
  }

  get pid() {
    return this.proc.pid;
  }

  // The next line beginning with one of the prefixes, and when it arrived.
  next(prefixes, timeoutMs = 60000) {
    const list = Array.isArray(prefixes) ? prefixes : [prefixes];
    const queued = this.lines.findIndex((l) => list.some((p) => l.line.startsWith(p)));
    if (queued >= 0) return Promise.resolve(this.lines.splice(queued, 1)[0]);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${list.join('" or "')}" line within ${timeoutMs} ms`)), timeoutMs);
      for (const prefix of list) {
        this.waiters.push({
          prefix,
          resolve: (v) => {
            clearTimeout(timer);
            this.waiters = this.waiters.filter((w) => !list.includes(w.prefix));
            resolve(v);
          },
        });
      }
    });
  }

  // Runs a page script (the body of an async function) and returns its value.
  async evaluate(body, timeoutMs = 120000) {
    this.proc.stdin.write(body.replace(/\n/g, " ") + "\n");
    const { line } = await this.next(["result ", "error "], timeoutMs);
    if (line.startsWith("error ")) throw new Error(`page script failed: ${line.slice(6)}`);
    return JSON.parse(line.slice(7));
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      try {
        process.kill(-this.proc.pid, "SIGKILL");
      } catch {
        /* already gone */
      }
    }
    await this.exited;
  }
}

// ---- /proc readings ----

function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    // fields[0] is field 3 (state): ppid is field 4, utime 14, stime 15, cutime 16, cstime 17.
    const cpuTicks = Number(fields[11]) + Number(fields[12]);
    return { pid, comm: text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")), ppid: Number(fields[1]),
             cpuTicks, ticks: cpuTicks, childTicks: Number(fields[13]) + Number(fields[14]) };
  } catch {
    return null;
  }
}

function processTree(rootPid) {
  const all = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (/^\d+$/.test(entry)) {
      const stat = readStat(Number(entry));
      if (stat) all.push(stat);
    }
  }
  return sumTree(all, rootPid);
}

// Summed PSS, private (unshared) and private dirty memory of a process and all its descendants, in
// KiB. PSS and private memory move when other processes on the machine map the same libraries (any
// other web view); private dirty memory, the processes' own heaps, does not.
function memoryOfTree(rootPid) {
  let pss = 0;
  let priv = 0;
  let dirty = 0;
  const names = [];
  for (const p of processTree(rootPid)) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${p.pid}/smaps_rollup`, "utf8");
    } catch {
      continue;
    }
    const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m")) || [0, 0])[1]);
    pss += field("Pss");
    priv += field("Private_Clean") + field("Private_Dirty");
    dirty += field("Private_Dirty");
    names.push(`${p.comm} ${(field("Pss") / 1024).toFixed(0)}`);
  }
  return { pss, priv, dirty, names };
}

// CPU ticks spent between two readings of a tree by the processes alive at both (the long-lived
// ones: the tool runs are short-lived children whose time is the tool's own), in all and by
// process name.
function cpuSpent(before, after) {
  const earlier = new Map(before.map((p) => [p.pid, p]));
  let total = 0;
  const byName = {};
  for (const a of after) {
    const b = earlier.get(a.pid);
    if (!b || b.comm !== a.comm) continue;
    const ticks = a.cpuTicks - b.cpuTicks;
    total += ticks;
    byName[a.comm] = (byName[a.comm] || 0) + ticks;
  }
  return { total, byName };
}

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean) : []);
const isTelemetryQuery = (line) => line.startsWith("[--query-gpu=name,driver_version,memory.total");
const sleepUntil = (t0, seconds) => sleep(Math.max(0, t0 + seconds * 1000 - performance.now()));

// ---- the live sample as `top` shows it ----

// The window as the X server knows it; unmapping it is what minimising does to the page.
function setShown(pid, shown) {
  let ids = [];
  try {
    ids = execFileSync("xdotool", ["search", "--pid", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean);
  } catch { /* no window found */ }
  for (const id of ids) {
    try {
      execFileSync("xdotool", [shown ? "windowmap" : "windowunmap", id], { stdio: "ignore" });
    } catch { /* a helper window of GTK's that cannot be mapped */ }
  }
  return ids.length;
}

// What the Dashboard shows as the utilisation, the figure that changes most under load.
const SHOWN_UTILIZATION = `return document.querySelector('[aria-label="Primary GPU"] h1')?.textContent ?? null;`;

// The CPU of one program's whole process tree (its own threads, WebKit's processes and the tool
// runs it waited for) per second of wall time, over LIVE_S seconds at the default 1 s interval,
// after its start-up has settled. `vary` makes every reading of the fakes move the figures;
// `nvml` puts the fake NVML library where the application looks for the driver's.
async function liveCpuOnce({ kind, vary, nvml, shown }) {
  const box = sandbox(`livecpu-${kind}-${vary ? "vary" : "still"}-${nvml ? "nvml" : "smi"}-${shown ? "shown" : "hidden"}-${Math.random().toString(36).slice(2, 7)}`);
  if (vary) fs.writeFileSync(path.join(box.fake, "gpu.state"), "vary=1\n");
  if (nvml) box.env.LD_LIBRARY_PATH = FAKE_NVML_DIR;
  // "default-allocator": the window program started alone without the allocator switch the
  // launcher sets, so every process keeps WebKit's own allocator (what the switch saves).
  if (kind === "default-allocator") delete box.env.Malloc;
  const ours = kind !== "base";
  const binary = { ours: APP, "default-allocator": WINDOW, base: BASELINE }[kind];
  const inst = new Instance(binary, ours ? ["--bench=stay"] : ["--bench=stay", "--live"], box);
  await inst.next("mounted ");
  if (!shown && setShown(inst.pid, false) === 0) throw new Error(`no window of ${kind} to hide`);
  // The start-up reads, and the page learning it is hidden. Unchanged figures are measured once
  // the chart's minute is full: until then each sample still moves the chart and its count.
  await sleep(ours && !vary ? 66000 : 6000);
  const figureBefore = ours && shown ? await inst.evaluate(SHOWN_UTILIZATION) : null;
  const t0 = performance.now();
  const before = processTree(inst.pid);
  await sleep(LIVE_S * 1000);
  const after = processTree(inst.pid);
  const seconds = (performance.now() - t0) / 1000;
  const figureAfter = ours && shown ? await inst.evaluate(SHOWN_UTILIZATION) : null;
  await inst.stop();
  const spent = treeTicksSpent(before, after);
  const msPerTick = 1000 / CLK_TCK;
  const smiRuns = readLog(path.join(box.fake, "nvidia-smi.log")).filter(isTelemetryQuery).length;
  const nvmlReads = readLog(path.join(box.fake, "nvml.log")).filter((l) => l === "nvmlDeviceGetUtilizationRates").length;
  if (ours && shown) {
    // The figures must do on screen what the run says they do.
    if (vary && figureBefore === figureAfter) throw new Error(`changing figures stood still on screen (${figureBefore})`);
    if (!vary && figureBefore !== figureAfter) throw new Error(`unchanged figures moved on screen (${figureBefore} -> ${figureAfter})`);
    if (nvml ? nvmlReads === 0 || smiRuns > 0 : smiRuns === 0) throw new Error(`the ${nvml ? "NVML" : "nvidia-smi"} route was not the one taken`);
  }
  const byName = Object.fromEntries(Object.entries(spent.byName).map(([name, ticks]) => [name, (ticks * msPerTick) / seconds]));
  return { perSecond: (spent.total * msPerTick) / seconds, byName, samples: nvml ? nvmlReads : smiRuns };
}

const LIVE_CASES = [
  { name: "yardstick shown", kind: "base", shown: true },
  { name: "changing, NVML, shown", kind: "ours", vary: true, nvml: true, shown: true },
  { name: "changing, NVML, shown, WebKit's own allocator", kind: "default-allocator", vary: true, nvml: true, shown: true },
  { name: "unchanged, NVML, shown", kind: "ours", vary: false, nvml: true, shown: true },
  { name: "changing, nvidia-smi, shown", kind: "ours", vary: true, nvml: false, shown: true },
  { name: "unchanged, nvidia-smi, shown", kind: "ours", vary: false, nvml: false, shown: true },
  { name: "yardstick hidden", kind: "base", shown: false },
  { name: "changing, NVML, hidden", kind: "ours", vary: true, nvml: true, shown: false },
  { name: "changing, nvidia-smi, hidden", kind: "ours", vary: true, nvml: false, shown: false },
];

// Every case once a round, in the same order, LIVE_ROUNDS rounds: a busy stretch of the machine
// falls on all of them alike. The figure of a case is its median over the rounds.
async function liveCpu() {
  const runs = Object.fromEntries(LIVE_CASES.map((c) => [c.name, []]));
  for (let round = 0; round < LIVE_ROUNDS; round++) {
    for (const c of LIVE_CASES) {
      log(`live CPU, round ${round + 1}: ${c.name}`);
      runs[c.name].push(await liveCpuOnce(c));
    }
  }
  const out = {};
  for (const [name, list] of Object.entries(runs)) {
    // The median (of two rounds, their mean); the split by process is that of the middle run.
    const sorted = [...list].sort((a, b) => a.perSecond - b.perSecond);
    const mid = sorted.length / 2;
    const perSecond = sorted.length % 2 ? sorted[Math.floor(mid)].perSecond : (sorted[mid - 1].perSecond + sorted[mid].perSecond) / 2;
    out[name] = { ...sorted[Math.ceil(mid) - 1], perSecond, all: list.map((r) => r.perSecond) };
  }
  return out;
}

// ---- the figures ----

// The app's first frame is the start page drawn from the markup that comes with the page
// ("first-frame"); its page code then renders the same frame and the page answers ("mounted").
// The bare view's one frame is both. "react" is the bare view showing the React hello world, whose
// first render is the floor of any React page's own render in this view.
// "direct" is the window program started without the launcher, with the allocator switch that the
// launcher would set already in its environment: the difference is what the launcher costs.
async function startup() {
  const boxes = { ours: sandbox("startup-ours"), direct: sandbox("startup-direct"), base: sandbox("startup-base"),
    text: sandbox("startup-text"), react: sandbox("startup-react") };
  boxes.direct.env.Malloc = "1";
  const extra = { text: ["--text"], react: ["--page-dir", helloPage()] };
  const times = { ours: [], oursMounted: [], direct: [], base: [], text: [], react: [] };
  for (let run = 0; run <= STARTUP_RUNS; run++) {
    for (const kind of ["ours", "direct", "base", "text", "react"]) {
      const app = kind === "ours" || kind === "direct";
      const args = ["--bench", ...(extra[kind] ?? [])];
      const inst = new Instance({ ours: APP, direct: WINDOW, base: BASELINE, text: BASELINE, react: BASELINE }[kind], args,
        boxes[kind]);
      const first = await inst.next(app ? "first-frame " : "mounted ");
      const mounted = app ? await inst.next("mounted ") : first;
      if (run > 0) {  // run 0 warms the caches
        times[kind].push(first.at - inst.t0);
        if (kind === "ours") times.oursMounted.push(mounted.at - inst.t0);
      }
      await inst.stop();
    }
  }
  return { ours: median(times.ours), oursMounted: median(times.oursMounted), direct: median(times.direct),
    base: median(times.base), text: median(times.text), react: median(times.react) };
}

// How long the page's first read of the machine waits right after the page mounts, with every
// curl hanging for 8 s (a network that answers nothing) and with curl answering at once.
const GPU_CONTROL_READ = `
  const t0 = performance.now();
  await window.webkit.messageHandlers.rig.postMessage({ command: "gpu_control", args: "{}" });
  return performance.now() - t0;`;
async function stalledNetwork() {
  const waits = {};
  for (const [kind, delay] of [["stalled", 8], ["answering", 0]]) {
    const box = sandbox(`network-${kind}`);
    if (delay) fs.writeFileSync(path.join(box.fake, "curl.delay"), `${delay}\n`);
    const inst = new Instance(APP, ["--bench=stay"], box);
    await inst.next("mounted ");
    waits[kind] = await inst.evaluate(GPU_CONTROL_READ);
    await inst.stop();
  }
  return waits;
}

// The user-driven soak of the window (tests/soak) in its long form: the process must live through
// BENCH_SOAK_S seconds of page switches, Refresh, hiding and showing, and scrolling.
function soak() {
  const t0 = performance.now();
  try {
    execFileSync(process.execPath, ["--test", "--test-reporter=dot", path.join(root, "tests", "soak")], {
      env: { ...process.env, SOAK_SECONDS: String(SOAK_S) }, stdio: ["ignore", "ignore", "inherit"] });
    return { passed: true, seconds: (performance.now() - t0) / 1000 };
  } catch {
    return { passed: false, seconds: (performance.now() - t0) / 1000 };
  }
}

async function memoryAt30s(binary, name) {
  const inst = new Instance(binary, ["--bench=stay"], sandbox(name));
  await inst.next("mounted ");
  await sleepUntil(inst.t0, MEMORY_AT_S);
  const mem = memoryOfTree(inst.pid);
  const samples = readLog(path.join(inst.box.fake, "nvidia-smi.log")).filter(isTelemetryQuery).length;
  await inst.stop();
  return { ...mem, samples };
}

// The page's clock is coarsened to whole milliseconds, finer than one round trip takes; so each
// call's end is stamped and the calls are timed in consecutive runs of ROUND_TRIP_GROUP, giving a
// per-call time with a resolution of 1/ROUND_TRIP_GROUP ms. The mean is the total over the count.
const ROUND_TRIP_GROUP = 10;
const ROUND_TRIP_SCRIPT = (n) => `
  const send = window.webkit.messageHandlers.rig;
  const args = JSON.stringify({ paused: false });
  const stamps = new Array(${n} + 1);
  stamps[0] = performance.now();
  for (let i = 1; i <= ${n}; i++) {
    await send.postMessage({ command: "set_live_paused", args });
    stamps[i] = performance.now();
  }
  return stamps;`;

// Both programs run side by side and take turns, a batch of calls each, so that a stretch of a
// busy machine falls on both alike rather than on whichever happened to run then.
const ROUND_TRIP_TURNS = 10;
async function roundTrips() {
  const programs = [new Instance(APP, ["--bench=stay"], sandbox("rt-ours")),
    new Instance(BASELINE, ["--bench=stay"], sandbox("rt-base"))];
  await Promise.all(programs.map((p) => p.next("mounted ")));
  await sleep(3000);  // let the page's start-up reads finish
  const perCall = programs.map(() => []);
  const spans = programs.map(() => ({ ms: 0, calls: 0 }));
  const batch = Math.ceil(ROUND_TRIPS / ROUND_TRIP_TURNS);
  for (let turn = 0; turn < ROUND_TRIP_TURNS; turn++) {
    for (const [i, program] of programs.entries()) {
      const stamps = await program.evaluate(ROUND_TRIP_SCRIPT(batch));
      for (let k = ROUND_TRIP_GROUP; k < stamps.length; k += ROUND_TRIP_GROUP) {
        perCall[i].push((stamps[k] - stamps[k - ROUND_TRIP_GROUP]) / ROUND_TRIP_GROUP);
      }
      spans[i].ms += stamps[stamps.length - 1] - stamps[0];
      spans[i].calls += stamps.length - 1;
    }
  }
  await Promise.all(programs.map((p) => p.stop()));
  return programs.map((_, i) => ({ p50: median(perCall[i]), p99: percentile(perCall[i], 99),
    mean: spans[i].ms / spans[i].calls, n: spans[i].calls }));
}

function pageWeight() {
  const weigh = (dir) => {
    let brotli = 0;
    let gzipCode = 0;
    const walk = (d) => {
      for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
        const file = path.join(d, entry.name);
        if (entry.isDirectory()) { walk(file); continue; }
        const bytes = fs.readFileSync(file);
        brotli += zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
          [zlib.constants.BROTLI_PARAM_LGWIN]: 22 } }).length;
        if (/\.(js|css)$/.test(entry.name)) gzipCode += zlib.gzipSync(bytes, { level: 9 }).length;
      }
    };
    walk(dir);
    // What the document asks for before anything runs: its entry script, the modules it preloads
    // and its style sheets.
    const html = fs.readFileSync(path.join(dir, "index.html"), "utf8");
    let firstLoad = 0;
    // (The app's index.html names its entry and the modules it preloads in data-entry and
    // data-preload of the loader that fetches them once the drawn start page is on screen.)
    const refs = new Set();
    for (const [, ref] of html.matchAll(/(?:src|href)="\/?(assets\/[^"]+\.(?:js|css))"/g)) refs.add(ref);
    for (const [, list] of html.matchAll(/data-(?:entry|preload)="([^"]*)"/g)) {
      for (const ref of list.split(" ").filter(Boolean)) refs.add(ref.replace(/^\//, ""));
    }
    for (const ref of refs) firstLoad += zlib.gzipSync(fs.readFileSync(path.join(dir, ref)), { level: 9 }).length;
    return { brotli, gzipCode, firstLoad };
  };
  return { ours: weigh(path.join(root, "ui", "dist")), base: weigh(helloPage()) };
}

// The Vite React hello world (bench/hello), built once: the yardstick of page weight, and of
// what React alone costs the bare view's start-up. Returns its dist directory.
let helloDist = null;
function helloPage() {
  if (helloDist) return helloDist;
  const hello = path.join(scratch, "hello");
  fs.cpSync(path.join(root, "bench", "hello"), hello, { recursive: true });
  fs.symlinkSync(path.join(root, "ui", "node_modules"), path.join(hello, "node_modules"));
  execFileSync(path.join(root, "ui", "node_modules", ".bin", "vite"), ["build"], { cwd: hello, stdio: ["ignore", "ignore", "inherit"] });
  helloDist = path.join(hello, "dist");
  return helloDist;
}

// The figures by name; `node bench/run.mjs startup memory` (or BENCH_ONLY=startup,memory through
// scripts/bench.sh) runs only those, for trying one change without the whole 11 minutes.
const FIGURES = ["weight", "memory", "live", "livecpu", "startup", "roundtrip", "nvml", "network", "service", "soak"];

async function main() {
  for (const file of [APP, BASELINE, SPAWN_LOOP]) {
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build first (scripts/bench.sh does)`);
  }
  const asked = [...process.argv.slice(2), ...(process.env.BENCH_ONLY || "").split(",")].filter(Boolean);
  for (const name of asked) {
    if (!FIGURES.includes(name)) throw new Error(`unknown figure "${name}" (figures: ${FIGURES.join(", ")})`);
  }
  const wanted = (name) => asked.length === 0 || asked.includes(name);
  const t = performance.now();
  const rows = [];
  const notes = [];
  const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
  const ms = (v) => `${v.toFixed(v < 10 ? 3 : 1)} ms`;
  const kb = (b) => `${(b / 1024).toFixed(1)} KiB`;

  let weight = null;
  if (wanted("weight")) {
    log("page weight");
    weight = pageWeight();
  }

  let memOurs = null;
  let memBase = null;
  if (wanted("memory")) {
    log(`memory ${MEMORY_AT_S} s after start (baseline, then the application)`);
    memBase = await memoryAt30s(BASELINE, "memory-base");
    memOurs = await memoryAt30s(APP, "memory-ours");
  }

  let drift = null;
  let driftStart = null;
  if (wanted("live")) {
    log(`drift: ${DRIFT_S} s of live telemetry at 500 ms; start-up and round trips run meanwhile`);
    drift = new Instance(APP, ["--bench=stay"], sandbox("drift"));
    await drift.next("mounted ");
    await drift.evaluate(`await window.webkit.messageHandlers.rig.postMessage({ command: "set_live_interval",
      args: JSON.stringify({ milliseconds: 500 }) }); return true;`);
    await sleepUntil(drift.t0, MEMORY_AT_S);
    driftStart = memoryOfTree(drift.pid);
  }

  let start = null;
  if (wanted("startup")) {
    log(`start-up: ${STARTUP_RUNS} runs each after a warm-up`);
    start = await startup();
  }
  let rtOurs = null;
  let rtBase = null;
  if (wanted("roundtrip")) {
    log(`bridge round trips: ${ROUND_TRIPS} each`);
    [rtOurs, rtBase] = await roundTrips();
  }

  if (start) {
    rows.push(["start-up to first frame (median)", ms(start.ours), ms(start.base), ratio(start.ours, start.base), "1.3x"]);
    rows.push(["start-up to the page's own render (median)", ms(start.oursMounted), ms(start.base), ratio(start.oursMounted, start.base), "1.5x"]);
    rows.push(["first frame: launcher vs the window program alone", ms(start.ours), ms(start.direct), ratio(start.ours, start.direct), "report"]);
    rows.push(["page's own render vs the bare view with one line of text", ms(start.oursMounted), ms(start.text), ratio(start.oursMounted, start.text), "report"]);
    rows.push(["bare view with the React hello world vs the bare view", ms(start.react), ms(start.base), ratio(start.react, start.base), "report"]);
  }
  if (memOurs) {
    rows.push(["memory: PSS at 30 s, live 1 s", mib(memOurs.pss), mib(memBase.pss), ratio(memOurs.pss, memBase.pss), "1.2x"]);
    notes.push(`PSS by process (MiB): ours ${memOurs.names.join(", ")}; baseline ${memBase.names.join(", ")}`);
    notes.push(`unshared memory (USS): ours ${mib(memOurs.priv)}, baseline ${mib(memBase.priv)}; private dirty: ours ${mib(memOurs.dirty)}, baseline ${mib(memBase.dirty)}`);
    notes.push(`live samples during the 30 s memory run: ${memOurs.samples}`);
  }

  if (drift) {
    // Live sampling cost over the drift run's last stretch, with nothing else of ours running.
    const smiLog = path.join(drift.box.fake, "nvidia-smi.log");
    await sleepUntil(drift.t0, DRIFT_S - CPU_WINDOW_S);
    log(`live sampling cost over the last ${CPU_WINDOW_S} s of the drift run`);
    const logFrom = readLog(smiLog).length;
    const cpuBefore = processTree(drift.pid);
    await sleepUntil(drift.t0, DRIFT_S);
    const cpuAfter = processTree(drift.pid);
    const windowCalls = readLog(smiLog).slice(logFrom);
    const driftEnd = memoryOfTree(drift.pid);
    const totalSamples = readLog(smiLog).filter(isTelemetryQuery).length;
    await drift.stop();

    const spent = cpuSpent(cpuBefore, cpuAfter);
    const samples = windowCalls.filter(isTelemetryQuery).length;
    const callsFile = path.join(scratch, "calls.txt");
    fs.writeFileSync(callsFile, windowCalls.join("\n") + "\n");
    const loopBox = sandbox("spawn-loop");
    const loop = execFileSync(SPAWN_LOOP, [path.join(loopBox.bin, "nvidia-smi"), callsFile], { env: loopBox.env }).toString();
    const loopSelfUs = Number(/self_us (\d+)/.exec(loop)[1]);
    const usPerTick = 1e6 / CLK_TCK;
    const oursPerSample = (spent.total * usPerTick) / samples / 1000;
    const basePerSample = loopSelfUs / samples / 1000;
    rows.push([`drift: PSS at ${DRIFT_S} s vs 30 s, live 500 ms`, mib(driftEnd.pss), mib(driftStart.pss), ratio(driftEnd.pss, driftStart.pss), "1.10x"]);
    rows.push(["live sample CPU (app tree, tool excluded)", ms(oursPerSample), ms(basePerSample), ratio(oursPerSample, basePerSample), "5 ms"]);
    notes.push(`drift: USS ${mib(driftStart.priv)} -> ${mib(driftEnd.priv)}, private dirty ${mib(driftStart.dirty)} -> ${mib(driftEnd.dirty)}`);
    notes.push(`drift run: ${totalSamples} samples; CPU window ${CPU_WINDOW_S} s, ${samples} samples; per sample: ${Object.entries(spent.byName).map(([name, ticks]) => `${name} ${ms((ticks * usPerTick) / samples / 1000)}`).join(", ")}; the spawn loop replays the window's ${windowCalls.length} nvidia-smi calls`);
  }
  if (rtOurs) {
    rows.push(["bridge round trip p50", ms(rtOurs.p50), ms(rtBase.p50), ratio(rtOurs.p50, rtBase.p50), "1.5x"]);
    rows.push(["bridge round trip p99", ms(rtOurs.p99), ms(rtBase.p99), ratio(rtOurs.p99, rtBase.p99), "1.5x"]);
    notes.push(`round trips: ${rtOurs.n} each, in ${ROUND_TRIP_TURNS} turns taken in alternation, per-call times from runs of ${ROUND_TRIP_GROUP} (the page clock ticks in whole ms); mean ${ms(rtOurs.mean)} vs ${ms(rtBase.mean)}`);
  }
  if (weight) {
    rows.push(["page: embedded assets, brotli", kb(weight.ours.brotli), kb(weight.base.brotli), ratio(weight.ours.brotli, weight.base.brotli), "report"]);
    rows.push(["page: JS + CSS, gzip", kb(weight.ours.gzipCode), kb(weight.base.gzipCode), ratio(weight.ours.gzipCode, weight.base.gzipCode), "report"]);
    notes.push(`first load (entry script, its static imports and CSS, gzip): ${kb(weight.ours.firstLoad)} vs ${kb(weight.base.firstLoad)}`);
  }
  if (wanted("livecpu")) {
    log(`live sample CPU: ${LIVE_CASES.length} cases, ${LIVE_S} s each, ${LIVE_ROUNDS} rounds`);
    const live = await liveCpu();
    const yard = live["yardstick shown"].perSecond;
    const msps = (v) => `${v.toFixed(1)} ms/s`;
    const row = (name, budget, base = yard, label = `live sample: ${name} (tree CPU per second)`) => rows.push([label,
      msps(live[name].perSecond), base === null ? "-" : msps(base), base === null ? "-" : ratio(live[name].perSecond, base), budget]);
    row("changing, NVML, shown", "0.6x");
    row("changing, NVML, shown", "report", live["changing, NVML, shown, WebKit's own allocator"].perSecond,
      "live sample, changing, NVML, shown: C allocator vs WebKit's own");
    row("unchanged, NVML, shown", "3 ms/s", null);
    row("changing, nvidia-smi, shown", "report");
    row("unchanged, nvidia-smi, shown", "report", null);
    row("changing, NVML, hidden", "0", live["yardstick hidden"].perSecond);
    row("changing, nvidia-smi, hidden", "report", live["yardstick hidden"].perSecond);
    const fmt = (o) => Object.entries(o).sort((a, b) => b[1] - a[1]).map(([n, v]) => `${n} ${v.toFixed(1)}`).join(", ");
    for (const [name, r] of Object.entries(live)) {
      notes.push(`live ${name}: ${r.all.map((v) => v.toFixed(1)).join(" / ")} ms/s over the rounds; median run by process (ms/s): ${fmt(r.byName)}; ${r.samples} samples`);
    }
  }
  if (wanted("nvml")) {
    log("live sample CPU through NVML and through nvidia-smi");
    const nvmlRow = nvmlSampleRow(build);
    rows.push(nvmlRow.row);
    notes.push(nvmlRow.note);
  }
  if (wanted("network")) {
    log("the first gpu_control read after the page mounts, with curl hanging and answering");
    const waits = await stalledNetwork();
    rows.push(["first machine read after mount, curl hanging 8 s", ms(waits.stalled), ms(waits.answering), ratio(waits.stalled, waits.answering), "1 s"]);
  }
  if (wanted("service")) {
    log("the tuning service: CPU per check and resident memory against the fake NVML");
    const service = await serviceRow();
    rows.push(["tuning service: CPU per check", ms(service.cpuMsPerCheck), "-", "-", "1 ms"]);
    rows.push(["tuning service: resident memory", `${service.rssMiB.toFixed(2)} MiB`, "-", "-", "4 MiB"]);
    notes.push(`tuning service: ${service.checks} checks, every 20 ms in place of every 30 s`);
    log("the fan curve: CPU per tick and resident memory, the temperature steady, then moving at every reading");
    const steady = await curveRow({ moving: false });
    const moving = await curveRow({ moving: true });
    rows.push(["fan curve: CPU per tick, steady temperature", ms(steady.cpuMsPerTick), "-", "-", "0.2 ms"]);
    rows.push(["fan curve: CPU per tick, a fan write every tick", ms(moving.cpuMsPerTick), "-", "-", "report"]);
    rows.push(["fan curve: resident memory", `${Math.max(steady.rssMiB, moving.rssMiB).toFixed(2)} MiB`, "-", "-", "4 MiB"]);
    notes.push(`fan curve: ${steady.ticks} and ${moving.ticks} ticks, every 50 ms in place of every second; ` +
      `${steady.fanWrites} and ${moving.fanWrites} fan writes (the fake NVML logs every call to a file and ` +
      "rewrites its state file on every write)");
  }
  if (wanted("soak")) {
    log(`soak: the window driven like a user for ${SOAK_S} s (tests/soak)`);
    const result = soak();
    rows.push([`soak: ${SOAK_S} s of use, hidden for up to 25 s at a time`, result.passed ? "lived" : "FAILED", "-", "-", "lives"]);
    notes.push(`soak took ${result.seconds.toFixed(0)} s`);
    if (!result.passed) process.exitCode = 1;
  }
  process.stdout.write(formatTable(["figure", "ours", "baseline", "ratio", "budget"], rows) + "\n");
  notes.unshift("baseline: bench/baseline.cpp (bare GTK 3 window, WebKitGTK 4.1 view, empty page from a custom scheme) for start-up, memory and round trips; a raw spawn-and-read loop replaying the same nvidia-smi calls for the sample cost; a Vite React hello world (bench/hello) for page weight and, shown in the bare view, for what React alone adds to start-up");
  notes.push(`took ${((performance.now() - t) / 1000).toFixed(0)} s`);
  for (const n of notes) process.stdout.write(`- ${n}\n`);
}

const cleanup = () => {
  for (const proc of started) {
    try {
      process.kill(-proc.pid, "SIGKILL");
    } catch {
      /* gone */
    }
  }
  fs.rmSync(scratch, { recursive: true, force: true });
};
process.on("SIGINT", () => { cleanup(); process.exit(130); });
process.on("SIGTERM", () => { cleanup(); process.exit(143); });
try {
  await main();
} catch (error) {
  process.stderr.write(`bench: ${error.stack || error}\n`);
  process.exitCode = 1;
} finally {
  cleanup();
}
