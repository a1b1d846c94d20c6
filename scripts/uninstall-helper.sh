#!/usr/bin/env bash
# Removes what scripts/install-helper.sh installed: the sudo rule, the GPU control helper and the
# group "quorvanel-rig" when the installer created it (a group that existed before is left as it
# is), and the tuning service: stopped, its unit and sleep hook removed, the fans handed back to
# the driver's automatic control. The saved tuning in /etc/quorvanel-rig stays unless --purge is
# given. The app then falls back to polkit for GPU settings.
#
# Usage (as root): sudo scripts/uninstall-helper.sh [--purge]
set -euo pipefail

# Every path and the group name are fixed: nothing in the environment moves them.
helper_path=/usr/local/libexec/quorvanel-rig-helper
sudoers_file=/etc/sudoers.d/quorvanel-rig-helper
state_dir=/var/lib/quorvanel-rig
group_marker=$state_dir/created-group
group_name=quorvanel-rig
unit_name=quorvanel-rig-tuning.service
unit_file=/etc/systemd/system/$unit_name
sleep_hook=/usr/lib/systemd/system-sleep/quorvanel-rig
tuning_dir=/etc/quorvanel-rig

die() {
  echo "uninstall-helper: $*" >&2
  exit 1
}
purge=false
case "${1:-}" in
  "") ;;
  --purge) purge=true ;;
  -h | --help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) die "unexpected argument: $1" ;;
esac
[ "$(id -u)" -eq 0 ] || die "run this as root: sudo $0"

# The tuning service first, while the helper is still there to hand the fans back.
if [ -f "$unit_file" ] || [ -f "$sleep_hook" ]; then
  if command -v systemctl >/dev/null 2>&1; then
    systemctl disable --now "$unit_name" >/dev/null 2>&1 || true
  fi
  rm -f -- "$unit_file" "$sleep_hook"
  command -v systemctl >/dev/null 2>&1 && { systemctl daemon-reload >/dev/null 2>&1 || true; }
fi
if [ -x "$helper_path" ]; then
  "$helper_path" fan-auto >/dev/null 2>&1 || echo "uninstall-helper: could not return the fans to automatic control (no NVML fan control here?)." >&2
fi
if $purge; then
  rm -rf -- "$tuning_dir"
elif [ -d "$tuning_dir" ]; then
  echo "Kept the saved tuning in $tuning_dir (remove it with --purge)."
fi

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
