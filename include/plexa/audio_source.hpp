// Where sound data comes from: a path streams from disk through SDL's own
// reads; bytes of a file object are read whole here, on the calling thread,
// so that no decoder ever calls back into Python from another thread.
#pragma once

#include "plexa/api/base.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/sdl.hpp"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace plexa {

struct AudioSource {
    StreamPtr stream;
    // The bytes the stream reads, when it reads memory; kept alive with it.
    Ref data;
    // The lower-case file name extension, or the caller's hint.
    std::string type;
};

// Seconds as SDL_mixer's milliseconds (ValueError outside 0..INT_MAX ms).
inline int to_ms(double seconds, const char* what)
{
    if (!(seconds >= 0.0)) {
        raise_format(PyExc_ValueError, "%s must be >= 0", what);
    }
    const double ms = std::round(seconds * 1000.0);
    if (ms > INT_MAX) {
        raise_format(PyExc_ValueError, "%s is too long", what);
    }
    return static_cast<int>(ms);
}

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
        // SDL refuses a stream over no bytes with a word about its arguments.
        if (PyBytes_GET_SIZE(source.data.get()) == 0) {
            raise(api::base_error(), "the sound data is empty: read() returned no bytes");
        }
        source.stream.reset(SDL_RWFromConstMem(PyBytes_AS_STRING(source.data.get()),
                                               static_cast<int>(PyBytes_GET_SIZE(source.data.get()))));
        if (!source.stream) {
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

// Inputs that crash SDL_mixer 2.6.2 itself rather than fail: a WAV whose
// format has 0 channels (a division by zero in its WAV music reader), and a
// FLAC comment of length 0 (which libFLAC
// hands over as a null string, read without a check). Looks at the
// stream's headers and puts the stream back where it was; returns the
// refusal's text, or null. Runs without the interpreter lock.
inline const char* sdl_mixer_fault(SDL_RWops* rw) noexcept
{
    const Sint64 start = SDL_RWtell(rw);
    if (start < 0) {
        return nullptr;
    }
    auto read_exact = [rw](void* out, std::size_t n) {
        return SDL_RWread(rw, out, 1, n) == n;
    };
    auto le32 = [](const Uint8* p) {
        return Uint32{p[0]} | Uint32{p[1]} << 8 | Uint32{p[2]} << 16 | Uint32{p[3]} << 24;
    };
    const char* fault = nullptr;
    Uint8 head[12];
    if (read_exact(head, sizeof head)) {
        if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
            // Chunks up to "fmt ", which SDL_mixer reads first.
            Uint8 chunk[8];
            for (int i = 0; i < 64 && read_exact(chunk, sizeof chunk); ++i) {
                const Uint32 size = le32(chunk + 4);
                if (std::memcmp(chunk, "fmt ", 4) == 0) {
                    Uint8 format[16];
                    if (size >= sizeof format && read_exact(format, sizeof format)) {
                        if (format[2] == 0 && format[3] == 0) {
                            fault = "WAV format with 0 channels";
                        }
                    }
                    break;
                }
                if (SDL_RWseek(rw, size + (size & 1U), RW_SEEK_CUR) < 0) {
                    break;
                }
            }
        } else {
            Sint64 flac = start;
            if (std::memcmp(head, "ID3", 3) == 0) {
                // libFLAC skips an ID3v2 tag (syncsafe size) before its stream.
                flac += 10 + (Sint64{head[6] & 0x7F} << 21 | Sint64{head[7] & 0x7F} << 14
                              | Sint64{head[8] & 0x7F} << 7 | Sint64{head[9] & 0x7F});
                if (SDL_RWseek(rw, flac, RW_SEEK_SET) < 0 || !read_exact(head, 4)) {
                    head[0] = 0;
                }
            }
            if (std::memcmp(head, "fLaC", 4) == 0) {
                SDL_RWseek(rw, flac + 4, RW_SEEK_SET);
                Uint8 block[4];
                for (int i = 0; i < 128 && fault == nullptr && read_exact(block, sizeof block);
                     ++i) {
                    const Uint32 length = Uint32{block[1]} << 16 | Uint32{block[2]} << 8 | block[3];
                    const Sint64 next = SDL_RWtell(rw) + length;
                    if ((block[0] & 0x7F) == 4) {
                        // Vorbis comments: vendor string, count, then the entries.
                        Uint8 word[4];
                        if (read_exact(word, 4) && SDL_RWseek(rw, le32(word), RW_SEEK_CUR) >= 0
                            && read_exact(word, 4)) {
                            const Uint32 count = le32(word);
                            for (Uint32 k = 0; k < count && SDL_RWtell(rw) < next; ++k) {
                                if (!read_exact(word, 4)) {
                                    break;
                                }
                                if (le32(word) == 0) {
                                    fault = "FLAC comment of length 0";
                                    break;
                                }
                                if (SDL_RWseek(rw, le32(word), RW_SEEK_CUR) < 0) {
                                    break;
                                }
                            }
                        }
                    }
                    if ((block[0] & 0x80) != 0 || SDL_RWseek(rw, next, RW_SEEK_SET) < 0) {
                        break;
                    }
                }
            }
        }
    }
    SDL_RWseek(rw, start, RW_SEEK_SET);
    return fault;
}

}  // namespace plexa
