#!/bin/sh
# Builds the Debian packages from a build tree and checks each one's control
# fields and exact file list; that the filter runs on its own from its
# package and its manual page reads; that a C program builds against
# libstackvm-dev and runs on libstackvm1; and that python3-stackvm, built
# where the tree installs the Python module, holds it where Python 3 looks.
#   package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION LIBDIR RUNTIME_LINKED_IN
# RUNTIME_LINKED_IN is ON where the filter takes the C++ runtime in.
# CC, CFLAGS and LDFLAGS build the C program, with the sanitizers the
# library may carry (tests/consumer/run.sh tells why).
# Exits 77, which CTest counts as skipped, where the Debian tools or man are
# missing.
set -eu
cpack=$1 build=$2 source=$3 version=$4 libdir=$5 runtime_linked_in=${6:-OFF}

for tool in dpkg-deb dpkg-shlibdeps man readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool not found"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Staging and output both go to the temporary folder, so nothing in the build
# tree is shared with a concurrent run of cpack.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  fail "cpack failed"
fi

# One package per component; python3-stackvm only where the tree has the
# Python module.
arch=$(dpkg --print-architecture)
packages="stackvm libstackvm1 libstackvm-dev"
if grep -q '^set(CPACK_COMPONENTS_ALL ".*\(;\|"\)python\(;\|"\)' "$build/CPackConfig.cmake"; then
  packages="$packages python3-stackvm"
fi
for p in $packages; do echo "${p}_${version}_$arch.deb"; done | LC_ALL=C sort >"$tmp/debs.expected"
(cd "$tmp/out" && ls -- *.deb | LC_ALL=C sort) >"$tmp/debs"
diff -u "$tmp/debs.expected" "$tmp/debs" || fail "unexpected set of packages"

deb() { echo "$tmp/out/$1_${version}_$arch.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
# Whether package $1 depends on package $2, whatever the version.
depends_on() {
  field "$1" Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' | grep -qx "$2"
}
needs_libstackvm() { readelf -d "$1" | grep -q 'NEEDED.*\[libstackvm\.so\.1\]'; }
# Every path of the leaf paths read, with the folders above them.
with_folders() {
  while read -r path; do
    while [ "$path" != . ]; do
      echo "$path"
      path=$(dirname "$path")
    done
  done | { echo .; cat; } | LC_ALL=C sort -u
}
# Unpacks package $1 into $tmp/$1 and compares its files with the leaf
# paths read.
expect_files() {
  with_folders >"$tmp/$1.expected"
  dpkg-deb -x "$(deb "$1")" "$tmp/$1"
  (cd "$tmp/$1" && find . | LC_ALL=C sort) >"$tmp/$1.files"
  diff -u "$tmp/$1.expected" "$tmp/$1.files" || fail "unexpected file list in $1"
  cmp -s "$tmp/$1/usr/share/doc/$1/copyright" "$source/LICENSE" || fail "$1's copyright is not LICENSE"
}

for p in $packages; do
  [ "$(field "$p" Package)" = "$p" ] || fail "$p: wrong Package field"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: wrong Version field"
  [ "$(field "$p" Architecture)" = "$arch" ] || fail "$p: wrong Architecture field"
  [ -n "$(field "$p" Maintainer)" ] || fail "$p: no Maintainer"
done

# The filter: linked statically to the library, so it needs no libstackvm1.
[ "$(field stackvm Section)" = utils ] || fail "stackvm: wrong Section"
# Filled in by dpkg-shlibdeps; at the least the C library.
depends_on stackvm libc6 || fail "stackvm: Depends lacks libc6"
! depends_on stackvm libstackvm1 || fail "stackvm depends on libstackvm1"
if [ "$runtime_linked_in" = ON ]; then
  ! depends_on stackvm libstdc++6 || fail "stackvm depends on libstdc++6: its C++ runtime is not linked in"
fi
expect_files stackvm <<'LIST'
./usr/bin/stackvm
./usr/share/doc/stackvm/copyright
./usr/share/man/man1/stackvm.1.gz
LIST
"$tmp/stackvm/usr/bin/stackvm" <"$source/examples/quickstart.txt" >"$tmp/quickstart.out" ||
  fail "stackvm exited with status $?"
diff -u "$source/examples/quickstart.out" "$tmp/quickstart.out" || fail "wrong output for quickstart"
page=$tmp/stackvm/usr/share/man/man1/stackvm.1.gz
MANPAGER=cat MANWIDTH=80 man -l "$page" >"$tmp/page" 2>"$tmp/page.err" ||
  { cat "$tmp/page.err"; fail "man -l failed"; }
grep -q 'stackvm' "$tmp/page" || fail "page does not show stackvm"
grep -q "stackvm $version" "$tmp/page" || fail "page footer lacks version $version"

# The shared library, with the shlibs file that lets packages built against
# it depend on this version or later, and ldconfig run at install.
[ "$(field libstackvm1 Section)" = libs ] || fail "libstackvm1: wrong Section"
depends_on libstackvm1 libc6 || fail "libstackvm1: Depends lacks libc6"
depends_on libstackvm1 libstdc++6 || fail "libstackvm1: Depends lacks libstdc++6"
expect_files libstackvm1 <<LIST
./usr/$libdir/libstackvm.so.1
./usr/$libdir/libstackvm.so.$version
./usr/share/doc/libstackvm1/copyright
LIST
[ "$(readlink "$tmp/libstackvm1/usr/$libdir/libstackvm.so.1")" = "libstackvm.so.$version" ] ||
  fail "libstackvm.so.1 does not link to libstackvm.so.$version"
dpkg-deb -e "$(deb libstackvm1)" "$tmp/libstackvm1.control"
[ "$(cat "$tmp/libstackvm1.control/shlibs")" = "libstackvm 1 libstackvm1 (>= $version)" ] ||
  fail "libstackvm1: wrong shlibs: $(cat "$tmp/libstackvm1.control/shlibs")"
grep -q ldconfig "$tmp/libstackvm1.control/postinst" || fail "libstackvm1 runs no ldconfig"

# What building against it takes, for this very version of the library.
# The export names the build type its targets were built in.
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr 'A-Z' 'a-z')
config=${config:-noconfig}
[ "$(field libstackvm-dev Section)" = libdevel ] || fail "libstackvm-dev: wrong Section"
[ "$(field libstackvm-dev Depends)" = "libstackvm1 (= $version)" ] ||
  fail "libstackvm-dev: Depends is '$(field libstackvm-dev Depends)'"
