// The ArrayPort type: passes a parent's memory on through the buffer protocol,
// the version-3 array interfaces and its own raw/write accessors. Every
// acquisition is one extended buffer record, filled by the port's getter and
// given back through base's release slot.
#include "array_port.hpp"

#include "plexa/api/base.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace plexa::arrayport {
namespace {

struct ArrayPortObject {
    PyObject_HEAD
    PyObject* obj;               // the parent; null only for capsule-made ports
    ExtendedBuffer* cached_view; // owned; null until first needed
    BufferGetter get_buffer;
    PyObject* attr_dict;
    PyObject* weak_refs;
};

ArrayPortObject* as_port(PyObject* self) noexcept
{
    return reinterpret_cast<ArrayPortObject*>(self);
}

// ---- records ---------------------------------------------------------------

// Memory of a record that holds nothing yet: only freed.
struct RecordFree {
    void operator()(ExtendedBuffer* record) const noexcept { PyMem_Free(record); }
};
using RecordMemory = std::unique_ptr<ExtendedBuffer, RecordFree>;

// Gives a filled record back through base and frees it. Release paths cannot
// report, so a failure here (base's table unset) is written as unraisable.
void give_back(ExtendedBuffer* record) noexcept
{
    const int status = guarded(
        [&] {
            api::base_release_buffer(record);
            return 0;
        },
        -1);
    if (status < 0) {
        PyErr_WriteUnraisable(nullptr);
    }
    PyMem_Free(record);
}

struct RecordRelease {
    void operator()(ExtendedBuffer* record) const noexcept { give_back(record); }
};
// A record that a getter filled successfully.
using HeldRecord = std::unique_ptr<ExtendedBuffer, RecordRelease>;

RecordMemory allocate_record(PyObject* consumer)
{
    RecordMemory record{static_cast<ExtendedBuffer*>(PyMem_Malloc(sizeof(ExtendedBuffer)))};
    if (!record) {
        PyErr_NoMemory();
        throw PyErrOccurred{};
    }
    *record = ExtendedBuffer{};
    record->consumer = consumer;
    return record;
}

// One acquisition from the port's getter; on failure nothing is held.
HeldRecord acquire(ArrayPortObject* port, int flags)
{
    RecordMemory memory = allocate_record(reinterpret_cast<PyObject*>(port));
    if (port->get_buffer(port->obj, memory.get(), flags) != 0) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "buffer getter failed without an exception");
        }
        throw PyErrOccurred{};
    }
    return HeldRecord{memory.release()};
}

// The field is cleared before the release, which may run Python code that
// looks at this port again.
void drop_cached(ArrayPortObject* port) noexcept
{
    if (ExtendedBuffer* record = std::exchange(port->cached_view, nullptr)) {
        give_back(record);
    }
}

// Returns the cached record (borrowed from the port), acquiring it if needed.
ExtendedBuffer* cached(ArrayPortObject* port)
{
    while (port->cached_view == nullptr) {
        HeldRecord record = acquire(port, PyBUF_RECORDS_RO);
        // A hook run by the getter may have filled the cache meanwhile: keep
        // that one and give ours back, or one of the two would never be released.
        if (port->cached_view == nullptr) {
            port->cached_view = record.release();
        }
    }
    return port->cached_view;
}

// Fields a consumer sees; obj, internal and the record's extras stay behind.
void copy_layout(Py_buffer& to, const Py_buffer& from) noexcept
{
    to.buf = from.buf;
    to.len = from.len;
    to.readonly = from.readonly;
    to.itemsize = from.itemsize;
    to.format = from.format;
    to.ndim = from.ndim;
    to.shape = from.shape;
    to.strides = from.strides;
    to.suboffsets = from.suboffsets;
}

// ---- getters ---------------------------------------------------------------

int dying_get_buffer(PyObject* obj, ExtendedBuffer* record, int /*flags*/) noexcept
{
    record->view.obj = nullptr;
    PyObject* port = record->consumer;
    if (obj == nullptr) {
        PyErr_Format(PyExc_RuntimeError,
                     "Attempted buffer export on <%s at %p, parent=<NULL>> while deallocating it",
                     Py_TYPE(port)->tp_name, static_cast<void*>(port));
    } else {
        PyErr_Format(PyExc_RuntimeError,
                     "Attempted buffer export on <%s at %p, parent=<%s at %p>> while deallocating it",
                     Py_TYPE(port)->tp_name, static_cast<void*>(port), Py_TYPE(obj)->tp_name,
                     static_cast<void*>(obj));
    }
    return -1;
}

