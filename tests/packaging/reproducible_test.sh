#!/usr/bin/env bash
# Two builds of the source tree, in folders of different names and depths
# and under different umasks, each packaged with no SOURCE_DATE_EPOCH
# given, must make the same Debian package byte for byte; and in a git
# checkout every time the package holds must be the last commit's.
#   reproducible_test.sh SOURCE_DIR GENERATOR [CMAKE_ARGUMENTS...]
set -euo pipefail
source=$1 generator=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
unset SOURCE_DATE_EPOCH

# build FOLDER UMASK: configures, builds and packages into FOLDER/out.
build() {
  local folder=$1 mask=$2
  if ! (
    umask "$mask"
    cmake -S "$source" -B "$folder" -G "$generator" -DRATELOCK_TESTS=OFF \
      "${@:3}" &&
      cmake --build "$folder" &&
      cpack -G DEB -B "$folder/out" --config "$folder/CPackConfig.cmake"
  ) >"$work/log" 2>&1; then
    cat "$work/log" >&2  # not into the caller's capture
    fail "the build in $folder failed"
  fi
  ls "$folder"/out/*.deb
}
first=$(build "$work/a" 022 "$@")
second=$(build "$work/elsewhere/b" 002 "$@")

if ! cmp "$first" "$second"; then
  diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$second") || true
  fail "two builds made different packages"
fi

# Every time in the package: its ar members', and those of each file in
# its control and data archives.
times() {
  local package=$1 offset=8 size header
  size=$(stat -c %s "$package")
  while [ "$offset" -lt "$size" ]; do
    # head reads the file itself and tail all of head's output: no pipe is
    # closed early, which under pipefail would end the script unannounced.
    header=$(head -c $((offset + 60)) "$package" | tail -c 60)
    echo "${header:0:16}" "${header:16:12}" | tr -s ' ' | sed 's/ $//'
    local length=${header:48:10}
    length=${length// /}
    offset=$((offset + 60 + length + length % 2))
  done
  for part in --ctrl-tarfile --fsys-tarfile; do
    dpkg-deb "$part" "$package" |
      TZ=UTC tar -tv --full-time | awk '{ print $6, "@" $4 "_" $5 }'
  done
}
if epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  at=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d_%H:%M:%S')
  times "$first" >"$work/times"
  # ar gives its members' times in seconds, tar as a date.
  if grep -v -e " $epoch\$" -e "@$at\$" "$work/times"; then
    fail "the times above are not the last commit's ($epoch, $at)"
  fi
fi
echo "PASSED: two builds made $(basename "$first") byte for byte the same"
