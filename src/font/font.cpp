// plexa.font: TrueType text through SDL_ttf. This file holds the module-wide
// state, the module functions and the start-up; the Font type lives beside it.
#include "font_private.hpp"

#include "plexa/api/color.hpp"
#include "plexa/api/pinning.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/capsule.hpp"
#include "plexa/sdl.hpp"

#include <vector>

namespace plexa::font {

int initialized = 0;
std::uint32_t current_generation = 0;
int calls_in_progress = 0;
bool work_deferred = false;
std::uint32_t library_life = 0;
std::uint32_t settings_epoch = 0;
std::vector<TTF_Font*> fonts_in_call;

namespace {

// TTF_Quit calls put off while calls were in progress.
int deferred_quits = 0;

// Font records whose closing was put off, with the library life of each.
struct Retired {
    TTF_Font* ttf_font;
    std::uint32_t life;
};
std::vector<Retired> retired;

// Whether SDL_ttf was seen up since library_life last advanced.
bool library_seen_up = false;

// SDL_ttf counts its own TTF_Init calls: its FreeType library goes only when
// every TTF_Init, ours or another user's, has had its TTF_Quit. Advance the
// life when the library turns out gone, so that faces of the old one are
// never handed to FreeType again.
void note_library_state() noexcept
{
    if (TTF_WasInit() == 0) {
        if (library_seen_up) {
            ++library_life;
            library_seen_up = false;
        }
    } else {
        library_seen_up = true;
    }
}

void close_now(TTF_Font* ttf_font, std::uint32_t life) noexcept
{
    // With SDL_ttf shut down, the face went with the FreeType library, and
    // nothing is closed: the record is abandoned.
    note_library_state();
    if (TTF_WasInit() == 0) {
        return;
    }
    if (life != library_life) {
        // Opened in an earlier life of the library: its face was released
        // with that library. The face handle is the first field of SDL_ttf's
        // record; clearing it lets TTF_CloseFont free the rest without the face.
        *reinterpret_cast<void**>(ttf_font) = nullptr;
    }
    // Closing the stream may run Python code (a file object's last reference).
    TtfCall call;
    TTF_CloseFont(ttf_font);
}

PyObject* init_impl(PyObject* /*module*/)
{
    if (initialized) {
        return none();
    }
    note_library_state();
    SDL_ClearError();
    // A TTF_Quit still put off is balanced by this TTF_Init in SDL_ttf's own
    // count, so the library then lives on for the fonts opened from now on.
    if (TTF_Init() != 0) {
        raise_ttf_error("SDL_ttf could not be initialized");
    }
    library_seen_up = true;
    initialized = 1;
    return none();
}

PyObject* quit_impl(PyObject* /*module*/)
{
    if (initialized) {
        // Every font open now belongs to SDL_ttf's old life: make it stale
        // at once, even if the TTF_Quit itself has to wait.
        ++current_generation;
        initialized = 0;
        ++deferred_quits;
        work_deferred = true;
        if (calls_in_progress == 0) {
            finish_deferred();
        }
    }
    return none();
}

PyObject* get_init_impl(PyObject* /*module*/) { return boolean(initialized != 0); }

PyObject* get_default_font_impl(PyObject* /*module*/)
{
    return require(PyUnicode_FromString("freesansbold.ttf"));
}

PyObject* get_sdl_ttf_version_impl(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"linked", nullptr};
    int linked = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p", const_cast<char**>(keywords), &linked)) {
        throw PyErrOccurred{};
    }
    if (linked) {
        const SDL_version* version = TTF_Linked_Version();
        return require(Py_BuildValue("(iii)", version->major, version->minor, version->patch));
    }
    return require(Py_BuildValue("(iii)", SDL_TTF_MAJOR_VERSION, SDL_TTF_MINOR_VERSION,
                                 SDL_TTF_PATCHLEVEL));
}

PyDoc_STRVAR(init_doc, "init()\n--\n\n" "init() -> None\nInitialize the font module.");
PyDoc_STRVAR(quit_doc, "quit()\n--\n\n" "quit() -> None\nUninitialize the font module.");
PyDoc_STRVAR(get_init_doc, "get_init()\n--\n\n" "get_init() -> bool\nTrue if the font module is initialized.");
PyDoc_STRVAR(get_default_font_doc,
             "get_default_font()\n--\n\n" "get_default_font() -> str\nGet the filename of the default font.");
