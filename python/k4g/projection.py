"""Where the grid points of a dataset lie: the map projections' coordinates x and y, the latitude
and longitude of every row and column, and the CF grid mapping that says the same to other
programs (pyproj, CDO, GDAL).

Rows and columns count from 0, row 0 being the northern edge. The earth is a sphere of radius
6371 km. By projection (the dataset record's arguments):

- 0 generic linear, 1 cylindrical equidistant: y = north boundary - row * row increment,
  x = west boundary + column * column increment (degrees for 1).
- 2 Lambert conformal: the cone cuts the sphere at standard latitudes 1 and 2 (touches it when
  they are equal); the pole of the cone's hemisphere lies at the (pole row, pole column), and
  the column increment (km) is the spacing in the projection plane, x eastward and y northward
  of the pole.
- 3 stereographic: the plane touches the sphere at the centre latitude and longitude, which lie
  at the (centre row, centre column); the column spacing (km) is the spacing in the plane.
- 4 rotated equidistant: rows and columns are a latitude-longitude grid of a rotated sphere
  (latitude of grid point (0,0) minus row * row increment, longitude of grid point (0,0) plus
  column * column increment, in degrees), whose latitude and longitude 0 lie at the centre
  latitude and longitude, turned by the rotation (degrees, counter-clockwise seen from above)
  about that centre.
- 5 Mercator: the centre latitude and longitude lie at the grid's centre, ((rows - 1) / 2,
  (columns - 1) / 2), and the row and column increments (km) are true at the centre latitude.
"""

import numpy as np

from k4g import cf

EARTH_RADIUS = 6371000.0  # metres


def _lambert_cone(lat1, lat2):
    """(n, F) of the Lambert conformal cone through the standard latitudes (radians)."""
    if abs(lat1 - lat2) < 1e-9:
        n = np.sin(lat1)
    else:
        n = np.log(np.cos(lat1) / np.cos(lat2)) / np.log(
            np.tan(np.pi / 4 + lat2 / 2) / np.tan(np.pi / 4 + lat1 / 2)
        )
    return n, np.cos(lat1) * np.tan(np.pi / 4 + lat1 / 2) ** n / n


def _mercator_origin(lat0):
    """y (metres) of the centre latitude on the Mercator true at that latitude, from the
    equator."""
    phi = np.radians(lat0)
    return EARTH_RADIUS * np.cos(phi) * np.log(np.tan(np.pi / 4 + phi / 2))


def plane(projection, args, nr, nc, rows, cols):
    """(x, y) of the rows and columns (numbers or arrays, fractions allowed) in the
    coordinates of the projection: degrees (0, 1, 4) or metres (2, 3, 5)."""
    a = [float(v) for v in args]
    rows = np.asarray(rows, dtype=np.float64)
    cols = np.asarray(cols, dtype=np.float64)
    if projection in (0, 1, 4):
        return a[1] + cols * a[3], a[0] - rows * a[2]
    if projection == 2:
        d = a[5] * 1000.0
        return (cols - a[3]) * d, (a[2] - rows) * d
    if projection == 3:
        d = a[4] * 1000.0
        return (cols - a[3]) * d, (a[2] - rows) * d
    return (cols - (nc - 1) / 2.0) * a[3] * 1000.0, ((nr - 1) / 2.0 - rows) * a[2] * 1000.0


def _lambert(a, x, y):
    n, f = _lambert_cone(np.radians(a[0]), np.radians(a[1]))
    s = np.sign(n)
    rho = s * np.hypot(x, y)
    theta = np.arctan2(s * x, -s * y)
    with np.errstate(divide="ignore"):
        lat = 2 * np.arctan((EARTH_RADIUS * f / rho) ** (1 / n)) - np.pi / 2
    return np.degrees(lat), a[4] + np.degrees(theta / n)


def _stereographic(a, x, y):
    lat0, lon0 = np.radians(a[0]), a[1]
    rho = np.hypot(x, y)
    c = 2 * np.arctan(rho / (2 * EARTH_RADIUS))
    with np.errstate(invalid="ignore", divide="ignore"):
        ratio = np.where(rho > 0, y * np.sin(c) / np.where(rho > 0, rho, 1), 0.0)
    lat = np.arcsin(np.cos(c) * np.sin(lat0) + ratio * np.cos(lat0))
    lon = np.arctan2(
        x * np.sin(c), rho * np.cos(lat0) * np.cos(c) - y * np.sin(lat0) * np.sin(c)
    )
    return np.degrees(lat), lon0 + np.degrees(lon)


def _mercator(a, x, y):
    k = EARTH_RADIUS * np.cos(np.radians(a[0]))
    lat = 2 * np.arctan(np.exp((y + _mercator_origin(a[0])) / k)) - np.pi / 2
    return np.degrees(lat), a[1] + np.degrees(x / k)


