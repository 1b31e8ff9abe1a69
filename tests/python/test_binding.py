"""The binding's edge: arguments refused in Python's terms, paths as Python's open takes them, the
header as one type, files taken or refused as k4ginfo takes them, texts that are not UTF-8."""

import ast
import datetime
import os
import pickle
import struct
import subprocess
import sys
import textwrap
import warnings
from pathlib import Path

import numpy as np
import pytest
import xarray as xr

import k4g
from conftest import BIN, program

GRID = np.arange(2 * 3 * 4, dtype=np.float32).reshape(1, 2, 3, 4)
COMMON = dict(dates=[99001], times=[0], proj_args=[50, -100, 0.5, 0.5], vert_args=[0, 1])
INTERNALS = ("pybind11", "incompatible function arguments", "Unable to cast", "Internal error")


def written(path, **change):
    args = dict(COMMON, **change)
    variables = args.pop("variables", {"T": GRID})
    k4g.write(path, variables, **args)
    return path


# ---- reads: indexes as numpy takes them, checked once -----------------------------------------

@pytest.mark.parametrize("var, time, error, words", [
    (0, 1.5, TypeError, "time index: an integer expected, not 1.5 (float)"),
    (0.7, 0, TypeError, "variable index: an integer expected, not 0.7 (float)"),
    (0, "1", TypeError, "time index: an integer expected, not '1' (str)"),
    (0, True, TypeError, "time index: an integer expected, not True (bool)"),
    (0, 2**31, k4g.OutOfRange, "time index 2147483648 out of range (2 times)"),
    (0, 2**70, k4g.OutOfRange, "time index 1180591620717411303424 out of range"),
    (0, -3, k4g.OutOfRange, "time index -3 out of range (2 times)"),
    (2, 0, k4g.OutOfRange, "variable index 2 out of range (2 variables)"),
    (-1, 0, k4g.OutOfRange, "variable index -1 out of range (2 variables)"),
    ("TH", 0, k4g.UnknownVariable, "no variable 'TH' (it has ['U', 'QV'])"),
])
def test_read_refuses_indexes_in_pythons_terms(golden, var, time, error, words):
    with k4g.open(golden / "two_vars_two_times_mode2.k4g") as ds:
        with pytest.raises(error) as caught:
            ds.read(var, time)
    assert words in str(caught.value)
    assert not any(w in str(caught.value) for w in INTERNALS)


def test_lookup_errors_are_k4g_errors_too(golden):
    with k4g.open(golden / "two_vars_two_times_mode2.k4g") as ds:
        for call, builtin in ((lambda: ds.read("TH", 0), KeyError),
                              (lambda: ds.read(0, 2), IndexError)):
            with pytest.raises(builtin) as caught:
                call()
            assert isinstance(caught.value, k4g.Error)
        # -1 is the last time, numpy's integers are indexes.
        np.testing.assert_array_equal(ds.read("U", -1), ds.read(np.int64(0), np.int32(1)))
        np.testing.assert_array_equal(ds.read("U", -2), ds.read(0, 0))


# ---- writes: values as real numbers, arguments named -----------------------------------------

@pytest.mark.parametrize("change, error, words", [
    ({"variables": {"T": GRID.astype(object)}}, TypeError, "T: real numbers expected"),
    ({"variables": {"T": GRID + 1j}}, TypeError, "T: real numbers expected, not complex64"),
    ({"variables": {"T": GRID.astype(str)}}, TypeError, "T: real numbers expected"),
    ({"times": [2**40]}, ValueError, "times[0]: 1099511627776 does not fit a 32-bit integer"),
    ({"dates": [99001.5]}, TypeError, "dates[0]: an integer expected, not 99001.5 (float)"),
    ({"proj_args": [50, -100, "0.5", 0.5]}, TypeError, "proj_args[2]: a real number expected"),
    ({"proj_args": [50, -100, 0.5, 1 + 0j]}, TypeError, "proj_args[3]: a real number expected"),
    ({"proj_args": [np.nan, -100, 0.5, 0.5]}, ValueError, "proj_args[0]: nan (float) is not finite"),
    ({"proj_args": [50, -100, 0.5]}, ValueError,
     "the cylindrical equidistant projection (1) takes 4 values, 3 given"),
    ({"vert_args": [0.1, 0.5, 1.0]}, ValueError,
     "vert_args: the equally spaced km system (1) takes 2 values (the lowest level and the "
     "spacing), 3 given"),
    ({"vertical": 2, "vert_args": [0.1, 0.5, 1.0]}, ValueError,
     "the unequally spaced km system (2) takes 2 values (one per level: 2 levels), 3 given"),
    ({"compressmode": 2.0}, TypeError, "compressmode: an integer expected"),
    ({"units": ["µ" * 10]}, ValueError,
     "units '" + "µ" * 10 + "' is 20 bytes in UTF-8, longer than the 19 bytes a dataset holds"),
    ({"variables": {"é" * 5: GRID}}, ValueError, "is 10 bytes in UTF-8, longer than the 9"),
    ({"dates": [], "times": [], "variables": {"T": GRID[:0]}}, k4g.Error,
     "no time steps (a dataset holds 1 to 400)"),
])
def test_write_refuses_arguments_naming_them(tmp_path, change, error, words):
    with pytest.raises(error) as caught:
        written(tmp_path / "x.k4g", **change)
    assert words in str(caught.value)
    assert not any(w in str(caught.value) for w in INTERNALS)
    assert os.listdir(tmp_path) == []


