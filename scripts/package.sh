#!/usr/bin/env bash
# Builds the Debian packages from a Release build of the tree.
# Usage: scripts/package.sh [amd64|armhf] [OUT_DIR]
#   amd64 (the default) builds natively, armhf with the cross toolchain
#   (cmake/armhf.cmake).  The build lives in build/package-<arch>, the packages
#   land in OUT_DIR (default build/packages/<arch>):
#     lib{zolt,poll,kelda,numra,quell,mockra}1  one runtime package per library
#     libswcp-dev   headers (/usr/include/swcp), pkg-config and CMake files
#                   of the libraries; needs only the library packages
#     lanyx         the port tool and its manual page
#     swcp-tools    the host stand-ins (libhostlog, libfabricd), fabricd-sim
#                   (and the follower's systemd unit, not enabled)
#                   and zolt, the libzolt self-test
#     libswcp-doc   the API reference and guide (HTML), architecture all
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
arch=${1:-amd64}
out=$(realpath -m "${2:-build/packages/$arch}")
build=$here/build/package-$arch

# The packages ship the production build of libzolt; the tests build and
# check the checked one.
args=(-G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
      -DSWCP_TESTS=OFF -DSWCP_BENCH=OFF -DSWCP_DEBIAN_LAYOUT=ON -DSWCP_ZOLT_PRODUCTION=ON)
case $arch in
  amd64)
    scripts/deps.sh host
    [ "$(dpkg --print-architecture)" = amd64 ] \
      || { echo "amd64 packages are built on an amd64 machine"; exit 2; } ;;
  armhf)
    scripts/deps.sh all
    args+=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/armhf.cmake") ;;
  *) echo "usage: $0 [amd64|armhf] [OUT_DIR]"; exit 2 ;;
esac

# Debian's compiler and linker flags for the target (stack protector, source
# fortification, read-only relocations), as the archive builds packages.
# CMake takes no CPPFLAGS: they go with the compiler flags.
eval "$(DEB_HOST_ARCH=$arch dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

mkdir -p "$build"
cmake "${args[@]}" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 \
  || { grep -E -A5 'error|FAILED' "$build/build.log" | head -n 80; exit 1; }
# The API reference, for libswcp-doc.
cmake --build "$build" --target docs >"$build/docs.log" 2>&1 \
  || { cat "$build/docs/warnings.log" 2>/dev/null; tail -n 40 "$build/docs.log"; exit 1; }
rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$build/cpack") >"$build/cpack.log" 2>&1 \
  || { tail -n 60 "$build/cpack.log"; exit 1; }

mkdir -p "$out"
rm -f "$out"/*.deb
mv "$build"/cpack/*.deb "$out"/
echo "Debian packages for $arch in $out:"
for deb in "$out"/*.deb; do
  printf '  %-36s %8d bytes\n' "${deb##*/}" "$(stat -c %s "$deb")"
done
