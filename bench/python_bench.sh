#!/usr/bin/env bash
# Times the Python package k4g against the C library and cdo, as whole processes, in one run:
#   read   every grid of a 307 MB dataset of 4-byte values (6 variables of 80 x 400 x 400) into
#          numpy arrays (python_read_all.py; --reuse: into one array per shape) against
#          read_all_grids, the C library's own k4gReadGrid loop over the same grids; and the
#          interpreter's start with `import k4g` (numpy) alone, the part of the Python figures
#          that is not reading
#   open   xr.open_dataset of a 2.0 GB dataset (400 grids, all but the last a hole in the file)
#          against a 2.6 MB one
#   export k4g2nc of the 307 MB dataset against `cdo -f nc4 copy` of the netCDF file k4g2nc
#          made of it (the same bytes, netCDF to netCDF); with --deflate 4 against
#          `nccopy -d 4 -s` (sizes printed at the end); nc2k4g of that netCDF file
#   xarray xr.open_dataset(...).load() of the 307 MB dataset against a k4g.read loop with the
#          same imports (python_xarray.py); open_mfdataset(parallel=True).load() of a 24-file
#          run (294 MB) against the loop and against loading the files one by one; opening a
#          200-file run against a 2-file one (per file: the difference / 198)
#   dask   the maximum of every variable of the 24-file run on a LocalCluster of 2 worker
#          processes against the same held to 1, and what a task costs beyond its read
#          (python_cluster.py: timed inside, alternated rounds after a warm-up)
#
#   bench/python_bench.sh [BUILD_DIR]     (default: build/default, configured if missing)
#
# After one untimed warm-up round, ROUNDS rounds (default 7) time every command once, in turn;
# before each timed command its output is removed and the page cache written back (sync).
# Printed: min, median and max of elapsed and processor (user + system) seconds per command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
rounds=${ROUNDS:-7}
python=${PYTHON:-/usr/bin/python3}
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset default >/dev/null)
fi
cmake --build "$build" -j2 --target k4g_python read_all_grids sparse_dataset >/dev/null
export PYTHONPATH=$build/python
read_all=$(find "$build" -type f -name read_all_grids -perm -u+x | head -1)
sparse=$(find "$build" -type f -name sparse_dataset -perm -u+x | head -1)

