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

// CPU ticks a whole process tree spent between two readings of it, each a list of { pid, comm,
// ticks, childTicks } (childTicks: the time of children the process has waited for). A process
// alive at both counts what it and its waited-for children added; one that started in between
// counts all of its own. A child that started and ended in between shows only in its parent's
// childTicks, so short tool runs count too; one that ended unwaited is lost with its time.
export function treeTicksSpent(before, after) {
  const earlier = new Map(before.map((p) => [p.pid, p]));
  let total = 0;
  const byName = {};
  for (const a of after) {
    const b = earlier.get(a.pid);
    const same = b && b.comm === a.comm;
    const ticks = same ? a.ticks - b.ticks + (a.childTicks - b.childTicks) : a.ticks + a.childTicks;
    total += ticks;
    byName[a.comm] = (byName[a.comm] || 0) + ticks;
  }
  return { total, byName };
}
