"""The commands k4g2nc (dataset files to one netCDF file) and nc2k4g (netCDF to a dataset).

Each ends with one line and a non-zero status when it cannot do its work (exit 1), and on
SIGTERM or SIGINT (exit 143 or 130) after removing the file it was writing; the file at the
output name is then as it was. Nothing is written when the output is one of the inputs.
"""

import argparse
import contextlib
import os
import signal
import stat
import sys
import warnings

from k4g import __version__
from k4g._k4g import Error


class _Refused(Exception):
    """What a command refuses before it writes anything; the message says why."""


class _Ended(BaseException):
    """A signal that ends the command; the file being written is removed as the stack unwinds."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


_ENDING = (signal.SIGTERM, signal.SIGINT)


def _on_signal(signum, frame):
    # A second signal must not interrupt the removal of the unfinished file.
    for s in _ENDING:
        signal.signal(s, signal.SIG_IGN)
    raise _Ended(signum)


def _message(error):
    """One line for an exception: an OSError as "path: reason", like the tools."""
    if isinstance(error, OSError) and error.strerror:
        name = error.filename
        if isinstance(name, bytes):
            name = os.fsdecode(name)
        return f"{name}: {error.strerror}" if name is not None else error.strerror
    text = str(error) or type(error).__name__
    return " ".join(text.split("\n"))


def _run(program, output, work, source=None):
    """Runs work() as program: 0 when it succeeded; 1 after one line on standard error when it
    failed; 128 + the signal's number after one line when SIGTERM or SIGINT ended it. An error
    that is not one of the package's own is told with the file it came from, source."""
    previous = {s: signal.getsignal(s) for s in _ENDING}
    for s in _ENDING:
        if previous[s] is not signal.SIG_IGN:
            signal.signal(s, _on_signal)
    try:
        work()
        return 0
    except _Ended as e:
        print(f"{program}: ended by signal {e.signum} ({signal.strsignal(e.signum)}); "
              f"{output} was not written", file=sys.stderr)
        return 128 + e.signum
    except (Error, _Refused, OSError, ValueError, RuntimeError, LookupError) as e:
        print(f"{program}: {_message(e)}", file=sys.stderr)
        return 1
    except Exception as e:  # noqa: BLE001 - whatever the input, one line and no traceback
        where = f"{os.fsdecode(source)}: " if source is not None else ""
        print(f"{program}: {where}{type(e).__name__}: {_message(e)}", file=sys.stderr)
        return 1
    finally:
        for s in _ENDING:
            signal.signal(s, previous[s])


def _regular_file(path):
    """Refuses what is not a regular file (a folder, a FIFO, a device), as the tools do, without
    waiting on it; an OSError names a path that cannot be opened."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    finally:
        os.close(fd)
    if not regular:
        raise _Refused(f"{os.fsdecode(path)}: not a regular file")


def _output_is_no_input(output, inputs):
    """Refuses an output that is one of the inputs under any name (the same device and inode):
    publishing the output would put it in the input's place."""
    try:
        out = os.stat(output)
    except OSError:
        return
    for path in inputs:
        st = os.stat(path)
        if (st.st_dev, st.st_ino) == (out.st_dev, out.st_ino):
            raise _Refused(f"{os.fsdecode(output)} would replace the input "
                           f"{os.fsdecode(path)} (the same file); choose another output; "
                           f"nothing was written")


@contextlib.contextmanager
def _warnings_told(program):
    """What the package warns of (K4gWarning) while the block runs, each once, on standard
    error as "program: warning: ..."."""
    from k4g.dataset import K4gWarning

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", K4gWarning)
        try:
            yield
        finally:
            said = set()
            for w in caught:
                if issubclass(w.category, K4gWarning) and str(w.message) not in said:
                    said.add(str(w.message))
                    print(f"{program}: warning: {w.message}", file=sys.stderr)


def _parser(prog, description):
    parser = argparse.ArgumentParser(prog=prog, description=description)
    parser.add_argument("--version", action="version", version=f"{prog} {__version__}")
    return parser


class _Progress:
    """A line on a terminal: the share of the grids' values read so far."""

    def __init__(self, stream, total):
        self.stream, self.total, self.done, self.shown = stream, max(total, 1), 0, -1

    def __call__(self, values, total=None):
        # The export knows the total of what it writes (of the chosen variables and times).
        if total is not None:
            self.total = max(total, 1)
        self.done += values
        percent = 100 * self.done // self.total
        if percent != self.shown:
            self.shown = percent
            self.stream.write(f"\rk4g2nc: {percent:3d}% of the values written")
            self.stream.flush()

    def end(self):
        if self.shown >= 0:
            self.stream.write("\n")


