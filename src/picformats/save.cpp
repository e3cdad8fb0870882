// save_extended: a surface written as PNG or JPEG to a path or a file object.
#include "picformats.hpp"

#include "plexa/api/base.hpp"
#include "plexa/api/pinning.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/sdl.hpp"

#include <SDL_image.h>

#include <array>
#include <optional>

namespace plexa::picformats {
namespace {

enum class ImageKind { png, jpeg };

struct SaveFormat {
    const char* extension;
    ImageKind kind;
};

constexpr std::array<SaveFormat, 3> save_formats{{
    {"png", ImageKind::png},
    {"jpg", ImageKind::jpeg},
    {"jpeg", ImageKind::jpeg},
}};

constexpr int jpeg_quality = 85;

// JPEG's own limit on each side. SDL_image 2.6 does not check it and its
// encoder's error exit then jumps to a stale frame: refuse such sizes first.
constexpr int jpeg_max_side = 65500;

void require_jpeg_size(const SDL_Surface* surface)
{
    if (surface->w < 1 || surface->h < 1 || surface->w > jpeg_max_side || surface->h > jpeg_max_side) {
        raise_format(api::base_error(),
                     "Cannot save a %dx%d surface as JPEG: each side must be 1 to %d pixels",
                     surface->w, surface->h, jpeg_max_side);
    }
}

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// ASCII letters only, whatever the C locale says.
constexpr bool equal_ignoring_case(const char* a, const char* b) noexcept
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}
static_assert(equal_ignoring_case("JpEg", "jpeg") && !equal_ignoring_case("jp", "jpg"));

std::optional<ImageKind> kind_of(const char* name) noexcept
{
    if (name == nullptr) {
        return std::nullopt;
    }
    const char* extension = after_last_dot(name);
    for (const SaveFormat& format : save_formats) {
        if (equal_ignoring_case(extension, format.extension)) {
            return format.kind;
        }
    }
    return std::nullopt;
}

// SDL_image does not look at the results of its stream writes, so a failed
// write would pass for a saved image. The save writes through this stream,
// which forwards to the real one and remembers the first failure.
class WatchedStream {
public:
    explicit WatchedStream(SDL_RWops* target) noexcept : target_(target)
    {
        rw_.size = size;
        rw_.seek = seek;
        rw_.read = read;
        rw_.write = write;
        rw_.close = close;
        rw_.type = SDL_RWOPS_UNKNOWN;
        rw_.hidden.unknown.data1 = this;
    }
    WatchedStream(const WatchedStream&) = delete;
    WatchedStream& operator=(const WatchedStream&) = delete;

    SDL_RWops* get() noexcept { return &rw_; }
    bool failed() const noexcept { return failed_; }
    const char* error() const noexcept { return error_; }

private:
    static WatchedStream* self(SDL_RWops* rw) noexcept
    {
        return static_cast<WatchedStream*>(rw->hidden.unknown.data1);
    }
    static Sint64 size(SDL_RWops* rw) noexcept { return SDL_RWsize(self(rw)->target_); }
    static Sint64 seek(SDL_RWops* rw, Sint64 offset, int whence) noexcept
    {
        return SDL_RWseek(self(rw)->target_, offset, whence);
    }
    static size_t read(SDL_RWops* /*rw*/, void* /*ptr*/, size_t /*size*/, size_t /*num*/) noexcept
    {
        SDL_SetError("stream is write-only");
        return 0;
    }
    static size_t write(SDL_RWops* rw, const void* ptr, size_t size, size_t num) noexcept
    {
        WatchedStream* watched = self(rw);
        const size_t written = SDL_RWwrite(watched->target_, ptr, size, num);
        if (written < num && !watched->failed_) {
            watched->failed_ = true;
            SDL_strlcpy(watched->error_, SDL_GetError(), sizeof watched->error_);
        }
        return written;
    }
    // The target is closed by its owner, never through this stream.
    static int close(SDL_RWops* /*rw*/) noexcept { return 0; }

