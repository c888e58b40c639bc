#!/usr/bin/env bash
# Installs what is missing, builds in Release, installs into ./stage and runs
# the main job.
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
scripts/deps.sh host
mkdir -p build
cmake -G Ninja -S "$here" -B build/release -DCMAKE_BUILD_TYPE=Release \
      -DSWCP_TESTS=OFF -DSWCP_BENCH=OFF >build/release.configure.log 2>&1 \
  || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j "$(nproc)" >build/release.build.log 2>&1 \
  || { tail -n 60 build/release.build.log; exit 1; }
cmake --install build/release --prefix "$here/stage" >/dev/null
echo "installed into $here/stage"

# Main job: a downstream C program built against the installed tree.
out=build/release/demo
cc -std=c11 -Wall -o "$out" examples/downstream/demo.c \
   $(PKG_CONFIG_PATH="$here/stage/lib/pkgconfig" pkg-config --cflags --libs libquell libnumra) \
   -Wl,-rpath,"$here/stage/lib"
"$out"
