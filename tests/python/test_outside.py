"""What programs that no one here wrote see of the netCDF files k4g2nc writes: one table of
datasets, one of each projection, through pyproj, CDO, NCO, udunits and GrADS."""

import datetime
import re
import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import k4g
from k4g import projection
from conftest import listing
from test_netcdf import command

NR, NC = 6, 8
# Projection, its arguments, and the row and column of its pole or centre with their latitude
# and longitude (None where the grid has neither).
PROJECTIONS = {
    "generic": (0, [10.0, 20.0, 1.0, 2.0], None),
    "cylindrical": (1, [50.0, 5.0, 0.5, 0.25], None),
    "lambert": (2, [30.0, 60.0, -40.0, 3.0, -100.0, 12.0], (-40.0, 3.0, 90.0, None)),
    "lambert-south": (2, [-30.0, -60.0, 45.0, 2.0, 150.0, 12.0], (45.0, 2.0, -90.0, None)),
    "stereographic": (3, [60.0, -100.0, 2.5, 3.5, 25.0], (2.5, 3.5, 60.0, -100.0)),
    "polar": (3, [90.0, -80.0, 2.0, 3.0, 25.0], (2.0, 3.0, 90.0, None)),
    "rotated": (4, [1.0, -2.0, 0.5, 0.5, 50.0, 10.0, 0.0], (2.0, 4.0, 50.0, 10.0)),
    "rotated-turned": (4, [1.0, -2.0, 0.5, 0.5, 50.0, 10.0, 30.0], (2.0, 4.0, 50.0, 10.0)),
    "mercator": (5, [40.0, 10.0, 20.0, 20.0], ((NR - 1) / 2, (NC - 1) / 2, 40.0, 10.0)),
}
CORNERS = (np.array([0, 0, NR - 1, NR - 1]), np.array([0, NC - 1, 0, NC - 1]))


def values(nlevels, offset):
    """Values that tell every grid point apart: offset + 1000 level + 100 row + column."""
    level, row, col = np.meshgrid(np.arange(nlevels), np.arange(NR), np.arange(NC),
                                  indexing="ij")
    return (offset + 1000 * level + 100 * row + col).astype(np.float32)


@pytest.fixture(scope="module", params=list(PROJECTIONS))
def written(request, tmp_path_factory):
    """(name, dataset file, its netCDF file from k4g2nc): 2 dated times, th on 3 levels, qc on
    the upper 2 of them and the 2-D field rain."""
    name = request.param
    number, args, _ = PROJECTIONS[name]
    folder = tmp_path_factory.mktemp(name)
    path, nc = folder / "run.k4g", folder / "run.nc"
    k4g.write(path, {"th": np.stack([values(3, 0), values(3, 10000)]),
                     "qc": np.stack([values(2, 20000), values(2, 30000)]),
                     "rain": np.stack([values(1, 0.5), values(1, 10000.5)])},
              dates=[26152, 26152], times=[60000, 63000], projection=number, proj_args=args,
              vertical=1, vert_args=[0.5, 1.0], units=["K", "g/kg", "mm"], low_levels=[0, 1, 0])
    result = command("k4g2nc", path, "-o", nc)
    assert result.returncode == 0, result.stderr
    return name, path, nc


def run(*args):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def latlon(name, rows, cols):
    number, args, _ = PROJECTIONS[name]
    return projection.latlon(number, args, NR, NC, rows, cols)


def test_pyproj_places_the_pole_or_centre_and_the_corners(written):
    pyproj = pytest.importorskip("pyproj")
    name, _, nc = written
    number, args, pole = PROJECTIONS[name]
    if number == 0:
        pytest.skip("a generic grid has no place on the earth")
    with xr.open_dataset(nc) as ds:
        crs = pyproj.CRS.from_cf(ds.crs.attrs)
        lonlat = pyproj.CRS.from_cf({"grid_mapping_name": "latitude_longitude",
                                     "earth_radius": ds.crs.attrs["earth_radius"]})
        to_lonlat = pyproj.Transformer.from_crs(crs, lonlat, always_xy=True)
        rows, cols = CORNERS
        if pole is not None:
            rows, cols = np.append(rows, pole[0]), np.append(cols, pole[1])
            lat, lon = latlon(name, pole[0], pole[1])
            assert lat == pytest.approx(pole[2], abs=1e-9)
            if pole[3] is not None:
                assert lon == pytest.approx(pole[3], abs=1e-9)
        x, y = projection.plane(number, args, NR, NC, rows, cols)
        lon, lat = to_lonlat.transform(x, y)
        want_lat, want_lon = latlon(name, rows, cols)
        np.testing.assert_allclose(lat, want_lat, atol=1e-6)
        east = np.abs(want_lat) < 89.999  # a pole has every longitude
        np.testing.assert_allclose(((lon - want_lon + 180) % 360 - 180)[east], 0, atol=1e-6)
        # The file's own coordinates are the same points.
        r, c = CORNERS
        if number > 1:
            np.testing.assert_allclose(ds.lat.values[r, c], want_lat[:4])
            np.testing.assert_allclose(ds.lon.values[r, c], want_lon[:4])
        assert ds.x.values[c] == pytest.approx(x[:4])
        assert ds.y.values[r] == pytest.approx(y[:4])


