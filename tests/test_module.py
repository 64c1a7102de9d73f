"""The module's entry, its definition and the conventions every binding shares."""
import importlib
import subprocess
import sys

import numpy as np
import pytest

import ravek_core as rc
from conftest import START


def test_module_identity():
    assert rc.__name__ == "ravek_core"
    assert rc.__doc__
    assert importlib.import_module("ravek_core") is rc
    assert issubclass(rc.RolloutCancelled, Exception)
    assert not issubclass(rc.RolloutCancelled, RuntimeError)
    assert rc.RolloutCancelled.__module__ == "ravek_core"


def test_fresh_interpreter_imports():
    out = subprocess.run([sys.executable, "-c", "import ravek_core; print(ravek_core.pip_counts([0]*26))"],
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "(0, 0)"


@pytest.mark.parametrize("form", [tuple, np.array, lambda b: np.array(b, dtype=np.int16),
                                  lambda b: (x for x in b)])
def test_board_forms(form):
    assert rc.pip_counts(form(START)) == (167, 167)


@pytest.mark.parametrize("values", [START[:25], START + [0], []])
def test_board_length(values):
    with pytest.raises(RuntimeError, match="^Board must have exactly 26 elements$"):
        rc.flip_board(values)


@pytest.mark.parametrize("values", [START[:25] + [3.0], START[:24] + [3.0], START[:25] + [2**31], "x" * 26])
def test_board_element_types(values):
    with pytest.raises(TypeError):
        rc.is_race(values)


def test_named_and_positional_parameters():
    assert rc.pip_counts(board=START) == (167, 167)
    assert rc.check_game_over(board=START) == 0
    with pytest.raises(TypeError):
        rc.is_race(board=START)
    with pytest.raises(TypeError):
        rc.possible_moves(START, 3, die2=1)


def test_docstrings():
    assert rc.flip_board.__doc__.rstrip().endswith("Flip board perspective")
    assert rc.pip_counts.__doc__.rstrip().endswith("Return (player_pips, opponent_pips) for a 26-element board.")
