"""Datasets to netCDF: the command k4g2nc, one CF netCDF file of one or more dataset files."""

import numpy as np

from k4g import _k4g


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
                    raise ValueError(f"{f.path} and {first.path} differ in {key}")
        with open_k4g(first.path) as layout:
            grids = [n for n, v in layout.data_vars.items() if v.ndim == 4]
            # "time", unless a variable has that name (see k4g.backend).
            tname = next(d for d in layout.dims if layout[d].attrs.get("axis") == "T")
            times = [open_k4g(f.path) for f in files]
            try:
                time = xr.concat([t[tname] for t in times], dim=tname)
            finally:
                for t in times:
                    t.close()
            meta = layout.drop_vars(grids + [tname]).assign_coords({tname: time})
            variables = {n: (layout[n].dims, dict(layout[n].attrs)) for n in grids}
            stored = _netcdf_names(grids, set(meta.variables))

        def write(temporary):
            meta.to_netcdf(temporary, format="NETCDF4")
            with netCDF4.Dataset(temporary, "a") as nc:
                # Every value is written: no fill values first.
                nc.set_fill_off()
                out = {}
                for name, (dims, attrs) in variables.items():
                    v = nc.createVariable(stored[name], "f4", dims,
                                          fill_value=np.float32(np.nan))
                    v.setncatts(attrs if stored[name] == name else dict(attrs, k4g_name=name))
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

        # Written under a temporary name beside path, renamed onto it once complete; removed
        # when the writing fails.
        with _k4g.StagedFile(path) as staged:
            write(staged.path)
            staged.publish()
    finally:
        for f in files:
            f.close()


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
