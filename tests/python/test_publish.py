"""Files written by Python go through the library's publishing: a temporary name of their own
beside the final name, the final name reached only by a complete file."""

import errno
import os
import stat

import numpy as np
import pytest

from k4g import _k4g


def names(folder):
    return sorted(p.name for p in folder.iterdir())


def test_only_a_published_file_reaches_its_name(tmp_path):
    final = tmp_path / "run.nc"
    final.write_bytes(b"earlier")
    final.chmod(0o640)
    with _k4g.StagedFile(final) as staged:
        temporary = os.path.basename(staged.temporary_name)
        assert temporary.startswith(f".run.nc.{os.getpid()}.") and temporary.endswith(".tmp")
        with open(staged.path, "wb") as out:
            out.write(b"complete")
        assert final.read_bytes() == b"earlier"
        staged.publish()
    assert final.read_bytes() == b"complete"
    assert names(tmp_path) == ["run.nc"]
    # The new file keeps the permissions the earlier one had.
    assert stat.S_IMODE(final.stat().st_mode) == 0o640


def test_a_failed_write_leaves_nothing_and_the_earlier_file_as_it_was(tmp_path):
    final = tmp_path / "run.nc"
    final.write_bytes(b"earlier")
    with pytest.raises(RuntimeError):
        with _k4g.StagedFile(final) as staged:
            with open(staged.path, "wb") as out:
                out.write(b"half")
            raise RuntimeError("the writer failed")
    assert staged.closed
    assert names(tmp_path) == ["run.nc"] and final.read_bytes() == b"earlier"


@pytest.mark.parametrize("where, code", [("missing/run.nc", errno.ENOENT),
                                         ("", errno.EISDIR)])
def test_what_cannot_be_staged_raises_os_error(tmp_path, where, code):
    with pytest.raises(OSError) as caught:
        _k4g.StagedFile(tmp_path / where)
    assert caught.value.errno == code


def test_netcdf4_writes_a_staged_file_despite_its_own_lock(tmp_path):
    # HDF5 locks the file it writes with flock, on a descriptor of its own.
    netCDF4 = pytest.importorskip("netCDF4")
    final = tmp_path / "run.nc"
    with _k4g.StagedFile(final) as staged:
        with netCDF4.Dataset(staged.path, "w") as nc:
            nc.createDimension("x", 3)
            nc.createVariable("v", "f4", ("x",))[:] = [1, 2, 3]
        staged.publish()
    with netCDF4.Dataset(final) as nc:
        np.testing.assert_array_equal(nc["v"][:], [1, 2, 3])
    assert names(tmp_path) == ["run.nc"]


def test_netcdf_export_replaces_a_file_as_the_other_writers_do(golden, tmp_path):
    from k4g.netcdf import export

    final = tmp_path / "run.nc"
    final.write_bytes(b"earlier")
    final.chmod(0o640)
    export([golden / "two_vars_two_times_mode2.k4g"], final)
    assert names(tmp_path) == ["run.nc"]
    assert final.read_bytes()[:4] == b"\x89HDF"
    assert stat.S_IMODE(final.stat().st_mode) == 0o640