expect_files libstackvm-dev <<LIST
./usr/include/stackvm.h
./usr/include/stackvm.hpp
./usr/$libdir/cmake/stackvm/stackvmConfig.cmake
./usr/$libdir/cmake/stackvm/stackvmConfigVersion.cmake
./usr/$libdir/cmake/stackvm/stackvmTargets-$config.cmake
./usr/$libdir/cmake/stackvm/stackvmTargets.cmake
./usr/$libdir/libstackvm.a
./usr/$libdir/libstackvm.so
./usr/$libdir/pkgconfig/stackvm.pc
./usr/share/doc/libstackvm-dev/copyright
LIST

# Both unpacked in one root, as dpkg would install them: a C program
# compiles against the headers, links with -lstackvm and runs.
root=$tmp/devroot
dpkg-deb -x "$(deb libstackvm1)" "$root"
dpkg-deb -x "$(deb libstackvm-dev)" "$root"
# shellcheck disable=SC2086 # the flags are lists of words
if ! "${CC:-cc}" ${CFLAGS-} -std=c99 -DSTACKVM_EXPECTED_VERSION="\"$version\"" -I "$root/usr/include" \
  "$source/tests/consumer/check.c" -o "$tmp/check" -L "$root/usr/$libdir" -lstackvm ${LDFLAGS-} \
  >"$tmp/cc.log" 2>&1; then
  cat "$tmp/cc.log"
  fail "the C program does not build against libstackvm-dev"
fi
needs_libstackvm "$tmp/check" || fail "the C program does not load libstackvm.so.1"
LD_LIBRARY_PATH=$root/usr/$libdir "$tmp/check" || fail "the C program exited with status $?"
# The packaged stackvm.pc finds its prefix from where it lies.
if command -v pkg-config >/dev/null 2>&1; then
  pc() { PKG_CONFIG_LIBDIR=$root/usr/$libdir/pkgconfig PKG_CONFIG_PATH='' pkg-config "$@" stackvm; }
  [ "$(pc --modversion)" = "$version" ] || fail "stackvm.pc gives version $(pc --modversion)"
  [ "$(cd "$(pc --variable=libdir)" && pwd -P)" = "$(cd "$root/usr/$libdir" && pwd -P)" ] ||
    fail "stackvm.pc's libdir is $(pc --variable=libdir)"
  [ "$(cd "$(pc --variable=includedir)" && pwd -P)" = "$(cd "$root/usr/include" && pwd -P)" ] ||
    fail "stackvm.pc's includedir is $(pc --variable=includedir)"
else
  echo "note: pkg-config not found; stackvm.pc not read"
fi

# The Python module, where Python 3 finds a Debian package's modules.
if [ -f "$(deb python3-stackvm)" ]; then
  p=python3-stackvm
  [ "$(field $p Section)" = python ] || fail "$p: wrong Section"
  depends_on $p python3 || fail "$p: Depends lacks python3"
  depends_on $p python3-numpy || fail "$p: Depends lacks python3-numpy"
  dpkg-deb -x "$(deb $p)" "$tmp/$p"
  (cd "$tmp/$p" && find . ! -type d | LC_ALL=C sort) >"$tmp/$p.files"
  grep -v -e '^\./usr/lib/python3/dist-packages/' -e "^\./usr/share/doc/$p/copyright\$" "$tmp/$p.files" &&
    fail "$p holds files outside usr/lib/python3/dist-packages"
  grep -q '^\./usr/lib/python3/dist-packages/stackvm[/.]' "$tmp/$p.files" ||
    fail "$p holds no module stackvm"
  cmp -s "$tmp/$p/usr/share/doc/$p/copyright" "$source/LICENSE" || fail "$p's copyright is not LICENSE"
  # dpkg-shlibdeps knows nothing of libstackvm1 until it is installed, and
  # CPack lets it pass over what it does not know.
  while read -r file; do
    if readelf -h "$tmp/$p/$file" >/dev/null 2>&1 && needs_libstackvm "$tmp/$p/$file"; then
      depends_on $p libstackvm1 || fail "$file loads libstackvm.so.1, but $p does not depend on libstackvm1"
    fi
  done <"$tmp/$p.files"
  # Debian's own python3 loads it from there and runs a program.
  if [ -x /usr/bin/python3 ]; then
    PYTHONPATH=$tmp/$p/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
      'import stackvm; r, o = stackvm.compile("DUP MUL").run([3, -4]); assert r.tolist() == [9, 16] and o.tolist() == [0, 0]' ||
      fail "the packaged module does not run"
  fi
fi
echo "ok: $(tr '\n' ' ' <"$tmp/debs")"
