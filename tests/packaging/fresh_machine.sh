#!/usr/bin/env bash
# The README's promise on a fresh Debian 12: in a minimal chroot whose apt
# has no package lists yet, the README's install block, run as written,
# installs the prerequisites; a clean clone of the commit under test runs
# its run block (RATEHI's exit status and the rewritten rate line) and its
# test block (all the tests pass) as written; the Windows and DOS presets,
# given only the compilers docs/BUILDING.md names, configure and build their
# programs; and the chroot's Debian package is byte for byte the one this
# machine builds from the same commit. The README marks each of the three
# blocks with a comment line just above it: <!-- setup: install -->,
# <!-- setup: run --> and <!-- setup: test -->.
#   fresh_machine.sh              that test, of the commit checked out here
#   fresh_machine.sh --whole-ci   all of .ci/run in such a chroot instead,
#                                 with nothing installed but minbase
# Needs root and mmdebstrap. The chroot comes from the Debian mirror that
# this machine's apt uses. Nothing is kept between runs but the downloaded
# .debs, in RATELOCK_FRESH_MACHINE_CACHE (default
# /var/cache/ratelock-fresh-machine; empty: none): apt checks each against
# the fresh package lists and takes it only in place of the same download,
# so the cache saves time and hides no missing step.
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Runs a step (with -e in force: not in a condition), then prints how long
# it took.
step() {
  local name=$1 start status tenths
  shift
  echo "== $name"
  start=$(date +%s%N)
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  tenths=$((($(date +%s%N) - start) / 100000000))
  echo "== $name: $((tenths / 10)).$((tenths % 10)) s$(
    [ "$status" = 0 ] || echo ", failed with $status")"
  return "$status"
}

# Runs a command with its output in file $1, shown only when it fails.
logged() {
  local log=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    tail -n 60 "$log"
    echo "FAILED ($status): $*" >&2
  fi
  return "$status"
}

# The stanzas of this machine's deb822 sources that serve bookworm, and its
# one-line sources for it, as mmdebstrap takes them.
debian_sources() {
  local out=$1 file
  : >"$out.sources"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        deb = 0; bookworm = 0; enabled = 1
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          field = tolower(lines[i]); sub(/:.*/, "", field)
          value = " " lines[i] " "; sub(/^[^:]*:/, "", value)
          if (field == "types" && value ~ /[ \t]deb[ \t]/) deb = 1
          if (field == "suites" && value ~ /[ \t]bookworm[-a-z]*[ \t]/) bookworm = 1
          if (field == "enabled" && value ~ /[ \t]no[ \t]/) enabled = 0
        }
        if (deb && bookworm && enabled) print
      }' "$file" >>"$out.sources"
  done
  [ ! -s "$out.sources" ] || echo "$out.sources"
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -n 's/^[[:space:]]*\(deb[[:space:]].*[[:space:]]bookworm.*\)/\1/p'
}

