"""The xarray backend, engine "k4g": a dataset file as an xarray Dataset with CF attributes.

Opening reads only the header; a grid is read by the library when its values are used.
Dimensions are time, level, y and x; variables whose levels differ from the dataset's full set
(in count or in lowest level) get a level dimension of their own whose coordinate holds exactly
their levels.
"""

import os

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager
from xarray.core import indexing

from k4g import _k4g, cf
from k4g.dataset import PROJECTIONS, Dataset

# The projections' horizontal coordinates: (x, y) of each column and row in km, from the
# arguments as the record holds them (1-based rows and columns of the pole or centre).
KM_PER_DEGREE = 6371.0 * np.pi / 180.0


def _horizontal(ds):
    """Coordinates x and y (index by column and row) with their attributes."""
    a = np.asarray(ds.header["proj_args"], dtype=np.float64)
    col = np.arange(ds.nc, dtype=np.float64)
    row = np.arange(ds.nr, dtype=np.float64)
    p = ds.projection
    if p in (0, 1):
        x = a[1] + col * a[3]
        y = a[0] - row * a[2]
    else:
        if p == 2:  # pole row and column, column increment in km
            x, y = (col - a[3]) * a[5], (a[2] - row) * a[5]
        elif p == 3:  # centre row and column, column spacing in km
            x, y = (col - a[3]) * a[4], (a[2] - row) * a[4]
        elif p == 4:  # increments in degrees from grid point (0, 0)
            x, y = col * a[3] * KM_PER_DEGREE, -row * a[2] * KM_PER_DEGREE
        else:  # Mercator: increments in km about the centre
            x = (col - (ds.nc - 1) / 2.0) * a[3]
            y = ((ds.nr - 1) / 2.0 - row) * a[2]
    xa, ya = cf.horizontal_attrs(p)
    return x, xa, y, ya


def _grid_mapping(ds):
    """Attributes of the CF grid mapping variable crs."""
    a = ds.header["proj_args"]
    p = ds.projection
    attrs = {"k4g_projection": PROJECTIONS[p]}
    if p in cf.GRID_MAPPING_NAMES:
        attrs["grid_mapping_name"] = cf.GRID_MAPPING_NAMES[p]
    if p == 2:
        attrs.update(
            standard_parallel=[a[0], a[1]],
            longitude_of_central_meridian=a[4],
        )
    elif p == 3:
        attrs.update(
            latitude_of_projection_origin=a[0],
            longitude_of_projection_origin=a[1],
        )
    elif p == 5:
        attrs.update(longitude_of_projection_origin=a[1])
    return attrs


def _vertical(ds):
    """Values of every level of the vertical system and the level coordinates' attributes."""
    values = ds.pressures if ds.vertical == 3 else ds.heights
    return values.astype(np.float64), cf.vertical_attrs(ds.vertical)


def _time(ds):
    if ds.dated:
        stamps = np.array(ds.stamps, dtype="datetime64[ns]")
        return stamps, dict(cf.DATED_TIME)
    attrs = dict(cf.MODEL_TIME)
    undated = sorted(set(ds.dates))
    attrs["k4g_datestamp"] = np.asarray(undated, dtype=np.int32)
    return np.array(ds.stamps, dtype=np.int64), attrs


class K4gArray(BackendArray):
    """One variable's grids over every time, read from the file when indexed.

    What it holds, and what a task sent to another process carries, is the file's manager (the
    path and an identity, not an open file) and the variable: each process opens the file once
    through xarray's bounded cache of open files and keeps it for later reads."""

    def __init__(self, manager, var, shape):
        self.manager = manager
        self.var = var
        self.shape = shape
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
                return f.read(self.var, t, out)
            except ValueError:
                if attempt or not f.closed:
                    raise
        raise AssertionError("unreachable")

    def _raw_indexing_method(self, key):
        tkey, rest = key[0], tuple(key[1:])
        if isinstance(tkey, (int, np.integer)):
            return self._grids([int(tkey)], rest)[0]
        return self._grids(range(*tkey.indices(self.shape[0])), rest)

    def _grids(self, times, rest):
        """Grids of the steps times, each indexed by rest (level, y, x)."""
        nl, nr, nc = self.shape[1:]
        if all(isinstance(k, slice) and k.indices(n) == (0, n, 1)
               for k, n in zip(rest, self.shape[1:])):
            # Whole grids: each read by the library straight into its place in the array that
            # is handed on, kept in the library's order (level, x, y) and seen as (level, y, x).
            out = np.empty((len(times), nl, nc, nr), dtype=np.float32).transpose(0, 1, 3, 2)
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
            probe = np.empty(self.shape[1:], dtype=np.float32)[rest]
            out = np.empty((0,) + probe.shape, dtype=np.float32)
        return out


