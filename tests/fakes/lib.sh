# Shared by the fake tools under tests/fakes/bin. A test points FAKE_DIR at a scratch
# directory; each fake then
#   - appends its arguments to $FAKE_DIR/NAME.log, one call a line, each argument in [ ];
#   - for the variant KEY of its call (chosen by the fake), prints $FAKE_DIR/NAME.KEY.stdout
#     and .stderr and exits with $FAKE_DIR/NAME.KEY.exit, falling back to NAME.stdout,
#     NAME.stderr and NAME.exit, and to the fake's built-in answer when neither is there.
# FAKE_CALLER_PATH keeps the caller's PATH for fakes that run what follows them.
FAKE_CALLER_PATH=${FAKE_CALLER_PATH:-$PATH}
export FAKE_CALLER_PATH
PATH=/usr/bin:/bin
export PATH

fake_log() {
  _name=$1
  shift
  [ -n "${FAKE_DIR:-}" ] || return 0
  {
    for _a in "$@"; do printf '[%s]' "$_a"; done
    printf '\n'
  } >>"$FAKE_DIR/$_name.log"
}

# fake_file NAME KEY SUFFIX: the path of the canned file for that call, or nothing.
fake_file() {
  [ -n "${FAKE_DIR:-}" ] || return 1
  if [ -n "$2" ] && [ -e "$FAKE_DIR/$1.$2.$3" ]; then
    printf '%s' "$FAKE_DIR/$1.$2.$3"
  elif [ -e "$FAKE_DIR/$1.$3" ]; then
    printf '%s' "$FAKE_DIR/$1.$3"
  else
    return 1
  fi
}

# fake_delay NAME: when $FAKE_DIR/NAME.delay holds a number of seconds, waits that long (a tool
# that hangs on a network that answers nothing), then notes $FAKE_DIR/NAME.waited.
fake_delay() {
  [ -n "${FAKE_DIR:-}" ] && [ -e "$FAKE_DIR/$1.delay" ] || return 0
  sleep "$(cat "$FAKE_DIR/$1.delay")"
  printf 'waited\n' >>"$FAKE_DIR/$1.waited"
}

# fake_canned NAME KEY: when the test canned an answer for this call, give it and exit.
fake_canned() {
  _out=$(fake_file "$1" "$2" stdout) || _out=
  _err=$(fake_file "$1" "$2" stderr) || _err=
  _exit=$(fake_file "$1" "$2" exit) || _exit=
  [ -n "$_out$_err$_exit" ] || return 0
  [ -n "$_out" ] && cat "$_out"
  [ -n "$_err" ] && cat "$_err" >&2
  if [ -n "$_exit" ]; then exit "$(cat "$_exit")"; fi
  exit 0
}
