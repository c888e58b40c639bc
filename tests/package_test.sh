#!/usr/bin/env bash
# The Debian packages of one architecture: builds them (scripts/package.sh),
# checks them with lintian (no errors), checks that they hold exactly what the
# tree installs, a runtime package per library named after its SONAME, and a
# dependency on whatever package holds each library their objects need;
# unpacks them into a scratch root and builds and runs the downstream example
# and fabricd-sim with the packaged plug-in against that root.  An armhf run
# lists the packages' contents and runs the programs under the emulator.
# Usage: tests/package_test.sh amd64|armhf WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
arch=$1
work=$(realpath -m "$2")
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

debs=$work/debs
"$here/scripts/package.sh" "$arch" "$debs" >"$work/package.log" 2>&1 \
  || { tail -n 60 "$work/package.log"; fail "building the $arch packages"; }
grep -A20 '^Debian packages' "$work/package.log"
build=$here/build/package-$arch

case $arch in
  amd64) triplet=x86_64-linux-gnu; export CC=cc EMULATOR="" TOOLCHAIN="" ;;
  armhf) triplet=arm-linux-gnueabihf
         export CC=arm-linux-gnueabihf-gcc EMULATOR="qemu-arm -L /"
         export TOOLCHAIN=$here/cmake/armhf.cmake ;;
  *) fail "unknown architecture $arch" ;;
esac

# 1. lintian: no errors (warnings and notes are printed).
lintian_ok=true
lintian --fail-on error "$debs"/*.deb >"$work/lintian.txt" 2>&1 || lintian_ok=false
grep -v 'running with root privileges' "$work/lintian.txt" || true
$lintian_ok || fail "lintian reports errors"

# 2. Package names, architecture, and one scratch root with all of them.
root=$work/root
declare -A pkg_of_file=()
for deb in "$debs"/*.deb; do
  pkg=$(dpkg-deb -f "$deb" Package)
  # The reference is the same on every architecture: libswcp-doc is "all".
  want_arch=$arch
  [ "$pkg" = libswcp-doc ] && want_arch=all
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$want_arch" ] || fail "$pkg is not built for $want_arch"
  dpkg -x "$deb" "$root"
  while read -r f; do pkg_of_file[$f]=$pkg; done \
    < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||')
  if [ "$arch" = armhf ]; then
    echo "--- dpkg -c ${deb##*/}"
    dpkg -c "$deb"
  fi
done
for lib in zolt poll kelda numra quell mockra; do
  [ -n "${pkg_of_file[usr/lib/$triplet/lib$lib.so.1]:-}" ] || fail "no package holds lib$lib.so.1"
done
# A package holding one of our libraries outside the stand-ins' package is
# named after its SONAME.
for f in "${!pkg_of_file[@]}"; do
  pkg=${pkg_of_file[$f]}
  if [[ $f =~ ^usr/lib/$triplet/(lib[a-z]+)\.so\.([0-9]+)$ ]] && [ "$pkg" != swcp-tools ]; then
    [ "$pkg" = "${BASH_REMATCH[1]}${BASH_REMATCH[2]}" ] || fail "$f is in package $pkg"
  fi
done
for pkg in libswcp-dev lanyx swcp-tools; do
  [ -e "$debs/${pkg}_"*"_$arch.deb" ] || fail "no package $pkg"
done
[ "${pkg_of_file[usr/share/doc/swcp/html/index.html]:-}" = libswcp-doc ] \
  || fail "libswcp-doc lacks the API reference"
