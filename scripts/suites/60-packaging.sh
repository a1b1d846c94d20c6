#!/usr/bin/env bash
# cmake --install into a staging directory: the executable, desktop entry, icon and metainfo are
# in their standard places, and the standard validators accept them; the GPU control helper is
# at the path the polkit action names and the app runs through pkexec, and answers as the helper.
set -euo pipefail
cd "$1"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install build --prefix /usr >/dev/null
policy=usr/share/polkit-1/actions/dev.quorvanel.rig.policy
expected=(
  usr/bin/quorvanel-rig
  usr/libexec/quorvanel-rig/quorvanel-rig
  usr/share/applications/dev.quorvanel.rig.desktop
  usr/share/icons/hicolor/scalable/apps/dev.quorvanel.rig.svg
  usr/share/metainfo/dev.quorvanel.rig.metainfo.xml
  "$policy"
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

# The polkit action: well-formed, kept authorisation for the active session, and the helper's path.
xmllint --noout "$stage/$policy"
helper=$(xmllint --xpath 'string(//action[@id="dev.quorvanel.rig.gpu-control"]/annotate[@key="org.freedesktop.policykit.exec.path"])' "$stage/$policy")
case "$helper" in
  /*/libexec/quorvanel-rig/quorvanel-rig-helper | /*/lib/quorvanel-rig/quorvanel-rig-helper) ;;
  *) echo "the polkit action names an unexpected helper path: '$helper'" >&2; exit 1 ;;
esac
[ "$(xmllint --xpath 'string(//action[@id="dev.quorvanel.rig.gpu-control"]/defaults/allow_active)' "$stage/$policy")" = auth_admin_keep ] ||
  { echo "the polkit action does not keep the authorisation for the active session" >&2; exit 1; }
[ -f "$stage$helper" ] || { echo "missing after install: $helper (named by the polkit action)" >&2; exit 1; }
[ "$(stat -c %a "$stage$helper")" = 755 ] || { echo "$helper is not mode 0755" >&2; exit 1; }
[ "$(stat -c %a "$(dirname "$stage$helper")")" = 755 ] || { echo "$(dirname "$helper") is not mode 0755" >&2; exit 1; }
"$stage$helper" --identify | grep -q '^quorvanel-rig-helper: ' || { echo "$helper does not answer as the helper" >&2; exit 1; }
# The app runs the very path the action names.
grep -aqF "$helper" "$stage/usr/libexec/quorvanel-rig/quorvanel-rig" || { echo "the app does not name $helper" >&2; exit 1; }

# The tuning service's unit runs that same helper, and systemd accepts it.
unit=usr/lib/systemd/system/quorvanel-rig-tuning.service
[ -f "$stage/$unit" ] || { echo "missing after install: /$unit" >&2; exit 1; }
grep -qx "ExecStart=$helper serve" "$stage/$unit" || { echo "the unit does not run $helper serve" >&2; exit 1; }
grep -qx "ExecStopPost=$helper fan-auto" "$stage/$unit" || { echo "the unit does not hand the fans back" >&2; exit 1; }
[ -x "$stage/usr/lib/systemd/system-sleep/quorvanel-rig" ] || { echo "missing or not executable: the sleep hook" >&2; exit 1; }
sh -n "$stage/usr/lib/systemd/system-sleep/quorvanel-rig"
# verify needs the ExecStart path to exist: check a copy that names the staged helper.
sed "s|^\(Exec[A-Za-z]*=\)$helper|\1$stage$helper|" "$stage/$unit" >"$stage/quorvanel-rig-tuning.service"
verify=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "$stage/quorvanel-rig-tuning.service" 2>&1) ||
  { echo "systemd-analyze verify refused the unit: $verify" >&2; exit 1; }
if printf '%s' "$verify" | grep -q 'quorvanel-rig-tuning'; then echo "systemd-analyze verify: $verify" >&2; exit 1; fi
echo "packaging: 7 installed files, desktop entry, metainfo and polkit action valid; the helper at $helper; the tuning unit verified"
