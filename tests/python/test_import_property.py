"""A property of nc2k4g's reading (k4g.from_xarray) over generated CF datasets: each is written as
a dataset that reads back with its values, or refused with a ValueError or k4g.Error naming why
and no file left; nothing else escapes."""

import warnings

import numpy as np
import pytest
import xarray as xr

import k4g

hypothesis = pytest.importorskip("hypothesis")
st = hypothesis.strategies

NAMES = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\0"),
                min_size=1, max_size=12)


@st.composite
def axis(draw, units, size):
    start = draw(st.floats(-80, 80))
    step = draw(st.sampled_from([0.5, -0.5, 0.25, 0.0]))
    values = start + step * np.arange(size)
    if draw(st.booleans()) and size > 2:
        values[1] += 0.1  # irregular
    return ("lat" if units == "degrees_north" else "lon", values, {"units": units})


@st.composite
def levels(draw):
    n = draw(st.integers(1, 4))
    units = draw(st.sampled_from(["km", "m", "hPa", "Pa", "K"]))
    values = draw(st.lists(st.floats(1, 1000), min_size=n, max_size=n))
    return ("z", np.array(values), {"units": units})


@st.composite
def times(draw):
    n = draw(st.integers(0, 3))
    kind = draw(st.sampled_from(["datetime64", "seconds", "hours", "odd", "360_day"]))
    if kind == "datetime64":
        days = draw(st.lists(st.integers(-40000, 40000), min_size=n, max_size=n, unique=True))
        values = np.datetime64("2000-01-01") + np.array(sorted(days), dtype="timedelta64[D]")
        return ("time", values.astype("datetime64[ns]"), {})
    if kind == "360_day":
        import cftime

        months = sorted(draw(st.lists(st.integers(1, 12), min_size=n, max_size=n, unique=True)))
        day = draw(st.integers(1, 30))
        return ("time", [cftime.Datetime360Day(2001, m, day) for m in months], {})
    values = sorted(draw(st.lists(st.floats(-1e10, 1e10), min_size=n, max_size=n, unique=True)))
    units = {"seconds": "s", "hours": "hours", "odd": "fortnights"}[kind]
    return ("time", np.array(values), {"units": units})


@st.composite
def cf_datasets(draw):
    ny, nx = draw(st.integers(1, 4)), draw(st.integers(1, 4))
    coords = {"lat": draw(axis("degrees_north", ny)), "lon": draw(axis("degrees_east", nx))}
    dims = ["lat", "lon"]
    if draw(st.booleans()):
        coords["z"] = draw(levels())
        dims.insert(0, "z")
    if draw(st.booleans()):
        coords["time"] = draw(times())
        dims.insert(0, "time")
    shape = [len(coords[d][1]) for d in dims]
    dtype = draw(st.sampled_from([np.float32, np.float64, np.int16]))
    values = np.asarray(draw(st.lists(st.floats(-1e6, 1e6), min_size=int(np.prod(shape)),
                                      max_size=int(np.prod(shape))))).reshape(shape)
    name = draw(NAMES)
    units = draw(st.text(max_size=25))
    data = {name: (dims, values.astype(dtype), {"units": units})}
    return xr.Dataset(data, {k: (v[0], v[1], v[2]) for k, v in coords.items()})


@hypothesis.settings(max_examples=40, deadline=None, derandomize=True,
                     suppress_health_check=list(hypothesis.HealthCheck))
@hypothesis.given(cf_datasets())
def test_from_xarray_writes_what_reads_back_or_refuses(tmp_path_factory, ds):
    folder = tmp_path_factory.mktemp("property")
    out = folder / "x.k4g"
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            k4g.from_xarray(ds, out)
    except (ValueError, k4g.Error) as e:
        assert str(e) and "\n" not in str(e).strip()
        assert list(folder.iterdir()) == []
        return
    (name,) = ds.data_vars
    expected = np.sort(ds[name].values.astype(np.float32).ravel())
    with k4g.open(out) as f:
        got = np.concatenate([f.read(0, t).ravel() for t in range(f.num_times)])
        assert f.names == [name]
    np.testing.assert_array_equal(np.sort(got), expected)
