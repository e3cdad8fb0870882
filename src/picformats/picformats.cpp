// plexa.picformats: images in every format SDL_image reads, sized SVGs and
// animations. Saving lives in save.cpp.
#include "picformats.hpp"

#include "plexa/api/base.hpp"
#include "plexa/api/pinning.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/sdl.hpp"

#include <SDL_image.h>

#include <array>
#include <memory>

namespace plexa::picformats {
namespace {

struct AnimationDeleter {
    void operator()(IMG_Animation* anim) const noexcept { IMG_FreeAnimation(anim); }
};
using AnimationPtr = std::unique_ptr<IMG_Animation, AnimationDeleter>;

struct OpenedStream {
    StreamPtr stream;
    CString extension;  // the file name's extension, without dot, or null
};

OpenedStream open_stream(PyObject* file, bool want_extension)
{
    char* extension = nullptr;
    // Every load closes its stream before returning: in-memory file objects
    // may be read in place.
    SDL_RWops* stream =
        api::rw_from_object_for_load(file, want_extension ? &extension : nullptr);
    OpenedStream opened{StreamPtr{stream}, CString{extension}};
    if (!stream) {
        throw PyErrOccurred{};
    }
    return opened;
}

// SDL_image needs a hint only for formats it cannot detect from their
// content. An empty namehint names no format: load_extended passes it on as
// it is, _load_animation passes no hint at all.
const char* choose_hint(const char* namehint, const char* extension, bool empty_is_none) noexcept
{
    if (namehint == nullptr) {
        return extension;
    }
    if (*namehint == '\0') {
        return empty_is_none ? nullptr : namehint;
    }
    return after_last_dot(namehint);
}

struct HintedStream {
    StreamPtr stream;
    CString extension;  // outlives the load: the hint may point into it
    const char* hint;
};

// Parses (file, namehint) for load_extended and _load_animation and opens
// the stream with its type hint.
HintedStream open_hinted(PyObject* args, PyObject* kwargs, bool empty_is_none)
{
    static const char* kwlist[] = {"file", "namehint", nullptr};
    PyObject* file = nullptr;
    const char* namehint = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|s", keywords(kwlist), &file, &namehint)) {
        throw PyErrOccurred{};
    }
    auto [stream, extension] = open_stream(file, true);
    const char* hint = choose_hint(namehint, extension.get(), empty_is_none);
    return {std::move(stream), std::move(extension), hint};
}

// Spelled out because INDEX2 is newer than some SDL headers.
constexpr bool is_indexed(Uint32 format) noexcept
{
    if (SDL_PIXELFLAG(format) != 1) {
        return false;
    }
    constexpr std::array indexed_types{
        static_cast<Uint32>(SDL_PIXELTYPE_INDEX1),
        static_cast<Uint32>(SDL_PIXELTYPE_INDEX4),
        static_cast<Uint32>(SDL_PIXELTYPE_INDEX8),
#if SDL_VERSION_ATLEAST(2, 30, 0)
        static_cast<Uint32>(SDL_PIXELTYPE_INDEX2),
#endif
    };
    for (Uint32 type : indexed_types) {
        if (SDL_PIXELTYPE(format) == type) {
            return true;
        }
    }
    return false;
}
static_assert(is_indexed(SDL_PIXELFORMAT_INDEX8) && !is_indexed(SDL_PIXELFORMAT_ARGB8888));

// Some loaders leave the colour key's palette entry transparent; blitting
// with the key already hides it, and alpha 0 there would hide it a second
// time wherever the palette's alpha is honoured.
void make_key_entry_opaque(SDL_Surface* surface) noexcept
{
    Uint32 key = 0;
    SDL_Palette* palette = surface->format->palette;
    if (!is_indexed(surface->format->format) || SDL_GetColorKey(surface, &key) != 0 ||
        palette == nullptr || key >= static_cast<Uint32>(palette->ncolors)) {
        return;
    }
    SDL_Color color = palette->colors[key];
    color.a = SDL_ALPHA_OPAQUE;
    (void)SDL_SetPaletteColors(palette, &color, static_cast<int>(key), 1);
}

PyObject* load_extended(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    auto [stream, extension, hint] = open_hinted(args, kwargs, false);
    SDL_Surface* loaded = nullptr;
    {
        ReleaseGil unlocked;
        // Closes the stream on every path, so the guard lets go of it here.
        loaded = IMG_LoadTyped_RW(stream.release(), 1, hint);
    }
    extension.reset();
    SurfacePtr surface{loaded};
    if (!surface) {
        api::raise_stream_error(api::base_error(), SDL_GetError());
    }
    api::raise_stream_interrupt();
    make_key_entry_opaque(surface.get());
    return api::surface_wrap_owned(std::move(surface));
}

PyObject* load_sized_svg(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* kwlist[] = {"file", "size", nullptr};
    PyObject* file = nullptr;
    PyObject* size = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO", keywords(kwlist), &file, &size)) {
        throw PyErrOccurred{};
    }
    const auto [width, height] = api::rect_pair_argument(size, "size");
    if (width <= 0 || height <= 0) {
        raise(PyExc_ValueError, "both components of size must be positive");
    }
    SDL_RWops* stream = open_stream(file, false).stream.release();
    SDL_Surface* loaded = nullptr;
    {
        ReleaseGil unlocked;
        loaded = IMG_LoadSizedSVG_RW(stream, width, height);
        SDL_RWclose(stream);
    }
    SurfacePtr surface{loaded};
    if (!surface) {
        api::raise_stream_error(api::base_error(), SDL_GetError());
    }
    api::raise_stream_interrupt();
    return api::surface_wrap_owned(std::move(surface));
}

