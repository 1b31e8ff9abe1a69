"""Datasets to netCDF: the command k4g2nc, one CF netCDF file of one or more dataset files.

The file holds what the xarray backend gives for the files joined along time, written grid by
grid as the library reads them: memory holds a few grids whatever the run's size. Its levels
lie on one level dimension, of every level, as GrADS needs (see _layout).
"""

import datetime
import re

import numpy as np

from k4g import _k4g, cf, layout
from k4g.dataset import Dataset

# Header fields that every file of a run written to one netCDF file must share.
_SHARED = ("names", "units", "nr", "nc", "levels", "low_levels", "vertical", "vert_args",
           "projection", "proj_args")


class Selection:
    """What of a run goes into the netCDF file: variables by name (None: all), steps (None: all;
    else a TimeRange) and the deflate level of the grids (0: stored as they are)."""

    def __init__(self, variables=None, times=None, deflate=0):
        if not 0 <= deflate <= 9:
            raise ValueError(f"deflate level {deflate}: 0 to 9")
        self.variables = list(variables) if variables else None
        self.times = times
        self.deflate = deflate


class TimeRange:
    """Steps FIRST[,LAST[,STRIDE]] of a run, both ends included: a step index from 0 (negative
    from the end) or a date (YYYY-MM-DD[THH:MM[:SS]]) of a dated run, for each end."""

    def __init__(self, text):
        parts = text.split(",")
        if not 1 <= len(parts) <= 3 or not all(p.strip() for p in parts[:2]):
            raise ValueError(f"time range {text!r}: FIRST[,LAST[,STRIDE]] expected")
        self.text = text
        self.first = _time_bound(parts[0], text)
        self.last = _time_bound(parts[1], text) if len(parts) > 1 else self.first
        self.stride = int(parts[2]) if len(parts) > 2 and parts[2].strip() else 1
        if self.stride < 1:
            raise ValueError(f"time range {text!r}: the stride must be 1 or more")

    def steps(self, stamps):
        """Indexes of the chosen steps among stamps (datetimes, or model seconds)."""
        first = _step_of(self.first, stamps, self.text, "first")
        last = _step_of(self.last, stamps, self.text, "last")
        chosen = list(range(first, last + 1, self.stride))
        if not chosen:
            raise ValueError(f"time range {self.text!r} holds none of the run's "
                             f"{len(stamps)} steps")
        return chosen


_DATE = re.compile(r"\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2})?)?$")


def _time_bound(part, text):
    part = part.strip()
    if re.fullmatch(r"-?\d+", part):
        return int(part)
    if _DATE.match(part):
        return datetime.datetime.fromisoformat(part.replace(" ", "T"))
    raise ValueError(f"time range {text!r}: {part!r} is neither a step index nor a date "
                     f"(YYYY-MM-DD[THH:MM[:SS]])")


def _step_of(bound, stamps, text, end):
    """The step that bound names: an index, or for a date the first step at or after it (first
    end) or the last at or before it (last end)."""
    n = len(stamps)
    if isinstance(bound, int):
        step = bound + n if bound < 0 else bound
        if not 0 <= step < n:
            raise ValueError(f"time range {text!r}: step {bound} out of range ({n} steps)")
        return step
    if not stamps or not isinstance(stamps[0], datetime.datetime):
        raise ValueError(f"time range {text!r}: the run is undated; give step indexes")
    if end == "first":
        return next((i for i, s in enumerate(stamps) if s >= bound), n)
    return max((i for i, s in enumerate(stamps) if s <= bound), default=-1)


def export(paths, path, progress=None, selection=None):
    """Writes the dataset files paths (in time order; one file per time or several times each,
    all of the same grid and variables) as one CF netCDF file at path: what xarray's to_netcdf
    writes of the files opened with the engine "k4g" and joined along time, grid by grid, each
    read by the library and written at once. selection (a Selection): the variables, steps and
    compression to write. progress(values, total) is called after each grid with its values and
    the values of every grid written."""
    import netCDF4

    selection = selection or Selection()
    files = [Dataset(p) for p in paths]
    try:
        _check_shared(files)
        steps, stamps = _chosen_steps(files, selection)
        names = _chosen_variables(files[0], selection)
        plan = _layout(files[0], stamps, names)
        stored = _netcdf_names(names, set(plan.coords))
        ranges = _Ranges(files, steps, names)

        def write(temporary):
            with netCDF4.Dataset(temporary, "w", format="NETCDF4") as nc:
                # Every value is written: no fill values first.
                nc.set_fill_off()
                plan.write(nc)
                out = {n: _grid_variable(nc, n, stored[n], dims, attrs, selection.deflate)
                       for n, (dims, attrs) in plan.grids.items()}
                _write_grids(out, steps, names, ranges, progress, plan.pads)
                for name, v in out.items():
                    if ranges.known(name):
                        v.actual_range = ranges.of(name)

        # Written under a temporary name beside path, renamed onto it once complete; removed
        # when the writing fails.
        with _k4g.StagedFile(path) as staged:
            write(staged.path)
            staged.publish()
    finally:
        for f in files:
            f.close()


