"""Compile programs of the stack machine once, then run them over numpy arrays of 32-bit values."""

from collections.abc import Iterable
from typing import SupportsIndex

import numpy as np
import numpy.typing as npt

__version__: str

# The outcome of one run, one byte per value; a failed run's result is 0.
OK: int
TOO_FEW: int
MAGNITUDE: int
DIVIDE_BY_ZERO: int
BEYOND_32_BITS: int
LEAVES: int

_Results = npt.NDArray[np.int32]
_Outcomes = npt.NDArray[np.uint8]

class CompileError(ValueError):
    """Text that is no program. str() is the library's message, such as
    "expected an integer, found 'x'"."""

    def __init__(self, message: str, offset: int) -> None: ...
    @property
    def offset(self) -> int:
        """The byte of the text (of its UTF-8 for a str) where the offending
        item starts, or the text's length where it ended too soon."""

class Program:
    """A compiled program: made by compile() only, immutable, safe to run
    from many threads at once, and pickled as its text at any protocol."""

    def run(self, values: npt.ArrayLike) -> tuple[_Results, _Outcomes]:
        """Runs the program once per value.

        values is any one-dimensional array-like of integers: a list, a
        tuple, a range, a numpy array of any integer dtype, contiguous or
        not (a generator is not taken: make it a list). A native int32
        contiguous array is read in place; others are converted once. A
        value beyond 32 bits raises OverflowError (never wraps); a numpy
        array of floats or bools, an element that is no integer (Python's
        True and False count as 1 and 0, as everywhere in Python), or what
        is no array-like raises TypeError; an array of other than one
        dimension raises ValueError.

        Returns (results, outcomes), int32 and uint8 arrays as long as
        values: the result of each run (0 where it failed) and its outcome
        (OK, TOO_FEW, ...)."""
    def explain(self, value: SupportsIndex) -> str | None:
        """Why the run of value fails, such as "DIV (word 3) divides by
        zero", or None where it succeeds. OverflowError beyond 32 bits."""
    @property
    def warnings(self) -> list[tuple[str, int]]:
        """(text, offset) for each word of the text that names no
        instruction and does nothing: "word 2 'FOO' names no instruction and
        does nothing", and the byte of the text (of its UTF-8 for a str)
        where that word starts."""
    @property
    def words(self) -> int:
        """The number of words in the program, END and NUM's operands
        excepted."""
    @property
    def text(self) -> str | bytes:
        """The text the program was compiled from, as it was given."""
    def __reduce__(self) -> tuple[object, tuple[str | bytes]]: ...

def compile(text: str | bytes) -> Program:
    """Compiles a program's text; a str is read as its UTF-8 bytes.

    Raises CompileError, a ValueError, where the text is no program."""

def run_many(
    programs: Iterable[Program],
    values: npt.ArrayLike,
    jobs: SupportsIndex | None = None,
    out: tuple[_Results, _Outcomes] | None = None,
) -> tuple[_Results, _Outcomes]:
    """Runs each program over the same values, on jobs threads (None: one
    per CPU the process may run on; at most 1024; the arrays are the same
    for any jobs).

    values are taken as by Program.run. Returns (results, outcomes), 2-D
    arrays [program][value] (shape (len(programs), len(values))).

    Where out=(results, outcomes) is given, fills and returns those very
    arrays, which must be C-contiguous and writeable, of shape
    (len(programs), len(values)) and of dtypes int32 and uint8: TypeError
    for a wrong dtype, ValueError for a wrong shape or layout. Values that
    share memory with out are copied first."""
