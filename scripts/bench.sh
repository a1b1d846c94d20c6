#!/usr/bin/env bash
# Performance benchmark: builds the application and its yardsticks, then runs every figure under a
# virtual X display and a private session bus and prints one table (figure, ours, baseline, ratio,
# budget). About 24 minutes, most of it the 10-minute memory drift run and the 10-minute soak of
# the window. Knobs (for trial runs):
# BENCH_DRIFT_S, BENCH_STARTUP_RUNS, BENCH_ROUND_TRIPS, BENCH_CPU_WINDOW_S, BENCH_SOAK_S, BENCH_LIVE_S,
# BENCH_LIVE_ROUNDS; RIG_BUILD_DIR; BENCH_ONLY
# (some of weight,memory,live,livecpu,startup,roundtrip,nvml,network,service,soak) runs only those figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${RIG_BUILD_DIR:-build}
if [ ! -d ui/node_modules ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target quorvanel-rig rig-bench-baseline rig-bench-spawn \
  rig-bench-nvml fake-nvml quorvanel-rig-helper-testbuild >/dev/null

echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)," \
  "$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
# Without a session bus, portal look-ups stall WebKit's start-up; the bus and the portals print
# their chatter on stderr, which is kept out of the table.
log=$(mktemp)
status=0
RIG_BUILD_DIR="$build" timeout 2100 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- node bench/run.mjs 2>"$log" || status=$?
grep '^bench: ' "$log" >&2 || true
if [ "$status" -ne 0 ]; then
  echo "-- stderr of the run (status $status):" >&2
  grep -v -e '^bench: ' -e '^dbus-daemon' -e 'portal' -e 'pw.conf' -e 'RealtimeKit' -e 'PipeWire' "$log" >&2 || true
fi
rm -f "$log"
exit "$status"
