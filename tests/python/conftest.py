"""Fixtures of the Python package's tests: converted model runs, the library's own reads and
listing, damaged files. Paths of the programs come from the environment CTest sets."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

DATA = Path(os.environ.get("K4G_DATA", Path(__file__).resolve().parents[1] / "data"))
CORPUS = Path(os.environ.get("K4G_CORPUS", Path(__file__).resolve().parents[2] / "fuzz/corpus"))
BIN = Path(os.environ.get("K4G_BIN", ""))


def program(name):
    path = os.environ.get(name)
    if not path or not Path(path).exists():
        pytest.skip(f"{name} not set")
    return path


def library_grids(path):
    """Every grid of the file as the library's k4gReadGrid gives it: {(time, var): (level, y, x)}
    with missing values NaN."""
    import k4g

    out = Path(str(path) + ".grids")
    subprocess.run([program("K4G_READ_GRIDS"), str(path), str(out)], check=True)
    raw = np.fromfile(out, dtype=np.float32)
    out.unlink()
    grids, at = {}, 0
    with k4g.open(path) as ds:
        for t in range(ds.num_times):
            for v in range(len(ds.names)):
                n = ds.nr * ds.nc * ds.levels[v]
                g = raw[at : at + n].reshape(ds.levels[v], ds.nc, ds.nr).transpose(0, 2, 1)
                grids[t, v] = np.where(g >= 1e30, np.nan, g)
                at += n
    assert at == raw.size
    return grids


def listing(path):
    return subprocess.run(
        [program("K4G_INFO"), str(path)], check=True, capture_output=True, text=True
    ).stdout


NAMELIST = """&input
  dsetpath = '{run}/', dsetname = 'zelrun', dsettype = 1,
  zeldt = 60.0, nfirst = 1, zelt0 = 0.0, zelti = 1, zeltf = 3,
  xmin = 2, xmax = 13, ymin = 2, ymax = 11, zmin = 2, zmax = 7,
  varstring = '{vars}', units = .true., {extra}
/
"""


@pytest.fixture(scope="session")
def zelrun(tmp_path_factory):
    """A small model run of 3 output times with 2-D and 3-D variables."""
    run = tmp_path_factory.mktemp("zelrun")
    subprocess.run(
        [program("K4G_MAKE_ZELRUN"), "--dir", str(run), "--name", "zelrun", "--nx", "14", "--ny",
         "12", "--nz", "8", "--times", "3"],
        check=True, capture_output=True,
    )
    return run


@pytest.fixture(scope="session")
def convert(zelrun, tmp_path_factory):
    """convert(name, extra namelist text, variables): the folder of the converted run's files."""
    made = {}

    def run(name, extra="", variables="th,w,qv"):
        if name in made:
            return made[name]
        out = tmp_path_factory.mktemp(name)
        text = NAMELIST.format(run=zelrun, vars=variables, extra=extra)
        result = subprocess.run(
            [program("K4G_ZEL2K4G")], input=text, cwd=out, capture_output=True, text=True
        )
        assert "99999" in result.stdout, result.stdout
        made[name] = out
        return out

    return run


# Runs converted in each compression mode, one file per time, and one file of the whole run
# with 2-D fields and dates.
RUNS = {
    "mode1": ("compressmode = 1,", "th,w,qv"),
    "mode2": ("compressmode = 2,", "th,w,qv"),
    "mode4": ("compressmode = 4,", "th,w,qv"),
    "onefile": ("onefile = .true., tstart = '2000-06-21 12:00',", "rain,th,w,psfc"),
}


@pytest.fixture(params=sorted(RUNS))
def converted(request, convert):
    extra, variables = RUNS[request.param]
    return request.param, sorted(convert(request.param, extra, variables).glob("*.k4g"))


def nimpak_id1(path, nr=3, nc=4, nl=2, ntimes=2, nvars=2):
    """A legacy ID1 file: bytes s of each grid stand for (s - b) / a; 127 is missing."""
    import struct

    T, P = 300, 20
    head = struct.pack(">Iiiiii", 0x80808080, ntimes, nvars, nr, nc, nl)
    head += struct.pack(">6f", 50.0, -100.0, 2.0 + (nl - 1) * 0.5, 0.5, 0.25, 0.5)
    head += struct.pack(f">{T}i", *([36525 + t for t in range(ntimes)] + [0] * (T - ntimes)))
    head += struct.pack(f">{T}i", *([3600 * t for t in range(ntimes)] + [0] * (T - ntimes)))
    names = [b"TH  ", b"W   "] + [b"    "] * (P - 2)
    head += b"".join(names)
    n = nr * nc * nl
    npad = (n + 3) // 4 * 4
    rng = np.random.default_rng(1)
    grids = b""
    for _ in range(ntimes * nvars):
        data = rng.integers(-120, 120, n).astype(np.int8)
        data[0] = 127
        grids += struct.pack(">ff", 2.0, 10.0) + data.tobytes() + b"\0" * (npad - n)
    Path(path).write_bytes(head + grids)
    return path


@pytest.fixture
def golden():
    return DATA


@pytest.fixture
def corpus():
    return CORPUS


def copy(src, dst):
    shutil.copyfile(src, dst)
    return dst
