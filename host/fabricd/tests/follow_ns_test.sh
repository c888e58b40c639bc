#!/usr/bin/env bash
# fabricd-sim --follow-kernel against the kernel of a network namespace of its
# own: follow_ns.py changes the kernel's tables phase by phase (SUITE kernel:
# ip -batch; SUITE bird: a BIRD routing daemon) and holds the follower's audit
# and lookups to the kernel's answers.  Skips (exit 77) with the reason when
# it is not root or cannot make a namespace.
# Usage: follow_ns_test.sh SUITE SIM PLUGIN WORKDIR [EMULATOR...]
# FOLLOW_TEST_SCALE scales the route counts (default 1), FOLLOW_TEST_SEED the data.
set -uo pipefail
suite=$1 sim=$2 plugin=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${FOLLOW_NS_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: not root: network namespaces need CAP_SYS_ADMIN and CAP_NET_ADMIN"
    exit 77
  fi
  if ! unshare -n true 2>/dev/null; then
    echo "SKIP: cannot create a network namespace here (unshare -n fails)"
    exit 77
  fi
  command -v ip >/dev/null || { echo "SKIP: ip (iproute2) is not installed"; exit 77; }
  rm -rf "$work" && mkdir -p "$work"
  # The namespace lives as long as the processes in it: everything started
  # inside ends with the script (follow_ns.py stops what it starts), and the
  # namespace with its links and routes goes with them.
  FOLLOW_NS_INSIDE=1 exec unshare -n -- bash "$0" "$suite" "$sim" "$plugin" "$work" "$@"
fi

emu=""
[ $# -gt 0 ] && emu="$*"
exec python3 "$here/follow_ns.py" "$suite" --sim "$sim" --plugin "$plugin" --work "$work" --emu "$emu"