def level_dimension(ds, low, count):
    """Name of the level dimension of variables with levels low .. low + count - 1."""
    if low == 0 and count == ds.num_levels:
        return "level"
    if low == 0 and count == 1:
        return "level_surface"
    return f"level_{low}_to_{low + count - 1}"


def _reader(path, mode):
    """The file managers' opener. The mode is always given: xarray's manager passes its default
    mode on after a round trip through pickle, which a plain Dataset(path) would refuse."""
    assert mode == "r"
    return Dataset(path)


def open_k4g(path, drop_variables=None):
    """The dataset file at path as a lazy xarray Dataset (what engine "k4g" gives)."""
    # Absolute, so that a worker started in another folder opens the same file.
    manager = CachingFileManager(_reader, os.path.abspath(path), mode="r")
    try:
        return _build(manager.acquire(), manager, drop_variables)
    except BaseException:
        manager.close()
        raise


def _build(ds, manager, drop_variables):
    drop = set(drop_variables or ())
    coords = {}
    time, tattrs = _time(ds)
    coords["time"] = xr.Variable("time", time, tattrs)
    x, xa, y, ya = _horizontal(ds)
    coords["y"] = xr.Variable("y", y, ya)
    coords["x"] = xr.Variable("x", x, xa)
    values, lattrs = _vertical(ds)
    surface_dataset = ds.num_levels > 1
    data_vars = {}
    for var, name in enumerate(ds.names):
        if name in drop:
            continue
        low, count = ds.low_levels[var], ds.levels[var]
        dim = level_dimension(ds, low, count)
        if dim not in coords:
            attrs = dict(lattrs, k4g_low_level=np.int32(low))
            coords[dim] = xr.Variable(dim, values[low : low + count], attrs)
        long_name, standard_name = cf.KNOWN_VARIABLES.get(name.lower(), (name, None))
        attrs = {"long_name": long_name, "grid_mapping": "crs", "k4g_low_level": np.int32(low)}
        if standard_name:
            attrs["standard_name"] = standard_name
        if ds.units[var]:
            attrs["units"] = ds.units[var]
        if surface_dataset and dim == "level_surface":
            attrs["k4g_level_type"] = "surface"
            attrs["comment"] = "surface field: a one-level field at the lowest level"
        # No actual_range: the file's own would be wrong for a run joined from many files.
        shape = (ds.num_times, count, ds.nr, ds.nc)
        data = indexing.LazilyIndexedArray(K4gArray(manager, var, shape))
        dims = ("time", dim, "y", "x")
        # One chunk per grid where xarray asks for chunks ({}: open_mfdataset's default).
        encoding = {"preferred_chunks": dict(zip(dims, (1,) + shape[1:]))}
        data_vars[_key(var, name)] = xr.Variable(dims, data, attrs, encoding)
    data_vars["crs"] = xr.Variable((), np.int32(0), _grid_mapping(ds))
    attrs = {
        "Conventions": "CF-1.8",
        "source": f"Nimbrix dataset file {os.path.basename(ds.path)}",
        "k4g_version": ds.version,
        "k4g_compressmode": np.int32(ds.compressmode),
        "k4g_projection": np.int32(ds.projection),
        "k4g_proj_args": np.asarray(ds.proj_args, dtype=np.float32),
        "k4g_vertical": np.int32(ds.vertical),
        "k4g_vert_args": np.asarray(ds.vert_args, dtype=np.float32),
    }
    result = _own_names(xr.Dataset(data_vars, coords, attrs), ds.names)
    result.set_close(manager.close)
    return result


# Names of the backend's own coordinates and grid mapping that a variable may also have.
_OWN = ("time", "y", "x", "crs")


def _key(var, name):
    """The key of variable var while the dataset is built: its name, or one that no name of
    the format can be (it holds NUL) when a coordinate may take that name."""
    return f"\0{var}" if name in _OWN or name.startswith("level") else name


def _own_names(result, names):
    """The dataset with every variable under its own name: a coordinate whose name a variable
    has is renamed NAME_coordinate, the grid mapping grid_mapping (names of more than the 9
    bytes a variable name holds)."""
    keys = {f"\0{var}": name for var, name in enumerate(names) if f"\0{var}" in result}
    if not keys:
        return result
    moved = {n: "grid_mapping" if n == "crs" else f"{n}_coordinate" for n in keys.values()
             if n in result.variables}
    result = result.rename(moved).rename(keys)
    for v in result.data_vars.values():
        if "crs" in moved and v.attrs.get("grid_mapping") == "crs":
            v.attrs["grid_mapping"] = "grid_mapping"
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
    """Nimbrix dataset files (.k4g): xr.open_dataset(path) or engine="k4g"."""

    description = "Nimbrix gridded dataset files (.k4g), read by the dataset library"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        return open_k4g(os.fspath(filename_or_obj), drop_variables)

    def guess_can_open(self, filename_or_obj):
        if not isinstance(filename_or_obj, (str, os.PathLike)):
            return False
        return _can_open(filename_or_obj)
