#!/usr/bin/env bash
# The self-test program `zolt` end to end.
# Usage: zolt_selftest_test.sh PROGRAM WORKDIR [EMULATOR...] -- seed SEED [OPTION...]
#        zolt_selftest_test.sh PROGRAM WORKDIR [EMULATOR...] -- options
#   seed     one run on a fixed seed with its report in a file: exit status 0,
#            the banner names the file and the seed, every suite ran.
#   options  the command line: seeds in every notation, refused seeds, an
#            output file that cannot be opened, an unknown option.
#   verdict  LIBRARY: a run with LIBRARY preloaded (a library that answers
#            wrongly) fails, and its last line on standard error names the
#            failed check and the seed.
set -uo pipefail
prog=$1 work=$2
shift 2
emu=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do emu+=("$1"); shift; done
shift
mode=$1
shift
rm -rf "$work" && mkdir -p "$work"

fail() {
  echo "FAIL: $*"
  for f in "$work"/out "$work"/err; do [ -f "$f" ] && { echo "--- $f (last lines)"; tail -n 20 "$f"; }; done
  exit 1
}
# run ARGS...: the program's exit status in $rc, its streams in out and err.
run() {
  "${emu[@]}" "$prog" "$@" >"$work/out" 2>"$work/err"
  rc=$?
}
report_has() { grep -qF -- "$2" "$1" || fail "$1: missing '$2'"; }
# The program's last line on standard error (an emulator adds a line of its
# own when the program dies of a signal).
last_line() { grep -v '^qemu: ' "$work/err" | tail -n 1; }
# verdict_is LINE: the run's last line on standard error is LINE.
verdict_is() { [ "$(last_line)" = "$1" ] || fail "last line on stderr is not '$1'"; }
config_lines() { sed -n '/^ZOLT TEST CONFIG$/,/^DB STRING TYPE/p' "$1"; }

case $mode in
seed)
  seed=$1
  shift
  report=$work/report.txt
  start=$EPOCHREALTIME
  run -r "$seed" -o "$report" "$@"
  secs=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  [ $rc -eq 0 ] || fail "seed $seed: exit status $rc"
  report_has "$report" "FILENAME - $report"
  report_has "$report" "$(printf 'RANDSEED - 0x%x' "$seed")"
  suites=2
  for opt in "$@"; do [ "$opt" = --data16 ] && suites=4; done
  n=$(grep -c '^ZOLT TEST CONFIG$' "$report")
  [ "$n" -eq $suites ] || fail "seed $seed: $n of $suites suite configurations in the report"
  n=$(grep -c 'TESTS - END$' "$work/out")
  # Per suite: two data sets and the suite, then the two suite kinds and the run.
  [ "$n" -eq $((suites * 3 + 2 + 1)) ] || fail "seed $seed: $n end lines on standard output"
  grep -q 'ERRORS' "$work/out" && fail "seed $seed: a suite reported errors"
  verdict_is "$(printf 'zolt: all checks passed, seed 0x%x' "$seed")"
  echo "zolt -r $seed $*: passed in ${secs} s, report $(wc -c <"$report") bytes"
  ;;
options)
  # Seeds in decimal and hexadecimal are the same seed: same configurations.
  run -r 0x10 -o "$work/hex.txt"
  [ $rc -eq 0 ] || fail "-r 0x10: exit status $rc"
  report_has "$work/hex.txt" "RANDSEED - 0x10"
  verdict_is "zolt: all checks passed, seed 0x10"
  run -r 16 -o "$work/dec.txt"
  [ $rc -eq 0 ] || fail "-r 16: exit status $rc"
  [ "$(config_lines "$work/hex.txt")" = "$(config_lines "$work/dec.txt")" ] \
    || fail "-r 0x10 and -r 16 drew different configurations"
  [ -n "$(config_lines "$work/hex.txt")" ] || fail "-r 0x10: no configuration in the report"

  # No seed, or 0, seeds from the clock; the banner shows the seed used.
  for args in "" "-r 0"; do
    # shellcheck disable=SC2086
    run $args
    [ $rc -eq 0 ] || fail "'$args': exit status $rc"
    grep -qE '^RANDSEED - 0x[0-9a-f]+$' "$work/out" || fail "'$args': no seed in the banner"
    grep -q '^RANDSEED - 0x0$' "$work/out" && fail "'$args': ran with seed 0"
    grep -qxF 'FILENAME - stdout' "$work/out" || fail "'$args': banner does not name stdout"
    # The report went to standard output; the verdict still ends stderr.
    seed=$(sed -n 's/^RANDSEED - //p' "$work/out")
    verdict_is "zolt: all checks passed, seed $seed"
  done

  # Refused before anything runs: exit status 64, the reason and usage hint on stderr.
  while IFS='|' read -r args reason; do
    # shellcheck disable=SC2086
    run $args
    [ $rc -eq 64 ] || fail "'$args': exit status $rc, expected 64"
    grep -qF -- "$reason" "$work/err" || fail "'$args': stderr lacks '$reason'"
    grep -qF -- "--help" "$work/err" || fail "'$args': no usage hint on stderr"
    [ -s "$work/out" ] && fail "'$args': something ran"
  done <<'ROWS'
-r abc|invalid seed 'abc'
-r 0x10000000000000000|invalid seed '0x10000000000000000'
-r 18446744073709551616|invalid seed '18446744073709551616'
-r 12abc|invalid seed '12abc'
--bogus|unrecognized option '--bogus'
-q|invalid option -- 'q'
ROWS

  # An output file that cannot be opened is reported and nothing runs.
  run -r 1 -o "$work/no-such-dir/report.txt"
  [ $rc -ne 0 ] || fail "unwritable -o: exit status 0"
  grep -qF "$work/no-such-dir/report.txt" "$work/err" || fail "unwritable -o: path not named on stderr"
  grep -qF "No such file or directory" "$work/err" || fail "unwritable -o: reason not given"
  grep -q 'ZOLT TESTS' "$work/out" && fail "unwritable -o: the tests ran"
  echo "zolt command line: ok"
  ;;
verdict)
  # The emulator hands the preload to the program, not to itself.
  if [ ${#emu[@]} -gt 0 ]; then
    export QEMU_SET_ENV=LD_PRELOAD=$1
  else
    export LD_PRELOAD=$1
  fi
  # A sanitizer runtime need not come first for this.
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
  run -r 0x2a -o "$work/report.txt"
  unset LD_PRELOAD QEMU_SET_ENV
  [ $rc -ne 0 ] || fail "a wrong lookup passed the self-test"
  grep -q 'zolt: lookup of record' "$work/err" || fail "the failing lookup is not reported"
  last=$(last_line)
  [[ $last =~ ^zolt:\ check\ failed:\ .*\(zolt_test_[a-z_]+\.cpp:[0-9]+\),\ seed\ 0x2a$ ]] \
    || fail "last line on stderr is not a verdict naming the check: '$last'"
  echo "zolt with a wrong lookup: exit status $rc, $last"
  ;;
*)
  echo "unknown mode $mode"; exit 2 ;;
esac
