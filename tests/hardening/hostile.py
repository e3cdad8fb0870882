"""Values an attacker or a careless caller hands to the package.

Each entry is (label, factory); factories make a fresh value per call so no
call sees state left by another.
"""

import io
import math


class Boom(Exception):
    """Raised by the hostile objects below; any ordinary exception will do."""


def _boom(*_args, **_kwargs):
    raise Boom("hostile")


class BadIndex:
    __index__ = _boom
    __int__ = _boom


class BadFloat:
    __float__ = _boom


class BadFspath:
    __fspath__ = _boom


class BadStr:
    __str__ = _boom
    __bytes__ = _boom


class BadBool:
    __bool__ = _boom
    __len__ = _boom


class BadSequence:
    """Claims to be a sequence of four and fails when read."""

    def __len__(self):
        return 4

    __getitem__ = _boom
    __iter__ = _boom


class HugeSequence:
    def __len__(self):
        import sys

        return sys.maxsize

    def __getitem__(self, i):
        return 1


class WrongIndex:
    def __index__(self):
        return "one"


class WrongFspath:
    def __fspath__(self):
        return 5


class BadHash:
    __hash__ = _boom
    __eq__ = _boom


class BadName:
    """A file object whose name cannot be read."""

    def __init__(self):
        self._f = io.BytesIO(b"\x89PNG\r\n\x1a\n" + b"\0" * 64)

    @property
    def name(self):
        raise Boom("name")

    def read(self, n=-1):
        return self._f.read(n)

    def seek(self, *a):
        return self._f.seek(*a)

    def tell(self):
        return self._f.tell()

    def write(self, b):
        return len(b)


class FileLike:
    """A file object whose operations misbehave as configured."""

    name = "hostile.png"

    def __init__(self, read=None, seek=None, tell=None, write=None, data=b"\x89PNG\r\n\x1a\n" + bytes(64)):
        self._f = io.BytesIO(data)
        self._read, self._seek, self._tell, self._write = read, seek, tell, write

    def read(self, n=-1):
        if self._read is None:
            return self._f.read(n)
        return self._read(self._f, n)

    def seek(self, pos, whence=0):
        if self._seek is None:
            return self._f.seek(pos, whence)
        return self._seek(self._f, pos, whence)

    def tell(self):
        if self._tell is None:
            return self._f.tell()
        return self._tell(self._f)

    def write(self, b):
        if self._write is None:
            return len(b)
        return self._write(self._f, b)


def _close():
    from plexa import display

    display.close()


def _reopen():
    from plexa import display

    display.open((8, 8))


def _quit():
    import plexa

    plexa.quit()


def _font_quit():
    from plexa import font

    font.quit()


class Reentrant:
    """A number, a pair and a sequence whose conversion hooks call back into
    plexa (close or reopen the display, quit plexa or the font module) before
    answering with a valid value."""

    def __init__(self, action):
        self._action = action

    def _act(self):
        self._action()

    def __index__(self):
        self._act()
        return 1

    __int__ = __index__

    def __float__(self):
        self._act()
        return 1.0

    def __bool__(self):
        self._act()
        return True

    def __len__(self):
        self._act()
        return 2

    def __getitem__(self, i):
        self._act()
        if not -2 <= i < 2:
            raise IndexError(i)
        return 1

    def __iter__(self):
        self._act()
        return iter((1, 1))

    def __fspath__(self):
        self._act()
        return "reentrant.png"


REENTRANT = [("close", _close), ("reopen", _reopen), ("quit", _quit), ("font-quit", _font_quit)]


def _reentrant():
    values = []
    for label, action in REENTRANT:
        values.append((f"reenter-{label}", lambda action=action: Reentrant(action)))
        # Inside a pair or a colour, where the conversion runs item by item.
        values.append((f"reenter-{label}-pair", lambda action=action: (1, Reentrant(action))))
        values.append((f"reenter-{label}-color",
                       lambda action=action: (Reentrant(action), 2, 3, 255)))
    return values


