# Sourced by the scripts that work in a network namespace of their own (the
# follower's kernel tests and its demo).
#
# own_netns SKIP_STATUS MARKER SCRIPT [ARG...]
#   Returns at once inside the namespace (the variable named MARKER is set).
#   Outside, it exits with SKIP_STATUS and the reason when no namespace can be
#   made here (not root, unshare -n fails, no ip), and otherwise runs SCRIPT
#   with its arguments again in a new namespace, in place of this process.
#   The namespace, with its links and routes, lives as long as the processes
#   in it: it goes when the script ends.
own_netns() {
  local skip=$1 marker=$2
  shift 2
  [ -n "${!marker:-}" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a network namespace needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN)"
    exit "$skip"
  fi
  if ! unshare -n true 2>/dev/null; then
    echo "skipped: cannot make a network namespace here (unshare -n fails)"
    exit "$skip"
  fi
  if ! command -v ip >/dev/null; then
    echo "skipped: ip (iproute2) is not installed"
    exit "$skip"
  fi
  export "$marker=1"
  exec unshare -n -- bash "$@"
}