// A new reference to dict[key] (exact str key), empty when absent.
Ref lookup(PyObject* dict, const char* key)
{
    Ref name = require(Ref::steal(PyUnicode_FromString(key)));
    PyObject* value = PyDict_GetItemWithError(dict, name.get());
    if (value == nullptr && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    return Ref::take(value);
}

void dict_parent_release(ExtendedBuffer* outer) noexcept
{
    auto* inner = static_cast<ExtendedBuffer*>(outer->view.internal);
    PyObject* parent = outer->view.obj;
    // The hook runs with no exception pending (this release may come from a
    // failure on its way to the caller, or from a deallocation during
    // unwinding) and its own errors are never reported.
    PyObject* pending = PyErr_GetRaisedException();
    const int status = guarded(
        [&] {
            if (inner->view.obj == nullptr) {
                return 0;
            }
            Ref dict = Ref::take(inner->view.obj);
            if (Ref after = lookup(dict.get(), "after")) {
                Ref ignored = require(Ref::steal(
                    PyObject_CallOneArg(after.get(), parent != nullptr ? parent : Py_None)));
            }
            return 0;
        },
        -1);
    if (status < 0) {
        PyErr_Clear();
    }
    outer->view.internal = nullptr;
    give_back(inner);
    outer->view.obj = nullptr;
    Py_XDECREF(parent);
    PyErr_SetRaisedException(pending);
}

int dict_parent_get_buffer(PyObject* dict, ExtendedBuffer* outer, int flags) noexcept
{
    return guarded(
        [&] {
            outer->view.obj = nullptr;
            RecordMemory memory = allocate_record(outer->consumer);
            if (api::base_dict_get_buffer(memory.get(), dict, flags) != 0) {
                throw PyErrOccurred{};
            }
            HeldRecord inner{memory.release()};
            Ref parent = lookup(dict, "parent");
            if (!parent) {
                parent = Ref::take(Py_None);
            }
            if (Ref before = lookup(dict, "before")) {
                Ref ignored =
                    require(Ref::steal(PyObject_CallOneArg(before.get(), parent.get())));
            }
            inner->view.obj = Py_NewRef(dict);
            copy_layout(outer->view, inner->view);
            outer->view.obj = parent.release();
            outer->release_callback = dict_parent_release;
            outer->view.internal = inner.release();
            return 0;
        },
        -1);
}

Ref make_port(PyTypeObject* type, PyObject* obj, BufferGetter get_buffer)
{
    Ref self = require(Ref::steal(type->tp_alloc(type, 0)));
    ArrayPortObject* port = as_port(self.get());
    port->obj = Py_XNewRef(obj);
    port->get_buffer = get_buffer;
    return self;
}

// ---- attributes and methods ------------------------------------------------

PyObject* parent_of(PyObject* self)
{
    PyObject* parent = cached(as_port(self))->view.obj;
    return Py_NewRef(parent != nullptr ? parent : Py_None);
}

Ref port_length(PyObject* self)
{
    ArrayPortObject* port = as_port(self);
    Ref value = Ref::steal(PyLong_FromSsize_t(cached(port)->view.len));
    if (!value) {
        drop_cached(port);
        throw PyErrOccurred{};
    }
    return value;
}

Ref port_raw(PyObject* self)
{
    ArrayPortObject* port = as_port(self);
    ExtendedBuffer* record = cached(port);
    if (!PyBuffer_IsContiguous(&record->view, 'A')) {
        // Dropped so that the next use acquires afresh.
        drop_cached(port);
        raise(PyExc_ValueError, "the bytes are not contiguous");
    }
    Ref bytes = Ref::steal(
        PyBytes_FromStringAndSize(static_cast<const char*>(record->view.buf), record->view.len));
    if (!bytes) {
        drop_cached(port);
        throw PyErrOccurred{};
    }
    return bytes;
}

PyObject* port_dict(PyObject* self)
{
    ArrayPortObject* port = as_port(self);
    if (port->attr_dict == nullptr) {
        port->attr_dict = require(PyDict_New());
    }
    return Py_NewRef(port->attr_dict);
}

// Export is base_buffer_interface or base_buffer_struct.
template <PyObject* (*Export)(ExtendedBuffer*)>
PyObject* port_array_interface(PyObject* self)
{
    ArrayPortObject* port = as_port(self);
    ExtendedBuffer* record = cached(port);
    PyObject* result = nullptr;
    try {
        result = Export(record);
    } catch (const PyErrOccurred&) {
    }
    if (result == nullptr) {
        drop_cached(port);
        throw PyErrOccurred{};
    }
    return result;
}

PyObject* port_write(PyObject* self, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"buffer", "offset", nullptr};
    const char* data = nullptr;
    Py_ssize_t size = 0;
    Py_ssize_t offset = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s#|n", const_cast<char**>(keywords), &data,
                                     &size, &offset)) {
        throw PyErrOccurred{};
    }
    HeldRecord record = acquire(as_port(self), PyBUF_RECORDS);
    const Py_buffer& view = record->view;
    if (!PyBuffer_IsContiguous(&view, 'A')) {
        raise(PyExc_ValueError, "the ArrayPort bytes are not contiguous");
    }
    // A getter that ignored the writable request must not lead to a write
    // into memory its owner declared read-only.
    if (view.readonly) {
        raise(PyExc_BufferError, "the ArrayPort buffer is read-only");
    }
    if (size > view.len) {
        raise(PyExc_ValueError, "'buffer' object length is too large");
    }
    // size <= len here, so len - size cannot overflow.
    if (offset < 0 || offset > view.len - size) {
        raise(PyExc_IndexError, "'offset' is out of range");
    }
    if (size > 0) {
        std::memmove(static_cast<char*>(view.buf) + offset, data, static_cast<std::size_t>(size));
    }
    return none();
}

