"""The xarray backend, engine "k4g": a dataset file as an xarray Dataset with CF attributes.

Opening reads only the header; a grid is read by the library when its values are used.
Dimensions are time, level, y and x; variables whose levels differ from the dataset's full set
(in count or in lowest level) get a level dimension of their own whose coordinate holds exactly
their levels.
"""

import datetime
import mmap
import os

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager
from xarray.core import indexing

from k4g import _k4g, cf, layout
from k4g.dataset import Dataset

# Undecoded dates count seconds from the first day of the format's day numbers.
DATE_REFERENCE = datetime.datetime(1900, 1, 1)
# Coordinates are written without a fill value: every one of their values is set.
NO_FILL = {"_FillValue": None}

def _latlon(ds):
    """The auxiliary coordinates lat and lon (y, x) of a projected grid."""
    return {name: xr.Variable(("y", "x"), values, attrs, dict(NO_FILL))
            for name, (values, attrs) in layout.latlon(ds).items()}


def _time(ds, options):
    """The time coordinate: dates (datetime64, or cftime dates with use_cftime), or the model
    seconds of an undated run; without decode_times, dates as seconds since the format's first
    day beside the stored YYDDD and HHMMSS stamps."""
    if not ds.dated:
        attrs = dict(cf.MODEL_TIME)
        attrs["k4g_datestamp"] = np.asarray(sorted(set(ds.dates)), dtype=np.int32)
        return xr.Variable("time", np.array(ds.stamps, dtype=np.int64), attrs, dict(NO_FILL)), {}
    stamps = ds.stamps
    if not options.decode_times:
        seconds = [int((t - DATE_REFERENCE).total_seconds()) for t in stamps]
        attrs = dict(cf.DATED_TIME, units=f"seconds since {DATE_REFERENCE:%Y-%m-%d %H:%M:%S}",
                     calendar="proleptic_gregorian")
        stored = {
            "k4g_datestamp": xr.Variable("time", np.asarray(ds.dates, dtype=np.int32)),
            "k4g_timestamp": xr.Variable("time", np.asarray(ds.times, dtype=np.int32)),
        }
        return xr.Variable("time", np.array(seconds, dtype=np.int64), attrs, dict(NO_FILL)), stored
    if options.use_cftime:
        import cftime

        values = np.array([cftime.DatetimeProlepticGregorian(*t.timetuple()[:6]) for t in stamps])
    else:
        values = np.array(stamps, dtype="datetime64[ns]")
    return xr.Variable("time", values, dict(cf.DATED_TIME), dict(NO_FILL)), {}


class Options:
    """xarray's decoding options as the backend applies them."""

    def __init__(self, mask_and_scale=True, decode_times=True, decode_coords=True,
                 use_cftime=None, drop_variables=None):
        self.mask_and_scale = mask_and_scale is not False
        self.decode_times = decode_times is not False
        self.decode_coords = decode_coords is not False
        self.use_cftime = bool(use_cftime)
        self.drop = set([drop_variables] if isinstance(drop_variables, str)
                        else drop_variables or ())


# Memory a process has not touched before costs a page fault per 4 KB page; in 2 MB pages (which
# numpy asks for only from 4 MB on) whole grids of a few MB arrive several times faster.
_HUGE_PAGE = 2 << 20
_MADV_HUGEPAGE = getattr(mmap, "MADV_HUGEPAGE", None)


