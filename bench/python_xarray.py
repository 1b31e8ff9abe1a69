"""The xarray side of python_bench.sh: each mode is one whole process to time, and every mode
imports the same modules (xarray, dask, k4g, and every backend that xarray finds installed), so
that the differences are the reading.

    python3 python_xarray.py loop FILE...     k4g.read of every grid of every file (the yardstick)
    python3 python_xarray.py load FILE        xr.open_dataset(FILE, engine="k4g").load()
    python3 python_xarray.py each FILE...     the same for each file, one after another
    python3 python_xarray.py mf FILE...       xr.open_mfdataset(FILES, parallel=True).load()
    python3 python_xarray.py open FILE...     xr.open_mfdataset(FILES) alone, no grid read

The reduction of a run on a cluster of worker processes is python_cluster.py.
"""

import os
import sys

import dask
import xarray as xr

import k4g

# xarray imports every installed backend the first time it looks an engine up, whichever file it
# opens (cfgrib with eccodes, where installed, takes most of a second): done here for every mode
# alike, as it is the same for a user whatever the format, and not this backend's reading.
# NO_ENGINES=1 leaves it to the first open, as a user's script meets it.
if not os.environ.get("NO_ENGINES"):
    xr.backends.list_engines()


def loop(files):
    for path in files:
        with k4g.open(path) as ds:
            for t in range(ds.num_times):
                for v in range(len(ds.names)):
                    ds.read(v, t)


def each(files):
    for path in files:
        with xr.open_dataset(path, engine="k4g") as ds:
            ds.load()


def mf(files, load=True):
    # dask's threads, the scheduler open_mfdataset's users get unless they start a cluster
    with dask.config.set(scheduler="threads"), \
            xr.open_mfdataset(files, engine="k4g", parallel=True) as ds:
        if load:
            ds.load()


def main(argv):
    mode, args = argv[1], argv[2:]
    if mode == "load":
        with xr.open_dataset(args[0], engine="k4g") as ds:
            ds.load()
    else:
        {"loop": loop, "each": each, "mf": mf, "open": lambda f: mf(f, load=False)}[mode](args)


if __name__ == "__main__":
    main(sys.argv)
