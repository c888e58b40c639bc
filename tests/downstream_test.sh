#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the downstream
# example against it twice: with pkg-config alone and with find_package.
# Usage: downstream_test.sh BUILD_DIR EXAMPLE_DIR WORK_DIR
set -euo pipefail
build=$1 example=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The libraries this build installed; each one present is checked below.
have() { [ -e "$prefix/lib/pkgconfig/$1.pc" ]; }
have libquell && have libnumra && base=1 || base=0
have libzolt && zolt=1 || zolt=0
[ $base = 1 ] || [ $zolt = 1 ] || { echo "install tree holds none of the example's libraries"; exit 1; }
files=(lib/cmake/swcp/swcpConfig.cmake)
[ $base = 1 ] && files+=(lib/libquell.so lib/libnumra.so include/strncpy_safe.h include/id_allocator_v2.h)
[ $zolt = 1 ] && files+=(lib/libzolt.so include/zolt.h include/zolt_db.h)
for f in "${files[@]}"; do
  [ -e "$prefix/$f" ] || { echo "install tree lacks $f"; exit 1; }
done

extra=()
[ "${SANITIZE:-OFF}" = ON ] && extra=(-fsanitize=address,undefined)
run() { if [ -n "${EMULATOR:-}" ]; then $EMULATOR "$@"; else "$@"; fi; }

# 1. pkg-config
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
: > "$work/pc.out"
if [ $base = 1 ]; then
  # shellcheck disable=SC2046
  "${CC:-cc}" -std=c11 -Wall -Werror "${extra[@]}" -o "$work/demo_pc" "$example/demo.c" \
      $(pkg-config --cflags --libs libquell libnumra) -Wl,-rpath,"$prefix/lib"
  run "$work/demo_pc" >> "$work/pc.out"
  grep -q "first free identifier: 100" "$work/pc.out"
fi
if [ $zolt = 1 ]; then
  # shellcheck disable=SC2046
  "${CC:-cc}" -std=c11 -Wall -Werror "${extra[@]}" -o "$work/zolt_demo_pc" "$example/zolt_demo.c" \
      $(pkg-config --cflags --libs libzolt) -Wl,-rpath,"$prefix/lib"
  run "$work/zolt_demo_pc" >> "$work/pc.out"
  grep -q "zolt database emptied and destroyed" "$work/pc.out"
fi

# 2. find_package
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
