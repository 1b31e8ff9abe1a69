"""Datasets from xarray: k4g.from_xarray and the command nc2k4g.

A dataset opened with the engine "k4g" carries its header in attributes (k4g_*), so that a
dataset written to netCDF and back has the header it had. Other CF files are taken when they
lie on a regular latitude-longitude grid with height or pressure levels.
"""

import datetime
import os
import warnings

import numpy as np

from k4g import _k4g, cf, dataset, projection
from k4g._k4g import (
    MAX_COLUMNS,
    MAX_LEVELS,
    MAX_NAME,
    MAX_ROWS,
    MAX_TIMES,
    MAX_UNITS,
    MAX_VARIABLES,
)
from k4g.dataset import K4gWarning, datetime_to_stamp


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


def _model_seconds(time):
    """Seconds of model time of each step of an undated run's time coordinate (one that
    k4g_datestamp marks), whether its values are decoded to dates or not."""
    values = time.values
    units = time.encoding.get("units") or time.attrs.get("units") or cf.MODEL_TIME["units"]
    unit, _, reference = units.partition(" since ")
    if np.issubdtype(values.dtype, np.datetime64) or values.dtype == object:
        import cftime

        calendar = time.encoding.get("calendar", time.attrs.get("calendar", "standard"))
        if np.issubdtype(values.dtype, np.datetime64):
            import pandas as pd

            values = [pd.Timestamp(t).to_pydatetime() for t in values]
        values = cftime.date2num(list(values), units, calendar)
    if unit not in cf.TIME_UNITS:
        raise Refused(f"time: units {units!r} are neither dates nor seconds of model time")
    return [int(round(float(v) * cf.TIME_UNITS[unit])) for v in np.atleast_1d(values)]


def _dates(values):
    """(dates, times) of dates: datetime64 or cftime dates."""
    if np.issubdtype(values.dtype, np.datetime64):
        import pandas as pd

        if np.isnat(values).any():
            raise Refused("time: a missing time (NaT) is no step of a dataset")
        moments = [pd.Timestamp(t).to_pydatetime() for t in values]
    else:  # cftime dates, of any calendar
        moments = [_calendar_date(t) for t in values]
    stamps = [datetime_to_stamp(m) for m in moments]
    return [d for d, _ in stamps], [t for _, t in stamps]


# Calendars whose dates are taken by their year, month, day and time of day: a model's calendar
# of 360 or 365 days names the day a dataset's Gregorian date names.
_CALENDARS = ("standard", "gregorian", "proleptic_gregorian", "noleap", "365_day", "all_leap",
              "366_day", "360_day")


def _calendar_date(t):
    """The Gregorian date and time a cftime date names, or Refused when there is none."""
    calendar = getattr(t, "calendar", "") or "standard"
    if calendar not in _CALENDARS:
        raise Refused(f"time: dates of the {calendar} calendar are not taken (a dataset's dates "
                      f"are Gregorian)")
    try:
        return datetime.datetime(t.year, t.month, t.day, t.hour, t.minute, t.second)
    except ValueError:
        raise Refused(f"time: {t.year:04d}-{t.month:02d}-{t.day:02d} of the {calendar} calendar "
                      f"is no date of a dataset's (Gregorian) calendar") from None


# The largest model time whose HHMMSS stamp fits 32 bits: 214748:36:47.
_MAX_MODEL_SECONDS = 214748 * 3600 + 36 * 60 + 47


def _hhmmss(seconds):
    """HHMMSS stamps of model times in seconds, refused where a stamp cannot hold them."""
    for s in seconds:
        if not abs(s) <= _MAX_MODEL_SECONDS:
            raise Refused(f"time: model time {s:g} s is beyond what a dataset's time stamp "
                          f"holds (HHMMSS in 32 bits, {_MAX_MODEL_SECONDS} s)")
    return [_k4g.seconds_to_hhmmss(int(round(s))) for s in seconds]


