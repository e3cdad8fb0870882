// plexa.rwobject: SDL streams over file paths and Python file objects.
// SDL reads some of these streams with the interpreter lock released, so
// every callback into Python takes the lock itself.
#include "plexa/api/rwobject.hpp"
#include "plexa/sdl.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>

namespace plexa {
namespace {

// ---- file-object streams -------------------------------------------------------

PyObject* file_of(SDL_RWops* rw) { return static_cast<PyObject*>(rw->hidden.unknown.data1); }

// A stream that met an interrupt (KeyboardInterrupt, SystemExit) calls no
// more Python code: SDL gives up quickly and the interrupt reaches the caller.
char interrupted_tag;
void* const interrupted_mark = &interrupted_tag;

bool interrupted(SDL_RWops* rw) noexcept { return rw->hidden.unknown.data2 == interrupted_mark; }

bool is_interrupt(PyObject* exc) noexcept
{
    return !PyObject_TypeCheck(exc, reinterpret_cast<PyTypeObject*>(PyExc_Exception));
}

// The exception of a failed callback is kept in its thread's state
// dictionary until the caller takes it (rw_take_callback_error) or a new
// stream is made on that thread.
constexpr const char* callback_error_key = "plexa.rwobject.callback_error";

void forget_callback_error() noexcept
{
    PyObject* dict = PyThreadState_GetDict();
    if (dict != nullptr && PyDict_DelItemString(dict, callback_error_key) < 0) {
        PyErr_Clear();
    }
}

// The first failure of an operation is its cause; an interrupt outranks it.
void keep_callback_error(PyObject* exc) noexcept
{
    PyObject* dict = PyThreadState_GetDict();
    if (dict == nullptr) {
        return;
    }
    PyObject* kept = PyDict_GetItemString(dict, callback_error_key);
    if (kept == nullptr || (is_interrupt(exc) && !is_interrupt(kept))) {
        if (PyDict_SetItemString(dict, callback_error_key, exc) < 0) {
            PyErr_Clear();
        }
    }
}

// Hands the pending Python exception to SDL as its error text and keeps it
// for the caller; nothing stays pending for unrelated code.
void fail_to_sdl(SDL_RWops* rw) noexcept
{
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    if (!exc) {
        SDL_SetError("error in Python file object: unknown error");
        return;
    }
    Ref str = Ref::steal(PyObject_Str(exc.get()));
    const char* text = str ? PyUnicode_AsUTF8(str.get()) : nullptr;
    PyErr_Clear();
    SDL_SetError("error in Python file object: %s", text != nullptr ? text : "unknown error");
    if (is_interrupt(exc.get())) {
        rw->hidden.unknown.data2 = interrupted_mark;
    }
    keep_callback_error(exc.get());
}

// Refuses a callback on an interrupted stream, without calling Python.
bool refuse_after_interrupt(SDL_RWops* rw) noexcept
{
    if (!interrupted(rw)) {
        return false;
    }
    SDL_SetError("error in Python file object: interrupted");
    return true;
}

// An integer result of a call; -1 on any failure, with the error pending.
Sint64 int_result(PyObject* result)
{
    Ref owned = Ref::steal(result);
    if (!owned) {
        return -1;
    }
    if (owned.get() == Py_None) {
        return 0;  // some file objects' seek() returns None
    }
    const long long value = PyLong_AsLongLong(owned.get());
    return value == -1 && PyErr_Occurred() ? -1 : value;
}

Sint64 tell(PyObject* file) { return int_result(PyObject_CallMethod(file, "tell", nullptr)); }

Sint64 seek(PyObject* file, Sint64 offset, int whence)
{
    const Sint64 result = int_result(
        PyObject_CallMethod(file, "seek", "(Li)", static_cast<long long>(offset), whence));
    return result == -1 && PyErr_Occurred() ? -1 : 0;
}

Sint64 file_seek(SDL_RWops* rw, Sint64 offset, int whence) noexcept
{
    HoldGil gil;
    if (refuse_after_interrupt(rw)) {
        return -1;
    }
    PyObject* file = file_of(rw);
    if (seek(file, offset, whence) < 0) {
        fail_to_sdl(rw);
        return -1;
    }
    const Sint64 position = tell(file);
    if (position < 0) {
        fail_to_sdl(rw);
    }
    return position;
}

Sint64 file_size(SDL_RWops* rw) noexcept
{
    HoldGil gil;
    if (refuse_after_interrupt(rw)) {
        return -1;
    }
    PyObject* file = file_of(rw);
    const Sint64 here = tell(file);
    Sint64 end = -1;
    if (here >= 0 && seek(file, 0, SEEK_END) == 0) {
        end = tell(file);
        if (end >= 0 && seek(file, here, SEEK_SET) < 0) {
            end = -1;
        }
    }
    if (end < 0) {
        fail_to_sdl(rw);
    }
    return end;
}

// Some decoders ignore short reads and go on to parse the whole buffer they
// asked for: the part not read must never be uninitialised memory.
void zero_tail(void* ptr, size_t got, size_t total) noexcept
{
    if (got < total) {
        std::memset(static_cast<char*>(ptr) + got, 0, total - got);
    }
}

// Copies what one read() call returned; -1 after an error, else the count.
Py_ssize_t read_chunk(PyObject* file, char* out, Py_ssize_t wanted)
{
    Ref chunk = Ref::steal(PyObject_CallMethod(file, "read", "(n)", wanted));
    if (!chunk) {
        return -1;
    }
    if (PyUnicode_Check(chunk.get())) {
        PyErr_SetString(PyExc_TypeError, "read() returned str, expected bytes");
        return -1;
    }
    Py_buffer data;
    if (PyObject_GetBuffer(chunk.get(), &data, PyBUF_SIMPLE) < 0) {
        return -1;
    }
    // A file object that returns more than asked must not overrun SDL's buffer.
    const Py_ssize_t n = data.len < wanted ? data.len : wanted;
    std::memcpy(out, data.buf, static_cast<std::size_t>(n));
    PyBuffer_Release(&data);
    return n;
}

size_t file_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) noexcept
{
    if (size == 0 || maxnum == 0) {
        return 0;
    }
    if (maxnum > static_cast<size_t>(std::numeric_limits<Py_ssize_t>::max()) / size) {
        SDL_SetError("read request too large");
        return 0;
    }
    HoldGil gil;
    const auto total = static_cast<Py_ssize_t>(size * maxnum);
    Py_ssize_t got = 0;
    // Raw streams may return short reads before the end: read until empty.
    while (got < total && !refuse_after_interrupt(rw)) {
        const Py_ssize_t n = read_chunk(file_of(rw), static_cast<char*>(ptr) + got, total - got);
        if (n < 0) {
            fail_to_sdl(rw);
            break;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    zero_tail(ptr, static_cast<size_t>(got), static_cast<size_t>(total));
    return static_cast<size_t>(got) / size;
}

// What one write() call took: its count, or -1 with SDL's error set. Only a
// count from 1 to `offered` means progress; None (a non-blocking raw file
// that would block), 0 or anything that is not an int is a failed write.
Py_ssize_t written_count(SDL_RWops* rw, PyObject* result, Py_ssize_t offered)
{
    if (result == Py_None) {
        SDL_SetError("error in Python file object: write() returned None, nothing was written "
                     "(a non-blocking file that is full?)");
        return -1;
    }
    if (!PyLong_Check(result) || PyBool_Check(result)) {
        SDL_SetError("error in Python file object: write() returned %s, not a byte count",
                     Py_TYPE(result)->tp_name);
        return -1;
    }
    const Py_ssize_t n = PyLong_AsSsize_t(result);
    if (n == -1 && PyErr_Occurred()) {
        fail_to_sdl(rw);
        return -1;
    }
    if (n <= 0 || n > offered) {
        SDL_SetError("error in Python file object: write() returned %zd for %zd bytes", n, offered);
        return -1;
    }
    return n;
}

// Writes until every byte is taken: file objects may take part of the data.
size_t file_write(SDL_RWops* rw, const void* ptr, size_t size, size_t num) noexcept
{
    if (size == 0 || num == 0) {
        return 0;
    }
    if (num > static_cast<size_t>(std::numeric_limits<Py_ssize_t>::max()) / size) {
        SDL_SetError("write request too large");
        return 0;
    }
    HoldGil gil;
    const auto* bytes = static_cast<const char*>(ptr);
    const auto total = static_cast<Py_ssize_t>(size * num);
    Py_ssize_t done = 0;
    while (done < total && !refuse_after_interrupt(rw)) {
        // bytes, never a view of SDL's buffer: the file object may keep it.
        Ref data = Ref::steal(PyBytes_FromStringAndSize(bytes + done, total - done));
        Ref result = data ? Ref::steal(PyObject_CallMethod(file_of(rw), "write", "(O)", data.get()))
                          : Ref{};
        if (!result) {
            fail_to_sdl(rw);
            break;
        }
        const Py_ssize_t n = written_count(rw, result.get(), total - done);
        if (n < 0) {
            break;
        }
        done += n;
    }
    return static_cast<size_t>(done) / size;
}

size_t refuse_write(SDL_RWops* /*rw*/, const void* /*ptr*/, size_t /*size*/,
                    size_t /*num*/) noexcept
{
    SDL_SetError("stream is read-only");
    return 0;
}

size_t refuse_read(SDL_RWops* /*rw*/, void* /*ptr*/, size_t /*size*/, size_t /*num*/) noexcept
{
    SDL_SetError("stream is write-only");
    return 0;
}

Sint64 refuse_seek(SDL_RWops* /*rw*/, Sint64 /*offset*/, int /*whence*/) noexcept
{
    return SDL_SetError("file object cannot seek");
}

Sint64 refuse_size(SDL_RWops* /*rw*/) noexcept { return SDL_SetError("file object cannot seek"); }

// Drops the stream's reference to the file object; the file object itself is
// the caller's and stays open.
int file_close(SDL_RWops* rw) noexcept
{
    {
        HoldGil gil;
        Py_XDECREF(file_of(rw));
    }
    SDL_FreeRW(rw);
    return 0;
}

bool has_methods(PyObject* obj, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const int has = PyObject_HasAttrString(obj, name);
        if (!has) {
            return false;
        }
    }
    return true;
}

SDL_RWops* file_stream(PyObject* file, bool writing)
{
    SDL_RWops* rw = SDL_AllocRW();
    if (rw == nullptr) {
        throw std::bad_alloc{};
    }
    const bool seekable = has_methods(file, {"seek", "tell"});
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = seekable ? file_size : refuse_size;
    rw->seek = seekable ? file_seek : refuse_seek;
    rw->read = writing ? refuse_read : file_read;
    rw->write = writing ? file_write : refuse_write;
    rw->close = file_close;
    rw->hidden.unknown.data1 = Py_NewRef(file);
    rw->hidden.unknown.data2 = nullptr;
    return rw;
}

// ---- paths ---------------------------------------------------------------------

bool is_path(PyObject* obj)
{
    return PyUnicode_Check(obj) || PyBytes_Check(obj)
           || PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__");
}

// The extension of a file name's last component, malloc'd, or null.
char* extension_of(const char* path)
{
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    const char* dot = std::strrchr(base, '.');
    if (dot == nullptr) {
        return nullptr;
    }
    char* copy = SDL_strdup(dot + 1);
    if (copy == nullptr) {
        throw std::bad_alloc{};
    }
    return copy;
}

FILE* fp_of(SDL_RWops* rw) { return static_cast<FILE*>(rw->hidden.unknown.data1); }

Sint64 stdio_seek(SDL_RWops* rw, Sint64 offset, int whence) noexcept
{
    if (fseeko(fp_of(rw), offset, whence) != 0) {
        return SDL_SetError("cannot seek in file: %s", std::strerror(errno));
    }
    return ftello(fp_of(rw));
}

Sint64 stdio_size(SDL_RWops* rw) noexcept
{
    struct stat info {};
    if (fstat(fileno(fp_of(rw)), &info) != 0) {
        return SDL_SetError("cannot stat file: %s", std::strerror(errno));
    }
    return info.st_size;
}

size_t stdio_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) noexcept
{
    if (size == 0 || maxnum == 0) {
        return 0;
    }
    if (maxnum > std::numeric_limits<size_t>::max() / size) {
        SDL_SetError("read request too large");
        return 0;
    }
    // Bytes, not items: a partial item is kept, as file objects' streams do.
    const size_t total = size * maxnum;
    const size_t got = std::fread(ptr, 1, total, fp_of(rw));
    zero_tail(ptr, got, total);
    if (got < total && std::ferror(fp_of(rw))) {
        SDL_SetError("error reading file: %s", std::strerror(errno));
    }
    return got / size;
}

int stdio_close(SDL_RWops* rw) noexcept
{
    const int status = std::fclose(fp_of(rw));
    SDL_FreeRW(rw);
    return status == 0 ? 0 : SDL_SetError("error closing file");
}

SDL_RWops* path_stream(PyObject* obj)
{
    PyObject* raw = nullptr;
    if (!PyUnicode_FSConverter(obj, &raw)) {
        throw PyErrOccurred{};
    }
    Ref encoded = Ref::steal(raw);
    FILE* fp = std::fopen(PyBytes_AS_STRING(raw), "rb");
    if (fp == nullptr) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, obj);
        throw PyErrOccurred{};
    }
    struct stat info {};
    if (fstat(fileno(fp), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(fp);
        errno = EISDIR;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, obj);
        throw PyErrOccurred{};
    }
    SDL_RWops* rw = SDL_AllocRW();
    if (rw == nullptr) {
        std::fclose(fp);
        throw std::bad_alloc{};
    }
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = stdio_size;
    rw->seek = stdio_seek;
    rw->read = stdio_read;
    rw->write = refuse_write;
    rw->close = stdio_close;
    rw->hidden.unknown.data1 = fp;
    return rw;
}

