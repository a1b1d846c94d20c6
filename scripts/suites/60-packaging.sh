#!/usr/bin/env bash
# cmake --install into a staging directory: the executable, desktop entry, icon and metainfo are
# in their standard places, and the standard validators accept them.
set -euo pipefail
cd "$1"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install build --prefix /usr >/dev/null
expected=(
  usr/bin/quorvanel-rig
  usr/libexec/quorvanel-rig/quorvanel-rig
  usr/share/applications/dev.quorvanel.rig.desktop
  usr/share/icons/hicolor/scalable/apps/dev.quorvanel.rig.svg
  usr/share/metainfo/dev.quorvanel.rig.metainfo.xml
)
for f in "${expected[@]}"; do
  [ -f "$stage/$f" ] || { echo "missing after install: /$f" >&2; exit 1; }
done
for f in usr/bin/quorvanel-rig usr/libexec/quorvanel-rig/quorvanel-rig; do
  [ -x "$stage/$f" ] || { echo "/$f is not executable" >&2; exit 1; }
done
# The installed launcher finds the installed window program: started without a display, the window
# program itself answers (a launcher that found nothing says "could not be started").
if out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$stage/usr/bin/quorvanel-rig" --no-such-option 2>&1); then
  echo "the installed application accepted an unknown option" >&2; exit 1
fi
case "$out" in
  *usage:*) ;;
  *) echo "the installed launcher did not start the window program: $out" >&2; exit 1 ;;
esac
desktop-file-validate "$stage/usr/share/applications/dev.quorvanel.rig.desktop"
appstreamcli validate --no-net "$stage/usr/share/metainfo/dev.quorvanel.rig.metainfo.xml"
grep -q '<svg' "$stage/usr/share/icons/hicolor/scalable/apps/dev.quorvanel.rig.svg"
echo "packaging: 5 installed files, desktop entry and metainfo valid"
