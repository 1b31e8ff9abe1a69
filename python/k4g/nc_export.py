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
            grids = [n for n in first.names if n in layout.data_vars]
            times = [open_k4g(f.path) for f in files]
            try:
                time = xr.concat([t.time for t in times], dim="time")
            finally:
                for t in times:
                    t.close()
            meta = layout.drop_vars(grids + ["time"]).assign_coords(time=time)
            variables = {n: (layout[n].dims, _attributes(layout[n])) for n in grids}

        def write(temporary):
            meta.to_netcdf(temporary, format="NETCDF4")
            with netCDF4.Dataset(temporary, "a") as nc:
                # Every value is written: no fill values first.
                nc.set_fill_off()
                if "coordinates" in nc.ncattrs():  # named by the variables themselves
                    nc.delncattr("coordinates")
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
                            out[name][step] = grid if out[name].ndim == 4 else grid[0]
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


def _attributes(variable):
    """Attributes of a variable as xarray writes them: its own and those of its encoding that
    name other variables."""
    attrs = dict(variable.attrs)
    for key in ("grid_mapping", "coordinates"):
        if key in variable.encoding:
            attrs[key] = variable.encoding[key]
    return attrs