    SDL_RWops rw_{};
    SDL_RWops* target_;
    bool failed_ = false;
    char error_[256] = {};
};

// Writes the image, or throws with the exception set.
void write_image(SDL_Surface* surface, PyObject* file, const char* namehint)
{
    api::forget_stream_error();
    Ref path = require(Ref::steal(api::rw_encode_string(file, "UTF-8", nullptr, api::base_error())));
    StreamPtr target;
    const char* name = namehint;
    if (PyBytes_Check(path.get())) {
        name = PyBytes_AS_STRING(path.get());
    } else {
        target.reset(api::rw_from_file_object(file));
        if (!target) {
            raise_format(PyExc_TypeError,
                         "Expected a string or file object for the file argument: got %.1024s",
                         Py_TYPE(file)->tp_name);
        }
    }
    const std::optional<ImageKind> kind = kind_of(name);
    if (!kind) {
        raise(api::base_error(), "Unrecognized image type");
    }
    if (*kind == ImageKind::jpeg) {
        require_jpeg_size(surface);
    }
    // The same stream IMG_SavePNG and IMG_SaveJPG would open for a path, kept
    // here so that failed writes and a failed close are seen.
    if (!target) {
        target.reset(SDL_RWFromFile(name, "wb"));
        if (!target) {
            raise_sdl_error(api::base_error());
        }
    }
    WatchedStream watched{target.get()};
    const int status = *kind == ImageKind::png
                           ? IMG_SavePNG_RW(surface, watched.get(), 0)
                           : IMG_SaveJPG_RW(surface, watched.get(), 0, jpeg_quality);
    if (status != 0) {
        api::raise_stream_error(api::base_error(), SDL_GetError());
    }
    if (watched.failed()) {
        api::raise_stream_error(api::base_error(), watched.error());
    }
    api::raise_stream_interrupt();
    // For a file object this releases our stream and its hold on the object;
    // the caller's file stays open. A path's file is flushed here.
    if (SDL_RWclose(target.release()) != 0) {
        raise_sdl_error(api::base_error());
    }
}

// Gives back the owner's lock taken for a subsurface. As in a `finally`
// block, a failed unlock is raised over a pending save error, chained to it.
void unlock_owner(PyObject* surface) noexcept
{
    Ref earlier = Ref::steal(PyErr_GetRaisedException());
    const int unlocked = guarded([&] { return api::pinning_unlock_parents(surface); }, 0);
    if (!unlocked && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, "error unlocking surface");
    }
    if (!earlier) {
        return;
    }
    if (!PyErr_Occurred()) {
        PyErr_SetRaisedException(earlier.release());
        return;
    }
    Ref later = Ref::steal(PyErr_GetRaisedException());
    PyException_SetContext(later.get(), earlier.release());
    PyErr_SetRaisedException(later.release());
}

}  // namespace

PyObject* save_extended(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* kwlist[] = {"surface", "file", "namehint", nullptr};
    PyObject* surface_obj = nullptr;
    PyObject* file = nullptr;
    const char* namehint = nullptr;
    PyTypeObject* surface_type = api::surface_type();
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!O|s", keywords(kwlist), surface_type,
                                     &surface_obj, &file, &namehint)) {
        throw PyErrOccurred{};
    }
    SurfaceObject* surface = as_surface(surface_obj);
    SDL_Surface* pixels = surface->sdl_surface;
    if (pixels == nullptr) {
        raise(api::base_error(), "Surface is not initialized");
    }
    if (surface->subsurface_info == nullptr) {
        write_image(pixels, file, namehint);
        return none();
    }
    // The subsurface shares its owner's pixels. Only a lock actually taken
    // is given back: a failed lock_parents holds nothing of ours.
    if (!api::pinning_lock_parents(surface_obj)) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, "error locking surface");
        }
        throw PyErrOccurred{};
    }
    const bool written = guarded(
        [&] {
            write_image(pixels, file, namehint);
            return true;
        },
        false);
    unlock_owner(surface_obj);
    if (!written || PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    return none();
}

}  // namespace plexa::picformats