PyObject* load_animation(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    auto [stream, extension, hint] = open_hinted(args, kwargs, true);
    IMG_Animation* loaded = nullptr;
    {
        ReleaseGil unlocked;
        loaded = IMG_LoadAnimationTyped_RW(stream.release(), 1, hint);
    }
    extension.reset();
    AnimationPtr anim{loaded};
    if (!anim) {
        api::raise_stream_error(api::base_error(), SDL_GetError());
    }
    api::raise_stream_interrupt();
    // On any failure below, the list takes the frames already wrapped with
    // it and the animation frees the ones it still holds.
    Ref frames = require(Ref::steal(PyList_New(anim->count)));
    for (int i = 0; i < anim->count; ++i) {
        Ref frame = require(Ref::steal(api::surface_wrap(anim->frames[i], 1)));
        anim->frames[i] = nullptr;
        PyObject* item = require(Py_BuildValue("(Od)", frame.get(), static_cast<double>(anim->delays[i])));
        PyList_SET_ITEM(frames.get(), i, item);
    }
    return frames.release();
}

PyObject* get_sdl_image_version(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* kwlist[] = {"linked", nullptr};
    int linked = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p", keywords(kwlist), &linked)) {
        throw PyErrOccurred{};
    }
    if (!linked) {
        return Py_BuildValue("(iii)", SDL_IMAGE_MAJOR_VERSION, SDL_IMAGE_MINOR_VERSION,
                             SDL_IMAGE_PATCHLEVEL);
    }
    const SDL_version* version = IMG_Linked_Version();
    return Py_BuildValue("(iii)", version->major, version->minor, version->patch);
}

PyDoc_STRVAR(load_extended_doc,
             "load_extended(file, namehint='')\n--\n\n" "load_extended(file, namehint='') -> Surface\n"
             "Load an image from a file (or file-like object).");
PyDoc_STRVAR(get_sdl_image_version_doc,
             "_get_sdl_image_version(linked=True)\n--\n\n" "_get_sdl_image_version() -> (major, minor, patch)\n"
             "Note: Should not be used directly.");
PyDoc_STRVAR(internal_doc, "Note: Should not be used directly.");

constexpr int kw_flags = METH_VARARGS | METH_KEYWORDS;

PyMethodDef picformats_methods[] = {
    {"load_extended", as_pycfunction(&method_kwargs<load_extended>), kw_flags, load_extended_doc},
    {"save_extended", as_pycfunction(&method_kwargs<save_extended>), kw_flags, save_extended_doc},
    {"_get_sdl_image_version", as_pycfunction(&method_kwargs<get_sdl_image_version>), kw_flags,
     get_sdl_image_version_doc},
    {"_load_sized_svg", as_pycfunction(&method_kwargs<load_sized_svg>), kw_flags, internal_doc},
    {"_load_animation", as_pycfunction(&method_kwargs<load_animation>), kw_flags, internal_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef picformats_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "picformats",
    .m_doc = "additional image loaders",
    .m_size = -1,
    .m_methods = picformats_methods,
};

}  // namespace
}  // namespace plexa::picformats

PyMODINIT_FUNC PyInit_picformats() noexcept
{
    using namespace plexa;
    if (!import_tables({&api::base_table, &api::surface_table, &api::pinning_table,
                        &api::rect_table, &api::rwobject_table})) {
        return nullptr;
    }
    return PyModule_Create2(&picformats::picformats_module, 1013);
}
