"""A module docstring."""
import os
from typing import Iterable

CONSTANT = 42


class Shape:
    """A shape."""

    def __init__(self, name: str, sides: int = 3) -> None:
        self.name = name
        self.sides = sides

    @property
    def label(self):
        return f"{self.name} has {self.sides} sides"  # f-string


async def walk(paths: Iterable[str]) -> list[int]:
    out = [len(p) for p in paths if p and not p.startswith("#")]
    try:
        await something()
    except (ValueError, KeyError) as e:
        raise RuntimeError("bad\n") from e
    finally:
        print(None, True, 0x1F, 3.5j, os.sep)
    return out


lambda x: x ** 2
