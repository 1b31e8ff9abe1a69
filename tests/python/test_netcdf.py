"""netCDF out (to_netcdf, k4g2nc) and in (nc2k4g, k4g.from_xarray), and round trips."""

import os
import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import k4g
from conftest import BIN, library_grids, listing

netCDF4 = pytest.importorskip("netCDF4")


def command(name, *args):
    return subprocess.run([str(BIN / name), *map(str, args)], capture_output=True, text=True)


def test_to_netcdf_reads_back_with_netcdf4_and_cdo(convert, tmp_path):
    path = sorted(convert("onefile", "onefile = .true., tstart = '2000-06-21 12:00',",
                          "rain,th,w,psfc").glob("*.k4g"))[0]
    expected = library_grids(path)
    out = tmp_path / "run.nc"
    with xr.open_dataset(path) as xds:
        names = list(xds.data_vars)
        xds.to_netcdf(out)
    with netCDF4.Dataset(out) as nc:
        assert nc.variables["th"].dimensions == ("time", "level", "y", "x")
        # A 2-D field has no level dimension; its one level is an attribute.
        assert nc.variables["rain"].dimensions == ("time", "y", "x")
        assert nc.variables["rain"].k4g_low_level == 0
        assert nc.variables["y"].units == "degrees_north"
        assert nc.variables["level"].units == "km"
        assert nc.variables["time"].units.endswith(" since 2000-06-21 12:00:00")
        for (t, v), grid in expected.items():
            got = nc.variables[names[v]][t].filled(np.nan)
            np.testing.assert_array_equal(got.reshape(grid.shape), grid)
    if shutil.which("ncdump"):
        header = subprocess.run(["ncdump", "-h", str(out)], capture_output=True, text=True)
        assert header.returncode == 0, header.stderr
        for line in ("time = 3 ;", "level = 6 ;", "y = 10 ;", "x = 12 ;",
                     "float th(time, level, y, x) ;", 'th:units = "K" ;',
                     'y:units = "degrees_north" ;', 'level:positive = "up" ;'):
            assert line in header.stdout, line
    if shutil.which("cdo"):
        info = subprocess.run(["cdo", "-s", "sinfon", str(out)], capture_output=True, text=True)
        assert info.returncode == 0, info.stderr
        assert "lonlat" in info.stdout and "points=120 (12x10)" in info.stdout
        assert "levels=6" in info.stdout and "3 steps" in info.stdout
        assert "2000-06-21 12:02:00" in info.stdout


def test_k4g2nc_joins_a_run_quietly(convert, tmp_path):
    files = sorted(convert("mode2", "compressmode = 2,").glob("*.k4g"))
    out = tmp_path / "run.nc"
    result = command("k4g2nc", *files, "-o", out)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "" and result.stderr == ""  # no terminal: no progress bar
    with xr.open_dataset(out, decode_times=False, decode_coords="all") as nc, \
            xr.open_mfdataset(files, engine="k4g") as run:
        # An undated run: model seconds from a reference that stands for the start.
        assert nc.time.values.tolist() == [0, 60, 120]
        assert nc.time.units == "seconds since 0001-01-01 00:00:00"
        xr.testing.assert_equal(nc.th, run.th)
        assert run.crs.dims == ()  # the grid mapping stays one value when runs are joined
    assert [p.name for p in tmp_path.iterdir()] == ["run.nc"]  # no temporary left


def test_k4g2nc_shows_progress_on_a_terminal(golden, tmp_path):
    import pty

    leader, follower = pty.openpty()
    result = subprocess.run([str(BIN / "k4g2nc"), str(golden / "two_vars_two_times_mode2.k4g"),
                             "-o", str(tmp_path / "x.nc")], stderr=follower,
                            stdout=subprocess.PIPE, text=True)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    assert result.returncode == 0 and result.stdout == ""
    assert b"100% of the values written" in shown and shown.endswith(b"\r\n")


