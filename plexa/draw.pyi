from typing import Literal, Sequence, SupportsFloat, SupportsIndex

from plexa.rect import Rect
from plexa.surface import Surface

_Number = SupportsIndex | SupportsFloat
_ColorValue = int | str | tuple[int, int, int] | tuple[int, int, int, int] | Sequence[int]
_RectValue = Rect | Sequence[_Number] | Sequence[Sequence[_Number]]
_Point = Sequence[_Number]
_Touched = Rect

def line(
    surface: Surface,
    color: _ColorValue,
    start: _Point,
    end: _Point,
    width: float = 1,
    *,
    antialias: bool = True,
    cap: Literal["butt", "round", "square"] = "square",
) -> _Touched: ...
def lines(
    surface: Surface,
    color: _ColorValue,
    points: Sequence[_Point],
    *,
    closed: bool = False,
    width: float = 1,
    antialias: bool = True,
    cap: Literal["butt", "round", "square"] = "square",
    join: Literal["miter", "round", "bevel"] = "miter",
) -> _Touched: ...
def rect(
    surface: Surface,
    color: _ColorValue,
    rect: _RectValue,
    width: float = 0,
    *,
    radius: float = 0,
    antialias: bool = True,
) -> _Touched: ...
def circle(
    surface: Surface,
    color: _ColorValue,
    center: _Point,
    radius: float,
    width: float = 0,
    *,
    antialias: bool = True,
) -> _Touched: ...
def ellipse(
    surface: Surface,
    color: _ColorValue,
    rect: _RectValue,
    width: float = 0,
    *,
    antialias: bool = True,
) -> _Touched: ...
def arc(
    surface: Surface,
    color: _ColorValue,
    rect: _RectValue,
    start_angle: float,
    stop_angle: float,
    width: float = 1,
    *,
    antialias: bool = True,
) -> _Touched: ...
def polygon(
    surface: Surface,
    color: _ColorValue,
    points: Sequence[_Point],
    width: float = 0,
    *,
    antialias: bool = True,
    even_odd: bool = False,
) -> _Touched: ...
