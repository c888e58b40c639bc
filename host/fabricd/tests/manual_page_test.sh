#!/usr/bin/env bash
# fabricd-sim's manual page renders without a groff warning, its command
# tags whole (a roff argument split inside a tag once printed "tablet"), and
# lexgrog finds its NAME line.
# Usage: manual_page_test.sh PAGE
# Exit status 77 (skipped) without groff.
set -uo pipefail
page=$1
command -v groff >/dev/null || { echo "groff not installed"; exit 77; }
out=$(mktemp)
trap 'rm -f "$out" "$out.err"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

groff -man -Tutf8 -ww -P-cbou "$page" >"$out" 2>"$out.err" || fail "groff exited with $?"
[ -s "$out.err" ] && { cat "$out.err"; fail "groff warnings"; }
for tag in \
  "lookup address [table t] [json]" \
  "lookup prefix [table t] [json]" \
  "routes [table t] [prefix p | under p] [reason r] [json]" \
  "stats [json]" \
  "audit [json]" \
  "-n, --devices=n" \
  "-v, --verbose"; do
  grep -qxF "       $tag" "$out" || fail "no tag line '$tag'"
done
if command -v lexgrog >/dev/null; then
  lexgrog "$page" | grep -qF 'fabricd-sim - ' || fail "lexgrog finds no NAME line"
fi
echo "manual page: ok"
