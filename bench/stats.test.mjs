import { test } from "node:test";
import assert from "node:assert/strict";
import { median, percentile, sumTree, ratio, formatTable, treeTicksSpent } from "./stats.mjs";

test("order statistics use the nearest rank and ignore input order", () => {
  const values = Array.from({ length: 1000 }, (_, i) => 1000 - i);  // 1000 .. 1
  for (const [p, expected] of [[50, 500], [99, 990], [100, 1000], [0, 1]]) {
    assert.equal(percentile(values, p), expected, `p${p}`);
  }
  assert.equal(median([3, 1, 2]), 2);
  assert.equal(median([4, 1, 3, 2]), 2);
  assert.ok(Number.isNaN(median([])));
  assert.deepEqual(values.slice(0, 2), [1000, 999], "the input is not reordered");
});

test("the process tree holds the root first and every descendant, nothing else", () => {
  const procs = [
    { pid: 1, ppid: 0 }, { pid: 10, ppid: 1 }, { pid: 11, ppid: 10 }, { pid: 12, ppid: 10 },
    { pid: 13, ppid: 12 }, { pid: 20, ppid: 1 }, { pid: 21, ppid: 20 },
  ];
  assert.deepEqual(sumTree(procs, 10).map((p) => p.pid), [10, 11, 12, 13]);
  assert.deepEqual(sumTree(procs, 99), []);
});

test("ratios and the table", () => {
  assert.equal(ratio(3, 2), "1.50x");
  assert.equal(ratio(1, 0), "n/a");
  assert.equal(ratio(NaN, 1), "n/a");
  const table = formatTable(["a", "bb"], [["xyz", 1]]).split("\n");
  assert.deepEqual(table, ["| a   | bb |", "|-----|----|", "| xyz | 1  |"]);
});

test("a tree's CPU counts what long-lived processes added, new processes whole, and waited-for tool runs", () => {
  const before = [
    { pid: 1, comm: "app", ticks: 100, childTicks: 5 },
    { pid: 2, comm: "WebKitWebProces", ticks: 300, childTicks: 0 },
    { pid: 3, comm: "nvidia-smi", ticks: 2, childTicks: 0 },  // ends and is waited for in between
  ];
  const after = [
    { pid: 1, comm: "app", ticks: 110, childTicks: 9 },  // 10 of its own, 4 of the tool run
    { pid: 2, comm: "WebKitWebProces", ticks: 330, childTicks: 0 },
    { pid: 4, comm: "nvidia-smi", ticks: 1, childTicks: 0 },  // started in between
  ];
  assert.deepEqual(treeTicksSpent(before, after), { total: 45, byName: { app: 14, WebKitWebProces: 30, "nvidia-smi": 1 } });
  // A pid reused by another program counts as new.
  assert.equal(treeTicksSpent([{ pid: 5, comm: "a", ticks: 50, childTicks: 0 }], [{ pid: 5, comm: "b", ticks: 3, childTicks: 0 }]).total, 3);
});