def _fresh_floats(shape):
    """A new float32 array of shape whose whole 2 MB pages of memory are asked for as huge
    pages (nothing more is used than the array's own bytes); np.empty where there are none."""
    size = int(np.prod(shape)) * 4
    if size < _HUGE_PAGE or _MADV_HUGEPAGE is None:
        return np.empty(shape, dtype=np.float32)
    block = mmap.mmap(-1, size + _HUGE_PAGE, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    raw = np.frombuffer(block, dtype=np.uint8)
    start = -raw.ctypes.data % _HUGE_PAGE
    block.madvise(_MADV_HUGEPAGE, start, size // _HUGE_PAGE * _HUGE_PAGE)
    return raw[start : start + size].view(np.float32).reshape(shape)


class K4gArray(BackendArray):
    """One variable's grids over every time, read from the file when indexed.

    What it holds, and what a task sent to another process carries, is the file's manager (the
    path and an identity, not an open file) and the variable: each process opens the file once
    through xarray's bounded cache of open files and keeps it for later reads."""

    def __init__(self, manager, var, shape, flat=False, missing=None):
        self.manager = manager
        self.var = var
        self.grid_shape = shape[1:]  # (level, y, x) of each grid
        self.flat = flat  # a one-level field, shown as (time, y, x)
        self.missing = missing  # what missing values read as, when not NaN (stored by the read)
        self.shape = shape[:1] + (shape[2:] if flat else shape[1:])
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.BASIC, self._raw_indexing_method
        )

    def _read(self, t, out=None):
        # A file closed between taking it from the cache and reading it (closed by the client,
        # or the least used one dropped from a full cache) is opened again once.
        for attempt in (0, 1):
            f = self.manager.acquire()
            try:
                return f.read(self.var, t, out, self.missing)
            except ValueError:
                if attempt or not f.closed:
                    raise
        raise AssertionError("unreachable")

    def _raw_indexing_method(self, key):
        tkey, rest = key[0], tuple(key[1:])
        if self.flat:
            rest = (slice(None),) + rest
        if isinstance(tkey, (int, np.integer)):
            out = self._grids([int(tkey)], rest)[0]
            out = out[0] if self.flat else out
        else:
            out = self._grids(range(*tkey.indices(self.shape[0])), rest)
            out = out[:, 0] if self.flat else out
        return out

    def _grids(self, times, rest):
        """Grids of the steps times, each indexed by rest (level, y, x)."""
        nl, nr, nc = self.grid_shape
        if all(isinstance(k, slice) and k.indices(n) == (0, n, 1)
               for k, n in zip(rest, self.grid_shape)):
            # Whole grids: each read by the library straight into its place in the array that
            # is handed on, kept in the library's order (level, x, y) and seen as (level, y, x).
            out = _fresh_floats((len(times), nl, nc, nr)).transpose(0, 1, 3, 2)
            for i, t in enumerate(times):
                self._read(t, out[i])
            return out
        out, grid = None, None
        for i, t in enumerate(times):
            grid = self._read(t, grid)
            part = grid[rest]
            if out is None:
                out = np.empty((len(times),) + part.shape, dtype=np.float32)
            out[i] = part
        if out is None:
            probe = np.empty(self.grid_shape, dtype=np.float32)[rest]
            out = np.empty((0,) + probe.shape, dtype=np.float32)
        return out


def _reader(path, mode):
    """The file managers' opener. The mode is always given: xarray's manager passes its default
    mode on after a round trip through pickle, which a plain Dataset(path) would refuse."""
    assert mode == "r"
    return Dataset(path)


def open_k4g(path, drop_variables=None, options=None):
    """The dataset file at path as a lazy xarray Dataset (what engine "k4g" gives); options:
    xarray's decoding options (Options)."""
    # Absolute, so that a worker started in another folder opens the same file.
    manager = CachingFileManager(_reader, os.path.abspath(path), mode="r")
    try:
        return _build(manager.acquire(), manager, options or Options(drop_variables=drop_variables))
    except BaseException:
        manager.close()
        raise


def _variables(ds, manager, options, coords):
    """The dataset's variables, adding the level coordinates they need to coords."""
    values, lattrs = layout.vertical(ds)
    missing = None if options.mask_and_scale else np.float32(1.0e35)
    data_vars = {}
    for var, name in enumerate(ds.names):
        if name in options.drop:
            continue
        dim, low, count = layout.variable_levels(ds, var)
        flat = dim is None
        if not flat and dim not in coords:
            attrs = dict(lattrs, k4g_low_level=np.int32(low))
            coords[dim] = xr.Variable(dim, values[low : low + count], attrs, dict(NO_FILL))
        attrs = layout.variable_attrs(ds, var, flat)
        if missing is not None:
            attrs["missing_value"] = missing
        shape = (ds.num_times, count, ds.nr, ds.nc)
        array = K4gArray(manager, var, shape, flat, missing)
        dims = ("time", "y", "x") if flat else ("time", dim, "y", "x")
        # One chunk per grid where xarray asks for chunks ({}: open_mfdataset's default).
        encoding = layout.variable_references(ds)
        encoding["preferred_chunks"] = dict(zip(dims, (1,) + array.shape[1:]))
        data = indexing.LazilyIndexedArray(array)
        data_vars[_key(var, name)] = xr.Variable(dims, data, attrs, encoding)
    return data_vars


def _build(ds, manager, options):
    # The level coordinates first, as to_netcdf then writes them: GrADS takes the first
    # coordinate that may be vertical for its vertical axis, and y in metres may be.
    levels = {}
    data_vars = _variables(ds, manager, options, levels)
    coords = dict(sorted(levels.items(), key=lambda item: item[0] != "level"))
    coords["time"], stored = _time(ds, options)
    coords.update(stored)
    x, xa, y, ya = layout.horizontal(ds)
    coords["y"] = xr.Variable("y", y, ya, dict(NO_FILL))
    coords["x"] = xr.Variable("x", x, xa, dict(NO_FILL))
    # The grid mapping and the latitude and longitude of a projected grid: coordinates, so that
    # they stay what they are when runs are joined along time.
    extra = {"crs": xr.Variable((), np.int32(0), layout.grid_mapping(ds))}
    if ds.projection > 1:
        extra.update(_latlon(ds))
    extra = {k: v for k, v in extra.items() if k not in data_vars}
    if options.decode_coords:
        coords.update(extra)
    else:
        data_vars.update(extra)
    result = _own_names(xr.Dataset(data_vars, coords, layout.global_attrs(ds)), ds.names)
    result.set_close(manager.close)
    return result


def _key(var, name):
    """The key of variable var while the dataset is built: its name, or one that no name of
    the format can be (it holds NUL) when a coordinate may take that name."""
    return f"\0{var}" if layout.may_clash(name) else name


def _own_names(result, names):
    """The dataset with every variable under its own name: a coordinate whose name a variable
    has is renamed NAME_coordinate, the grid mapping grid_mapping (names of more than the 9
    bytes a variable name holds)."""
    keys = {f"\0{var}": name for var, name in enumerate(names) if f"\0{var}" in result}
    if not keys:
        return result
    moved = {n: layout.moved_name(n) for n in keys.values() if n in result.variables}
    result = result.rename(moved).rename(keys)
    for v in result.data_vars.values():
        for where in (v.attrs, v.encoding):
            if "crs" in moved and where.get("grid_mapping") == "crs":
                where["grid_mapping"] = "grid_mapping"
        chunks = v.encoding.get("preferred_chunks")
        if chunks:
            v.encoding["preferred_chunks"] = {moved.get(d, d): n for d, n in chunks.items()}
    return result


def _can_open(path):
    try:
        return _k4g.recognise(os.fspath(path))
    except (TypeError, ValueError, OSError):
        return False


class K4gBackendEntrypoint(BackendEntrypoint):
    """Nimbrix dataset files (.k4g): xr.open_dataset(path) or engine="k4g".

    Opening reads the header only; grids are read when their values are used. xarray's
    decoding options keep their meaning:

    - mask_and_scale: True (default) gives missing values as NaN; False gives them as the
      format's missing value 1.0e35 (the attribute missing_value says so).
    - decode_times: True (default) gives the dates of a dated run as datetime64; False gives
      seconds since 1900-01-01 (units "seconds since 1900-01-01 00:00:00") with the stored
      stamps beside them as the coordinates k4g_datestamp (YYDDD) and k4g_timestamp
      (HHMMSS). An undated run's time is its model time in seconds either way.
    - use_cftime: True gives dates as cftime dates (proleptic Gregorian) instead.
    - decode_coords: True (default) makes the grid mapping crs and a projected grid's lat and
      lon coordinates; False leaves them data variables.
    - drop_variables: names of variables left out.
    - concat_characters, decode_timedelta: accepted; the format holds neither characters nor
      time spans.
    """

    description = "Nimbrix gridded dataset files (.k4g), read by the dataset library"
    open_dataset_parameters = (
        "filename_or_obj",
        "mask_and_scale",
        "decode_times",
        "concat_characters",
        "decode_coords",
        "drop_variables",
        "use_cftime",
        "decode_timedelta",
    )

    def open_dataset(
        self,
        filename_or_obj,
        *,
        mask_and_scale=True,
        decode_times=True,
        concat_characters=True,
        decode_coords=True,
        drop_variables=None,
        use_cftime=None,
        decode_timedelta=None,
    ):
        """The dataset file as an xarray Dataset; the options are described in the class's
        help (help(k4g.backend.K4gBackendEntrypoint))."""
        options = Options(mask_and_scale, decode_times, decode_coords, use_cftime,
                          drop_variables)
        return open_k4g(os.fspath(filename_or_obj), options=options)

    def guess_can_open(self, filename_or_obj):
        if not isinstance(filename_or_obj, (str, os.PathLike)):
            return False
        return _can_open(filename_or_obj)
