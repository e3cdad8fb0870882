// plexa.mouse: the pointer's position and buttons as SDL sees them, in the
// screen's pixels when the default window's renderer scales.
#include "plexa/api/base.hpp"
#include "plexa/sdl.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace plexa::mouse {
namespace {

void require_video()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        raise(api::base_error(), "video system not initialized");
    }
}

// A logical coordinate as an int: a render scale of 0 or NaN gives an
// infinite or NaN one, which clamps (NaN reads as 0).
int logical_int(float value) noexcept
{
    const double floored = std::floor(static_cast<double>(value));
    if (std::isnan(floored)) {
        return 0;
    }
    return static_cast<int>(std::clamp<double>(floored, INT_MIN, INT_MAX));
}

PyDoc_STRVAR(get_pos_doc, "get_pos()\n--\n\nThe pointer's position (x, y) in screen pixels.");

PyObject* mouse_get_pos(PyObject* /*module*/)
{
    require_video();
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    // SDL reports window pixels; a logical size, scale or viewport on the
    // default renderer puts the screen's pixels elsewhere, so map back. SDL's
    // error text from the look-up is of no interest when there is none.
    SDL_Window* window = api::base_default_window();
    SDL_Renderer* renderer = window != nullptr ? SDL_GetRenderer(window) : nullptr;
    if (renderer != nullptr) {
        float lx = 0;
        float ly = 0;
        SDL_RenderWindowToLogical(renderer, x, y, &lx, &ly);
        x = logical_int(lx);
        y = logical_int(ly);
    }
    return Py_BuildValue("(ii)", x, y);
}

PyDoc_STRVAR(get_pressed_doc,
    "get_pressed()\n--\n\nThe states of the left, middle and right buttons.");

PyObject* mouse_get_pressed(PyObject* /*module*/)
{
    require_video();
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    return Py_BuildValue("(NNN)", boolean((buttons & SDL_BUTTON_LMASK) != 0),
                         boolean((buttons & SDL_BUTTON_MMASK) != 0),
                         boolean((buttons & SDL_BUTTON_RMASK) != 0));
}

PyDoc_STRVAR(set_visible_doc,
    "set_visible(visible)\n--\n\nShow or hide the pointer; returns the previous state.");

PyObject* mouse_set_visible(PyObject* /*module*/, PyObject* visible)
{
    const int show = require_status(PyObject_IsTrue(visible));
    require_video();
    const int before = SDL_ShowCursor(SDL_QUERY);
    if (before < 0 || SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE) < 0) {
        raise_sdl_error(api::base_error());
    }
    return boolean(before == SDL_ENABLE);
}

PyMethodDef mouse_methods[] = {
    {"get_pos", method_noargs<mouse_get_pos>, METH_NOARGS, get_pos_doc},
    {"get_pressed", method_noargs<mouse_get_pressed>, METH_NOARGS, get_pressed_doc},
    {"set_visible", method_args<mouse_set_visible>, METH_O, set_visible_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef mouse_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "mouse",
    .m_doc = "The mouse pointer's position and buttons.",
    .m_size = -1,
    .m_methods = mouse_methods,
};

}  // namespace
}  // namespace plexa::mouse

PyMODINIT_FUNC PyInit_mouse() noexcept
{
    using namespace plexa;
    if (!import_tables({&api::base_table})) {
        return nullptr;
    }
    return PyModule_Create2(&mouse::mouse_module, 1013);
}
