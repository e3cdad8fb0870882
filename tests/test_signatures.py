"""Every public function, method and constructor of every plexa module has a
signature that inspect can read, the docstrings keep their own text once the
interpreter has taken the signature lines off, and the shipped stubs declare
the same parameters (names, kinds, which have defaults).

Modules are found by walking the installed package, so new ones are covered
as soon as they are built. The stub comparison reads the .pyi files with ast,
so it also runs where mypy (and so stubtest) is not installed."""

import ast
import importlib
import inspect
import os
import pkgutil

import pytest

import plexa

PACKAGE_DIR = os.path.dirname(plexa.__file__)
MODULES = sorted(
    name for _, name, _ in pkgutil.iter_modules(plexa.__path__)
    if not name.startswith("_")
)


def constructible(cls):
    # A type without its own __new__ or __init__ cannot be called (the
    # joystick type: a factory function makes its objects).
    return cls.__new__ is not object.__new__ or cls.__init__ is not object.__init__


def public_callables():
    """(qualified name, object, is method) for every public callable."""
    for module_name in MODULES:
        module = importlib.import_module(f"plexa.{module_name}")
        for name, obj in sorted(vars(module).items()):
            if name.startswith("_") or not callable(obj):
                continue
            if getattr(obj, "__module__", None) != module.__name__:
                continue  # imported from elsewhere
            if isinstance(obj, type):
                if issubclass(obj, BaseException):
                    continue
                if constructible(obj):
                    yield f"{module_name}.{name}", obj, False
                for attr, member in sorted(vars(obj).items()):
                    if not attr.startswith("_") and callable(member):
                        yield f"{module_name}.{name}.{attr}", getattr(obj, attr), True
            else:
                yield f"{module_name}.{name}", obj, False


CALLABLES = list(public_callables())


def runtime_parameters(obj, is_method):
    params = list(inspect.signature(obj).parameters.values())
    # A class method comes bound to its class: its cls is gone already.
    if is_method and not isinstance(getattr(obj, "__self__", None), type):
        params = params[1:]  # self
    return [(p.name, p.kind, p.default is not p.empty) for p in params]


def stub_parameters(args: ast.arguments, drop_first):
    positional = [(a, inspect.Parameter.POSITIONAL_ONLY) for a in args.posonlyargs]
    positional += [(a, inspect.Parameter.POSITIONAL_OR_KEYWORD) for a in args.args]
    defaults = [False] * (len(positional) - len(args.defaults)) + [True] * len(args.defaults)
    result = [(a.arg, kind, d) for (a, kind), d in zip(positional, defaults)]
    if args.vararg:
        result.append((args.vararg.arg, inspect.Parameter.VAR_POSITIONAL, False))
    result += [(a.arg, inspect.Parameter.KEYWORD_ONLY, d is not None)
               for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        result.append((args.kwarg.arg, inspect.Parameter.VAR_KEYWORD, False))
    return result[1:] if drop_first else result


def flatten(body):
    # Version checks in stubs (`if sys.version_info >= ...`) count on every
    # interpreter: only dunder methods sit inside them.
    for node in body:
        if isinstance(node, ast.If):
            yield from flatten(node.body)
            yield from flatten(node.orelse)
        else:
            yield node


def stub_definitions(module_name):
    path = os.path.join(PACKAGE_DIR, f"{module_name}.pyi")
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    names = {}
    for node in flatten(tree.body):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Name):
            for target in node.targets:  # an alias: FontType = Font
                if isinstance(target, ast.Name):
                    names[target.id] = node.value.id
    for name, node in list(names.items()):
        while isinstance(node, str):
            node = names.get(node)
        names[name] = node
    return names


def stub_for(qualified):
    module_name, *path = qualified.split(".")
    definitions = stub_definitions(module_name)
    if definitions is None:
        return None, "no stub file"
    node = definitions.get(path[0])
    if node is None:
        return None, f"{path[0]} missing from {module_name}.pyi"
    if len(path) == 2:
        members = {n.name: n for n in flatten(node.body) if isinstance(n, ast.FunctionDef)}
        if path[1] not in members:
            return None, f"{path[1]} missing from class {path[0]} in {module_name}.pyi"
        return stub_parameters(members[path[1]].args, drop_first=True), None
    if isinstance(node, ast.ClassDef):
        members = {n.name: n for n in flatten(node.body) if isinstance(n, ast.FunctionDef)}
        constructor = members.get("__new__") or members.get("__init__")
        if constructor is None and node.bases:
            return None, "inherited"
        if constructor is None:
            return None, f"class {path[0]} in {module_name}.pyi declares no constructor"
        return stub_parameters(constructor.args, drop_first=True), None
    return stub_parameters(node.args, drop_first=False), None


IDS = [name for name, _, _ in CALLABLES]


@pytest.mark.parametrize("qualified, obj, is_method", CALLABLES, ids=IDS)
def test_signature_is_readable_and_doc_keeps_its_text(qualified, obj, is_method):
    inspect.signature(obj)  # raises ValueError when no signature is found
    doc = obj.__doc__
    if doc is not None:
        assert "\n--\n\n" not in doc, qualified
        assert not doc.startswith("($"), qualified


@pytest.mark.parametrize("qualified, obj, is_method", CALLABLES, ids=IDS)
def test_stubs_declare_the_runtime_parameters(qualified, obj, is_method):
    expected, problem = stub_for(qualified)
    if problem == "no stub file":
        pytest.skip(f"{qualified.split('.')[0]} is typed inline")
    if problem == "inherited":
        # The stub leaves the constructor to its base class; so must the type.
        assert "__new__" not in vars(obj) and "__init__" not in vars(obj), qualified
        return
    assert problem is None, problem
    assert runtime_parameters(obj, is_method) == expected, qualified


def test_the_walk_reaches_extension_functions_methods_and_types():
    names = set(IDS)
    assert {"font.Font", "font.Font.render", "key.name", "surface.Surface.get_at",
            "picformats.load_extended", "base.get_sdl_version"} <= names
