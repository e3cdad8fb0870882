from os import PathLike
from typing import IO, Sequence

from plexa.surface import Surface

_Path = str | bytes | PathLike[str] | PathLike[bytes]
_FileArg = _Path | IO[bytes]

__all__ = ["load", "load_frames", "save"]

def load(file: _FileArg, namehint: str = "", *, size: Sequence[float] | None = None) -> Surface: ...
def load_frames(file: _FileArg, namehint: str = "") -> list[tuple[Surface, int]]: ...
def save(surface: Surface, file: _FileArg, namehint: str = "") -> None: ...
