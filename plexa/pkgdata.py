"""Files shipped inside the plexa package."""

import os

_HERE = os.path.dirname(os.path.abspath(__file__))


def getResource(name: str):
    """getResource(name) -> file object

    Open the packaged resource `name` for binary reading.
    """
    path = os.path.normpath(os.path.join(_HERE, name))
    # Resources are files of this folder only; a name must not reach outside.
    if os.path.dirname(path) != _HERE or not os.path.isfile(path):
        raise FileNotFoundError(f"no packaged resource named {name!r}")
    return open(path, "rb")