def test_vert_args_of_the_right_length_are_taken(tmp_path):
    a = np.ones((1, 3, 3, 4), np.float32)
    written(tmp_path / "a.k4g", variables={"T": a}, vertical=2, vert_args=[0.1, 0.5, 1.0])
    written(tmp_path / "b.k4g", variables={"T": a}, vertical=1, vert_args=[0.1, 0.5])
    with k4g.open(tmp_path / "a.k4g") as a, k4g.open(tmp_path / "b.k4g") as b:
        assert a.heights.tolist() == pytest.approx([0.1, 0.5, 1.0])
        assert b.heights.tolist() == pytest.approx([0.1, 0.6, 1.1])


@pytest.mark.parametrize("dates, times, stamps", [
    ([datetime.datetime(2010, 3, 1, 6, 30, 5)], None, ([10060], [63005])),
    ([datetime.date(2010, 3, 1)], [120000], ([10060], [120000])),
    ([np.datetime64("1999-12-31T23:00")], None, ([99365], [230000])),
])
def test_write_takes_dates_as_datetimes(tmp_path, dates, times, stamps):
    written(tmp_path / "d.k4g", dates=dates, times=times)
    with k4g.open(tmp_path / "d.k4g") as ds:
        assert (ds.dates, ds.times) == stamps


@pytest.mark.parametrize("dates, times", [
    ([datetime.datetime(2010, 3, 1)], [0]),
    ([datetime.date(2010, 3, 1)], None),
    ([datetime.date(2010, 3, 1), 10061], [0, 0]),
    ([datetime.datetime(2110, 3, 1)], None),
])
def test_write_refuses_dates_it_cannot_take(tmp_path, dates, times):
    a = np.ones((len(dates), 1, 3, 4), np.float32)
    with pytest.raises((TypeError, ValueError)):
        written(tmp_path / "d.k4g", variables={"T": a}, dates=dates, times=times)
    assert os.listdir(tmp_path) == []


# ---- paths as Python's open takes them ---------------------------------------------------------

def test_paths_with_nul_are_refused(tmp_path):
    target = written(tmp_path / "a.k4g")
    for call in (lambda p: k4g.open(p), lambda p: written(p)):
        with pytest.raises(ValueError, match="embedded null byte"):
            call(str(target) + "\0/etc/passwd")
    assert os.listdir(tmp_path) == ["a.k4g"]


def test_paths_of_every_kind_are_taken(tmp_path):
    latin = os.fsencode(tmp_path) + b"/caf\xe9.k4g"  # not UTF-8
    for path in (tmp_path / "p.k4g", str(tmp_path / "s.k4g"), bytes(tmp_path / "b.k4g"), latin,
                 os.fsdecode(latin)):
        written(path)
        with k4g.open(path) as ds:
            assert ds.path == os.fsdecode(path)
            np.testing.assert_array_equal(ds.read("T", 0), GRID[0])
    with pytest.raises(FileNotFoundError) as missing:
        k4g.open(os.fsencode(tmp_path) + b"/gone\xe9.k4g")
    assert missing.value.filename == os.fsdecode(os.fsencode(tmp_path) + b"/gone\xe9.k4g")


def test_past_the_open_file_limit_the_reason_is_told(golden):
    script = textwrap.dedent("""
        import resource, sys, k4g
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        held = []
        try:
            while True:
                held.append(open(sys.argv[1], "rb"))
        except OSError:
            pass
        held.pop().close()
        held.append(open(sys.argv[1], "rb"))
        try:
            k4g.open(sys.argv[1])
        except OSError as e:
            print(e.errno, e.strerror)
    """)
    result = subprocess.run([sys.executable, "-c", script, str(golden / "one_var_one_time.k4g")],
                            capture_output=True, text=True)
    assert result.stdout == "24 Too many open files\n", result.stderr


# ---- the header as one type --------------------------------------------------------------------

