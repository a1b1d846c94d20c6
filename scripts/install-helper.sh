#!/usr/bin/env bash
# Installs the Quorvanel Ziv GPU control helper and the sudo rule that lets one user (or the
# members of one group) run it without a password, so the app can apply GPU settings with
# "sudo -n". The rule grants exactly one program, /usr/local/libexec/quorvanel-rig-helper, and
# nothing else; the helper itself accepts only its eight GPU operations.
#
# Usage (as root, normally through sudo from the desktop user's account):
#   sudo scripts/install-helper.sh [--user NAME | --group [--existing-group]] [HELPER_BINARY]
#     --user NAME       grant the rule to NAME (default: the user who ran sudo, SUDO_USER)
#     --group           create the system group "quorvanel-rig", grant the rule to its members and
#                       add the user (SUDO_USER or --user) to it; takes effect at their next login
#     --existing-group  with --group: use the group even though it exists with other members
#     HELPER_BINARY     the built helper, in a directory only root can change (default:
#                       build/helper/quorvanel-rig-helper); copy it there first, e.g. with
#                       sudo install -o root -g root -m 0755 build/helper/quorvanel-rig-helper /root/
# Undo with scripts/uninstall-helper.sh.
set -euo pipefail
umask 022

# Every path and the group name are fixed: nothing in the environment moves them.
helper_path=/usr/local/libexec/quorvanel-rig-helper
sudoers_dir=/etc/sudoers.d
sudoers_file=$sudoers_dir/quorvanel-rig-helper
state_dir=/var/lib/quorvanel-rig
group_marker=$state_dir/created-group
group_name=quorvanel-rig
identity='quorvanel-rig-helper: Quorvanel Ziv GPU control helper'
unit_name=quorvanel-rig-tuning.service
unit_file=/etc/systemd/system/$unit_name
sleep_hook=/usr/lib/systemd/system-sleep/quorvanel-rig
repo=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "install-helper: $*" >&2
  exit 1
}
usage() { sed -n '7,16s/^# \{0,1\}//p' "$0"; }

user=${SUDO_USER:-}
use_group=false
existing_group=false
source_bin=$repo/build/helper/quorvanel-rig-helper
options=  # the options given, for the advice in messages
while [ $# -gt 0 ]; do
  case "$1" in
    --user)
      [ $# -ge 2 ] || die "--user needs a user name."
      user=$2
      options+=" --user $2"
      shift 2
      ;;
    --group) use_group=true; options+=" --group"; shift ;;
    --existing-group) existing_group=true; options+=" --existing-group"; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; die "unknown option: $1" ;;
    *) source_bin=$1; shift ;;
  esac
done

[ "$(id -u)" -eq 0 ] || die "run this as root: sudo $0$options $source_bin"
command -v visudo >/dev/null 2>&1 && command -v sudo >/dev/null 2>&1 ||
  die "sudo is not installed. Install sudo first (Arch: pacman -S sudo; Debian: apt-get install sudo)."
