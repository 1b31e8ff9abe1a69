"""placeholder"""

def from_xarray(ds, path, **kw):
    raise NotImplementedError
