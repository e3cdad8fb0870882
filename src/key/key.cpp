// plexa.key: the keyboard as SDL sees it. The module keeps no state of its
// own: key states, modifiers and focus are SDL's; repeat settings and the
// just-pressed/just-released flags belong to the event module.
#include "key.hpp"

#include "plexa/api/base.hpp"
#include "plexa/api/event.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/capsule.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace plexa::key {
namespace {

// Argument parsers return false with the exception set.
void parsed(int ok)
{
    if (ok == 0) {
        throw PyErrOccurred{};
    }
}

void require_video()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        raise(api::base_error(), "video system not initialized");
    }
}

// ---- key state and repeat -------------------------------------------------

PyDoc_STRVAR(set_repeat_doc,
    "set_repeat(delay=0, interval=0, /)\n--\n\n" "set_repeat(delay=0, interval=0, /) -> None\nControl how held keys are repeated.");

PyObject* set_repeat(PyObject* /*module*/, PyObject* args)
{
    int delay = 0;
    int interval = 0;
    parsed(PyArg_ParseTuple(args, "|ii:set_repeat", &delay, &interval));
    require_video();
    if (delay != 0 && interval == 0) {
        interval = delay;
    }
    if (api::event_set_key_repeat(delay, interval) == -1) {
        throw PyErrOccurred{};
    }
    return none();
}

PyDoc_STRVAR(get_repeat_doc, "get_repeat()\n--\n\n" "get_repeat() -> tuple[int, int]\nSee how held keys are repeated.");

PyObject* get_repeat(PyObject* /*module*/)
{
    require_video();
    int delay = 0;
    int interval = 0;
    api::event_get_key_repeat(&delay, &interval);
    return Py_BuildValue("(ii)", delay, interval);
}

PyDoc_STRVAR(get_pressed_doc,
    "get_pressed()\n--\n\n" "get_pressed() -> ScancodeWrapper\nGet the state of all keyboard buttons.");

PyObject* get_pressed(PyObject* /*module*/)
{
    require_video();
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (state == nullptr || count <= 0) {
        return none();
    }
    return wrap_key_flags(state, static_cast<std::size_t>(count)).release();
}

// The event module's flag arrays: its contract is a fixed 512 entries,
// whatever SDL reports as the number of scancodes.
PyObject* wrap_event_flags(const Uint8* flags)
{
    if (flags == nullptr) {
        raise(PyExc_RuntimeError, "the event module gave no key flags");
    }
    return wrap_key_flags(flags, api::event_key_flag_count).release();
}

PyDoc_STRVAR(get_just_pressed_doc,
    "get_just_pressed()\n--\n\n" "get_just_pressed() -> ScancodeWrapper\n"
    "Returns a ScancodeWrapper containing the most recent key presses.");

PyObject* get_just_pressed(PyObject* /*module*/)
{
    require_video();
    return wrap_event_flags(api::event_key_down_state());
}

PyDoc_STRVAR(get_just_released_doc,
    "get_just_released()\n--\n\n" "get_just_released() -> ScancodeWrapper\n"
    "Returns a ScancodeWrapper containing the most recent key releases.");

PyObject* get_just_released(PyObject* /*module*/)
{
    require_video();
    return wrap_event_flags(api::event_key_up_state());
}

PyDoc_STRVAR(get_mods_doc, "get_mods()\n--\n\n" "get_mods() -> int\nDetermine which modifier keys are being held.");

PyObject* get_mods(PyObject* /*module*/)
{
    require_video();
    return PyLong_FromLong(SDL_GetModState());
}

PyDoc_STRVAR(set_mods_doc,
    "set_mods(mods, /)\n--\n\n" "set_mods(mods, /) -> None\nTemporarily set which modifier keys are pressed.");

PyObject* set_mods(PyObject* /*module*/, PyObject* args)
{
    int mods = 0;
    parsed(PyArg_ParseTuple(args, "i:set_mods", &mods));
    require_video();
    // SDL keeps the mask in 16 bits; narrowing here first keeps the value
    // inside SDL_Keymod's range, which a wider int would not be.
    SDL_SetModState(static_cast<SDL_Keymod>(static_cast<Uint16>(mods)));
    return none();
}

PyDoc_STRVAR(get_focused_doc,
    "get_focused()\n--\n\n" "get_focused() -> bool\nTrue if the display is receiving keyboard input from the system.");

PyObject* get_focused(PyObject* /*module*/)
{
    require_video();
    return boolean(SDL_GetKeyboardFocus() != nullptr);
}

// ---- key names ------------------------------------------------------------

PyDoc_STRVAR(name_doc, "name(key, use_compat=True)\n--\n\n" "name(key, use_compat=True) -> str\nGet the name of a key identifier.");

PyObject* name(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"key", "use_compat", nullptr};
    int key = 0;
    int use_compat = 1;
    parsed(PyArg_ParseTupleAndKeywords(
        args, kwargs, "i|p:name", const_cast<char**>(keywords), &key, &use_compat));
    if (use_compat) {
        return PyUnicode_FromString(compat_name(key));
    }
    require_video();
    // SDL spells a character key's code as UTF-8 without checking it: a
    // lone surrogate (0xD800) comes back as bytes no decoder accepts.
    const char* text = SDL_GetKeyName(key);
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

PyDoc_STRVAR(key_code_doc, "key_code(name)\n--\n\n" "key_code(name) -> int\nGet the key identifier from a key name.");

