// plexa.time: ticks, a frame clock that holds a rate with absolute deadlines,
// and timers. SDL's timer thread only pushes an event carrying the timer's
// id; the id becomes an Event on the thread that reads the queue.
#include "plexa/api/base.hpp"
#include "plexa/api/event.hpp"
#include "plexa/sdl.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plexa::time {

extern PyTypeObject clock_type;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

double seconds_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<Seconds>(b - a).count();
}

// ---- get_ticks -------------------------------------------------------------------

PyDoc_STRVAR(get_ticks_doc, "get_ticks()\n--\n\nMilliseconds since SDL was started, as an int.");

PyObject* get_ticks(PyObject* /*module*/)
{
    return PyLong_FromUnsignedLongLong(SDL_GetTicks64());
}

// ---- Clock ---------------------------------------------------------------------------

constexpr int fps_window = 30;
// The last stretch before a deadline is spun rather than slept: a sleep
// wakes late by up to a scheduler slice.
constexpr std::chrono::microseconds spin_window{1500};
// Long waits wake up this often to let Ctrl-C through.
constexpr std::chrono::milliseconds signal_slice{100};

struct ClockObject {
    PyObject_HEAD
    Clock::time_point last_tick;    // when the previous tick returned
    Clock::time_point deadline;     // the previous tick's deadline
    double last_interval;
    double busy;
    std::array<Clock::time_point, fps_window> ticks;  // ring of tick times
    int tick_count;
};

ClockObject* clock_of(PyObject* obj) noexcept { return reinterpret_cast<ClockObject*>(obj); }

PyObject* clock_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept
{
    return guarded(
        [&] {
            static const char* keywords[] = {nullptr};
            if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":Clock", const_cast<char**>(keywords))) {
                throw PyErrOccurred{};
            }
            Ref obj = require(Ref::steal(type->tp_alloc(type, 0)));
            ClockObject* self = clock_of(obj.get());
            const Clock::time_point now = Clock::now();
            self->last_tick = now;
            self->deadline = now;
            self->last_interval = 0.0;
            self->busy = 0.0;
            self->ticks = {};
            self->tick_count = 0;
            return obj.release();
        },
        nullptr);
}

double fps_argument(PyObject* obj)
{
    const double fps = PyFloat_AsDouble(obj);
    if (fps == -1.0 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (!(fps >= 0.0) || std::isinf(fps)) {
        raise(PyExc_ValueError, "fps must be a finite number >= 0");
    }
    // A frame longer than about eleven days is no frame rate.
    if (fps > 0.0 && fps < 1e-6) {
        raise(PyExc_ValueError, "fps must be 0 or at least 1e-6");
    }
    return fps;
}

// A hint that this thread is spinning; a yield would hand a busy machine's
// processor away for a whole slice, just before the deadline.
inline void spin_pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until `target` without the interpreter lock: sleeps, then spins the
// last stretch. Returns early (false) when a signal handler raised.
bool wait_until(Clock::time_point target)
{
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= target) {
            return true;
        }
        {
            ReleaseGil unlocked;
            const Clock::time_point wake = std::min(target - spin_window, now + signal_slice);
            if (wake > now) {
                std::this_thread::sleep_until(wake);
            }
            if (target - Clock::now() <= spin_window) {
                while (Clock::now() < target) {
                    spin_pause();
                }
            }
        }
        if (PyErr_CheckSignals() < 0) {
            return false;
        }
    }
}

PyObject* clock_tick(PyObject* self_obj, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"fps", nullptr};
    PyObject* fps_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:tick", const_cast<char**>(keywords),
                                     &fps_obj)) {
        throw PyErrOccurred{};
    }
    const double fps = fps_obj != nullptr ? fps_argument(fps_obj) : 0.0;
    ClockObject* self = clock_of(self_obj);
    const Clock::time_point called = Clock::now();
    self->busy = seconds_between(self->last_tick, called);
    Clock::time_point target = called;
    if (fps > 0.0) {
        const auto period = std::chrono::duration_cast<Clock::duration>(Seconds(1.0 / fps));
        target = self->deadline + period;
        // More than a frame behind: catching up would rush frames out.
        if (called - target > period) {
            target = called;
        }
        if (!wait_until(target)) {
            throw PyErrOccurred{};
        }
    }
    self->deadline = target;
    const Clock::time_point now = Clock::now();
    self->last_interval = seconds_between(self->last_tick, now);
    self->last_tick = now;
    self->ticks[static_cast<std::size_t>(self->tick_count % fps_window)] = now;
    ++self->tick_count;
    return PyFloat_FromDouble(self->last_interval);
}

PyObject* clock_get_fps(PyObject* self_obj)
{
    const ClockObject* self = clock_of(self_obj);
    const int kept = std::min(self->tick_count, fps_window);
    if (kept < 2) {
        return PyFloat_FromDouble(0.0);
    }
    const auto newest = self->ticks[static_cast<std::size_t>((self->tick_count - 1) % fps_window)];
    const auto oldest = self->ticks[static_cast<std::size_t>((self->tick_count - kept) % fps_window)];
    const double span = seconds_between(oldest, newest);
    return PyFloat_FromDouble(span > 0.0 ? (kept - 1) / span : 0.0);
}