Ref port_repr(PyObject* self)
{
    return require(Ref::steal(PyUnicode_FromFormat("<ArrayPort(%zd)>", cached(as_port(self))->view.len)));
}

// ---- type slots ------------------------------------------------------------

PyObject* port_repr_slot(PyObject* self) noexcept
{
    return guarded([&] { return port_repr(self).release(); }, nullptr);
}

PyObject* port_new(PyTypeObject* type, PyObject* args, PyObject* /*kwargs*/) noexcept
{
    return guarded(
        [&] {
            PyObject* parent = nullptr;
            if (!PyArg_ParseTuple(args, "O:ArrayPort", &parent)) {
                throw PyErrOccurred{};
            }
            const BufferGetter get_buffer =
                PyDict_Check(parent) ? dict_parent_get_buffer : api::base_object_get_buffer_fn();
            return make_port(type, parent, get_buffer).release();
        },
        nullptr);
}

// Drops the cached view of a dying port. The release may run hooks that
// reach the port through a borrowed pointer; a temporary reference keeps
// their reference traffic from starting a second deallocation (which, for a
// subclass, would also release its type twice). False when such a hook kept
// the port: it then stays allocated, and dead.
bool drop_cached_while_dying(PyObject* self) noexcept
{
    Py_SET_REFCNT(self, 1);
    drop_cached(as_port(self));
    if (Py_REFCNT(self) == 1) {
        Py_SET_REFCNT(self, 0);
        return true;
    }
    Py_SET_REFCNT(self, Py_REFCNT(self) - 1);
    // A subclass's deallocation releases the type once we return; the
    // object that lives on needs that reference.
    if (PyType_HasFeature(Py_TYPE(self), Py_TPFLAGS_HEAPTYPE)) {
        Py_INCREF(Py_TYPE(self));
    }
    return false;
}

