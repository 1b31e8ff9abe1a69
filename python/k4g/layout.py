"""A dataset file in CF terms: its coordinates, level dimensions, grid mapping and attributes,
as plain numpy values. The xarray backend builds its variables of them and the netCDF export
writes them; this module needs numpy only, so that the export starts without xarray.
"""

import os

import numpy as np

from k4g import cf, projection


def horizontal(ds):
    """Coordinates x and y (by column and row) with their attributes: (x, x attrs, y, y attrs)."""
    col = np.arange(ds.nc, dtype=np.float64)
    row = np.arange(ds.nr, dtype=np.float64)
    x, _ = projection.plane(ds.projection, ds.proj_args, ds.nr, ds.nc, 0.0, col)
    _, y = projection.plane(ds.projection, ds.proj_args, ds.nr, ds.nc, row, 0.0)
    xa, ya = cf.horizontal_attrs(ds.projection)
    return x, xa, y, ya


def latlon(ds):
    """{name: (values (y, x), attributes)} of the auxiliary coordinates lat and lon of a
    projected grid."""
    lat, lon = projection.grid_latlon(ds.projection, ds.proj_args, ds.nr, ds.nc)
    return {"lat": (lat, dict(cf.LATITUDE)), "lon": (lon, dict(cf.LONGITUDE))}


def vertical(ds):
    """Values of every level of the vertical system and the level coordinates' attributes."""
    values = ds.pressures if ds.vertical == 3 else ds.heights
    return values.astype(np.float64), cf.vertical_attrs(ds.vertical)


def level_dimension(ds, low, count):
    """Name of the level dimension of variables with levels low .. low + count - 1."""
    if low == 0 and count == ds.num_levels:
        return "level"
    if low == 0 and count == 1:
        return "level_surface"
    return f"level_{low}_to_{low + count - 1}"


def variable_levels(ds, var):
    """(level dimension of variable var, or None for a one-level field of a dataset of more
    levels, which has none; its lowest level; its number of levels)."""
    low, count = ds.low_levels[var], ds.levels[var]
    dim = level_dimension(ds, low, count)
    flat = ds.num_levels > 1 and dim == "level_surface"
    return (None if flat else dim), low, count


def variable_attrs(ds, var, flat):
    """CF attributes of variable var; flat: a one-level field shown without a level dimension."""
    name = ds.names[var]
    long_name, standard_name = cf.known_variable(name, ds.units[var])
    attrs = {"long_name": long_name}
    attrs["k4g_low_level"] = np.int32(ds.low_levels[var])
    if standard_name:
        attrs["standard_name"] = standard_name
    if ds.units[var]:
        attrs["units"] = ds.units[var]
    if flat:
        attrs["k4g_level_type"] = "surface"
        attrs["comment"] = "surface field: a one-level field at the lowest level"
    # No actual_range: the file's own would be wrong for a run joined from many files.
    return attrs


def variable_references(ds):
    """The grid mapping and auxiliary coordinates every variable names: {"grid_mapping": "crs",
    "coordinates": "lat lon"} as far as the grid has them."""
    refs = {}
    if ds.projection != 0:
        refs["grid_mapping"] = "crs"
    # Those of lat and lon that no variable's name takes: the export writes no other.
    aux = [n for n in ("lat", "lon") if n not in ds.names]
    if ds.projection > 1 and aux:
        refs["coordinates"] = " ".join(aux)
    return refs


def grid_mapping(ds):
    """Attributes of the grid mapping variable crs (an int32 of value 0)."""
    return projection.grid_mapping(ds.projection, ds.proj_args)


def global_attrs(ds):
    return {
        "Conventions": "CF-1.8",
        "source": f"Nimbrix dataset file {os.path.basename(ds.path)}",
        "k4g_version": ds.version,
        "k4g_compressmode": np.int32(ds.compressmode),
        "k4g_projection": np.int32(ds.projection),
        "k4g_proj_args": np.asarray(ds.proj_args, dtype=np.float32),
        "k4g_vertical": np.int32(ds.vertical),
        "k4g_vert_args": np.asarray(ds.vert_args, dtype=np.float32),
    }


#: Names of the coordinates and grid mapping that a variable may also have.
OWN = ("time", "y", "x", "crs")


def may_clash(name):
    """Whether a variable's name may be that of a coordinate or of the grid mapping."""
    return name in OWN or name.startswith("level")


def moved_name(name):
    """The name a coordinate takes when a variable has its name: NAME_coordinate, and
    grid_mapping for the grid mapping (names longer than a variable's name can be)."""
    return "grid_mapping" if name == "crs" else f"{name}_coordinate"


#: Units of dated time steps, the largest first, and their seconds.
_TIME_UNITS = (("days", 86400), ("hours", 3600), ("minutes", 60), ("seconds", 1))


def encoded_dates(stamps):
    """(int64 values, units) of dated steps (datetimes of whole seconds): counts of the largest
    unit of days, hours, minutes and seconds that divides every step between them, since the
    first step."""
    first = stamps[0]
    seconds = [int((s - first).total_seconds()) for s in stamps]
    steps = {b - a for a, b in zip(seconds, seconds[1:])}
    name, size = next((n, s) for n, s in _TIME_UNITS if all(d % s == 0 for d in steps))
    since = (f"{first.year:04d}-{first.month:02d}-{first.day:02d} "
             f"{first.hour:02d}:{first.minute:02d}:{first.second:02d}")
    return np.array([s // size for s in seconds], dtype=np.int64), f"{name} since {since}"
