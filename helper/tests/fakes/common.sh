# Shared by the helper's fake tools. The helper runs them with a bare environment, so they find
# their state from their own location: a test copies them into DIR/tools and reads DIR. Each call
#   - appends its arguments to DIR/NAME.log, one call a line, each argument in [ ];
#   - writes the environment it received to DIR/NAME.env (the last call's);
#   - appends the user id and the group ids it runs with to DIR/NAME.ids as [UID][GROUPS];
#   - writes its soft file size and descriptor limits to DIR/NAME.limits ("unlimited 1024");
#   - writes its process id, session id and controlling terminal (0: none) to DIR/NAME.session;
#   - for its variant KEY, prints DIR/NAME.KEY.stdout and .stderr and exits with DIR/NAME.KEY.exit,
#     falling back to NAME.stdout/.stderr/.exit, then to the fake's built-in answer.
state=${0%/*}/..

fake_log() {
  _name=$1
  shift
  {
    for _a in "$@"; do printf '[%s]' "$_a"; done
    printf '\n'
  } >>"$state/$_name.log"
  /usr/bin/env >"$state/$_name.env"
  printf '[%s][%s]\n' "$(/usr/bin/id -u)" "$(/usr/bin/id -G)" >>"$state/$_name.ids"
  printf '%s %s\n' "$(ulimit -S -f)" "$(ulimit -S -n)" >"$state/$_name.limits"
  # /proc/PID/stat after the command name: state, parent, group, session, terminal.
  read -r _stat </proc/$$/stat
  _stat=${_stat##*) }
  set -- $_stat
  printf '%s %s %s\n' "$$" "$4" "$5" >"$state/$_name.session"
}

fake_canned() {
  _found=
  for _suffix in stdout stderr exit; do
    eval "_$_suffix="
    if [ -e "$state/$1.$2.$_suffix" ]; then
      eval "_$_suffix=\$state/\$1.\$2.\$_suffix"
    elif [ -e "$state/$1.$_suffix" ]; then
      eval "_$_suffix=\$state/\$1.\$_suffix"
    fi
  done
  [ -n "$_stdout$_stderr$_exit" ] || return 0
  [ -n "$_stdout" ] && /bin/cat "$_stdout"
  [ -n "$_stderr" ] && /bin/cat "$_stderr" >&2
  if [ -n "$_exit" ]; then exit "$(/bin/cat "$_exit")"; fi
  exit 0
}
