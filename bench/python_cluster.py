"""A reduction over a run on a dask.distributed LocalCluster of 2 worker processes against 1,
and what each task costs beyond its read.

    python3 python_cluster.py [--rounds N] FILE...

One cluster of 2 worker processes (one thread each) is started; after a warm-up round that
opens every file in both workers, each round times, in turn, the reduction (the maximum of
every variable over the run, opened with open_mfdataset(parallel=True)) spread over both
workers and the same reduction held to one worker. Printed, as min / median / max over the
rounds: both whole reductions and their ratio (the speed-up), then what a task costs:
  - the read of one grid inside a worker (the task that reads, as the worker timed it), against
    the same read in this process through k4g.read, into reused memory and into fresh memory
    (the kernel's first touch of each page, which a task's result always pays);
  - opening a file (k4g.open) in this process, paid once per file and worker;
  - pickling the graph the client sends (its size and the seconds to pickle it);
  - scheduling: a graph of as many tasks that do nothing, on one worker, per task.
"""

import argparse
import pickle
import statistics
import time

import dask
import xarray as xr
from dask.distributed import Client, LocalCluster, get_task_stream

import k4g


def spread(values):
    values = sorted(values)
    return f"{values[0]:.4f} / {statistics.median(values):.4f} / {values[-1]:.4f}"


def timed(call, *args):
    start = time.perf_counter()
    call(*args)
    return time.perf_counter() - start


def one_more(i):
    return i + 1


def reduction(ds):
    return [ds[n].max() for n, v in ds.data_vars.items() if "time" in v.dims]


def read_task_seconds(stream):
    """The compute time of each task that read a grid, as its worker timed it."""
    out = []
    for task in stream:
        key = task["key"][0] if isinstance(task["key"], tuple) else task["key"]
        if str(key).lstrip("('\"").startswith("open_dataset"):
            out += [s["stop"] - s["start"] for s in task["startstops"] if s["action"] == "compute"]
    return out


def grids_of(f):
    """(variable, time) of every grid of an open file."""
    return [(v, t) for t in range(f.num_times) for v in range(len(f.names))]


def in_this_process(files):
    """Seconds to open each file and to read each grid here, with the library's own reader: into
    memory the process used before (each array let go before the next read) and, in a second
    pass, into fresh memory (each array kept, as a task's result is)."""
    opens, reads, fresh, kept = [], [], [], []
    for path in files:
        start = time.perf_counter()
        with k4g.open(path) as f:
            opens.append(time.perf_counter() - start)
            reads += [timed(f.read, v, t) for v, t in grids_of(f)]
    for path in files:
        with k4g.open(path) as f:
            for v, t in grids_of(f):
                start = time.perf_counter()
                kept.append(f.read(v, t))
                fresh.append(time.perf_counter() - start)
    return opens, reads, fresh


def rounds_on(client, ds, rounds):
    """Alternated rounds of the reduction on both workers and on one."""
    one = [sorted(client.scheduler_info()["workers"])[0]]
    both, single, reads = [], [], []
    client.gather(client.compute(reduction(ds)))
    client.gather(client.compute(reduction(ds), workers=one))
    for _ in range(rounds):
        both.append(timed(lambda: client.gather(client.compute(reduction(ds)))))
        with get_task_stream(client) as stream:
            single.append(timed(lambda: client.gather(client.compute(reduction(ds),
                                                                     workers=one))))
        reads += read_task_seconds(stream.data)
    return both, single, reads


def scheduling(client, tasks, rounds):
    """Seconds per task of a graph of as many tasks that do nothing, on one worker."""
    one = [sorted(client.scheduler_info()["workers"])[0]]
    graph = [dask.delayed(one_more)(i) for i in range(tasks)]
    client.gather(client.compute(graph, workers=one))
    return [timed(lambda: client.gather(client.compute(graph, workers=one))) / tasks
            for _ in range(rounds)]


def report(files, rounds):
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        with xr.open_mfdataset(files, engine="k4g", parallel=True) as ds:
            graph = dict(dask.base.collections_to_dsk(reduction(ds)))
            both, single, worker_reads = rounds_on(client, ds, rounds)
            pickled = [timed(pickle.dumps, graph) for _ in range(rounds)]
            per_task = scheduling(client, len(graph), rounds)
    opens, reads, fresh = in_this_process(files)
    print(f"{len(files)} files, {len(graph)} tasks in the graph, {len(reads)} of them read a grid; "
          f"seconds as min / median / max over {rounds} rounds")
    print(f"reduction on 2 workers  {spread(both)}")
    print(f"reduction on 1 worker   {spread(single)}")
    print(f"speed-up (1 / 2)        {spread([s / b for s, b in zip(single, both)])}")
    print(f"read of a grid, worker  {spread(worker_reads)}")
    print(f"read of a grid, here    {spread(reads)}")
    print(f"  the same, fresh memory {spread(fresh)}")
    print(f"open of a file, here    {spread(opens)}")
    print(f"pickling the graph      {spread(pickled)} ({len(pickle.dumps(graph))} bytes)")
    print(f"scheduling, per task    {spread(per_task)}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args()
    report(arguments.files, arguments.rounds)
