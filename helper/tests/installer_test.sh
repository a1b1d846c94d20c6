#!/usr/bin/env bash
# Installs the helper for real with scripts/install-helper.sh and checks, with two throw-away
# users, that "sudo -n" lets the granted user run it without a password and refuses everyone
# else; then uninstalls and removes the users. It changes the machine while it runs, so it runs
# only when asked (RIG_TEST_INSTALLER=1), as root, with sudo installed, and when no helper, rule
# or group of ours is there already; otherwise it reports itself skipped (exit status 77).
#   installer_test.sh REPO_DIR HELPER_BINARY
set -uo pipefail
repo=$1
helper_bin=$2
helper=/usr/local/libexec/quorvanel-rig-helper
rule=/etc/sudoers.d/quorvanel-rig-helper

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "${RIG_TEST_INSTALLER:-}" = 1 ] || skip "set RIG_TEST_INSTALLER=1 to install the helper on this machine and test it"
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v sudo >/dev/null && command -v visudo >/dev/null || skip "needs sudo"
command -v runuser >/dev/null || skip "needs runuser"
[ ! -e "$helper" ] && [ ! -e "$rule" ] || skip "a helper is installed already; leaving it alone"
! getent group quorvanel-rig >/dev/null || skip "the group quorvanel-rig exists already; leaving it alone"

granted=rigtest-a$$
other=rigtest-b$$
failures=0
libexec_existed=false
[ -d /usr/local/libexec ] && libexec_existed=true
# The installer takes the helper only from a directory only root can change.
stage=$(mktemp -d /root/rigtest.XXXXXX) || exit 1
cleanup() {
  "$repo/scripts/uninstall-helper.sh" >/dev/null 2>&1
  $libexec_existed && mkdir -p /usr/local/libexec
  userdel -r "$granted" >/dev/null 2>&1
  userdel -r "$other" >/dev/null 2>&1
  rm -rf -- "$stage"
}
trap cleanup EXIT
install -o root -g root -m 0755 "$helper_bin" "$stage/quorvanel-rig-helper"
helper_bin=$stage/quorvanel-rig-helper
useradd -m -s /bin/sh "$granted" && useradd -m -s /bin/sh "$other" || exit 1

check() {  # check DESCRIPTION EXPECTED_TEXT ACTUAL_TEXT
  if [[ $3 == *"$2"* ]]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected \"$2\" in: $3"
    failures=$((failures + 1))
  fi
}
as() {  # as USER COMMAND...: both streams of the command, run in a fresh login of USER
  local u=$1
  shift
  runuser -u "$u" -- "$@" 2>&1 </dev/null
}

# Arguments the helper refuses before it touches any tool, but only once it runs as root:
# its error then proves that sudo started it without asking for a password.
probe=(sudo -n "$helper" clock-unlock extra)
as_root_answer="ERROR: clock-unlock takes 0 arguments"

check "installer refuses to run without root" "run this as root" "$(as "$granted" "$repo/scripts/install-helper.sh" --user "$granted" "$helper_bin")"

out=$("$repo/scripts/install-helper.sh" --user "$granted" "$helper_bin" 2>&1)
check "install for one user" "Checked: sudo allows $granted" "$out"
check "helper is root's, mode 0755" "root 755" "$(stat -c '%U %a' "$helper")"
check "rule is root's, mode 0440" "root 440" "$(stat -c '%U %a' "$rule")"
check "granted user runs the helper without a password" "$as_root_answer" "$(as "$granted" "${probe[@]}")"
check "other user is refused" "a password is required" "$(as "$other" "${probe[@]}")"
check "granted user may run nothing else" "a password is required" "$(as "$granted" sudo -n /bin/true)"
# The helper acts for the user who ran sudo: a file of root's in that user's home is refused.
home=$(getent passwd "$granted" | cut -d: -f6)
touch "$home/.Xauthority"
check "helper checks files against the invoking user" "not a regular file owned by the invoking user" \
  "$(as "$granted" sudo -n "$helper" fan-auto :0 "$home/.Xauthority" "$home")"
# Paths are looked up as that user: a file of the user's inside a directory only root may enter
# is refused, and nothing about it is reported beyond the refusal.
hidden=$(mktemp -d)
touch "$hidden/xauth"
chown "$granted" "$hidden/xauth"
check "helper opens files only as the invoking user" "Permission denied" \
  "$(as "$granted" sudo -n "$helper" fan-auto :0 "$hidden/xauth" "$home")"
rm -rf -- "$hidden"

out=$("$repo/scripts/install-helper.sh" --group --user "$other" "$helper_bin" 2>&1)
check "install for a group" "Members of the group quorvanel-rig" "$out"
check "group member runs the helper without a password" "$as_root_answer" "$(as "$other" "${probe[@]}")"
check "the user of the replaced rule is refused" "a password is required" "$(as "$granted" "${probe[@]}")"

"$repo/scripts/uninstall-helper.sh" >/dev/null
check "uninstall removes helper and rule" "gone" "$([ -e "$helper" ] || [ -e "$rule" ] || echo gone)"
check "uninstall removes the group" "gone" "$(getent group quorvanel-rig >/dev/null || echo gone)"
check "after uninstall sudo refuses" "sudo:" "$(as "$other" "${probe[@]}")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all installer checks passed"
