"""Fails when a public name of a plexa module is missing from the built
documentation (the html build's objects.inv)."""

import importlib
import inspect
import sys

from sphinx.util.inventory import InventoryFile

MODULES = ["arrayport", "audio", "base", "constants", "display", "draw", "event", "font",
           "gamepad", "image", "interop", "joystick", "key", "mask", "mouse", "music",
           "picformats", "pinning", "pkgdata", "rect", "sprite", "surface", "time"]


def public_names(module):
    for name, value in vars(module).items():
        if name.startswith("_") or inspect.ismodule(value):
            continue
        # Names a pure-Python module imported from elsewhere are not its own.
        owner = inspect.getmodule(value)
        if owner is not None and owner is not module:
            continue
        yield name, value


def main(inventory_path: str) -> int:
    with open(inventory_path, "rb") as f:
        inventory = InventoryFile.load(f, "", lambda base, uri: uri)
    documented = {name for entries in inventory.values() for name in entries}
    missing = []
    for short in MODULES:
        module = importlib.import_module(f"plexa.{short}")
        for name, value in public_names(module):
            qualified = f"plexa.{short}.{name}"
            if qualified not in documented:
                missing.append(qualified)
            elif inspect.isclass(value) and not (
                    name != value.__name__ and getattr(module, value.__name__, None) is value):
                # Aliases (FontType) are documented once, under the class's own name.
                for member in vars(value):
                    if not member.startswith("_") and f"{qualified}.{member}" not in documented:
                        missing.append(f"{qualified}.{member}")
    for name in missing:
        print(f"not documented: {name}", file=sys.stderr)
    print(f"documentation covers the public names of {len(MODULES)} modules"
          + (f", except {len(missing)}" if missing else ""))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
