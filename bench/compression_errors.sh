#!/usr/bin/env bash
# The largest error of each variable that zel2k4g's compressmode 1 and 2 leave against the input
# values: converts one make_zelrun run three times (compressmode 4, 2 and 1, every time in one
# dataset) and compares the 2- and 1-byte datasets with the 4-byte one, whose values are the
# model's own (a 4-byte dataset stores them unchanged).
#
#   bench/compression_errors.sh [BUILD_DIR]     (default: build/default, configured if missing)
#
# NX, NY, NZ and TIMES change the run (default 200 x 200 x 40, 6 times); every variable of the run
# is converted, the 2-D ones included, over the whole grid.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/default}")
nx=${NX:-200} ny=${NY:-200} nz=${NZ:-40} times=${TIMES:-6}

if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset default >/dev/null)
fi
cmake --build "$build" -j2 --target zel2k4g make_zelrun dataset_difference >/dev/null
zel2k4g=$(find "$build" -type f -name zel2k4g -perm -u+x | head -1)
make_zelrun=$(find "$build" -type f -name make_zelrun -perm -u+x | head -1)
difference=$(find "$build" -type f -name dataset_difference -perm -u+x | head -1)

work=$(mktemp -d "${TMPDIR:-/tmp}/compression_errors.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$make_zelrun" --dir "$work/run" --name zel --nx "$nx" --ny "$ny" --nz "$nz" --times "$times" \
  --layout 1 --vars3d 8 >/dev/null
vars=$(awk '/^vars/ {n = $2; next} n > 0 {printf "%s%s", sep, $1; sep = ","; n--}' \
  "$work/run/zel_s.ctl")
for mode in 4 2 1; do
  cat > "$work/mode$mode.input" <<NML
&input
  dsetpath = '$work/run/', dsetname = 'zel', dsettype = 1,
  zeldt = 60.0, nfirst = 1, zelt0 = 0.0, zelti = 1, zeltf = $times,
  xmin = 1, xmax = $nx, ymin = 1, ymax = $ny, zmin = 1, zmax = $nz,
  varstring = '$vars',
  compressmode = $mode, onefile = .true., outname = 'mode$mode.k4g', units = .true.
/
NML
  status=0
  (cd "$work" && "$zel2k4g" < "mode$mode.input" > "mode$mode.log") || status=$?
  if [ "$status" -ne 159 ]; then
    tail -5 "$work/mode$mode.log"
    echo "zel2k4g ended with exit status $status, not 159" >&2
    exit 1
  fi
done
echo "run: $nx x $ny x $nz, $times times, variables $vars"
for mode in 2 1; do
  echo
  echo "compressmode $mode: $(stat -c %s "$work/mode$mode.k4g") bytes" \
    "(compressmode 4: $(stat -c %s "$work/mode4.k4g") bytes)"
  "$difference" "$work/mode4.k4g" "$work/mode$mode.k4g"
done
