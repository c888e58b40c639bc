#!/usr/bin/env bash
# A real LTTng session records the dummy backend's messages: starts its own
# session daemon, traces brenmoor_fabricd:* while fabricd-sim runs the plug-in
# with tracing on, and reads the trace back.  Stops only the daemon it started.
# Exit 77 (skipped) when no private session daemon can be started, with the reason.
# Usage: lttng_session_test.sh SIM PLUGIN WORKDIR [EMULATOR...]
set -uo pipefail
for tool in lttng-sessiond lttng babeltrace2; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# The daemon must be ours alone.  As root it keeps its sockets in the
# machine-wide /var/run/lttng, and every process that loads LTTng-UST registers
# there: other tests running at the same time would register with our daemon,
# and a 32-bit one (an emulated armhf test), which this daemon cannot record,
# makes it refuse to start the session.  So as root the test reruns itself in
# a mount namespace of its own with an empty tmpfs on /var/run/lttng, which
# only the programs started from here can see.  As another user the daemon's
# sockets are under $LTTNG_HOME, which is private to the work folder anyway.
if [ "$(id -u)" -eq 0 ] && [ -z "${SWCP_LTTNG_PRIVATE_RUN:-}" ]; then
  if ! err=$(unshare --mount --propagation private true 2>&1); then
    echo "SKIP: no private mount namespace for the session daemon's run folder: $err"
    exit 77
  fi
  SWCP_LTTNG_PRIVATE_RUN=1 exec unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" "$@"
fi
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p /var/run/lttng
  if ! err=$(mount -t tmpfs -o mode=0755 swcp-lttng /var/run/lttng 2>&1); then
    echo "SKIP: cannot mount a private /var/run/lttng for the session daemon: $err"
    exit 77
  fi
fi

sim=$1 plugin=$2 work=$3
shift 3
emu=("$@")
rm -rf "$work" && mkdir -p "$work"
export LTTNG_HOME=$work/home
mkdir -p "$LTTNG_HOME"
if [ "$(id -u)" -eq 0 ]; then rundir=/var/run/lttng; else rundir=$LTTNG_HOME/.lttng; fi
pidfile=$rundir/lttng-sessiond.pid
if ! lttng-sessiond --daemonize --no-kernel >"$work/sessiond.log" 2>&1; then
  echo "SKIP: lttng-sessiond cannot start:"; cat "$work/sessiond.log"
  exit 77
fi
# The pid file may be written a moment after the launching process returns.
pid=""
for _ in $(seq 50); do
  pid=$(cat "$pidfile" 2>/dev/null)
  [ -n "$pid" ] && break
  sleep 0.1
done
if [ -z "$pid" ] || [ "$(cat /proc/"$pid"/comm 2>/dev/null)" != lttng-sessiond ]; then
  echo "FAIL: started lttng-sessiond but cannot find its pid in $pidfile"
  exit 1
fi
stop_daemon() {
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}
trap stop_daemon EXIT

session=mockra-$$
lttng create "$session" --output="$work/trace" >"$work/lttng.log" 2>&1 || { cat "$work/lttng.log"; exit 1; }
lttng enable-event --userspace 'brenmoor_fabricd:*' --session="$session" >>"$work/lttng.log" 2>&1 \
  && lttng start "$session" >>"$work/lttng.log" 2>&1 || { cat "$work/lttng.log"; exit 1; }

# Log level CRIT: the plug-in's lines reach the trace only because tracing is on.
NUM_DUMMIES=2 "${emu[@]}" "$sim" -p "$plugin" -t -l 0 up=3 info >"$work/sim.out" 2>&1
sim_rc=$?
lttng stop "$session" >>"$work/lttng.log" 2>&1
lttng destroy "$session" >>"$work/lttng.log" 2>&1
[ $sim_rc -eq 0 ] || { echo "FAIL: fabricd-sim exited with $sim_rc"; cat "$work/sim.out"; exit 1; }
grep -q "INFO" "$work/sim.out" && { echo "FAIL: log lines below the log level were written"; exit 1; }

babeltrace2 "$work/trace" >"$work/trace.txt" 2>"$work/babeltrace.err"
if ! grep -q 'brenmoor_fabricd:pd_info' "$work/trace.txt"; then
  if [ ${#emu[@]} -gt 0 ]; then
    echo "SKIP: no events from the emulated 32-bit program: this machine's 64-bit session daemon"
    echo "      has no 32-bit consumer daemon to record them"
    exit 77
  fi
  echo "FAIL: the trace holds no brenmoor_fabricd:pd_info event"; cat "$work/babeltrace.err"
  head -20 "$work/trace.txt"; exit 1
fi
for want in 'msg = "Creating 2 dummy switch devices"' 'msg = "Link changed for 3: down -> up"' \
            'file = "backend/dummy/hal_dummy"' 'func = "hal_dummy_set_port"'; do
  grep 'brenmoor_fabricd:pd_info' "$work/trace.txt" | grep -qF "$want" \
    || { echo "FAIL: no pd_info event with $want"; head -20 "$work/trace.txt"; exit 1; }
done
grep 'brenmoor_fabricd:pd_dbg' "$work/trace.txt" | grep -qF 'msg = "Setting l2 age timer"' \
  || { echo "FAIL: no pd_dbg event for the age timer"; exit 1; }
echo "LTTng session recorded $(grep -c brenmoor_fabricd "$work/trace.txt") backend messages"