def _rotation(a):
    """The matrix that takes a point of the rotated sphere to the geographic sphere."""
    lat, lon, turn = np.radians(a[4]), np.radians(a[5]), np.radians(a[6])
    rx = np.array([[1, 0, 0], [0, np.cos(turn), -np.sin(turn)], [0, np.sin(turn), np.cos(turn)]])
    ry = np.array([[np.cos(lat), 0, -np.sin(lat)], [0, 1, 0], [np.sin(lat), 0, np.cos(lat)]])
    rz = np.array([[np.cos(lon), -np.sin(lon), 0], [np.sin(lon), np.cos(lon), 0], [0, 0, 1]])
    return rz @ ry @ rx


def _sphere(lat, lon):
    lat, lon = np.radians(lat), np.radians(lon)
    return np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)])


def _unsphere(v):
    return np.degrees(np.arcsin(np.clip(v[2], -1, 1))), np.degrees(np.arctan2(v[1], v[0]))


def _rotated(a, x, y):
    v = _sphere(y, x)
    return _unsphere(np.tensordot(_rotation(a), v, axes=1))


def _wrap(lon):
    return (np.asarray(lon) + 180.0) % 360.0 - 180.0


def latlon(projection, args, nr, nc, rows, cols):
    """(latitude, longitude) in degrees of the rows and columns (numbers or arrays of one
    shape, fractions allowed); longitudes in [-180, 180) except on cylindrical and generic
    grids, whose x is returned as it is."""
    a = [float(v) for v in args]
    x, y = plane(projection, a, nr, nc, rows, cols)
    if projection in (0, 1):
        return y, x
    lat, lon = {2: _lambert, 3: _stereographic, 4: _rotated, 5: _mercator}[projection](a, x, y)
    return lat, _wrap(lon)


def grid_latlon(projection, args, nr, nc):
    """(latitude, longitude) of every grid point, two arrays (rows, columns)."""
    rows, cols = np.meshgrid(np.arange(nr), np.arange(nc), indexing="ij")
    return latlon(projection, args, nr, nc, rows, cols)


def _rotated_pole(a):
    """CF's rotated pole of the rotated equidistant arguments a."""
    r = _rotation(a)
    pole_lat, pole_lon = _unsphere(r @ np.array([0.0, 0.0, 1.0]))
    _, north_lon = _unsphere(r.T @ np.array([0.0, 0.0, 1.0]))
    attrs = {
        "grid_north_pole_latitude": float(pole_lat),
        "grid_north_pole_longitude": float(_wrap(pole_lon)),
    }
    if abs(a[6]) > 0:
        attrs["north_pole_grid_longitude"] = float(_wrap(north_lon))
    return attrs


def _mapping_arguments(projection, a):
    """The CF grid mapping's arguments of a projection (2 to 5) by its record arguments a."""
    if projection == 2:
        n, _ = _lambert_cone(np.radians(a[0]), np.radians(a[1]))
        return {
            "standard_parallel": [a[0], a[1]],
            "longitude_of_central_meridian": a[4],
            "latitude_of_projection_origin": 90.0 if n > 0 else -90.0,
        }
    if projection == 3 and abs(a[0]) == 90:
        return {
            "straight_vertical_longitude_from_pole": a[1],
            "latitude_of_projection_origin": a[0],
            "scale_factor_at_projection_origin": 1.0,
        }
    if projection == 3:
        return {
            "latitude_of_projection_origin": a[0],
            "longitude_of_projection_origin": a[1],
            "scale_factor_at_projection_origin": 1.0,
        }
    if projection == 4:
        return _rotated_pole(a)
    return {
        "standard_parallel": a[0],
        "longitude_of_projection_origin": a[1],
        "false_northing": float(-_mercator_origin(a[0])),
    }


def grid_mapping(projection, args):
    """Attributes of the CF grid mapping of a projection (the variable crs), or of the record's
    projection alone (k4g_projection) where CF has none (generic linear)."""
    from k4g.dataset import PROJECTIONS

    a = [float(v) for v in args]
    attrs = {"k4g_projection": PROJECTIONS[projection]}
    if projection == 0:
        return attrs
    if projection == 3 and abs(a[0]) == 90:
        attrs["grid_mapping_name"] = "polar_stereographic"
    else:
        attrs["grid_mapping_name"] = cf.GRID_MAPPING_NAMES[projection]
    if projection != 1:
        attrs.update(_mapping_arguments(projection, a))
        if projection != 4:
            attrs.setdefault("false_easting", 0.0)
            attrs.setdefault("false_northing", 0.0)
    attrs["earth_radius"] = EARTH_RADIUS
    return attrs


def _spacing(x, y, name):
    """The one spacing of a grid whose x and y spacings must be equal."""
    dx, dy = x[1] - x[0], y[0] - y[1]
    if abs(dx - dy) > 1e-6 * abs(dx):
        raise ValueError(f"{name}: x and y spacings differ ({dx:g} and {dy:g} m), while the "
                         "format's grid has one spacing")
    return dx