def test_k4g2nc_refuses_files_of_other_grids(convert, golden, tmp_path):
    run = sorted(convert("mode4", "compressmode = 4,").glob("*.k4g"))
    result = command("k4g2nc", run[0], golden / "two_vars_two_times_mode2.k4g", "-o",
                     tmp_path / "x.nc")
    assert result.returncode == 1 and result.stdout == ""
    assert f"two_vars_two_times_mode2.k4g and {run[0]} differ in names" in result.stderr
    assert os.listdir(tmp_path) == []


def test_k4g2nc_reports_a_damaged_file(golden, tmp_path):
    bad = tmp_path / "bad.k4g"
    bad.write_bytes((golden / "one_var_one_time.k4g").read_bytes()[:200])
    result = command("k4g2nc", bad, "-o", tmp_path / "x.nc")
    assert result.returncode == 1 and result.stdout == ""
    assert "premature EOF" in result.stderr
    assert not (tmp_path / "x.nc").exists()


@pytest.mark.parametrize("mode", [1, 2, 4])
def test_round_trip_keeps_values_and_header(convert, tmp_path, mode):
    path = sorted(convert(f"mode{mode}", f"compressmode = {mode},").glob("*.k4g"))[1]
    nc, back = tmp_path / "a.nc", tmp_path / "a.k4g"
    assert command("k4g2nc", path, "-o", nc).returncode == 0
    result = command("nc2k4g", nc, "-o", back)
    assert result.returncode == 0 and result.stdout == "", result.stderr
    before, after = library_grids(path), library_grids(back)
    with k4g.open(path) as a, k4g.open(back) as b:
        for key in ("names", "units", "nr", "nc", "levels", "low_levels", "dates", "times",
                    "vertical", "projection", "compressmode"):
            assert a.header[key] == b.header[key], key
        np.testing.assert_array_equal(a.header["proj_args"], b.header["proj_args"])
        np.testing.assert_array_equal(a.header["vert_args"], b.header["vert_args"])
        for (t, v), grid in before.items():
            if mode == 4:
                np.testing.assert_array_equal(after[t, v], grid)
            else:
                # Coded again: within one step of the first coding's scale per level.
                span = np.nanmax(grid, axis=(1, 2)) - np.nanmin(grid, axis=(1, 2))
                step = span / (254 if mode == 1 else 65534)
                diff = np.nanmax(np.abs(after[t, v] - grid), axis=(1, 2))
                # Besides float rounding, codes of values near zero come back as values below
                # 1e-6 rather than zero.
                rounding = 4 * np.finfo(np.float32).eps * np.nanmax(np.abs(grid), axis=(1, 2))
                assert (diff <= np.maximum(step * 1.01, 1e-6) + rounding).all()
    if mode == 4:
        assert listing(path) == listing(back)


def test_nc2k4g_compressmode_option(golden, tmp_path):
    nc = tmp_path / "a.nc"
    with xr.open_dataset(golden / "one_var_floats_mode4.k4g") as xds:
        xds.to_netcdf(nc)
    assert command("nc2k4g", nc, "-o", tmp_path / "b.k4g", "--compressmode", "1").returncode == 0
    with k4g.open(tmp_path / "b.k4g") as b:
        assert b.compressmode == 1


def foreign(nlat=5, nlon=6, levels=(500.0, 1500.0, 3000.0), units="m", name="temp"):
    """A CF dataset of another model: latitudes south to north, heights in m."""
    lat = np.linspace(40.0, 41.0, nlat)
    lon = np.linspace(10.0, 11.25, nlon)
    time = np.array(["2010-03-01T06:00", "2010-03-01T07:00"], dtype="datetime64[ns]")
    values = np.arange(2 * len(levels) * nlat * nlon, dtype=np.float32).reshape(
        2, len(levels), nlat, nlon)
    values[0, 0, 0, 0] = np.nan
    return xr.Dataset(
        {name: (("time", "z", "lat", "lon"), values, {"units": "K"}),
         "rain": (("time", "lat", "lon"), values[:, 0] * 2, {"units": "mm"})},
        coords={"time": time, "z": ("z", list(levels), {"units": units}),
                "lat": ("lat", lat, {"units": "degrees_north"}),
                "lon": ("lon", lon, {"units": "degrees_east"})},
    )


