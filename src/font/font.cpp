// plexa.font: TrueType text through SDL_ttf. This file holds the module-wide
// state, the module functions and the start-up; the Font type lives beside it.
#include "font_private.hpp"

#include "plexa/api/color.hpp"
#include "plexa/api/pinning.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/capsule.hpp"
#include "plexa/sdl.hpp"

namespace plexa::font {

int initialized = 0;
std::uint32_t current_generation = 0;

namespace {

PyObject* init_impl(PyObject* /*module*/)
{
    if (initialized) {
        return none();
    }
    if (TTF_Init() != 0) {
        raise_sdl_error(api::base_error());
    }
    initialized = 1;
    return none();
}

PyObject* quit_impl(PyObject* /*module*/)
{
    if (initialized) {
        TTF_Quit();
        // Every font open now belongs to SDL_ttf's old life: make it stale.
        ++current_generation;
        initialized = 0;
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

PyDoc_STRVAR(init_doc, "init() -> None\nInitialize the font module.");
PyDoc_STRVAR(quit_doc, "quit() -> None\nUninitialize the font module.");
PyDoc_STRVAR(get_init_doc, "get_init() -> bool\nTrue if the font module is initialized.");
PyDoc_STRVAR(get_default_font_doc,
             "get_default_font() -> str\nGet the filename of the default font.");
PyDoc_STRVAR(get_sdl_ttf_version_doc,
             "get_sdl_ttf_version(linked=True) -> tuple[int, int, int]\n"
             "Get the SDL_ttf version: the library in use (linked=True) or the one\n"
             "this module was built against (linked=False).");

PyMethodDef font_functions[] = {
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
