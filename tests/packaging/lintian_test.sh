#!/usr/bin/env bash
# Makes the build's Debian package and runs lintian on it, informational
# tags and overridden ones shown: it may report nothing but the overrides
# that packaging/debian/lintian-overrides* document, in use for each
# program and for the Static-Built-Using field where the package has one,
# and the two complaints that the default maintainer's placeholder address
# earns (a packager sets RATELOCK_MAINTAINER to a real one). Of a
# build whose programs are linked dynamically (the sanitizers' one, not
# a package that is shipped) only errors and warnings count: lintian's
# informational hardening hints are no concern of a test build.
# And the package's Installed-Size is the one dpkg-gencontrol (of dpkg-dev,
# which lintian needs) gives its files, as in a Debian build.
#   lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >/dev/null
package=$(ls "$work"/*.deb)
# With --fail-on none, any status but 0 means lintian itself failed.
status=0
lintian --fail-on none --display-info --show-overrides --tag-display-limit 0 \
  "$package" >"$work/report" 2>"$work/errors" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/errors" >&2
  fail "lintian did not run (status $status)"
fi
cat "$work/report"

# N: lines are the override's own comment, shown beside each use of it.
allowed=('^N: ' '^O: ratelock: statically-linked-binary \[usr/bin/RATE(HI|MID|LO)\]$')
maintainer=$(dpkg-deb -f "$package" Maintainer)
if [[ $maintainer == *"@localhost>" ]]; then
  placeholder='^E: ratelock: bogus-mail-host(-in-debian-changelog)? '
  grep -Eq "$placeholder" "$work/report" ||
    fail "lintian said nothing of the placeholder address"
  allowed+=("$placeholder")
fi
if [ -n "$(dpkg-deb -f "$package" Static-Built-Using)" ]; then
  field='O: ratelock: unknown-field Static-Built-Using'
  grep -Fqx "$field" "$work/report" ||
    fail "the override of lintian's word on Static-Built-Using is not used"
  allowed+=("^$field\$")
fi
if dpkg-deb -c "$package" | grep ' \./usr/share/lintian/overrides/ratelock$' >/dev/null; then
  for program in RATEHI RATEMID RATELO; do
    grep -Fqx "O: ratelock: statically-linked-binary [usr/bin/$program]" \
      "$work/report" || fail "the override is not used for $program"
  done
else
  echo "programs linked dynamically: only errors and warnings count"
  allowed+=('^[INPO]: ')
fi
grep -v -E "$(IFS='|'; echo "${allowed[*]}")" "$work/report" >"$work/others" || true
if [ -s "$work/others" ]; then
  cat "$work/others"
  fail "lintian reports the above of $(basename "$package")"
fi

# dpkg-gencontrol's count of the package's files, unpacked into the tree of
# a Debian build, whose DEBIAN folder is there (empty, with no maintainer
# scripts) when it counts.
mkdir -p "$work/source/debian/ratelock/DEBIAN"
dpkg-deb -x "$package" "$work/source/debian/ratelock"
cat >"$work/source/debian/control" <<'CONTROL'
Source: ratelock
Maintainer: ratelock maintainers <ratelock@localhost>

Package: ratelock
Architecture: any
Description: the package under test
 Its fields are not compared; only the count of its files is.
CONTROL
cat >"$work/source/debian/changelog" <<'CHANGELOG'
ratelock (0) unstable; urgency=medium

  * The count of the package's files.

 -- ratelock maintainers <ratelock@localhost>  Thu, 01 Jan 1970 00:00:00 +0000
CHANGELOG
counted=$(cd "$work/source" && dpkg-gencontrol -pratelock -Pdebian/ratelock -O 2>"$work/errors" |
  sed -n 's/^Installed-Size: //p') || true
[ -n "$counted" ] || {
  cat "$work/errors" >&2
  fail "dpkg-gencontrol gave no Installed-Size"
}
named=$(dpkg-deb -f "$package" Installed-Size)
[ "$named" = "$counted" ] ||
  fail "Installed-Size: $named, where dpkg-gencontrol counts $counted"
echo "PASSED: lintian on $(basename "$package"), Installed-Size $named as dpkg counts it"
