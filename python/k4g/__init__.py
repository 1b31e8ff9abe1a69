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

import importlib as _importlib
import sys as _sys

from k4g import _build

__version__ = _build.version


def _cannot_import(what, error):
    here = f"{_sys.executable} (Python {_sys.version_info[0]}.{_sys.version_info[1]})"
    raise ImportError(
        f"k4g was built for {_build.executable} (Python {_build.python}); this is {here}, "
        f"which cannot import {what} ({error}): run k4g with {_build.executable}, or build it "
        f"for this interpreter"
    ) from error


for _name, _what in (("numpy", "numpy"), ("k4g._k4g", "the compiled module k4g._k4g")):
    try:
        _importlib.import_module(_name)
    except ImportError as _e:
        _cannot_import(_what, _e)

from k4g._k4g import Error, Header, OutOfRange, UnknownVariable  # noqa: E402
from k4g.dataset import Dataset, K4gWarning, open, write  # noqa: E402
from k4g.nc_import import Refused, from_xarray  # noqa: E402

__all__ = ["Dataset", "Error", "Header", "K4gWarning", "OutOfRange", "Refused", "UnknownVariable",
           "__version__", "from_xarray", "open", "write"]