void port_dealloc(PyObject* self) noexcept
{
    ArrayPortObject* port = as_port(self);
    // A port kept alive by a hook (see drop_cached_while_dying) ends here
    // when it is released again: its acquisitions can only fail, and
    // nothing it still holds is safe to release under a borrowed pointer.
    if (port->get_buffer == dying_get_buffer) {
        // A subclass's deallocation tracks the object again before calling
        // us; left tracked, the collector would visit it after its type died.
        PyObject_GC_UnTrack(self);
        return;
    }
    port->get_buffer = dying_get_buffer;
    PyObject_GC_UnTrack(self);
    // Before any hook can run: a weak reference must never hand out an
    // object whose memory is about to be freed.
    if (port->weak_refs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    if (!drop_cached_while_dying(self)) {
        return;
    }
    Py_CLEAR(port->obj);
    Py_CLEAR(port->attr_dict);
    Py_TYPE(self)->tp_free(self);
}

int port_traverse(PyObject* self, visitproc visit, void* arg) noexcept
{
    ArrayPortObject* port = as_port(self);
    Py_VISIT(port->obj);
    if (ExtendedBuffer* record = port->cached_view) {
        Py_VISIT(record->view.obj);
        // A dictionary parent's inner record holds the dictionary once more;
        // unvisited, that reference would keep any cycle through it alive.
        if (record->release_callback == dict_parent_release) {
            Py_VISIT(static_cast<ExtendedBuffer*>(record->view.internal)->view.obj);
        }
    }
    Py_VISIT(port->attr_dict);
    return 0;
}

int port_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept
{
    return guarded(
        [&] {
            view->obj = nullptr;
            // Each export has a record of its own, independent of the cached view.
            HeldRecord record = acquire(as_port(self), flags);
            copy_layout(*view, record->view);
            view->internal = record.release();
            // Consumers hold the port, never the parent.
            view->obj = Py_NewRef(self);
            return 0;
        },
        -1);
}

void port_releasebuffer(PyObject* /*self*/, Py_buffer* view) noexcept
{
    if (auto* record = static_cast<ExtendedBuffer*>(std::exchange(view->internal, nullptr))) {
        give_back(record);
    }
}

// ---- tables ----------------------------------------------------------------

PyMethodDef port_methods[] = {
    {"write", as_pycfunction(method_kwargs<port_write>), METH_VARARGS | METH_KEYWORDS,
     "write($self, buffer, offset=0)\n--\n\n" "write(buffer, offset=0)\nWrite raw bytes to object buffer."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef port_getset[] = {
    {"__array_struct__", getter<port_array_interface<api::base_buffer_struct>>, nullptr,
     "Version 3 array interface, C level", nullptr},
    {"__array_interface__", getter<port_array_interface<api::base_buffer_interface>>, nullptr,
     "Version 3 array interface, Python level", nullptr},
    {"parent", getter<parent_of>, nullptr,
     "parent -> Surface\nparent -> parent\nReturn wrapped exporting object.", nullptr},
    {"__dict__", getter<port_dict>, nullptr, "The object's attribute dictionary, read-only",
     nullptr},
    {"raw", getter<port_raw>, nullptr,
     "raw -> bytes\nA copy of the exported buffer as a single block of bytes.", nullptr},
    {"length", getter<port_length>, nullptr,
     "length -> int\nThe size, in bytes, of the exported buffer.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyBufferProcs port_as_buffer = {
    .bf_getbuffer = port_getbuffer,
    .bf_releasebuffer = port_releasebuffer,
};

// Both capsule queries refuse anything but an ArrayPort the same way.
ArrayPortObject* checked_port(PyObject* obj)
{
    if (obj == nullptr) {
        raise(PyExc_SystemError, "null object passed to an arrayport slot");
    }
    if (!PyObject_TypeCheck(obj, &array_port_type)) {
        raise_format(PyExc_TypeError, "Expected a ArrayPort object: got %s instance instead",
                     Py_TYPE(obj)->tp_name);
    }
    return as_port(obj);
}

}  // namespace

PyTypeObject array_port_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.arrayport.ArrayPort",
    .tp_basicsize = sizeof(ArrayPortObject),
    .tp_itemsize = 0,
    .tp_dealloc = port_dealloc,
    .tp_repr = port_repr_slot,
    .tp_as_buffer = &port_as_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = arrayport_type_doc,
    .tp_traverse = port_traverse,
    .tp_weaklistoffset = offsetof(ArrayPortObject, weak_refs),
    .tp_methods = port_methods,
    .tp_getset = port_getset,
    .tp_dictoffset = offsetof(ArrayPortObject, attr_dict),
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = port_new,
    .tp_free = PyObject_GC_Del,
};

PyObject* arrayport_new(PyObject* obj, BufferGetter get_buffer) noexcept
{
    return guarded(
        [&] {
            if (get_buffer == nullptr) {
                if (obj == nullptr) {
                    raise(PyExc_ValueError,
                          "One of arguments 'obj' or 'get_buffer' is required: both NULL instead");
                }
                // No dictionary test here: callers that want one pass its getter.
                get_buffer = api::base_object_get_buffer_fn();
            }
            return make_port(&array_port_type, obj, get_buffer).release();
        },
        nullptr);
}

PyObject* arrayport_get_parent(PyObject* obj) noexcept
{
    return guarded(
        [&] {
            checked_port(obj);
            return parent_of(obj);
        },
        nullptr);
}

int arrayport_trip(PyObject* obj) noexcept
{
    return guarded(
        [&] {
            cached(checked_port(obj));
            return 0;
        },
        -1);
}

}  // namespace plexa::arrayport
