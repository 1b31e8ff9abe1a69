#!/bin/bash
# Converts a zel model run on several nodes: one zel2k4g-mpi rank per node, each converting its
# share of the output times with one worker per processor Slurm gives it.
#
#   sbatch examples/slurm/convert.sbatch            (from the folder that receives the datasets)
#
# The namelist (namelist.input beside this script's working directory) names the run; the
# descriptor, the data files and the working directory must be on a file system every node sees.
#SBATCH --job-name=zel2k4g
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=32
#SBATCH --time=01:00:00
#SBATCH --output=zel2k4g-%j.log

set -u
# Where zel2k4g-mpi is installed (cmake --install ... --prefix), if it is not on PATH already.
# export PATH=/opt/k4g/bin:$PATH

# Standard input goes to rank 0 only; rank 0 hands the namelist to every rank.
# Sites whose Slurm starts OpenMPI programs through PMIx may need --mpi=pmix.
srun --input=0 zel2k4g-mpi < namelist.input
status=$?
# 0 is the normal end (the log ends with the stop code line 99999); anything else is the
# converter's error status, after its message in the log.
if [ "$status" -ne 0 ]; then
  echo "zel2k4g-mpi ended with status $status" >&2
  exit "$status"
fi
exit 0
