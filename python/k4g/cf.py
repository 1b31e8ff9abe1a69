"""The CF attributes of datasets, in one table read by the xarray backend and the netCDF export
(which write them) and by the import of netCDF and xarray datasets (which recognises them).

Every attribute dictionary here is copied before it is changed: callers take dict(...) of it.
"""

#: Long and CF standard names of variables that cloud models commonly write, by lower-case name.
KNOWN_VARIABLES = {
    "th": ("potential temperature", "air_potential_temperature"),
    "theta": ("potential temperature", "air_potential_temperature"),
    "t": ("temperature", "air_temperature"),
    "tk": ("temperature", "air_temperature"),
    "temp": ("temperature", "air_temperature"),
    "u": ("eastward wind", "eastward_wind"),
    "v": ("northward wind", "northward_wind"),
    "w": ("upward air velocity", "upward_air_velocity"),
    "p": ("pressure", "air_pressure"),
    "prs": ("pressure", "air_pressure"),
    "pres": ("pressure", "air_pressure"),
    "qv": ("water vapour mixing ratio", "humidity_mixing_ratio"),
    "qc": ("cloud water mixing ratio", "cloud_liquid_water_mixing_ratio"),
    "qi": ("cloud ice mixing ratio", "cloud_ice_mixing_ratio"),
    "rh": ("relative humidity", "relative_humidity"),
    "rho": ("air density", "air_density"),
    "psfc": ("surface pressure", "surface_air_pressure"),
    "tsk": ("surface temperature", "surface_temperature"),
    # Rain as a depth of water (mm) or as a mass per area (kg m-2).
    "rain": ("accumulated surface rain", {"mm": "lwe_thickness_of_precipitation_amount",
                                          "cm": "lwe_thickness_of_precipitation_amount",
                                          "m": "lwe_thickness_of_precipitation_amount",
                                          "kg m-2": "precipitation_amount",
                                          "kg/m2": "precipitation_amount",
                                          "kg/m^2": "precipitation_amount"}),
}


def known_variable(name, units):
    """(long name, CF standard name or None) of a variable by its name and units."""
    long_name, standard_name = KNOWN_VARIABLES.get(name.lower(), (name, None))
    if isinstance(standard_name, dict):
        standard_name = standard_name.get(units.strip())
    return long_name, standard_name

# Horizontal coordinates (x, y), by kind of projection.
LONGITUDE = {"standard_name": "longitude", "long_name": "longitude", "units": "degrees_east"}
LATITUDE = {"standard_name": "latitude", "long_name": "latitude", "units": "degrees_north"}
GENERIC_X = {"long_name": "generic linear x coordinate", "units": "1"}
GENERIC_Y = {"long_name": "generic linear y coordinate", "units": "1"}
PROJECTION_X = {"standard_name": "projection_x_coordinate", "long_name": "x", "units": "m"}
PROJECTION_Y = {"standard_name": "projection_y_coordinate", "long_name": "y", "units": "m"}
ROTATED_X = {"standard_name": "grid_longitude", "long_name": "rotated longitude",
             "units": "degrees"}
ROTATED_Y = {"standard_name": "grid_latitude", "long_name": "rotated latitude",
             "units": "degrees"}


def horizontal_attrs(projection):
    """Attributes of the coordinates x and y of a dataset of the projection (by number)."""
    if projection == 1:
        x, y = LONGITUDE, LATITUDE
    elif projection == 0:
        x, y = GENERIC_X, GENERIC_Y
    elif projection == 4:
        x, y = ROTATED_X, ROTATED_Y
    else:
        x, y = PROJECTION_X, PROJECTION_Y
    return dict(x, axis="X"), dict(y, axis="Y")


#: CF grid mapping names, by projection number.
GRID_MAPPING_NAMES = {
    1: "latitude_longitude",
    2: "lambert_conformal_conic",
    3: "stereographic",
    4: "rotated_latitude_longitude",
    5: "mercator",
}

# Level coordinates, by vertical system.
PRESSURE_LEVELS = {
    "standard_name": "air_pressure",
    "long_name": "pressure",
    "units": "hPa",
    "positive": "down",
}
GENERIC_LEVELS = {"long_name": "generic linear vertical coordinate", "units": "1", "positive": "up"}
HEIGHT_LEVELS = {"standard_name": "height", "long_name": "height", "units": "km", "positive": "up"}


def vertical_attrs(vertical):
    """Attributes of the level coordinates of a dataset of the vertical system (by number)."""
    if vertical == 3:
        attrs = PRESSURE_LEVELS
    elif vertical == 0:
        attrs = GENERIC_LEVELS
    else:
        attrs = HEIGHT_LEVELS
    return dict(attrs, axis="Z")


# The time coordinate: dates, or seconds of model time of an undated run. An undated run's
# time counts from a reference that stands for the run's start, so that every CF reader sees a
# time axis; the reference is not a date (the comment says so, and k4g_datestamp keeps the
# run's stamp).
DATED_TIME = {"standard_name": "time", "long_name": "time", "axis": "T"}
MODEL_TIME_REFERENCE = "0001-01-01 00:00:00"
MODEL_TIME = {
    "long_name": "model time",
    "units": f"seconds since {MODEL_TIME_REFERENCE}",
    "calendar": "proleptic_gregorian",
    "axis": "T",
    "comment": f"undated model run: seconds of model time since the run's start, which the "
    f"reference {MODEL_TIME_REFERENCE} stands for; not a date",
}

# What the import recognises: names, units and standard names of coordinates.
LATITUDE_NAMES = ("lat", "latitude", "y")
LONGITUDE_NAMES = ("lon", "longitude", "x")
LATITUDE_UNITS = ("degrees_north",)
LONGITUDE_UNITS = ("degrees_east",)
#: Level units and their values per hPa (pressure) or per km (height).
PRESSURE_UNITS = {"hPa": 1.0, "mb": 1.0, "mbar": 1.0, "millibar": 1.0, "Pa": 100.0}
HEIGHT_UNITS = {"km": 1.0, "m": 1000.0, "meters": 1000.0, "metre": 1000.0, "metres": 1000.0}
#: Units of model time and their seconds.
TIME_UNITS = {"s": 1, "seconds": 1, "sec": 1, "min": 60, "minutes": 60, "h": 3600, "hours": 3600}