def _check_shared(files):
    first = files[0]
    for f in files[1:]:
        for key in _SHARED:
            if f.header[key] != first.header[key]:
                raise ValueError(f"{f.path} and {first.path} differ in {key}")


def _chosen_steps(files, selection):
    """(file, step in the file) of every step written, and their stamps."""
    steps = [(f, t) for f in files for t in range(f.num_times)]
    stamps = [s for f in files for s in f.stamps]
    if selection.times is None:
        return steps, stamps
    chosen = selection.times.steps(stamps)
    return [steps[i] for i in chosen], [stamps[i] for i in chosen]


def _chosen_variables(first, selection):
    """Names of the variables written, in the files' order."""
    if selection.variables is None:
        return list(first.names)
    for name in selection.variables:
        if name not in first.names:
            raise ValueError(f"no variable {name!r} in {first.path} (it has "
                             f"{', '.join(first.names)})")
    return [n for n in first.names if n in selection.variables]


class _Layout:
    """The netCDF file without its grids: dimensions and coordinates (grid mapping included) in
    the file's order, global attributes, and each grid variable's dimensions and attributes."""

    def __init__(self, attrs):
        self.attrs = attrs
        self.dims = {}  # name: size
        self.coords = {}  # name: (dimensions, values, attributes)
        self.grids = {}  # variable name: (dimensions, attributes)
        # variable name: ((levels, rows, columns) of every level, its lowest level), of the
        # variables that hold some of the levels only, written among every level
        self.pads = {}

    def add(self, name, dims, values, attrs):
        values = np.asarray(values)
        self.dims.update(zip(dims, values.shape))
        self.coords[name] = (dims, values, attrs)

    def write(self, nc):
        """Writes the dimensions, the coordinates with their values and the attributes."""
        nc.setncatts(self.attrs)
        for name, size in self.dims.items():
            nc.createDimension(name, size)
        for name, (dims, values, attrs) in self.coords.items():
            v = nc.createVariable(name, values.dtype, dims)
            v.setncatts(attrs)
            v.set_auto_maskandscale(False)
            v[...] = values


def _layout(first, stamps, names):
    """The _Layout of the variables names of a run whose first file is first and whose steps
    are stamped stamps: what the xarray backend gives for it, each coordinate that a variable's
    name takes renamed as the backend renames it, but for the levels: one level dimension of
    every level of the dataset (GrADS and other readers of one vertical axis see no other),
    written first (GrADS takes the first coordinate that may be vertical, and y in metres may
    be), on which a variable that holds some of the levels only lies too (see _levels_of)."""
    taken = {n for n in first.names if layout.may_clash(n)}
    own = {n: layout.moved_name(n) if n in taken else n for n in layout.OWN + ("level",)}
    plan = _Layout(layout.global_attrs(first))
    levels = {n: layout.variable_levels(first, first.names.index(n)) for n in names}
    if any(dim is not None for dim, _, _ in levels.values()):
        values, lattrs = layout.vertical(first)
        attrs = dict(lattrs, k4g_low_level=np.int32(0))
        plan.add(own["level"], (own["level"],), values, attrs)
    x, xa, y, ya = layout.horizontal(first)
    plan.add(own["y"], (own["y"],), y, ya)
    plan.add(own["x"], (own["x"],), x, xa)
    plan.add(own["crs"], (), np.int32(0), layout.grid_mapping(first))
    if first.projection > 1:
        for name, (values, attrs) in layout.latlon(first).items():
            if name not in first.names:
                plan.add(name, (own["y"], own["x"]), values, attrs)
    plan.add(own["time"], (own["time"],), *_time(first, stamps))
    refs = layout.variable_references(first)
    if "grid_mapping" in refs:
        refs["grid_mapping"] = own["crs"]
    for name in names:
        dim, low, count = levels[name]
        dims = (own["time"],) + ((own["level"],) if dim else ()) + (own["y"], own["x"])
        attrs = dict(_variable_attrs(first, name, dim is None), **refs)
        if dim is not None and count != first.num_levels:
            attrs.update(_levels_of(low, count))
            plan.pads[name] = ((first.num_levels, first.nr, first.nc), low)
        plan.grids[name] = (dims, attrs)
    return plan


def _levels_of(low, count):
    """Attributes of a variable of count levels from level low, written among every level of
    the dataset, missing (NaN) at the others: k4g_levels (with k4g_low_level, which every
    variable has) names its own, which nc2k4g and k4g.from_xarray take back."""
    held = f"level {low}" if count == 1 else f"levels {low} to {low + count - 1}"
    return {"k4g_levels": np.int32(count),
            "comment": f"{held} of the dataset (k4g_low_level, k4g_levels); missing at the "
                       f"others"}


def _variable_attrs(first, name, flat):
    """Attributes of a grid variable as the backend gives them; no actual_range (the run's own
    is set once its grids are written)."""
    attrs = layout.variable_attrs(first, first.names.index(name), flat)
    attrs.pop("actual_range", None)
    return attrs


