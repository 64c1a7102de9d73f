"""The module's entry, its definition and the conventions every binding shares."""
import importlib
import os
import subprocess
import sys
from decimal import Decimal
from fractions import Fraction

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


def test_fork_during_first_use_of_the_pool_in_another_thread():
    # Each run is a fresh process, so each fork races a real first use; a hung
    # child is killed by the script and counts as a failure. Before the pool
    # was made at load, about two runs in three hung.
    script = os.path.join(os.path.dirname(__file__), "fork_first_use.py")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for _ in range(20):
        run = subprocess.run([sys.executable, script], env=env, capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr


# Arguments (after self) that each method of the module's classes accepts, so
# that a refusal can only come from `self`.
METHOD_ARGS = {
    "evaluate_board": (START, START), "select_nn_idx": (START,),
    "save_weights": ("{tmp}/w.bin",), "load_weights": ("{tmp}/w.bin",), "n_hidden": (), "n_inputs": (),
    "load": ("{tmp}/db.bin",), "save": ("{tmp}/db.bin",), "generate": (), "is_loaded": (),
    "is_bearoff": (START,), "lookup_probs": (START,), "lookup_epc": (START,), "get_mean_rolls": (START,),
    "n_plies": (), "clear_cache": (), "cache_size": (), "cache_hits": (), "cache_misses": (),
    "set_cache_enabled": (True,), "cache_enabled": (), "best_move_index": ([START], START), "filter_chain": (),
    "avg_ppg": (), "reserve": (4,), "size": (), "__len__": (), "score": (),
    "add": (START, 3, 1, [], []), "is_set": (), "is_rollout": (),
    "config": (), "clear_internal_caches": (), "cancel": (), "reset_cancel": (), "is_cancelled": (),
    "set_move_filter": (rc.PubEval(),), "rollout_position": (START,), "set_seed": (1,),
    "cubeful_evaluate_board": (START, START, 1, rc.CubeOwner.CENTERED), "cube_decision": (START, 1, rc.CubeOwner.CENTERED),
    "__repr__": (), "__int__": (), "__index__": (), "__hash__": (), "__getstate__": (), "__eq__": (0,),
}
# Not uses of an object: the binding library's interoperability hook, and
# __setstate__, which initialises an object like __init__.
NOT_USES = {"_pybind11_conduit_v1_", "__setstate__"}


def module_classes():
    return [c for c in vars(rc).values() if isinstance(c, type) and not issubclass(c, BaseException)]


def instance_methods(cls):
    """(name, function) of every method and property getter/setter a class defines."""
    for name, attr in vars(cls).items():
        class_level = isinstance(attr, (staticmethod, cls)) or type(attr).__name__ == "pybind11_static_property"
        if name in NOT_USES or class_level:
            continue
        if isinstance(attr, property):
            yield name + ".fget", attr.fget, ()
            if attr.fset is not None:
                yield name + ".fset", attr.fset, (getattr(cls(), name),)
        elif callable(attr) and (not name.startswith("__") or name in METHOD_ARGS):
            assert name in METHOD_ARGS, f"{cls.__name__}.{name}: add its arguments to METHOD_ARGS"
            yield name, attr, METHOD_ARGS[name]


def test_every_method_refuses_none_and_uninitialised_self(tmp_path):
    checked = 0
    for cls in module_classes():
        uninitialised = cls.__new__(cls)
        for name, method, args in instance_methods(cls):
            args = tuple(a.format(tmp=tmp_path) if isinstance(a, str) else a for a in args)
            with pytest.raises(TypeError):
                method(None, *args)
            if name == "__eq__":
                # An enumeration compares by value; one without a value is refused
                # or, depending on the binding library's path, equal to nothing.
                try:
                    assert method(uninitialised, *args) is False
                except TypeError as e:
                    assert "without its __init__" in str(e)
            else:
                with pytest.raises(TypeError, match="without its __init__"):
                    method(uninitialised, *args)
            checked += 1
    assert checked >= 30
    assert os.listdir(tmp_path) == []


def test_uninitialised_objects_are_refused_as_arguments():
    def new(cls):
        return cls.__new__(cls)

    db = rc.BearoffDB()
    with pytest.raises(TypeError, match="without its __init__"):
        rc.NNStrategy(new(rc.NeuralNetwork))
    for base in [new(rc.GamePlanStrategy), new(rc.Strategy), new(rc.BearoffStrategy)]:
        with pytest.raises(TypeError, match="without its __init__"):
            rc.BearoffStrategy(base, db)
    with pytest.raises(TypeError, match="without its __init__"):
        rc.cl2cf_money([0.5, 0.1, 0, 0.1, 0], new(rc.CubeOwner), 0.68)
    with pytest.raises(TypeError, match="without its __init__"):
        rc.PubEval(new(rc.PubEvalWeights))


def test_initialising_after_new_makes_a_usable_object():
    info = rc.CubeInfo.__new__(rc.CubeInfo)
    info.__init__(4, rc.CubeOwner.PLAYER)
    assert (info.cube_value, info.owner) == (4, rc.CubeOwner.PLAYER)


WHOLE = [np.int64(3), np.uint8(3), np.float32(3.0), np.float16(3.0), Fraction(6, 2), Decimal("3")]
CHANGED_BY_INT = [np.float32(3.9), np.float16(3.5), Fraction(7, 2), Decimal("3.5"), np.float32("nan"),
                  np.float32("inf"), np.complex64(3), 3.0, np.float64(3.0)]


@pytest.mark.parametrize("value", WHOLE)
def test_whole_numbers_convert_to_int_arguments(value):
    assert rc.possible_moves(START, value, 1) == rc.possible_moves(START, 3, 1)
    assert rc.BearoffDB.index_to_position(value) == rc.BearoffDB.index_to_position(3)
    assert rc.NeuralNetwork(value, 196, seed=value).n_hidden() == 3


@pytest.mark.parametrize("value", CHANGED_BY_INT)
def test_int_arguments_refuse_what_int_would_change(value):
    # Python floats are refused, whole or not; anything else only when int()
    # would not give back the same number.
    with pytest.raises(TypeError):
        rc.possible_moves(START, value, 1)
    with pytest.raises(TypeError):
        rc.BearoffDB.index_to_position(value)
    with pytest.raises(TypeError):
        rc.NeuralNetwork(4, 196, seed=value)


@pytest.mark.parametrize("dtype", [np.float32, np.float16, np.float64])
def test_float_boards_convert_only_when_whole(dtype):
    whole = np.array(START, dtype=dtype)
    if dtype is np.float64:  # its entries are Python floats
        with pytest.raises(TypeError):
            rc.possible_moves(whole, 3, 1)
    else:
        assert rc.possible_moves(whole, 3, 1) == rc.possible_moves(START, 3, 1)
    with pytest.raises(TypeError):
        rc.is_race(np.full(26, 0.9, dtype=dtype))
    with pytest.raises(TypeError):
        rc.pip_counts(np.array(START, dtype=dtype) + dtype(0.5))
