#!/usr/bin/env bash
# Times k4gplot --html on a rising warm bubble of 6 variables x 200 x 200 x 60 points x 6 times
# (bubble_dataset; ROWS, COLUMNS, LEVELS and TIMES change it), compares the folder's size with
# the same points at 2 bytes each, and opens the page in headless Chromium, where the page
# itself measures (performance.now()) when its first slice is drawn and how long slider steps
# take to redraw (page_timing).
#
#   bench/page_bench.sh [BUILD_DIR]     (default: build/default, configured if missing)
#
# The dataset is written once and read once before timing (a warm page cache); ROUNDS runs
# (default 7) each remove the folder first. Printed: min, median and max of elapsed, user and
# system seconds and peak memory; judge by the median on a shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
rounds=${ROUNDS:-7}
rows=${ROWS:-200} columns=${COLUMNS:-200} levels=${LEVELS:-60} times=${TIMES:-6}
if [ ! -x "$build/tools/k4gplot" ] || [ ! -x "$build/bench/bubble_dataset" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DK4G_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" --target k4gplot bubble_dataset page_timing -j2 >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bubble_dataset" "$work/run.k4g" "$rows" "$columns" "$levels" "$times"
cat "$work/run.k4g" >/dev/null
"$build/tools/k4gplot" "$work/run.k4g" --html "$work/page"  # warm-up
for ((i = 0; i < rounds; ++i)); do
  rm -rf "$work/page"
  /usr/bin/time -f "%e %U %S %M" -a -o "$work/times" \
    "$build/tools/k4gplot" "$work/run.k4g" --html "$work/page"
done
sort -n "$work/times" | awk -v n="$rounds" '
  { wall[NR] = $1; user[NR] = $2; sys[NR] = $3; peak[NR] = $4 }
  END {
    m = int((n + 1) / 2)
    printf "k4gplot --html: elapsed %.2f / %.2f / %.2f s (min / median / max), ", wall[1], wall[m], wall[n]
    printf "user %.2f s, system %.2f s, peak %.1f MiB at the median\n", user[m], sys[m], peak[m] / 1024
  }'
points=$((6 * rows * columns * levels * times))
bytes=$(du -sb "$work/page" | cut -f1)
awk -v b="$bytes" -v p="$points" 'BEGIN {
  printf "folder: %d bytes for %d points: %.3f bytes a point (%.3f of 2 bytes a point)\n", b, p, b / p, b / (2 * p) }'
uptime
if [ -x "$build/bench/page_timing" ]; then "$build/bench/page_timing" "$work/page"; fi
