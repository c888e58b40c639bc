# Quiet steps for the set-up scripts (sourced by run.sh and test.sh): each
# step prints one line, "<what> ... ok (N s)", and appends the full output of
# its command to the log named by STEP_LOG (build/<something>.log).  A step
# that fails prints the last lines of that log and its path, and returns the
# command's status:
#   STEP_LOG=build/host.log
#   step "building leg host" cmake --build build/host -j2 || return 1
#   step_ctest "testing leg host" env -C build/host ctest -j2 --output-on-failure

# The lines of a failed step's log shown on the terminal.
STEP_TAIL=${STEP_TAIL:-40}

# step_start LOG WHAT: opens a step: the log gets a header, the terminal the
# first half of the step's line.
step_start() {
  mkdir -p "$(dirname "$1")"
  printf '\n=== %s (%s)\n' "$2" "$(date -u '+%F %T UTC')" >>"$1"
  printf '%s ... ' "$2"
  step_started=$SECONDS
}

# step WHAT COMMAND...: runs COMMAND with its output in STEP_LOG.
step() {
  local what=$1 rc=0
  shift
  : "${STEP_LOG:?STEP_LOG names the log of the steps}"
  step_start "$STEP_LOG" "$what"
  "$@" >>"$STEP_LOG" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "ok ($((SECONDS - step_started)) s)"
    return 0
  fi
  echo "FAILED (exit status $rc)"
  step_failed "$STEP_LOG"
  return "$rc"
}

# step_failed LOG: the end of the log, and where the whole of it is.
step_failed() {
  echo "--- last $STEP_TAIL lines of $1:"
  tail -n "$STEP_TAIL" "$1"
  echo "--- full log: $1"
}

# step_ctest WHAT COMMAND...: a ctest run as a step.  Its summary line
# ("N% tests passed, N tests failed out of M") is always printed; when a
# test failed, so is everything ctest said about the failures (with
# --output-on-failure, each failed test's own output), without the lines of
# the tests that passed.
step_ctest() {
  local what=$1 rc=0 mark
  shift
  : "${STEP_LOG:?STEP_LOG names the log of the steps}"
  step_start "$STEP_LOG" "$what"
  mark=$(wc -l <"$STEP_LOG")
  "$@" >>"$STEP_LOG" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "ok ($((SECONDS - step_started)) s)"
    tail -n +"$((mark + 1))" "$STEP_LOG" | grep -E '^[0-9]+% tests passed'
    return 0
  fi
  echo "FAILED (exit status $rc)"
  tail -n +"$((mark + 1))" "$STEP_LOG" \
    | grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  echo "--- full log: $STEP_LOG"
  return "$rc"
}