def test_the_header_is_one_type_from_reading_to_writing(golden, tmp_path):
    with k4g.open(golden / "two_vars_two_times_mode2.k4g") as ds:
        h = ds.header
        assert isinstance(h, k4g.Header)
        assert h["names"] == h.names == ds.names == ["U", "QV"]
        assert list(h.keys())[:2] == ["names", "units"] and h.version == "4.3"
        assert pickle.loads(pickle.dumps(h)) == h
        # The file's header written again through the binding gives the same file's listing.
        k4g._k4g.write(str(tmp_path / "again.k4g"), h, lambda t, v: ds.read(v, t))
    with k4g.open(tmp_path / "again.k4g") as again:
        for key in h.keys():
            if key not in ("min_values", "max_values"):
                assert again.header[key] == h[key], key
    with pytest.raises(TypeError, match="is the file's own, not given"):
        k4g.Header(**h.as_dict())
    with pytest.raises(TypeError, match="missing field 'nr'"):
        k4g.Header(names=["T"], levels=[1], dates=[1], times=[0], nc=3, vertical=1,
                   vert_args=[0, 1], projection=1, proj_args=[0, 0, 1, 1], compressmode=4)


def test_the_stub_names_what_the_module_has():
    stub = Path(k4g._k4g.__file__).with_name("_k4g.pyi")
    tree = ast.parse(stub.read_text())
    stubbed = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    stubbed |= {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    public = {n for n in dir(k4g._k4g) if not n.startswith("_")} | {"__version__"}
    assert stubbed == public
    for name in public - {"__version__"}:
        value = getattr(k4g._k4g, name)
        if callable(value) and not isinstance(value, type):
            assert "(arg0" not in value.__doc__ and value.__doc__.count("\n") >= 2, name


# ---- files taken or refused as k4ginfo takes them ----------------------------------------------

def flipped(data, tag, bit):
    """The header with one bit of the first item of the tag flipped."""
    at = 8
    while True:
        t, length = struct.unpack_from(">ii", data, at)
        if t == tag:
            return data[: at + 3] + bytes([data[at + 3] ^ bit]) + data[at + 4:]
        at += 8 + length


@pytest.mark.parametrize("tag, bit, item", [
    (1002, 0x10, "no item 1002 (the number of variables)"),
    (1001, 0x04, "no item 1001 (the number of time steps)"),
])
def test_a_header_lacking_an_item_is_damaged_for_python_and_k4g2nc(golden, tmp_path, tag, bit,
                                                                   item):
    bad = tmp_path / "bad.k4g"
    bad.write_bytes(flipped((golden / "two_vars_two_times_mode2.k4g").read_bytes(), tag, bit))
    with pytest.raises(k4g.Error) as caught:
        k4g.open(bad)
    assert str(caught.value).startswith(f"{bad}: damaged header: ") and item in str(caught.value)
    result = subprocess.run([str(BIN / "k4g2nc"), str(bad), "-o", str(tmp_path / "x.nc")],
                            capture_output=True, text=True)
    assert result.returncode == 1 and item in result.stderr
    assert not (tmp_path / "x.nc").exists()


def test_python_and_k4ginfo_agree_on_every_sample(corpus, golden):
    samples = [p for d in ("header_read", "legacy_read", "python_read", "tools")
               for p in sorted((corpus / d).iterdir())] + sorted(golden.glob("*.k4g"))
    disagree = []
    for path in samples:
        info = subprocess.run([program("K4G_INFO"), str(path)], capture_output=True)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                k4g.open(path).close()
            opened = True
        except k4g.Error:
            opened = False
        if opened != (info.returncode == 0):
            disagree.append((path.name, opened, info.stderr.decode(errors="replace")))
    assert len(samples) >= 49 and disagree == []


# ---- texts that are not UTF-8 ------------------------------------------------------------------

def test_latin1_names_and_units_are_shown_as_the_tools_show_them(corpus, tmp_path):
    sample = corpus / "tools" / "latin1_units.k4g"
    with k4g.open(sample) as ds:
        assert "°C" in ds.units
    with xr.open_dataset(sample, engine="k4g") as xds:
        assert any(v.attrs.get("units") == "°C" for v in xds.data_vars.values())
    written(tmp_path / "n.k4g", variables={b"T\xe9": GRID}, units=[b"\xb0C"])
    with k4g.open(tmp_path / "n.k4g") as ds:
        assert (ds.names, ds.units) == (["Té"], ["°C"])
    result = subprocess.run([str(BIN / "k4g2nc"), str(tmp_path / "n.k4g"), "-o",
                             str(tmp_path / "n.nc")], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    with xr.open_dataset(tmp_path / "n.nc") as nc:
        assert nc["Té"].attrs["units"] == "°C"


def test_the_wrong_interpreter_is_named():
    # An interpreter that cannot import numpy: the message names the one the package was built
    # for and what is missing.
    script = "import sys; sys.modules['numpy'] = None; import k4g"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 1
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: k4g was built for ") and "cannot import numpy" in last
