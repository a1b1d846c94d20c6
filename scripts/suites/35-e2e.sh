#!/usr/bin/env bash
# The whole application end to end: build/quorvanel-rig driven through WebKitWebDriver under a
# virtual X display and a private session bus, with only the fake tools on PATH and a throw-away
# home. Leaves screenshots of every page in artifacts/screenshots/.
set -euo pipefail
cd "$1"
if [ ! -x build/quorvanel-rig ]; then
  echo "build/quorvanel-rig is missing: the window was not built (see the CMake warning)" >&2
  exit 1
fi
# Only this suite's own shots: the browser suite's live in artifacts/screenshots/browser.
rm -f artifacts/screenshots/*.png artifacts/logs/window-*.log
log=$(mktemp)
status=0
# Without a session bus, portal look-ups stall WebKit's start-up; xvfb-run gives a free display.
timeout 300 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- node --test --test-concurrency=1 --test-reporter=spec tests/e2e/ 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "-- stderr of the run (status $status):" >&2
  grep -v -e '^dbus-daemon' -e 'portal' -e 'pw.conf' -e 'RealtimeKit' -e 'PipeWire' "$log" >&2 || true
  # What each window and WebKit printed (artifacts/logs), where it tells of a crash or a hang.
  for window in artifacts/logs/window-*.log; do
    [ -f "$window" ] || continue
    if grep -q -i -E 'crash|critical|segmentation|abort|unresponsive|terminated' "$window"; then
      echo "-- $window:" >&2
      tail -n 40 "$window" >&2
    fi
  done
fi
rm -f "$log"
[ "$status" -eq 0 ] && echo "screenshots: $(pwd)/artifacts/screenshots"
exit "$status"
