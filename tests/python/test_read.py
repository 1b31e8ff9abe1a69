"""Reading datasets: numpy arrays equal to the library's reads, the header, the xarray backend's
coordinates and attributes, lazy loading and runs of one file per time."""

import datetime
import re

import numpy as np
import pytest
import xarray as xr

import k4g
from conftest import library_grids, listing, nimpak_id1


def assert_same(a, b):
    np.testing.assert_array_equal(a, b)  # NaN equals NaN here


def test_values_equal_library_reads(converted):
    name, files = converted
    for path in files:
        expected = library_grids(path)
        with k4g.open(path) as ds:
            names = ds.names
            assert ds.compressmode == (int(name[-1]) if name.startswith("mode") else 4)
            for (t, v), grid in expected.items():
                got = ds.read(v, t)
                assert got.dtype == np.float32
                assert got.shape == (ds.levels[v], ds.nr, ds.nc)
                assert_same(got, grid)
        with xr.open_dataset(path) as xds:  # recognised by its contents
            for (t, v), grid in expected.items():
                # A 2-D field is (time, y, x): its one level has no dimension.
                assert_same(xds[names[v]].values[t].reshape(grid.shape), grid)
                assert xds[names[v]].ndim == (3 if grid.shape[0] == 1 and ds.num_levels > 1
                                              else 4)


# Selections that reach the backend as whole grids (read in place) and as parts of grids.
SELECTIONS = [
    {},
    {"time": -1},
    {"time": slice(1, None)},
    {"time": slice(None, None, -1)},
    {"level": 2},
    {"time": slice(0, 2), "level": slice(1, 4), "y": slice(None, None, 3)},
    {"x": -1, "y": slice(2, 5)},
    {"time": slice(3, 3)},
]


def test_selections_equal_the_library_reads(converted):
    _, files = converted
    for path in files:
        grids = library_grids(path)
        with xr.open_dataset(path, engine="k4g") as xds:
            for v, name in enumerate(xds.data_vars):
                if xds[name].ndim != 4:
                    continue
                expected = np.stack([grids[t, v] for t in range(xds.sizes["time"])])
                dims = dict(zip(("time", "level", "y", "x"), xds[name].dims))
                for sel in SELECTIONS:
                    if xds[name].shape[1] < 3 and "level" in sel:
                        continue
                    key = tuple(sel.get(d, slice(None)) for d in dims)
                    got = xds[name].isel({dims[d]: k for d, k in sel.items()}).values
                    assert_same(got, expected[key])


def test_nimpak_file_values_and_header(tmp_path):
    path = nimpak_id1(tmp_path / "old.dat")
    expected = library_grids(path)
    with k4g.open(path) as ds:
        assert ds.names == ["TH", "W"]
        assert ds.file_format == 0x80808080 and ds.version == ""
        assert ds.vertical == 1 and ds.heights.tolist() == [2.0, 2.5]
        assert ds.stamps == [datetime.datetime(2000, 1, 1), datetime.datetime(2000, 1, 2, 1)]
        for (t, v), grid in expected.items():
            assert_same(ds.read(v, t), grid)
        assert np.isnan(ds.read(0, 0)[0, 0, 0])  # the missing code
    with xr.open_dataset(path, engine="k4g") as xds:
        assert_same(xds.W.values[1], expected[1, 1])


def test_read_writes_into_its_own_array_without_copies(golden):
    with k4g.open(golden / "one_var_floats_mode4.k4g") as ds:
        a = ds.read(0, 0)
        # A view (level, y, x) of the buffer the library filled in its own order.
        assert a.base is not None and a.base.flags.c_contiguous
        assert a.base.shape == (ds.levels[0], ds.nc, ds.nr)


