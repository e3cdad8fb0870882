// plexa.event: SDL's event queue as far as the keyboard needs it: key
// repeat settings and the keys pressed or released since the last pump.
#include "plexa/api/base.hpp"
#include "plexa/api/event.hpp"
#include "plexa/sdl.hpp"

#include <array>

namespace plexa {
namespace {

std::array<Uint8, api::event_key_flag_count> just_pressed{};
std::array<Uint8, api::event_key_flag_count> just_released{};
int repeat_delay = 0;
int repeat_interval = 0;

int set_key_repeat(int delay, int interval) noexcept
{
    if (delay < 0 || interval < 0) {
        PyErr_SetString(PyExc_ValueError, "delay and interval must be >= 0");
        return -1;
    }
    repeat_delay = delay;
    repeat_interval = interval;
    return 0;
}

int get_key_repeat(int* delay, int* interval) noexcept
{
    *delay = repeat_delay;
    *interval = repeat_interval;
    return 0;
}

const Uint8* key_down_state() noexcept { return just_pressed.data(); }

const Uint8* key_up_state() noexcept { return just_released.data(); }

PyObject* pump(PyObject* /*self*/)
{
    just_pressed.fill(0);
    just_released.fill(0);
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) {
            continue;
        }
        const auto code = static_cast<std::size_t>(event.key.keysym.scancode);
        if (code < just_pressed.size()) {
            (event.type == SDL_KEYDOWN ? just_pressed : just_released)[code] = 1;
        }
    }
    return none();
}

PyObject* post_key(PyObject* /*self*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"scancode", "down", nullptr};
    int scancode = 0;
    int down = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i|p:post_key", const_cast<char**>(keywords),
                                     &scancode, &down)) {
        throw PyErrOccurred{};
    }
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) {
        raise(PyExc_ValueError, "scancode out of range");
    }
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.type = event.type;
    event.key.timestamp = SDL_GetTicks();
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    event.key.keysym.sym = SDL_GetKeyFromScancode(event.key.keysym.scancode);
    if (SDL_PushEvent(&event) < 0) {
        raise_sdl_error(api::base_error());
    }
    return none();
}

PyMethodDef event_methods[] = {
    {"pump", method_noargs<pump>, METH_NOARGS,
     "pump() -> None\nDrain SDL's event queue and record the keys pressed and released."},
    {"post_key", as_pycfunction(method_kwargs<post_key>), METH_VARARGS | METH_KEYWORDS,
     "post_key(scancode, down=True) -> None\nPush one key event onto SDL's queue."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef event_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "event",
    .m_doc = "SDL's event queue, as far as the keyboard needs it.",
    .m_size = -1,
    .m_methods = event_methods,
};

void* event_slots[api::event_slot_count];

}  // namespace
}  // namespace plexa

PyMODINIT_FUNC PyInit_event() noexcept
{
    using namespace plexa;
    if (!import_tables({&api::base_table})) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&event_module, 1013));
    if (!module) {
        return nullptr;
    }
    event_slots[api::event_set_key_repeat_slot] = slot<api::EventSetKeyRepeat>(set_key_repeat);
    event_slots[api::event_get_key_repeat_slot] = slot<api::EventGetKeyRepeat>(get_key_repeat);
    event_slots[api::event_key_down_state_slot] = slot<api::EventKeyState>(key_down_state);
    event_slots[api::event_key_up_state_slot] = slot<api::EventKeyState>(key_up_state);
    return export_table(std::move(module), event_slots, api::event_capsule);
}
