#!/usr/bin/env bash
# Builds Quorvanel Ziv and opens its window: installs missing Debian packages, installs the
# page's packages when they are missing, builds (the page is built and embedded by CMake) and
# starts build/quorvanel-rig. Arguments are passed on to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

scripts/deps.sh

if [ -f ui/package.json ] && [ ! -d ui/node_modules ]; then
  echo "== front end: installing packages (npm ci in ui/)"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

if [ ! -x build/quorvanel-rig ]; then
  echo "The window was not built: there is no page to embed (ui/package.json is missing)." >&2
  exit 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
Built build/quorvanel-rig, but there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set),
so the window cannot open.

  - Run it on a virtual display:
      xvfb-run -a dbus-run-session build/quorvanel-rig
    (to take a picture of it, choose the display: xvfb-run -n 99 -s "-screen 0 1920x1080x24" ...,
    then from another shell: DISPLAY=:99 import -window root shot.png).
  - Or look at the page in a browser on demo data:
      npm --prefix ui run preview
    then open the address it prints (http://127.0.0.1:4173/ by default).
MSG
  exit 1
fi

exec build/quorvanel-rig "$@"
