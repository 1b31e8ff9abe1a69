"""The xarray backend beyond one process: lazy arrays that pickle as a path, files opened once per
process and closed when nothing uses them, the same values on a cluster of worker processes as in
a serial read, and a run written to a Zarr store."""

import gc
import os
import pickle
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest
import xarray as xr

import k4g
from conftest import RUNS, library_grids


def open_files():
    """Paths of the dataset files this process holds open."""
    paths = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.endswith(".k4g"):
            paths.add(target)
    return paths


def run_files(convert, name):
    extra, variables = RUNS[name]
    return sorted(convert(name, extra, variables).glob("*.k4g"))


def serial(files):
    """{variable: (time, level, y, x), or (time, y, x) for a 2-D field} of the run's files as
    the library reads them."""
    grids = {}
    for path in files:
        with k4g.open(path) as ds:
            for (t, v), grid in sorted(library_grids(path).items()):
                flat = ds.levels[v] == 1 and ds.low_levels[v] == 0 and ds.num_levels > 1
                grids.setdefault(ds.names[v], []).append(grid[0] if flat else grid)
    return {name: np.stack(g) for name, g in grids.items()}


def test_a_pickled_dataset_carries_the_path_not_the_file(convert):
    path = run_files(convert, "onefile")[0]
    expected = serial([path])
    ds = xr.open_dataset(path, engine="k4g")
    payload = pickle.dumps(ds)
    # No grid went into it.
    assert len(payload) < sum(v.nbytes for v in expected.values()) / 4
    assert expected["th"][1, 2].tobytes()[:64] not in payload
    ds.close()
    assert str(path) not in open_files()
    with pickle.loads(payload) as copy:
        # Closing the original closed nothing the copy needs: it opens the file itself.
        np.testing.assert_array_equal(copy.th.values, expected["th"])
        np.testing.assert_array_equal(copy.rain.values, expected["rain"])
        assert str(path) in open_files()
    gc.collect()
    assert str(path) not in open_files()


def test_files_are_opened_once_and_closed_when_unused(convert, monkeypatch):
    files = run_files(convert, "mode2")
    before = open_files()
    opened = []
    real = k4g.Dataset.__init__
    monkeypatch.setattr(k4g.Dataset, "__init__", lambda self, p: opened.append(p) or real(self, p))
    with xr.open_mfdataset(files, engine="k4g") as ds:
        ds.th.mean().compute()
        ds.w.max().compute()
        assert sorted(opened) == [str(f) for f in files]
        held = open_files() - before
        assert held == {str(f) for f in files}
        # Two datasets of one file keep a file each: closing one leaves the other readable.
        with xr.open_dataset(files[0], engine="k4g") as other:
            pass
        assert np.isfinite(ds.th.isel(time=0).mean().values)
    assert open_files() == before
    # A dataset dropped without closing closes its file once collected.
    dropped = xr.open_dataset(files[1], engine="k4g")
    dropped.qv.values
    del dropped
    gc.collect()
    assert open_files() == before
    assert other.th.shape[0] == 1


def test_reads_from_many_threads_equal_serial_reads(convert):
    files = run_files(convert, "mode1")
    expected = serial(files)
    results, errors = {}, []
    with xr.open_mfdataset(files, engine="k4g") as ds:

        def work(i):
            try:
                name = ("th", "w", "qv")[i % 3]
                results[i] = (name, ds[name].isel(time=i % len(files)).values)
            except Exception as e:  # noqa: BLE001 - handed to the main thread
                errors.append(e)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(24)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []
    for i, (name, values) in results.items():
        np.testing.assert_array_equal(values, expected[name][i % len(files)])


def test_one_chunk_per_grid(convert):
    files = run_files(convert, "onefile")
    with xr.open_mfdataset(files, engine="k4g") as ds:
        assert ds.th.chunks == ((1, 1, 1), (6,), (10,), (12,))
        assert ds.rain.data.numblocks == (3, 1, 1)


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None, worker_dashboard_address=None) as c:
        with distributed.Client(c) as client:
            yield client


