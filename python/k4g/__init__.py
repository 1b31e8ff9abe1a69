"""Nimbrix gridded datasets (.k4g files) in Python.

Every byte of a dataset file is read and written by the dataset library (libk4g); this package
hands its header to Python and its grids to numpy::

    import k4g
    with k4g.open("000060.k4g") as ds:
        print(ds.names, ds.levels, ds.heights)
        th = ds.read("th", 0)          # float32 array (level, y, x), missing values NaN

xarray opens dataset files with the engine "k4g" (xr.open_dataset("000060.k4g")), lazily; see
k4g.backend. k4g.write writes numpy arrays as a dataset, k4g.from_xarray an xarray dataset.
"""

from k4g._k4g import Error
from k4g.dataset import Dataset, K4gWarning, open, write
from k4g.nc_import import from_xarray

__all__ = ["Dataset", "Error", "K4gWarning", "from_xarray", "open", "write"]
