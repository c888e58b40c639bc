#!/usr/bin/env bash
# The guide's example, as a reader builds it: the tree installed into a
# scratch prefix, the program compiled with the pkg-config flags of libzolt,
# libpoll and libhostlog alone, run, and its output compared with the one the
# guide shows.
# Usage: guide_test.sh BUILD_DIR EXAMPLE_DIR WORK_DIR
# Environment: CC, EMULATOR (runs a target program), SANITIZE.
set -euo pipefail
build=$1 example=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix/lib" -name libzolt.pc | head -n 1)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir libzolt)
extra=()
[ "${SANITIZE:-OFF}" = ON ] && extra=(-fsanitize=address,undefined)
# shellcheck disable=SC2046
"${CC:-cc}" -std=c11 -pedantic -Wall -Wextra -Werror "${extra[@]}" -o "$work/guide" "$example/guide.c" \
    $(pkg-config --cflags --libs libzolt libpoll libhostlog) -Wl,-rpath,"$libdir"
${EMULATOR:-} "$work/guide" >"$work/guide.out"
diff "$example/guide.expected" "$work/guide.out"
echo "the guide's example builds against $prefix and prints what the guide shows"
