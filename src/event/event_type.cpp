// plexa.event.Event: one event read from the queue, as a type name and the
// read-only fields of its kind.
#include "event.hpp"

#include "plexa/drop_events.hpp"
#include "plexa/gamepad_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace plexa::event {
namespace {

struct EventObject {
    PyObject_HEAD
    PyObject* type;    // str
    PyObject* fields;  // dict of field name to value, in display order
};

EventObject* self_of(PyObject* obj) noexcept { return reinterpret_cast<EventObject*>(obj); }

// Builds the fields of one event; `value` is a new reference (null: error set).
class Fields {
public:
    Fields() : dict_(require(Ref::steal(PyDict_New()))) {}

    void add(const char* name, PyObject* value)
    {
        Ref owned = require(Ref::steal(value));
        require_status(PyDict_SetItemString(dict_.get(), name, owned.get()));
    }

    Ref take() { return std::move(dict_); }

    // Events that bring their own (type, fields) tuple: posted and timers.
    void adopt(Ref payload) { payload_ = std::move(payload); }
    Ref adopted() { return std::move(payload_); }

    // The event is not delivered at all (its timer was cancelled).
    void drop() noexcept { dropped_ = true; }
    bool dropped() const noexcept { return dropped_; }

private:
    Ref dict_;
    Ref payload_;
    bool dropped_ = false;
};

PyObject* pair(int x, int y) { return Py_BuildValue("(ii)", x, y); }

const char* window_type(Uint8 id) noexcept
{
    switch (id) {
    case SDL_WINDOWEVENT_CLOSE: return "window_close";
    case SDL_WINDOWEVENT_RESIZED: return "window_resized";
    case SDL_WINDOWEVENT_SIZE_CHANGED: return "window_size_changed";
    case SDL_WINDOWEVENT_MOVED: return "window_moved";
    case SDL_WINDOWEVENT_FOCUS_GAINED: return "window_focus_gained";
    case SDL_WINDOWEVENT_FOCUS_LOST: return "window_focus_lost";
    case SDL_WINDOWEVENT_SHOWN: return "window_shown";
    case SDL_WINDOWEVENT_HIDDEN: return "window_hidden";
    case SDL_WINDOWEVENT_EXPOSED: return "window_exposed";
    case SDL_WINDOWEVENT_MINIMIZED: return "window_minimized";
    case SDL_WINDOWEVENT_MAXIMIZED: return "window_maximized";
    case SDL_WINDOWEVENT_RESTORED: return "window_restored";
    case SDL_WINDOWEVENT_ENTER: return "window_enter";
    case SDL_WINDOWEVENT_LEAVE: return "window_leave";
    default: return nullptr;
    }
}

// The text of a drop event (null reads as empty). A path is bytes to the
// system: decoded as os.fsdecode does, so that os.fsencode gives it back.
PyObject* drop_text(const char* text, bool is_path)
{
    if (text == nullptr) {
        return PyUnicode_FromString("");
    }
    if (is_path) {
        return PyUnicode_DecodeFSDefault(text);
    }
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

// The index among connected gamepads of SDL's device index `device`, the
// index that gamepad.Gamepad takes.
int pad_index(int device) noexcept
{
    int index = 0;
    for (int other = 0; other < device; ++other) {
        index += SDL_IsGameController(other) ? 1 : 0;
    }
    return index;
}

PyObject* name_or_number(const char* name, int number)
{
    return name != nullptr ? PyUnicode_InternFromString(name) : PyLong_FromLong(number);
}

// -32768..32767 onto -1.0..1.0, both ends reached.
double axis_value(Sint16 value) noexcept
{
    return std::max(-1.0, static_cast<double>(value) / 32767.0);
}

// plexa's own events, by their code; null for "other".
const char* describe_private(const SDL_Event& e, Fields& fields)
{
    switch (e.user.code) {
    case api::private_posted:
    case api::private_timer: {
        // Their type and fields are whatever event.post or set_timer got.
        Ref payload = take_payload(e);
        if (!payload) {
            fields.drop();
            return "";
        }
        fields.adopt(std::move(payload));
        return "";
    }
    case api::private_sound_end:
        fields.add("channel",
                   PyLong_FromLong(static_cast<long>(reinterpret_cast<std::intptr_t>(e.user.data1))));
        return "sound_end";
    case api::private_music_end:
        return "music_end";
    default:
        return nullptr;
    }
}

// The type name of the event, with its fields added; null for "other".
const char* describe(const SDL_Event& e, Fields& fields)
{
    if (e.type == private_type()) {
        return describe_private(e, fields);
    }
    switch (e.type) {
    case SDL_QUIT:
        return "quit";
    case SDL_WINDOWEVENT: {
        const char* type = window_type(e.window.event);
        if (e.window.event == SDL_WINDOWEVENT_RESIZED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            fields.add("size", pair(e.window.data1, e.window.data2));
        } else if (e.window.event == SDL_WINDOWEVENT_MOVED) {
            fields.add("pos", pair(e.window.data1, e.window.data2));
        }
        return type;
    }
    // make_event frees the string, whatever happens here.
    case SDL_DROPFILE:
        fields.add("path", drop_text(e.drop.file, true));
        return "drop_file";
    case SDL_DROPTEXT:
        fields.add("text", drop_text(e.drop.file, false));
        return "drop_text";
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        fields.add("scancode", PyLong_FromLong(e.key.keysym.scancode));
        fields.add("key", PyLong_FromLong(e.key.keysym.sym));
        fields.add("mod", PyLong_FromLong(e.key.keysym.mod));
        fields.add("repeat", boolean(e.key.repeat != 0));
        return e.type == SDL_KEYDOWN ? "key_down" : "key_up";
    case SDL_TEXTINPUT: {
        const char* text = e.text.text;
        const auto length = static_cast<Py_ssize_t>(strnlen(text, sizeof e.text.text));
        fields.add("text", PyUnicode_DecodeUTF8(text, length, "replace"));
        return "text_input";
    }
    // Mouse positions are already in screen pixels: with a logical size set,
    // SDL's renderer maps mouse events onto it as they are queued.
    case SDL_MOUSEMOTION: {
        const Uint32 state = e.motion.state;
        fields.add("pos", pair(e.motion.x, e.motion.y));
        fields.add("rel", pair(e.motion.xrel, e.motion.yrel));
        fields.add("buttons", Py_BuildValue("(NNN)", boolean((state & SDL_BUTTON_LMASK) != 0),
                                            boolean((state & SDL_BUTTON_MMASK) != 0),
                                            boolean((state & SDL_BUTTON_RMASK) != 0)));
        return "mouse_motion";
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        fields.add("pos", pair(e.button.x, e.button.y));
        fields.add("button", PyLong_FromLong(e.button.button));
        fields.add("clicks", PyLong_FromLong(e.button.clicks));
        return e.type == SDL_MOUSEBUTTONDOWN ? "mouse_button_down" : "mouse_button_up";
    case SDL_MOUSEWHEEL: {
        // Positive y scrolls away from the user whatever the system's setting.
        const int sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
        fields.add("x", PyLong_FromLong(sign * e.wheel.x));
        fields.add("y", PyLong_FromLong(sign * e.wheel.y));
        return "mouse_wheel";
    }
    case SDL_JOYDEVICEADDED:
        fields.add("device_index", PyLong_FromLong(e.jdevice.which));
        return "joy_device_added";
    case SDL_JOYDEVICEREMOVED:
        fields.add("instance_id", PyLong_FromLong(e.jdevice.which));
        return "joy_device_removed";
    case SDL_JOYAXISMOTION:
        fields.add("instance_id", PyLong_FromLong(e.jaxis.which));
        fields.add("axis", PyLong_FromLong(e.jaxis.axis));
        fields.add("value", PyFloat_FromDouble(axis_value(e.jaxis.value)));
        return "joy_axis";
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        fields.add("instance_id", PyLong_FromLong(e.jbutton.which));
        fields.add("button", PyLong_FromLong(e.jbutton.button));
        return e.type == SDL_JOYBUTTONDOWN ? "joy_button_down" : "joy_button_up";
    case SDL_JOYHATMOTION: {
        // x grows to the right, y upwards.
        const Uint8 hat = e.jhat.value;
        const int x = ((hat & SDL_HAT_RIGHT) != 0) - ((hat & SDL_HAT_LEFT) != 0);
        const int y = ((hat & SDL_HAT_UP) != 0) - ((hat & SDL_HAT_DOWN) != 0);
        fields.add("instance_id", PyLong_FromLong(e.jhat.which));
        fields.add("hat", PyLong_FromLong(e.jhat.hat));
        fields.add("value", pair(x, y));
        return "joy_hat";
    }
    case SDL_CONTROLLERDEVICEADDED:
        fields.add("device_index", PyLong_FromLong(pad_index(e.cdevice.which)));
        return "pad_added";
    case SDL_CONTROLLERDEVICEREMOVED:
        fields.add("instance_id", PyLong_FromLong(e.cdevice.which));
        return "pad_removed";
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        fields.add("instance_id", PyLong_FromLong(e.cbutton.which));
        fields.add("button", name_or_number(gamepad_names::name_at(gamepad_names::buttons, e.cbutton.button),
                                            e.cbutton.button));
        return e.type == SDL_CONTROLLERBUTTONDOWN ? "pad_button_down" : "pad_button_up";
    case SDL_CONTROLLERAXISMOTION:
        // Triggers stay in 0..32767, so in 0.0..1.0.
        fields.add("instance_id", PyLong_FromLong(e.caxis.which));
        fields.add("axis", name_or_number(gamepad_names::name_at(gamepad_names::axes, e.caxis.axis),
                                          e.caxis.axis));
        fields.add("value", PyFloat_FromDouble(axis_value(e.caxis.value)));
        return "pad_axis";
    default:
        return nullptr;
    }
}

// ---- slots -----------------------------------------------------------------

// Posted fields are any objects, which may refer back to the Event: the
// collector must see through it.
int event_traverse(PyObject* obj, visitproc visit, void* arg) noexcept
{
    Py_VISIT(self_of(obj)->fields);
    return 0;
}

int event_clear(PyObject* obj) noexcept
{
    Py_CLEAR(self_of(obj)->fields);
    return 0;
}

void event_dealloc(PyObject* obj) noexcept
{
    EventObject* self = self_of(obj);
    PyObject_GC_UnTrack(obj);
    Py_CLEAR(self->type);
    Py_CLEAR(self->fields);
    Py_TYPE(obj)->tp_free(obj);
}

// Event(type='key_up', scancode=4, ...)
PyObject* event_repr(PyObject* obj) noexcept
{
    return guarded(
        [&]() -> PyObject* {
            EventObject* self = self_of(obj);
            Ref parts = require(Ref::steal(PyList_New(0)));
            Ref type = require(Ref::steal(PyUnicode_FromFormat("type=%R", self->type)));
            require_status(PyList_Append(parts.get(), type.get()));
            PyObject* name = nullptr;
            PyObject* value = nullptr;
            // A snapshot: the fields of a posted event are any objects, whose
            // reprs may run any code.
            // (No fields once the collector cleared the event.)
            const Ref items = require(Ref::steal(self->fields != nullptr ? PyDict_Items(self->fields)
                                                                         : PyList_New(0)));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
                PyObject* item = PyList_GET_ITEM(items.get(), i);
                name = PyTuple_GET_ITEM(item, 0);
                value = PyTuple_GET_ITEM(item, 1);
                Ref part = require(Ref::steal(PyUnicode_FromFormat("%S=%R", name, value)));
                require_status(PyList_Append(parts.get(), part.get()));
            }
            Ref separator = require(Ref::steal(PyUnicode_FromString(", ")));
            Ref inside = require(Ref::steal(PyUnicode_Join(separator.get(), parts.get())));
            return PyUnicode_FromFormat("Event(%U)", inside.get());
        },
        nullptr);
}

PyObject* event_get_type(PyObject* obj, void* /*closure*/) noexcept
{
    return Py_NewRef(self_of(obj)->type);
}

// The closure is the field's name; kinds without it raise AttributeError.
PyObject* event_get_field(PyObject* obj, void* closure) noexcept
{
    EventObject* self = self_of(obj);
    const char* name = static_cast<const char*>(closure);
    PyObject* value = self->fields != nullptr ? PyDict_GetItemString(self->fields, name) : nullptr;
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "%R event has no attribute '%s'", self->type, name);
        return nullptr;
    }
    return Py_NewRef(value);
}

