#!/usr/bin/env bash
# The installer's refusals and its group rules. The scripts install to fixed system paths, so
# the test runs them in a private mount namespace where /etc, /usr/local, /var/lib and /tmp are
# throw-away copies (the users and groups it makes exist only in the copy of /etc), with
# stand-ins for sudo and visudo first on PATH. It needs root and a mount namespace; it reports
# itself skipped (exit status 77) otherwise.
#   installer_checks_test.sh REPO_DIR HELPER_BINARY DECOY_BINARY
# DECOY_BINARY answers --identify as the helper and marks the file named by RIG_DECOY_MARK
# whenever it runs.
set -uo pipefail
repo=$1
helper_bin=$2
decoy_bin=$3

skip() {
  echo "SKIP: $*"
  exit 77
}
if [ "${RIG_INSTALLER_CHECKS_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root"
  for tool in unshare groupadd groupdel useradd userdel usermod getent realpath; do
    command -v "$tool" >/dev/null || skip "needs $tool"
  done
  unshare --mount --propagation private true 2>/dev/null || skip "needs a private mount namespace"
  RIG_INSTALLER_CHECKS_INSIDE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

# Inside the namespace: nothing below reaches the machine's own files.
set -e
# The checkout and the build may themselves lie under /tmp, which is replaced below: what the test
# runs (the two scripts and the two programs) is kept first in a place of the namespace's own.
mkdir -p /mnt
mount -t tmpfs -o mode=0755 rigtest /mnt
mkdir -p /mnt/rigtest/repo/scripts
cp "$repo/scripts/install-helper.sh" "$repo/scripts/uninstall-helper.sh" /mnt/rigtest/repo/scripts/
cp "$helper_bin" /mnt/rigtest/helper
cp "$decoy_bin" /mnt/rigtest/decoy
repo=/mnt/rigtest/repo helper_bin=/mnt/rigtest/helper decoy_bin=/mnt/rigtest/decoy
mount -t tmpfs -o mode=0755 rigtest /tmp
mkdir /tmp/etc
cp -a /etc/. /tmp/etc/
mount --bind /tmp/etc /etc
mount -t tmpfs -o mode=0755 rigtest /usr/local
mount -t tmpfs -o mode=0755 rigtest /var/lib
# The sleep hook's directory (the installer writes the tuning service's hook there).
mkdir -p /usr/lib/systemd/system-sleep
mount -t tmpfs -o mode=0755 rigtest /usr/lib/systemd/system-sleep
set +e

scratch=$(mktemp -d)
chmod 0755 "$scratch"
group=quorvanel-rig
granted=rigtest-u$$
member=rigtest-m$$
# A privileged group of the machine, as far as the environment test is concerned.
target=rigtest-t$$
groupdel "$group" >/dev/null 2>&1
useradd -l -M -N -s /usr/sbin/nologin "$granted" && useradd -l -M -N -s /usr/sbin/nologin "$member" || exit 1

install -d -m 0755 "$scratch/bin" "$scratch/staged"
for tool in sudo visudo; do
  printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/$tool"
  chmod 0755 "$scratch/bin/$tool"
done
# The helper, copied where only root can change it, as the README says to.
install -o root -g root -m 0755 "$helper_bin" "$scratch/staged/quorvanel-rig-helper"
staged=$scratch/staged/quorvanel-rig-helper
export PATH=$scratch/bin:$PATH RIG_DECOY_MARK=$scratch/decoy-ran
unset SUDO_USER
helper=/usr/local/libexec/quorvanel-rig-helper
rule=/etc/sudoers.d/quorvanel-rig-helper

failures=0
check() {  # check DESCRIPTION EXPECTED_TEXT ACTUAL_TEXT
  if [[ $3 == *"$2"* ]]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected \"$2\" in: $3"
    failures=$((failures + 1))
  fi
}
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
installed() { [ -e "$helper" ] && echo helper; [ -e "$rule" ] && echo rule; cat "$rule" 2>/dev/null; }
install_helper() { "$repo/scripts/install-helper.sh" "$@" 2>&1 && echo "exit 0"; }
uninstall_helper() { "$repo/scripts/uninstall-helper.sh" "$@" 2>&1 && echo "exit 0"; }

# Files that are not the helper.
check "bash is not the helper" "is not the Quorvanel Ziv control helper; nothing was installed" \
  "$(install_helper --user "$granted" /usr/bin/bash)"
[ -z "$(installed)" ] || fail "bash left files behind"

# Sources that someone other than root could swap between the checks and the copy: refused for
# every install, before anything of them is copied or run. Each is the decoy, root's own file.
place() {  # place DIR OWNER MODE: a directory with the decoy in it
  install -d -o "$2" -m "$3" "$1"
  install -o root -g root -m 0755 "$decoy_bin" "$1/helper"
}
place "$scratch/users" "$member" 0755
place "$scratch/below-users" root 0755
mv "$scratch/below-users" "$scratch/users/below"
place "$scratch/group-writable" root 0775
place "$scratch/sticky" root 1777
install -d -m 0755 "$scratch/links"
ln -s "$scratch/users/helper" "$scratch/links/helper"
install -d -m 0755 "$scratch/own"
install -o "$granted" -m 0755 "$decoy_bin" "$scratch/own/helper"
refusals=(
  "directory owned by a user|is owned by $member, not root|--user $granted $scratch/users/helper"
  "a parent owned by a user|$scratch/users is owned by $member|--user $granted $scratch/users/below/helper"
  "group-writable directory|can be changed by users other than root|--group --user $granted $scratch/group-writable/helper"
  "directory anyone can change|can be changed by users other than root|--user $granted $scratch/sticky/helper"
  "a link to a user's directory|is owned by $member, not root|--user $granted $scratch/links/helper"
  "the user's own build, for themselves|$scratch/own/helper is owned by $granted|$scratch/own/helper"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r what expected args <<<"$row"
  # shellcheck disable=SC2086
  out=$(SUDO_USER=$granted install_helper $args)
  check "refused: $what" "$expected" "$out"
  check "refusal says what to do: $what" "Copy the helper to a directory only root can change" "$out"
  [ ! -e "$RIG_DECOY_MARK" ] || fail "the refused source ran: $what"
  [ -z "$(installed)" ] || fail "a refused source left files behind: $what"
  rm -f -- "$RIG_DECOY_MARK"
done

# The real helper, for one user; the rule names that user and the installed path.
check "install for one user" "exit 0" "$(install_helper --user "$granted" "$staged")"
check "helper is root's, mode 0755" "0 755" "$(stat -c '%u %a' "$helper")"
check "rule grants the helper only" "$granted ALL=(root) NOPASSWD: $helper" "$(installed)"
check "uninstall" "exit 0" "$(uninstall_helper)"
[ -z "$(installed)" ] || fail "uninstall left files behind"

# A group the installer creates is removed again.
check "install for a new group" "exit 0" "$(install_helper --group --user "$granted" "$staged")"
check "group created with the user" "$granted" "$(getent group "$group")"
check "rule grants the group" "%$group ALL=(root) NOPASSWD: $helper" "$(installed)"
# Installing again for another user: the group is the installer's own, its member no obstacle.
check "reinstall into our own group" "exit 0" "$(install_helper --group --user "$member" "$staged")"
check "uninstall" "exit 0" "$(uninstall_helper)"
check "our group is deleted" "gone" "$(getent group "$group" >/dev/null || echo gone)"

# The environment moves nothing: a tree where the user writes the record of the group the
# installer made, claiming a group of their choice, named in the variables the scripts once read.
groupadd "$target"
usermod -a -G "$target" "$member"
evil=$scratch/evil
install -d -m 0755 "$evil/usr/local" "$evil/var/lib"
install -d -o "$member" -m 0755 "$evil/var/lib/quorvanel-rig"
echo "$target" >"$evil/var/lib/quorvanel-rig/created-group"
export RIG_INSTALL_PREFIX=$evil RIG_INSTALL_GROUP=$target
check "install ignores the environment" "exit 0" "$(install_helper --group --user "$granted" "$staged")"
check "the rule is the real one" "%$group ALL=(root) NOPASSWD: $helper" "$(installed)"
check "the user is not added to the group named in the environment" "not added" \
  "$(getent group "$target" | grep -q "$granted" || echo "not added")"
unit=/etc/systemd/system/quorvanel-rig-tuning.service
hook=/usr/lib/systemd/system-sleep/quorvanel-rig
check "the tuning unit runs the installed helper" "ExecStart=$helper serve" "$(cat "$unit")"
check "the sleep hook signals the service" "kill --signal=SIGUSR1" "$(cat "$hook")"
install -d -m 0755 /etc/quorvanel-rig && echo '{}' >/etc/quorvanel-rig/tuning.json
check "uninstall ignores the environment" "exit 0" "$(uninstall_helper)"
check "uninstall removes the unit and the hook" "gone" "$([ -e "$unit" ] || [ -e "$hook" ] || echo gone)"
check "uninstall keeps the saved tuning" "kept" "$([ -f /etc/quorvanel-rig/tuning.json ] && echo kept)"
check "the group named in the environment is kept" "$target" "$(getent group "$target")"
check "the installer's group is deleted" "gone" "$(getent group "$group" >/dev/null || echo gone)"
[ ! -e "$evil/etc" ] && [ -z "$(ls -A "$evil/usr/local")" ] || fail "something was written under RIG_INSTALL_PREFIX"
unset RIG_INSTALL_PREFIX RIG_INSTALL_GROUP

# A group that was there before, with another member: refused unless asked for; never deleted.
groupadd "$group"
usermod -a -G "$group" "$member"
check "existing group with other members" "exists already with other members ($member)" \
  "$(install_helper --group --user "$granted" "$staged")"
[ -z "$(installed)" ] || fail "the refused group install left files behind"
check "existing group, asked for" "exit 0" \
  "$(install_helper --group --existing-group --user "$granted" "$staged")"
check "uninstall" "left as it is" "$(uninstall_helper --purge)"
check "uninstall --purge removes the saved tuning" "purged" "$([ -e /etc/quorvanel-rig ] || echo purged)"
check "existing group is kept" "$member" "$(getent group "$group")"
# Members through the primary group count too.
groupdel "$group" >/dev/null 2>&1 || true
gpasswd -d "$member" "$group" >/dev/null 2>&1 || true
groupadd "$group"
usermod -g "$group" "$member"
check "existing primary group of another user" "other members ($member)" \
  "$(install_helper --group --user "$granted" "$staged")"
userdel "$member" >/dev/null 2>&1
# An existing group without other members is used, and kept at uninstall.
check "existing empty group" "exit 0" "$(install_helper --group --user "$granted" "$staged")"
check "uninstall" "left as it is" "$(uninstall_helper)"
check "existing group is kept" "$group" "$(getent group "$group")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all installer checks passed"