def _stamps(time):
    """(dates, times) of a time coordinate: dates (decoded, or numbers of units since a date),
    or model seconds."""
    values = time.values
    units = str(time.attrs.get("units", "s"))
    if "k4g_datestamp" in time.attrs:
        seconds = _model_seconds(time)
        undated = np.atleast_1d(time.attrs["k4g_datestamp"]).astype(int)
        dates = [int(undated[0])] * len(seconds) if len(undated) == 1 else [int(d) for d in undated]
        return dates, _hhmmss(seconds)
    if np.issubdtype(values.dtype, np.datetime64) or values.dtype == object:
        return _dates(values)
    if " since " in units:
        import cftime

        calendar = str(time.attrs.get("calendar", "standard"))
        return _dates(np.atleast_1d(cftime.num2date(values, units, calendar)))
    if units not in cf.TIME_UNITS:
        raise Refused(f"time: units {units!r} are neither dates nor seconds of model time")
    seconds = [float(v) * cf.TIME_UNITS[units] for v in values]
    return [990000] * len(seconds), _hhmmss(seconds)


def _level_values(ds, level_dims):
    """({dim: values in hPa or km}, whether they are pressures)."""
    kinds = set()
    values = {}
    for d in level_dims:
        c = ds[d]
        units = c.attrs.get("units", "")
        standard = c.attrs.get("standard_name", "")
        v = c.values.astype(np.float64)
        repeated = v[np.nonzero(np.diff(np.sort(v)) == 0)[0]]
        if len(repeated):
            raise Refused(f"level coordinate {d}: the level {repeated[0]:g} {units} appears "
                          f"more than once")
        if units in cf.PRESSURE_UNITS or standard == "air_pressure" and not units:
            kinds.add("p")
        elif units in cf.HEIGHT_UNITS:
            kinds.add("z")
        else:
            raise Refused(f"level coordinate {d}: units {units!r} are neither height nor pressure")
        divisor = cf.PRESSURE_UNITS.get(units, cf.HEIGHT_UNITS.get(units, 1.0))
        values[d] = v / divisor if divisor != 1.0 else v
    if len(kinds) > 1:
        raise Refused("levels are given in both heights and pressures")
    return values, kinds == {"p"}


def _stored_levels(ds, level_dims):
    """(vertical system, vert_args, {dim: its lowest level}) of the dataset attributes
    k4g_vertical and k4g_vert_args and the coordinates' k4g_low_level, when the coordinates
    hold exactly the levels these give them, in that order; else None."""
    attrs = ds.attrs
    if "k4g_vertical" not in attrs or not all("k4g_low_level" in ds[d].attrs
                                              for d in level_dims):
        return None
    vertical = int(attrs["k4g_vertical"])
    vert_args = [float(x) for x in np.atleast_1d(attrs["k4g_vert_args"])]
    if vertical in (0, 1):  # the lowest level and the spacing; the rest was padding
        vert_args = vert_args[:2]
    lows = {d: int(ds[d].attrs["k4g_low_level"]) for d in level_dims}
    for d, low in lows.items():
        count = ds.sizes[d]
        if vertical in (0, 1) and len(vert_args) == 2:
            want = vert_args[0] + np.arange(low, low + count) * vert_args[1]
        elif vertical in (2, 3) and low >= 0 and low + count <= len(vert_args):
            want = np.asarray(vert_args[low : low + count])
        else:
            return None
        if vertical == 3:
            want = [_k4g.height_to_pressure(float(h)) for h in want]
        have = ds[d].values.astype(np.float64)
        if vertical in (1, 2):
            have = have / cf.HEIGHT_UNITS.get(ds[d].attrs.get("units", "km"), 1.0)
        if not np.allclose(have, want, rtol=1e-4, atol=1e-6):
            return None
    return vertical, vert_args, lows


