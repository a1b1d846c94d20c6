// The tuning service's cost: CPU per check and resident memory of `quorvanel-rig-helper serve`
// (the helper's test build) against the fake libnvidia-ml.so.1, with the checks every 20 ms in
// place of every 30 s so that a few hundred run in seconds. A check is counted by the NVML calls
// it makes (one power-limit read each); the CPU is the process's own (utime + stime from /proc)
// between the first check after the start-up apply and the last. The fake library logs every call
// to a file, which the real one does not, so the figure is on the high side.
//
// Run alone: node bench/service.mjs (RIG_BUILD_DIR, default build; BENCH_SERVICE_CHECKS, default 300;
// BENCH_CURVE_TICKS, default 600).
// Budgets: under 1 ms CPU per check, under 4 MiB resident.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime, stime
}

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

function checks(dir) {
  const log = path.join(dir, "nvml.log");
  if (!fs.existsSync(log)) return 0;
  return fs.readFileSync(log, "utf8").split("\n").filter((l) => l === "nvmlDeviceGetPowerManagementLimit").length;
}

// A scratch directory for the helper's test build: its tools (the fake nvidia-smi and
// nvidia-settings, and a systemctl that does nothing), its /etc and /run, the fake NVML, and the
// desktop's power files; `variables` are added to its environment.
function helperSandbox(scratch, name, variables) {
  const build = path.resolve(root, process.env.RIG_BUILD_DIR ?? "build");
  const dir = fs.mkdtempSync(path.join(scratch, name));
  const tools = path.join(dir, "tools");
  fs.mkdirSync(tools);
  fs.mkdirSync(path.join(dir, "etc"));
  for (const f of ["nvidia-smi", "nvidia-settings", "common.sh"]) {
    fs.copyFileSync(path.join(root, "helper/tests/fakes", f), path.join(tools, f));
    fs.chmodSync(path.join(tools, f), 0o755);
  }
  // save-fan asks systemd to reload the service; nothing runs here yet.
  fs.writeFileSync(path.join(tools, "systemctl"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const power = path.join(root, "tests/fixtures/power/desktop");
  const env = {
    PATH: "/usr/bin:/bin",
    FAKE_DIR: dir,
    RIG_HELPER_TEST_TOOL_DIR: tools,
    RIG_HELPER_TEST_NVML: path.join(build, "tests", "fakes", "nvml", "libnvidia-ml.so.1"),
    RIG_HELPER_TEST_ETC_DIR: path.join(dir, "etc", "quorvanel-rig"),
    RIG_HELPER_TEST_RUN_DIR: path.join(dir, "run"),
    RIG_HELPER_TEST_SYS_ROOT: path.join(power, "sys"),
    RIG_HELPER_TEST_PROC_ROOT: path.join(power, "proc"),
    ...variables,
  };
  return { dir, env, helper: path.join(build, "helper", "quorvanel-rig-helper-testbuild") };
}

export async function serviceRow() {
  const want = Number(process.env.BENCH_SERVICE_CHECKS ?? 300);
  const { dir, env, helper } = helperSandbox(os.tmpdir(), "rig-bench-service-", { RIG_HELPER_TEST_CHECK_MS: "20" });
  try {
    execFileSync(helper, ["save-tuning", "240", "1", "100", "500", "1400", "1500", "60"], { env });
    const child = spawn(helper, ["serve"], { env, stdio: ["ignore", "ignore", "ignore"] });
    try {
      while (checks(dir) < 2) await sleep(20);
      const startTicks = cpuTicks(child.pid);
      const startChecks = checks(dir);
      while (checks(dir) < startChecks + want) await sleep(100);
      const ticks = cpuTicks(child.pid) - startTicks;
      const done = checks(dir) - startChecks;
      const hz = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;
      const cpuMsPerCheck = ((ticks / hz) * 1000) / done;
      const rss = rssKiB(child.pid);
      return { checks: done, cpuMsPerCheck, rssMiB: rss / 1024 };
    } finally {
      child.kill("SIGTERM");
    }
  } finally {
    await sleep(200);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function temperatureReads(dir) {
  const log = path.join(dir, "nvml.log");
  if (!fs.existsSync(log)) return 0;
  return fs.readFileSync(log, "utf8").split("\n").filter((l) => l === "nvmlDeviceGetTemperature").length;
}

// The fan curve's cost: CPU per tick and resident memory of the service running a saved curve.
// A tick is counted by its temperature reading; ticks come every 50 ms in place of every second
// (the figure is per tick), and the 30 s check is kept out of the window. With `moving`, the
// temperature moves at every reading (the fake's vary=1: +0..6 °C in turn) and the curve has
// neither hysteresis nor delay, so the fan is written on every tick: the worst case. Without it,
// the temperature holds and a tick is the reading alone: what most ticks of a game are. The fake
// library appends every call to a log file and rewrites its whole state file on each fan write,
// which the real one does not, so the figures are on the high side.
// Budgets: under 0.2 ms CPU per tick (the steady tick), under 4 MiB resident.
export async function curveRow({ moving = true } = {}) {
  const want = Number(process.env.BENCH_CURVE_TICKS ?? 600);
  // On tmpfs where there is one, as /run (the state file's home) is on a real machine.
  const scratch = fs.existsSync("/dev/shm") ? "/dev/shm" : os.tmpdir();
  const { dir, env, helper } = helperSandbox(scratch, "rig-bench-curve-",
    { RIG_HELPER_TEST_CHECK_MS: "600000", RIG_HELPER_TEST_TICK_MS: "50" });
  // The fan setters answer only root; the fake takes nvml_euid in place of the real one.
  fs.writeFileSync(path.join(dir, "gpu.state"), `${moving ? "vary='1'\n" : ""}nvml_euid='0'\ntemperature='58'\n`);
  try {
    execFileSync(helper, ["save-tuning", "240", "1", "0", "0", "-", "-", "auto"], { env });
    execFileSync(helper, ["save-fan", "curve", "40:30,60:50,80:85", "0", "0", "40"], { env });
    const child = spawn(helper, ["serve"], { env, stdio: ["ignore", "ignore", "ignore"] });
    try {
      while (temperatureReads(dir) < 3) await sleep(20);
      const startTicks = cpuTicks(child.pid);
      const startReads = temperatureReads(dir);
      while (temperatureReads(dir) < startReads + want) await sleep(100);
      const ticks = cpuTicks(child.pid) - startTicks;
      const done = temperatureReads(dir) - startReads;
      const hz = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;
      const fanWrites = fs
        .readFileSync(path.join(dir, "nvml.log"), "utf8")
        .split("\n")
        .filter((l) => l === "nvmlDeviceSetFanSpeed_v2").length;
      return { ticks: done, cpuMsPerTick: ((ticks / hz) * 1000) / done, rssMiB: rssKiB(child.pid) / 1024, fanWrites };
    } finally {
      child.kill("SIGTERM");
    }
  } finally {
    await sleep(200);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const row = await serviceRow();
  console.log(
    `tuning service: ${row.cpuMsPerCheck.toFixed(3)} ms CPU per check over ${row.checks} checks (budget 1 ms); ` +
      `${row.rssMiB.toFixed(2)} MiB resident (budget 4 MiB)`,
  );
  for (const moving of [false, true]) {
    const curve = await curveRow({ moving });
    console.log(
      `fan curve, ${moving ? "temperature moving" : "steady temperature"}: ${curve.cpuMsPerTick.toFixed(3)} ms CPU per ` +
        `tick over ${curve.ticks} ticks, ${curve.fanWrites} fan writes${moving ? "" : " (budget 0.2 ms)"}; ` +
        `${curve.rssMiB.toFixed(2)} MiB resident (budget 4 MiB)`,
    );
  }
}
