#!/usr/bin/env bash
# Makes the build's Debian package and runs lintian on it, informational
# tags and overridden ones shown: it may report nothing but the override
# that packaging/debian/lintian-overrides documents, in use for each
# program, and the two complaints that the default maintainer's placeholder
# address earns (a packager sets RATELOCK_MAINTAINER to a real one). Of a
# build whose programs are linked dynamically (the sanitizers' one, not
# a package that is shipped) only errors and warnings count: lintian's
# informational hardening hints are no concern of a test build.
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
echo "PASSED: lintian on $(basename "$package")"
