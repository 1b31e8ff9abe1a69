#!/usr/bin/env bash
# Times zel2k4g on a large run against cp of the same data file, and reports its peak memory.
# cp moves the bytes inside the kernel (copy_file_range); dd with large blocks, also timed, moves
# them through a program's memory with read and write, as any converter must.
#
#   bench/converter_bench.sh [BUILD_DIR]     (default: build/default, configured if missing)
#
# The run: 400 x 400 x 80 points, 6 three-dimensional variables, 3 output times in one data
# file, all converted over the whole grid. Each program runs REPEAT times (default 3) with a warm
# page cache, alternating; the best time of each is compared, elapsed and CPU (user + system;
# steadier than elapsed time on a machine shared with other work). VARS changes the requested
# list (default th,w,qv,u,v,qc, the descriptor's order).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
repeat=${REPEAT:-3}
vars_list=${VARS:-th,w,qv,u,v,qc}
nx=400 ny=400 nz=80 vars=6 times=3

if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset default >/dev/null)
fi
cmake --build "$build" -j2 --target zel2k4g make_zelrun >/dev/null
zel2k4g=$(find "$build" -type f -name zel2k4g -perm -u+x | head -1)
make_zelrun=$(find "$build" -type f -name make_zelrun -perm -u+x | head -1)

work=$(mktemp -d "${TMPDIR:-/tmp}/converter_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run" "$work/out"
"$make_zelrun" --dir "$work/run" --name bench --nx $nx --ny $ny --nz $nz --times $times \
  --layout 1 --vars3d $vars
cat > "$work/namelist.input" <<NML
&input
  dsetpath = '$work/run/', dsetname = 'bench', dsettype = 1,
  zeldt = 60.0, nfirst = 1, zelt0 = 0.0, zelti = 1, zeltf = $times,
  xmin = 1, xmax = $nx, ymin = 1, ymax = $ny, zmin = 1, zmax = $nz,
  varstring = '$vars_list'
/
NML
data=$work/run/bench_s.dat
cat "$data" >/dev/null  # both programs start from a warm page cache

best_cp=999999 best_zel=999999 cpu_cp=999999 cpu_zel=999999 peak_kb=0 best_dd=999999
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (a < b) ? a : b}'; }
for ((k = 1; k <= repeat; k++)); do
  rm -f "$work/copy.dat"
  /usr/bin/time -f "%e %U %S %M" -o "$work/cp.time" cp "$data" "$work/copy.dat"
  rm -f "$work/copy.dat"
  /usr/bin/time -f "%e" -o "$work/dd.time" dd if="$data" of="$work/copy.dat" bs=64M 2>/dev/null
  rm -f "$work/copy.dat" "$work/out"/*.k4g
  status=0
  (cd "$work/out" && /usr/bin/time -f "%e %U %S %M" -o "$work/zel.time" "$zel2k4g" \
    < "$work/namelist.input" > "$work/zel.log") || status=$?
  if [ "$status" -ne 159 ]; then
    tail -5 "$work/zel.log"
    echo "zel2k4g ended with exit status $status, not 159 (stop code 99999)" >&2
    exit 1
  fi
  # time(1) puts a line about a non-zero exit status first.
  read -r cp_s cp_user cp_sys _ < <(tail -1 "$work/cp.time")
  read -r zel_s zel_user zel_sys zel_kb < <(tail -1 "$work/zel.time")
  dd_s=$(tail -1 "$work/dd.time")
  best_dd=$(min "$dd_s" "$best_dd")
  cp_cpu=$(awk -v u="$cp_user" -v s="$cp_sys" 'BEGIN {print u + s}')
  zel_cpu=$(awk -v u="$zel_user" -v s="$zel_sys" 'BEGIN {print u + s}')
  best_cp=$(min "$cp_s" "$best_cp") best_zel=$(min "$zel_s" "$best_zel")
  cpu_cp=$(min "$cp_cpu" "$cpu_cp") cpu_zel=$(min "$zel_cpu" "$cpu_zel")
  peak_kb=$((zel_kb > peak_kb ? zel_kb : peak_kb))
  echo "pass $k: cp ${cp_s} s (cpu ${cp_cpu}), zel2k4g ${zel_s} s (cpu ${zel_cpu}), peak ${zel_kb} kB"
done

fields_mb=$(awk -v n=$((nx * ny * nz * vars)) 'BEGIN {printf "%.1f", n * 4 / 1048576}')
data_mb=$(awk -v b="$(stat -c %s "$data")" 'BEGIN {printf "%.1f", b / 1048576}')
awk -v cp="$best_cp" -v dd="$best_dd" -v zel="$best_zel" -v ccp="$cpu_cp" -v czel="$cpu_zel" \
  -v kb="$peak_kb" -v fields="$fields_mb" \
  -v data="$data_mb" 'BEGIN {
  printf "data file %s MiB; one output time'"'"'s requested fields %s MiB\n", data, fields
  printf "elapsed: cp %.2f s, zel2k4g %.2f s: ratio %.2f (aim <= 1.3)\n", cp, zel, zel / cp
  printf "elapsed: dd %.2f s, zel2k4g %.2f s: ratio %.2f\n", dd, zel, zel / dd
  printf "cpu:     cp %.2f s, zel2k4g %.2f s: ratio %.2f\n", ccp, czel, czel / ccp
  printf "zel2k4g peak memory %.1f MiB = %.2f x the fields of one time (aim < 2.5)\n",
         kb / 1024, kb / 1024 / fields
}'
