"""ctypes access to the capsule tables, shared by the C-level tests."""

import ctypes

_api = ctypes.pythonapi
_api.PyCapsule_GetPointer.restype = ctypes.c_void_p
_api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
_api.PyCapsule_GetName.restype = ctypes.c_char_p
_api.PyCapsule_GetName.argtypes = [ctypes.py_object]
_api.PyCapsule_New.restype = ctypes.py_object
_api.PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]

SDL = ctypes.CDLL("libSDL2-2.0.so.0")


def capsule_name(module):
    return _api.PyCapsule_GetName(module._PLEXA_C_API).decode()


def slots(module):
    """The module's slot table as an array of addresses."""
    name = f"{module.__name__}._PLEXA_C_API".encode()
    address = _api.PyCapsule_GetPointer(module._PLEXA_C_API, name)
    return (ctypes.c_void_p * 32).from_address(address)


def slot(module, index, restype, *argtypes):
    """A slot as a callable that keeps the interpreter lock and raises the
    exception the slot leaves set."""
    return ctypes.PYFUNCTYPE(restype, *argtypes)(slots(module)[index])


def new_capsule(name: bytes, address=1):
    return _api.PyCapsule_New(address, name, None)
