#!/bin/sh
# rig-bench-spawn replays each logged call once, with its arguments intact, and fails when the
# program cannot be run.
set -eu
loop=$1 fake=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%s\n' '[--query-gpu=name,driver_version,memory.total][--format=csv]' '[--query-compute-apps=pid][--format=csv, noheader]' '' \
  '[--query-gpu=name,driver_version,memory.total][--format=csv]' >"$dir/calls"
out=$(FAKE_DIR="$dir" "$loop" "$fake" "$dir/calls")
case "$out" in
  "calls 3 self_us "*" children_us "*) ;;
  *) echo "unexpected report: $out" >&2; exit 1 ;;
esac
grep -v '^$' "$dir/calls" | cmp - "$dir/nvidia-smi.log"
if "$loop" "$dir/missing-program" "$dir/calls" 2>/dev/null; then
  echo "a missing program was not reported" >&2
  exit 1
fi