// The extension for a path, or for a file object's str `name`.
char* extension_for(PyObject* obj, bool path)
{
    if (path) {
        PyObject* raw = nullptr;
        if (!PyUnicode_FSConverter(obj, &raw)) {
            throw PyErrOccurred{};
        }
        Ref encoded = Ref::steal(raw);
        return extension_of(PyBytes_AS_STRING(raw));
    }
    // Most in-memory file objects have no name: asking without making an
    // AttributeError spares a large part of a small load's cost.
    PyObject* raw_name = nullptr;
    (void)PyObject_GetOptionalAttrString(obj, "name", &raw_name);
    Ref name = Ref::steal(raw_name);
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return nullptr;
    }
    const char* text = PyUnicode_AsUTF8(name.get());
    if (text == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    return extension_of(text);
}

SDL_RWops* rw_from_object(PyObject* obj, char** extension) noexcept
{
    // A new stream starts a new operation: an error kept from an earlier one
    // is not the cause of what happens now.
    forget_callback_error();
    return guarded(
        [&] {
            const bool path = is_path(obj);
            if (!path && !has_methods(obj, {"read", "seek", "tell"})) {
                raise_format(PyExc_TypeError,
                             "expected a file path or a readable file object, not %.200s",
                             Py_TYPE(obj)->tp_name);
            }
            CString ext{extension != nullptr ? extension_for(obj, path) : nullptr};
            SDL_RWops* rw = path ? path_stream(obj) : file_stream(obj, false);
            if (extension != nullptr) {
                *extension = ext.release();
            }
            return rw;
        },
        nullptr);
}