@pytest.mark.parametrize("missing", [1.0e35, -999, np.float32(-1.5), np.nan, None])
def test_read_stores_missing_values_as_asked(tmp_path, missing):
    # Grids whose missing values fall on the first, inner and last values, in every mode and
    # in an older nimpak file, read new and into an earlier array.
    grid = np.arange(3 * 5 * 7, dtype=np.float32).reshape(1, 3, 5, 7) / 4
    grid[0, 0, 0, 0] = grid[0, 1, 2, 3] = grid[0, 2, 4, 6] = np.nan
    grid[0, 2, 1, 1] = 2.0e30
    paths = [nimpak_id1(tmp_path / "old.k4g")]
    for mode in (1, 2, 4):
        paths.append(tmp_path / f"mode{mode}.k4g")
        k4g.write(paths[-1], {"T": grid, "P": grid[:, :1] + 1}, dates=[10001], times=[0],
                  compressmode=mode, proj_args=[50, -100, 1, 1], vert_args=[0, 1])
    fill = np.float32(np.nan if missing is None else missing)
    for path in paths:
        with k4g.open(path) as ds:
            for v in range(len(ds.names)):
                plain = ds.read(v, 0)
                assert np.isnan(plain).any(), path
                expected = np.where(np.isnan(plain), fill, plain)
                assert_same(ds.read(v, 0, missing=missing), expected)
                assert_same(ds.read(v, 0, ds.read(v, 0), missing), expected)


def test_grids_of_megabytes_load_whole(tmp_path):
    # Grids of 2 MB and more are read into memory asked for in huge pages: values the
    # library's, missing values masked, whole and in parts.
    grid = np.arange(2 * 9 * 250 * 240, dtype=np.float32).reshape(2, 9, 250, 240)
    grid[1, 8, 249, 239] = grid[0, 0, 0, 0] = np.nan
    path = tmp_path / "big.k4g"
    k4g.write(path, {"T": grid}, dates=[10001, 10001], times=[0, 10000],
              proj_args=[50, -100, 1, 1], vert_args=[0, 1])
    with xr.open_dataset(path, engine="k4g") as xds, k4g.open(path) as ds:
        assert_same(xds.T[1:].values, grid[1:])
        assert_same(xds.T.values, grid)
        assert_same(ds.read(0, 1), grid[1])


@pytest.mark.parametrize("missing, error", [
    ("x", TypeError), (True, TypeError), (np.inf, ValueError), (1.0e40, ValueError),
])
def test_read_refuses_missing_values_no_float_holds(golden, missing, error):
    with k4g.open(golden / "one_var_floats_mode4.k4g") as ds:
        with pytest.raises(error, match="missing"):
            ds.read(0, 0, missing=missing)


def parse_listing(text):
    times = re.findall(r"^\s*\d+\s+(\d+)\s+(\d+):(\d\d):(\d\d)", text, re.M)
    heights = [float(h) for h in re.findall(r"^\s*\d+\s+([-\d.]+)$", text, re.M)]
    args = [float(a) for a in re.findall(r":\s*([-\d.]+)(?: degrees)?$", text, re.M)]
    return times, heights, args


def test_coordinates_match_the_listing(converted):
    name, files = converted
    for path in files:
        times, heights, args = parse_listing(listing(path))
        with xr.open_dataset(path, engine="k4g") as xds:
            north, west, dlat, dlon = args[-4:]
            np.testing.assert_allclose(xds.y.values, north - dlat * np.arange(xds.sizes["y"]),
                                       atol=1e-6)
            np.testing.assert_allclose(xds.x.values, west + dlon * np.arange(xds.sizes["x"]),
                                       atol=1e-6)
            assert xds.y.attrs["units"] == "degrees_north"
            assert xds.x.attrs["units"] == "degrees_east"
            np.testing.assert_allclose(xds.level.values, heights, atol=5e-4)
            assert xds.level.attrs["units"] == "km" and xds.level.attrs["positive"] == "up"
            if name == "onefile":
                # Stamps of 2000-06-21 12:00 plus the model time.
                start = np.datetime64("2000-06-21T12:00")
                assert xds.time.dtype.kind == "M"
                assert list(xds.time.values) == [start + np.timedelta64(60 * i, "s")
                                                 for i in range(3)]
                for (_, hh, mm, ss), t in zip(times, xds.time.values):
                    moment = t.astype("datetime64[s]").item()
                    assert (moment.hour, moment.minute, moment.second) == (
                        int(hh), int(mm), int(ss))
            else:
                # Undated stamps: model seconds.
                seconds = [int(hh) * 3600 + int(mm) * 60 + int(ss) for _, hh, mm, ss in times]
                assert xds.time.values.tolist() == seconds
                assert xds.time.attrs["units"] == "seconds since 0001-01-01 00:00:00"