def _files():
    raising = lambda *a: _boom()  # noqa: E731
    return [
        ("file-read-raises", lambda: FileLike(read=raising)),
        ("file-seek-raises", lambda: FileLike(seek=raising)),
        ("file-tell-raises", lambda: FileLike(tell=raising)),
        ("file-write-raises", lambda: FileLike(write=raising)),
        ("file-read-str", lambda: FileLike(read=lambda f, n: "text")),
        ("file-read-none", lambda: FileLike(read=lambda f, n: None)),
        ("file-read-int", lambda: FileLike(read=lambda f, n: 7)),
        # More than asked, but the stream still ends.
        ("file-read-too-much", lambda: FileLike(read=lambda f, n: (lambda d: d + b"x" * 100 if d else d)(f.read(n)))),
        ("file-read-bytearray", lambda: FileLike(read=lambda f, n: bytearray(f.read(n)))),
        ("file-seek-str", lambda: FileLike(seek=lambda f, p, w: "x")),
        ("file-seek-negative", lambda: FileLike(seek=lambda f, p, w: -5)),
        ("file-seek-huge", lambda: FileLike(seek=lambda f, p, w: 2**65)),
        ("file-tell-str", lambda: FileLike(tell=lambda f: "x")),
        ("file-tell-negative", lambda: FileLike(tell=lambda f: -1)),
        ("file-tell-huge", lambda: FileLike(tell=lambda f: 2**63)),
        ("file-tell-float", lambda: FileLike(tell=lambda f: math.nan)),
        ("file-write-none", lambda: FileLike(write=lambda f, b: None)),
        ("file-write-str", lambda: FileLike(write=lambda f, b: "x")),
        ("file-write-negative", lambda: FileLike(write=lambda f, b: -1)),
        ("file-write-huge", lambda: FileLike(write=lambda f, b: 2**70)),
        ("file-empty", lambda: FileLike(data=b"")),
        ("file-name-raises", BadName),
        ("file-closed", _closed_file),
        ("file-read-only-attr", lambda: type("R", (), {"read": lambda self, n=-1: b""})()),
    ]


def _closed_file():
    f = io.BytesIO(b"x")
    f.close()
    return f


def _scalars():
    return [
        ("None", lambda: None),
        ("-1", lambda: -1),
        ("0", lambda: 0),
        ("True", lambda: True),
        ("2**31-1", lambda: 2**31 - 1),
        ("2**31", lambda: 2**31),
        ("-2**31-1", lambda: -(2**31) - 1),
        ("2**63", lambda: 2**63),
        ("-2**63", lambda: -(2**63)),
        ("2**64", lambda: 2**64),
        ("nan", lambda: math.nan),
        ("inf", lambda: math.inf),
        ("-inf", lambda: -math.inf),
        ("-0.5", lambda: -0.5),
        ("1e300", lambda: 1e300),
        ("complex", lambda: 1j),
        ("empty-str", lambda: ""),
        ("huge-str", lambda: "W" * 100_000),
        ("nul-str", lambda: "a\0b"),
        ("lone-surrogate", lambda: "\ud800"),
        ("surrogate-path", lambda: "/tmp/\udcff.png"),
        ("astral-str", lambda: "\U0001F600" * 3),
        ("bytes", lambda: b"\xff\xfe\0"),
        ("empty-bytes", lambda: b""),
        ("bytearray", lambda: bytearray(b"abc")),
        ("memoryview", lambda: memoryview(b"abcd")),
        ("object", object),
        ("type", lambda: int),
        ("list", lambda: [1, 2, 3, 4]),
        ("dict", lambda: {}),
        ("bad-index", BadIndex),
        ("wrong-index", WrongIndex),
        ("bad-float", BadFloat),
        ("bad-fspath", BadFspath),
        ("wrong-fspath", WrongFspath),
        ("bad-str", BadStr),
        ("bad-bool", BadBool),
        ("bad-sequence", BadSequence),
        ("huge-sequence", HugeSequence),
        ("bad-hash", BadHash),
    ]


def _pairs():
    return [
        ("pair-nan", lambda: (math.nan, math.nan)),
        ("pair-inf", lambda: (math.inf, 1)),
        ("pair-int-max", lambda: (2**31 - 1, 2**31 - 1)),
        ("pair-2**31", lambda: (2**31, 1)),
        ("pair-2**63", lambda: (2**63, 2**63)),
        ("pair-negative", lambda: (-1, -1)),
        ("pair-int-min", lambda: (-(2**31), -(2**31))),
        ("pair-zero", lambda: (0, 0)),
        ("pair-bad-index", lambda: (BadIndex(), 1)),
        ("pair-bad-float", lambda: (BadFloat(), 1)),
        ("pair-str", lambda: ("a", "b")),
        ("five-tuple", lambda: (1, 2, 3, 4, 5)),
        ("rect-nested", lambda: ((1, 2), (3, 4))),
        ("rect-huge", lambda: (2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1)),
        ("rect-negative", lambda: (-(2**31), -(2**31), -1, -1)),
        ("color-over", lambda: (256, -1, 2**63, 0)),
        ("hex-bad", lambda: "#zzzzzz"),
        ("hex-nul", lambda: "#ff\0000"),
    ]


def all_values():
    return _scalars() + _pairs() + _files() + _reentrant()


LABELS = [label for label, _ in all_values()]
