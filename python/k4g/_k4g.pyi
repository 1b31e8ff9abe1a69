"""The dataset library's reader and writer (the compiled module k4g._k4g)."""

import os
from typing import Callable, Mapping, Sequence, Union

import numpy as np

_Path = Union[str, bytes, os.PathLike]

__version__: str
MAX_VARIABLES: int
MAX_TIMES: int
MAX_ROWS: int
MAX_COLUMNS: int
MAX_LEVELS: int
MAX_PROJ_ARGS: int
MAX_VERT_ARGS: int
MAX_NAME: int
MAX_UNITS: int
MISSING_VALUE: float
MISSING_THRESHOLD: float
PROJECTION_ARGS: tuple[int, ...]

class Error(Exception):
    """A file or a description the dataset library refuses; says why."""

class OutOfRange(Error, IndexError):
    """A variable or time index outside the dataset."""

class UnknownVariable(Error, KeyError):
    """A variable name the dataset does not have."""

class Header:
    """A dataset's header: its fields as attributes and as items of a dict."""

    def __init__(
        self,
        *,
        names: Sequence[Union[str, bytes]],
        units: Sequence[Union[str, bytes]] = ...,
        nr: int,
        nc: int,
        levels: Sequence[int],
        low_levels: Sequence[int] = ...,
        dates: Sequence[int],
        times: Sequence[int],
        vertical: int,
        vert_args: Sequence[float],
        projection: int,
        proj_args: Sequence[float],
        compressmode: int,
    ) -> None: ...
    names: list[str]
    units: list[str]
    num_times: int
    num_vars: int
    nr: int
    nc: int
    levels: list[int]
    low_levels: list[int]
    dates: list[int]
    times: list[int]
    min_values: list[float]
    max_values: list[float]
    vertical: int
    vert_args: list[float]
    projection: int
    proj_args: list[float]
    compressmode: int
    version: str
    file_format: int
    header_bytes: int
    def __getitem__(self, key: str) -> object: ...
    def keys(self) -> list[str]: ...
    def as_dict(self) -> dict[str, object]: ...

class File:
    """A dataset file open for reading."""

    def __init__(self, path: _Path) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def header(self) -> Header: ...
    @property
    def warnings(self) -> list[str]: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def read(
        self, var: int, time: int, out: Union[np.ndarray, None] = None,
        missing: Union[float, None] = None,
    ) -> np.ndarray: ...

class StagedFile:
    """A file written under a temporary name beside its final name, renamed onto it by
    publish(); removed when closed unpublished."""

    def __init__(self, final_name: _Path) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def temporary_name(self) -> str: ...
    @property
    def final_name(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def publish(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "StagedFile": ...
    def __exit__(self, *exc: object) -> None: ...

def recognise(path: _Path) -> bool: ...
def write(
    path: _Path,
    header: Union[Header, Mapping[str, object]],
    grids: Callable[[int, int], np.ndarray],
) -> None: ...
def validation_problems(header: Union[Header, Mapping[str, object]]) -> str: ...
def yyddd_to_days(yyddd: int) -> int: ...
def days_to_yyddd(days: int) -> int: ...
def hhmmss_to_seconds(hhmmss: int) -> int: ...
def seconds_to_hhmmss(seconds: int) -> int: ...
def pressure_to_height(pressure: float) -> float: ...
def height_to_pressure(height: float) -> float: ...