def test_cf_attributes_and_surface_field(convert):
    path = sorted(convert("onefile", *RUNS_ONEFILE).glob("*.k4g"))[0]
    with xr.open_dataset(path) as xds:
        assert xds.th.dims == ("time", "level", "y", "x")
        assert xds.th.attrs["units"] == "K"
        assert xds.th.attrs["standard_name"] == "air_potential_temperature"
        assert xds.w.attrs["standard_name"] == "upward_air_velocity"
        # 2-D fields: (time, y, x), their one level the lowest (an attribute), and CF's names.
        for surface, standard_name in (("rain", "lwe_thickness_of_precipitation_amount"),
                                       ("psfc", "surface_air_pressure")):
            assert xds[surface].dims == ("time", "y", "x")
            assert xds[surface].attrs["k4g_level_type"] == "surface"
            assert xds[surface].attrs["k4g_low_level"] == 0
            assert xds[surface].attrs["standard_name"] == standard_name
        assert "level_surface" not in xds.dims
        assert "k4g_level_type" not in xds.th.attrs


RUNS_ONEFILE = ("onefile = .true., tstart = '2000-06-21 12:00',", "rain,th,w,psfc")


def test_level_coordinates_say_which_levels_a_variable_holds(golden):
    # QV: one level at level 1 (height 1 km) beside U's two levels from 0.
    with xr.open_dataset(golden / "two_vars_two_times_mode2.k4g") as xds:
        assert xds.U.dims[1] == "level" and xds.level.values.tolist() == [0.0, 1.0]
        dim = xds.QV.dims[1]
        assert dim != "level" and xds[dim].values.tolist() == [1.0]
        assert xds[dim].attrs["k4g_low_level"] == 1


def test_projected_grid_has_x_and_y_in_metres(tmp_path):
    a = np.arange(2 * 3 * 4, dtype=np.float32).reshape(1, 2, 3, 4)
    k4g.write(tmp_path / "l.k4g", {"T": a}, dates=[99001], times=[0], projection=2,
              proj_args=[30, 60, 1.5, 2.0, 90, 10.0], vertical=1, vert_args=[0, 1])
    with xr.open_dataset(tmp_path / "l.k4g") as xds:
        assert xds.x.attrs["units"] == "m" and xds.y.attrs["units"] == "m"
        assert xds.x.values.tolist() == [-20000.0, -10000.0, 0.0, 10000.0]
        assert xds.y.values.tolist() == [15000.0, 5000.0, -5000.0]
        assert xds.crs.attrs["grid_mapping_name"] == "lambert_conformal_conic"


def test_loading_is_lazy(golden, monkeypatch):
    reads = []
    real = k4g.Dataset.read
    monkeypatch.setattr(k4g.Dataset, "read", lambda self, v, t=0, out=None, missing=None:
                        reads.append((v, t)) or real(self, v, t, out, missing))
    with xr.open_dataset(golden / "two_vars_two_times_mode2.k4g", engine="k4g") as xds:
        assert reads == []
        xds.U.isel(time=1, level=0).values
        assert reads == [(0, 1)]


def test_open_mfdataset_joins_one_file_per_time(convert):
    files = sorted(convert("mode4", "compressmode = 4,").glob("*.k4g"))
    assert len(files) == 3
    with xr.open_mfdataset([str(f) for f in files], engine="k4g") as xds:
        assert xds.sizes["time"] == 3
        assert xds.time.values.tolist() == [0, 60, 120]
        for t, f in enumerate(files):
            expected = library_grids(f)
            assert_same(xds.th.values[t], expected[0, 0])
    with xr.open_mfdataset(str(files[0].parent / "0*.k4g"), engine="k4g") as xds:
        assert xds.sizes["time"] == 3


