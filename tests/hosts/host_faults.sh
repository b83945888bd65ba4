#!/usr/bin/env bash
# Real faults of the host, end to end on the built programs:
#   host_faults.sh CASE PROGRAM_DIR EXAMPLES_DIR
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

# Runs a program in folder $1 with a time bound; the rest of the arguments
# come before the program (a limit or a user). Prints the exit status; fails
# when the program printed anything.
run() {
  local folder=$1 program=$2
  shift 2
  local printed status=0
  printed=$(cd "$folder" && timeout 60 "$@" "$program" 2>&1) || status=$?
  [ -z "$printed" ] || fail "$program printed: $printed"
  echo "$status"
}

# A door file of many lines, so that the output spans many write-outs.
long_node_file() {
  local i
  for ((i = 0; i < 400; i++)); do
    printf 'THE CASTLE BBS\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n'
  done
}

# The full output of program for input file $1, from an unhindered run.
reference() {
  local input=$1 program=$2 folder
  folder=$(mktemp -d -p "$work")
  cp "$input" "$folder/dorinfo1.def"
  [ "$(run "$folder" "$programs/$program")" = 0 ] || fail "reference run"
  echo "$folder/dorinfo2.def"
}

# Fails unless file $1 is the first bytes of file $2.
expect_prefix() {
  local size
  size=$(stat -c %s "$1")
  cmp -s "$1" <(head -c "$size" "$2") || fail "$1 is not a prefix of the output"
}

full_disk() {
  unshare -m true 2>/dev/null || skip "no private mount namespace (unshare -m)"
  local node=$work/node input=$work/input
  mkdir "$node"
  long_node_file >"$input"
  local expected
  expected=$(reference "$input" RATEHI)
  # In a private mount namespace nothing leaks out: the tmpfs goes with it.
  # $1 is how much room to leave: one page, so that a write-out fills the
  # disk part-way, or none, so that the write-out at the close fails.
  local room
  for room in 4096 0; do
    local status
    # The script is the child's own: its $1 is meant for it.
    # shellcheck disable=SC2016
    status=$(unshare -m bash -c '
      set -e
      mount -t tmpfs -o size=64k tmpfs "$1" 2>/dev/null || exit 77
      cd "$1"
      head -c 200 "$2" >dorinfo1.def
      [ "$3" = 0 ] || cp "$2" dorinfo1.def
      dd if=/dev/zero of=filler bs=4k 2>/dev/null || true
      truncate -s "-$3" filler
      status=0
      timeout 60 "$4" >printed 2>&1 || status=$?
      [ -s printed ] && exit 99
      cmp -s dorinfo1.def <(head -c "$(stat -c %s dorinfo1.def)" "$2") || exit 98
      cp dorinfo2.def "$5/written"
      exit "$status"' _ "$node" "$input" "$room" "$programs/RATEHI" "$work") ||
      status=$?
    case $status in
      77) skip "cannot mount a tmpfs here" ;;
      99) fail "RATEHI printed something" ;;
      98) fail "the input changed" ;;
      255) ;;
      *) fail "status $status with $room bytes of room" ;;
    esac
    expect_prefix "$work/written" "$expected"
  done
  [ "$(stat -c %s "$work/written")" = 0 ] || fail "a full disk took bytes"
}

file_size_limit() {
  local node=$work/node
  mkdir "$node"
  local input
  for input in "$examples/node1/dorinfo1.def" "$work/long"; do
    if [ "$input" = "$work/long" ]; then
      long_node_file >"$input"
      truncate -s 2000 "$input"
    fi
    local program
    for program in RATEHI RATELO; do
      local expected size
      expected=$(reference "$input" $program)
      size=$(stat -c %s "$expected")
      cp "$input" "$node/dorinfo1.def"
      local limit step=$(((size + 150) / 150))
      for ((limit = 0; limit <= size + 1; limit += step)); do
        local status
        status=$(run "$node" "$programs/$program" prlimit --fsize=$limit)
        if [ "$limit" -ge "$size" ]; then
          [ "$status" = 0 ] || fail "$program: status $status, limit $limit"
          cmp -s "$node/dorinfo2.def" "$expected" || fail "$program: output"
        else
          [ "$status" = 255 ] ||
            fail "$program: status $status, limit $limit of $size"
          expect_prefix "$node/dorinfo2.def" "$expected"
        fi
        cmp -s "$node/dorinfo1.def" "$input" || fail "the input changed"
      done
    done
  done
}

