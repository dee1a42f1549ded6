from typing import Any, Dict, Iterable, Optional, Union

from . import ArrowArg, BoardArg, MoveArg, Square, SquaresArg

class SvgWrapper(str):
    def _repr_svg_(self) -> SvgWrapper: ...

class Arrow:
    tail: Square
    head: Square
    color: str
    def __init__(self, tail: Square, head: Square, *, color: str = "green") -> None: ...

def board(board: BoardArg = None, *, orientation: Union[bool, str] = True, lastmove: MoveArg = None,
          check: Optional[Square] = None, arrows: Iterable[ArrowArg] = [], fill: Dict[Square, str] = {},
          squares: SquaresArg = None, size: Optional[int] = None, coordinates: bool = True,
          colors: Dict[str, str] = {}, flipped: bool = False, borders: bool = False, style: Optional[str] = None,
          pieces: str = "montreal") -> SvgWrapper: ...
