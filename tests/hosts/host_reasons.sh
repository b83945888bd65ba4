#!/usr/bin/env bash
# The folders are laid out by functions that run_both is handed by name.
# shellcheck disable=SC2317
# What the -v line says of real faults of the host, end to end on the built
# programs: the node's folder, the reason, and the system's own words after
# it where the system refused a call. Each case is run with and without -v,
# and the two runs must end alike: the same status and the same files.
#   host_reasons.sh CASE PROGRAM_DIR EXAMPLES_DIR
# Exits 0 when the case held, 77 when the machine cannot set the fault up
# (the reason is printed), anything else when it failed.
set -euo pipefail

case_name=$1
programs=$2
examples=$3

work=$(mktemp -d)
cleanup() {
  chmod -R u+rwX "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*"
  exit 77
}

# What a folder holds: each entry's name, type, mode and content.
contents() {
  local entry
  for entry in "$1"/* "$1"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    printf '%s %s ' "${entry##*/}" "$(stat -c %F.%a "$entry")"
    if [ -f "$entry" ] && [ -r "$entry" ] && [ ! -L "$entry" ]; then
      sha256sum <"$entry"
    else
      echo
    fi
  done
}

# Runs RATEHI in a folder that lay_out "$@" makes, once without -v and once
# with it, each time in a fresh folder of the same path; the rest of the
# arguments are the limit or user the program runs under. Fails unless both
# end alike. Leaves the line in $line and the folder's name, as the host
# writes it, in $folder.
line=""
folder=""
run_both() {
  local lay_out=$1
  shift
  local node=$work/node status quiet_status quiet_files printed
  for verbose in no yes; do
    rm -rf "$node"
    mkdir "$node"
    "$lay_out" "$node"
    local arguments=()
    [ "$verbose" = no ] || arguments=(-v)
    status=0
    printed=$(cd "$node" &&
      timeout 60 "$@" "$work/RATEHI" "${arguments[@]}" 2>&1) || status=$?
    if [ "$verbose" = no ]; then
      [ -z "$printed" ] || fail "a run without -v printed: $printed"
      quiet_status=$status
      quiet_files=$(contents "$node")
    else
      [ "$status" = "$quiet_status" ] ||
        fail "status $status with -v, $quiet_status without"
      [ "$(contents "$node")" = "$quiet_files" ] ||
        fail "the files differ with -v"
      line=$printed
    fi
  done
  folder=$(cd "$node" && pwd -P)
  [ "$status" = 255 ] || fail "status $status"
}

# Fails unless the line gives the folder and reason $1, and then the
# system's own words if $2 is "cause" or none if it is "none". Those words
# are the C library's (musl's differ from glibc's): only their presence is
# checked.
expect_line() {
  local start="RATEHI: $folder: not written: $1"
  case $2 in
    none) [ "$line" = "$start" ] || fail "the line is: $line" ;;
    cause)
      [[ "$line" == "$start: "?* ]] || fail "the line is: $line"
      [[ "$line" != *$'\n'* ]] || fail "more than a line: $line"
      ;;
  esac
  echo "ok: $line"
}

# The programs run from a folder every user may read.
chmod 755 "$work"
cp "$programs/RATEHI" "$work/RATEHI"
chmod 755 "$work/RATEHI"
node_file=$examples/node1/dorinfo1.def

with_input() { cp "$node_file" "$1/dorinfo1.def"; }

missing_input() {
  empty() { :; }
  run_both empty
  expect_line "dorinfo1.def is missing" none
}

# No inode left on a tmpfs: the create is refused, as the recipes delete
# the old copy before each run.
no_free_inode() {
  unshare -m true 2>/dev/null || skip "no private mount namespace (unshare -m)"
  local status=0
  mkdir "$work/node"
  # The script is the child's own: its $1 is meant for it.
  # shellcheck disable=SC2016
  line=$(unshare -m bash -c '
    set -e
    mount -t tmpfs -o size=64k,nr_inodes=2 tmpfs "$1" 2>/dev/null || exit 77
    cd "$1"
    cp "$2" dorinfo1.def
    quiet=0
    "$3" || quiet=$?
    [ ! -e dorinfo2.def ] || exit 98
    loud=0
    "$3" -v 2>&1 || loud=$?
    [ "$quiet" = 255 ] && [ "$loud" = 255 ] || exit 97
    [ ! -e dorinfo2.def ] || exit 98' _ "$work/node" "$node_file" \
    "$work/RATEHI") || status=$?
  case $status in
    0) ;;
    77) skip "cannot mount a tmpfs here" ;;
    97) fail "a status other than 255: $line" ;;
    98) fail "an output was made" ;;
    *) fail "status $status: $line" ;;
  esac
  folder=$(cd "$work/node" && pwd -P)
  expect_line "the disk is full" cause
}

