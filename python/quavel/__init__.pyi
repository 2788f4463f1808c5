# Type hints of the package quavel (the extension _quavel and the Python
# layer around it).
from os import PathLike
from typing import Any, Iterable, Mapping, Sequence

import numpy as np
import numpy.typing as npt
import pandas as pd

TEXT_ENCODING: str
GRID_LIMIT: int
CSV_DTYPES: dict[str, str]

Board = tuple[int, int] | str

class Parameters:
    NROW: int
    NCOLUMN: int
    A: int
    UTP: int
    LTP: int
    UMAX: int
    UMIN: int
    CHECKER: int
    CHECK_MAX: int
    @property
    def N(self) -> int: ...
    @property
    def board(self) -> tuple[int, int]: ...
    def __init__(self, *, NROW: int = 6, NCOLUMN: int = 6, A: int = 1, UTP: int = 3, LTP: int = -3,
                 UMAX: int = 10, UMIN: int = -10, CHECKER: int = 10, CHECK_MAX: int = 2000,
                 board: Board | None = None) -> None: ...
    @staticmethod
    def from_file(path: str | PathLike[str], *, as_read: bool = False) -> Parameters: ...
    @staticmethod
    def from_text(text: str | bytes, *, as_read: bool = False) -> Parameters: ...
    def replace(self, **keys: int | Board) -> Parameters: ...
    def to_dict(self) -> dict[str, int]: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class RunResult:
    parameters: Parameters
    seed: int
    outcome: str  # "tour", "local_minimum" or "no_solution"
    sweeps: int
    settled_at: int | None
    cycles: list[list[int]]
    moves: list[tuple[int, int]]
    walk: list[int]
    text: str
    text_bytes: bytes

def run(params: Parameters, seed: int) -> RunResult: ...

class Network:
    def __init__(self, params: Parameters, seed: int) -> None: ...
    def sweep(self, count: int = 1) -> None: ...
    def is_settled(self) -> bool: ...
    def chosen_moves(self) -> npt.NDArray[np.int32]: ...
    @property
    def chosen_count(self) -> int: ...
    @property
    def potentials(self) -> npt.NDArray[np.int32]: ...
    @property
    def outputs(self) -> npt.NDArray[np.uint8]: ...
    @property
    def squares(self) -> npt.NDArray[np.int32]: ...
    @property
    def flips(self) -> npt.NDArray[np.int32]: ...
    @property
    def neurons(self) -> int: ...
    @property
    def sweeps(self) -> int: ...
    @property
    def seed(self) -> int: ...
    @property
    def parameters(self) -> Parameters: ...

def batch(params: Parameters, seeds: range | int | str | Sequence[int], boards: Iterable[Board] | None = None,
          grid: Mapping[str, Iterable[int] | int | str] | None = None, threads: int = 1,
          part: tuple[int, int] | str | None = None, large_grid: bool = False, client: Any = None,
          parts: int | None = None) -> pd.DataFrame: ...

def read_csv(path: str | PathLike[str]) -> pd.DataFrame: ...
