#!/bin/sh
# Installs a build tree into a temporary prefix, moves the prefix elsewhere
# so that nothing can lean on where it was installed, and builds and runs
# the programs beside this script against it as a user would:
#   run.sh MODE CMAKE BUILD_DIR SOURCE_DIR VERSION LIBDIR
# where MODE is
#   cmake             find_package(stackvm): the C, the C++ and the static C program
#   pkgconfig         pkg-config --cflags --libs stackvm: the C program
#   pkgconfig_static  pkg-config --static, with libstackvm.a the only library left
# CC, CXX, CFLAGS, CXXFLAGS and LDFLAGS are the build tree's own, its
# sanitizers among them, whose runtimes a program linking an instrumented
# library must carry; CMake takes them from the environment as well.
# Exits 77, which CTest counts as skipped, where pkg-config is missing.
set -eu
mode=$1 cmake=$2 build=$3 source=$4 version=$5 libdir=$6

case $mode in
  cmake) ;;
  pkgconfig | pkgconfig_static)
    if ! command -v pkg-config >/dev/null 2>&1; then
      echo "skipped: pkg-config not found"
      exit 77
    fi
    ;;
  *)
    echo "usage: run.sh cmake|pkgconfig|pkgconfig_static CMAKE BUILD_DIR SOURCE_DIR VERSION LIBDIR" >&2
    exit 2
    ;;
esac

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Runs a command with its output kept aside, shown only should it fail.
quiet() {
  if ! "$@" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    fail "$*"
  fi
}

quiet "$cmake" --install "$build" --prefix "$tmp/staged"
# The files that tell where the library is must name neither tree it came
# from nor the prefix it was installed to.
for tree in "$source" "$build" "$tmp/staged"; do
  if grep -rlF "$tree" "$tmp/staged/$libdir/cmake" "$tmp/staged/$libdir/pkgconfig"; then
    fail "installed files name $tree"
  fi
done
mv "$tmp/staged" "$tmp/prefix"
prefix=$tmp/prefix
lib=$prefix/$libdir

needs_libstackvm() { readelf -d "$1" | grep -q 'NEEDED.*\[libstackvm\.so\.1\]'; }

if [ "$mode" = cmake ]; then
  quiet "$cmake" -S "$source/tests/consumer" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$prefix"
  grep -qxF "stackvm_DIR:PATH=$lib/cmake/stackvm" "$tmp/build/CMakeCache.txt" ||
    fail "find_package found $(grep '^stackvm_DIR' "$tmp/build/CMakeCache.txt"), not the one in $prefix"
  quiet "$cmake" --build "$tmp/build"
  needs_libstackvm "$tmp/build/check_c" || fail "check_c does not load libstackvm.so.1"
  ! needs_libstackvm "$tmp/build/check_c_static" || fail "check_c_static loads libstackvm.so.1"
  # The build tree's run path finds the moved prefix's library.
  for program in check_c check_cxx check_c_static; do
    "$tmp/build/$program" || fail "$program exited with status $?"
  done
  exit 0
fi

# Only the prefix's own file: not one the system may have as well.
export PKG_CONFIG_LIBDIR="$lib/pkgconfig" PKG_CONFIG_PATH=
[ "$(pkg-config --modversion stackvm)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion stackvm)"
if [ "$mode" = pkgconfig_static ]; then
  rm "$lib"/libstackvm.so*
  libs=$(pkg-config --static --libs stackvm)
else
  libs=$(pkg-config --libs stackvm)
fi
cflags=$(pkg-config --cflags stackvm)
# shellcheck disable=SC2086 # the flags are lists of words
quiet "${CC:-cc}" ${CFLAGS-} -std=c99 -Wall -Wextra -Wpedantic -Werror \
  -DSTACKVM_EXPECTED_VERSION="\"$version\"" $cflags "$source/tests/consumer/check.c" -o "$tmp/check" \
  $libs ${LDFLAGS-}
if [ "$mode" = pkgconfig_static ]; then
  ! needs_libstackvm "$tmp/check" || fail "the static link loads libstackvm.so.1"
  "$tmp/check" || fail "check exited with status $?"
else
  needs_libstackvm "$tmp/check" || fail "check does not load libstackvm.so.1"
  LD_LIBRARY_PATH=$lib "$tmp/check" || fail "check exited with status $?"
fi
