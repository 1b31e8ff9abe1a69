#!/usr/bin/env bash
# Times k4gplot --html on a rising warm bubble of 6 variables x 200 x 200 x 60 points, written
# with 6 and with 120 times (bubble_dataset; ROWS, COLUMNS, LEVELS and TIMES="6 120" change it):
# the writing per point, the folder's size against the same points at 2 bytes each, and, in
# headless Chromium, what the page itself measures (performance.now(), page_timing): when its
# first slice is drawn and how long slider steps take to redraw. The page of a long run should
# open and step as fast as that of a short one, and be written at the same pace per point.
#
#   bench/page_bench.sh [BUILD_DIR]     (default: build/default, configured if missing)
#
# Each dataset is written once and read once before timing (a warm page cache); ROUNDS runs
# (default 5) each remove the folder first. Printed: min, median and max of elapsed, user and
# system seconds and peak memory; judge by the median on a shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
rounds=${ROUNDS:-5}
rows=${ROWS:-200} columns=${COLUMNS:-200} levels=${LEVELS:-60}
if [ ! -x "$build/tools/k4gplot" ] || [ ! -x "$build/bench/bubble_dataset" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DK4G_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" --target k4gplot bubble_dataset page_timing -j2 >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for times in ${TIMES:-6 120}; do
  echo "== $times times"
  "$build/bench/bubble_dataset" "$work/run.k4g" "$rows" "$columns" "$levels" "$times"
  cat "$work/run.k4g" >/dev/null
  "$build/tools/k4gplot" "$work/run.k4g" --html "$work/page"  # warm-up
  rm -f "$work/times"
  for ((i = 0; i < rounds; ++i)); do
    rm -rf "$work/page"
    /usr/bin/time -f "%e %U %S %M" -a -o "$work/times" \
      "$build/tools/k4gplot" "$work/run.k4g" --html "$work/page"
  done
  points=$((6 * rows * columns * levels * times))
  sort -n "$work/times" | awk -v n="$rounds" -v p="$points" '
    { wall[NR] = $1; user[NR] = $2; sys[NR] = $3; peak[NR] = $4 }
    END {
      m = int((n + 1) / 2)
      printf "k4gplot --html: elapsed %.2f / %.2f / %.2f s (min / median / max), ", wall[1], wall[m], wall[n]
      printf "user %.2f s, system %.2f s, peak %.1f MiB at the median\n", user[m], sys[m], peak[m] / 1024
      printf "writing: %.2f ns a point at the median\n", wall[m] / p * 1e9
    }'
  bytes=$(du -sb "$work/page" | cut -f1)
  awk -v b="$bytes" -v p="$points" 'BEGIN {
    printf "folder: %d bytes for %d points: %.3f bytes a point (%.3f of 2 bytes a point)\n", b, p, b / p, b / (2 * p) }'
  uptime
  if [ -x "$build/bench/page_timing" ]; then "$build/bench/page_timing" "$work/page"; fi
  rm -rf "$work/page" "$work/run.k4g"
done
