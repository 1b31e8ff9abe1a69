#!/bin/bash
# Analyses a converted run on several nodes with dask: a dask scheduler beside this script, one
# dask worker per Slurm task, and xarray opening the run's dataset files with the engine "k4g".
# Each worker opens the files itself and reads the grids its tasks need; only the results travel.
#
#   sbatch examples/slurm/analyse.sbatch 'run/0*.k4g' [OUT.nc]     (from a folder every node sees)
#
# Writes OUT.nc (default analysis-JOBID.nc): for every variable its mean over the horizontal at
# each time and level, and its maximum over time at each point. Needs python3-distributed and
# the k4g package on every node.
#SBATCH --job-name=k4g-dask
#SBATCH --nodes=2
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=16
#SBATCH --time=00:30:00
#SBATCH --output=k4g-dask-%j.log

set -u
pattern=${1:?usage: sbatch analyse.sbatch 'FILES' [OUT.nc]}
job=${SLURM_JOB_ID:-local}
out=${2:-analysis-$job.nc}
python=${PYTHON:-python3}
if ! compgen -G "$pattern" >/dev/null; then
  echo "no dataset files match $pattern" >&2
  exit 1
fi
# The scheduler's address reaches the workers and the client through a file they all see.
scheduler_file=$PWD/.dask-scheduler-$job.json
rm -f "$scheduler_file"

# The scheduler runs here, on the job's first node, on a free port (jobs may share a node); the
# workers are one job step, a worker per task with the task's processors as threads. Both end
# with the job's script.
dask scheduler --scheduler-file "$scheduler_file" --port 0 --no-dashboard >"dask-scheduler-$job.log" 2>&1 &
scheduler=$!
trap 'kill "$scheduler" "${workers:-}" 2>/dev/null; wait; rm -f "$scheduler_file"' EXIT
for _ in $(seq 120); do
  [ -s "$scheduler_file" ] && break
  sleep 0.5
done
if [ ! -s "$scheduler_file" ]; then
  echo "the dask scheduler did not start: see dask-scheduler-$job.log" >&2
  exit 1
fi
srun dask worker --scheduler-file "$scheduler_file" --nworkers 1 \
  --nthreads "${SLURM_CPUS_PER_TASK:-1}" --no-dashboard >"dask-workers-$job.log" 2>&1 &
workers=$!

"$python" - "$scheduler_file" "$out" "${SLURM_NTASKS:-1}" "$pattern" <<'PY'
import glob
import sys

import xarray as xr
from dask.distributed import Client

scheduler_file, out, ntasks, pattern = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
files = sorted(glob.glob(pattern))
if not files:
    sys.exit(f"no dataset files match {pattern}")
with Client(scheduler_file=scheduler_file, timeout=120) as client:
    client.wait_for_workers(ntasks, timeout=300)
    with xr.open_mfdataset(files, engine="k4g", parallel=True) as run:
        grids = [n for n, v in run.data_vars.items() if {"time", "y", "x"} <= set(v.dims)]
        result = xr.Dataset(coords=run.coords)
        for name in grids:
            result[f"{name}_mean"] = run[name].mean(dim=("y", "x"))
            result[f"{name}_max"] = run[name].max(dim="time")
        result.compute().to_netcdf(out)
print(f"{out}: {len(grids)} variables of {len(files)} files")
PY
status=$?
if [ "$status" -ne 0 ]; then
  echo "the analysis ended with status $status" >&2
fi
exit "$status"
