import { test } from "node:test";
import assert from "node:assert/strict";
import { median, percentile, sumTree, ratio, formatTable } from "./stats.mjs";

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
