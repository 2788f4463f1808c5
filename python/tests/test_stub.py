import ast
import inspect
import os

import quavel


def stub_names():
    """Top-level names of quavel/__init__.pyi and, for each class, its members."""
    tree = ast.parse(open(os.path.join(os.path.dirname(quavel.__file__), "__init__.pyi")).read())
    top, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {n.name if isinstance(n, ast.FunctionDef) else n.target.id
                                  for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
    return top, members


def test_the_type_hints_describe_the_module_as_it_is():
    top, members = stub_names()
    assert set(quavel.__all__) <= top
    assert all(hasattr(quavel, name) for name in top if name != "Board")
    for name, names in members.items():
        runtime = getattr(quavel, name)
        public = {n for n in dir(runtime) if not n.startswith("_")}
        assert public == {n for n in names if not n.startswith("_")}, name
    # Every public function and class explains itself to help().
    for name in quavel.__all__:
        value = getattr(quavel, name)
        if callable(value):
            assert len(inspect.getdoc(value) or "") > 40, name