def test_cdo_sees_every_field_and_the_values_at_known_points(written):
    if not shutil.which("cdo"):
        pytest.skip("cdo not installed")
    name, _, nc = written
    info = run("cdo", "-s", "sinfon", nc)
    for line in (r"\bth\b", r"\bqc\b", r"\brain\b", "levels=3", r"2 steps",
                 "2026-06-01 06:00:00", "2026-06-01 06:30:00"):
        assert re.search(line, info), (line, info)
    assert f"points={NR * NC} ({NC}x{NR})" in info
    generic = PROJECTIONS[name][0] == 0  # CDO has no latitude and longitude for it
    operator = "output" if generic else "outputtab,lon,lat,value"
    table = run("cdo", "-s", operator, "-selname,rain", "-seltimestep,2", nc)
    rows = np.array([float(v) for line in table.splitlines() if not line.startswith("#")
                     for v in line.split()]).reshape(NR * NC, -1)
    assert rows.shape[1] == (1 if generic else 3)
    # Values tell the row and column apart: each point is where the format puts it.
    value = rows[:, -1] - 10000.5
    row, col = np.round(value / 100), np.round(value % 100)
    assert sorted(zip(row, col)) == [(r, c) for r in range(NR) for c in range(NC)]
    lat, lon = latlon(name, row, col)
    if not generic:
        # CDO prints six digits.
        np.testing.assert_allclose(rows[:, 1], lat, atol=1e-3)
        east = np.abs(lat) < 89.99
        np.testing.assert_allclose(((rows[:, 0] - lon + 180) % 360 - 180)[east], 0, atol=1e-3)


def test_ncks_reads_values_and_units_parse_with_udunits(written):
    if not shutil.which("ncks") or not shutil.which("udunits2"):
        pytest.skip("nco or udunits-bin not installed")
    _, _, nc = written
    text = run("ncks", "-H", "-C", "-v", "th", "-d", "time,1", "-d", "level,2", "-d", "y,4",
               "-d", "x,5", nc)
    assert re.search(r"th=\s*12405\s*;", text.replace(" ", "")), text
    metadata = run("ncks", "-m", nc)
    units = sorted(set(re.findall(r'units = "([^"]*)"', metadata)))
    assert "K" in units and "mm" in units
    # One udunits2 for every unit: each line is a unit to parse, and none may be refused.
    result = subprocess.run(["udunits2", "-W", ""], input="".join(f"{u}\n" for u in units),
                            capture_output=True, text=True, timeout=60)
    assert "recognize" not in result.stderr + result.stdout, (units, result.stderr)


def grads(*commands):
    script = "\n".join(commands) + "\nquit\n"
    result = subprocess.run(["grads", "-blc", ""], input=script, capture_output=True, text=True,
                            timeout=120)
    return result.stdout


def test_grads_sees_every_variable_and_level(written):
    if not shutil.which("grads"):
        pytest.skip("grads not installed")
    _, _, nc = written
    shown = grads(f"sdfopen {nc}", "q file", "set t 2", "set lev 2.5", "set x 6", "set y 2",
                  "d th", "d qc", "set z 1", "d rain", "d qc", "q time")
    # Every variable with its levels: qc, which holds the upper two, on the one vertical axis.
    for variable in (r"th\s+3\s+t,z,y,x", r"qc\s+3\s+t,z,y,x", r"rain\s+0\s+t,y,x"):
        assert re.search(variable, shown), (variable, shown)
    assert "Zsize = 3" in shown and "Tsize = 2" in shown, shown
    # Row 4 from the north is GrADS's y = 2 (south to north); column 5 its x = 6. qc's second
    # level is the dataset's third; it has no value at the lowest.
    results = re.findall(r"Result value = (\S+)", shown)
    assert results == ["12405", "31405", "10405.5", "-9.99e+08"], shown
    assert "06:30Z01JUN2026" in shown


