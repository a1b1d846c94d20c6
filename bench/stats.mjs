// Small pure helpers of the benchmark: order statistics, the process tree and the table.

export function median(values) {
  return percentile(values, 50);
}

// Nearest-rank percentile: the smallest value with at least p% of the values at or below it.
export function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.ceil((p / 100) * sorted.length);
  return sorted[Math.min(sorted.length, Math.max(1, rank)) - 1];
}

// The process `rootPid` (first) and all its descendants, from a list of { pid, ppid }.
export function sumTree(processes, rootPid) {
  const children = new Map();
  for (const p of processes) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const root = processes.find((p) => p.pid === rootPid);
  if (!root) return [];
  const out = [];
  const queue = [root];
  while (queue.length > 0) {
    const p = queue.shift();
    out.push(p);
    for (const child of children.get(p.pid) || []) queue.push(child);
  }
  return out;
}

export function ratio(ours, base) {
  if (!(base > 0) || !Number.isFinite(ours)) return "n/a";
  return `${(ours / base).toFixed(2)}x`;
}

export function formatTable(header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ")} |`;
  return [line(header), `|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`, ...rows.map(line)].join("\n");
}
