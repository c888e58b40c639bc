#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the downstream
# example against it twice: with pkg-config alone and with find_package.
# Usage: downstream_test.sh BUILD_DIR EXAMPLE_DIR WORK_DIR
set -euo pipefail
build=$1 example=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in lib/libquell.so lib/libnumra.so include/strncpy_safe.h include/id_allocator_v2.h \
         lib/pkgconfig/libquell.pc lib/pkgconfig/libnumra.pc lib/cmake/swcp/swcpConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "install tree lacks $f"; exit 1; }
done

extra=()
[ "${SANITIZE:-OFF}" = ON ] && extra=(-fsanitize=address,undefined)
run() { if [ -n "${EMULATOR:-}" ]; then $EMULATOR "$@"; else "$@"; fi; }

# 1. pkg-config
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
"${CC:-cc}" -std=c11 -Wall -Werror "${extra[@]}" -o "$work/demo_pc" "$example/demo.c" \
    $(pkg-config --cflags --libs libquell libnumra) -Wl,-rpath,"$prefix/lib"
run "$work/demo_pc" > "$work/pc.out"
grep -q "first free identifier: 100" "$work/pc.out"

# 2. find_package
args=(-S "$example" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="${CC:-cc}")
[ -n "${TOOLCHAIN:-}" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN")
[ "${SANITIZE:-OFF}" = ON ] && args+=(-DCMAKE_C_FLAGS=-fsanitize=address,undefined)
cmake "${args[@]}" >/dev/null
cmake --build "$work/cm" >/dev/null
run "$work/cm/demo" > "$work/cm.out"
diff "$work/pc.out" "$work/cm.out"
cat "$work/pc.out"
echo "downstream build against $prefix: ok"
