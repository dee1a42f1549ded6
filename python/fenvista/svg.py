"""A stand-in for python-chess's ``chess.svg``: ``import fenvista.svg as svg``
where a script has ``import chess.svg as svg``.

``board`` has ``chess.svg.board``'s signature and defaults (coordinates on,
size None meaning an SVG without a fixed size), with ``pieces`` after
python-chess's own keywords, and returns the SVG text.
"""

from __future__ import annotations

from typing import Any, Dict, Iterable, Optional

from . import _job, _default

__all__ = ["board", "Arrow", "SvgWrapper"]


class SvgWrapper(str):
    """SVG text that Jupyter shows as a picture."""

    def _repr_svg_(self) -> "SvgWrapper":
        return self


class Arrow:
    """An arrow from tail to head (a circle when they are one square), as
    python-chess's chess.svg.Arrow: color is green, blue, red or yellow."""

    def __init__(self, tail: Any, head: Any, *, color: str = "green") -> None:
        self.tail = tail
        self.head = head
        self.color = color

    def __repr__(self) -> str:
        return f"Arrow({self.tail!r}, {self.head!r}, color={self.color!r})"


def board(board: Any = None, *, orientation: Any = True, lastmove: Any = None, check: Any = None,
          arrows: Iterable[Any] = [], fill: Dict[Any, str] = {}, squares: Any = None,
          size: Optional[int] = None, coordinates: bool = True, colors: Dict[str, str] = {},
          flipped: bool = False, borders: bool = False, style: Optional[str] = None,
          pieces: str = "montreal") -> SvgWrapper:
    """The SVG of a board, as chess.svg.board gives it, drawn by fenvista.

    The keywords are chess.svg.board's: flipped turns the board round from
    orientation; size None leaves the SVG without width and height. pieces
    is fenvista's piece set. See fenvista.board for every keyword.
    """
    if not isinstance(flipped, (bool, int)):
        raise TypeError(f"flipped: True or False, not {type(flipped).__name__}")
    if isinstance(orientation, (bool, int)) and not isinstance(orientation, str):
        orientation = bool(orientation) ^ bool(flipped)
    elif isinstance(orientation, str) and flipped:
        orientation = {"white": "black", "black": "white"}.get(orientation, orientation)
    job = _job(board, orientation=orientation, lastmove=lastmove, check=check, arrows=arrows, fill=fill,
               squares=squares, size=size, coordinates=coordinates, colors=colors, borders=borders, style=style,
               pieces=pieces, format="svg", scalable=size is None)
    return SvgWrapper(job.finish(_default()._engine.render(job.request, job.file_name)))
