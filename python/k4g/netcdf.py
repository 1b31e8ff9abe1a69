"""The names of k4g.netcdf, kept for callers that import them from here: the import of netCDF
and xarray datasets lives in k4g.nc_import, the export to netCDF in k4g.nc_export."""

from k4g.nc_export import export
from k4g.nc_import import Refused, from_xarray

__all__ = ["Refused", "export", "from_xarray"]