def _vertical_of(ds, level_dims):
    """(vertical system, vert_args, {dim: its lowest level}, whether the levels are stored
    lowest first). The coordinates decide; the dataset attributes are taken where they give
    the same levels."""
    stored = _stored_levels(ds, level_dims)
    if stored is not None:
        return (*stored, True)
    # Levels from the coordinates: their values together, lowest first.
    values, pressure = _level_values(ds, level_dims)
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
        return 3, heights, lows, False
    steps = np.diff(every)
    if len(every) > 1 and np.allclose(steps, steps[0], rtol=1e-5, atol=1e-7):
        return 1, [float(every[0]), float(steps[0])], lows, False
    if len(every) == 1:
        return 1, [float(every[0]), 1.0], lows, False
    return 2, [float(h) for h in every], lows, False


def _grid_variables(ds):
    """(latitude or y, longitude or x, names of the variables on their grid)."""
    lat = _find_coord(ds, cf.LATITUDE_NAMES, cf.LATITUDE_UNITS,
                      ("latitude", "projection_y_coordinate", "grid_latitude"))
    lon = _find_coord(ds, cf.LONGITUDE_NAMES, cf.LONGITUDE_UNITS,
                      ("longitude", "projection_x_coordinate", "grid_longitude"))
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
        name = dataset_name(ds, n)
        size = len(name.encode("utf-8", "surrogateescape"))
        if size > MAX_NAME:
            unit = "characters" if name.isascii() else f"bytes ({size} bytes in UTF-8)"
            raise Refused(f"variable name {name!r} is longer than {MAX_NAME} {unit}")
    return lat, lon, names


def dataset_name(ds, n):
    """The dataset's name of variable n of ds: its own, or the one that k4g_name keeps where
    netCDF could not hold it."""
    return str(ds[n].attrs.get("k4g_name", n))


def _units(v, name):
    """The units of variable v, cut to the bytes a dataset holds (at a character) with a
    warning."""
    units = str(v.attrs.get("units", ""))
    data = units.encode("utf-8", "surrogateescape")
    if len(data) <= MAX_UNITS:
        return units
    kept = data[:MAX_UNITS].decode("utf-8", "ignore")
    warnings.warn(f"{name}: units {units!r} cut to {kept!r} ({MAX_UNITS} bytes)", K4gWarning,
                  stacklevel=2)
    return kept


def _grid_mapping(ds, names):
    """The attributes of the grid mapping the variables name, or None."""
    for n in names:
        v = ds[n]
        name = v.attrs.get("grid_mapping", v.encoding.get("grid_mapping"))
        if name is not None and name in ds.variables:
            attrs = dict(ds[name].attrs)
            return attrs if "grid_mapping_name" in attrs else None
    return None


def _coordinate_values(ds, name, limit_name, limit):
    """Values of a horizontal coordinate (finite, within the limit)."""
    values = ds[name].values.astype(np.float64)
    if len(values) > limit:
        raise Refused(f"{name}: {len(values)} points, more than {limit} {limit_name}")
    if not np.all(np.isfinite(values)):
        raise Refused(f"{name}: values that are not finite numbers")
    return values


def _latitude_longitude(lat, latv, lon, lonv, generic=False):
    """Arguments of a cylindrical equidistant grid (or of a generic linear one) and whether its
    rows run south to north."""
    dlat = _regular_step(lat, latv, "rows", MAX_ROWS)
    dlon = _regular_step(lon, lonv, "columns", MAX_COLUMNS)
    if dlon < 0:
        raise Refused(f"{lon} decreases: columns run from west to east")
    if generic:
        return [float(latv.max()), float(lonv[0]), abs(dlat), dlon], dlat > 0
    if latv.min() < -90 or latv.max() > 90:
        raise Refused(f"{lat}: latitudes from {latv.min():g} to {latv.max():g}, outside -90 to 90")
    if lonv[-1] - lonv[0] > 360:
        raise Refused(f"{lon}: longitudes span {lonv[-1] - lonv[0]:g} degrees, more than 360")
    west = (lonv[0] + 180.0) % 360.0 - 180.0 if not -180 <= lonv[0] <= 180 else lonv[0]
    return [float(latv.max()), float(west), abs(dlat), dlon], dlat > 0