PyObject* clock_get_time(PyObject* self_obj)
{
    return PyFloat_FromDouble(clock_of(self_obj)->last_interval);
}

PyObject* clock_get_busy_time(PyObject* self_obj)
{
    return PyFloat_FromDouble(clock_of(self_obj)->busy);
}

PyDoc_STRVAR(tick_doc,
    "tick($self, fps=0)\n--\n\n"
    "Seconds since the previous tick (the first: since the Clock was made).\n\n"
    "With fps > 0, first waits (without the interpreter lock) for the next\n"
    "deadline, one 1/fps after the previous one; a clock more than a frame\n"
    "behind starts again from now.");
PyDoc_STRVAR(get_fps_doc,
    "get_fps($self)\n--\n\nTicks per second over the last 30 ticks; 0.0 before two.");
PyDoc_STRVAR(get_time_doc, "get_time($self)\n--\n\nThe last tick's interval, in seconds.");
PyDoc_STRVAR(get_busy_time_doc,
    "get_busy_time($self)\n--\n\n"
    "Seconds from the return of the tick before the last to the last tick's\n"
    "call: the frame's own work, without the wait.");

PyMethodDef clock_methods[] = {
    {"tick", as_pycfunction(method_kwargs<clock_tick>), METH_VARARGS | METH_KEYWORDS, tick_doc},
    {"get_fps", method_noargs<clock_get_fps>, METH_NOARGS, get_fps_doc},
    {"get_time", method_noargs<clock_get_time>, METH_NOARGS, get_time_doc},
    {"get_busy_time", method_noargs<clock_get_busy_time>, METH_NOARGS, get_busy_time_doc},
    {nullptr, nullptr, 0, nullptr},
};

// ---- timers ----------------------------------------------------------------------------

// What SDL's timer thread may read, under timer_lock: the live timers and
// whether each repeats. Changed only with the interpreter lock held too.
// Never destroyed: SDL's timer thread may still run while the process exits.
std::mutex& timer_lock = *new std::mutex;
struct LiveTimer {
    bool repeat;
    // A one-shot timer whose one event could not be queued (SDL's events
    // stopped, or its queue full): nothing will ever resolve it, so the
    // Python side forgets it at its next look.
    bool spent = false;
};
using LiveTimers = std::unordered_map<std::intptr_t, LiveTimer>;
LiveTimers& live_timers = *new LiveTimers;

// The Python side, under the interpreter lock: each timer's SDL id and the
// (type, fields) tuple of its events.
struct Timer {
    SDL_TimerID sdl_id;
    bool repeat;
    PyObject* payload;  // strong reference
};
std::map<std::intptr_t, Timer> timers;
std::intptr_t last_id = 0;

// On SDL's timer thread: no Python object is touched here.
Uint32 on_timer(Uint32 interval, void* param) noexcept
{
    const auto id = reinterpret_cast<std::intptr_t>(param);
    const std::lock_guard<std::mutex> held(timer_lock);
    const auto found = live_timers.find(id);
    if (found == live_timers.end()) {
        return 0;
    }
    const bool repeat = found->second.repeat;
    bool queued = false;
    if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
        SDL_Event event{};
        event.type = api::event_private_type();
        event.user.timestamp = SDL_GetTicks();
        event.user.code = api::private_timer;
        event.user.data1 = param;
        queued = SDL_PushEvent(&event) == 1;
    }
    if (!queued && !repeat) {
        found->second.spent = true;
    }
    return repeat ? interval : 0;
}

// Forgets a timer; the caller holds the interpreter lock.
void forget(std::map<std::intptr_t, Timer>::iterator it)
{
    {
        const std::lock_guard<std::mutex> held(timer_lock);
        live_timers.erase(it->first);
    }
    // A callback already running finds the timer gone and stops it.
    SDL_RemoveTimer(it->second.sdl_id);
    PyObject* payload = it->second.payload;
    timers.erase(it);
    Py_DECREF(payload);
}

// Forgets the one-shot timers whose event was never queued; the caller
// holds the interpreter lock.
void forget_spent()
{
    std::vector<std::intptr_t> spent;
    {
        const std::lock_guard<std::mutex> held(timer_lock);
        for (const auto& [id, live] : live_timers) {
            if (live.spent) {
                spent.push_back(id);
            }
        }
    }
    for (const std::intptr_t id : spent) {
        if (const auto it = timers.find(id); it != timers.end()) {
            forget(it);
        }
    }
}

// The event module's question for each timer event read or discarded.
PyObject* resolve(std::intptr_t id) noexcept
{
    const auto it = timers.find(id);
    if (it == timers.end()) {
        return nullptr;
    }
    PyObject* payload = Py_NewRef(it->second.payload);
    if (!it->second.repeat) {
        // Its one event is out: the timer is done.
        forget(it);
    }
    return payload;
}

// base.quit()'s hook: no timer outlives the event queue it posts into.
void stop_timers() noexcept
{
    while (!timers.empty()) {
        forget(timers.begin());
    }
}

