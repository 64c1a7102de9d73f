"""What the build installs besides the module's code: pybind11's shared state
under internals version 11, and type stubs that name what the module holds."""
import ast
import ctypes
import pathlib
import re

import ravek_core as rc

MODULE_FILE = pathlib.Path(rc.__file__)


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


def test_stub_beside_the_module_names_everything_it_holds():
    stub = MODULE_FILE.with_name("ravek_core.pyi")
    assert stub.is_file()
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