def _lambert_from_cf(m, x, y):
    if "latitude_of_projection_origin" not in m:
        raise ValueError("lambert_conformal_conic without latitude_of_projection_origin")
    parallels = np.atleast_1d(np.asarray(m["standard_parallel"], dtype=np.float64))
    lat1, lat2 = float(parallels[0]), float(parallels[-1])
    n, f = _lambert_cone(np.radians(lat1), np.radians(lat2))
    origin = np.radians(float(m["latitude_of_projection_origin"]))
    with np.errstate(divide="ignore", over="ignore"):
        rho0 = EARTH_RADIUS * f / np.tan(np.pi / 4 + origin / 2) ** n
    if abs(abs(np.degrees(origin)) - 90) < 1e-9:
        rho0 = 0.0
    d = _spacing(x, y, "lambert_conformal_conic")
    pole_x = float(m.get("false_easting", 0.0))
    pole_y = float(m.get("false_northing", 0.0)) + rho0
    lon0 = float(m.get("longitude_of_central_meridian", 0.0))
    return 2, [lat1, lat2, (y[0] - pole_y) / d, (pole_x - x[0]) / d, lon0, d / 1000.0]


def _stereographic_from_cf(m, x, y):
    lat0 = float(m.get("latitude_of_projection_origin", 0.0))
    lon0 = float(m.get("longitude_of_projection_origin",
                       m.get("straight_vertical_longitude_from_pole", 0.0)))
    if abs(float(m.get("scale_factor_at_projection_origin", 1.0)) - 1) > 1e-9 or (
        "standard_parallel" in m and abs(float(m["standard_parallel"])) != 90
    ):
        raise ValueError("a stereographic plane that does not touch the sphere at its centre "
                         "(scale factor other than 1)")
    d = _spacing(x, y, m["grid_mapping_name"])
    cx, cy = float(m.get("false_easting", 0.0)), float(m.get("false_northing", 0.0))
    return 3, [lat0, lon0, (y[0] - cy) / d, (cx - x[0]) / d, d / 1000.0]


def _mercator_from_cf(m, x, y):
    if "standard_parallel" in m:
        parallel = float(np.atleast_1d(m["standard_parallel"])[0])
    else:
        parallel = float(np.degrees(np.arccos(float(m.get("scale_factor_at_projection_origin",
                                                          1.0)))))
    k = EARTH_RADIUS * np.cos(np.radians(parallel))
    cx = (x[0] + x[-1]) / 2 - float(m.get("false_easting", 0.0))
    cy = (y[0] + y[-1]) / 2 - float(m.get("false_northing", 0.0))
    centre = float(np.degrees(2 * np.arctan(np.exp(cy / k)) - np.pi / 2))
    if abs(abs(centre) - abs(parallel)) > 1e-3:
        raise ValueError(f"a Mercator grid true at latitude {parallel:g}, while the format's is "
                         f"true at its centre latitude ({centre:g})")
    lon = float(m.get("longitude_of_projection_origin", 0.0)) + float(np.degrees(cx / k))
    return 5, [centre, float(_wrap(lon)), (y[0] - y[1]) / 1000.0, (x[1] - x[0]) / 1000.0]


def _rotated_from_cf(m, x, y):
    if abs(float(m.get("north_pole_grid_longitude", 0.0))) > 1e-9:
        raise ValueError("a rotated pole grid with north_pole_grid_longitude other than 0")
    centre_lat = 90.0 - float(m["grid_north_pole_latitude"])
    centre_lon = float(_wrap(float(m["grid_north_pole_longitude"]) + 180.0))
    return 4, [y[0], x[0], y[0] - y[1], x[1] - x[0], centre_lat, centre_lon, 0.0]


FROM_CF = {
    "lambert_conformal_conic": _lambert_from_cf,
    "stereographic": _stereographic_from_cf,
    "polar_stereographic": _stereographic_from_cf,
    "mercator": _mercator_from_cf,
    "rotated_latitude_longitude": _rotated_from_cf,
}


def from_cf(mapping, x, y):
    """(projection, arguments) of a grid of a CF grid mapping (attributes) whose columns lie at
    x and rows at y (metres, or rotated degrees; x increasing, y decreasing: row 0 north).
    ValueError names what the format cannot hold."""
    name = mapping.get("grid_mapping_name")
    if name not in FROM_CF:
        raise ValueError(f"grid mapping {name!r} has no counterpart among the format's "
                         "projections")
    try:
        projection, args = FROM_CF[name](mapping, np.asarray(x, float), np.asarray(y, float))
    except KeyError as e:
        raise ValueError(f"grid mapping {name} without {e.args[0]}") from None
    if not np.all(np.isfinite(args)):
        raise ValueError(f"grid mapping {name}: arguments that are not finite numbers")
    return projection, [float(a) for a in args]
