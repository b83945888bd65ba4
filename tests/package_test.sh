#!/usr/bin/env bash
# Makes the package of a build, unpacks it into a temporary root as an
# installer would, and runs RATEHI from there on the example node folder;
# or (install) installs the build as `cmake --install` would.
#   package_test.sh deb|install|zip|dos BUILD_DIR EXAMPLES_DIR [EMULATOR [ARCH [musl]]]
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

mkdir "$work/root" "$work/node"
case $kind in
  deb) cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null ;;
  zip | dos) cpack -G ZIP -B "$work/out" --config "$build/CPackConfig.cmake" >/dev/null ;;
  install)
    DESTDIR=$work/root cmake --install "$build" --prefix /usr/local >/dev/null
    ;;
esac

# What a Linux installation holds under PREFIX: each program and its manual
# page under the upper-case name and, as links, the lower-case one; and
# what else is named after the prefix, one path a line (a link as
# "path -> target").
linux_contents() {
  local prefix=$1 program
  shift
  for program in RATEHI RATEMID RATELO; do
    echo "$prefix/bin/$program"
    echo "$prefix/bin/${program,,} -> $program"
    [ "$program" = RATEHI ] || echo "$prefix/share/man/man1/$program.1.gz -> RATEHI.1.gz"
    echo "$prefix/share/man/man1/${program,,}.1.gz -> RATEHI.1.gz"
  done
  echo "$prefix/share/man/man1/RATEHI.1.gz"
  for path in "$@"; do echo "$prefix/$path"; done
}
# The files and links under the root, in the same form.
installed() {
  (cd "$work/root" && find . -type f -printf '%P\n' -o -type l -printf '%P -> %l\n')
}
# A Linux program as it should ship: stripped, and without the compiler's
# .comment, which nothing reads.
check_stripped() {
  local sections
  sections=$(readelf -S -W "$1") || fail "$1 is no ELF program"
  if grep -q -e ' \.symtab ' -e ' \.comment ' <<<"$sections"; then
    fail "$1 is not stripped: $(grep -o -e ' \.symtab ' -e ' \.comment ' <<<"$sections" | tr -d '\n')"
  fi
}

case $kind in
  deb | install)
    if [ "$kind" = deb ]; then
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
      prefix=usr
      # The Debian-only files come with the package alone.
      expected=$(linux_contents usr share/doc/ratelock/changelog.gz \
        share/doc/ratelock/copyright share/lintian/overrides/ratelock)
    else
      package="cmake --install"
      prefix=usr/local
      expected=$(linux_contents usr/local)
    fi
    if ! diff <(sort <<<"$expected") <(installed | sort) >"$work/diff"; then
      cat "$work/diff" >&2
      fail "$package installs other files than those (<) expected"
    fi
    gzip -t "$work/root/$prefix/share/man/man1/RATEHI.1.gz" ||
      fail "no manual page"
    for name in RATEHI RATEMID RATELO; do
      check_stripped "$work/root/$prefix/bin/$name"
      # Static, with musl: no loader to name, and none of glibc's start-up,
      # which always reads its tunables from the environment.
      if [ "$libc" = musl ] &&
        grep -q -a -e GLIBC_TUNABLES -e '/lib/ld-' "$work/root/$prefix/bin/$name"; then
        fail "$name holds glibc or wants a loader"
      fi
    done
    # By its lower-case name, through the link.
    program=$work/root/$prefix/bin/ratehi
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
