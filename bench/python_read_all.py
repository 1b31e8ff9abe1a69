"""Reads every grid of a dataset file into numpy arrays with the k4g package: the Python side of
python_bench.sh, against read_all_grids (the C library's own loop). With --reuse every grid of a
shape is read into one array, as the C loop reuses its buffer; otherwise each into a new one.

    python3 python_read_all.py [--reuse] FILE
"""

import sys

import k4g

reuse = sys.argv[1] == "--reuse"
with k4g.open(sys.argv[-1]) as ds:
    total = 0.0
    arrays = {}
    for t in range(ds.num_times):
        for v in range(len(ds.names)):
            grid = ds.read(v, t, arrays.get(ds.levels[v]) if reuse else None)
            arrays[ds.levels[v]] = grid
            total += float(grid[0, 0, 0])
