"""Dataset files opened for reading (k4g.open) and written from numpy arrays (k4g.write)."""

import datetime
import warnings

import numpy as np

from k4g import _k4g

#: Names of the map projections, by number.
PROJECTIONS = (
    "generic linear",
    "cylindrical equidistant",
    "Lambert conformal",
    "stereographic",
    "rotated equidistant",
    "Mercator",
)
#: Arguments each projection uses.
PROJECTION_ARGS = _k4g.PROJECTION_ARGS
#: Names of the vertical coordinate systems, by number.
VERTICAL_SYSTEMS = (
    "generic linear",
    "equally spaced km",
    "unequally spaced km",
    "unequally spaced mb",
)


class K4gWarning(UserWarning):
    """What the library reported while it opened a file that did not stop it."""


_EPOCH = datetime.datetime(1900, 1, 1)


def is_dated(yyddd):
    """Whether a YYDDD date stamp names a day (the converter stamps undated runs 990000)."""
    if yyddd < 0:
        return False
    yy, ddd = divmod(int(yyddd), 1000)
    if yy > 99 or ddd < 1:
        return False
    year = 1900 + yy if yy >= 50 else 2000 + yy
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    return ddd <= (366 if leap else 365)


def stamp_to_datetime(yyddd, hhmmss):
    """The moment of a dated step (day numbers count 1 January 1900 as day 1)."""
    days = _k4g.yyddd_to_days(int(yyddd))
    return _EPOCH + datetime.timedelta(days=days - 1, seconds=_k4g.hhmmss_to_seconds(int(hhmmss)))


def datetime_to_stamp(moment):
    """(YYDDD, HHMMSS) of a moment in 1950 to 2049, to the second."""
    if not 1950 <= moment.year <= 2049:
        raise ValueError(f"{moment}: dates of a dataset lie in 1950 to 2049")
    yyddd = (moment.year % 100) * 1000 + moment.timetuple().tm_yday
    seconds = moment.hour * 3600 + moment.minute * 60 + moment.second
    return yyddd, _k4g.seconds_to_hhmmss(seconds)


class Dataset:
    """A dataset file open for reading; its header as attributes (every field of k4g.Header:
    names, units, nr, nc, levels, dates, ...), its grids through read()."""

    def __init__(self, path):
        self._file = _k4g.File(path)
        self.path = self._file.path
        for message in self._file.warnings:
            warnings.warn(f"{self.path}: {message}", K4gWarning, stacklevel=3)
        #: The header (a k4g.Header) as the library holds it.
        self.header = h = self._file.header
        self.proj_args = h.proj_args[: PROJECTION_ARGS[h.projection]]
        #: Levels of the vertical coordinate system in use (the largest Nl + LowLev).
        self.num_levels = max((n + low for n, low in zip(h.levels, h.low_levels)), default=0)
        self.vert_args = h.vert_args[: max(2, self.num_levels)]

    def __getattr__(self, name):
        # The header's fields, by their names (called only for what the instance lacks).
        header = self.__dict__.get("header")
        if header is None or name.startswith("_") or name not in header.keys():
            raise AttributeError(f"'Dataset' object has no attribute {name!r}")
        return getattr(header, name)

    # ---- header in physical terms --------------------------------------------------------

    @property
    def projection_name(self):
        return PROJECTIONS[self.projection]

    @property
    def vertical_name(self):
        return VERTICAL_SYSTEMS[self.vertical]

    @property
    def heights(self):
        """Value of each level of the vertical system: km (systems 1 to 3), or the generic
        coordinate (system 0); float32 as the library computes them."""
        n = self.num_levels
        a = np.asarray(self.header["vert_args"], dtype=np.float32)
        if self.vertical in (0, 1):
            return a[0] + np.arange(n, dtype=np.float32) * a[1]
        return a[:n].copy()

    @property
    def pressures(self):
        """Pressure in mb of each level (vertical system 3 only, else None)."""
        if self.vertical != 3:
            return None
        return np.array([_k4g.height_to_pressure(float(h)) for h in self.heights], dtype=np.float32)

    @property
    def dated(self):
        """Whether every step carries a date; otherwise the stamps are model times."""
        return all(is_dated(d) for d in self.dates)

    @property
    def stamps(self):
        """datetime of each step when dated, else its model time in seconds."""
        if self.dated:
            return [stamp_to_datetime(d, t) for d, t in zip(self.dates, self.times)]
        return [_k4g.hhmmss_to_seconds(t) for t in self.times]

    def var_index(self, var):
        """The index of variable var: a name, or an index as read() takes it."""
        if isinstance(var, str):
            try:
                return self.names.index(var)
            except ValueError:
                raise _k4g.UnknownVariable(
                    f"{self.path}: no variable {var!r} (it has {self.names})") from None
        return var

    # ---- grids ---------------------------------------------------------------------------

    def read(self, var, time=0, out=None, missing=None):
        """The grid of variable var (name, or index from 0) at step time (from 0; -1 the last): a
        float32 array (level, y, x), row 0 the northern edge, missing values NaN, or missing
        when given (a real number, such as the format's own 1.0e35). The library
        reads straight into the array's memory, storing missing values as it goes; out, an
        array an earlier read gave for a grid of the same shape, is filled again instead of a
        new one. A name the file lacks raises k4g.UnknownVariable (a KeyError), an index outside
        it k4g.OutOfRange (an IndexError), both k4g.Error."""
        return self._file.read(self.var_index(var), time, out, missing)

    def close(self):
        self._file.close()

    @property
    def closed(self):
        return self._file.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return (
            f"<k4g.Dataset {self.path!r}: {len(self.names)} variables {self.names}, "
            f"{self.num_times} times, {self.nr} x {self.nc} points, {self.num_levels} levels>"
        )


