#!/usr/bin/env bash
# Times zel2k4g on a large run against the commands a user would compare it with, in one run:
#   cp      of the data file (an in-kernel copy: the limit for moving the bytes at all)
#   dd      bs=1M of the data file (the same bytes through a program's memory)
#   cdo     -f nc import_binary of the same descriptor into netCDF (the Debian cdo package,
#           installed here when missing)
#   zel2k4g over the whole grid, and over a sub-domain of half the grid in x and y and half the
#           levels (an eighth of the bytes)
#
#   bench/converter_bench.sh [BUILD_DIR]     (default: build/default, configured if missing)
#   PARALLEL=1 bench/converter_bench.sh       several times at once instead (see below)
#
# PARALLEL=1 times the conversion of 6 output times (TIMES changes it) with one worker
# (zel2k4g-w1), two workers (zel2k4g-w2) and two MPI ranks of zel2k4g-mpi (zel2k4g-mpi2, built
# when MPI is found) against cp and dd of the data file, which holds about the bytes converted.
#
# The run: 400 x 400 x 80 points (NX, NY, NZ change them), 6 three-dimensional and 3
# two-dimensional variables, 3 output times in one data file (0.93 GB); every 3-D variable is
# converted. After one untimed warm-up
# round, ROUNDS rounds (default 7) time every command once, the order turning by one command
# each round; before each timed command its outputs are removed and the page cache written back
# (sync), and the data file is read once so that every command starts from a warm page cache.
# Printed: min, median and max of elapsed, user and system seconds and peak memory per command,
# and the ratios of the medians. On a machine shared with other work, judge by the medians and
# rerun a pass in which a baseline was far off its usual figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
rounds=${ROUNDS:-7}
vars_list=${VARS:-th,w,qv,u,v,qc}
nx=${NX:-400} ny=${NY:-400} nz=${NZ:-80} vars=6
parallel=${PARALLEL:-0}
if [ "$parallel" = 1 ]; then times=${TIMES:-6}; else times=${TIMES:-3}; fi

if [ "$parallel" != 1 ] && ! command -v cdo >/dev/null; then
  echo "installing the Debian package cdo (the netCDF converter timed beside zel2k4g)" >&2
  (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cdo) >/dev/null
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset default >/dev/null)
fi
cmake --build "$build" -j2 --target zel2k4g make_zelrun >/dev/null
if [ "$parallel" = 1 ]; then cmake --build "$build" -j2 --target zel2k4g-mpi >/dev/null; fi
zel2k4g=$(find "$build" -type f -name zel2k4g -perm -u+x | head -1)
zel2k4g_mpi=$(find "$build" -type f -name zel2k4g-mpi -perm -u+x | head -1)
make_zelrun=$(find "$build" -type f -name make_zelrun -perm -u+x | head -1)