@pytest.mark.parametrize("name", sorted(RUNS))
def test_a_cluster_of_processes_computes_the_serial_values(cluster, convert, name):
    files = run_files(convert, name)
    expected = serial(files)
    with xr.open_mfdataset([str(f) for f in files], engine="k4g", parallel=True) as ds:
        mean = ds.w.mean(dim=("x", "y")).compute()
        peak = ds.th.max(dim="time").compute()
        whole = ds.compute()
    # Sums in another order than numpy's differ in the last bits.
    np.testing.assert_allclose(mean.values, np.nanmean(expected["w"], axis=(2, 3)), rtol=1e-6)
    np.testing.assert_array_equal(peak.values, np.nanmax(expected["th"], axis=0))
    for var, values in expected.items():
        np.testing.assert_array_equal(whole[var].values, values)


def test_closing_in_the_client_leaves_the_workers_reading(cluster, convert):
    files = run_files(convert, "mode4")
    expected = serial(files)
    ds = xr.open_mfdataset([str(f) for f in files], engine="k4g", parallel=True)
    first = ds.th.sum().compute()
    ds.close()
    again = ds.th.compute()
    np.testing.assert_array_equal(again.values, expected["th"])
    assert float(first) == pytest.approx(float(np.nansum(expected["th"])), rel=1e-5)


@pytest.mark.parametrize("name", ["mode2", "onefile"])
def test_a_run_into_zarr_and_back(convert, tmp_path, name):
    pytest.importorskip("zarr")
    files = run_files(convert, name)
    store = tmp_path / "run.zarr"
    with xr.open_mfdataset(files, engine="k4g") as run:
        run.to_zarr(store)
        # The grid mapping a coordinate, and an undated run's model seconds as stored.
        dated = run.time.dtype.kind == "M"
        with xr.open_zarr(store, decode_coords="all", decode_times=dated) as back:
            xr.testing.assert_identical(back.load(), run.load())
            for var in ("th", "w"):
                assert back[var].encoding["chunks"] == (1,) + run[var].shape[1:]
            assert back.th.attrs["standard_name"] == "air_potential_temperature"
            assert back.crs.attrs["grid_mapping_name"] == "latitude_longitude"


RECIPE = Path(__file__).resolve().parents[2] / "examples/slurm/analyse.sbatch"
# Slurm's srun inside a one-node allocation: the job step's command, once.
STAND_IN_SRUN = '#!/bin/sh\nwhile [ "${1#--}" != "$1" ]; do shift; done\nexec "$@"\n'


def test_the_slurm_recipe_analyses_a_run(convert, tmp_path):
    pytest.importorskip("distributed")
    files = run_files(convert, "mode2")
    expected = serial(files)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "srun").write_text(STAND_IN_SRUN)
    (bin_dir / "srun").chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}:/usr/bin:{os.environ['PATH']}",
               PYTHON=sys.executable, SLURM_JOB_ID="7", SLURM_NTASKS="1",
               SLURM_CPUS_PER_TASK="2")

    def job(*args):
        return subprocess.run(["bash", str(RECIPE), *args], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=600)

    good = job(f"{files[0].parent}/0*.k4g")
    logs = "".join(p.read_text() for p in tmp_path.glob("dask-*.log"))
    assert good.returncode == 0, good.stderr + logs
    assert good.stdout == "analysis-7.nc: 3 variables of 3 files\n"
    with xr.open_dataset(tmp_path / "analysis-7.nc") as result:
        np.testing.assert_allclose(result.w_mean.values, np.nanmean(expected["w"], axis=(2, 3)),
                                   rtol=1e-6)
        np.testing.assert_array_equal(result.th_max.values, np.nanmax(expected["th"], axis=0))
    assert not (tmp_path / ".dask-scheduler-7.json").exists()
    bad = job(f"{tmp_path}/none*.k4g", "none.nc")
    assert (bad.returncode, bad.stderr) == (1, f"no dataset files match {tmp_path}/none*.k4g\n")
    assert not (tmp_path / "none.nc").exists()