PyObject* key_code(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"name", nullptr};
    const char* key_name = nullptr;
    parsed(PyArg_ParseTupleAndKeywords(
        args, kwargs, "s:key_code", const_cast<char**>(keywords), &key_name));
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        require_status(PyErr_WarnEx(PyExc_Warning,
            "plexa.init() has not been called. This function may return incorrect results", 1));
    }
    const std::optional<SDL_Keycode> legacy = compat_code(key_name);
    const SDL_Keycode code = legacy ? *legacy : SDL_GetKeyFromName(key_name);
    if (code == 0) {
        raise(PyExc_ValueError, "unknown key name");
    }
    return PyLong_FromLong(code);
}

// ---- text input -----------------------------------------------------------

PyDoc_STRVAR(start_text_input_doc,
    "start_text_input()\n--\n\n" "start_text_input() -> None\nStart handling Unicode text input events.");

PyObject* start_text_input(PyObject* /*module*/)
{
    SDL_StartTextInput();
    return none();
}

PyDoc_STRVAR(stop_text_input_doc,
    "stop_text_input()\n--\n\n" "stop_text_input() -> None\nStop handling Unicode text input events.");

PyObject* stop_text_input(PyObject* /*module*/)
{
    SDL_StopTextInput();
    return none();
}

// float to int by truncation, saturated: a large scale must not push the
// conversion out of int's range, where it is undefined.
int truncate_to_int(float value) noexcept
{
    if (std::isnan(value)) {
        return 0;
    }
    constexpr float int_limit = 2147483648.0F;  // 2^31, exact in float
    if (value >= int_limit) {
        return std::numeric_limits<int>::max();
    }
    if (value < -int_limit) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// a * b rounded to float. A product of two floats is exact in double, so
// rounding it gives the float product, and the explicit conversion keeps a
// fused multiply-add from skipping that rounding when a sum follows.
float scale(float a, float b) noexcept
{
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b));
}

// The candidate window is placed in window coordinates; a renderer with a
// scale or viewport draws the caller's rectangle somewhere else, so map it.
SDL_Rect to_window(SDL_Renderer* renderer, const SDL_Rect& rect) noexcept
{
    float sx = 1.0F;
    float sy = 1.0F;
    SDL_Rect viewport{};
    SDL_RenderGetScale(renderer, &sx, &sy);
    SDL_RenderGetViewport(renderer, &viewport);
    const auto f = [](int v) { return static_cast<float>(v); };
    return SDL_Rect{
        .x = truncate_to_int(scale(f(rect.x), sx) + f(viewport.x)),
        .y = truncate_to_int(scale(f(rect.y), sy) + f(viewport.y)),
        .w = truncate_to_int(scale(f(rect.w), sx)),
        .h = truncate_to_int(scale(f(rect.h), sy)),
    };
}

PyDoc_STRVAR(set_text_input_rect_doc,
    "set_text_input_rect(rect, /)\n--\n\n" "set_text_input_rect(rect, /) -> None\nControls the position of the candidate list.");

PyObject* set_text_input_rect(PyObject* /*module*/, PyObject* rect_obj)
{
    // SDL's error text from these look-ups is of no interest here.
    SDL_Renderer* renderer = SDL_GetRenderer(api::base_default_window());
    if (rect_obj == Py_None) {
        return none();
    }
    const SDL_Rect rect = api::rect_argument(rect_obj, nullptr);
    const SDL_Rect target = renderer != nullptr ? to_window(renderer, rect) : rect;
    SDL_SetTextInputRect(&target);
    return none();
}

// ---- module ---------------------------------------------------------------

PyMethodDef key_methods[] = {
    {"set_repeat", method_args<set_repeat>, METH_VARARGS, set_repeat_doc},
    {"get_repeat", method_noargs<get_repeat>, METH_NOARGS, get_repeat_doc},
    {"get_pressed", method_noargs<get_pressed>, METH_NOARGS, get_pressed_doc},
    {"name", as_pycfunction(method_kwargs<name>), METH_VARARGS | METH_KEYWORDS, name_doc},
    {"key_code", as_pycfunction(method_kwargs<key_code>), METH_VARARGS | METH_KEYWORDS,
        key_code_doc},
    {"get_mods", method_noargs<get_mods>, METH_NOARGS, get_mods_doc},
    {"set_mods", method_args<set_mods>, METH_VARARGS, set_mods_doc},
    {"get_focused", method_noargs<get_focused>, METH_NOARGS, get_focused_doc},
    {"start_text_input", method_noargs<start_text_input>, METH_NOARGS, start_text_input_doc},
    {"stop_text_input", method_noargs<stop_text_input>, METH_NOARGS, stop_text_input_doc},
    {"set_text_input_rect", method_args<set_text_input_rect>, METH_O, set_text_input_rect_doc},
    {"get_just_pressed", method_noargs<get_just_pressed>, METH_NOARGS, get_just_pressed_doc},
    {"get_just_released", method_noargs<get_just_released>, METH_NOARGS, get_just_released_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef key_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "key",
    .m_doc = "Plexa module to work with the keyboard.",
    .m_size = -1,
    .m_methods = key_methods,
};

}  // namespace
}  // namespace plexa::key

PyMODINIT_FUNC PyInit_key() noexcept
{
    using namespace plexa;
    if (!import_tables({&api::base_table, &api::rect_table, &api::event_table})) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&key::key_module, 1013));
    if (!module) {
        return nullptr;
    }
    key::scancode_wrapper_type.tp_base = &PyTuple_Type;
    if (PyModule_AddType(module.get(), &key::scancode_wrapper_type) < 0) {
        return nullptr;
    }
    return module.release();
}