def test_header_values(golden):
    with k4g.open(golden / "two_vars_two_times_mode2.k4g") as ds:
        assert ds.names == ["U", "QV"] and ds.units == ["m/s", "g/kg"]
        assert (ds.nr, ds.nc, ds.levels, ds.low_levels) == (2, 3, [2, 1], [0, 1])
        assert ds.dates == [99365, 99365] and ds.times == [0, 3000]
        assert ds.projection_name == "cylindrical equidistant"
        assert ds.proj_args == [10.0, 20.0, 1.0, 1.0]
        assert ds.vertical == 1 and ds.compressmode == 2 and ds.version == "4.3"
        assert ds.min_values == [0.0, -3.0] and ds.max_values == [100010.0, 5.0]
        assert ds.stamps == [datetime.datetime(1999, 12, 31),
                             datetime.datetime(1999, 12, 31, 0, 30)]
    with pytest.raises(ValueError):
        ds.read(0, 0)  # closed


def test_readme_example_plots_a_level(convert, tmp_path, monkeypatch):
    pytest.importorskip("matplotlib")
    import pathlib
    import shutil

    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    example = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    assert len(example.strip().splitlines()) == 5
    for f in convert("mode4", "compressmode = 4,").glob("*.k4g"):
        shutil.copy(f, tmp_path)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MPLBACKEND", "Agg")
    exec(compile(example, "README.md", "exec"), {})
    assert (tmp_path / "w-level5.png").read_bytes()[:4] == b"\x89PNG"


def test_xarray_decoding_options_keep_their_meaning(tmp_path):
    grid = np.arange(2 * 1 * 3 * 4, dtype=np.float32).reshape(2, 1, 3, 4)
    grid[1, 0, 2, 3] = np.nan
    paths = [tmp_path / "a.k4g", tmp_path / "b.k4g"]
    for i, path in enumerate(paths):
        k4g.write(path, {"T": grid + i, "P": grid}, dates=[26152, 26152],
                  times=[60000 + 10000 * i, 63000 + 10000 * i], proj_args=[50, -100, 1, 1],
                  vert_args=[0, 1])
    with xr.open_dataset(paths[0], engine="k4g", mask_and_scale=False) as raw:
        assert raw.T.values[1, 0, 2, 3] == np.float32(1.0e35)
        assert raw.T[1, 0, 1:, 2:].values.tolist() == [[18, 19], [22, np.float32(1.0e35)]]
        assert raw.T.attrs["missing_value"] == np.float32(1.0e35)
    with xr.open_dataset(paths[0], engine="k4g") as masked:
        assert np.isnan(masked.T.values[1, 0, 2, 3])
    with xr.open_dataset(paths[0], engine="k4g", decode_times=False) as stored:
        start = (datetime.datetime(2026, 6, 1, 6) - datetime.datetime(1900, 1, 1)).total_seconds()
        assert stored.time.values.tolist() == [start, start + 1800]
        assert stored.time.attrs["units"] == "seconds since 1900-01-01 00:00:00"
        assert stored.k4g_datestamp.values.tolist() == [26152, 26152]
        assert stored.k4g_timestamp.values.tolist() == [60000, 63000]
    with xr.open_dataset(paths[0], engine="k4g", use_cftime=True) as dates:
        assert dates.time.values[1].strftime("%Y-%m-%d %H:%M") == "2026-06-01 06:30"
    with xr.open_dataset(paths[0], engine="k4g", decode_coords=False, drop_variables=["P"],
                         concat_characters=True, decode_timedelta=False) as plain:
        assert "crs" in plain.data_vars and list(plain.data_vars) == ["T", "crs"]
    with xr.open_mfdataset(paths, engine="k4g", decode_times=False) as run:
        assert run.time.sizes["time"] == 4 and run.crs.dims == ()
    assert "mask_and_scale" in k4g.backend.K4gBackendEntrypoint.__doc__