too_few_handles() {
  if readelf -d "$programs/RATEHI" | grep NEEDED >/dev/null; then
    skip "a dynamically linked build cannot start without free descriptors"
  fi
  local limit
  # 3: none for the input; 4: the input's, and none for the listing.
  for limit in 3 4; do
    run_both with_input prlimit --nofile="$limit"
    expect_line "no file handle was left for the run" cause
  done
}

output_a_folder() {
  lay_out() {
    with_input "$1"
    mkdir "$1/dorinfo2.def"
  }
  run_both lay_out
  expect_line "dorinfo2.def is a folder" cause
}

output_a_hard_link() {
  lay_out() {
    with_input "$1"
    ln "$1/dorinfo1.def" "$1/dorinfo2.def"
  }
  run_both lay_out
  expect_line "dorinfo2.def may be dorinfo1.def under another name" none
}

output_a_symbolic_link() {
  lay_out() {
    with_input "$1"
    ln -s dorinfo1.def "$1/dorinfo2.def"
  }
  run_both lay_out
  expect_line "dorinfo2.def is a link, or has another name" cause
}

# Root may write a file nobody may write: the run refuses it all the same.
read_only_output() {
  lay_out() {
    with_input "$1"
    printf 'locked\r\n' >"$1/dorinfo2.def"
    chmod 444 "$1/dorinfo2.def"
  }
  run_both lay_out
  if [ "$(id -u)" = 0 ]; then
    expect_line "dorinfo2.def is read-only" none
  else
    expect_line "dorinfo2.def is read-only" cause
  fi
}

unprivileged() {
  local nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  "${nobody[@]}" true 2>/dev/null || skip "cannot switch to user 65534"
  read_only() {
    with_input "$1"
    chmod 777 "$1"
    printf 'locked\r\n' >"$1/dorinfo2.def"
    chmod 444 "$1/dorinfo2.def"
  }
  run_both read_only "${nobody[@]}"
  expect_line "dorinfo2.def is read-only" cause
  others() {
    read_only "$1"
    chmod 644 "$1/dorinfo2.def"
  }
  run_both others "${nobody[@]}"
  expect_line "dorinfo2.def may not be written by this user" cause
  closed() {
    with_input "$1"
    chmod 555 "$1"
  }
  run_both closed "${nobody[@]}"
  expect_line "dorinfo2.def cannot be made in the folder: no access" cause
}

# A door that holds a read lock on the output past the wait: the run
# cannot know whose lock it is. A POSIX record lock and an open file
# description lock count; one taken with flock is not seen, and the run
# writes the file.
locked_by_another_program() {
  command -v python3 >/dev/null || skip "no python3"
  lock_kind=""
  lay_out() {
    with_input "$1"
    printf 'the last copy\r\n' >"$1/dorinfo2.def"
    # Held for 30 seconds, after a byte on standard output says it is.
    python3 -c '
import fcntl, os, struct, sys, time
f = open(sys.argv[2], "rb")
if sys.argv[1] == "posix":
    fcntl.lockf(f, fcntl.LOCK_SH)
elif sys.argv[1] == "ofd":
    # struct flock: type, whence, start, length, pid.
    fcntl.fcntl(f, fcntl.F_OFD_SETLK,
                struct.pack("hh4xqqi4x", fcntl.F_RDLCK, 0, 0, 0, 0))
else:
    fcntl.flock(f, fcntl.LOCK_SH)
os.write(1, b"x")
time.sleep(30)' "$lock_kind" "$1/dorinfo2.def" >"$work/locked" &
    holders+=($!)
    local tries
    for ((tries = 0; tries < 100; tries++)); do
      [ ! -s "$work/locked" ] || break
      sleep 0.1
    done
    [ -s "$work/locked" ] || fail "the $lock_kind lock was not taken"
    : >"$work/locked"
  }
  # Each run has a folder laid out anew, and a holder of its own.
  holders=()
  trap 'kill "${holders[@]}" 2>/dev/null || true; cleanup' EXIT
  for lock_kind in posix ofd; do
    run_both lay_out
    expect_line "dorinfo2.def is held by another program or run" none
  done
  lock_kind=flock
  mkdir "$work/flocked"
  lay_out "$work/flocked"
  [ "$(cd "$work/flocked" && "$work/RATEHI"; echo $?)" = 0 ] ||
    fail "a flock lock stopped the run"
  echo "ok: a flock lock is not seen"
}

# Pseudo-files that state no length and read past it, or refuse the read.
pseudo_file_inputs() {
  local file
  for file in /proc/self/status /proc/self/pagemap /proc/self/mem; do
    [ -e "$file" ] || skip "no $file"
    lay_out() { ln -s "$file" "$1/dorinfo1.def"; }
    run_both lay_out
    expect_line "dorinfo1.def is a pseudo-file, not a file on a disk" \
      "$([ "$file" = /proc/self/status ] && echo none || echo cause)"
  done
}

"$case_name"
echo "PASSED: $case_name"
