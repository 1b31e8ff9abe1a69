"""The xarray side of python_bench.sh: each mode is one whole process to time, and every mode
imports the same modules (xarray, dask, k4g), so that the differences are the reading.

    python3 python_xarray.py loop FILE...     k4g.read of every grid of every file (the yardstick)
    python3 python_xarray.py load FILE        xr.open_dataset(FILE, engine="k4g").load()
    python3 python_xarray.py each FILE...     the same for each file, one after another
    python3 python_xarray.py mf FILE...       xr.open_mfdataset(FILES, parallel=True).load()
    python3 python_xarray.py open FILE...     xr.open_mfdataset(FILES) alone, no grid read
    python3 python_xarray.py cluster N FILE...
        on a LocalCluster of N worker processes (one thread each): a warm-up, then ROUNDS timed
        reductions (the maximum of every variable over the run); prints the median seconds of a
        reduction, its tasks, and the seconds of the same reads in this process
"""

import statistics
import sys
import time

import dask  # noqa: F401 - imported by every mode alike
import xarray as xr

import k4g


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
    with xr.open_mfdataset(files, engine="k4g", parallel=True) as ds:
        if load:
            ds.load()


def reduction(ds):
    return [ds[n].max() for n, v in ds.data_vars.items() if "time" in v.dims]


def cluster(workers, files, rounds=5):
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as c, Client(c):
        with xr.open_mfdataset(files, engine="k4g", parallel=True) as ds:
            tasks = sum(ds[n].data.npartitions for n, v in ds.data_vars.items()
                        if "time" in v.dims)
            dask.compute(*reduction(ds))
            seconds = []
            for _ in range(rounds):
                start = time.perf_counter()
                dask.compute(*reduction(ds))
                seconds.append(time.perf_counter() - start)
    start = time.perf_counter()
    loop(files)
    serial = time.perf_counter() - start
    print(f"workers {workers}: reduction {statistics.median(seconds):.3f} s "
          f"(min {min(seconds):.3f}, max {max(seconds):.3f}), {tasks} tasks; "
          f"the reads alone in one process {serial:.3f} s")


def main(argv):
    mode, args = argv[1], argv[2:]
    if mode == "cluster":
        cluster(int(args[0]), args[1:])
    elif mode == "load":
        with xr.open_dataset(args[0], engine="k4g") as ds:
            ds.load()
    else:
        {"loop": loop, "each": each, "mf": mf, "open": lambda f: mf(f, load=False)}[mode](args)


if __name__ == "__main__":
    main(sys.argv)
