"""Damaged and foreign inputs raise exceptions with the library's reasons, never crash and never
print; writes are checked before any file is touched and published safely."""

import json
import os
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import xarray as xr

import k4g
from k4g.backend import K4gBackendEntrypoint

# Opens each file and reads every grid, in a process of its own, so that a crash shows as its
# exit status; reports one JSON line per file on standard error and prints nothing else.
PROBE = textwrap.dedent("""
    import json, sys, warnings
    import k4g
    warnings.simplefilter("ignore")
    for path in sys.argv[1:]:
        try:
            with k4g.open(path) as ds:
                for t in range(ds.num_times):
                    for v in range(len(ds.names)):
                        ds.read(v, t)
            outcome = ["ok", ""]
        except Exception as e:
            outcome = [type(e).__name__, str(e)]
        print(json.dumps([path] + outcome), file=sys.stderr)
""")


def probe(paths):
    result = subprocess.run([sys.executable, "-c", PROBE, *map(str, paths)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    return {p: (kind, text) for p, kind, text in map(json.loads, result.stderr.splitlines())}


def items(data):
    """(offset, tag, length) of each header item of a dataset file, the end item last."""
    out, at = [], 0
    while True:
        tag, length = struct.unpack_from(">ii", data, at)
        out.append((at, tag, length))
        if tag == 9999:
            return out
        at += 8 + length


def with_payload(data, tag, payload):
    for at, t, length in items(data):
        if t == tag:
            return data[: at + 8] + payload + data[at + 8 + len(payload):]
    raise KeyError(tag)


def without_item(data, tag):
    for at, t, length in items(data):
        if t == tag:
            # The end item's filler grows by the item's size, so the grids stay in place.
            cut = data[:at] + data[at + 8 + length:]
            end_at, _, end_len = items(cut)[-1]
            return cut[:end_at + 4] + struct.pack(">i", end_len + 8 + length) + \
                cut[end_at + 8:end_at + 8 + end_len] + b"\0" * (8 + length) + \
                cut[end_at + 8 + end_len:]
    raise KeyError(tag)


def int_at(data, tag, value, index=None):
    payload = struct.pack(">i", value) if index is None else struct.pack(">ii", index, value)
    return with_payload(data, tag, payload)


DAMAGED = {
    # name: (change of a valid file's bytes, outcome, words of the message)
    "empty": (lambda d: b"", "Error", "not a k4g file"),
    "cut in the id": (lambda d: d[:5], "Error", "not a k4g file"),
    "cut in the header": (lambda d: d[:300], "Error", "premature EOF"),
    "cut before the end item": (lambda d: d[: items(d)[-1][0]], "Error", "premature EOF"),
    "cut in the grids": (lambda d: d[:-7], "Error", "file is truncated: "),
    "text file": (lambda d: b"netcdf x {\n dimensions:\n}\n", "Error", "not a k4g file"),
    "no rows item": (lambda d: without_item(d, 1004), "Error", "damaged header: Too few rows"),
    "no projection": (lambda d: without_item(d, 3000), "Error", "damaged header"),
    "zero rows": (lambda d: int_at(d, 1004, 0), "Error", "Too few rows: 0"),
    "too many columns": (lambda d: int_at(d, 1005, 100000), "Error", "Too many columns"),
    "negative variables": (lambda d: int_at(d, 1002, -1), "Error", ""),
    "huge times": (lambda d: int_at(d, 1001, 1 << 30), "Error", "too many"),
    "bad projection": (lambda d: int_at(d, 3000, 9), "Error", "bad projection (9)"),
    "bad vertical system": (lambda d: int_at(d, 2000, 7), "Error", "vertical"),
    "no levels": (lambda d: int_at(d, 1007, 0, index=0), "Error", "damaged header"),
    "bad compression mode": (lambda d: int_at(d, 1014, 3), "Error", "damaged header"),
    "negative item length": (lambda d: d[:8] + struct.pack(">ii", 1000, -20) + d[16:], "Error", ""),
    "huge item length": (lambda d: d[:8] + struct.pack(">ii", 1234, 1 << 30) + d[16:], "Error", ""),
    "newer version": (lambda d: with_payload(d, 1000, b"9.9".ljust(10, b"\0")), "ok", ""),
}


def test_damaged_files_raise_with_the_reason(golden, tmp_path):
    valid = (golden / "two_vars_two_times_mode2.k4g").read_bytes()
    paths = {}
    for i, (name, (change, _, _)) in enumerate(DAMAGED.items()):
        paths[name] = tmp_path / f"d{i}.k4g"
        paths[name].write_bytes(change(valid))
    outcomes = probe(paths.values())
    for name, (_, kind, words) in DAMAGED.items():
        got_kind, text = outcomes[str(paths[name])]
        assert (got_kind, words in text) == (kind, True), (name, got_kind, text)
        assert "Error: " not in text, text  # the exception's kind says it


def test_library_damaged_file_cases_never_crash(corpus, golden):
    cases = [p for d in ("header_read", "legacy_read") for p in (corpus / d).iterdir()]
    cases += list((golden / "crashers").glob("*/*"))
    outcomes = probe(cases)
    assert len(outcomes) == len(cases)
    for path, (kind, text) in outcomes.items():
        assert kind in ("ok", "Error"), (path, kind, text)
        assert kind == "ok" or text.startswith(path), text


@pytest.mark.parametrize("make, error", [
    (lambda p: p / "missing.k4g", FileNotFoundError),
    (lambda p: p, IsADirectoryError),
    (lambda p: (os.mkfifo(p / "fifo"), p / "fifo")[1], k4g.Error),
    (lambda p: "/dev/null", k4g.Error),
])
def test_what_is_not_a_file_raises(tmp_path, make, error):
    with pytest.raises(error):
        k4g.open(make(tmp_path))


def test_backend_claims_dataset_files_only(golden, tmp_path):
    entry = K4gBackendEntrypoint()
    nc = tmp_path / "a.nc"
    xr.Dataset({"a": ("x", [1.0, 2.0])}).to_netcdf(nc)
    damaged = tmp_path / "cut.k4g"
    damaged.write_bytes((golden / "one_var_one_time.k4g").read_bytes()[:100])
    assert entry.guess_can_open(golden / "one_var_one_time.k4g")
    assert entry.guess_can_open(str(damaged))  # a dataset file, if a damaged one
    for other in (nc, tmp_path / "missing.k4g", tmp_path, __file__):
        assert not entry.guess_can_open(other)
    with xr.open_dataset(nc) as ds:  # still the netCDF engine's
        assert ds.a.values.tolist() == [1.0, 2.0]
    with pytest.raises(k4g.Error, match="premature EOF"):
        xr.open_dataset(damaged)


def description(**change):
    d = dict(dates=[99001], times=[0], projection=1, proj_args=[50, -100, 0.5, 0.5],
             vertical=1, vert_args=[0, 1], compressmode=4)
    d.update(change)
    return d


GRID = np.arange(2 * 3 * 4, dtype=np.float32).reshape(1, 2, 3, 4)


@pytest.mark.parametrize("variables, change, words", [
    ({"T": GRID}, {"compressmode": 3}, "ompress"),
    ({"T": GRID[:, :, :1]}, {}, "Too few rows: 1"),
    ({"T": GRID}, {"dates": [99001, 99001], "times": [0, 0]}, "times"),
    ({"T": GRID}, {"proj_args": [50, -100, 0.5, -0.5]}, "Column Increment"),
    ({"": GRID}, {}, "Missing variable name"),
    ({"NAMETOOLONG": GRID}, {}, "longer than 9"),
])
def test_invalid_descriptions_touch_no_file(tmp_path, variables, change, words):
    path = tmp_path / "x.k4g"
    path.write_bytes(b"earlier")
    with pytest.raises((k4g.Error, ValueError), match=words):
        k4g.write(path, variables, **description(**change))
    assert path.read_bytes() == b"earlier"
    assert os.listdir(tmp_path) == ["x.k4g"]


@pytest.mark.parametrize("mode", [1, 2, 4])
def test_write_every_mode(tmp_path, mode):
    a = np.linspace(-5, 5, 2 * 2 * 3 * 4, dtype=np.float32).reshape(2, 2, 3, 4)
    a[1, 0, 2, 3] = np.nan
    path = tmp_path / "w.k4g"
    k4g.write(path, {"U": a, "S": a[:, :1] * 10}, **description(
        dates=[99001, 99001], times=[0, 1000], compressmode=mode), units=["m/s", "K"],
        low_levels=[0, 1])
    with k4g.open(path) as ds:
        assert ds.compressmode == mode and ds.units == ["m/s", "K"] and ds.low_levels == [0, 1]
        got = ds.read("U", 1)
        assert np.isnan(got[0, 2, 3])
        tolerance = {1: 10 / 254, 2: 10 / 65534, 4: 0}[mode]
        np.testing.assert_allclose(got, a[1], atol=tolerance, equal_nan=True)
        np.testing.assert_allclose(ds.read("S", 0), a[0, :1] * 10, atol=tolerance * 10)
        assert ds.min_values[0] == pytest.approx(-5, abs=tolerance)


def test_write_replaces_a_link_at_the_name_without_following_it(tmp_path):
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    (tmp_path / "x.k4g").symlink_to(victim)
    k4g.write(tmp_path / "x.k4g", {"T": GRID}, **description())
    assert victim.read_bytes() == b"keep"
    assert not (tmp_path / "x.k4g").is_symlink()
    with k4g.open(tmp_path / "x.k4g") as ds:
        np.testing.assert_array_equal(ds.read("T", 0), GRID[0])


def test_write_never_follows_links_planted_at_temporary_names(tmp_path):
    # The process plants links at the temporary names it would take before it writes.
    script = textwrap.dedent("""
        import os, sys
        import numpy as np
        import k4g
        folder = sys.argv[1]
        for n in range(1, 6):
            os.symlink(os.path.join(folder, "victim"),
                       os.path.join(folder, f".x.k4g.{os.getpid()}.{n}.tmp"))
        k4g.write(os.path.join(folder, "x.k4g"),
                  {"T": np.ones((1, 2, 3, 4), np.float32)}, dates=[99001], times=[0],
                  proj_args=[50, -100, 0.5, 0.5], vert_args=[0, 1])
    """)
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    result = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    assert victim.read_bytes() == b"keep"
    with k4g.open(tmp_path / "x.k4g") as ds:
        assert ds.read("T", 0).tolist() == np.ones((2, 3, 4)).tolist()
    planted = [p for p in tmp_path.iterdir() if p.is_symlink()]
    assert len(planted) == 5 and all(os.readlink(p) == str(victim) for p in planted)


def test_write_into_a_missing_folder_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        k4g.write(tmp_path / "no" / "x.k4g", {"T": GRID}, **description())


def test_grid_callback_errors_publish_nothing(tmp_path):
    header = {"names": ["T"], "units": [""], "nr": 3, "nc": 4, "levels": [2], "low_levels": [0],
              "dates": [99001], "times": [0], "vertical": 1, "vert_args": [0, 1],
              "projection": 1, "proj_args": [50, -100, 1, 1], "compressmode": 4}
    path = str(tmp_path / "x.k4g")
    with pytest.raises(ValueError, match="shape"):
        k4g._k4g.write(path, header, lambda t, v: np.zeros((2, 4, 3), np.float32))

    def gives_up(t, v):
        raise KeyError("no grid")

    with pytest.raises(KeyError, match="no grid"):
        k4g._k4g.write(path, header, gives_up)
    assert os.listdir(tmp_path) == []