PyDoc_STRVAR(get_sdl_ttf_version_doc,
             "get_sdl_ttf_version(linked=True)\n--\n\n" "get_sdl_ttf_version(linked=True) -> tuple[int, int, int]\n"
             "Get the SDL_ttf version: the library in use (linked=True) or the one\n"
             "this module was built against (linked=False).");

PyDoc_STRVAR(getattr_doc, "__getattr__(name, /)\n--\n\nMakes Label (a Sprite subclass) when it is first asked for.");

PyMethodDef font_functions[] = {
    {"__getattr__", method_args<font_getattr>, METH_O, getattr_doc},
    {"init", method_noargs<init_impl>, METH_NOARGS, init_doc},
    {"quit", method_noargs<quit_impl>, METH_NOARGS, quit_doc},
    {"get_init", method_noargs<get_init_impl>, METH_NOARGS, get_init_doc},
    {"get_default_font", method_noargs<get_default_font_impl>, METH_NOARGS,
     get_default_font_doc},
    {"get_sdl_ttf_version", as_pycfunction(method_kwargs<get_sdl_ttf_version_impl>),
     METH_VARARGS | METH_KEYWORDS, get_sdl_ttf_version_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef font_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "font",
    .m_doc = "plexa module for loading and rendering fonts",
    .m_size = -1,
    .m_methods = font_functions,
};

void* font_slots[api::font_slot_count];

}  // namespace

void finish_deferred() noexcept
{
    // Closing may run Python code (a pending error is kept meanwhile), which
    // may retire more fonts or quit again: this counts as a call in progress,
    // so those wait for the loop instead of starting another one.
    PyObject* pending = PyErr_GetRaisedException();
    ++calls_in_progress;
    while (!retired.empty()) {
        const Retired record = retired.back();
        retired.pop_back();
        close_now(record.ttf_font, record.life);
    }
    --calls_in_progress;
    // The closes may have let another thread start a call (an open releases
    // the lock): its end finishes the work instead.
    if (calls_in_progress != 0) {
        PyErr_SetRaisedException(pending);
        return;
    }
    // Nothing below runs Python code: no call can start meanwhile.
    const bool quitting = deferred_quits > 0;
    for (; deferred_quits > 0; --deferred_quits) {
        TTF_Quit();
    }
    if (quitting) {
        note_library_state();
    }
    work_deferred = false;
    PyErr_SetRaisedException(pending);
}

void release_record(TTF_Font* ttf_font, std::uint32_t life) noexcept
{
    if (ttf_font == nullptr) {
        return;
    }
    if (calls_in_progress == 0) {
        close_now(ttf_font, life);
        return;
    }
    try {
        retired.push_back({ttf_font, life});
        work_deferred = true;
    } catch (...) {
        // Out of memory: abandoning the record is the safe way out.
    }
}

void stamp(FontObject* font, TTF_Font* ttf_font, std::uint32_t generation,
           std::uint32_t life) noexcept
{
    font->ttf_font = ttf_font;
    font->generation = generation;
    font->life = life;
    library_seen_up = true;
}

}  // namespace plexa::font

PyMODINIT_FUNC PyInit_font() noexcept
{
    using namespace plexa;
    using namespace plexa::font;
    if (!import_tables({&api::base_table, &api::color_table, &api::surface_table,
                        &api::pinning_table, &api::rwobject_table})) {
        return nullptr;
    }
    if (!ready_font_type()) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&font_module, 1013));
    if (!module) {
        return nullptr;
    }
    PyObject* type = reinterpret_cast<PyObject*>(&font_type);
    if (PyModule_AddObjectRef(module.get(), "FontType", type) < 0 ||
        PyModule_AddObjectRef(module.get(), "Font", type) < 0 ||
        PyModule_AddIntConstant(module.get(), "UCS4", 1) < 0) {
        return nullptr;
    }
    font_slots[api::font_type_slot] = type;
    font_slots[api::font_wrap_slot] = slot<api::FontWrap>(font_wrap);
    font_slots[api::font_initialized_slot] = &initialized;
    return export_table(std::move(module), font_slots, api::font_capsule);
}
