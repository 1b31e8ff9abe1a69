"""The netCDF export writes what xarray writes of the same files opened with the engine "k4g"
and joined along time: every coordinate, grid mapping and attribute, on a table of grids
whose names, projections, vertical systems and time steps take each path of the layout."""

import datetime

import numpy as np
import pytest
import xarray as xr

import k4g
from k4g.nc_export import Selection, TimeRange, export

netCDF4 = pytest.importorskip("netCDF4")

LAMBERT = (2, [30, 60, 1.5, 2.0, 90, 10.0])
ROTATED = (4, [1.0, -2.0, 0.5, 0.5, 50.0, 10.0, 30.0])


def grids(names, levels, steps, ny=3, nx=4):
    """{name: (time, level, y, x)} values that tell every point of every grid apart."""
    out = {}
    for k, (name, n) in enumerate(zip(names, levels)):
        shape = (steps, n, ny, nx)
        out[name] = (np.arange(np.prod(shape), dtype=np.float32).reshape(shape) + 1000 * k)
    return out


def hours(start, *offsets):
    return [start + datetime.timedelta(hours=h) for h in offsets]


# name: (files' steps, {variable: levels}, projection and arguments, vertical and arguments)
# Steps are datetimes (one file each list) or model seconds of an undated run.
DAY = datetime.datetime(2001, 7, 14, 6)
CASES = {
    "dated latlon, a surface field, hourly": (
        [hours(DAY, 0, 1, 3)], {"th": 3, "rain": 1}, (1, [50, -100, 0.5, 0.5]), (1, [0, 0.5])),
    "two files, daily, lambert with lat lon": (
        [hours(DAY, 0, 24), hours(DAY, 48)], {"u": 2, "psfc": 1}, LAMBERT, (1, [0.5, 1])),
    "undated, generic, names of coordinates": (
        [[0, 90, 180]], {"time": 2, "x": 2, "level": 2}, (0, [1, 1, 1, 1]), (0, [0, 1])),
    "pressure levels, a variable named crs": (
        [hours(DAY, 0, 0.5)], {"crs": 3, "y": 3}, (1, [50, -100, 0.5, 0.5]),
        (3, [0.1, 1.5, 5.0])),
    "rotated grid, a variable named lat": (
        [hours(DAY, 0)], {"lat": 1, "w": 1}, ROTATED, (2, [0.2])),
    "one level only": (
        [[60], [120]], {"qv": 1, "qc": 1}, LAMBERT, (1, [0, 1])),
}


@pytest.fixture(params=list(CASES))
def run(request, tmp_path):
    """The case's dataset files."""
    files, levels, (proj, pargs), (vert, vargs) = CASES[request.param]
    paths = []
    for i, steps in enumerate(files):
        if isinstance(steps[0], datetime.datetime):
            stamps = dict(dates=steps)
        else:
            stamps = dict(dates=[990000] * len(steps),
                          times=[k4g._k4g.seconds_to_hhmmss(s) for s in steps])
        path = tmp_path / f"{i:06d}.k4g"
        k4g.write(path, grids(list(levels), list(levels.values()), len(steps)), **stamps,
                  projection=proj, proj_args=pargs, vertical=vert, vert_args=vargs,
                  units=["K"] * len(levels))
        paths.append(path)
    return paths


def reference(paths, out, names=None, steps=None):
    """xarray's netCDF file of the files joined along time (of the variables names and the
    steps steps)."""
    parts = [xr.open_dataset(p, engine="k4g") for p in paths]
    tname = next(d for d in parts[0].dims if parts[0][d].attrs.get("axis") == "T")
    joined = xr.concat(parts, dim=tname, data_vars="minimal", coords="minimal",
                       compat="override")
    if names is not None:
        joined = joined[names]
    if steps is not None:
        joined = joined.isel({tname: steps})
    joined.to_netcdf(out)
    for p in parts:
        p.close()


def header(path):
    """{variable: (dimensions, dtype, attributes, values)}, the dimensions and the global
    attributes of a netCDF file; no actual_range (xarray does not know the run's), and not the
    coordinates attribute xarray adds for a generic grid's crs, which no grid refers to."""
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        variables = {}
        for name, v in nc.variables.items():
            attrs = {k: v.getncattr(k) for k in v.ncattrs() if k != "actual_range"}
            if attrs.get("coordinates") == "crs":
                del attrs["coordinates"]
            variables[name] = (v.dimensions, v.dtype, attrs, v[...])
        dims = {name: len(d) for name, d in nc.dimensions.items()}
        glob = {k: nc.getncattr(k) for k in nc.ncattrs() if k != "coordinates"}
    return variables, dims, glob


def assert_same_attrs(got, want, where):
    assert got.keys() == want.keys(), where
    for key, value in want.items():
        # The same values of the same type (a float attribute is no double one).
        np.testing.assert_array_equal(got[key], value, err_msg=f"{where}: {key}")
        assert np.asarray(got[key]).dtype == np.asarray(value).dtype, f"{where}: {key}"


def assert_same_file(got_path, want_path):
    got, want = header(got_path), header(want_path)
    assert got[1] == want[1]
    assert_same_attrs(got[2], want[2], "global")
    assert sorted(got[0]) == sorted(want[0])
    for name, (dims, dtype, attrs, values) in want[0].items():
        gdims, gdtype, gattrs, gvalues = got[0][name]
        assert (gdims, gdtype) == (dims, dtype), name
        assert_same_attrs(gattrs, attrs, name)
        np.testing.assert_array_equal(gvalues, values, err_msg=name)


def test_export_writes_what_xarray_writes_of_the_run(run, tmp_path):
    export(run, tmp_path / "got.nc")
    reference(run, tmp_path / "want.nc")
    assert_same_file(tmp_path / "got.nc", tmp_path / "want.nc")


def test_a_selection_writes_what_xarray_writes_of_its_part(run, tmp_path):
    with k4g.open(run[0]) as ds:
        names = list(ds.names[:1])
    total = 0
    for p in run:
        with k4g.open(p) as ds:
            total += ds.num_times
    steps = list(range(total))[-2:] if total > 1 else [0]
    chosen = Selection(names, TimeRange(f"{steps[0]},{steps[-1]}"))
    export(run, tmp_path / "got.nc", selection=chosen)
    reference(run, tmp_path / "want.nc", names, steps)
    assert_same_file(tmp_path / "got.nc", tmp_path / "want.nc")
