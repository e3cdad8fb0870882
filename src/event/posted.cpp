// Events that carry Python objects: event.post and the timers of plexa.time.
// A posted event holds a strong reference to its (type, fields) tuple in
// SDL's queue; it is handed to the Event that reads it, or released when the
// event is discarded or the queue dropped. Timer events carry only their
// timer's id (SDL's timer thread touches no Python object); the time module
// turns the id into the tuple when the event is read.
#include "event.hpp"

#include "plexa/api/base.hpp"
#include "plexa/drop_events.hpp"
#include "plexa/sdl.hpp"

#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

namespace plexa::event {
namespace {

api::EventTimerResolver timer_resolver = nullptr;
// While drop_queue() empties the queue.
bool draining = false;

// The kinds the queue makes itself: post() refuses them ("quit" excepted).
constexpr std::array<std::string_view, 39> builtin_kinds{{
    "window_close", "window_resized", "window_focus_gained", "window_focus_lost",
    "window_shown", "window_hidden", "window_moved", "window_exposed", "window_minimized",
    "window_maximized", "window_restored", "window_enter", "window_leave",
    "window_size_changed", "drop_file", "drop_text", "key_down", "key_up", "text_input",
    "mouse_motion", "mouse_button_down", "mouse_button_up", "mouse_wheel",
    "joy_device_added", "joy_device_removed", "joy_axis", "joy_button_down", "joy_button_up",
    "joy_hat", "sound_end", "music_end", "other", "drop_begin", "drop_complete",
    "pad_added", "pad_removed", "pad_button_down", "pad_button_up", "pad_axis",
}};

bool is_builtin(std::string_view name) noexcept
{
    for (std::string_view kind : builtin_kinds) {
        if (kind == name) {
            return true;
        }
    }
    return false;
}

bool carries_objects(const SDL_Event& e) noexcept
{
    return e.type == private_type()
           && (e.user.code == api::private_posted || e.user.code == api::private_timer);
}

}  // namespace

void set_timer_resolver(api::EventTimerResolver resolver) noexcept { timer_resolver = resolver; }

Ref take_payload(const SDL_Event& e)
{
    if (e.type != private_type()) {
        return Ref{};
    }
    if (e.user.code == api::private_posted) {
        return Ref::steal(static_cast<PyObject*>(e.user.data1));
    }
    if (e.user.code == api::private_timer && timer_resolver != nullptr) {
        return Ref::steal(timer_resolver(reinterpret_cast<std::intptr_t>(e.user.data1)));
    }
    return Ref{};
}

void release_event(const SDL_Event& e) noexcept
{
    free_event_strings(e);
    if (carries_objects(e)) {
        // Dropping the payload may run a __del__: keep any exception of it
        // from leaking into the caller.
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        take_payload(e).reset();
        PyErr_Restore(type, value, traceback);
    }
}

void release_events(std::deque<SDL_Event> events) noexcept
{
    for (const SDL_Event& e : events) {
        release_event(e);
    }
}

// Called by base.quit() before SDL drops its queue: the Python objects that
// queued events hold are released here, on this thread, with the lock held.
// Their __del__ may not post again meanwhile: the new event would be left
// behind (post() refuses), and SDL's timer thread may still push events, so
// the queue is read until it is empty.
void drop_queue() noexcept
{
    struct Draining {
        Draining() noexcept { draining = true; }
        Draining(const Draining&) = delete;
        Draining& operator=(const Draining&) = delete;
        ~Draining() { draining = false; }
    } during;
    drop_pending();
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
        return;
    }
    std::array<SDL_Event, 64> batch;
    for (;;) {
        const int count = SDL_PeepEvents(batch.data(), static_cast<int>(batch.size()),
                                         SDL_GETEVENT, private_type(), private_type());
        for (int i = 0; i < count; ++i) {
            release_event(batch[static_cast<std::size_t>(i)]);
        }
        if (count <= 0) {
            return;
        }
    }
}

void quit_subsystem_releasing(Uint32 flags) noexcept
{
    // SDL says whether its event subsystem stopped only once it has, its
    // queue gone: copies of the events that hold Python objects are kept
    // first. When the queue stays, so do they, to be read as usual.
    std::vector<SDL_Event> held;
    if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
        const int count = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, private_type(), private_type());
        try {
            held.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        } catch (const std::bad_alloc&) {
            // Out of memory: the objects are lost with the queue.
            held.clear();
        }
        if (!held.empty()) {
            const int got = SDL_PeepEvents(held.data(), static_cast<int>(held.size()),
                                           SDL_PEEKEVENT, private_type(), private_type());
            held.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        }
    }
    quit_subsystem(flags);
    if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
        return;
    }
    // A one-shot timer's event lets go of its timer too.
    for (const SDL_Event& e : held) {
        release_event(e);
    }
    // And what was already taken from SDL's queue.
    (void)queue_available();
}

Ref post_type(PyObject* type)
{
    if (!PyUnicode_Check(type)) {
        raise_format(PyExc_TypeError, "event type must be a str, not %.100s", Py_TYPE(type)->tp_name);
    }
    // An exact str of its own, so the Event's type is a plain str.
    Ref name = require(Ref::steal(PyUnicode_FromObject(type)));
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &length);
    if (text == nullptr) {
        throw PyErrOccurred{};
    }
    if (is_builtin(std::string_view(text, static_cast<std::size_t>(length)))) {
        raise_format(PyExc_ValueError, "%R is a built-in event type and cannot be posted",
                     name.get());
    }
    return name;
}

PyObject* check_post_type(PyObject* type) noexcept
{
    return guarded([&] { return post_type(type).release(); }, nullptr);
}

PyObject* post(PyObject* /*self*/, PyObject* args, PyObject* kwargs)
{
    PyObject* type = nullptr;
    if (!PyArg_ParseTuple(args, "O:post", &type)) {
        throw PyErrOccurred{};
    }
    Ref name = post_type(type);
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &length);
    if (text == nullptr) {
        throw PyErrOccurred{};
    }
    const std::string_view kind(text, static_cast<std::size_t>(length));
    if (!queue_available()) {
        raise(api::base_error(), "video system not initialized");
    }
    if (draining) {
        raise(api::base_error(), "plexa is quitting: its event queue takes no more events");
    }
    Ref fields = require(Ref::steal(kwargs != nullptr ? PyDict_Copy(kwargs) : PyDict_New()));
    if (PyDict_GetItemString(fields.get(), "type") != nullptr) {
        raise(PyExc_TypeError, "post() got multiple values for argument 'type'");
    }
    SDL_Event event{};
    if (kind == "quit" && PyDict_GET_SIZE(fields.get()) == 0) {
        event.type = SDL_QUIT;
        event.quit.timestamp = SDL_GetTicks();
        if (SDL_PushEvent(&event) < 0) {
            raise_sdl_error(api::base_error());
        }
        return none();
    }
    Ref payload = require(Ref::steal(PyTuple_Pack(2, name.get(), fields.get())));
    event.type = private_type();
    event.user.timestamp = SDL_GetTicks();
    event.user.code = api::private_posted;
    event.user.data1 = payload.get();
    const int pushed = SDL_PushEvent(&event);
    if (pushed < 0) {
        raise_sdl_error(api::base_error());
    }
    // Queued: the reference now belongs to the event. An event filter that
    // dropped it leaves it with us.
    if (pushed > 0) {
        (void)payload.release();
    }
    return none();
}

}  // namespace plexa::event
