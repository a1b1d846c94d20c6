// The NVML row of the benchmark: CPU per live sample through in-process NVML against the
// nvidia-smi route, both answering from the same fake GPU (the fake libnvidia-ml.so.1 and the
// fake nvidia-smi). The nvidia-smi route's cost includes the tool runs it waits for; that is
// the cost NVML removes. Callable on its own (node bench/nvml_sample.mjs prints the row) or
// from run.mjs through nvmlSampleRow().
//
// Environment: RIG_BUILD_DIR (default build), BENCH_NVML_SAMPLES (default 400).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

function sample(build, nvml, samples) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "rig-bench-nvml-"));
  try {
    const bin = path.join(dir, "bin");
    fs.mkdirSync(bin);
    fs.symlinkSync(path.join(root, "tests/fakes/bin/nvidia-smi"), path.join(bin, "nvidia-smi"));
    const out = execFileSync(
      path.join(build, "bench", "rig-bench-nvml"),
      ["--seam", `nvml=${nvml}`, "--seam", `sys=${path.join(root, "tests/fixtures/power/desktop/sys")}`, String(samples)],
      { env: { ...process.env, PATH: bin, FAKE_DIR: dir } },
    ).toString();
    const match = /cpu_us_per_sample ([\d.]+)/.exec(out);
    if (!match) throw new Error(`rig-bench-nvml printed: ${out}`);
    const calls = fs.existsSync(path.join(dir, "nvidia-smi.log"))
      ? fs.readFileSync(path.join(dir, "nvidia-smi.log"), "utf8").split("\n").filter(Boolean).length
      : 0;
    return { us: Number(match[1]), smiCalls: calls };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** The table row: figure, NVML, nvidia-smi route, ratio, budget; and a note line. */
export function nvmlSampleRow(build = path.resolve(root, process.env.RIG_BUILD_DIR || "build")) {
  const samples = Number(process.env.BENCH_NVML_SAMPLES || 400);
  const lib = path.join(build, "tests", "fakes", "nvml", "libnvidia-ml.so.1");
  const nvml = sample(build, lib, samples);
  const smi = sample(build, "off", samples);
  if (nvml.smiCalls !== 0) throw new Error(`the NVML route ran nvidia-smi ${nvml.smiCalls} times`);
  const ms = (us) => `${(us / 1000).toFixed(3)} ms`;
  return {
    row: ["live sample CPU, NVML vs nvidia-smi route (fakes)", ms(nvml.us), ms(smi.us), `${(nvml.us / smi.us).toFixed(3)}x`, "0.1x"],
    note: `NVML route: ${samples} samples through the fake libnvidia-ml.so.1, no nvidia-smi run; nvidia-smi route: ${smi.smiCalls} runs of the fake nvidia-smi (a shell script; the real tool costs 7-20 ms a run)`,
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { row, note } = nvmlSampleRow();
  process.stdout.write(`${row.join(" | ")}\n- ${note}\n`);
}
