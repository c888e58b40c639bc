#!/usr/bin/env bash
# Builds the downstream example against an installed tree twice, with
# pkg-config alone and with find_package, and compiles every public header
# included by its plain name, as a caller writes it, through the pkg-config
# flags alone.
# Usage: downstream_test.sh BUILD_DIR EXAMPLE_DIR WORK_DIR HEADER_LIST
#          installs BUILD_DIR into WORK_DIR/prefix first; HEADER_LIST names
#          the public headers the tree must install, one a line
#        downstream_test.sh --prefix DIR EXAMPLE_DIR WORK_DIR
#          uses the tree under DIR as it is (for example the usr/ of unpacked
#          packages) and compiles the headers found in it
# Environment: CC, EMULATOR (runs a target program), TOOLCHAIN, SANITIZE.
set -euo pipefail
if [ "$1" = --prefix ]; then
  prefix=$(realpath "$2") example=$3 work=$4 header_list=""
  rm -rf "$work" && mkdir -p "$work"
else
  build=$1 example=$2 work=$3 header_list=$4
  rm -rf "$work" && mkdir -p "$work"
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
fail() { echo "$*"; exit 1; }

# Our headers live in include/swcp and nowhere else under include/.
incdir=$prefix/include/swcp
[ -d "$incdir" ] || fail "install tree lacks include/swcp"
stray=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name swcp)
[ -z "$stray" ] || fail "installed beside include/swcp: $stray"
if [ -n "$header_list" ]; then
  while read -r h; do
    [ -f "$incdir/$h" ] || fail "install tree lacks include/swcp/$h"
  done <"$header_list"
fi
headers=$(cd "$incdir" && ls -- *.h)

pcfile=$(find "$prefix/lib" -path '*/pkgconfig/libquell.pc' | head -n 1)
[ -n "$pcfile" ] || fail "install tree lacks libquell.pc"
export PKG_CONFIG_PATH=${pcfile%/*}
[ -e "$(find "$prefix/lib" -name 'swcpConfig.cmake' | head -n 1)" ] || fail "install tree lacks swcpConfig.cmake"
pcs=$(cd "$PKG_CONFIG_PATH" && ls -- *.pc | sed 's/\.pc$//')
libdir=$(pkg-config --variable=libdir libquell)
for lib in quell numra; do
  [ -e "$libdir/lib$lib.so" ] || fail "install tree lacks lib$lib.so in $libdir"
done

extra=()
[ "${SANITIZE:-OFF}" = ON ] && extra=(-fsanitize=address,undefined)
run() { if [ -n "${EMULATOR:-}" ]; then $EMULATOR "$@"; else "$@"; fi; }

# 1. Every public header, by its plain name, as C11 with the flags of every
#    library's pkg-config file.
for h in $headers; do echo "#include \"$h\""; done >"$work/headers.c"
# shellcheck disable=SC2046,SC2086
"${CC:-cc}" -std=c11 -pedantic -Wall -Werror -fsyntax-only $(pkg-config --cflags $pcs) \
    "$work/headers.c"
echo "$(echo $headers | wc -w) public headers compile from $incdir"

# 2. pkg-config
# shellcheck disable=SC2046
"${CC:-cc}" -std=c11 -Wall -Werror "${extra[@]}" -o "$work/demo_pc" "$example/demo.c" \
    $(pkg-config --cflags --libs libquell libnumra) -Wl,-rpath,"$libdir"
run "$work/demo_pc" > "$work/pc.out"
grep -q "first free identifier: 100" "$work/pc.out"

# 3. find_package
args=(-S "$example" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="${CC:-cc}")
[ -n "${TOOLCHAIN:-}" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN")
[ "${SANITIZE:-OFF}" = ON ] && args+=(-DCMAKE_C_FLAGS=-fsanitize=address,undefined)
cmake "${args[@]}" >/dev/null
cmake --build "$work/cm" >/dev/null
run "$work/cm/demo" > "$work/cm.out"
diff "$work/pc.out" "$work/cm.out"
cat "$work/pc.out"
echo "downstream build against $prefix: ok"