work=$(mktemp -d "${TMPDIR:-/tmp}/converter_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run" "$work/out"
"$make_zelrun" --dir "$work/run" --name bench --nx $nx --ny $ny --nz $nz --times $times \
  --layout 1 --vars3d $vars >/dev/null
namelist() {  # xmin xmax ymin ymax zmin zmax [more assignments]
  cat <<NML
&input
  dsetpath = '$work/run/', dsetname = 'bench', dsettype = 1,
  zeldt = 60.0, nfirst = 1, zelt0 = 0.0, zelti = 1, zeltf = $times,
  xmin = $1, xmax = $2, ymin = $3, ymax = $4, zmin = $5, zmax = $6,
  varstring = '$vars_list' ${7:-}
/
NML
}
namelist 1 $nx 1 $ny 1 $nz "workers = 1" >"$work/w1.input"
namelist 1 $nx 1 $ny 1 $nz "workers = 2" >"$work/w2.input"
namelist 1 $nx 1 $ny 1 $nz >"$work/whole.input"
namelist $((nx / 4 + 1)) $((nx / 4 + nx / 2)) $((ny / 4 + 1)) $((ny / 4 + ny / 2)) \
  $((nz / 4 + 1)) $((nz / 4 + nz / 2)) >"$work/sub.input"
data=$work/run/bench_s.dat
ctl=$work/run/bench_s.ctl

# One timed command: outputs removed, page cache written back, data file warm; then the
# command under time(1). Appends "elapsed user system peak_kB" to $work/<name>.times.
timed() {  # name command...
  local name=$1
  shift
  rm -f "$work/copy.dat" "$work/copy.nc" "$work/out"/*.k4g
  sync
  cat "$data" >/dev/null
  local status=0
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" || status=$?
  case $name in
    zel2k4g-mpi*) [ "$status" -eq 0 ] || { tail -5 "$work/zel.log"; echo "$name: exit $status" >&2; exit 1; } ;;
    zel2k4g*) [ "$status" -eq 159 ] || { tail -5 "$work/zel.log"; echo "$name: exit $status" >&2; exit 1; } ;;
    *) [ "$status" -eq 0 ] || { echo "$name: exit $status" >&2; exit 1; } ;;
  esac
  # time(1) puts a line about a non-zero exit status first.
  [ "${record:-1}" = 1 ] && tail -1 "$work/time.txt" >>"$work/$name.times"
  return 0
}
zel_cmd='cd "$0" && exec "$1" <"$2" >"$0/../zel.log"'
commands=(zel2k4g cp dd cdo zel2k4g-sub)
if [ "$parallel" = 1 ]; then
  commands=(zel2k4g-w1 zel2k4g-w2 cp dd)
  [ -n "$zel2k4g_mpi" ] && commands+=(zel2k4g-mpi2)
fi
# Every rank ends a normal run with status 0, so mpirun has no failed rank to wait for.
mpi_cmd='cd "$0" && exec mpirun --allow-run-as-root -n 2 "$1" <"$2" >"$0/../zel.log"'
run_one() {
  case $1 in
    zel2k4g) timed zel2k4g sh -c "$zel_cmd" "$work/out" "$zel2k4g" "$work/whole.input" ;;
    zel2k4g-w1) timed zel2k4g-w1 sh -c "$zel_cmd" "$work/out" "$zel2k4g" "$work/w1.input" ;;
    zel2k4g-w2) timed zel2k4g-w2 sh -c "$zel_cmd" "$work/out" "$zel2k4g" "$work/w2.input" ;;
    zel2k4g-mpi2) timed zel2k4g-mpi2 sh -c "$mpi_cmd" "$work/out" "$zel2k4g_mpi" "$work/w1.input" ;;
    zel2k4g-sub) timed zel2k4g-sub sh -c "$zel_cmd" "$work/out" "$zel2k4g" "$work/sub.input" ;;
    cp) timed cp cp "$data" "$work/copy.dat" ;;
    dd) timed dd dd if="$data" of="$work/copy.dat" bs=1M status=none ;;
    cdo) timed cdo cdo -s -f nc import_binary "$ctl" "$work/copy.nc" ;;
  esac
}

record=0
for c in "${commands[@]}"; do run_one "$c"; done  # warm-up round, not counted
record=1
n=${#commands[@]}
for ((k = 0; k < rounds; k++)); do
  order=""
  for ((i = 0; i < n; i++)); do
    c=${commands[$(((i + k) % n))]}
    order+="$c "
    run_one "$c"
  done
  echo "round $((k + 1)): $order" >&2
done

# min, median and max of column $2 of file $1 (scaled by $3).
stats() {
  awk -v col="$2" -v scale="${3:-1}" '{print $col * scale}' "$1" | sort -g |
    awk '{v[NR] = $1} END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%8.2f %8.2f %8.2f", v[1], m, v[NR]
    }'
}
median() { stats "$1" "$2" "${3:-1}" | awk '{print $2}'; }

data_mb=$(awk -v b="$(stat -c %s "$data")" 'BEGIN {printf "%.1f", b / 1048576}')
fields_mb=$(awk -v n=$((nx * ny * nz * vars)) 'BEGIN {printf "%.1f", n * 4 / 1048576}')
echo "data file $data_mb MiB; one output time's requested fields $fields_mb MiB (whole grid)"
echo "$rounds rounds after a warm-up, alternating; figures min / median / max"
printf "%-12s %-26s %-26s %-26s %s\n" command "elapsed s" "user s" "system s" "peak MiB"
for c in "${commands[@]}"; do
  printf "%-12s %-26s %-26s %-26s %s\n" "$c" "$(stats "$work/$c.times" 1)" \
    "$(stats "$work/$c.times" 2)" "$(stats "$work/$c.times" 3)" \
    "$(stats "$work/$c.times" 4 0.0009765625)"
done
if [ "$parallel" = 1 ]; then
  w1=$(median "$work/zel2k4g-w1.times" 1) w2=$(median "$work/zel2k4g-w2.times" 1)
  cpt=$(median "$work/cp.times" 1) ddt=$(median "$work/dd.times" 1)
  mpi2=$( [ -f "$work/zel2k4g-mpi2.times" ] && median "$work/zel2k4g-mpi2.times" 1 || echo 0)
  awk -v w1="$w1" -v w2="$w2" -v cp="$cpt" -v dd="$ddt" -v mpi2="$mpi2" -v t="$times" \
    -v mb="$fields_mb" 'BEGIN {
    printf "ratios of medians (elapsed), %d output times of %s MiB each:\n", t, mb
    printf "  one worker / two workers   %.2f (aim >= 1.7)\n", w1 / w2
    printf "  two workers / cp           %.2f (aim < 1)\n", w2 / cp
    printf "  two workers / dd           %.2f\n", w2 / dd
    if (mpi2 > 0) printf "  one worker / two MPI ranks %.2f\n", w1 / mpi2
    printf "  per-core rate (one worker) %.0f MiB/s of datasets written\n", t * mb / w1
  }'
  exit 0
fi
z=$(median "$work/zel2k4g.times" 1) zs=$(median "$work/zel2k4g.times" 3)
zu=$(median "$work/zel2k4g.times" 2) zkb=$(median "$work/zel2k4g.times" 4)
cpt=$(median "$work/cp.times" 1) ddt=$(median "$work/dd.times" 1) ddsys=$(median "$work/dd.times" 3)
cdot=$(median "$work/cdo.times" 1) sub=$(median "$work/zel2k4g-sub.times" 1)
awk -v z="$z" -v zs="$zs" -v zu="$zu" -v kb="$zkb" -v cp="$cpt" -v dd="$ddt" -v ddsys="$ddsys" \
  -v cdo="$cdot" -v subt="$sub" -v fields="$fields_mb" 'BEGIN {
  printf "ratios of medians (elapsed):\n"
  printf "  zel2k4g / cp   %.2f (aim <= 1.5, stretch 1.2)\n", z / cp
  printf "  zel2k4g / dd   %.2f\n", z / dd
  printf "  cdo / zel2k4g  %.2f (aim >= 4)\n", cdo / z
  printf "  zel2k4g system time / dd system time %.2f (aim <= 2)\n", zs / (ddsys > 0 ? ddsys : 0.01)
  printf "  zel2k4g peak memory %.1f MiB = %.2f x the requested fields of one time (aim <= 1.5)\n",
         kb / 1024, kb / 1024 / fields
  printf "  sub-domain / whole grid %.3f for 0.125 of the bytes\n", subt / z
}'