def _projected(ds, mapping, lat, latv, lon, lonv):
    """Arguments of a projected grid (CF grid mapping, x and y regular) and whether its rows
    run south to north."""
    dy = _regular_step(lat, latv, "rows", MAX_ROWS)
    _regular_step(lon, lonv, "columns", MAX_COLUMNS)
    scale = 1.0
    if mapping["grid_mapping_name"] != "rotated_latitude_longitude":
        units = {str(ds[c].attrs.get("units", "m")) for c in (lat, lon)}
        if not units <= {"m", "km", "metre", "metres", "meter", "meters"}:
            raise Refused(f"{lat}, {lon}: units {sorted(units)} are not lengths (m or km)")
        scale = 1000.0 if units == {"km"} else 1.0
    y = latv[::-1] if dy > 0 else latv
    try:
        projection_number, args = projection.from_cf(mapping, lonv * scale, y * scale)
    except ValueError as e:
        raise Refused(str(e)) from None
    return projection_number, args, dy > 0


def _agrees(ds, projection_number, args, lat, latv, lonv):
    """Whether the dataset attributes' projection gives the grid the coordinates give."""
    nr, nc = len(latv), len(lonv)
    if nr < 2 or nc < 2 or len(args) < dataset.PROJECTION_ARGS[projection_number]:
        return False
    x, _ = projection.plane(projection_number, args, nr, nc, 0.0, np.arange(nc))
    _, y = projection.plane(projection_number, args, nr, nc, np.arange(nr), 0.0)
    if projection_number in (2, 3, 5) and ds[lat].attrs.get("units") == "km":
        x, y = x / 1000.0, y / 1000.0
    if latv[0] < latv[-1]:
        y = y[::-1]
    tolerance = 1e-5 * max(abs(x[1] - x[0]), abs(y[1] - y[0]))
    return bool(np.allclose(x, lonv, rtol=0, atol=tolerance)
                and np.allclose(y, latv, rtol=0, atol=tolerance))


def _horizontal_of(ds, lat, lon, names):
    """(projection, proj_args, whether row 0 is the last latitude, rows, columns). The
    coordinates decide; the dataset attributes k4g_projection and k4g_proj_args are taken where
    they give the same grid (their arguments exactly)."""
    latv = _coordinate_values(ds, lat, "rows", MAX_ROWS)
    lonv = _coordinate_values(ds, lon, "columns", MAX_COLUMNS)
    attrs = ds.attrs
    if "k4g_projection" in attrs and "k4g_proj_args" in attrs:
        number = int(attrs["k4g_projection"])
        args = [float(x) for x in np.atleast_1d(attrs["k4g_proj_args"])]
        if 0 <= number < len(dataset.PROJECTIONS) and _agrees(ds, number, args, lat, latv,
                                                               lonv):
            return number, args, bool(latv[0] < latv[-1]), len(latv), len(lonv)
    mapping = _grid_mapping(ds, names)
    if mapping is not None and mapping["grid_mapping_name"] != "latitude_longitude":
        number, args, flip = _projected(ds, mapping, lat, latv, lon, lonv)
        return number, args, flip, len(latv), len(lonv)
    units = {str(ds[c].attrs.get("units", "")) for c in (lat, lon)}
    if units & {"m", "km"}:
        raise Refused(f"{lat}, {lon}: lengths without a grid mapping that says the projection")
    generic = attrs.get("k4g_projection") == 0 and units == {"1"}
    args, flip = _latitude_longitude(lat, latv, lon, lonv, generic)
    return (0 if generic else 1), args, flip, len(latv), len(lonv)


def _time_dimension(ds, names, lat, lon):
    time_dim = None
    for n in names:
        extra = [d for d in ds[n].dims if d not in (lat, lon)]
        for d in extra:
            if d == "time" or ds[d].attrs.get("axis") == "T" or (
                d in ds.coords and np.issubdtype(ds[d].dtype, np.datetime64)
            ):
                time_dim = d
    return time_dim


