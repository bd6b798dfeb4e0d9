#!/bin/sh
# Installs a build into a temporary tree and builds a C program against it
# four ways: CMake (qvmoc::qvmoc, qvmoc::qvmoc_static) and pkg-config
# (shared, fully static); and twice more with qvmoc's source tree taken in
# by add_subdirectory, where neither GoogleTest nor the tool's libraries may
# be needed.  All six must run and print the same bytes.
# Usage: test_installed_consumer.sh BUILD_DIR CONSUMER_SOURCE_DIR LIBDIR VERSION
set -eu
build=$1 source=$2 libdir=$3 version=$4
for tool in cmake cc pkg-config readelf; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool not installed"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$root" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }
echo "installed:"
(cd "$root" && find . ! -type d | sort | sed 's/^\./  /')
for file in include/qvmoc.h $libdir/libqvmoc.a $libdir/libqvmoc.so $libdir/libqvmoc.so.1 \
            $libdir/pkgconfig/qvmoc.pc $libdir/cmake/qvmoc/qvmocConfig.cmake \
            $libdir/cmake/qvmoc/qvmocConfigVersion.cmake $libdir/cmake/qvmoc/qvmocTargets.cmake; do
  [ -e "$root/$file" ] || fail "$file not installed"
done
readelf -d "$root/$libdir/libqvmoc.so.1" | grep -q 'SONAME.*\[libqvmoc\.so\.1\]' || fail "SONAME is not libqvmoc.so.1"

# CMake package, from a C-only project.
cmake -S "$source" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_BUILD_TYPE=Release \
  >"$tmp/cmake.log" 2>&1 && cmake --build "$tmp/cmake" >>"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log"; fail "CMake consumer"; }
cp "$tmp/cmake/consumer_shared" "$tmp/cmake_shared"
cp "$tmp/cmake/consumer_static" "$tmp/cmake_static"

# The source tree as a subproject: the library alone.
cmake -S "$source" -B "$tmp/sub" -DQVMOC_SOURCE_DIR="$(cd "$source/../.." && pwd)" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON >"$tmp/sub.log" 2>&1 &&
  cmake --build "$tmp/sub" -j "${JOBS:-2}" >>"$tmp/sub.log" 2>&1 || { cat "$tmp/sub.log"; fail "add_subdirectory consumer"; }
cp "$tmp/sub/consumer_shared" "$tmp/sub_shared"
cp "$tmp/sub/consumer_static" "$tmp/sub_static"

# pkg-config: the shared library, and a static program of nothing but archives.
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
[ "$(pkg-config --modversion qvmoc)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion qvmoc)"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror "$source/qvmoc_consumer.c" $(pkg-config --cflags --libs qvmoc) -o "$tmp/pc_shared" ||
  fail "pkg-config shared link"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -static "$source/qvmoc_consumer.c" $(pkg-config --cflags qvmoc) \
  $(pkg-config --static --libs qvmoc) -o "$tmp/pc_static" || fail "pkg-config static link"

for program in cmake_shared cmake_static pc_shared pc_static sub_shared sub_static; do
  needed=$(readelf -d "$tmp/$program" | grep NEEDED || true)
  case $program:$needed in
    *_shared:*libqvmoc.so.1*) ;;
    *_shared:*) fail "$program does not load libqvmoc.so.1" ;;
    *_static:*libqvmoc*) fail "$program loads libqvmoc" ;;
  esac
  LD_LIBRARY_PATH="$root/$libdir" "$tmp/$program" >"$tmp/$program.out" || fail "$program exited $?"
done
grep -q "^qvmoc $version\$" "$tmp/pc_shared.out" || fail "version macros do not say $version"
grep -q "^enrol: result 0 " "$tmp/pc_shared.out" || fail "enrolment failed: $(head -3 "$tmp/pc_shared.out")"
grep -q "^image 1: validation result 0 score [1-9]" "$tmp/pc_shared.out" || fail "no match with itself"
for program in cmake_shared cmake_static pc_static sub_shared sub_static; do
  cmp -s "$tmp/pc_shared.out" "$tmp/$program.out" || fail "$program prints other bytes than pc_shared"
done
echo "6 consumers (CMake package, pkg-config and add_subdirectory; shared and static) printed the same $(wc -c <"$tmp/pc_shared.out") bytes"
