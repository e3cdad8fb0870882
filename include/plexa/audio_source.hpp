// Where sound data comes from: a path streams from disk through SDL's own
// reads; bytes of a file object are read whole here, on the calling thread,
// so that no decoder ever calls back into Python from another thread.
#pragma once

#include "plexa/api/base.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/sdl.hpp"

#include <cctype>
#include <string>

namespace plexa {

struct AudioSource {
    StreamPtr stream;
    // The bytes the stream reads, when it reads memory; kept alive with it.
    Ref data;
    // The lower-case file name extension, or the caller's hint.
    std::string type;
};

inline std::string lower_ascii(const char* text)
{
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Opens `file` (a path, bytes path, os.PathLike or binary file object).
// Python code runs here (read(), __fspath__), never later.
inline AudioSource open_audio_source(PyObject* file, const char* namehint)
{
    AudioSource source;
    const bool path = PyUnicode_Check(file) || PyBytes_Check(file)
                      || PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(file)),
                                                "__fspath__");
    if (path) {
        char* ext = nullptr;
        source.stream.reset(api::rw_from_object(file, &ext));
        CString owned{ext};
        if (!source.stream) {
            throw PyErrOccurred{};
        }
        source.type = lower_ascii(ext);
    } else {
        Ref read = Ref::steal(PyObject_GetAttrString(file, "read"));
        if (!read) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                raise_format(PyExc_TypeError,
                             "expected a file path or a readable file object, not %.200s",
                             Py_TYPE(file)->tp_name);
            }
            throw PyErrOccurred{};
        }
        Ref got = require(Ref::steal(PyObject_CallNoArgs(read.get())));
        read.reset();
        if (!PyObject_CheckBuffer(got.get()) || PyUnicode_Check(got.get())) {
            raise_format(PyExc_TypeError, "read() returned %.200s, expected bytes",
                         Py_TYPE(got.get())->tp_name);
        }
        // A private immutable copy: nobody can change or free it while a
        // decoder reads it without the interpreter lock.
        source.data = require(Ref::steal(PyBytes_FromObject(got.get())));
        got.reset();
        if (PyBytes_GET_SIZE(source.data.get()) > SDL_MAX_SINT32) {
            raise(PyExc_ValueError, "sound data larger than 2 GiB");
        }
        source.stream.reset(SDL_RWFromConstMem(PyBytes_AS_STRING(source.data.get()),
                                               static_cast<int>(PyBytes_GET_SIZE(source.data.get()))));
        if (!source.stream) {
            // Empty data: nothing a decoder could read.
            raise_sdl_error(api::base_error());
        }
    }
    if (namehint != nullptr && namehint[0] != '\0') {
        source.type = lower_ascii(namehint);
        if (!source.type.empty() && source.type[0] == '.') {
            source.type.erase(0, 1);
        }
    }
    return source;
}

}  // namespace plexa