def _level_dimensions(ds, names, lat, lon, time_dim):
    level_dims = []
    for n in names:
        extra = [d for d in ds[n].dims if d not in (lat, lon, time_dim)]
        if len(extra) > 1:
            raise Refused(f"{n}: dimensions {extra} beyond time, level, latitude and longitude")
        if extra and extra[0] not in ds.coords:
            raise Refused(f"{n}: level dimension {extra[0]} has no coordinate")
        if extra and extra[0] not in level_dims:
            level_dims.append(extra[0])
    return level_dims


def _scalar(ds, test):
    """The first scalar coordinate of ds that test accepts, or None."""
    return next((n for n, c in ds.coords.items() if c.ndim == 0 and test(n, c)), None)


def _is_date(c):
    return np.issubdtype(c.dtype, np.datetime64) or c.dtype == object


def _is_level(c):
    units = str(c.attrs.get("units", ""))
    return (units in cf.PRESSURE_UNITS or units in cf.HEIGHT_UNITS) and (
        c.attrs.get("standard_name") in ("air_pressure", "height", "altitude")
        or "positive" in c.attrs
    )


def _promote_scalars(ds):
    """ds with a single time or level that is a scalar coordinate (a GRIB message read by
    cfgrib: valid_time, isobaricInhPa, heightAboveGround) made a dimension of length 1."""
    lat, lon, names = _grid_variables(ds)
    extra = {d for n in names for d in ds[n].dims} - {lat, lon}
    if not extra:
        level = _scalar(ds, lambda n, c: _is_level(c))
        if level is not None:
            ds = ds.expand_dims(level)
    if _time_dimension(ds, names, lat, lon) is None:
        time = _scalar(ds, lambda n, c: n == "valid_time" and _is_date(c)) or _scalar(
            ds, lambda n, c: (n == "time" or c.attrs.get("standard_name") == "time")
            and _is_date(c))
        if time is not None:
            ds = ds.expand_dims(time)
    return ds


