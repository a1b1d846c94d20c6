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
  usr/share/applications/dev.quorvanel.rig.desktop
  usr/share/icons/hicolor/scalable/apps/dev.quorvanel.rig.svg
  usr/share/metainfo/dev.quorvanel.rig.metainfo.xml
)
for f in "${expected[@]}"; do
  [ -f "$stage/$f" ] || { echo "missing after install: /$f" >&2; exit 1; }
done
[ -x "$stage/usr/bin/quorvanel-rig" ] || { echo "/usr/bin/quorvanel-rig is not executable" >&2; exit 1; }
desktop-file-validate "$stage/usr/share/applications/dev.quorvanel.rig.desktop"
appstreamcli validate --no-net "$stage/usr/share/metainfo/dev.quorvanel.rig.metainfo.xml"
grep -q '<svg' "$stage/usr/share/icons/hicolor/scalable/apps/dev.quorvanel.rig.svg"
echo "packaging: 4 installed files, desktop entry and metainfo valid"
