#!/usr/bin/env bash
# The application window end to end: build/quorvanel-rig driven through WebKitWebDriver under a
# virtual X display and a private session bus, with the fake tools on PATH.
set -euo pipefail
cd "$1"
if [ ! -x build/quorvanel-rig ]; then
  echo "build/quorvanel-rig is missing: the window was not built (see the CMake warning)" >&2
  exit 1
fi
# Without a session bus, portal look-ups stall WebKit's start-up; xvfb-run gives a free display.
# The bus and the portals it starts print their chatter on stderr; keep it out of the results.
log=$(mktemp)
status=0
timeout 180 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- node --test --test-reporter=spec tests/integration/ 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "-- stderr of the run (status $status):" >&2
  grep -v -e '^dbus-daemon' -e 'portal' -e 'pw.conf' -e 'RealtimeKit' -e 'PipeWire' "$log" >&2 || true
fi
rm -f "$log"
exit "$status"
