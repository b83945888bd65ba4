#!/usr/bin/env bash
# Makes the package of a build, unpacks it into a temporary root as an
# installer would, and runs RATEHI from there on the example node folder.
#   package_test.sh deb|zip|dos BUILD_DIR EXAMPLES_DIR [EMULATOR [ARCH [musl]]]
# (dos: the DOS build's ZIP, run by an emulator that takes a .COM file;
# ARCH: the Architecture a .deb must name; musl: its programs are the
# static musl ones)
set -euo pipefail
kind=$1 build=$2 examples=$3 emulator=${4:-} architecture=${5:-} libc=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

generator=${kind^^}
[ "$kind" = dos ] && generator=ZIP
cpack -G "$generator" -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null
mkdir "$work/root" "$work/node"
case $kind in
  deb)
    package=$(ls "$work"/out/*.deb)
    for field in Package Version Architecture Maintainer Description Section; do
      [ -n "$(dpkg-deb -f "$package" "$field")" ] || fail "no $field field"
    done
    if [ -n "$architecture" ]; then
      named=$(dpkg-deb -I "$package" | sed -n 's/^ Architecture: //p')
      [ "$named" = "$architecture" ] ||
        fail "Architecture: $named, not $architecture"
    fi
    dpkg-deb -x "$package" "$work/root"
    for name in copyright changelog.gz; do
      [ -f "$work/root/usr/share/doc/ratelock/$name" ] || fail "no $name"
    done
    program=$work/root/usr/bin/RATEHI
    for name in RATEHI RATEMID RATELO; do
      [ -x "$work/root/usr/bin/$name" ] || fail "no $name"
      gzip -t "$work/root/usr/share/man/man1/$name.1.gz" || fail "no $name(1)"
      # Static, with musl: no loader to name, and none of glibc's start-up,
      # which always reads its tunables from the environment.
      if [ "$libc" = musl ] &&
        grep -q -a -e GLIBC_TUNABLES -e '/lib/ld-' "$work/root/usr/bin/$name"; then
        fail "$name holds glibc or wants a loader"
      fi
    done
    ;;
  zip | dos)
    package=$(ls "$work"/out/*.zip)
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$package" "$work/root"
    extension=exe
    [ "$kind" = dos ] && extension=COM
    for name in RATEHI.$extension RATEMID.$extension RATELO.$extension \
      README.TXT LICENSE.TXT; do
      [ -f "$work/root/$name" ] || fail "no $name at the top of the ZIP"
    done
    for text in README.TXT LICENSE.TXT; do
      [ "$(grep -c $'\r$' "$work/root/$text")" = "$(wc -l <"$work/root/$text")" ] ||
        fail "$text has lines without CR LF"
    done
    grep -q 'EXIT STATUS' "$work/root/README.TXT" ||
      fail "README.TXT is not the manual page"
    program=$work/root/RATEHI.$extension
    ;;
esac

cp "$examples/node1/dorinfo1.def" "$work/node/"
status=0
printed=$(cd "$work/node" && $emulator "$program" 2>&1) || status=$?
[ "$status" = 0 ] || fail "status $status"
[ -z "$printed" ] || fail "printed: $printed"
# DOS writes a file it creates in upper case.
output=$(ls "$work"/node/dorinfo2.def "$work"/node/DORINFO2.DEF 2>/dev/null || true)
[ -n "$output" ] || fail "no output"
[ "$(sed -n 5p "$output")" = $'38400 BAUD,N,8,1\r' ] ||
  fail "line 5 of the output: $(sed -n 5p "$output" | od -c)"
echo "PASSED: $(basename "$package")"