def _time(first, stamps):
    """(values, attributes) of the time coordinate of the steps stamps: dates as counts of days,
    hours, minutes or seconds since the first (as xarray encodes dates), or an undated run's
    model seconds."""
    if not first.dated:
        attrs = dict(cf.MODEL_TIME)
        attrs["k4g_datestamp"] = np.asarray(sorted(set(first.dates)), dtype=np.int32)
        return np.array(stamps, dtype=np.int64), attrs
    values, units = layout.encoded_dates(stamps)
    return values, dict(cf.DATED_TIME, units=units, calendar="proleptic_gregorian")


def _grid_variable(nc, name, stored, dims, attrs, deflate):
    """The netCDF variable of a grid, named stored: its values as they are, or with deflate 1
    to 9, the shuffle filter and one chunk per grid (what nccopy -d N -s gives)."""
    compress = {}
    if deflate:
        chunks = (1,) + tuple(len(nc.dimensions[d]) for d in dims[1:])
        compress = dict(zlib=True, complevel=deflate, shuffle=True, chunksizes=chunks)
    v = nc.createVariable(stored, "f4", dims, fill_value=np.float32(np.nan), **compress)
    v.setncatts(attrs if stored == name else dict(attrs, k4g_name=name))
    v.set_auto_maskandscale(False)
    if deflate:
        # Each grid is one chunk, written whole: without a chunk cache it is compressed and
        # written at once, instead of each variable's cache holding its last grid until the
        # file is closed (memory of a grid per variable).
        v.set_var_chunk_cache(size=0)
    return v


def _write_grids(out, steps, names, ranges, progress, pads):
    """Reads every chosen grid into one buffer, puts it in the file's order (level, y, x) in a
    second and writes it: memory holds two grids of the most levels, however many variables
    and shapes the run has. A variable of pads is put among every level of the dataset, NaN at
    the levels it lacks."""
    first = steps[0][0]
    nr, nc = first.nr, first.nc
    counts = {n: first.levels[first.names.index(n)] for n in names}
    most = max(list(counts.values()) + [shape[0] for shape, _ in pads.values()])
    read, ordered = np.empty(most * nr * nc, np.float32), np.empty(most * nr * nc, np.float32)
    total = len(steps) * nr * nc * sum(counts.values())
    for step, (f, t) in enumerate(steps):
        for name in names:
            var = f.names.index(name)
            nl = f.levels[var]
            # Each grid as the library reads it: (level, y, x) seen in its order (level, x, y).
            grid = f.read(var, t, read[: nl * nr * nc].reshape(nl, nc, nr).transpose(0, 2, 1))
            if name in pads:
                (every, _, _), low = pads[name]
                whole = ordered[: every * nr * nc].reshape(every, nr, nc)
                whole[:low] = np.nan
                whole[low + nl :] = np.nan
                levels = whole[low : low + nl]
            else:
                whole = levels = ordered[: nl * nr * nc].reshape(nl, nr, nc)
            np.copyto(levels, grid)
            ranges.widen(name, f, levels)
            v = out[name]
            v[step] = whole if v.ndim == 4 else levels[0]
            if progress is not None:
                progress(grid.size, total)


class _Ranges:
    """actual_range of each variable over the steps written: the header's range of a file whose
    every step is written, the values read of one of whose steps only some are."""

    def __init__(self, files, steps, names):
        counts = {}
        for f, _ in steps:
            counts[f.path] = counts.get(f.path, 0) + 1
        self._whole = {f.path for f in files if counts.get(f.path) == f.num_times}
        self._range = {n: [np.inf, -np.inf] for n in names}
        for f in files:
            if f.path in self._whole:
                for name in names:
                    var = f.names.index(name)
                    self._add(name, f.min_values[var], f.max_values[var])

    def _add(self, name, lo, hi):
        if lo <= hi:  # else no value of the file is valid
            r = self._range[name]
            r[0], r[1] = min(r[0], lo), max(r[1], hi)

    def widen(self, name, f, grid):
        if f.path not in self._whole:
            self._add(name, float(np.fmin.reduce(grid, axis=None)),
                      float(np.fmax.reduce(grid, axis=None)))

    def known(self, name):
        return self._range[name][0] <= self._range[name][1]

    def of(self, name):
        return np.array(self._range[name], dtype=np.float32)


def _netcdf_name(name):
    """name as netCDF can hold it: a '/' or a control character becomes '_', a first character
    that is not a letter, a digit or '_' gets 'v_' before it, trailing blanks become '_'."""
    chars = ["_" if c == "/" or ord(c) < 32 or ord(c) == 127 else c for c in name]
    stripped = "".join(chars).rstrip()
    text = stripped + "_" * (len(chars) - len(stripped))
    if not (text[0].isalnum() or text[0] == "_"):
        text = "v_" + text
    return text


def _netcdf_names(names, taken):
    """{name: the name it is stored under}: itself where netCDF can hold it, otherwise one that
    netCDF can, unlike every other (the variable then keeps its own in k4g_name)."""
    out = {n: n for n in names if _netcdf_name(n) == n}
    taken = set(taken) | set(out)
    for n in names:
        if n not in out:
            candidate = _netcdf_name(n)
            while candidate in taken:
                candidate += "_"
            out[n] = candidate
            taken.add(candidate)
    return out