def test_from_xarray_of_another_models_file(tmp_path):
    src = foreign()
    k4g.from_xarray(src, tmp_path / "f.k4g")
    with k4g.open(tmp_path / "f.k4g") as ds:
        assert ds.names == ["temp", "rain"] and ds.units == ["K", "mm"]
        assert ds.vertical == 2 and ds.heights.tolist() == pytest.approx([0.5, 1.5, 3.0])
        assert ds.proj_args == pytest.approx([41.0, 10.0, 0.25, 0.25])
        assert ds.dates == [10060, 10060] and ds.times == [60000, 70000]
        t = ds.read("temp", 1)
        # Row 0 is the northern edge.
        np.testing.assert_array_equal(t, src.temp.values[1][:, ::-1, :])
        assert np.isnan(ds.read("temp", 0)[0, -1, 0])
        assert ds.levels == [3, 1]


def test_from_xarray_pressure_levels(tmp_path):
    src = foreign(levels=(1000.0, 850.0, 500.0), units="hPa")
    k4g.from_xarray(src, tmp_path / "p.k4g", compressmode=2)
    with xr.open_dataset(tmp_path / "p.k4g") as xds:
        assert xds.level.attrs["units"] == "hPa" and xds.level.attrs["positive"] == "down"
        np.testing.assert_allclose(xds.level.values, [1000.0, 850.0, 500.0], rtol=1e-4)


@pytest.mark.parametrize(
    "change, reason",
    [
        (lambda d: d.assign_coords(lat=[40.0, 40.1, 40.5, 40.6, 41.0]), "irregular grid"),
        (lambda d: foreign(nlon=401), "more than 400 columns"),
        (lambda d: foreign(levels=np.arange(101.0) * 100), "more than 100"),
        (lambda d: d.assign({f"v{i}": d.rain for i in range(100)}), "more than 100"),
        (lambda d: d.rename(temp="temperature"), "longer than 9"),
        (lambda d: d.rename(lat="a", lon="b").drop_vars(["a", "b"]), "latitude"),
    ],
    ids=["irregular", "columns", "levels", "variables", "name", "no-grid"],
)
def test_nc2k4g_refuses_what_a_dataset_cannot_hold(tmp_path, change, reason):
    nc = tmp_path / "in.nc"
    change(foreign()).to_netcdf(nc)
    result = command("nc2k4g", nc, "-o", tmp_path / "out.k4g")
    assert result.returncode == 1 and result.stdout == ""
    assert reason in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.nc"]


def run_grids(files):
    """{name: (time, level, y, x)} of a run's files as the library reads them."""
    grids = {}
    for path in files:
        with k4g.open(path) as ds:
            names = ds.names
        for (t, v), grid in sorted(library_grids(path).items()):
            grids.setdefault(names[v], []).append(grid)
    return {name: np.stack(g) for name, g in grids.items()}