SDL_RWops* rw_from_file_object(PyObject* obj) noexcept
{
    forget_callback_error();
    return guarded(
        [&] {
            if (is_path(obj) || !has_methods(obj, {"write"})) {
                raise_format(PyExc_TypeError, "expected a writable file object, not %.200s",
                             Py_TYPE(obj)->tp_name);
            }
            return file_stream(obj, true);
        },
        nullptr);
}

// ---- in-memory file objects, for loads ----------------------------------------
//
// A load reads a file object in many small pieces, each a Python method call.
// An io.BytesIO holds its bytes in memory: SDL reads them there directly
// while the load runs, under the same rules as the read() path (the stream
// starts at the object's position, offsets are the object's, and the
// object's position is left where SDL stopped). getvalue() hands over the
// object's own bytes without a copy, and the object stays free to change:
// it copies its contents first when written to.

// Set by PyInit_rwobject: io.BytesIO and the method names it is called by.
PyObject* bytes_io_type = nullptr;
PyObject* tell_name = nullptr;
PyObject* getvalue_name = nullptr;
PyObject* seek_name = nullptr;

// file.<name>(arg) or file.<name>() without a bound method or an argument
// tuple: a small load makes few other calls.
PyObject* call_method(PyObject* file, PyObject* name, PyObject* arg = nullptr)
{
    PyObject* args[] = {file, arg};
    const size_t n = arg != nullptr ? 2 : 1;
    return PyObject_VectorcallMethod(name, args, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

struct MemoryFile {
    PyObject* file;   // the BytesIO
    PyObject* bytes;  // its contents, from getvalue()
    const char* data;
    Sint64 length;
    Sint64 position;  // may lie past the end, as a BytesIO's may
};

MemoryFile* memory_of(SDL_RWops* rw) { return static_cast<MemoryFile*>(rw->hidden.unknown.data1); }

Sint64 memory_size(SDL_RWops* rw) noexcept { return memory_of(rw)->length; }

// BytesIO.seek's rules: a negative absolute offset is refused, a relative
// one that lands before the start stops at the start.
Sint64 memory_seek(SDL_RWops* rw, Sint64 offset, int whence) noexcept
{
    MemoryFile* m = memory_of(rw);
    Sint64 base = 0;
    switch (whence) {
    case RW_SEEK_SET:
        if (offset < 0) {
            return SDL_SetError("error in Python file object: negative seek value %lld",
                                static_cast<long long>(offset));
        }
        break;
    case RW_SEEK_CUR:
        base = m->position;
        break;
    case RW_SEEK_END:
        base = m->length;
        break;
    default:
        return SDL_SetError("error in Python file object: invalid whence (%d, should be 0, 1 or 2)",
                            whence);
    }
    if (offset > 0 && base > std::numeric_limits<Py_ssize_t>::max() - offset) {
        return SDL_SetError("error in Python file object: new position too large");
    }
    const Sint64 target = base + offset;
    m->position = target < 0 ? 0 : target;
    return m->position;
}

size_t memory_read(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) noexcept
{
    if (size == 0 || maxnum == 0) {
        return 0;
    }
    if (maxnum > static_cast<size_t>(std::numeric_limits<Py_ssize_t>::max()) / size) {
        SDL_SetError("read request too large");
        return 0;
    }
    MemoryFile* m = memory_of(rw);
    const size_t total = size * maxnum;
    const size_t left = m->position < m->length ? static_cast<size_t>(m->length - m->position) : 0;
    const size_t got = left < total ? left : total;
    std::memcpy(ptr, m->data + m->position, got);
    zero_tail(ptr, got, total);
    m->position += static_cast<Sint64>(got);
    return got / size;
}

// Moves the BytesIO to where SDL stopped and lets go of its contents.
int memory_close(SDL_RWops* rw) noexcept
{
    MemoryFile* m = memory_of(rw);
    int status = 0;
    {
        HoldGil gil;
        PyObject* pending = PyErr_GetRaisedException();
        Py_DECREF(m->bytes);
        Ref position = Ref::steal(PyLong_FromLongLong(m->position));
        Ref result = position ? Ref::steal(call_method(m->file, seek_name, position.get())) : Ref{};
        if (!result) {
            fail_to_sdl(rw);
            status = -1;
        }
        Py_DECREF(m->file);
        PyErr_SetRaisedException(pending);
    }
    delete m;
    SDL_FreeRW(rw);
    return status;
}

// A stream straight over an io.BytesIO's memory, or null (without an
// exception) for any other object, or for one whose contents cannot be had:
// the read() path then handles it and reports what is wrong.
SDL_RWops* memory_stream(PyObject* obj)
{
    if (bytes_io_type == nullptr || Py_TYPE(obj) != reinterpret_cast<PyTypeObject*>(bytes_io_type)) {
        return nullptr;
    }
    const Sint64 position = int_result(call_method(obj, tell_name));
    Ref bytes = position >= 0 ? Ref::steal(call_method(obj, getvalue_name)) : Ref{};
    if (!bytes || !PyBytes_Check(bytes.get())) {
        PyErr_Clear();
        return nullptr;
    }
    auto file = std::make_unique<MemoryFile>(MemoryFile{
        .file = obj,
        .bytes = nullptr,
        .data = PyBytes_AS_STRING(bytes.get()),
        .length = PyBytes_GET_SIZE(bytes.get()),
        .position = position,
    });
    SDL_RWops* rw = SDL_AllocRW();
    if (rw == nullptr) {
        throw std::bad_alloc{};
    }
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = memory_size;
    rw->seek = memory_seek;
    rw->read = memory_read;
    rw->write = refuse_write;
    rw->close = memory_close;
    file->bytes = bytes.release();
    Py_INCREF(obj);
    rw->hidden.unknown.data1 = file.release();
    rw->hidden.unknown.data2 = nullptr;
    return rw;
}

// Slot 2: like slot 0, for a load that closes the stream before the file
// object is used again; in-memory file objects are then read directly.
SDL_RWops* rw_from_object_for_load(PyObject* obj, char** extension) noexcept
{
    forget_callback_error();
    SDL_RWops* rw = guarded(
        [&]() -> SDL_RWops* {
            SDL_RWops* stream = memory_stream(obj);
            if (stream != nullptr && extension != nullptr) {
                try {
                    *extension = extension_for(obj, false);
                } catch (...) {
                    SDL_RWclose(stream);
                    throw;
                }
            }
            return stream;
        },
        nullptr);
    if (rw != nullptr || PyErr_Occurred()) {
        return rw;
    }
    return rw_from_object(obj, extension);
}

// bytes for a path (str, bytes or os.PathLike), None for anything else.
PyObject* rw_encode_string(PyObject* obj, const char* encoding, const char* errors,
                           PyObject* exc_type) noexcept
{
    return guarded(
        [&] {
            Ref path;
            if (PyUnicode_Check(obj) || PyBytes_Check(obj)) {
                path = Ref::take(obj);
            } else if (is_path(obj)) {
                path = require(Ref::steal(PyOS_FSPath(obj)));
            } else {
                return none();
            }
            Ref encoded = PyBytes_Check(path.get())
                              ? std::move(path)
                              : Ref::steal(PyUnicode_AsEncodedString(path.get(), encoding, errors));
            if (!encoded && exc_type != nullptr) {
                PyObject* cause = PyErr_GetRaisedException();
                PyErr_SetObject(exc_type, cause);
                Py_XDECREF(cause);
            }
            require(encoded.get());
            // Callers pass the bytes on as a NUL-terminated path: an embedded
            // NUL would silently name another file.
            if (std::strlen(PyBytes_AS_STRING(encoded.get()))
                != static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))) {
                raise(exc_type != nullptr ? exc_type : PyExc_ValueError,
                      "file path contains a null byte");
            }
            return encoded.release();
        },
        nullptr);
}

