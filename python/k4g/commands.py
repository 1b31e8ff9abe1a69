"""The commands k4g2nc (dataset files to one netCDF file) and nc2k4g (netCDF to a dataset)."""

import argparse
import sys
import warnings

from k4g._k4g import Error


def _fail(program, error):
    print(f"{program}: {error}", file=sys.stderr)
    return 1


class _Progress:
    """A line on a terminal: the share of the grids' values read so far."""

    def __init__(self, stream, total):
        self.stream, self.total, self.done, self.shown = stream, max(total, 1), 0, -1

    def __call__(self, values):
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
    parser = argparse.ArgumentParser(
        prog="k4g2nc", description="Write dataset files (.k4g) as one CF netCDF file."
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help="dataset files, in time order")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.nc", help="netCDF file")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress line")
    args = parser.parse_args(argv)
    progress = None
    try:
        from k4g.dataset import K4gWarning
        from k4g.nc_export import export

        if sys.stderr.isatty() and not args.quiet:
            progress = _Progress(sys.stderr, _values(args.files))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", K4gWarning)
            try:
                export(args.files, args.output, progress)
            finally:
                said = set()
                for w in caught:
                    if issubclass(w.category, K4gWarning) and str(w.message) not in said:
                        said.add(str(w.message))
                        print(f"k4g2nc: warning: {w.message}", file=sys.stderr)
    except (Error, OSError, ValueError, RuntimeError) as e:
        if progress is not None:
            progress.end()
        return _fail("k4g2nc", e)
    if progress is not None:
        progress.end()
    return 0


def _values(paths):
    """Values of every grid of the files: what the progress line counts."""
    import warnings as w

    import k4g

    total = 0
    with w.catch_warnings():
        w.simplefilter("ignore")
        for p in paths:
            with k4g.open(p) as ds:
                total += ds.num_times * ds.nr * ds.nc * sum(ds.levels)
    return total


def nc2k4g(argv=None):
    """nc2k4g IN.nc -o OUT.k4g [--compressmode N]: a CF netCDF file on a regular
    latitude-longitude grid with height or pressure levels as a dataset file."""
    parser = argparse.ArgumentParser(
        prog="nc2k4g", description="Write a CF netCDF file as a dataset file (.k4g)."
    )
    parser.add_argument("input", metavar="IN.nc")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.k4g")
    parser.add_argument(
        "--compressmode",
        type=int,
        choices=(1, 2, 4),
        help="bytes per value (4 keeps values exactly; default: the file's own, else 4)",
    )
    args = parser.parse_args(argv)
    try:
        import xarray as xr

        from k4g.nc_import import from_xarray

        # Times as stored: dates of any calendar, or an undated run's model seconds.
        with xr.open_dataset(args.input, decode_times=False) as ds:
            from_xarray(ds, args.output, compressmode=args.compressmode)
    except (Error, OSError, ValueError, RuntimeError) as e:
        return _fail("nc2k4g", e)
    return 0
