"""The engine is built in floors, and every include points to its own floor or
one below: a reader who takes the tree bottom-up never meets a name from a
floor above. A quoted #include is an arrow from the includer's area
(engine/<area>/) to the included file's."""
import re
from pathlib import Path

ENGINE = Path(__file__).resolve().parent.parent / "engine"

# Bottom first: each area may include itself and the areas listed before it.
FLOORS = ["core", "runtime", "cube", "nn", "strategy", "bearoff", "search", "rollout", "analysis", "training"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def area(relative):
    return relative.split("/", 1)[0]


def engine_files():
    return sorted(p for p in ENGINE.rglob("*") if p.suffix in (".h", ".cpp"))


def arrows():
    """(includer, included) engine-relative paths of every quoted include."""
    found = []
    for path in engine_files():
        for name in INCLUDE.findall(path.read_text()):
            for candidate in (ENGINE / name, path.parent / name):
                if candidate.is_file():
                    found.append((path.relative_to(ENGINE).as_posix(), candidate.relative_to(ENGINE).as_posix()))
                    break
            else:
                raise AssertionError(f"{path}: #include \"{name}\" is not an engine file")
    return found


def test_every_area_is_a_floor():
    assert {area(p.relative_to(ENGINE).as_posix()) for p in engine_files()} == set(FLOORS)


def test_every_include_points_to_its_floor_or_below():
    found = arrows()
    upward = [(a, b) for a, b in found if FLOORS.index(area(b)) > FLOORS.index(area(a))]
    assert upward == []
    # The scan sees real arrows, so an empty list above means something.
    assert ("strategy/strategy.cpp", "cube/cube_theory.h") in found
    assert ("search/multiply_strategy.cpp", "search/cubeful_search.h") in found
