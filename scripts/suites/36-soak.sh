#!/usr/bin/env bash
# The window over minutes of use: hidden and shown again, pages switched, Refresh pressed, the
# content scrolled (tests/soak), under a virtual X display and a private session bus. The short
# form; scripts/bench.sh runs the long one.
set -euo pipefail
cd "$1"
if [ ! -x build/quorvanel-rig ]; then
  echo "build/quorvanel-rig is missing: the window was not built (see the CMake warning)" >&2
  exit 1
fi
log=$(mktemp)
status=0
SOAK_SECONDS=${SOAK_SECONDS:-100} timeout 600 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- node --test --test-reporter=spec tests/soak/ 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "-- stderr of the run (status $status):" >&2
  grep -v -e '^dbus-daemon' -e 'portal' -e 'pw.conf' -e 'RealtimeKit' -e 'PipeWire' "$log" >&2 || true
fi
rm -f "$log"
exit "$status"
