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

pcfile=$(find "$prefix/lib" -path '*/pkgconfig/*.pc' | head -n 1)
[ -n "$pcfile" ] || fail "install tree lacks pkg-config files"
export PKG_CONFIG_PATH=${pcfile%/*}
# The files name the prefix they were installed for, as a plain absolute
# path: this tree's, or (unpacked packages) /usr under a root, which
# pkg-config is then told of.
pcprefix=$(sed -n 's/^prefix=//p' "$pcfile")
case $pcprefix in
  /*) ;;
  *) fail "$pcfile: prefix '$pcprefix' is not an absolute path" ;;
esac
if [ "$pcprefix" != "$prefix" ]; then
  [ "${prefix%"$pcprefix"}" != "$prefix" ] || fail "$pcfile: prefix $pcprefix, installed in $prefix"
  export PKG_CONFIG_SYSROOT_DIR=${prefix%"$pcprefix"}
fi
grep -q '\.\.' "$pcfile" && fail "$pcfile: a path with .. in it"
[ -e "$(find "$prefix/lib" -name 'swcpConfig.cmake' | head -n 1)" ] || fail "install tree lacks swcpConfig.cmake"
pcs=$(cd "$PKG_CONFIG_PATH" && ls -- *.pc | sed 's/\.pc$//')

# The example's libraries this tree installed; each one present is checked below.
have() { [ -e "$PKG_CONFIG_PATH/$1.pc" ]; }
have libquell && have libnumra && base=1 || base=0
have libzolt && zolt=1 || zolt=0
[ $base = 1 ] || [ $zolt = 1 ] || fail "install tree holds none of the example's libraries"
libs=()
[ $base = 1 ] && libs+=(quell numra)
[ $zolt = 1 ] && libs+=(zolt)
libdir=$(pkg-config --variable=libdir "lib${libs[0]}")
for lib in "${libs[@]}"; do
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
: > "$work/pc.out"
if [ $base = 1 ]; then
  # shellcheck disable=SC2046
  "${CC:-cc}" -std=c11 -Wall -Werror "${extra[@]}" -o "$work/demo_pc" "$example/demo.c" \
      $(pkg-config --cflags --libs libquell libnumra) -Wl,-rpath,"$libdir"
  run "$work/demo_pc" >> "$work/pc.out"
  grep -q "first free identifier: 100" "$work/pc.out"
fi
if [ $zolt = 1 ]; then
  # shellcheck disable=SC2046
  "${CC:-cc}" -std=c11 -Wall -Werror "${extra[@]}" -o "$work/zolt_demo_pc" "$example/zolt_demo.c" \
      $(pkg-config --cflags --libs libzolt) -Wl,-rpath,"$libdir"
  run "$work/zolt_demo_pc" >> "$work/pc.out"
  grep -q "zolt database emptied and destroyed" "$work/pc.out"
fi

# 3. find_package
args=(-S "$example" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="${CC:-cc}")
[ -n "${TOOLCHAIN:-}" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN")
[ "${SANITIZE:-OFF}" = ON ] && args+=(-DCMAKE_C_FLAGS=-fsanitize=address,undefined)
cmake "${args[@]}" >/dev/null
cmake --build "$work/cm" >/dev/null
: > "$work/cm.out"
[ $base = 1 ] && run "$work/cm/demo" >> "$work/cm.out"
[ $zolt = 1 ] && run "$work/cm/zolt_demo" >> "$work/cm.out"
diff "$work/pc.out" "$work/cm.out"
cat "$work/pc.out"
echo "downstream build against $prefix: ok"
