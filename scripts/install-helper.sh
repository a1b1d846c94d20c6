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
#     HELPER_BINARY     the built helper (default: build/helper/quorvanel-rig-helper)
# Undo with scripts/uninstall-helper.sh.
set -euo pipefail
umask 022

# RIG_INSTALL_PREFIX and RIG_INSTALL_GROUP exist for the installer's own tests, which install
# into a scratch tree with a throw-away group; sudo does not pass them through by default.
prefix=${RIG_INSTALL_PREFIX:-}
helper_path=$prefix/usr/local/libexec/quorvanel-rig-helper
sudoers_dir=$prefix/etc/sudoers.d
sudoers_file=$sudoers_dir/quorvanel-rig-helper
state_dir=$prefix/var/lib/quorvanel-rig
group_marker=$state_dir/created-group
group_name=${RIG_INSTALL_GROUP:-quorvanel-rig}
identity='quorvanel-rig-helper: Quorvanel Ziv GPU control helper'
repo=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "install-helper: $*" >&2
  exit 1
}
usage() { sed -n '7,14s/^# \{0,1\}//p' "$0"; }

user=${SUDO_USER:-}
use_group=false
existing_group=false
source_bin=$repo/build/helper/quorvanel-rig-helper
while [ $# -gt 0 ]; do
  case "$1" in
    --user)
      [ $# -ge 2 ] || die "--user needs a user name."
      user=$2
      shift 2
      ;;
    --group) use_group=true; shift ;;
    --existing-group) existing_group=true; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; die "unknown option: $1" ;;
    *) source_bin=$1; shift ;;
  esac
done

[ "$(id -u)" -eq 0 ] || die "run this as root: sudo $0 $*"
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

[ -f "$source_bin" ] || die "helper not found at $source_bin. Build it first: cmake -S . -B build -G Ninja && cmake --build build --target quorvanel-rig-helper"
source_bin=$(readlink -f -- "$source_bin")
[ "$(head -c 4 "$source_bin" | od -An -c | tr -d ' ')" = '177ELF' ] || die "$source_bin is not a program."

# A rule for anyone but the user who runs the installer: the file must be one that only root
# could have put there, or that user could swap it for their own program before it is copied.
if $use_group || [ "$user" != "${SUDO_USER:-}" ]; then
  source_dir=$(dirname -- "$source_bin")
  [ "$(stat -c %u -- "$source_bin")" -eq 0 ] ||
    die "$source_bin is not owned by root; copy it somewhere only root can change (e.g. install -o root -m 0755 it to /root) and install from there."
  [ $(( 0$(stat -c %a -- "$source_dir") & 002 )) -eq 0 ] ||
    die "$source_dir can be changed by any user; install the helper from a directory only root can change."
fi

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

if ! grep -Eq '^[[:space:]]*[@#]includedir[[:space:]]+/etc/sudoers\.d[[:space:]]*$' "$prefix/etc/sudoers" 2>/dev/null; then
  echo "install-helper: warning: $prefix/etc/sudoers does not read $sudoers_dir; add \"@includedir $sudoers_dir\" with visudo for the rule to take effect." >&2
fi

tmp_helper=
tmp_rule=
cleanup() { rm -f -- ${tmp_helper:+"$tmp_helper"} ${tmp_rule:+"$tmp_rule"}; }
trap cleanup EXIT

# The helper: root-owned, 0755, in a directory only root can change, replaced in one rename.
# The copy is asked what it is before it takes the helper's place, so what is checked is what
# is installed.
helper_dir=$(dirname "$helper_path")
[ -d "$helper_dir" ] || install -d -m 0755 -o root -g root "$helper_dir"
for dir in "$prefix/usr" "$prefix/usr/local" "$helper_dir"; do
  [ "$(stat -c %u "$dir")" -eq 0 ] && [ $(( 0$(stat -c %a "$dir") & 022 )) -eq 0 ] ||
    die "$dir may be changed by users other than root; the helper would not be safe there."
done
tmp_helper=$(mktemp "$helper_dir/.quorvanel-rig-helper.XXXXXX")
install -m 0700 -o root -g root "$source_bin" "$tmp_helper"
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
