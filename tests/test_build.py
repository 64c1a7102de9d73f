"""What the build installs besides the module's code: pybind11's shared state
under internals version 11, and type stubs that name what the module holds,
where type checkers find them, strict-clean."""
import ast
import ctypes
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import ravek_core as rc

MODULE_FILE = pathlib.Path(rc.__file__)
STUB = MODULE_FILE.parent / "ravek_core-stubs" / "__init__.pyi"


def test_pybind11_internals_version_11():
    # The key under which pybind11 keeps its process-wide state carries its
    # internals version: one version only is compiled into the module...
    keys = set(re.findall(rb"__pybind11_internals_v(\d+)_", MODULE_FILE.read_bytes()))
    assert keys == {b"11"}
    # ... and it is the one the loaded module put into the interpreter's state.
    api = ctypes.pythonapi
    api.PyInterpreterState_Get.restype = ctypes.c_void_p
    api.PyInterpreterState_GetDict.argtypes = [ctypes.c_void_p]
    api.PyInterpreterState_GetDict.restype = ctypes.py_object
    state = api.PyInterpreterState_GetDict(api.PyInterpreterState_Get())
    versions = {m.group(1) for k in state if isinstance(k, str)
                for m in [re.match(r"__pybind11_internals_v(\d+)_", k)] if m}
    assert versions == {"11"}


def public(names):
    return {n for n in names if not n.startswith("_")}


def stub_names(body):
    """Names a stub body defines: classes, functions and annotated attributes."""
    names = set()
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
    return public(names)


def test_stub_package_names_everything_the_module_holds():
    # A stub-only package (PEP 561): one copy, not also a .pyi beside the module.
    stub = STUB
    assert stub.is_file() and not MODULE_FILE.with_name("ravek_core.pyi").exists()
    tree = ast.parse(stub.read_text(), filename=str(stub))
    compile(tree, str(stub), "exec")
    assert stub_names(tree.body) == public(dir(rc))
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    for name, node in classes.items():
        cls = getattr(rc, name)
        if issubclass(cls, Exception):
            continue
        assert stub_names(node.body) == public(vars(cls)), name
    assert ast.get_docstring(tree) == rc.__doc__


def mypy(tmp_path, *args):
    """mypy --strict run with this interpreter, so that it looks in this
    environment's site-packages; its report lines, without the summary."""
    pytest.importorskip("mypy")
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-color-output", "--no-error-summary",
                          "--cache-dir", str(tmp_path / "cache"), *args], capture_output=True, text=True,
                         cwd=tmp_path, timeout=300)
    return run.returncode, run.stdout.splitlines()


def test_the_stubs_pass_strict_checking(tmp_path):
    # Checked as a copy: mypy would take site-packages itself as the root of a
    # file given from there.
    copy = tmp_path / "ravek_core-stubs" / "__init__.pyi"
    copy.parent.mkdir()
    copy.write_text(STUB.read_text())
    status, lines = mypy(tmp_path, str(copy))
    assert (status, lines) == (0, [])


def test_a_type_checker_finds_a_wrong_argument_and_nothing_else(tmp_path):
    # A user script as a new user would write it, typed throughout, with the
    # None defaults passed explicitly; one call passes a str for a die.
    script = tmp_path / "user.py"
    script.write_text(textwrap.dedent("""\
        import numpy as np
        import ravek_core as rc

        start: list[int] = [0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0]
        moves = rc.possible_moves(start, 3, 1)
        pips: tuple[int, int] = rc.pip_counts(moves[0])
        decision = rc.cube_decision_1ply([0.7, 0.2, 0.01, 0.1, 0.01])
        doubles: bool = decision.should_double
        db = rc.BearoffDB()
        plans = rc.classify_game_plans_batch(np.array([start], dtype=np.int32))
        e = rc.evaluate_cube_decision(start, 1, rc.CubeOwner.CENTERED, "a.w", "b.w", "c.w", "d.w", "e.w",
                                      bearoff_db=None)
        f = rc.evaluate_cube_decision(start, bearoff_db=db)
        equity: float = e["equity_nd"] + f["equity_nd"]
        bench = rc.ScenarioSet()
        result = rc.td_train(n_games=1, scenarios=None)
        trained = rc.supervised_train(np.array([start]), np.zeros((1, 5), np.float32), benchmark_scenarios=bench)
        rc.possible_moves(start, "3", 1)
        """))
    status, lines = mypy(tmp_path, str(script))
    assert status == 1
    assert len(lines) == 1 and lines[0].startswith("user.py:18: error: Argument 2 to \"possible_moves\" has "
                                                   "incompatible type \"str\"; expected \"SupportsInt\""), lines
