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
source=$(dirname "$examples")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

mkdir "$work/root" "$work/node"
case $kind in
  # The same programs may go into packages for more than one Debian
  # architecture (armhf and armel): ARCH picks the package's.
  deb) cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" \
    ${architecture:+-D "CPACK_DEBIAN_PACKAGE_ARCHITECTURE=$architecture"} >/dev/null ;;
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
  for path in "${documents[@]}" "$@"; do echo "$prefix/$path"; done
}
# The sysop's documents that go with a Linux installation, below
# share/doc/ratelock: the README, and as examples every node recipe, as it
# stands below the recipes' folder, and the example door file. Each one's
# source, by the same index, in sources.
documents=(share/doc/ratelock/README.md.gz share/doc/ratelock/examples/node1/dorinfo1.def)
sources=("$source/README.md" "$examples/node1/dorinfo1.def")
if [ "$kind" = deb ] || [ "$kind" = install ]; then
  recipes=$(sed -n 's/^set(CPACK_RATELOCK_RECIPES "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  [ -n "$recipes" ] || fail "no CPACK_RATELOCK_RECIPES in $build/CPackConfig.cmake"
  if [ -d "$recipes" ]; then
    while IFS= read -r -d '' recipe; do
      documents+=("share/doc/ratelock/examples/$recipe")
      sources+=("$recipes/$recipe")
    done < <(cd "$recipes" && find . -type f -printf '%P\0' | sort -z)
  fi
fi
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
      # The Debian-only files come with the package alone; the lintian
      # override, which says why the programs are static, only where they
      # are (no program header names a loader).
      debian=(share/doc/ratelock/changelog.gz share/doc/ratelock/copyright)
      readelf -l -W "$work/root/usr/bin/RATEHI" | grep 'Requesting program interpreter' >/dev/null ||
        debian+=(share/lintian/overrides/ratelock)
      expected=$(linux_contents usr "${debian[@]}")
      # Programs that hold musl name it, by its source package and the
      # version installed here, that of the processor's musl-dev (ARMv6
      # programs for armhf as for armel, with armel's); a package with
      # none linked in names none.
      built_using=$(dpkg-deb -f "$package" Static-Built-Using)
      if [ "$libc" = musl ]; then
        case $architecture in
          armhf | armel) musl="musl-dev:armel" ;;
          *) musl="musl-dev:${architecture:-amd64}" ;;
        esac
        # shellcheck disable=SC2016 # dpkg-query's fields, not the shell's
        installed=$(dpkg-query --show --showformat='${source:Package} (= ${source:Version})' "$musl") ||
          fail "dpkg does not know $musl"
        [ "$built_using" = "$installed" ] ||
          fail "Static-Built-Using: \"$built_using\", not \"$installed\" ($musl)"
      elif [ -n "$built_using" ]; then
        fail "Static-Built-Using: $built_using, for programs linked with no musl"
      fi
    else
      package="cmake --install"
      prefix=usr/local
      # The licence too, which the package has in its copyright file.
      documents+=(share/doc/ratelock/LICENSE)
      sources+=("$source/LICENSE")
      expected=$(linux_contents usr/local)
    fi
    if ! diff <(sort <<<"$expected") <(installed | sort) >"$work/diff"; then
      cat "$work/diff" >&2
      fail "$package installs other files than those (<) expected"
    fi
    gzip -t "$work/root/$prefix/share/man/man1/RATEHI.1.gz" ||
      fail "no manual page"
    # The documents are their sources, byte for byte, once unpacked.
    for i in "${!documents[@]}"; do
      document=$work/root/$prefix/${documents[$i]}
      if [[ $document == *.gz ]]; then
        gzip -d -c "$document" >"$work/document"
        document=$work/document
      fi
      cmp -s "$document" "${sources[$i]}" ||
        fail "$prefix/${documents[$i]} is not ${sources[$i]}"
    done
    for name in RATEHI RATEMID RATELO; do
      check_stripped "$work/root/$prefix/bin/$name"
      # Static, with musl: no loader to name, and none of glibc's start-up,
      # which always reads its tunables from the environment.
      if [ "$libc" = musl ] &&
        grep -q -a -e GLIBC_TUNABLES -e '/lib/ld-' "$work/root/$prefix/bin/$name"; then
        fail "$name holds glibc or wants a loader"
      fi
    done
    # Programs that hold musl carry its notice.
    if [ "$kind" = deb ] && [ "$libc" = musl ]; then
      grep -q 'Rich Felker' "$work/root/usr/share/doc/ratelock/copyright" ||
        fail "the copyright file lacks musl's notice"
    fi
    # By its lower-case name, through the link.
    program=$work/root/$prefix/bin/ratehi
    ;;
  zip | dos)
    package=$(ls "$work"/out/*.[zZ][iI][pP])
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$package" "$work/root"
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    [ -n "$version" ] || fail "no version in $build/CPackConfig.cmake"
    if [ "$kind" = dos ]; then
      extension=COM
      texts=(README.TXT LICENSE.TXT FILE_ID.DIZ)
      # What the DOS README.TXT must speak of, and what not.
      says=(386 "DOS 3.0" "IF ERRORLEVEL 1 GOTO END" DOSBox RATEHI.COM "$version")
      not=(.exe Debian wine)
      # A BBS's file area and DOS itself keep 8.3 names.
      name=$(basename "$package")
      [[ $name =~ ^[A-Z0-9_-]{1,8}\.ZIP$ ]] || fail "$name is no 8.3 name"
      while read -r member; do
        [[ $member =~ ^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$ ]] ||
          fail "$member in the ZIP is no 8.3 name"
      done < <(cd "$work/root" && find . -mindepth 1 -printf '%P\n')
      diz=$work/root/FILE_ID.DIZ
      [ "$(wc -l <"$diz")" -le 10 ] || fail "FILE_ID.DIZ has more than 10 lines"
      if tr -d '\r' <"$diz" | grep -n '.\{46\}'; then
        fail "FILE_ID.DIZ has the lines above, longer than 45 columns"
      fi
      grep -qF "$version" "$diz" || fail "FILE_ID.DIZ does not give the version"
    else
      extension=exe
      texts=(README.TXT LICENSE.TXT)
      # The ZIP's name says the programs' processor: x64 (8664) or x86
      # (14c), by the machine field of their PE header.
      pe=$(od -An -tu4 -j60 -N4 "$work/root/RATEHI.exe" | tr -d ' ')
      machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$work/root/RATEHI.exe" | tr -d ' ')
      case $machine in
        8664) bits=64 ;;
        014c) bits=32 ;;
        *) fail "RATEHI.exe is for machine $machine" ;;
      esac
      name=$(basename "$package")
      [ "$name" = "ratelock-$version-win$bits.zip" ] ||
        fail "$name holds $bits-bit programs"
      says=(Windows "$bits-bit Windows" RATEHI.exe "IF ERRORLEVEL 1 GOTO END" "$version")
      not=(.COM Debian DOSBox FIFO "man ")
    fi
    for name in RATEHI.$extension RATEMID.$extension RATELO.$extension "${texts[@]}"; do
      [ -f "$work/root/$name" ] || fail "no $name at the top of the ZIP"
    done
    # The licence, as DOS text.
    tr -d '\r' <"$work/root/LICENSE.TXT" | cmp -s - "$source/LICENSE" ||
      fail "LICENSE.TXT is not the licence"
    for text in "${texts[@]}"; do
      [ "$(grep -c $'\r$' "$work/root/$text")" = "$(wc -l <"$work/root/$text")" ] ||
        fail "$text has lines without CR LF"
      if LC_ALL=C grep -n '[^[:print:]'$'\r'']' "$work/root/$text"; then
        fail "$text has the lines above, not plain ASCII"
      fi
    done
    if tr -d '\r' <"$work/root/README.TXT" | grep -n '.\{79\}'; then
      fail "README.TXT has the lines above, wider than a DOS screen"
    fi
    for words in "${says[@]}"; do
      grep -qF -- "$words" "$work/root/README.TXT" ||
        fail "README.TXT does not say \"$words\""
    done
    for words in "${not[@]}"; do
      if grep -nF -- "$words" "$work/root/README.TXT"; then
        fail "README.TXT speaks of \"$words\" (above), not for its host"
      fi
    done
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
