# The documentation site (scripts/build-docs): the Markdown pages of doc/,
# read by MyST, and the Python module's reference from its docstrings
# (sphinx.ext.autodoc on the built module, found through QUAVEL_PYTHONPATH).
import ast
import glob
import os
import re
import sys

from sphinx.errors import ConfigError

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

project = "quavel"
with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
    version = release = re.search(r"project\(quavel VERSION ([0-9.]+)", f.read()).group(1)

extensions = ["myst_parser", "sphinx.ext.autodoc"]
source_suffix = {".md": "markdown"}
# The manual pages are roff (doc/man/*.1), installed as they are.
exclude_patterns = ["man"]
myst_heading_anchors = 3
# A block without a language is shown as it is: runs' text, files, output.
highlight_language = "none"

html_theme = "alabaster"
html_title = "quavel " + version
html_theme_options = {"page_width": "1280px", "body_max_width": "960px", "sidebar_width": "250px",
                      "fixed_sidebar": True}
html_show_sourcelink = False
html_copy_source = False
html_show_copyright = False
# Quotes made typographic, but "--" left as it is: option names stand in prose
# and docstrings (quavel-lab solve --join).
smartquotes_action = "qe"

# --- The Python module, built ------------------------------------------------
module_dir = os.environ.get("QUAVEL_PYTHONPATH")
if not module_dir:
    raise ConfigError("QUAVEL_PYTHONPATH is not set: it names the build tree's python folder, where the "
                      "module quavel is built (scripts/build-docs BUILD_DIR sets it to BUILD_DIR/python)")
# A relative path is taken from the checkout's root (Sphinx reads this file
# from doc/).
module_dir = os.path.join(ROOT, module_dir)
if not glob.glob(os.path.join(module_dir, "quavel", "_quavel*.so")):
    raise ConfigError("%s has no built module quavel (quavel/_quavel*.so): build it first, "
                      "cmake --build %s --target quavel_python (it needs pybind11: scripts/install-deps)"
                      % (module_dir, os.path.dirname(module_dir)))
sys.path.insert(0, module_dir)
try:
    import quavel  # noqa: E402
except ImportError as failure:
    raise ConfigError("the module quavel in %s does not import: %s" % (module_dir, failure))
if os.path.dirname(os.path.abspath(quavel.__file__)) != os.path.join(module_dir, "quavel"):
    raise ConfigError("quavel was imported from %s, not from %s" % (quavel.__file__, module_dir))

# The docstrings are plain text that help() shows as well: `name` is code.
default_role = "literal"
autodoc_member_order = "bysource"

# The signatures shown are the type hints' (quavel/__init__.pyi, beside the
# module), where pybind11's own would show C++ types (a seed as object, the
# classes as quavel._quavel.X).


def _stub_signatures():
    path = os.path.join(os.path.dirname(quavel.__file__), "__init__.pyi")
    with open(path) as f:
        tree = ast.parse(f.read())
    aliases = {node.targets[0].id: node.value for node in tree.body
               if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name)}

    class Expand(ast.NodeTransformer):
        def visit_Name(self, node):
            return aliases.get(node.id, node)

    def signature(function, drop_self):
        function = Expand().visit(function)
        arguments = function.args
        if drop_self:
            arguments.args = arguments.args[1:]
        returns = ast.unparse(function.returns) if function.returns is not None else None
        return "(%s)" % ast.unparse(arguments), None if returns == "None" else returns

    signatures, defined, used = {}, set(), set()
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            signatures["quavel." + node.name] = signature(node, False)
        elif isinstance(node, ast.ClassDef):
            defined.add(node.name)
            for member in node.body:
                if isinstance(member, ast.AnnAssign):  # a read-only value, such as Parameters.NROW
                    signatures["quavel.%s.%s" % (node.name, member.target.id)] = ("()", ast.unparse(member.annotation))
                if not isinstance(member, ast.FunctionDef):
                    continue
                static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in member.decorator_list)
                name = "quavel.%s" % node.name if member.name == "__init__" else "quavel.%s.%s" % (node.name, member.name)
                sig, returns = signature(member, not static)
                signatures[name] = (sig, None if member.name == "__init__" else returns)
    # The names the annotations use that are not the module's own: Python's,
    # numpy's and pandas' types, which this site does not document.
    for node in ast.walk(Expand().visit(tree)):
        if isinstance(node, ast.arg) and node.annotation is not None or isinstance(node, ast.FunctionDef):
            annotation = node.annotation if isinstance(node, ast.arg) else node.returns
            for part in ast.walk(annotation) if annotation is not None else []:
                if isinstance(part, (ast.Name, ast.Attribute)):
                    used.add(ast.unparse(part))
    return signatures, sorted(used - defined - {"None"})


_signatures, _foreign_types = _stub_signatures()
nitpick_ignore = [("py:class", name) for name in _foreign_types]


def _signature_from_stub(app, what, name, obj, options, signature, return_annotation):
    if name in _signatures:
        return _signatures[name]
    return None


def setup(app):
    app.connect("autodoc-process-signature", _signature_from_stub)