def open(path):  # noqa: A001 - the package's verb, as in k4g.open(path)
    """The dataset file at path, open for reading (a Dataset)."""
    return Dataset(path)


def write(
    path,
    variables,
    *,
    dates,
    times=None,
    projection=1,
    proj_args,
    vertical=1,
    vert_args,
    units=None,
    low_levels=None,
    compressmode=4,
):
    """Writes a dataset file at path, checked as a whole by the library before any file is
    touched, under a temporary name beside path and renamed onto it once complete.

    variables: {name: array}, each array (time, level, y, x) (or (level, y, x) for one step) of
    real numbers, row 0 the northern edge, NaN for missing values. dates: each step's date, a
    datetime.datetime (its time of day then taken too; times left out), a datetime.date, or
    YYDDD; times: HHMMSS of each step. projection, proj_args, vertical, vert_args: as the
    dataset record holds them (proj_args as many as the projection takes; vert_args the lowest
    level and the spacing for systems 0 and 1, one height in km per level for systems 2 and 3,
    the heights of the pressure levels for 3). compressmode: bytes per value, 1, 2 or 4 (4
    keeps the values exactly). Errors in the arguments raise TypeError or ValueError naming
    them, a description the library refuses k4g.Error.
    """
    names = list(variables)
    arrays = [_grid_array(name, variables[name]) for name in names]
    if not arrays:
        raise ValueError("no variables to write")
    shapes = {a.shape[2:] for a in arrays}
    if len(shapes) != 1:
        raise ValueError(f"variables differ in (y, x): {sorted(shapes)}")
    (ny, nx) = shapes.pop()
    dates, times = _stamps_of(dates, times)
    for name, a in zip(names, arrays):
        if a.shape[0] != len(dates):
            raise ValueError(f"{name}: {a.shape[0]} times, {len(dates)} dates")
    if isinstance(units, dict):
        units = [units.get(n, "") for n in names]
    header = _k4g.Header(
        names=names,
        units=units if units is not None else [""] * len(names),
        nr=ny,
        nc=nx,
        levels=[a.shape[1] for a in arrays],
        low_levels=low_levels if low_levels is not None else [0] * len(names),
        dates=dates,
        times=times,
        vertical=vertical,
        vert_args=vert_args,
        projection=projection,
        proj_args=proj_args,
        compressmode=compressmode,
    )
    _k4g.write(path, header, lambda t, v: arrays[v][t])


def _grid_array(name, values):
    """The values of variable name as an array (time, level, y, x) of real numbers."""
    a = np.asarray(values)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{name}: real numbers expected, not {a.dtype} values")
    if a.ndim == 3:
        a = a[np.newaxis]
    if a.ndim != 4:
        raise ValueError(f"{name}: an array (time, level, y, x) expected, not {a.shape}")
    return a


def _stamps_of(dates, times):
    """(YYDDD dates, HHMMSS times) of what k4g.write was given."""
    dates = list(dates)
    moments = [isinstance(d, (datetime.date, np.datetime64)) for d in dates]
    if any(moments) and not all(moments):
        raise TypeError("dates: all dates (datetime) or all YYDDD integers expected, not both")
    if not any(moments):
        if times is None:
            raise TypeError("times: HHMMSS of each step expected with YYDDD dates")
        return dates, list(times)
    moments = [_moment(d) for d in dates]
    clock = [isinstance(d, datetime.datetime) for d in moments]
    if any(clock) and not all(clock):
        raise TypeError("dates: all datetime.datetime or all datetime.date expected, not both")
    if all(clock) and times is not None:
        raise TypeError("times: given twice, by datetime dates and by times")
    if not all(clock) and times is None:
        raise TypeError("times: HHMMSS of each step expected with datetime.date dates")
    if all(clock):
        stamps = [datetime_to_stamp(m) for m in moments]
        return [d for d, _ in stamps], [t for _, t in stamps]
    days = [datetime_to_stamp(datetime.datetime(m.year, m.month, m.day))[0] for m in moments]
    return days, list(times)


def _moment(d):
    if isinstance(d, np.datetime64):
        return d.astype("datetime64[s]").item()
    return d
