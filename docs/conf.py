# Sphinx configuration for plexa's documentation. Built by the test command
# with warnings as errors, against the installed package.
import plexa

project = "plexa"
author = "the plexa developers"
copyright = "2026, the plexa developers"
version = release = plexa.__version__

extensions = ["sphinx.ext.autodoc", "sphinx.ext.doctest"]
autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "undoc-members": True}
# The stubs hold the types; the runtime signatures come from __text_signature__.
autodoc_typehints = "none"
html_theme = "alabaster"
html_static_path: list[str] = []
exclude_patterns = ["_build"]

# Doctest blocks run headless, like the test suite. A block that needs a
# module (or a name) this build lacks says so with :skipif: lacks(...).
doctest_global_setup = """
import os
os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")

def lacks(*names):
    import importlib
    for name in names:
        module, *attrs = name.split(".")
        try:
            obj = importlib.import_module("plexa." + module)
        except ImportError:
            return True
        for attr in attrs:
            obj = getattr(obj, attr, None)
            if obj is None:
                return True
    return False

def lacks_numpy():
    import importlib.util
    return importlib.util.find_spec("numpy") is None
"""
