#!/usr/bin/env bash
# Removes what scripts/install-helper.sh installed: the sudo rule, the GPU control helper and the
# group "quorvanel-rig" when the installer created it (a group that existed before is left as it
# is). The app then falls back to polkit for GPU settings.
#
# Usage (as root): sudo scripts/uninstall-helper.sh
set -euo pipefail

# Every path and the group name are fixed: nothing in the environment moves them.
helper_path=/usr/local/libexec/quorvanel-rig-helper
sudoers_file=/etc/sudoers.d/quorvanel-rig-helper
state_dir=/var/lib/quorvanel-rig
group_marker=$state_dir/created-group
group_name=quorvanel-rig

die() {
  echo "uninstall-helper: $*" >&2
  exit 1
}
case "${1:-}" in
  "") ;;
  -h | --help) sed -n '2,7s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) die "unexpected argument: $1" ;;
esac
[ "$(id -u)" -eq 0 ] || die "run this as root: sudo $0"

# The rule goes first, so there is never a rule for a program that is not ours.
rm -f -- "$sudoers_file"
rm -f -- "$helper_path"
rmdir -- "$(dirname "$helper_path")" 2>/dev/null || true
if [ -f "$group_marker" ] && [ "$(cat -- "$group_marker")" = "$group_name" ]; then
  if getent group "$group_name" >/dev/null 2>&1; then
    groupdel "$group_name"
  fi
  rm -f -- "$group_marker"
  rmdir -- "$state_dir" 2>/dev/null || true
elif getent group "$group_name" >/dev/null 2>&1; then
  echo "The group $group_name was there before the helper was installed; it was left as it is."
fi
echo "Removed the Quorvanel Ziv control helper and its sudo rule."