# This machine's wine servers of a chroot's builds are the chroot's
# processes; every process whose root is the chroot is ended by its id.
end_chroot_processes() {
  local root=$1 link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

here=$(cd "$(dirname "$0")/../.." && pwd)
mode=readme
[ "${1-}" != --whole-ci ] || mode=whole-ci

# The outer part: a folder for the chroot, and the rest in a mount namespace
# of its own, so that no mount made there is ever seen here. The chroot is
# removed from here, where nothing is mounted in it.
remove_work() {
  end_chroot_processes "$work/root"
  if grep -q " $work/" /proc/self/mountinfo; then
    echo "left $work in place: something is still mounted in it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
if [ "${1-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || fail "needs root (mmdebstrap, chroot and mounts)"
  command -v mmdebstrap >/dev/null || fail "needs mmdebstrap"
  commit=$(git -C "$here" rev-parse HEAD)
  if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
    echo "note: the work tree has changes; the commit $commit is tested"
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/fresh-machine.XXXXXX")
  trap remove_work EXIT
  status=0
  unshare --mount --propagation private \
    bash "$0" --inside "$mode" "$work" "$commit" || status=$?
  exit "$status"
fi
mode=$2 work=$3 commit=$4
root=$work/root
cache=${RATELOCK_FRESH_MACHINE_CACHE-/var/cache/ratelock-fresh-machine}

# Every mount is this namespace's, and is undone however the test ends.
unmount_all() {
  end_chroot_processes "$root"
  if [ -d "$root" ] && mountpoint -q "$root"; then
    umount -R "$root" || umount -R -l "$root"
  fi
}
trap unmount_all EXIT

# The host's own build of the commit, for the package's bytes, while the
# chroot is made.
if [ "$mode" = readme ]; then
  git clone -q "$here" "$work/host"
  git -C "$work/host" checkout -q --detach "$commit"
  (
    cd "$work/host"
    start=$(date +%s)
    {
      cmake --preset release -DRATELOCK_TESTS=OFF &&
        cmake --build --preset release &&
        (cd build/release && cpack -G DEB)
    } >"$work/host.log" 2>&1
    echo "$(($(date +%s) - start))" >"$work/host.seconds"
  ) &
  host_build=$!
fi

make_chroot() {
  local mirrors=() cache_hooks=()
  mapfile -t mirrors < <(debian_sources "$work/debian")
  [ ${#mirrors[@]} -gt 0 ] || fail "no Debian bookworm source in /etc/apt"
  if [ -n "$cache" ]; then
    mkdir -p "$cache"
    # shellcheck disable=SC2016 # "$1" is for mmdebstrap to expand
    cache_hooks=(--skip=essential/unlink
      --setup-hook='mkdir -p "$1"/var/cache/apt/archives/'
      --setup-hook="sync-in $cache /var/cache/apt/archives/"
      --customize-hook="sync-out /var/cache/apt/archives $cache")
  fi
  mmdebstrap --quiet --variant=minbase "${cache_hooks[@]}" bookworm "$root" \
    "${mirrors[@]}"
}
step "minbase chroot (mmdebstrap)" make_chroot

# /proc, /dev and /sys as on a machine; the root a mount point of its own,
# as unshare -m in the tests needs; apt's downloads into the cache.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
if [ -n "$cache" ]; then
  mount --bind "$cache" "$root/var/cache/apt/archives"
fi

# Runs a command in the chroot as root with a login's environment only.
in_chroot() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive ${CI+CI="$CI"} "$@" </dev/null
}

# Package lists, should mmdebstrap ever leave them: the README's install
# block must fetch its own.
emptied_lists() {
  rm -rf "$root"/var/lib/apt/lists/*
  if in_chroot apt-cache show --no-all-versions cmake >/dev/null 2>&1; then
    fail "apt still knows cmake with its package lists emptied"
  fi
}

# A clone of the commit, made here: the chroot has no git unless the
# README's line brings it.
clone_into() {
  git clone -q "$here" "$root$1"
  git -C "$root$1" checkout -q --detach "$commit"
}

step "apt without package lists" emptied_lists

if [ "$mode" = whole-ci ]; then
  # .ci/run installs all it needs itself; the DOS boot floppy stands beside
  # the clone, as the shared folder stands beside this one.
  clone_into /work/ratelock
  if [ -d "$here/../shared/dos" ]; then
    mkdir -p "$root/work/shared"
    cp -r "$here/../shared/dos" "$root/work/shared/dos"
  fi
  step ".ci/run, CI=true" in_chroot CI=true \
    bash /work/ratelock/.ci/run
  in_chroot apt-get -q autoclean >/dev/null
  exit 0
fi

# The README's three setup blocks, each found by the comment line above it.
clone_into /root/ratelock
readme=$root/root/ratelock/README.md
mkdir -p "$work/blocks"
for block in install run test; do
  awk -v marker="<!-- setup: $block -->" '
    $0 == marker { if (++markers == 1) state = 1; next }
    state == 1 { state = /^```sh[[:space:]]*$/ ? 2 : 9; next }
    state == 2 && /^```/ { state = 3; next }
    state == 2 { print }
    END { exit !(markers == 1 && state == 3) }' "$readme" >"$work/blocks/$block.sh" ||
    fail "the README has no single line '<!-- setup: $block -->' with a sh block just below"
  [ -n "$(tr -d '[:space:]' <"$work/blocks/$block.sh")" ] ||
    fail "the README's $block block is empty"
  cp "$work/blocks/$block.sh" "$root/root/"
  echo "$block block:"
  sed 's/^/  /' "$work/blocks/$block.sh"
done

# As a person would run the block, with apt's question answered; in the
# clone's folder, as the other two.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90yes"
step "the README's install block" logged "$work/install.log" \
  in_chroot bash -e -c "cd /root/ratelock && bash -e /root/install.sh"
rm "$root/etc/apt/apt.conf.d/90yes"

run_block() {
  local block=$1 status=0
  in_chroot bash -e -c "cd /root/ratelock && bash -e /root/$block.sh" \
    >"$work/$block.log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    tail -n 60 "$work/$block.log"
    fail "the README's $block block ended with $status"
  fi
}
step "the README's run block" run_block run
grep -Fx -e 'exit status: 0' -e '38400 BAUD,N,8,1^M$' "$work/run.log" ||
  true
grep -Fqx 'exit status: 0' "$work/run.log" ||
  fail "the run block did not print 'exit status: 0'"
grep -Fqx '38400 BAUD,N,8,1^M$' "$work/run.log" ||
  fail "the run block did not print the rewritten rate line"

step "the README's test block" run_block test
grep -E '^[0-9]+% tests passed' "$work/test.log" ||
  fail "the test block ran no tests"
sed -n '/^The following tests did not run:/,/^$/p' "$work/test.log"

# The same package bytes as this machine's build of the commit.
wait "$host_build" || {
  cat "$work/host.log" >&2
  fail "this machine's build of the commit failed"
}
echo "== this machine's release build and package: $(cat "$work/host.seconds") s"
chroot_deb=$root/root/ratelock/build/release/ratelock_1.0.0_amd64.deb
host_deb=$work/host/build/release/ratelock_1.0.0_amd64.deb
if ! cmp "$chroot_deb" "$host_deb"; then
  diff <(dpkg-deb -c "$host_deb") <(dpkg-deb -c "$chroot_deb") || true
  fail "the chroot's package differs from this machine's"
fi
echo "the chroot's $(basename "$chroot_deb") is this machine's, byte for byte"

# The cross presets with only the compilers that docs/BUILDING.md names
# for them.
compilers() {
  grep -ho -e 'g++-mingw-w64-[a-z0-9-]*[a-z0-9]' \
    -e 'libc6-dev-i386' -e 'lib32stdc++-[0-9]*-dev' \
    "$root/root/ratelock/docs/BUILDING.md" | sort -u
}
mapfile -t packages < <(compilers)
[ ${#packages[@]} -ge 4 ] || fail "docs/BUILDING.md names too few compilers: ${packages[*]}"
step "the compilers: ${packages[*]}" logged "$work/compilers.log" \
  in_chroot apt-get install -y --no-install-recommends "${packages[@]}"
for preset in windows windows-x86 dos; do
  step "preset $preset: the programs" logged "$work/$preset.log" \
    in_chroot bash -c "cd /root/ratelock && cmake --preset $preset &&
      cmake --build --preset $preset --target RATEHI RATEMID RATELO"
done
in_chroot apt-get -q autoclean >/dev/null
echo "PASSED: the README's commands on a fresh Debian 12"
