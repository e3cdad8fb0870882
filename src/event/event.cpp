// plexa.event: SDL's event queue. pump() records the keys pressed and
// released; get, poll and wait hand the events out as Event objects; the
// key flags and our own key repeat stay the same whichever call reads.
#include "event.hpp"

#include "plexa/api/base.hpp"
#include "plexa/drop_events.hpp"
#include "plexa/sdl.hpp"

#include <algorithm>
#include <cmath>

namespace plexa::event {
namespace {

// The last poll or wait found the queue empty: the next one starts a new
// frame of just-pressed and just-released flags.
bool ran_dry = false;

void require_events()
{
    if (!queue_available()) {
        raise(api::base_error(), "video system not initialized");
    }
}

api::EventPumpHook pump_hook = nullptr;

void set_pump_hook(api::EventPumpHook hook) noexcept { pump_hook = hook; }

void run_pump_hook() noexcept
{
    if (pump_hook != nullptr) {
        pump_hook();
    }
}

// pump and get start a new frame of flags.
void new_frame() noexcept
{
    clear_key_flags();
    ran_dry = false;
}

// poll and wait start one when the read before them ran dry.
void continue_frame() noexcept
{
    if (ran_dry) {
        new_frame();
    }
}

PyObject* pump(PyObject* /*self*/)
{
    run_pump_hook();
    new_frame();
    if (!queue_available()) {
        return none();
    }
    SDL_Event event;
    while (next_event(event)) {
        release_event(event);
    }
    return none();
}

PyDoc_STRVAR(get_doc,
    "get()\n--\n\nPump SDL's events, then return all queued events as a list, oldest first.");

PyObject* get(PyObject* /*self*/)
{
    run_pump_hook();
    require_events();
    new_frame();
    Ref events = require(Ref::steal(PyList_New(0)));
    SDL_Event event;
    while (next_event(event)) {
        Ref item = make_event(event);
        if (item) {
            require_status(PyList_Append(events.get(), item.get()));
        }
    }
    return events.release();
}

PyDoc_STRVAR(poll_doc, "poll()\n--\n\nThe next event, or None when the queue is empty.");

PyObject* poll(PyObject* /*self*/)
{
    run_pump_hook();
    require_events();
    continue_frame();
    SDL_Event event;
    while (next_event(event)) {
        if (Ref item = make_event(event)) {
            return item.release();
        }
    }
    ran_dry = true;
    return none();
}

// Milliseconds to wait for, or nothing for ever.
std::optional<Uint64> timeout_ms(PyObject* timeout)
{
    if (timeout == Py_None) {
        return std::nullopt;
    }
    const double seconds = PyFloat_AsDouble(timeout);
    if (seconds == -1.0 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (!(seconds >= 0.0)) {
        raise(PyExc_ValueError, "timeout must be >= 0 or None");
    }
    // Beyond a million years nobody is waiting for a deadline.
    if (seconds > 3.0e13) {
        return std::nullopt;
    }
    return static_cast<Uint64>(std::ceil(seconds * 1000.0));
}

PyDoc_STRVAR(wait_doc,
    "wait(timeout=None)\n--\n\n"
    "The next event, waiting up to timeout seconds (None: for ever); None on time-out.");

PyObject* wait(PyObject* /*self*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"timeout", nullptr};
    PyObject* timeout = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:wait", const_cast<char**>(keywords),
                                     &timeout)) {
        throw PyErrOccurred{};
    }
    const std::optional<Uint64> limit = timeout_ms(timeout);
    run_pump_hook();
    require_events();
    continue_frame();
    const Uint64 deadline = SDL_GetTicks64() + limit.value_or(0);
    for (;;) {
        SDL_Event event;
        while (next_event(event)) {
            if (Ref item = make_event(event)) {
                return item.release();
            }
        }
        // Short slices keep Ctrl-C working and let a due key repeat out.
        Uint64 slice = 50;
        if (limit) {
            const Uint64 now = SDL_GetTicks64();
            if (now >= deadline) {
                ran_dry = true;
                return none();
            }
            slice = std::min(slice, deadline - now);
        }
        if (const std::optional<Uint32> repeat = ms_until_repeat()) {
            slice = std::min<Uint64>(slice, *repeat);
        }
        // Counted by base while inside SDL: another thread's quit, close or
        // reopen wakes us and waits until we are out.
        Uint32 ticket = 0;
        if (api::base_wait_enter(private_type(), &ticket) < 0) {
            throw PyErrOccurred{};
        }
        int got = 0;
        {
            ReleaseGil unlocked;
            got = SDL_WaitEventTimeout(&event, static_cast<int>(slice));
        }
        if (api::base_wait_leave(ticket) < 0) {
            throw PyErrOccurred{};
        }
        if (got != 0) {
            accept_waited(event);
        }
        require_status(PyErr_CheckSignals());
        require_events();
    }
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
    require_events();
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

PyDoc_STRVAR(post_doc,
    "post(type, /, **fields)\n--\n\n"
    "Queue a custom Event of that type (any str but the built-in kinds; \"quit\"\n"
    "may be posted) whose attributes are the fields, kept as Python objects.");

const Uint8* key_down_state() noexcept
{
    forget_if_restarted();
    return just_pressed.data();
}

const Uint8* key_up_state() noexcept
{
    forget_if_restarted();
    return just_released.data();
}



PyMethodDef event_methods[] = {
    {"pump", method_noargs<pump>, METH_NOARGS,
     "pump()\n--\n\n" "pump() -> None\nDrain SDL's event queue and record the keys pressed and released."},
    {"post_key", as_pycfunction(method_kwargs<post_key>), METH_VARARGS | METH_KEYWORDS,
     "post_key(scancode, down=True)\n--\n\n" "post_key(scancode, down=True) -> None\n"
     "Push one key event (\"key_down\", or \"key_up\" with down=False) onto SDL's queue.\n"
     "It pushes an event only: key.get_pressed() reads SDL's own keyboard state, which\n"
     "it does not change (get_just_pressed() and get_just_released() see it once pumped)."},
    {"post", as_pycfunction(method_kwargs<post>), METH_VARARGS | METH_KEYWORDS, post_doc},
    {"get", method_noargs<get>, METH_NOARGS, get_doc},
    {"poll", method_noargs<poll>, METH_NOARGS, poll_doc},
    {"wait", as_pycfunction(method_kwargs<wait>), METH_VARARGS | METH_KEYWORDS, wait_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef event_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "event",
    .m_doc = "SDL's event queue: events, the keys just pressed and released, and key repeat.",
    .m_size = -1,
    .m_methods = event_methods,
};

void* event_slots[api::event_slot_count];

}  // namespace

// Registered on first use; SDL hands out user event numbers once per process
// and keeps them across restarts of its event subsystem.
Uint32 private_type() noexcept
{
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

}  // namespace plexa::event

PyMODINIT_FUNC PyInit_event() noexcept
{
    using namespace plexa;
    using namespace plexa::event;
    if (!import_tables({&api::base_table})) {
        return nullptr;
    }
    if (PyType_Ready(&event_type) < 0) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&event_module, 1013));
    if (!module) {
        return nullptr;
    }
    if (PyModule_AddObjectRef(module.get(), "Event", reinterpret_cast<PyObject*>(&event_type)) < 0) {
        return nullptr;
    }
    event_slots[api::event_set_key_repeat_slot] = slot<api::EventSetKeyRepeat>(set_key_repeat);
    event_slots[api::event_get_key_repeat_slot] = slot<api::EventGetKeyRepeat>(get_key_repeat);
    event_slots[api::event_key_down_state_slot] = slot<api::EventKeyState>(key_down_state);
    event_slots[api::event_key_up_state_slot] = slot<api::EventKeyState>(key_up_state);
    // Registered here, on the importing thread, before any other thread asks.
    private_type();
    event_slots[api::event_private_type_slot] = slot<api::EventPrivateType>(private_type);
    event_slots[api::event_set_timer_resolver_slot] =
        slot<api::EventSetTimerResolver>(set_timer_resolver);
    event_slots[api::event_check_post_type_slot] = slot<api::EventCheckPostType>(check_post_type);
    event_slots[api::event_set_pump_hook_slot] = slot<api::EventSetPumpHook>(set_pump_hook);
    event_slots[api::event_quit_subsystem_slot] = slot<api::EventQuitSubsystem>(quit_subsystem_releasing);
    // Queued events holding Python objects let go of them before SDL drops
    // its queue.
    const bool hooked = guarded(
        [] { return api::base_table.slots == nullptr || api::base_add_quit_hook(drop_queue); },
        false);
    if (!hooked) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, "base has no room for another quit hook");
        }
        return nullptr;
    }
    return export_table(std::move(module), event_slots, api::event_capsule);
}
