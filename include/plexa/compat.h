// Interpreter calls newer than the oldest supported Python (3.11).
// Each block disappears once the headers provide the real call.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x030C0000
// Returns a new reference to the pending exception (or null) and clears it.
static inline PyObject* PyErr_GetRaisedException(void)
{
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (type == NULL) {
        return NULL;
    }
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != NULL && value != NULL) {
        PyException_SetTraceback(value, tb);
    }
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

// Steals a reference to exc (which may be null: that clears the error state).
static inline void PyErr_SetRaisedException(PyObject* exc)
{
    if (exc == NULL) {
        PyErr_Clear();
        return;
    }
    PyObject* type = (PyObject*)Py_TYPE(exc);
    Py_INCREF(type);
    PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}
#endif

#if PY_VERSION_HEX < 0x030D0000
// 1 with a new reference in *pobj, 0 with null when the referent died,
// -1 with TypeError when ref is not a weak reference.
static inline int PyWeakref_GetRef(PyObject* ref, PyObject** pobj)
{
    if (ref == NULL || !PyWeakref_Check(ref)) {
        *pobj = NULL;
        PyErr_SetString(PyExc_TypeError, "expected a weakref");
        return -1;
    }
    PyObject* obj = PyWeakref_GET_OBJECT(ref);
    if (obj == Py_None) {
        *pobj = NULL;
        return 0;
    }
    Py_INCREF(obj);
    *pobj = obj;
    return 1;
}
#endif

#if PY_VERSION_HEX < 0x030D0000
// 1 with a new reference in *result, 0 with null when there is no such
// attribute (no AttributeError is made), -1 with another error.
static inline int PyObject_GetOptionalAttrString(PyObject* obj, const char* name,
                                                 PyObject** result)
{
    PyObject* key = PyUnicode_InternFromString(name);
    if (key == NULL) {
        *result = NULL;
        return -1;
    }
    const int found = _PyObject_LookupAttr(obj, key, result);
    Py_DECREF(key);
    return found;
}
#endif
