"""The engine's areas include each other only along the allowed arrows.

Each file under engine/<area>/ belongs to a layer (its area, except that cube
theory and match equity form a layer of their own below the strategies: the
strategies' cubeful defaults convert with cl2cf, while a cubeful search in
cube/ stands above them; and MultiPlyStrategy forms the N-ply layer above the
cubeful search, which it calls, while the rest of search/ (pool, caches, move
filters) stands below it). A quoted #include is an arrow from the includer's
layer to the included file's layer.
"""
import re
from pathlib import Path

ENGINE = Path(__file__).resolve().parent.parent / "engine"

CUBE_THEORY_FILES = {
    "cube/cube_info.h",
    "cube/cube_theory.h",
    "cube/cube_theory.cpp",
    "cube/match_equity.h",
    "cube/match_equity.cpp",
}

NPLY_FILES = {
    "search/multiply_strategy.h",
    "search/multiply_strategy.cpp",
}

# Layer -> the layers it may include. Listed in building order.
ALLOWED = {
    "core": set(),
    "nn": {"core"},
    "cube theory": {"core"},
    "strategy": {"core", "nn", "cube theory"},
    "search": {"core", "nn", "cube theory", "strategy"},
    "bearoff": {"core", "nn", "cube theory", "strategy", "search"},
    "cube": {"core", "nn", "cube theory", "strategy", "search", "bearoff"},
    "nply": {"core", "nn", "cube theory", "strategy", "search", "bearoff", "cube"},
    "rollout": {"core", "nn", "cube theory", "strategy", "search", "bearoff", "cube", "nply"},
    "training": {"core", "nn", "cube theory", "strategy", "search", "bearoff", "cube", "nply", "rollout"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def layer_of(relative):
    if relative in CUBE_THEORY_FILES:
        return "cube theory"
    if relative in NPLY_FILES:
        return "nply"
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


def test_the_allowed_arrows_form_no_cycle():
    placed = []
    for layer, uses in ALLOWED.items():
        assert uses <= set(placed), f"{layer} uses a layer listed after it"
        placed.append(layer)


def test_every_area_has_a_layer():
    areas = {p.relative_to(ENGINE).parts[0] for p in engine_files()}
    assert areas <= set(ALLOWED)


def test_includes_follow_the_allowed_arrows():
    found = arrows()
    wrong = [(a, b) for a, b in found if layer_of(b) != layer_of(a) and layer_of(b) not in ALLOWED[layer_of(a)]]
    assert wrong == []
    # The scan sees real arrows, so an empty list above means something.
    assert ("strategy/strategy.cpp", "cube/cube_theory.h") in found
    assert ("strategy/network_eval.h", "nn/network.h") in found
