#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the test suites need, only when some are
# missing (quick when all are present). Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev brotli libgtest-dev
  nodejs npm
  # running headless and driving the window
  xvfb xauth dbus dbus-x11 webkit2gtk-driver xdotool imagemagick
  # locale sources, to build a comma-decimal locale for the end-to-end tests (localedef)
  locales
  # browser tests of the page
  chromium
  # installed-file validators
  desktop-file-utils appstream
  # fuzzing and sanitizers
  clang-16 libclang-rt-16-dev
)
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# A newer Node.js than Debian's may already be on PATH; then Debian's is not needed.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "Run as root or install sudo to add: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
