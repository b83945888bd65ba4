#!/usr/bin/env bash
# Measures RATEHI, RATEMID and RATELO beside the floor (a bare 512-byte block
# copy with no C library), cp, dd bs=512 and the sed pipeline a sysop would
# write by hand, on the example node file, 64 MiB of door lines and one
# 64 MiB line; then 300 launches of RATEHI from a shell loop beside 300 of
# the floor, and RATEHI on the 64 MiB of lines beside dd bs=512, each in
# alternating rounds.
#
#   bash bench/run.sh [RESULTS_FILE]
#
# Figures: median wall time (hyperfine), instructions (callgrind), peak
# memory (GNU time), and each as a ratio to the floor's.
#
# The tools it measures with, hyperfine, valgrind, GNU time and strace, are
# installed with apt-get (apt-get update first) where they are missing; it
# says which before it does, and without root it says what to install
# instead and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
results=${1:-build/release/bench/results.md}

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v valgrind >/dev/null || need+=(valgrind)
[ -x /usr/bin/time ] || need+=(time)
command -v strace >/dev/null || need+=(strace)
if [ ${#need[@]} -gt 0 ]; then
  install="apt-get update && apt-get install -y --no-install-recommends ${need[*]}"
  if [ "$(id -u)" != 0 ]; then
    echo "bench/run.sh needs ${need[*]}; as root: $install" >&2
    exit 1
  fi
  echo "bench/run.sh needs ${need[*]}, missing here; installing them: $install" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake --preset release -DRATELOCK_BENCHMARKS=ON >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build/release
programs=$bin/programs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One folder per input, each holding dorinfo1.def.
mkdir "$work/node" "$work/lines" "$work/line"
cp examples/node1/dorinfo1.def "$work/node/"
node=$work/node/dorinfo1.def
size=$((64 << 20))
for _ in $(seq 8); do cat "$node"; done >"$work/chunk"
for _ in $(seq 10); do cat "$work/chunk" "$work/chunk"; done >"$work/chunk2"
while [ "$(stat -c %s "$work/lines/dorinfo1.def" 2>/dev/null || echo 0)" -lt $size ]; do
  cat "$work/chunk2" >>"$work/lines/dorinfo1.def"
done
truncate -s $size "$work/lines/dorinfo1.def"
rm "$work/chunk" "$work/chunk2"
{ head -c $((size - 2)) /dev/zero | tr '\0' 'A'; printf '\r\n'; } \
  >"$work/line/dorinfo1.def"

# What a sysop would write by hand: the rate line replaced, then CR LF.
cat >"$work/sed.sh" <<'SED'
sed -e 's/\r$//' -e 's/^\(300\|1200\|2400\|9600\|19200\) BAUD.*/38400 BAUD,N,8,1/' dorinfo1.def |
  sed -e 's/$/\r/' >dorinfo2.def
SED
names=(floor cp "dd bs=512" sed RATEHI RATEMID RATELO)
# Plain words only: each is run without a shell in between.
commands=(
  "$bin/bench/floor_copy"
  "cp dorinfo1.def dorinfo2.def"
  "dd if=dorinfo1.def of=dorinfo2.def bs=512 status=none"
  "bash $work/sed.sh"
  "$programs/RATEHI"
  "$programs/RATEMID"
  "$programs/RATELO"
)

median_ms() {  # folder, command
  (cd "$1" && hyperfine --shell=none --style none --warmup 3 \
    --min-runs "$runs" --export-json "$work/h.json" -- "$2" >/dev/null 2>&1)
  python3 -c 'import json,sys; print("%.3f" % (1000 * json.load(open(sys.argv[1]))["results"][0]["median"]))' "$work/h.json"
}

instructions() {  # folder, command
  # shellcheck disable=SC2086 # the command is split into its words
  (cd "$1" && valgrind --tool=callgrind --trace-children=yes \
    --callgrind-out-file="$work/cg.%p" $2 >/dev/null 2>&1)
  local total=0 count
  for file in "$work"/cg.*; do
    count=$(grep -m1 '^summary:' "$file" | awk '{print $2}')
    total=$((total + count))
  done
  rm -f "$work"/cg.*
  echo "$total"
}

peak_kib() {  # folder, command
  # shellcheck disable=SC2086
  (cd "$1" && /usr/bin/time -f %M -o "$work/peak" $2 >/dev/null 2>&1)
  cat "$work/peak"
}

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

{
  echo "Machine: $(nproc) cores, $(uname -r), $(date -u +%Y-%m-%d)."
  for input in node lines line; do
    case $input in
      node) runs=200; title="Example node file ($(stat -c %s "$node") bytes)" ;;
      lines) runs=10; title="64 MiB of door lines" ;;
      line) runs=10; title="One line of 64 MiB" ;;
    esac
    echo
    echo "### $title"
    echo
    echo "| command | median ms | × floor | instructions | × floor | peak KiB |"
    echo "|---|---:|---:|---:|---:|---:|"
    floor_ms="" floor_ins=""
    for i in "${!names[@]}"; do
      name=${names[$i]} command=${commands[$i]}
      ms=$(median_ms "$work/$input" "$command")
      # Counting instructions of a 64 MiB sed run takes minutes.
      if [ "$input" = node ] || [ "$name" != sed ]; then
        ins=$(instructions "$work/$input" "$command")
      else
        ins=""
      fi
      peak=$(peak_kib "$work/$input" "$command")
      [ -n "$floor_ms" ] || { floor_ms=$ms; floor_ins=$ins; }
      ins_ratio=""
      [ -z "$ins" ] || ins_ratio=$(ratio "$ins" "$floor_ins")
      echo "| $name | $ms | $(ratio "$ms" "$floor_ms") | ${ins:-not counted} | ${ins_ratio:-} | $peak |"
    done
  done

  # Instructions per door line: the 64 MiB of lines less the run's fixed
  # cost, as the example node file shows it.
  lines=$(tr -cd '\n' <"$work/lines/dorinfo1.def" | wc -c)
  node_ins=$(instructions "$work/node" "$programs/RATEHI")
  lines_ins=$(instructions "$work/lines" "$programs/RATEHI")
  echo
  echo "RATEHI on 64 MiB of door lines ($lines lines): $(python3 -c \
    "import sys; print('%.1f' % ((int(sys.argv[1]) - int(sys.argv[2])) / int(sys.argv[3])))" \
    "$lines_ins" "$node_ins" "$lines") instructions per line."

  # System calls of a run on the example node with its output already
  # there, the process's start and end included.
  (cd "$work/node" && "$programs/RATEHI" &&
    strace -o "$work/calls" "$programs/RATEHI")
  echo
  echo "RATEHI on the example node, output already there:" \
    "$(grep -vc '^+++' "$work/calls") system calls."

  run_ms() {  # command words: the milliseconds they take
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
  }
  # shellcheck disable=SC2317 # called through run_ms
  launches() { for _ in $(seq 300); do "$1"; done; }  # command

  # 300 launches from a shell loop, the floor and RATEHI in turn, 11
  # rounds; the median of each, and their ratio.
  floor_runs=() ratehi_runs=()
  for _ in $(seq 11); do
    floor_runs+=("$(cd "$work/node" && run_ms launches "$bin/bench/floor_copy")")
    ratehi_runs+=("$(cd "$work/node" && run_ms launches "$programs/RATEHI")")
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
  floor_median=$(median "${floor_runs[@]}")
  ratehi_median=$(median "${ratehi_runs[@]}")
  echo
  echo "300 launches from a shell loop, median of 11 alternating rounds:" \
    "floor $floor_median ms, RATEHI $ratehi_median ms," \
    "$(ratio "$ratehi_median" "$floor_median") × floor."

  # 64 MiB of door lines, dd bs=512 and RATEHI in turn, 21 rounds: on a
  # shared machine the two then meet the same load, which separate
  # batches of runs do not.
  dd_runs=() lines_runs=()
  for _ in $(seq 21); do
    dd_runs+=("$(cd "$work/lines" && run_ms dd if=dorinfo1.def \
      of=dorinfo2.def bs=512 status=none)")
    lines_runs+=("$(cd "$work/lines" && run_ms "$programs/RATEHI")")
  done
  dd_median=$(median "${dd_runs[@]}")
  lines_median=$(median "${lines_runs[@]}")
  echo
  echo "64 MiB of door lines, median of 21 alternating rounds:" \
    "dd bs=512 $dd_median ms, RATEHI $lines_median ms," \
    "$(ratio "$lines_median" "$dd_median") × dd."
} | tee "$results"
echo "Written to $results"