@pytest.mark.parametrize("args, names, steps", [
    ([], ["th", "w", "qv"], [0, 1, 2]),
    (["--var", "w"], ["w"], [0, 1, 2]),
    (["--var", "qv,th", "--time", "1"], ["th", "qv"], [1]),
    (["--var", "th", "--var", "w", "--time=-2,-1"], ["th", "w"], [1, 2]),
    (["--time", "0,2,2", "--deflate", "6"], ["th", "w", "qv"], [0, 2]),
])
def test_k4g2nc_writes_the_chosen_variables_and_times(convert, tmp_path, args, names, steps):
    files = sorted(convert("mode4", "compressmode = 4,").glob("*.k4g"))
    expected = run_grids(files)
    out = tmp_path / "run.nc"
    result = command("k4g2nc", *files, "-o", out, *args)
    assert result.returncode == 0, result.stderr
    deflate = int(args[args.index("--deflate") + 1]) if "--deflate" in args else 0
    with netCDF4.Dataset(out) as nc:
        grids = [n for n, v in nc.variables.items() if v.ndim == 4]
        assert grids == names
        assert nc.variables["time"][:].tolist() == [60 * s for s in steps]
        for name in names:
            v = nc.variables[name]
            np.testing.assert_array_equal(v[:].filled(np.nan), expected[name][steps])
            if deflate:
                assert v.chunking() == [1, *v.shape[1:]]
                assert v.filters()["zlib"] and v.filters()["shuffle"]
                assert v.filters()["complevel"] == deflate
            else:
                assert v.chunking() == "contiguous" and not v.filters()["zlib"]
            # The range of the values written, over every file.
            chosen = expected[name][steps]
            assert v.actual_range.tolist() == [np.nanmin(chosen), np.nanmax(chosen)]


@pytest.mark.parametrize("args, message", [
    (["--var", "th,rho"], "no variable 'rho' in "),
    (["--time", "3"], "time range '3': step 3 out of range (3 steps)"),
    (["--time", "2,1"], "time range '2,1' holds none of the run's 3 steps"),
    (["--time", "noon"], "'noon' is neither a step index nor a date"),
    (["--time", "2000-06-21"], "the run is undated; give step indexes"),
    (["--time", "0,2,0"], "the stride must be 1 or more"),
])
def test_k4g2nc_refuses_a_selection_the_run_lacks(convert, tmp_path, args, message):
    files = sorted(convert("mode4", "compressmode = 4,").glob("*.k4g"))
    result = command("k4g2nc", *files, "-o", tmp_path / "x.nc", *args)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.startswith("k4g2nc: ") and message in result.stderr, result.stderr
    assert os.listdir(tmp_path) == []


def test_k4g2nc_dates_choose_the_steps_of_a_dated_run(convert, tmp_path):
    path = sorted(convert("onefile", "onefile = .true., tstart = '2000-06-21 12:00',",
                          "rain,th,w,psfc").glob("*.k4g"))[0]
    expected = run_grids([path])
    out = tmp_path / "run.nc"
    result = command("k4g2nc", path, "-o", out, "--time", "2000-06-21T12:00:30,2000-06-21 12:02")
    assert result.returncode == 0, result.stderr
    with xr.open_dataset(out) as nc:
        assert nc.time.values.tolist() == [np.datetime64("2000-06-21T12:01", "ns").astype(int),
                                           np.datetime64("2000-06-21T12:02", "ns").astype(int)]
        np.testing.assert_array_equal(nc.th.values, expected["th"][1:])
        # Steps of a part of the file: the range of the values written, not the file's.
        assert nc.w.attrs["actual_range"].tolist() == [np.nanmin(expected["w"][1:]),
                                                       np.nanmax(expected["w"][1:])]


def test_the_backend_leaves_actual_range_out(convert):
    files = sorted(convert("mode4", "compressmode = 4,").glob("*.k4g"))
    with xr.open_mfdataset(files, engine="k4g") as run:
        assert all("actual_range" not in v.attrs for v in run.variables.values())


@pytest.fixture
def cut_source(tmp_path):
    """A dataset file of 4 height levels on 6 x 8 points from 50 N, 5 E, its netCDF file."""
    grid = np.arange(4 * 6 * 8, dtype=np.float32).reshape(1, 4, 6, 8)
    path = tmp_path / "src.k4g"
    k4g.write(path, {"T": grid, "R": grid[:, :1]}, dates=[26152], times=[60000],
              proj_args=[50.0, 5.0, 0.5, 0.25], vert_args=[0.0, 1.0])
    assert command("k4g2nc", path, "-o", tmp_path / "src.nc").returncode == 0
    return path, tmp_path / "src.nc"


