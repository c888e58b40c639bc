#!/usr/bin/env bash
# Prints the random choices the self-test program makes for each seed, and
# picks a small set of seeds that together turn every choice both on and off.
# Usage: zolt_seed_flags.sh PROGRAM [FIRST [LAST]] [-- EMULATOR...]
#
# Per suite (E exact match, L LPM) a line shows: node statistics, the add,
# update, remove and lookup callbacks as the run installs them (callbacks are
# installed only with OP CONFIG; "UPDATE CONFIG ENABLE" installs the inline
# update callback, "UPDATE INLINE CONFIG ENABLE" alone the pre and post ones),
# tracing, leaf-only, full dump, and the six string types (add, update, remove,
# lookup, walk, database), which only matter while tracing.
set -uo pipefail
prog=$1
first=${2:-1}
last=${3:-400}
shift $(( $# < 3 ? $# : 3 ))
[ "${1:-}" = "--" ] && shift
emu=("$@")
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for seed in $(seq "$first" "$last"); do
  "${emu[@]}" "$prog" -r "$seed" -o "$out" >/dev/null 2>&1
  awk -v seed="$seed" '
    function yn(v) { return v == "yes" ? 1 : 0 }
    /^LPM / { suite = ($3 == "yes") ? "L" : "E" }
    /- / { i = index($0, "- "); key = substr($0, 1, i - 1); gsub(/ +$/, "", key); v[key] = substr($0, i + 2) }
    /^DB STRING TYPE/ {
      op = yn(v["OP CONFIG ENABLE"])
      add = op && yn(v["ADD CONFIG ENABLE"])
      upd = !op ? "none" : yn(v["UPDATE CONFIG ENABLE"]) ? "inline" : yn(v["UPDATE INLINE CONFIG ENABLE"]) ? "prepost" : "none"
      line = line sprintf(" %s:ns=%d,add=%d,upd=%s,rm=%d,lk=%d,tr=%d,lo=%d,fd=%d,st=%s%s%s%s%s%s", suite,
        yn(v["NODE STATS ENABLE"]), add, upd, op && yn(v["REMOVE CONFIG ENABLE"]),
        op && yn(v["LOOKUP CONFIG ENABLE"]), yn(v["TRACE ENABLE"]), yn(v["TRACE LEAF ONLY"]),
        yn(v["DB FULL DUMP"]), v["ADD STRING TYPE"], v["UPDATE STRING TYPE"], v["REMOVE STRING TYPE"],
        v["LOOKUP STRING TYPE"], v["WALK STRING TYPE"], v["DB STRING TYPE"])
    }
    END { print seed line }' "$out"
done | tee /dev/stderr | awk '
  # Coverage items of one seed: each flag value per suite; leaf-only only
  # while tracing; each string type value of each slot while tracing.
  function items(line,   n, f, i, s, kv, j, a, st, k) {
    delete have
    n = split(line, f, " ")
    for (i = 2; i <= n; i++) {
      s = substr(f[i], 1, 1)
      split(substr(f[i], 3), kv, ",")
      for (j in kv) {
        split(kv[j], a, "=")
        if (a[1] == "st") st = a[2]
        else if (a[1] == "lo") lo = a[2]
        else if (a[1] == "tr") tr = a[2]
        else have[s a[1] "=" a[2]] = 1
      }
      have[s "tr=" tr] = 1
      if (tr) {
        have[s "lo=" lo] = 1
        for (k = 1; k <= 6; k++) have["st" k "=" substr(st, k, 1)] = 1
      }
    }
  }
  { seeds[NR] = $1; lines[NR] = $0; items($0); for (it in have) { cov[NR, it] = 1; all[it] = 1 } }
  END {
    printf "\nchosen seeds (greedy cover of %d items):\n", length(all)
    while (1) {
      best = 0; bestn = 0
      for (r = 1; r <= NR; r++) {
        c = 0
        for (it in all) if (!(it in done) && ((r, it) in cov)) c++
        if (c > bestn) { bestn = c; best = r }
      }
      if (!best) break
      newly = ""
      for (it in all) if (!(it in done) && ((best, it) in cov)) { done[it] = 1; newly = newly " " it }
      printf "%s  (+%d)%s\n", lines[best], bestn, ""
    }
    left = ""
    for (it in all) if (!(it in done)) left = left " " it
    # Values never drawn by any seed of the range cannot be covered.
    if (left != "") print "uncovered:" left
  }'
