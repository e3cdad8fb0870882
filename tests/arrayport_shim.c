/* Calls an arrayport capsule slot and hands back what it returned together
   with the exception it left pending, so that a test can check both (a
   ctypes.PYFUNCTYPE call raises the exception and loses the return value).
   Loaded with ctypes.PyDLL: the interpreter lock is held throughout. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

typedef PyObject* (*new_fn)(PyObject*, void*);
typedef PyObject* (*object_fn)(PyObject*);
typedef int (*status_fn)(PyObject*);

/* New reference to the pending exception (None when there is none); clears it. */
static PyObject* take_pending(void)
{
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (type == NULL) {
        Py_RETURN_NONE;
    }
    PyErr_NormalizeException(&type, &value, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

/* (returned null?, result or None, exception or None) */
static PyObject* object_outcome(PyObject* result)
{
    PyObject* exc = take_pending();
    int is_null = result == NULL;
    if (is_null) {
        result = Py_NewRef(Py_None);
    }
    return Py_BuildValue("(ONN)", is_null ? Py_True : Py_False, result, exc);
}

PyObject* arrayport_shim_new(void* fn, PyObject* obj, void* get_buffer)
{
    return object_outcome(((new_fn)fn)(obj, get_buffer));
}

PyObject* arrayport_shim_object(void* fn, PyObject* obj)
{
    return object_outcome(((object_fn)fn)(obj));
}

/* (status, exception or None) */
PyObject* arrayport_shim_status(void* fn, PyObject* obj)
{
    int status = ((status_fn)fn)(obj);
    return Py_BuildValue("(iN)", status, take_pending());
}
