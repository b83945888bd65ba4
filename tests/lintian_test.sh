#!/usr/bin/env bash
# Makes the build's Debian package and runs lintian on it: no error and no
# warning, except the two that the default maintainer's placeholder address
# earns (a packager sets RATELOCK_MAINTAINER to a real one).
#   lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >/dev/null
package=$(ls "$work"/*.deb)
# With --fail-on none, any status but 0 means lintian itself failed.
status=0
lintian --fail-on none --tag-display-limit 0 "$package" >"$work/report" \
  2>"$work/errors" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/errors" >&2
  echo "FAILED: lintian did not run (status $status)"
  exit 1
fi
maintainer=$(dpkg-deb -f "$package" Maintainer)
allowed='^$'
if [[ $maintainer == *"@localhost>" ]]; then
  allowed='^[EW]: ratelock: bogus-mail-host(-in-debian-changelog)? '
  grep -Eq "$allowed" "$work/report" ||
    { echo "FAILED: lintian said nothing of the placeholder address"; exit 1; }
fi
if grep -E '^[EW]: ' "$work/report" | grep -Ev "$allowed"; then
  echo "FAILED: lintian has the complaints above about $(basename "$package")"
  exit 1
fi
echo "PASSED: lintian on $(basename "$package")"