Uint32 interval_ms(PyObject* obj)
{
    const double seconds = PyFloat_AsDouble(obj);
    if (seconds == -1.0 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (!(seconds > 0.0)) {
        raise(PyExc_ValueError, "interval must be a number of seconds > 0");
    }
    const double ms = std::round(seconds * 1000.0);
    if (ms > 0xFFFFFFFFu) {
        raise(PyExc_OverflowError, "interval is too long for SDL's timers");
    }
    return std::max<Uint32>(1, static_cast<Uint32>(ms));
}

PyDoc_STRVAR(set_timer_doc,
    "set_timer(type, interval, *, repeat=True, **fields)\n--\n\n"
    "Post an Event of that type with those fields every interval seconds (once\n"
    "unless repeat) and return the timer's id. SDL's timer thread only queues it.");

PyObject* set_timer(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    forget_spent();
    PyObject* type = nullptr;
    PyObject* interval = nullptr;
    if (!PyArg_ParseTuple(args, "OO:set_timer", &type, &interval)) {
        throw PyErrOccurred{};
    }
    Ref fields = require(Ref::steal(kwargs != nullptr ? PyDict_Copy(kwargs) : PyDict_New()));
    bool repeat = true;
    if (PyObject* flag = PyDict_GetItemString(fields.get(), "repeat")) {
        const Ref held = Ref::take(flag);
        repeat = require_status(PyObject_IsTrue(held.get())) != 0;
        require_status(PyDict_DelItemString(fields.get(), "repeat"));
    }
    if (PyDict_GetItemString(fields.get(), "type") != nullptr) {
        raise(PyExc_TypeError, "set_timer() got multiple values for argument 'type'");
    }
    Ref name = api::event_check_post_type(type);
    const Uint32 ms = interval_ms(interval);
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
        raise(api::base_error(), "video system not initialized");
    }
    Ref payload = require(Ref::steal(PyTuple_Pack(2, name.get(), fields.get())));
    const std::intptr_t id = ++last_id;
    {
        const std::lock_guard<std::mutex> held(timer_lock);
        live_timers[id] = LiveTimer{repeat};
    }
    const SDL_TimerID sdl_id = SDL_AddTimer(ms, on_timer, reinterpret_cast<void*>(id));
    if (sdl_id == 0) {
        const std::lock_guard<std::mutex> held(timer_lock);
        live_timers.erase(id);
        raise_sdl_error(api::base_error());
    }
    timers[id] = Timer{sdl_id, repeat, payload.release()};
    return PyLong_FromSsize_t(id);
}

PyDoc_STRVAR(cancel_timer_doc,
    "cancel_timer(id, /)\n--\n\n"
    "Stop a timer; its events still queued are dropped. Unknown ids are ignored.");

PyObject* cancel_timer(PyObject* /*module*/, PyObject* id_obj)
{
    forget_spent();
    if (!PyIndex_Check(id_obj)) {
        raise(PyExc_TypeError, "timer id must be an int");
    }
    const Ref number = require(Ref::steal(PyNumber_Index(id_obj)));
    int overflow = 0;
    const long long id = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (id == -1 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (overflow == 0) {
        const auto it = timers.find(static_cast<std::intptr_t>(id));
        if (it != timers.end()) {
            forget(it);
        }
    }
    return none();
}

PyMethodDef time_methods[] = {
    {"get_ticks", method_noargs<get_ticks>, METH_NOARGS, get_ticks_doc},
    {"set_timer", as_pycfunction(method_kwargs<set_timer>), METH_VARARGS | METH_KEYWORDS,
     set_timer_doc},
    {"cancel_timer", method_args<cancel_timer>, METH_O, cancel_timer_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef time_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "time",
    .m_doc = "Ticks, a frame clock and timers for plexa.",
    .m_size = -1,
    .m_methods = time_methods,
};

PyDoc_STRVAR(clock_doc,
    "Clock()\n--\n\n"
    "A frame clock: tick(fps) once per frame holds that rate on average.");

}  // namespace

PyTypeObject clock_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.time.Clock",
    .tp_basicsize = sizeof(ClockObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = clock_doc,
    .tp_methods = clock_methods,
    .tp_new = clock_new,
};

}  // namespace plexa::time

PyMODINIT_FUNC PyInit_time() noexcept
{
    using namespace plexa;
    if (!import_tables({&api::base_table, &api::event_table})) {
        return nullptr;
    }
    if (PyType_Ready(&time::clock_type) < 0) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&time::time_module, 1013));
    if (!module || PyModule_AddType(module.get(), &time::clock_type) < 0) {
        return nullptr;
    }
    // A sibling whose attribute was no table leaves its part unset.
    const bool hooked = guarded(
        [] {
            if (api::event_table.slots != nullptr) {
                api::event_set_timer_resolver(time::resolve);
            }
            return api::base_table.slots == nullptr || api::base_add_quit_hook(time::stop_timers);
        },
        false);
    if (!hooked) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, "base has no room for another quit hook");
        }
        return nullptr;
    }
    return module.release();
}
