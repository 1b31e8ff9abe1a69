"""nc2k4g and k4g.from_xarray on CF files that others write: calendars, model times, levels,
units and names the dataset must hold or refuse, each said in one line."""

import os
import subprocess

import numpy as np
import pytest
import xarray as xr

import k4g
from conftest import BIN

pytest.importorskip("netCDF4")
cftime = pytest.importorskip("cftime")


def grid_file(path, time=None, time_attrs=None, levels=(1.0, 2.0), level_units="km",
              units="K", name="t", encoding=None):
    """A CF file of one variable on a 3 x 4 latitude-longitude grid."""
    ntimes = 1 if time is None else len(time)
    values = np.arange(ntimes * len(levels) * 12, dtype=np.float32).reshape(
        ntimes, len(levels), 3, 4)
    coords = {"z": ("z", list(levels), {"units": level_units}),
              "lat": ("lat", [50.0, 49.5, 49.0], {"units": "degrees_north"}),
              "lon": ("lon", [5.0, 5.5, 6.0, 6.5], {"units": "degrees_east"})}
    if time is not None:
        coords["time"] = ("time", time, time_attrs or {})
    ds = xr.Dataset({name: (("time", "z", "lat", "lon"), values, {"units": units})}, coords)
    ds.to_netcdf(path, encoding=encoding)
    return path


def nc2k4g(src, out):
    return subprocess.run([str(BIN / "nc2k4g"), str(src), "-o", str(out)], capture_output=True,
                          text=True)


@pytest.mark.parametrize("calendar, dates, stamps", [
    ("360_day", ["2000-02-30", "2000-03-01"], None),
    ("noleap", ["2000-02-28", "2000-03-01"], [(59, 0), (61, 0)]),
    ("360_day", ["2001-02-28 06:00", "2001-03-01 12:30"], [(1059, 60000), (1060, 123000)]),
    ("all_leap", ["2001-02-29"], None),
    ("julian", ["2000-03-01"], None),
])
def test_calendar_dates_are_taken_as_dates(tmp_path, calendar, dates, stamps):
    times = [cftime.datetime.strptime(d, "%Y-%m-%d %H:%M" if ":" in d else "%Y-%m-%d",
                                      calendar=calendar) for d in dates]
    src = grid_file(tmp_path / "in.nc", time=times,
                    encoding={"time": {"units": "hours since 2000-01-01", "calendar": calendar}})
    result = nc2k4g(src, tmp_path / "out.k4g")
    if stamps is None:
        assert result.returncode == 1 and result.stderr.count("\n") == 1, result.stderr
        assert f"of the {calendar} calendar" in result.stderr
        assert not (tmp_path / "out.k4g").exists()
        return
    assert result.returncode == 0, result.stderr
    with k4g.open(tmp_path / "out.k4g") as ds:
        assert list(zip(ds.dates, ds.times)) == stamps


@pytest.mark.parametrize("seconds, ok", [
    ([0, 773095007], True),
    ([0, 2**31], False),
    ([0, -773095008], False),
])
def test_model_times_beyond_a_time_stamp_are_refused(tmp_path, seconds, ok):
    src = grid_file(tmp_path / "in.nc", time=np.array(seconds, dtype=np.int64),
                    time_attrs={"units": "s"})
    result = nc2k4g(src, tmp_path / "out.k4g")
    assert (result.returncode == 0) == ok, result.stderr
    assert "Traceback" not in result.stderr
    if not ok:
        assert "is beyond what a dataset's time stamp holds" in result.stderr
        assert result.stderr.count("\n") == 1


def test_an_empty_time_axis_is_refused(tmp_path):
    src = grid_file(tmp_path / "in.nc", time=np.array([], dtype=np.int64),
                    time_attrs={"units": "s"})
    result = nc2k4g(src, tmp_path / "out.k4g")
    assert result.returncode == 1 and "no time steps" in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.nc"]


def test_repeated_levels_are_named(tmp_path):
    src = grid_file(tmp_path / "in.nc", levels=(1500.0, 1500.0, 3000.0), level_units="m")
    result = nc2k4g(src, tmp_path / "out.k4g")
    assert result.returncode == 1
    assert result.stderr == ("nc2k4g: level coordinate z: the level 1500 m appears more than "
                             "once\n")


@pytest.mark.parametrize("units, kept, warned", [
    ("µ" * 19, "µ" * 9, True),
    ("a" * 2000, "a" * 19, True),
    ("kg m-2 s-1", "kg m-2 s-1", False),
    ("°" + "C" * 17, "°" + "C" * 17, False),  # 19 bytes exactly
])
def test_long_units_are_cut_by_bytes_with_a_warning(tmp_path, units, kept, warned):
    src = grid_file(tmp_path / "in.nc", units=units)
    result = nc2k4g(src, tmp_path / "out.k4g")
    assert result.returncode == 0, result.stderr
    assert ("nc2k4g: warning: t: units" in result.stderr) == warned, result.stderr
    with k4g.open(tmp_path / "out.k4g") as ds:
        assert ds.units == [kept]


def test_a_name_kept_in_k4g_name_comes_back(tmp_path):
    src = tmp_path / "in.nc"
    grid_file(src, name="a_b")
    with xr.open_dataset(src) as ds:
        renamed = ds.load()
    renamed["a_b"].attrs["k4g_name"] = "a/b"
    renamed.to_netcdf(tmp_path / "named.nc")
    assert nc2k4g(tmp_path / "named.nc", tmp_path / "out.k4g").returncode == 0
    with k4g.open(tmp_path / "out.k4g") as ds:
        assert ds.names == ["a/b"]


def test_every_name_reaches_xarray_and_netcdf_as_itself(tmp_path):
    names = ["x", "crs", "time", "level", "a/b", " lead", "Té"]
    grids = {n: np.full((2, 2, 3, 4), i, np.float32) for i, n in enumerate(names)}
    k4g.write(tmp_path / "n.k4g", grids, dates=[990000, 990000], times=[0, 100],
              proj_args=[50, -100, 0.5, 0.5], vert_args=[0, 1])
    with xr.open_dataset(tmp_path / "n.k4g", engine="k4g") as xds:
        assert [n for n in xds.data_vars if n != "grid_mapping"] == names
        for i, n in enumerate(names):
            assert (xds[n].values == i).all()
            assert xds[n].encoding["grid_mapping"] == "grid_mapping"
        assert xds.x.dims == ("time_coordinate", "level_coordinate", "y", "x_coordinate")
    nc = tmp_path / "n.nc"
    result = subprocess.run([str(BIN / "k4g2nc"), str(tmp_path / "n.k4g"), "-o", str(nc)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    import netCDF4

    with netCDF4.Dataset(nc) as f:
        assert f.groups == {}
        assert f.variables["a_b"].k4g_name == "a/b"
        assert f.variables["v_ lead"].k4g_name == " lead"
    result = nc2k4g(nc, tmp_path / "back.k4g")
    assert result.returncode == 0, result.stderr
    with k4g.open(tmp_path / "back.k4g") as back:
        assert back.names == names
        assert back.times == [0, 100]
        for i, n in enumerate(names):
            assert (back.read(n, 1) == i).all()
