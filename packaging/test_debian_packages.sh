#!/bin/sh
# Builds the Debian packages of a build with cpack, compares each package's
# file list with packaging/debian/contents.txt and runs lintian on them
# when it is installed (errors fail; warnings are printed).
# Usage: test_debian_packages.sh BUILD_DIR LIBDIR
set -eu
build=$1 libdir=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool not installed (dpkg-dev)"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
: >"$tmp/contents"
for deb in "$tmp"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed "s|^\./||; s| ->.*||; s|$libdir/|LIBDIR/|; s|Targets-[a-z]*\.cmake|Targets-BUILDTYPE.cmake|" |
    sort | sed "s|^|$package |" >>"$tmp/contents"
  echo "== $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done
cat "$tmp/contents"
diff -u "$here/debian/contents.txt" "$tmp/contents" || fail "package contents differ from debian/contents.txt"
[ "$(cut -d' ' -f2 "$tmp/contents" | sort | uniq -d)" = "" ] || fail "a file is in two packages"
dpkg-deb -f "$tmp"/libqvmoc-dev_*.deb Depends | grep -q 'libqvmoc1 (= ' || fail "libqvmoc-dev does not depend on libqvmoc1"

if command -v lintian >/dev/null 2>&1; then
  # lintian's own temporary files go where the packages are, and with them.
  TMPDIR="$tmp" lintian --fail-on error --tag-display-limit 0 "$tmp"/*.deb >"$tmp/lintian.log" 2>&1 || status=$?
  cat "$tmp/lintian.log"
  [ "${status:-0}" = 0 ] || fail "lintian reports errors"
  echo "lintian: $(grep -c '^E:' "$tmp/lintian.log" || true) errors, $(grep -c '^W:' "$tmp/lintian.log" || true) warnings"
else
  echo "lintian not installed: contents checked, lintian not run"
fi
