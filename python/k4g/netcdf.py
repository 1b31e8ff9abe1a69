"""Datasets from xarray (k4g.from_xarray, the command nc2k4g) and to netCDF (k4g2nc).

A dataset opened with the engine "k4g" carries its header in attributes (k4g_*), so that a
dataset written to netCDF and back has the header it had. Other CF files are taken when they
lie on a regular latitude-longitude grid with height or pressure levels.
"""

import os
import tempfile

import numpy as np

from k4g import _k4g
from k4g.dataset import datetime_to_stamp, write

MAX_VARIABLES = 100
MAX_TIMES = 400
MAX_ROWS = 400
MAX_COLUMNS = 400
MAX_LEVELS = 100
MAX_NAME = 9
MAX_UNITS = 19


class Refused(ValueError):
    """A dataset cannot be expressed in the dataset format; the message says why."""


def _find_coord(ds, names, units, standard_names):
    for name, c in ds.coords.items():
        if c.ndim != 1:
            continue
        a = c.attrs
        if (
            name.lower() in names
            or a.get("units") in units
            or a.get("standard_name") in standard_names
        ):
            return name
    return None


def _regular_step(name, values, limit_name, limit):
    n = len(values)
    if n > limit:
        raise Refused(f"{name}: {n} points, more than {limit} {limit_name}")
    if n < 2:
        raise Refused(f"{name}: {n} point; a dataset needs at least 2 {limit_name}")
    steps = np.diff(values.astype(np.float64))
    step = (values[-1] - values[0]) / (n - 1)
    if step == 0 or np.max(np.abs(steps - step)) > 1e-4 * abs(step) + 1e-9:
        raise Refused(f"irregular grid: the spacing of {name} varies")
    return float(step)


def _stamps(time):
    """(dates, times) of a time coordinate: datetimes, or model seconds."""
    values = time.values
    if np.issubdtype(values.dtype, np.datetime64):
        import pandas as pd

        stamps = [datetime_to_stamp(pd.Timestamp(t).to_pydatetime()) for t in values]
        return [d for d, _ in stamps], [t for _, t in stamps]
    if values.dtype == object:  # cftime dates
        stamps = [datetime_to_stamp(t) for t in values]
        return [d for d, _ in stamps], [t for _, t in stamps]
    units = time.attrs.get("units", "s")
    scale = {"s": 1, "seconds": 1, "sec": 1, "min": 60, "minutes": 60, "h": 3600, "hours": 3600}
    if units not in scale:
        raise Refused(f"time: units {units!r} are neither dates nor seconds of model time")
    seconds = [int(round(float(v) * scale[units])) for v in values]
    undated = np.atleast_1d(time.attrs.get("k4g_datestamp", 990000)).astype(int)
    dates = [int(undated[0])] * len(seconds) if len(undated) == 1 else [int(d) for d in undated]
    return dates, [_k4g.seconds_to_hhmmss(s) for s in seconds]


def _vertical_of(ds, level_dims):
    """(vertical system, vert_args, values of every level, level values of each dim)."""
    attrs = ds.attrs
    if "k4g_vertical" in attrs and all("k4g_low_level" in ds[d].attrs for d in level_dims):
        vertical = int(attrs["k4g_vertical"])
        vert_args = [float(x) for x in np.atleast_1d(attrs["k4g_vert_args"])]
        if vertical in (0, 1):  # the lowest level and the spacing; the rest was padding
            vert_args = vert_args[:2]
        lows = {d: int(ds[d].attrs["k4g_low_level"]) for d in level_dims}
        return vertical, vert_args, lows
    # Levels from the coordinates: their values together, lowest first.
    kinds = set()
    values = {}
    for d in level_dims:
        c = ds[d]
        units = c.attrs.get("units", "")
        standard = c.attrs.get("standard_name", "")
        v = c.values.astype(np.float64)
        if units in ("hPa", "mb", "mbar", "millibar") or standard == "air_pressure" and not units:
            kinds.add("p")
        elif units in ("Pa",):
            kinds.add("p")
            v = v / 100.0
        elif units in ("km",):
            kinds.add("z")
        elif units in ("m", "meters", "metre", "metres"):
            kinds.add("z")
            v = v / 1000.0
        else:
            raise Refused(f"level coordinate {d}: units {units!r} are neither height nor pressure")
        values[d] = v
    if len(kinds) > 1:
        raise Refused("levels are given in both heights and pressures")
    pressure = kinds == {"p"}
    every = np.unique(np.concatenate(list(values.values())))
    if pressure:
        every = every[::-1]  # from the highest pressure (lowest level) up
    if len(every) > MAX_LEVELS:
        raise Refused(f"{len(every)} levels, more than {MAX_LEVELS}")
    lows = {}
    for d, v in values.items():
        order = v[::-1] if (pressure and v[0] < v[-1]) or (not pressure and v[0] > v[-1]) else v
        low = int(np.nonzero(np.isclose(every, order[0]))[0][0])
        if not np.allclose(every[low : low + len(order)], order):
            raise Refused(f"levels of {d} are not consecutive levels of the dataset")
        lows[d] = low
    if pressure:
        heights = [_k4g.pressure_to_height(float(p)) for p in every]
        return 3, heights, lows
    steps = np.diff(every)
    if len(every) > 1 and np.allclose(steps, steps[0], rtol=1e-5, atol=1e-7):
        return 1, [float(every[0]), float(steps[0])], lows
    if len(every) == 1:
        return 1, [float(every[0]), 1.0], lows
    return 2, [float(h) for h in every], lows


