"""The commands k4g2nc and nc2k4g as a batch job meets them: what they refuse before writing,
how they end on a signal, one line and a status for every failure, --version."""

import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import xarray as xr

import k4g
from conftest import BIN

pytest.importorskip("netCDF4")


def command(name, *args, timeout=60):
    return subprocess.run([str(BIN / name), *map(str, args)], capture_output=True, text=True,
                          timeout=timeout)


def one_line_failure(result):
    assert result.returncode == 1 and result.stdout == "", result
    assert result.stderr.count("\n") == 1 and "Traceback" not in result.stderr, result.stderr
    return result.stderr


@pytest.fixture
def pair(golden, tmp_path):
    """A dataset file and a netCDF file of it, in a folder of their own with a sub-folder."""
    (tmp_path / "sub").mkdir()
    k4gfile = tmp_path / "r.k4g"
    k4gfile.write_bytes((golden / "two_vars_two_times_mode2.k4g").read_bytes())
    ncfile = tmp_path / "in.nc"
    with xr.open_dataset(k4gfile) as xds:
        xds.to_netcdf(ncfile)
    return k4gfile, ncfile


@pytest.mark.parametrize("program, given, output", [
    ("k4g2nc", "r.k4g", "r.k4g"),
    ("k4g2nc", "r.k4g", "sub/../r.k4g"),
    ("nc2k4g", "in.nc", "in.nc"),
    ("nc2k4g", "in.nc", "link.nc"),
])
def test_an_output_that_is_an_input_is_refused_before_anything_is_written(pair, program, given,
                                                                           output):
    folder = pair[0].parent
    os.link(folder / "in.nc", folder / "link.nc")
    before = {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}
    result = subprocess.run([str(BIN / program), given, "-o", output], cwd=folder,
                            capture_output=True, text=True)
    line = one_line_failure(result)
    assert f"{output} would replace the input {given} (the same file)" in line
    assert {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()} == before


# Runs a command in this process after arranging that the signal arrives while it writes: at the
# first grid the library reads (k4g2nc) or is handed (nc2k4g). What the folder held then is
# printed, so that the test knows a temporary file existed.
SIGNALLED = textwrap.dedent("""
    import os, sys
    import k4g._k4g as core
    from k4g import commands
    program, signum, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    def kill():
        print(" ".join(sorted(os.listdir(folder))), flush=True)
        os.kill(os.getpid(), signum)
    if program == "k4g2nc":
        read = core.File.read
        def reading(self, *args):
            kill()
            return read(self, *args)
        core.File.read = reading
    else:
        write = core.write
        def writing(path, header, grids):
            def first(t, v):
                kill()
                return grids(t, v)
            return write(path, header, first)
        core.write = writing
    sys.exit(getattr(commands, program)(sys.argv[4:]))
""")


@pytest.mark.parametrize("program", ["k4g2nc", "nc2k4g"])
@pytest.mark.parametrize("signum, status, name", [
    (signal.SIGTERM, 143, "Terminated"),
    (signal.SIGINT, 130, "Interrupt"),
])
def test_a_signal_removes_the_unfinished_file(pair, program, signum, status, name):
    folder = pair[0].parent
    source, output = (pair[0], folder / "out.nc") if program == "k4g2nc" else (
        pair[1], folder / "out.k4g")
    output.write_bytes(b"earlier")
    result = subprocess.run(
        [sys.executable, "-c", SIGNALLED, program, str(int(signum)), str(folder), str(source),
         "-o", str(output)], capture_output=True, text=True)
    assert result.returncode == status, result.stderr
    assert f".{output.name}." in result.stdout  # the temporary file existed
    assert result.stderr == (f"{program}: ended by signal {int(signum)} ({name}); {output} "
                             f"was not written\n")
    assert sorted(p.name for p in folder.iterdir()) == sorted(
        ["r.k4g", "in.nc", "sub", output.name])
    assert output.read_bytes() == b"earlier"


@pytest.mark.parametrize("program", ["k4g2nc", "nc2k4g"])
def test_version(program):
    result = command(program, "--version")
    assert (result.returncode, result.stdout, result.stderr) == (
        0, f"{program} {k4g.__version__}\n", "")
    assert k4g.__version__.count(".") == 2


@pytest.mark.parametrize("program", ["k4g2nc", "nc2k4g"])
@pytest.mark.parametrize("make, reason", [
    (lambda p: (os.mkfifo(p / "fifo"), p / "fifo")[1], "not a regular file"),
    (lambda p: p, "not a regular file"),
    (lambda p: "/dev/zero", "not a regular file"),
    (lambda p: p / "missing.nc", "No such file or directory"),
], ids=["fifo", "folder", "device", "missing"])
def test_what_is_not_a_regular_file_is_refused_with_the_tools_words(tmp_path, program, make,
                                                                   reason):
    path = make(tmp_path)
    line = one_line_failure(command(program, path, "-o", tmp_path / "out", timeout=30))
    assert line == f"{program}: {path}: {reason}\n"


def test_k4g2nc_refuses_dated_beside_undated_files(golden, tmp_path):
    # One grid: a dated file and a file of model times.
    a = np.ones((1, 1, 3, 4), np.float32)
    common = dict(proj_args=[50, -100, 0.5, 0.5], vert_args=[0, 1])
    k4g.write(tmp_path / "dated.k4g", {"T": a}, dates=[10060], times=[0], **common)
    k4g.write(tmp_path / "undated.k4g", {"T": a}, dates=[990000], times=[100], **common)
    line = one_line_failure(command("k4g2nc", tmp_path / "dated.k4g", tmp_path / "undated.k4g",
                                    "-o", tmp_path / "x.nc"))
    assert f"{tmp_path / 'undated.k4g'}: its steps carry model times, those of " in line
    assert not (tmp_path / "x.nc").exists()


@pytest.mark.parametrize("form", ["NETCDF4_CLASSIC", "NETCDF3_64BIT", "NETCDF3_CLASSIC", None])
def test_nc2k4g_reads_every_netcdf_format_and_what_xarray_can_open(pair, form):
    # None: the dataset file itself, which no netCDF engine opens and xarray's guess does.
    k4gfile, ncfile = pair
    source = k4gfile
    if form is not None:
        source = ncfile.with_name(f"{form}.nc")
        with xr.open_dataset(k4gfile) as xds:
            xds.to_netcdf(source, format=form)
    want, got = ncfile.with_name("want.k4g"), ncfile.with_name("got.k4g")
    for src, out in ((ncfile, want), (source, got)):
        result = command("nc2k4g", src, "-o", out)
        assert (result.returncode, result.stderr) == (0, ""), result.stderr
    assert got.read_bytes() == want.read_bytes()