no_free_handles() {
  if readelf -d "$programs/RATEHI" | grep 'NEEDED.*libasan' >/dev/null; then
    skip "sanitizer runtimes need descriptors of their own"
  fi
  local node=$work/node
  mkdir "$node"
  cp "$examples/node1/dorinfo1.def" "$node/"
  # Descriptors 0 to 2 are taken: 3 leaves none, 4 only one for the input.
  # A dynamically linked build needs free descriptors before main, to load
  # its libraries, and cannot start at all with none.
  local limits=(3 4)
  if readelf -d "$programs/RATEHI" | grep NEEDED >/dev/null; then
    echo "NOTE: dynamically linked build, the limit of 3 handles is not tried"
    limits=(4)
  fi
  local limit
  for limit in "${limits[@]}"; do
    printf 'stale\r\n' >"$node/dorinfo2.def"
    [ "$(run "$node" "$programs/RATEHI" prlimit --nofile="$limit")" = 255 ] ||
      fail "status with $limit handles"
    rm "$node/dorinfo2.def"
    [ "$(run "$node" "$programs/RATEHI" prlimit --nofile="$limit")" = 255 ] ||
      fail "status with $limit handles and no output"
  done
}

unprivileged() {
  local nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  "${nobody[@]}" true 2>/dev/null || skip "cannot switch to user 65534"
  chmod 755 "$work"
  cp "$programs/RATEHI" "$work/RATEHI"
  chmod 755 "$work/RATEHI"

  local open=$work/open
  mkdir "$open"
  chmod 777 "$open"
  cp "$examples/node1/dorinfo1.def" "$open/"
  printf 'locked\r\n' >"$open/dorinfo2.def"
  chmod 444 "$open/dorinfo2.def"
  [ "$(run "$open" "$work/RATEHI" "${nobody[@]}")" = 255 ] ||
    fail "read-only output"
  [ "$(cat "$open/dorinfo2.def")" = $'locked\r' ] || fail "read-only output changed"

  local closed=$work/closed
  mkdir "$closed"
  cp "$examples/node1/dorinfo1.def" "$closed/"
  chmod 555 "$closed"
  [ "$(run "$closed" "$work/RATEHI" "${nobody[@]}")" = 255 ] ||
    fail "folder without write permission"
  [ ! -e "$closed/dorinfo2.def" ] || fail "an output appeared"

  chmod 600 "$open/dorinfo1.def"
  chmod 666 "$open/dorinfo2.def"
  [ "$(run "$open" "$work/RATEHI" "${nobody[@]}")" = 255 ] ||
    fail "unreadable input"

  # A user makes an output that anyone may read, or only he, and links the
  # input to a file only root may read; root's run refuses the output and
  # leaves it as it was. With a plain input as well as a link.
  local secret=$work/secret trap_folder=$work/trap
  printf 'THE SECRET BBS\r\n' >"$secret"
  chmod 600 "$secret"
  mkdir "$trap_folder"
  chmod 777 "$trap_folder"
  local mode input
  for input in link plain; do
    for mode in 666 600; do
      rm -f "$trap_folder"/dorinfo*.def
      if [ "$input" = link ]; then
        "${nobody[@]}" ln -s "$secret" "$trap_folder/dorinfo1.def"
      else
        cp "$secret" "$trap_folder/dorinfo1.def"
      fi
      "${nobody[@]}" sh -c "printf 'mine\r\n' >'$trap_folder/dorinfo2.def' &&
        chmod $mode '$trap_folder/dorinfo2.def'"
      [ "$(run "$trap_folder" "$work/RATEHI")" = 255 ] ||
        fail "root's run wrote a $input into an output of mode $mode"
      [ "$(cat "$trap_folder/dorinfo2.def")" = $'mine\r' ] ||
        fail "root's run changed an output of mode $mode"
    done
  done

  # The same as the user: root's output that anyone may read is refused
  # for the user's own input that only the user may read.
  rm -f "$trap_folder"/dorinfo*.def
  # Read by root, as the source tree may be root's alone (a fresh clone
  # in /root), and written by the user.
  "${nobody[@]}" sh -c "cat >'$trap_folder/dorinfo1.def'" \
    <"$examples/node1/dorinfo1.def"
  "${nobody[@]}" chmod 600 "$trap_folder/dorinfo1.def"
  printf 'old\r\n' >"$trap_folder/dorinfo2.def"
  chmod 666 "$trap_folder/dorinfo2.def"
  [ "$(run "$trap_folder" "$work/RATEHI" "${nobody[@]}")" = 255 ] ||
    fail "the user's run wrote into root's output anyone may read"
  [ "$(cat "$trap_folder/dorinfo2.def")" = $'old\r' ] ||
    fail "the user's run changed root's output"

  # No umask jams the node: the user's new output is the user's to read
  # and write, and the next run rewrites it.
  local mask
  for mask in 222 777; do
    rm -f "$trap_folder/dorinfo2.def"
    local round
    for round in 1 2; do
      [ "$(run "$trap_folder" "$work/RATEHI" "${nobody[@]}" sh -c \
        "umask $mask && exec \"\$0\"")" = 0 ] ||
        fail "umask $mask, run $round"
    done
    [ "$(stat -c %a "$trap_folder/dorinfo2.def")" = 600 ] ||
      fail "umask $mask: mode $(stat -c %a "$trap_folder/dorinfo2.def")"
  done
}