def from_xarray(ds, path, compressmode=None):
    """Writes the xarray Dataset ds as a dataset file at path (published as k4g.write publishes).

    Variables on a regular latitude-longitude grid (y, x), with or without a time and a level
    dimension, are written; a variable without levels becomes a one-level field at the lowest
    level. Refused (Refused, a ValueError, naming the reason) when the data cannot be expressed
    as a dataset: an irregular or projected grid, more than 400 rows, columns or times, more than
    100 levels or variables, names of more than 9 characters. compressmode: bytes per value,
    1, 2 or 4; by default the attribute k4g_compressmode, else 4 (values kept exactly).
    """
    attrs = ds.attrs
    lat = _find_coord(ds, ("lat", "latitude", "y"), ("degrees_north",), ("latitude",))
    lon = _find_coord(ds, ("lon", "longitude", "x"), ("degrees_east",), ("longitude",))
    known = "k4g_projection" in attrs and "k4g_proj_args" in attrs
    if lat is None or lon is None:
        raise Refused("no latitude and longitude coordinates: not a latitude-longitude grid")
    names = [
        n
        for n, v in ds.data_vars.items()
        if lat in v.dims and lon in v.dims and np.issubdtype(v.dtype, np.number)
    ]
    if not names:
        raise Refused(f"no variable on the grid ({lat}, {lon})")
    if len(names) > MAX_VARIABLES:
        raise Refused(f"{len(names)} variables, more than {MAX_VARIABLES}")
    for n in names:
        if len(n) > MAX_NAME:
            raise Refused(f"variable name {n!r} is longer than {MAX_NAME} characters")
    latv = ds[lat].values.astype(np.float64)
    lonv = ds[lon].values.astype(np.float64)
    if known:
        projection = int(attrs["k4g_projection"])
        proj_args = [float(x) for x in np.atleast_1d(attrs["k4g_proj_args"])]
        flip_rows = projection == 1 and len(latv) > 1 and latv[0] < latv[-1]
        if len(latv) > MAX_ROWS or len(lonv) > MAX_COLUMNS:
            raise Refused("more than 400 rows or columns")
    else:
        dlat = _regular_step(lat, latv, "rows", MAX_ROWS)
        dlon = _regular_step(lon, lonv, "columns", MAX_COLUMNS)
        flip_rows = dlat > 0  # row 0 is the northern edge
        if dlon < 0:
            raise Refused(f"{lon} decreases: columns run from west to east")
        projection = 1
        proj_args = [float(latv.max()), float(lonv[0]), abs(dlat), dlon]

    time_dim = None
    for n in names:
        extra = [d for d in ds[n].dims if d not in (lat, lon)]
        for d in extra:
            if d == "time" or ds[d].attrs.get("axis") == "T" or (
                d in ds.coords and np.issubdtype(ds[d].dtype, np.datetime64)
            ):
                time_dim = d
    level_dims = []
    for n in names:
        extra = [d for d in ds[n].dims if d not in (lat, lon, time_dim)]
        if len(extra) > 1:
            raise Refused(f"{n}: dimensions {extra} beyond time, level, latitude and longitude")
        if extra and extra[0] not in ds.coords:
            raise Refused(f"{n}: level dimension {extra[0]} has no coordinate")
        if extra and extra[0] not in level_dims:
            level_dims.append(extra[0])
    if level_dims:
        vertical, vert_args, lows = _vertical_of(ds, level_dims)
    else:
        vertical, vert_args, lows = 1, [0.0, 1.0], {}

    if time_dim is not None:
        ntimes = ds.sizes[time_dim]
        if ntimes > MAX_TIMES:
            raise Refused(f"{ntimes} times, more than {MAX_TIMES}")
        dates, times = _stamps(ds[time_dim])
    else:
        dates, times = [990000], [0]

    levels, low_levels, units = [], [], []
    for n in names:
        v = ds[n]
        dims = [d for d in v.dims if d in level_dims]
        levels.append(v.sizes[dims[0]] if dims else 1)
        low_levels.append(lows[dims[0]] if dims else 0)
        units.append(str(v.attrs.get("units", ""))[:MAX_UNITS])
    if compressmode is None:
        compressmode = int(attrs.get("k4g_compressmode", 4))

    def level_order(dim):
        """Index order that puts the levels of dim lowest first."""
        if known:
            return slice(None)
        c = ds[dim].values
        pressure = vertical == 3
        descending = c[0] > c[-1] if len(c) > 1 else False
        return slice(None, None, -1) if descending != pressure else slice(None)

    def grid(t, var):
        v = ds[names[var]]
        if time_dim is not None and time_dim in v.dims:
            v = v.isel({time_dim: t})
        dims = [d for d in v.dims if d in level_dims]
        if dims:
            v = v.transpose(dims[0], lat, lon).isel({dims[0]: level_order(dims[0])})
            a = v.values
        else:
            a = v.transpose(lat, lon).values[np.newaxis]
        if flip_rows:
            a = a[:, ::-1, :]
        return np.asarray(a, dtype=np.float32)

    header = {
        "names": names,
        "units": units,
        "nr": len(latv),
        "nc": len(lonv),
        "levels": levels,
        "low_levels": low_levels,
        "dates": dates,
        "times": times,
        "vertical": vertical,
        "vert_args": vert_args,
        "projection": projection,
        "proj_args": proj_args,
        "compressmode": int(compressmode),
    }
    _k4g.write(os.fspath(path), header, grid)