work=$(mktemp -d "${TMPDIR:-/tmp}/python_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" - "$work/big.k4g" <<'PY'
import sys
import numpy as np
import k4g
z = np.linspace(0, 1, 80, dtype=np.float32)[:, None, None]
y = np.linspace(0, 1, 400, dtype=np.float32)[None, :, None]
x = np.linspace(0, 1, 400, dtype=np.float32)[None, None, :]
base = (z * 10 + np.sin(6 * x) * np.cos(5 * y)).astype(np.float32)
k4g.write(sys.argv[1], {f"v{i}": (base * (i + 1))[None] for i in range(6)}, dates=[10001],
          times=[0], proj_args=[50, -100, 0.01, 0.01], vert_args=[0, 0.25])
PY
"$sparse" "$work/huge.k4g" 100 4 8
"$sparse" "$work/small.k4g" 2 1 2
"$build/python/bin/k4g2nc" "$work/big.k4g" -o "$work/in.nc"
mkdir "$work/run24" "$work/run200"
"$python" - "$work" <<'PY'
import sys
import numpy as np
import k4g
z = np.linspace(0, 1, 20, dtype=np.float32)[:, None, None]
y = np.linspace(0, 1, 200, dtype=np.float32)[None, :, None]
x = np.linspace(0, 1, 200, dtype=np.float32)[None, None, :]
desc = dict(dates=[990000], proj_args=[50, -100, 0.01, 0.01], vert_args=[0, 0.25])
for t in range(24):
    base = (z * 10 + np.sin(6 * x + t) * np.cos(5 * y)).astype(np.float32)
    k4g.write(f"{sys.argv[1]}/run24/{t:06d}.k4g", {f"v{i}": (base * (i + 1))[None] for i in
              range(4)}, times=[k4g._k4g.seconds_to_hhmmss(60 * t)], **desc)
small = np.ones((1, 2, 10, 10), np.float32)
for t in range(200):
    k4g.write(f"{sys.argv[1]}/run200/{t:06d}.k4g", {"a": small * t, "b": small},
              times=[k4g._k4g.seconds_to_hhmmss(60 * t)], **desc)
PY
xr="$python $root/bench/python_xarray.py"
printf 'import sys\nimport xarray as xr\nxr.open_dataset(sys.argv[1], engine="k4g").close()\n' \
  >"$work/open.py"

declare -A cmd=(
  [read-numpy]="$python $root/bench/python_read_all.py $work/big.k4g"
  [read-numpy-reuse]="$python $root/bench/python_read_all.py --reuse $work/big.k4g"
  [read-c]="$read_all $work/big.k4g"
  [python-start]="$python -c import\ k4g"
  [open-2GB]="$python $work/open.py $work/huge.k4g"
  [open-3MB]="$python $work/open.py $work/small.k4g"
  [k4g2nc]="$build/python/bin/k4g2nc -q $work/big.k4g -o $work/out.nc"
  [cdo-copy]="cdo -s -f nc4 copy $work/in.nc $work/out.nc"
  [k4g2nc-d4]="$build/python/bin/k4g2nc -q --deflate 4 $work/big.k4g -o $work/out.nc"
  [nccopy-d4]="nccopy -d 4 -s $work/in.nc $work/out.nc"
  [nc2k4g]="$build/python/bin/nc2k4g $work/in.nc -o $work/out.nc"
  [xr-load]="$xr load $work/big.k4g"
  [xr-loop]="$xr loop $work/big.k4g"
  [mf-24]="$xr mf $work/run24/*.k4g"
  [each-24]="$xr each $work/run24/*.k4g"
  [loop-24]="$xr loop $work/run24/*.k4g"
  [open-200]="$xr open $work/run200/*.k4g"
  [open-2]="$xr open $work/run200/000000.k4g $work/run200/000001.k4g"
)
names=(read-numpy read-numpy-reuse read-c python-start open-2GB open-3MB k4g2nc k4g2nc-d4 nc2k4g
       xr-load xr-loop mf-24 each-24 loop-24 open-200 open-2)
command -v cdo >/dev/null && names+=(cdo-copy)
command -v nccopy >/dev/null && names+=(nccopy-d4)
timed() {  # name
  rm -f "$work/out.nc"
  sync
  eval "/usr/bin/time -f '%e %U %S' -o $work/time.txt ${cmd[$1]}" >/dev/null
  [ "$record" = 1 ] && tail -1 "$work/time.txt" >>"$work/$1.times"
  return 0
}
record=0
for c in "${names[@]}"; do timed "$c"; done
record=1
for ((k = 0; k < rounds; k++)); do
  for c in "${names[@]}"; do timed "$c"; done
done
stats() {  # column of the .times file (or "cpu"): min / median / max
  awk -v col="$2" '{ v = (col == "cpu") ? $2 + $3 : $col; print v }' "$work/$1.times" | sort -g |
    awk '{ a[NR] = $1 } END { printf "%.3f / %.3f / %.3f", a[1], a[int((NR + 1) / 2)], a[NR] }'
}
printf '%-18s %-26s %s\n' command "elapsed s (min/med/max)" "processor s (min/med/max)"
for c in "${names[@]}"; do
  printf '%-18s %-26s %s\n' "$c" "$(stats "$c" 1)" "$(stats "$c" cpu)"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/python/bin/k4g2nc" -q --deflate 4 "$work/big.k4g" -o "$work/k4g2nc-d4.nc"
command -v nccopy >/dev/null && nccopy -d 4 -s "$work/in.nc" "$work/nccopy-d4.nc"
ls -l "$work"/*.nc | awk '{ print $5, $NF }'
"$python" "$root/bench/python_cluster.py" "$work"/run24/*.k4g