closed_standard_streams() {
  local node=$work/node
  mkdir "$node"
  cp "$examples/node1/dorinfo1.def" "$node/"
  local expected
  expected=$(reference "$examples/node1/dorinfo1.def" RATEMID)
  local status=0
  (cd "$node" && timeout 60 "$programs/RATEMID" <&- >&- 2>&-) || status=$?
  [ "$status" = 0 ] || fail "status $status"
  cmp -s "$node/dorinfo2.def" "$expected" || fail "output"
  cmp -s "$node/dorinfo1.def" "$examples/node1/dorinfo1.def" || fail "input"
  local entries=("$node"/*)
  [ "${#entries[@]}" = 2 ] || fail "stray files: ${entries[*]}"

  # Every combination of closed streams, with and without -v: the same
  # status and the same files; the help and the version end with 255
  # where standard output is closed.
  local closing closed
  for closing in 0 1 2 3 4 5 6 7; do
    closed=""
    ((closing & 1)) && closed+=" <&-"
    ((closing & 2)) && closed+=" >&-"
    ((closing & 4)) && closed+=" 2>&-"
    local with
    for with in "" -v; do
      rm -f "$node/dorinfo2.def"
      status=0
      (cd "$node" && eval "timeout 60 \"\$programs/RATEMID\" $with $closed") ||
        status=$?
      [ "$status" = 0 ] || fail "status $status with $with$closed"
      cmp -s "$node/dorinfo2.def" "$expected" || fail "output with $with$closed"
    done
    local asking
    for asking in --help --version; do
      status=0
      (cd "$node" && eval "timeout 60 \"\$programs/RATEMID\" $asking $closed" \
        >/dev/null 2>&1) || status=$?
      if ((closing & 2)); then
        [ "$status" = 255 ] || fail "$asking: status $status with$closed"
      else
        [ "$status" = 0 ] || fail "$asking: status $status with$closed"
      fi
    done
  done
  entries=("$node"/*)
  [ "${#entries[@]}" = 2 ] || fail "stray files: ${entries[*]}"
}

"$case_name"
echo "PASSED: $case_name"