def k4g2nc(argv=None):
    """k4g2nc FILE... -o OUT.nc: one or more dataset files (one per time, or several times each)
    as one CF netCDF file; a progress line on a terminal."""
    parser = _parser("k4g2nc", "Write dataset files (.k4g) as one CF netCDF file.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="dataset files, in time order")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.nc", help="netCDF file")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress line")
    parser.add_argument("--var", action="append", metavar="NAME[,NAME...]",
                        help="write only these variables (the option may be repeated)")
    parser.add_argument("--time", metavar="FIRST[,LAST[,STRIDE]]",
                        help="write only these steps of the run, both ends included: step "
                        "indexes from 0 (negative from the end) or dates YYYY-MM-DD[THH:MM[:SS]]")
    parser.add_argument("--deflate", type=int, choices=range(10), default=0, metavar="N",
                        help="compress the grids with deflate level N (1 to 9; 0: none), "
                        "with the shuffle filter and one chunk per grid")
    args = parser.parse_args(argv)
    progress = []
    status = _run("k4g2nc", args.output, lambda: _k4g2nc(args, progress))
    for p in progress:
        p.end()
    return status


def _k4g2nc(args, progress):
    from k4g.nc_export import Selection, TimeRange, export

    variables = [n for v in args.var for n in v.split(",") if n] if args.var else None
    times = TimeRange(args.time) if args.time is not None else None
    selection = Selection(variables, times, args.deflate)
    for path in args.files:
        _regular_file(path)
    _output_is_no_input(args.output, args.files)
    values = _check_run(args.files)
    if sys.stderr.isatty() and not args.quiet:
        progress.append(_Progress(sys.stderr, values))
    with _warnings_told("k4g2nc"):
        export(args.files, args.output, progress[0] if progress else None, selection)


def _check_run(paths):
    """Refuses files of other grids than the first, or whose steps cannot share one time axis
    with its (dates beside model times); the values of every grid of the files, what the
    progress line counts."""
    import k4g
    from k4g.nc_export import _SHARED

    total, first = 0, None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for p in paths:
            with k4g.open(p) as ds:
                total += ds.num_times * ds.nr * ds.nc * sum(ds.levels)
                if first is None:
                    first = (ds.path, ds.header, ds.dated)
                    continue
                for key in _SHARED:
                    if ds.header[key] != first[1][key]:
                        raise _Refused(f"{ds.path} and {first[0]} differ in {key}")
                if ds.dated != first[2]:
                    kinds = ("model times", "dates")
                    raise _Refused(f"{ds.path}: its steps carry {kinds[ds.dated]}, those of "
                                   f"{first[0]} {kinds[first[2]]}: one time axis cannot hold "
                                   f"both")
    return total


def nc2k4g(argv=None):
    """nc2k4g IN.nc -o OUT.k4g [--compressmode N]: a CF netCDF file on a regular
    latitude-longitude grid with height or pressure levels as a dataset file."""
    parser = _parser("nc2k4g", "Write a CF netCDF file as a dataset file (.k4g).")
    parser.add_argument("input", metavar="IN.nc")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.k4g")
    parser.add_argument(
        "--compressmode",
        type=int,
        choices=(1, 2, 4),
        help="bytes per value (4 keeps values exactly; default: the file's own, else 4)",
    )
    args = parser.parse_args(argv)
    return _run("nc2k4g", args.output, lambda: _nc2k4g(args), source=args.input)


def _nc2k4g(args):
    from k4g.nc_import import from_xarray

    _regular_file(args.input)
    _output_is_no_input(args.output, [args.input])
    with _open_source(args.input) as ds, _warnings_told("nc2k4g"):
        from_xarray(ds, args.output, compressmode=args.compressmode)


# The first bytes of netCDF files: classic and 64-bit offset (CDF 1, 2, 5) and netCDF-4 (HDF5).
_NETCDF_MAGIC = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF\r\n\x1a\n")


def _open_source(path):
    """The input as an xarray Dataset, its times as stored (dates of any calendar, or an undated
    run's model seconds). A netCDF file, told by its first bytes, is opened by the netCDF4
    engine at once: asking xarray to guess loads every engine installed (cfgrib among them),
    which takes longer than the rest of a small file's conversion. Anything else is left to
    xarray's guess."""
    import xarray as xr

    with open(path, "rb") as f:
        head = f.read(8)
    engine = None
    if head.startswith(_NETCDF_MAGIC):
        from xarray.backends import NetCDF4BackendEntrypoint as engine
    return xr.open_dataset(path, engine=engine, decode_times=False)