[ -n "${pkg_of_file[usr/include/swcp/hash_table.h]:-}" ] || fail "hash_table.h not packaged"
[ "${pkg_of_file[usr/share/man/man8/lanyx.8.gz]:-}" = lanyx ] || fail "lanyx lacks its manual page"
[ "${pkg_of_file[usr/share/man/man1/zolt.1.gz]:-}" = swcp-tools ] || fail "zolt's manual page not in swcp-tools"
# pkg-config files name /usr plainly, without a path climbing out of their folder.
for f in "${!pkg_of_file[@]}"; do
  [[ $f == */pkgconfig/*.pc ]] || continue
  grep -qx 'prefix=/usr' "$root/$f" || fail "$f: prefix is not /usr"
  ! grep -q '\.\./' "$root/$f" || fail "$f: a path with ../ in it"
done
[ "${pkg_of_file[usr/bin/fabricd-sim]:-}" = swcp-tools ] || fail "fabricd-sim not in swcp-tools"
[ "${pkg_of_file[usr/share/man/man8/fabricd-sim.8.gz]:-}" = swcp-tools ] || fail "fabricd-sim lacks its manual page"
# The follower's service: in swcp-tools, options from /etc/default, restarted
# on failure, installed but not enabled (no link under /etc, no script that
# enables it), and a unit systemd accepts, checked against the packaged
# program where systemd-analyze is installed.
unit=usr/lib/systemd/system/fabricd-follow.service
[ "${pkg_of_file[$unit]:-}" = swcp-tools ] || fail "fabricd-follow.service not in swcp-tools"
grep -qx 'EnvironmentFile=-/etc/default/fabricd-follow' "$root/$unit" || fail "$unit: no EnvironmentFile"
grep -qx 'Restart=on-failure' "$root/$unit" || fail "$unit: no Restart=on-failure"
grep -q '^ExecStart=/usr/bin/fabricd-sim --follow-kernel .*\$FABRICD_FOLLOW_OPTS' "$root/$unit" \
  || fail "$unit: ExecStart does not run the follower with FABRICD_FOLLOW_OPTS"
for f in "${!pkg_of_file[@]}"; do
  [[ $f != etc/systemd/* ]] || fail "$f: the service is enabled by the package"
done
dpkg-deb -e "$debs"/swcp-tools_*_"$arch".deb "$work/tools-control"
! grep -qs 'systemctl\|deb-systemd-helper' "$work/tools-control"/* || fail "swcp-tools enables or starts its service"
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/$unit" >"$work/unit/fabricd-follow.service"
  systemd-analyze verify --man=no "$work/unit/fabricd-follow.service" >"$work/unit/verify.txt" 2>&1 \
    || { cat "$work/unit/verify.txt"; fail "systemd-analyze verify: $unit"; }
  echo "  $unit: systemd-analyze verify: ok"
else
  echo "  $unit: systemd-analyze not installed, not verified"
fi

# 3. The packages hold exactly what the tree installs (manual pages
#    compressed, plus each package's copyright and changelog).
DESTDIR=$work/install cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/install" && find . ! -type d | sed 's|^\./||; s|^\(usr/share/man/.*\)$|\1.gz|' | sort) \
  >"$work/installed.txt"
printf '%s\n' "${!pkg_of_file[@]}" | grep -vE '^usr/share/doc/[^/]+/(copyright|changelog\.gz)$' | sort >"$work/packaged.txt"
diff "$work/installed.txt" "$work/packaged.txt" || fail "packaged files differ from the install tree"

# 4. Every library an object needs comes with a dependency on its package:
#    ours from the package holding it, the system's from the installed one.
for deb in "$debs"/*.deb; do
  pkg=$(dpkg-deb -f "$deb" Package)
  depends=", $(dpkg-deb -f "$deb" Depends),"
  for f in "${!pkg_of_file[@]}"; do
    [ "${pkg_of_file[$f]}" = "$pkg" ] && [ ! -L "$root/$f" ] || continue
    [ "$(head -c 4 "$root/$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    for soname in $(readelf -d "$root/$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      provider=${pkg_of_file[usr/lib/$triplet/$soname]:-}
      if [ -z "$provider" ]; then
        provider=$(dpkg -S "*/$triplet/$soname" 2>/dev/null | sed -n "s/^\([^:]*\):$arch: .*/\1/p" | head -n 1)
        [ -n "$provider" ] || fail "no installed package holds $soname (needed by $f)"
      fi
      [ "$provider" = "$pkg" ] && continue
      [[ $depends == *", $provider "* || $depends == *", $provider,"* ]] \
        || fail "$pkg: $f needs $soname from $provider, but Depends is:$depends"
    done
  done
  dups=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort | uniq -d)
  [ -z "$dups" ] || fail "$pkg lists $dups more than once in Depends"
  echo "  $pkg depends on: $(dpkg-deb -f "$deb" Depends)"
done
# The development package needs our libraries, not the tools.
for pkg in lanyx swcp-tools; do
  dev_depends=", $(dpkg-deb -f "$debs"/libswcp-dev_*_"$arch".deb Depends),"
  [[ $dev_depends != *", $pkg "* && $dev_depends != *", $pkg,"* ]] || fail "libswcp-dev depends on $pkg"
done

# 5. The downstream example against the unpacked root.
bash "$here/tests/downstream_test.sh" --prefix "$root/usr" "$here/examples/downstream" \
  "$work/downstream"

# 6. The packaged stand-in daemon loads the packaged plug-in, their libraries
#    found through the linker path alone (the packages carry no run path).
libdir=$root/usr/lib/$triplet
if [ -n "$EMULATOR" ]; then
  run() { $EMULATOR -E LD_LIBRARY_PATH="$libdir" "$@"; }
else
  run() { LD_LIBRARY_PATH=$libdir "$@"; }
fi
NUM_DUMMIES=1 run "$root/usr/bin/fabricd-sim" -p "$libdir/libmockra.so.1" \
  routes="$root/usr/share/fabricd/routes.txt" info >"$work/sim.out" 2>&1 \
  || { cat "$work/sim.out"; fail "fabricd-sim from the packages"; }
grep -E "routes from .*: [1-9][0-9]* added, 0 updated, 0 refused" "$work/sim.out" \
  || { cat "$work/sim.out"; fail "fabricd-sim did not program the shipped routes"; }
echo "$arch packages: ok"