def _published(path, write):
    """Calls write(temporary) for a temporary file beside path, made exclusively, and renames it
    onto path once write has returned; removes it when write fails."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp",
                                     dir=folder)
    os.close(fd)
    try:
        write(temporary)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


# Header fields that every file of a run written to one netCDF file must share.
_SHARED = ("names", "units", "nr", "nc", "levels", "low_levels", "vertical", "vert_args",
           "projection", "proj_args")


def export(paths, path, progress=None):
    """Writes the dataset files paths (in time order; one file per time or several times each,
    all of the same grid and variables) as one CF netCDF file at path: what xarray's to_netcdf
    writes of the files opened with the engine "k4g" and joined along time, grid by grid, each
    read by the library and written at once. progress(values) is called after each grid."""
    import netCDF4
    import xarray as xr

    from k4g.backend import open_k4g
    from k4g.dataset import Dataset

    files = [Dataset(p) for p in paths]
    try:
        first = files[0]
        for f in files[1:]:
            for key in _SHARED:
                if f.header[key] != first.header[key]:
                    raise ValueError(f"{f.path}: {key} differs from {first.path}'s")
        with open_k4g(first.path) as layout:
            grids = [n for n, v in layout.data_vars.items() if v.ndim == 4]
            times = [open_k4g(f.path) for f in files]
            try:
                time = xr.concat([t.time for t in times], dim="time")
            finally:
                for t in times:
                    t.close()
            meta = layout.drop_vars(grids + ["time"]).assign_coords(time=time)
            variables = {n: (layout[n].dims, dict(layout[n].attrs)) for n in grids}

        def write(temporary):
            meta.to_netcdf(temporary, format="NETCDF4")
            with netCDF4.Dataset(temporary, "a") as nc:
                # Every value is written: no fill values first.
                nc.set_fill_off()
                out = {}
                for name, (dims, attrs) in variables.items():
                    v = nc.createVariable(name, "f4", dims, fill_value=np.float32(np.nan))
                    v.setncatts(attrs)
                    v.set_auto_maskandscale(False)
                    out[name] = v
                step = 0
                for f in files:
                    for t in range(f.num_times):
                        for var, name in enumerate(f.names):
                            grid = f.read(var, t)
                            out[name][step] = grid
                            if progress is not None:
                                progress(grid.size)
                        step += 1

        _published(path, write)
    finally:
        for f in files:
            f.close()


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