CUTS = {
    # what is cut: (isel of the engine's dataset, proj_args, heights, T's grid from the source)
    "region": ({"y": slice(2, 5), "x": slice(3, 7)}, [49.0, 5.75, 0.5, 0.25], [0, 1, 2, 3],
               np.s_[:, 2:5, 3:7]),
    "levels": ({"level": slice(1, 3)}, [50.0, 5.0, 0.5, 0.25], [1, 2], np.s_[1:3]),
    "columns": ({"x": slice(None, None, 2)}, [50.0, 5.0, 0.5, 0.5], [0, 1, 2, 3],
                np.s_[:, :, ::2]),
    "flipped": ({"y": slice(None, None, -1), "level": slice(None, None, -1)},
                [50.0, 5.0, 0.5, 0.25], [0, 1, 2, 3], np.s_[:]),
}


@pytest.mark.parametrize("cut", list(CUTS))
def test_coordinates_decide_over_the_header_attributes(cut_source, tmp_path, cut):
    path, _ = cut_source
    isel, proj_args, heights, part = CUTS[cut]
    with xr.open_dataset(path) as xds:
        k4g.from_xarray(xds.isel(isel), tmp_path / "cut.k4g")
    with k4g.open(path) as src, k4g.open(tmp_path / "cut.k4g") as ds:
        assert ds.proj_args == pytest.approx(proj_args)
        assert ds.heights.tolist() == pytest.approx(heights)
        np.testing.assert_array_equal(ds.read("T", 0), src.read("T", 0)[part])