// The fields of posted events have any names: what the descriptors do not
// know is looked up among them.
PyObject* event_getattro(PyObject* obj, PyObject* name) noexcept
{
    PyObject* found = PyObject_GenericGetAttr(obj, name);
    if (found != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return found;
    }
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Field names are str keys: the look-up runs no Python code.
    PyObject* fields = self_of(obj)->fields;
    PyObject* field = fields != nullptr && PyUnicode_CheckExact(name) ? PyDict_GetItem(fields, name)
                                                                      : nullptr;
    if (field != nullptr) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return Py_NewRef(field);
    }
    PyErr_Restore(type, value, traceback);
    return nullptr;
}

#define PLEXA_EVENT_FIELD(name, doc) \
    {name, event_get_field, nullptr, doc, const_cast<char*>(name)}

PyGetSetDef event_getset[] = {
    {"type", event_get_type, nullptr, "The kind of event, such as 'key_down'.", nullptr},
    PLEXA_EVENT_FIELD("size", "(w, h) of a resized window, in window pixels."),
    PLEXA_EVENT_FIELD("path", "The path of a file dropped on the window."),
    PLEXA_EVENT_FIELD("scancode", "SDL's scancode of the key."),
    PLEXA_EVENT_FIELD("key", "SDL's key code of the key."),
    PLEXA_EVENT_FIELD("mod", "The modifier mask held with the key."),
    PLEXA_EVENT_FIELD("repeat", "True for a key-down made by key repeat."),
    PLEXA_EVENT_FIELD("text", "The text typed, or dropped on the window."),
    PLEXA_EVENT_FIELD("pos", "(x, y) of the mouse in screen pixels, or of a moved window on the desktop."),
    PLEXA_EVENT_FIELD("rel", "(dx, dy) the mouse moved by."),
    PLEXA_EVENT_FIELD("buttons", "(left, middle, right) buttons held while moving."),
    PLEXA_EVENT_FIELD("button", "The mouse button (1 left, 2 middle, 3 right, ...), joystick button number or gamepad button name."),
    PLEXA_EVENT_FIELD("clicks", "1 for a single click, 2 for a double click, ..."),
    PLEXA_EVENT_FIELD("x", "Horizontal wheel steps, positive to the right."),
    PLEXA_EVENT_FIELD("y", "Vertical wheel steps, positive away from the user."),
    PLEXA_EVENT_FIELD("device_index", "The device index of an attached joystick, or the index of an attached gamepad."),
    PLEXA_EVENT_FIELD("instance_id", "The instance id of the joystick or gamepad."),
    PLEXA_EVENT_FIELD("axis", "The joystick axis number or gamepad axis name."),
    PLEXA_EVENT_FIELD("value", "The axis position (-1.0..1.0; gamepad triggers 0.0..1.0) or the hat position (x, y)."),
    PLEXA_EVENT_FIELD("hat", "The joystick hat number."),
    PLEXA_EVENT_FIELD("channel", "The voice (audio.Channel index) of a finished sound."),
    PLEXA_EVENT_FIELD("sdl_type", "SDL's event type of an event of kind 'other'."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef PLEXA_EVENT_FIELD

}  // namespace

PyTypeObject event_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "plexa.event.Event",
    .tp_basicsize = sizeof(EventObject),
    .tp_dealloc = event_dealloc,
    .tp_repr = event_repr,
    .tp_getattro = event_getattro,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "An event read from the queue: its type and the read-only fields of its kind.",
    .tp_traverse = event_traverse,
    .tp_clear = event_clear,
    .tp_getset = event_getset,
    .tp_free = PyObject_GC_Del,
};

Ref make_event(const SDL_Event& event)
{
    // The event is read once: its string goes whether or not an object comes.
    const EventStrings strings{event};
    Fields fields;
    const char* type = describe(event, fields);
    if (fields.dropped()) {
        return Ref{};
    }
    if (Ref payload = fields.adopted()) {
        Ref obj = require(Ref::steal(event_type.tp_alloc(&event_type, 0)));
        EventObject* self = self_of(obj.get());
        self->type = Py_NewRef(PyTuple_GET_ITEM(payload.get(), 0));
        self->fields = Py_NewRef(PyTuple_GET_ITEM(payload.get(), 1));
        return obj;
    }
    if (type == nullptr) {
        // Window events of other kinds may have added nothing; start afresh.
        fields = Fields{};
        type = "other";
        fields.add("sdl_type", PyLong_FromUnsignedLong(event.type));
    }
    Ref name = require(Ref::steal(PyUnicode_InternFromString(type)));
    Ref dict = fields.take();
    Ref obj = require(Ref::steal(event_type.tp_alloc(&event_type, 0)));
    EventObject* self = self_of(obj.get());
    self->type = name.release();
    self->fields = dict.release();
    return obj;
}

}  // namespace plexa::event
