#!/usr/bin/env bash
# Runs the trie picture program and checks each drawing against the walk that
# made it: every stored key the walk visits is drawn exactly once, and nothing
# else is drawn as a stored key.  Where Graphviz is installed, dot must accept
# the drawings too.
# Usage: check_picture.sh PROGRAM WORK_DIR   (EMULATOR: runs a target program)
set -euo pipefail
prog=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
${EMULATOR:-} "$prog" "$work" >"$work/walk.txt"
fail() { echo "FAIL: $*"; exit 1; }
for db in exact lpm; do
  dotfile=$work/trie_$db.dot
  [ -s "$dotfile" ] || fail "no drawing of the $db database"
  # The walk's keys, and the stored-key boxes of the drawing (k_<bits>_<length> [...]).
  sed -n "s/^$db //p" "$work/walk.txt" | sort >"$work/$db.walk"
  sed -n 's/^  k_\([01]*\)_\([0-9]*\) \[.*/\1\/\2/p' "$dotfile" | sort >"$work/$db.drawn"
  [ -s "$work/$db.walk" ] || fail "the walk of the $db database visited no entry"
  dups=$(uniq -d "$work/$db.drawn")
  [ -z "$dups" ] || fail "$db: drawn more than once: $dups"
  diff "$work/$db.walk" "$work/$db.drawn" || fail "$db: the drawing's keys differ from the walk's"
  # Every stored key hangs from exactly one place of a node.
  for k in $(sed 's|/|_|' "$work/$db.drawn"); do
    n=$(grep -c -- "-> k_$k;" "$dotfile" || true)
    [ "$n" = 1 ] || fail "$db: key $k is reached by $n edges"
  done
  if command -v dot >/dev/null; then
    dot -Tsvg -o "$work/trie_$db.svg" "$dotfile" || fail "dot refuses the $db drawing"
  fi
  echo "$db: $(wc -l <"$work/$db.walk") stored keys, each drawn once"
done