def test_cdo_sellonlatbox_cut_keeps_its_place(cut_source, tmp_path):
    if not shutil.which("cdo"):
        pytest.skip("cdo not installed")
    _, nc = cut_source
    box = tmp_path / "box.nc"
    result = subprocess.run(["cdo", "-s", "sellonlatbox,5.5,6.25,48.5,49.5", str(nc), str(box)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert command("nc2k4g", box, "-o", tmp_path / "box.k4g").returncode == 0
    with k4g.open(tmp_path / "box.k4g") as ds:
        assert (ds.nr, ds.nc) == (3, 4)
        assert ds.proj_args == pytest.approx([49.5, 5.5, 0.5, 0.25])


@pytest.mark.parametrize(
    "change, reason",
    [
        (lambda d: d.assign_coords(lat=[40.0, np.nan, 40.5, 40.75, 41.0]), "lat: values that are"),
        (lambda d: d.assign_coords(lon=[10.0, 10.25, 10.5, 10.75, 11.0, np.inf]), "lon: values"),
        (lambda d: d.assign_coords(lat=[80.0, 90.0, 100.0, 110.0, 120.0]), "outside -90 to 90"),
    ],
    ids=["nan-latitude", "infinite-longitude", "latitude-120"],
)
def test_nc2k4g_refuses_impossible_georeferencing(tmp_path, change, reason):
    nc = tmp_path / "in.nc"
    change(foreign()).to_netcdf(nc)
    result = command("nc2k4g", nc, "-o", tmp_path / "out.k4g")
    assert result.returncode == 1 and reason in result.stderr, result.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.nc"]


def partial_levels(path, vertical, names, projection=(1, [50.0, 5.0, 0.5, 0.25])):
    """A dataset of 3 levels whose first variable holds levels 0 and 1, its second levels 1
    and 2 (so that none holds every level) and its third only level 0 (a 2-D field)."""
    grids = np.arange(2 * 3 * 4 * 5, dtype=np.float32).reshape(2, 3, 4, 5)
    grids[1, 1, 2, 3] = np.nan
    k4g.write(path, dict(zip(names, (grids[:, :2], grids[:, 1:] + 1000, grids[:, :1] + 0.5))),
              dates=[26152, 26152], times=[60000, 63000], projection=projection[0],
              proj_args=projection[1], vertical=vertical, vert_args=[0.5, 1.5, 3.0],
              low_levels=[0, 1, 0])
    return path


PARTIAL_LEVELS = {
    # dataset file, k4g2nc's options, the name of the one level dimension
    "upper level": (lambda tmp, golden: golden / "two_vars_two_times_mode2.k4g", [],
                    "level"),
    "none on every level": (lambda tmp, golden: partial_levels(tmp / "p.k4g", 3, "ABR"), [],
                            "level"),
    "deflated": (lambda tmp, golden: partial_levels(tmp / "h.k4g", 2, "ABR"),
                 ["--deflate", "1"], "level"),
    "a variable named level": (lambda tmp, golden: partial_levels(
        tmp / "n.k4g", 2, ["level", "B", "R"]), [], "level_coordinate"),
    # The longitude beside it stays a coordinate, not a variable of the dataset.
    "lambert, a variable named lat": (lambda tmp, golden: partial_levels(
        tmp / "l.k4g", 2, ["lat", "B", "R"], (2, [30, 60, 1.5, 2.0, 90, 10.0])), [], "level"),
}


@pytest.mark.parametrize("case", list(PARTIAL_LEVELS))
def test_variables_of_some_levels_lie_on_one_vertical_axis_and_come_back(golden, tmp_path,
                                                                          case):
    make, options, axis = PARTIAL_LEVELS[case]
    path, nc = make(tmp_path, golden), tmp_path / "run.nc"
    result = command("k4g2nc", path, "-o", nc, *options)
    assert result.returncode == 0, result.stderr
    grids = run_grids([path])
    with k4g.open(path) as ds:
        names, lows, levels = ds.names, ds.low_levels, ds.levels
        nlevels = ds.num_levels
    with netCDF4.Dataset(nc) as out:
        # One vertical axis, the first coordinate written (readers of one vertical axis take
        # the first that may be one, and y in metres may).
        axes = [d for d, v in out.variables.items() if getattr(v, "axis", "") == "Z"]
        assert axes == [axis] and list(out.variables)[0] == axis
        assert len(out.dimensions[axis]) == nlevels
        for v, name in enumerate(names):
            got = out.variables[name][:].filled(np.nan)
            if levels[v] == 1 and lows[v] == 0:
                np.testing.assert_array_equal(got, grids[name][:, 0])
                continue
            assert out.variables[name].dimensions == ("time", axis, "y", "x")
            held = slice(lows[v], lows[v] + levels[v])
            np.testing.assert_array_equal(got[:, held], grids[name])
            assert np.isnan(np.delete(got, np.arange(nlevels)[held], axis=1)).all()
    back = tmp_path / "back.k4g"
    result = command("nc2k4g", nc, "-o", back)
    assert result.returncode == 0, result.stderr
    with xr.open_dataset(nc) as ds:
        k4g.from_xarray(ds, tmp_path / "xr.k4g")
    for copy in (back, tmp_path / "xr.k4g"):
        assert listing(copy) == listing(path)
        for name, grid in run_grids([copy]).items():
            np.testing.assert_array_equal(grid, grids[name])


def test_values_at_levels_a_variable_did_not_hold_are_kept(tmp_path):
    path = partial_levels(tmp_path / "p.k4g", 2, "ABR")
    nc = tmp_path / "run.nc"
    assert command("k4g2nc", path, "-o", nc).returncode == 0
    with netCDF4.Dataset(nc, "a") as out:
        out.variables["B"][1, 0, 2, 3] = 7.0  # a value where B had no level
    with xr.open_dataset(nc) as ds:
        k4g.from_xarray(ds, tmp_path / "back.k4g")
    with k4g.open(tmp_path / "back.k4g") as ds, k4g.open(path) as src:
        assert ds.levels == [2, 3, 1] and ds.low_levels == [0, 0, 0]
        b = ds.read("B", 1)
        assert b[0, 2, 3] == 7.0 and np.isnan(b[0]).sum() == b[0].size - 1
        np.testing.assert_array_equal(b[1:], src.read("B", 1))