def test_grads_sees_the_levels_of_xarrays_own_netcdf_file(tmp_path):
    if not shutil.which("grads"):
        pytest.skip("grads not installed")
    # A projected grid (y in metres) whose first variable holds some of the levels only.
    number, args, _ = PROJECTIONS["lambert"]
    path, nc = tmp_path / "run.k4g", tmp_path / "run.nc"
    k4g.write(path, {"qc": values(2, 20000)[np.newaxis], "th": values(3, 0)[np.newaxis]},
              dates=[26152], times=[60000], projection=number, proj_args=args,
              vertical=1, vert_args=[0.5, 1.0], low_levels=[1, 0])
    with xr.open_dataset(path) as ds:
        ds.to_netcdf(nc)
    shown = grads(f"sdfopen {nc}", "q file", "set lev 2.5", "set x 6", "set y 2", "d th")
    assert "Zsize = 3" in shown and re.search(r"th\s+3\s+t,z,y,x", shown), shown
    assert "Result value = 2405" in shown, shown


def test_nc2k4g_takes_every_projection_back(written, tmp_path):
    name, path, nc = written
    back = tmp_path / "back.k4g"
    result = command("nc2k4g", nc, "-o", back)
    assert result.returncode == 0, result.stderr
    assert listing(back) == listing(path)
    # A CF file of another program: the grid mapping and x and y alone give the projection.
    number, args, _ = PROJECTIONS[name]
    with xr.open_dataset(nc, decode_times=False) as ds:
        foreign = ds.copy()
        foreign.attrs = {}
        for v in foreign.variables.values():
            v.attrs.pop("k4g_low_level", None)
        if number == 4 and args[6] != 0:
            with pytest.raises(ValueError, match="north_pole_grid_longitude"):
                k4g.from_xarray(foreign, tmp_path / "cf.k4g")
            return
        k4g.from_xarray(foreign, tmp_path / "cf.k4g")
    with k4g.open(tmp_path / "cf.k4g") as ds:
        assert ds.projection == (1 if number == 0 else number)
        if number:
            np.testing.assert_allclose(ds.proj_args, args, rtol=1e-5, atol=1e-4)


def test_nc2k4g_refuses_projected_files_it_cannot_place(tmp_path):
    nc = tmp_path / "in.nc"
    x = xr.Variable("x", np.arange(4) * 1000.0, {"standard_name": "projection_x_coordinate",
                                                 "units": "m"})
    y = xr.Variable("y", np.arange(3) * 1000.0, {"standard_name": "projection_y_coordinate",
                                                 "units": "m"})
    cases = {
        "no mapping": ({}, "without a grid mapping"),
        "unknown": ({"grid_mapping_name": "sinusoidal"}, "'sinusoidal' has no counterpart"),
        "no origin": ({"grid_mapping_name": "lambert_conformal_conic",
                       "standard_parallel": [30.0, 60.0]}, "latitude_of_projection_origin"),
    }
    for what, (mapping, reason) in cases.items():
        ds = xr.Dataset({"t": (("y", "x"), np.zeros((3, 4)), {"grid_mapping": "crs"})},
                        coords={"x": x, "y": y})
        if mapping:
            ds["crs"] = xr.Variable((), 0, mapping)
        ds.to_netcdf(nc)
        result = command("nc2k4g", nc, "-o", tmp_path / "out.k4g")
        assert result.returncode == 1 and reason in result.stderr, (what, result.stderr)
        assert not (tmp_path / "out.k4g").exists()


GRIB_MESSAGES = {
    # keys grib_set gives the eccodes sample: (level type, level, height in km or pressure)
    "500 hPa": ("isobaricInhPa", 500, "pressure"),
    "2 m": ("heightAboveGround", 2, "height"),
}


@pytest.mark.parametrize("message", list(GRIB_MESSAGES))
def test_grib_message_keeps_its_time_and_level(tmp_path, message):
    pytest.importorskip("cfgrib")
    if not shutil.which("grib_set"):
        pytest.skip("libeccodes-tools not installed")
    sample = run("codes_info", "-s").strip() + "/GRIB2.tmpl"
    kind, level, what = GRIB_MESSAGES[message]
    grib = tmp_path / "one.grib2"
    run("grib_set", "-s", f"typeOfLevel={kind},level={level},dataDate=20260601,dataTime=0600",
        sample, grib)
    with xr.open_dataset(grib, engine="cfgrib", backend_kwargs={"indexpath": ""}) as ds:
        k4g.from_xarray(ds, tmp_path / "one.k4g")
        values = ds[list(ds.data_vars)[0]].values
    with k4g.open(tmp_path / "one.k4g") as out:
        assert out.stamps == [datetime.datetime(2026, 6, 1, 6)]
        if what == "pressure":
            assert out.vertical == 3 and out.pressures[0] == pytest.approx(500, rel=1e-4)
        else:
            assert out.heights[0] == pytest.approx(0.002)
        np.testing.assert_array_equal(out.read(0, 0)[0], values)
