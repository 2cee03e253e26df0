#!/bin/sh
# Builds the Debian package from a build tree, unpacks it and checks that it
# holds exactly the installed files, that its binary runs on its own and that
# its manual page reads.
#   package_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION
# Exits 77, which CTest counts as skipped, where the Debian tools or man are
# missing.
set -eu
cpack=$1 build=$2 source=$3 version=$4

for tool in dpkg-deb dpkg-shlibdeps man; do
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
deb=$tmp/out/stackvm_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$tmp/out"; fail "no $(basename "$deb")"; }

[ "$(dpkg-deb -f "$deb" Package)" = stackvm ] || fail "wrong Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "wrong Version field"
# Filled in by dpkg-shlibdeps; at the least the C library.
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6"

dpkg-deb -x "$deb" "$tmp/root"
(cd "$tmp/root" && find . | LC_ALL=C sort) >"$tmp/files"
cat >"$tmp/expected" <<'LIST'
.
./usr
./usr/bin
./usr/bin/stackvm
./usr/share
./usr/share/doc
./usr/share/doc/stackvm
./usr/share/doc/stackvm/copyright
./usr/share/man
./usr/share/man/man1
./usr/share/man/man1/stackvm.1.gz
LIST
diff -u "$tmp/expected" "$tmp/files" || fail "unexpected file list"
cmp -s "$tmp/root/usr/share/doc/stackvm/copyright" "$source/LICENSE" || fail "copyright is not LICENSE"

"$tmp/root/usr/bin/stackvm" <"$source/examples/quickstart.txt" >"$tmp/quickstart.out" ||
  fail "stackvm exited with status $?"
diff -u "$source/examples/quickstart.out" "$tmp/quickstart.out" || fail "wrong output for quickstart"

page=$tmp/root/usr/share/man/man1/stackvm.1.gz
MANPAGER=cat MANWIDTH=80 man -l "$page" >"$tmp/page" 2>"$tmp/page.err" ||
  { cat "$tmp/page.err"; fail "man -l failed"; }
grep -q 'stackvm' "$tmp/page" || fail "page does not show stackvm"
grep -q "stackvm $version" "$tmp/page" || fail "page footer lacks version $version"
echo "ok: $(basename "$deb")"
