#!/usr/bin/env bash
# fabricd-sim --follow-kernel against the kernel of a network namespace of its
# own: follow_ns.py changes the kernel's tables phase by phase (SUITE kernel:
# ip -batch; SUITE bird: a BIRD routing daemon; SUITE rule: ip -batch with
# fewer device slots than routes) and holds the follower's audit, lookups and
# what its devices do with each address to the kernel's answers.  Skips (exit 77) with the reason when
# it is not root or cannot make a namespace.
# Usage: follow_ns_test.sh SUITE SIM PLUGIN WORKDIR [EMULATOR...]
# FOLLOW_TEST_SCALE scales the route counts (default 1), FOLLOW_TEST_SEED the data.
set -uo pipefail
suite=$1 sim=$2 plugin=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

# Everything started in the namespace ends with the script (follow_ns.py
# stops what it starts), and the namespace goes with it.
. "$here/../../../scripts/netns.sh"
own_netns 77 FOLLOW_NS_INSIDE "$0" "$suite" "$sim" "$plugin" "$work" "$@"
rm -rf "$work" && mkdir -p "$work"

emu=""
[ $# -gt 0 ] && emu="$*"
exec python3 "$here/follow_ns.py" "$suite" --sim "$sim" --plugin "$plugin" --work "$work" --emu "$emu"
