#!/usr/bin/env bash
# The installer's refusals and its group rules, in a scratch tree: RIG_INSTALL_PREFIX points
# every installed path below a temporary directory, RIG_INSTALL_GROUP names a throw-away group,
# and stand-ins for sudo and visudo come first on PATH, so no rule reaches the machine's sudo.
# Groups and users are real (throw-away names, removed at the end), so it needs root; it reports
# itself skipped (exit status 77) otherwise.
#   installer_checks_test.sh REPO_DIR HELPER_BINARY
set -uo pipefail
repo=$1
helper_bin=$2

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in groupadd groupdel useradd userdel usermod getent; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done

scratch=$(mktemp -d)
chmod 0755 "$scratch"
prefix=$scratch/root
group=rigtest-g$$
granted=rigtest-u$$
member=rigtest-m$$
cleanup() {
  userdel "$granted" >/dev/null 2>&1
  userdel "$member" >/dev/null 2>&1
  groupdel "$group" >/dev/null 2>&1
  rm -rf -- "$scratch"
}
trap cleanup EXIT
useradd -M -N -s /usr/sbin/nologin "$granted" && useradd -M -N -s /usr/sbin/nologin "$member" || exit 1

install -d -m 0755 "$prefix/usr/local" "$prefix/etc" "$scratch/bin" "$scratch/src"
for tool in sudo visudo; do
  printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/$tool"
  chmod 0755 "$scratch/bin/$tool"
done
export PATH=$scratch/bin:$PATH RIG_INSTALL_PREFIX=$prefix RIG_INSTALL_GROUP=$group
unset SUDO_USER
helper=$prefix/usr/local/libexec/quorvanel-rig-helper
rule=$prefix/etc/sudoers.d/quorvanel-rig-helper

failures=0
check() {  # check DESCRIPTION EXPECTED_TEXT ACTUAL_TEXT
  if [[ $3 == *"$2"* ]]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected \"$2\" in: $3"
    failures=$((failures + 1))
  fi
}
installed() { [ -e "$helper" ] && echo helper; [ -e "$rule" ] && echo rule; cat "$rule" 2>/dev/null; }
install_helper() { "$repo/scripts/install-helper.sh" "$@" 2>&1 && echo "exit 0"; }
uninstall_helper() { "$repo/scripts/uninstall-helper.sh" 2>&1 && echo "exit 0"; }

# Files that are not the helper.
check "bash is not the helper" "is not the Quorvanel Ziv control helper; nothing was installed" \
  "$(install_helper --user "$granted" /usr/bin/bash)"
[ -z "$(installed)" ] || { echo "FAIL: bash left files behind"; failures=$((failures + 1)); }

# A source someone else could swap, when the rule is for another user.
cp "$helper_bin" "$scratch/src/mine"
chown "$member" "$scratch/src/mine"
check "source owned by a user" "is not owned by root" "$(install_helper --user "$granted" "$scratch/src/mine")"
install -d -m 1777 "$scratch/public"
cp "$helper_bin" "$scratch/public/helper"
check "source in a directory anyone can change" "can be changed by any user" \
  "$(install_helper --user "$granted" "$scratch/public/helper")"
[ -z "$(installed)" ] || { echo "FAIL: a refused source left files behind"; failures=$((failures + 1)); }
# For the user who runs the installer, their own build is fine.
chown "$granted" "$scratch/src/mine"
check "own build for oneself" "exit 0" "$(SUDO_USER=$granted install_helper "$scratch/src/mine")"

# The real helper, for one user; the rule names that user and the installed path.
check "install for one user" "exit 0" "$(install_helper --user "$granted" "$helper_bin")"
check "helper is root's, mode 0755" "0 755" "$(stat -c '%u %a' "$helper")"
check "rule grants the helper only" "$granted ALL=(root) NOPASSWD: $helper" "$(installed)"
check "uninstall" "exit 0" "$(uninstall_helper)"
[ -z "$(installed)" ] || { echo "FAIL: uninstall left files behind"; failures=$((failures + 1)); }

# A group the installer creates is removed again.
check "install for a new group" "exit 0" "$(install_helper --group --user "$granted" "$helper_bin")"
check "group created with the user" "$granted" "$(getent group "$group")"
check "rule grants the group" "%$group ALL=(root) NOPASSWD: $helper" "$(installed)"
# Installing again for another user: the group is the installer's own, its member no obstacle.
check "reinstall into our own group" "exit 0" "$(install_helper --group --user "$member" "$helper_bin")"
check "uninstall" "exit 0" "$(uninstall_helper)"
check "our group is deleted" "gone" "$(getent group "$group" >/dev/null || echo gone)"

# A group that was there before, with another member: refused unless asked for; never deleted.
groupadd "$group"
usermod -a -G "$group" "$member"
check "existing group with other members" "exists already with other members ($member)" \
  "$(install_helper --group --user "$granted" "$helper_bin")"
[ -z "$(installed)" ] || { echo "FAIL: the refused group install left files behind"; failures=$((failures + 1)); }
check "existing group, asked for" "exit 0" \
  "$(install_helper --group --existing-group --user "$granted" "$helper_bin")"
check "uninstall" "left as it is" "$(uninstall_helper)"
check "existing group is kept" "$member" "$(getent group "$group")"
# Members through the primary group count too.
groupdel "$group" >/dev/null 2>&1 || true
gpasswd -d "$member" "$group" >/dev/null 2>&1 || true
groupadd "$group"
usermod -g "$group" "$member"
check "existing primary group of another user" "other members ($member)" \
  "$(install_helper --group --user "$granted" "$helper_bin")"
userdel "$member" >/dev/null 2>&1
# An existing group without other members is used, and kept at uninstall.
check "existing empty group" "exit 0" "$(install_helper --group --user "$granted" "$helper_bin")"
check "uninstall" "left as it is" "$(uninstall_helper)"
check "existing group is kept" "$group" "$(getent group "$group")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all installer checks passed"