class _Layout:
    """Where the dataset's variables lie in ds: the dimensions and the header they make."""

    def __init__(self, ds):
        self.ds = ds
        self.lat, self.lon, self.names = _grid_variables(ds)
        projection, proj_args, self.flip_rows, nr, nc = _horizontal_of(ds, self.lat, self.lon,
                                                                        self.names)
        self.time_dim = _time_dimension(ds, self.names, self.lat, self.lon)
        self.level_dims = _level_dimensions(ds, self.names, self.lat, self.lon, self.time_dim)
        if self.level_dims:
            vertical, vert_args, self.lows, self.stored = _vertical_of(ds, self.level_dims)
        else:
            vertical, vert_args, self.lows, self.stored = 1, [0.0, 1.0], {}, True
        self.header = {"nr": nr, "nc": nc, "vertical": vertical, "vert_args": vert_args,
                       "projection": projection, "proj_args": proj_args}

    def times(self):
        if self.time_dim is None:
            return [990000], [0]
        ntimes = self.ds.sizes[self.time_dim]
        if ntimes > MAX_TIMES:
            raise Refused(f"{ntimes} times, more than {MAX_TIMES}")
        return _stamps(self.ds[self.time_dim])

    def variables(self):
        """(levels, lowest levels, units) of the variables."""
        levels, low_levels, units = [], [], []
        self.held = []  # (first, count) of the levels of each variable's dimension it holds
        for n in self.names:
            v = self.ds[n]
            dims = [d for d in v.dims if d in self.level_dims]
            first, count = self._held(n, dims[0]) if dims else (0, 1)
            self.held.append((first, count))
            levels.append(count)
            low_levels.append(self.lows[dims[0]] + first if dims else 0)
            units.append(_units(v, dataset_name(self.ds, n)))
        return levels, low_levels, units

    def _held(self, n, dim):
        """(first, count) of the levels of dim, lowest first, that variable n holds: those its
        attributes k4g_low_level and k4g_levels name (a variable that k4g2nc wrote among every
        level of its dataset, missing at the others) where the levels are the dataset's own
        and the others hold no value, else all."""
        a, size = self.ds[n].attrs, self.ds.sizes[dim]
        if self.stored and "k4g_levels" in a and "k4g_low_level" in a:
            first, count = int(a["k4g_low_level"]) - self.lows[dim], int(a["k4g_levels"])
            others = [i for i in range(size) if not first <= i < first + count]
            if count >= 1 and 0 <= first and first + count <= size and not self._any_value(
                    self.ds[n].isel({dim: others})):
                return first, count
        return 0, size

    def _any_value(self, v):
        """Whether v holds any value that is not missing (NaN, or 1.0e30 and beyond), read one
        time at a time."""
        times = v.sizes.get(self.time_dim, 0) if self.time_dim else 0
        parts = (v.isel({self.time_dim: t}) for t in range(times)) if times else (v,)
        return any(np.any(~np.isnan(a) & (np.abs(a) < 1.0e30))
                   for a in (np.asarray(p.values, dtype=np.float64) for p in parts))

    def level_order(self, dim):
        """Index order that puts the levels of dim lowest first."""
        if self.stored:
            return slice(None)
        c = self.ds[dim].values
        pressure = self.header["vertical"] == 3
        descending = c[0] > c[-1] if len(c) > 1 else False
        return slice(None, None, -1) if descending != pressure else slice(None)

    def grid(self, t, var):
        """The grids of variable var at time t, (level, row, column) as the dataset holds them."""
        v = self.ds[self.names[var]]
        if self.time_dim is not None and self.time_dim in v.dims:
            v = v.isel({self.time_dim: t})
        dims = [d for d in v.dims if d in self.level_dims]
        if dims:
            v = v.transpose(dims[0], self.lat, self.lon).isel({dims[0]: self.level_order(dims[0])})
            first, count = self.held[var]
            a = v.isel({dims[0]: slice(first, first + count)}).values
        else:
            a = v.transpose(self.lat, self.lon).values[np.newaxis]
        if self.flip_rows:
            a = a[:, ::-1, :]
        return np.asarray(a, dtype=np.float32)


def from_xarray(ds, path, compressmode=None):
    """Writes the xarray Dataset ds as a dataset file at path (published as k4g.write publishes).

    Variables on a regular latitude-longitude grid (y, x), with or without a time and a level
    dimension, are written; a variable without levels becomes a one-level field at the lowest
    level, and one that k4g2nc wrote among every level of its dataset (attributes k4g_low_level
    and k4g_levels) gets back its own levels, unless the others hold values. A projected grid
    (x and y regularly spaced in m or km) is taken where its CF grid mapping is one of the
    format's projections. Refused (Refused, a ValueError, naming the reason) when the data cannot
    be expressed as a dataset: an irregular grid, a projected one without such a grid mapping,
    more than 400 rows, columns or times, more than 100 levels or variables, names of more than
    9 characters. compressmode: bytes per value, 1, 2 or 4; by default the attribute
    k4g_compressmode, else 4 (values kept exactly).
    """
    layout = _Layout(_promote_scalars(ds))
    dates, times = layout.times()
    levels, low_levels, units = layout.variables()
    if compressmode is None:
        compressmode = int(ds.attrs.get("k4g_compressmode", 4))
    h = layout.header
    header = {
        "names": [dataset_name(ds, n) for n in layout.names],
        "units": units,
        "nr": h["nr"],
        "nc": h["nc"],
        "levels": levels,
        "low_levels": low_levels,
        "dates": dates,
        "times": times,
        "vertical": h["vertical"],
        "vert_args": h["vert_args"],
        "projection": h["projection"],
        "proj_args": h["proj_args"],
        "compressmode": int(compressmode),
    }
    _k4g.write(os.fspath(path), header, layout.grid)