$existing_group && ! $use_group && die "--existing-group goes with --group."
[[ $group_name =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] || die "not a plain group name: $group_name"

# Only plain login names reach the sudoers file, so nothing in them can be read as sudoers syntax.
if [ -n "$user" ]; then
  [[ $user =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] || die "not a plain user name: $user"
  id -u "$user" >/dev/null 2>&1 || die "no such user: $user"
  [ "$(id -u "$user")" -ne 0 ] || die "root needs no rule; run the installer through sudo from your own account or pass --user NAME."
elif ! $use_group; then
  die "cannot tell which user to allow: run the installer through sudo from that user's account, or pass --user NAME or --group."
fi

[ -e "$source_bin" ] || die "helper not found at $source_bin. Build it first: cmake -S . -B build -G Ninja && cmake --build build --target quorvanel-rig-helper"
given_bin=$source_bin
source_bin=$(realpath -e -- "$source_bin") || die "cannot resolve $given_bin."
[ -f "$source_bin" ] || die "$source_bin is not a regular file."

# Root installs the file and runs it: it must be one that only root could have put there. The
# file and every directory above it must belong to root and be writable by root alone;
# otherwise their owner (or a group member) could swap it for another program between these
# checks and the copy.
path=$source_bin
while :; do
  read -r owner mode < <(stat -c '%u %a' -- "$path")
  if [ "$owner" -ne 0 ] || [ $(( 0$mode & 022 )) -ne 0 ]; then
    if [ "$owner" -ne 0 ]; then why="is owned by $(stat -c %U -- "$path"), not root"; else why="can be changed by users other than root"; fi
    die "$path $why, so $source_bin could be replaced before it is copied; nothing was installed.
Copy the helper to a directory only root can change and install it from there, e.g.:
  sudo install -o root -g root -m 0755 $given_bin /root/quorvanel-rig-helper
  sudo $0$options /root/quorvanel-rig-helper"
  fi
  [ "$path" = / ] && break
  path=$(dirname -- "$path")
done

# The group, when asked for: one that exists already with other members is not taken over (its
# members would all get the rule) unless asked for, or unless an earlier install created it.
group_ours=false
[ -f "$group_marker" ] && [ "$(cat -- "$group_marker")" = "$group_name" ] && group_ours=true
if $use_group && getent group "$group_name" >/dev/null && ! $group_ours && ! $existing_group; then
  gid=$(getent group "$group_name" | cut -d: -f3)
  others=$( {
    getent group "$group_name" | cut -d: -f4 | tr ',' '\n'
    getent passwd | awk -F: -v gid="$gid" '$4 == gid { print $1 }'
  } | { grep -v -x -e '' ${user:+-e "$user"} || true; } | sort -u | tr '\n' ' ')
  [ -z "$others" ] || die "the group $group_name exists already with other members (${others% }); they would all get the rule. Pass --existing-group to use it anyway."
fi

if ! grep -Eq '^[[:space:]]*[@#]includedir[[:space:]]+/etc/sudoers\.d[[:space:]]*$' /etc/sudoers 2>/dev/null; then
  echo "install-helper: warning: /etc/sudoers does not read $sudoers_dir; add \"@includedir $sudoers_dir\" with visudo for the rule to take effect." >&2
fi

tmp_helper=
tmp_rule=
cleanup() { rm -f -- ${tmp_helper:+"$tmp_helper"} ${tmp_rule:+"$tmp_rule"}; }
trap cleanup EXIT

# The helper: root-owned, 0755, in a directory only root can change, replaced in one rename.
# The source is read once, into a copy only root can reach; everything after looks at the copy
# alone, and asking it what it is (--identify) is only a check that the right file was given.
helper_dir=$(dirname "$helper_path")
[ -d "$helper_dir" ] || install -d -m 0755 -o root -g root "$helper_dir"
for dir in /usr /usr/local "$helper_dir"; do
  [ "$(stat -c %u "$dir")" -eq 0 ] && [ $(( 0$(stat -c %a "$dir") & 022 )) -eq 0 ] ||
    die "$dir may be changed by users other than root; the helper would not be safe there."
done
tmp_helper=$(mktemp "$helper_dir/.quorvanel-rig-helper.XXXXXX")
install -m 0700 -o root -g root "$source_bin" "$tmp_helper"
[ "$(head -c 4 "$tmp_helper" | od -An -c | tr -d ' ')" = '177ELF' ] || die "$source_bin is not a program; nothing was installed."
[ "$("$tmp_helper" --identify 2>/dev/null </dev/null || true)" = "$identity" ] ||
  die "$source_bin is not the Quorvanel Ziv control helper; nothing was installed."
chmod 0755 "$tmp_helper"
mv -f -- "$tmp_helper" "$helper_path"
tmp_helper=
[ "$("$helper_path" --identify 2>/dev/null </dev/null || true)" = "$identity" ] ||
  die "$helper_path changed while it was installed; no sudo rule was written."

if $use_group; then
  if ! getent group "$group_name" >/dev/null; then
    groupadd --system "$group_name"
    install -d -m 0755 -o root -g root "$state_dir"
    printf '%s\n' "$group_name" >"$group_marker"
  fi
  if [ -n "$user" ]; then
    usermod -a -G "$group_name" "$user"
  fi
  who="%$group_name"
else
  who=$user
fi

# The rule: written beside its final place under a name sudo skips (it contains a dot), checked
# with visudo, then renamed into place and the whole configuration checked again.
[ -d "$sudoers_dir" ] || install -d -m 0750 -o root -g root "$sudoers_dir"
tmp_rule=$(mktemp "$sudoers_dir/.quorvanel-rig-helper.XXXXXX")
cat >"$tmp_rule" <<RULE
# Installed by Quorvanel Ziv (scripts/install-helper.sh); remove with scripts/uninstall-helper.sh.
# Lets $who run the GPU control helper as root without a password. Nothing else is granted.
Defaults!$helper_path !requiretty
$who ALL=(root) NOPASSWD: $helper_path
RULE
chown root:root "$tmp_rule"
chmod 0440 "$tmp_rule"
visudo -c -q -f "$tmp_rule" >/dev/null || die "visudo rejected the rule; nothing was changed in $sudoers_dir."
mv -f -- "$tmp_rule" "$sudoers_file"
tmp_rule=
if ! visudo -c -q >/dev/null 2>&1; then
  rm -f -- "$sudoers_file"
  die "the sudo configuration did not check out with the rule in place; the rule was removed again."
fi

# The tuning service's unit for this helper path (the text of packaging/quorvanel-rig-tuning.service.in,
# written here rather than read from the checkout, which need not be root's) and the sleep hook
# that signals it after a resume. Installed, not enabled: the app's switch enables it.
if [ -d /run/systemd/system ] || [ -d /etc/systemd/system ]; then
  install -d -m 0755 -o root -g root /etc/systemd/system "$(dirname "$sleep_hook")"
  tmp_unit=$(mktemp "/etc/systemd/system/.$unit_name.XXXXXX")
  sed -e "s|@RIG_HELPER@|$helper_path|g" >"$tmp_unit" <<'UNIT'
[Unit]
Description=Quorvanel Ziv GPU tuning
After=systemd-modules-load.service nvidia-persistenced.service

[Service]
Type=simple
ExecStart=@RIG_HELPER@ serve
ExecStopPost=@RIG_HELPER@ fan-auto
Restart=on-failure
RestartSec=5
RuntimeDirectory=quorvanel-rig
RuntimeDirectoryMode=0755
UMask=0022
ProtectSystem=strict
ReadWritePaths=/run/quorvanel-rig
ProtectHome=yes
PrivateTmp=yes
PrivateNetwork=yes
RestrictAddressFamilies=AF_UNIX
NoNewPrivileges=yes
ProtectKernelTunables=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectClock=yes
ProtectHostname=yes
RestrictNamespaces=yes
RestrictRealtime=yes
RestrictSUIDSGID=yes
LockPersonality=yes
SystemCallArchitectures=native

[Install]
WantedBy=multi-user.target
UNIT
  chmod 0644 "$tmp_unit"
  mv -f -- "$tmp_unit" "$unit_file"
  cat >"$sleep_hook.tmp" <<'HOOK'
#!/bin/sh
# After a resume, tells the Quorvanel Ziv tuning service to apply the saved tuning again.
[ "$1" = post ] || exit 0
for systemctl in /usr/bin/systemctl /bin/systemctl; do
  if [ -x "$systemctl" ]; then
    "$systemctl" kill --signal=SIGUSR1 --kill-who=main quorvanel-rig-tuning.service >/dev/null 2>&1 || true
    exit 0
  fi
done
exit 0
HOOK
  chmod 0755 "$sleep_hook.tmp"
  mv -f -- "$sleep_hook.tmp" "$sleep_hook"
  systemctl daemon-reload >/dev/null 2>&1 || true
  echo "Installed $unit_file and $sleep_hook (enable with: sudo $helper_path service-enable)."
fi

echo "Installed $helper_path (root, 0755) and $sudoers_file."
if $use_group; then
  echo "Members of the group $group_name may run the helper through sudo without a password."
  [ -z "$user" ] || echo "$user was added to $group_name; this takes effect at their next login."
else
  echo "$user may run the helper through sudo without a password."
  if sudo -l -U "$user" "$helper_path" >/dev/null 2>&1; then
    echo "Checked: sudo allows $user to run $helper_path."
  else
    echo "install-helper: warning: sudo does not list the rule for $user yet; check /etc/sudoers." >&2
  fi
fi