PyObject* rw_take_callback_error() noexcept
{
    PyObject* dict = PyThreadState_GetDict();
    PyObject* kept = dict != nullptr ? PyDict_GetItemString(dict, callback_error_key) : nullptr;
    if (kept == nullptr) {
        return nullptr;
    }
    Py_INCREF(kept);
    forget_callback_error();
    return kept;
}

void* rwobject_slots[api::rwobject_slot_count];

PyModuleDef rwobject_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "rwobject",
    .m_doc = "SDL streams over paths and Python file objects.",
    .m_size = -1,
};

}  // namespace
}  // namespace plexa

PyMODINIT_FUNC PyInit_rwobject() noexcept
{
    using namespace plexa;
    Ref module = Ref::steal(PyModule_Create2(&rwobject_module, 1013));
    if (!module) {
        return nullptr;
    }
    Ref io = Ref::steal(PyImport_ImportModule("io"));
    bytes_io_type = io ? PyObject_GetAttrString(io.get(), "BytesIO") : nullptr;
    tell_name = PyUnicode_InternFromString("tell");
    getvalue_name = PyUnicode_InternFromString("getvalue");
    seek_name = PyUnicode_InternFromString("seek");
    if (bytes_io_type == nullptr || tell_name == nullptr || getvalue_name == nullptr
        || seek_name == nullptr) {
        return nullptr;
    }
    rwobject_slots[api::rw_from_object_slot] = slot<api::RwFromObject>(rw_from_object);
    rwobject_slots[api::rw_take_callback_error_slot] =
        slot<api::RwTakeCallbackError>(rw_take_callback_error);
    rwobject_slots[api::rw_from_object_for_load_slot] =
        slot<api::RwFromObject>(rw_from_object_for_load);
    rwobject_slots[api::rw_encode_string_slot] = slot<api::RwEncodeString>(rw_encode_string);
    rwobject_slots[api::rw_from_file_object_slot] =
        slot<api::RwFromFileObject>(rw_from_file_object);
    return export_table(std::move(module), rwobject_slots, api::rwobject_capsule);
}
