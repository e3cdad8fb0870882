// plexa.gamepad: SDL's game controller subsystem, the registry of live
// Gamepad objects and the mappings that make a joystick a gamepad.
#include "gamepad_private.hpp"

#include "plexa/api/event.hpp"
#include "plexa/api/rwobject.hpp"
#include "plexa/drop_events.hpp"

#include <cstring>
#include <utility>

namespace plexa::gamepad {

// Head of a singly linked list threaded through each object's next field, which module_quit walks.
GamepadObject* gamepad_registry = nullptr;

SDL_GameController* live_handle(GamepadObject* obj) noexcept
{
    if (obj->sdl_pad == nullptr) {
        return nullptr;
    }
    // Two cases mean SDL already freed the controller: the subsystem is down, or the instance id
    // now maps to another controller. Closing that pointer again would act on freed memory.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0
        || SDL_GameControllerFromInstanceID(obj->instance_id) != obj->sdl_pad) {
        // SDL freed it: forget it without a word to SDL.
        obj->sdl_pad = nullptr;
    } else if (!SDL_GameControllerGetAttached(obj->sdl_pad)) {
        // A controller still owned but detached is closed and dropped, so callers get null for it.
        SDL_GameControllerClose(std::exchange(obj->sdl_pad, nullptr));
    }
    return obj->sdl_pad;
}

void close_handle(GamepadObject* obj) noexcept
{
    // Only a live handle is closed. Stale or detached handles are already dropped by live_handle.
    if (live_handle(obj) != nullptr) {
        SDL_GameControllerClose(std::exchange(obj->sdl_pad, nullptr));
    }
}

void require_subsystem()
{
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
        raise(api::base_error(), "gamepad system not initialized");
    }
}

// Maps a pad index, which counts only devices that are game controllers, to a joystick device
// index. With device 0 a plain joystick and devices 1 and 2 controllers, index 1 skips device 1
// and returns 2. A negative index, or one past the count, gives -1.
int device_of_pad(int index) noexcept
{
    if (index < 0) {
        return -1;
    }
    const int devices = SDL_NumJoysticks();
    for (int device = 0; device < devices; ++device) {
        // The post-decrement tests the index before lowering it, so the index-th controller
        // matches.
        if (SDL_IsGameController(device) && index-- == 0) {
            return device;
        }
    }
    return -1;
}

namespace {

PyDoc_STRVAR(init_doc, "init()\n--\n\nStart SDL's game controller subsystem (and its joysticks).");

PyObject* module_init(PyObject* /*module*/)
{
    // Calling init again while the subsystem is up does nothing.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) {
        return none();
    }
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        raise_sdl_error(api::base_error());
    }
    // Enables controller events so that SDL queues them.
    SDL_GameControllerEventState(SDL_ENABLE);
    return none();
}

PyDoc_STRVAR(quit_doc,
    "quit()\n--\n\n"
    "Close every Gamepad and stop the subsystem; mappings added since init are forgotten.");

PyObject* module_quit(PyObject* /*module*/)
{
    // SDL's event wait updates the game controllers: no thread may be
    // inside it while they go. Other threads may run meanwhile, so the
    // registry is read only afterwards.
    api::base_stop_waiters();
    // Objects stay registered, closed, even when the subsystem was never up.
    for (GamepadObject* obj = gamepad_registry; obj != nullptr; obj = obj->next) {
        // Objects stay in the registry, closed. live_handle would later drop them anyway once the
        // subsystem is down.
        close_handle(obj);
    }
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) {
        // SDL's events may stop with it: their Python objects go first.
        api::event_quit_subsystem(SDL_INIT_GAMECONTROLLER);
    }
    return none();
}

PyDoc_STRVAR(get_init_doc, "get_init()\n--\n\nTrue while the subsystem is started.");

PyObject* module_get_init(PyObject* /*module*/)
{
    return boolean(SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0);
}

PyDoc_STRVAR(get_count_doc,
    "get_count()\n--\n\n"
    "The number of connected devices that have a mapping: Gamepad(0) to Gamepad(count - 1).");

PyObject* module_get_count(PyObject* /*module*/)
{
    require_subsystem();
    int count = 0;
    const int devices = SDL_NumJoysticks();
    // This uses the same numbering as device_of_pad, so Gamepad(count - 1) is the last valid
    // index.
    for (int device = 0; device < devices; ++device) {
        count += SDL_IsGameController(device) ? 1 : 0;
    }
    return require(PyLong_FromLong(count));
}

// The UTF-8 text of a str without NUL characters (borrowed from the object).
const char* mapping_text(PyObject* obj)
{
    if (!PyUnicode_Check(obj)) {
        raise(PyExc_TypeError, "mapping must be a str");
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) {
        throw PyErrOccurred{};
    }
    // strlen stops at the first NUL, so a shorter length means an embedded one, which would
    // silently cut the mapping short. For "ab\0c", size is 4 and strlen is 2.
    if (std::strlen(text) != static_cast<std::size_t>(size)) {
        raise(PyExc_ValueError, "mapping must not contain NUL characters");
    }
    return text;
}

PyDoc_STRVAR(add_mapping_doc,
    "add_mapping(mapping, /)\n--\n\n"
    "Add a mapping line (GUID,name,bindings) for a device; True when it is new, False\n"
    "when it replaced the device's mapping. ValueError when SDL cannot read it.");

PyObject* module_add_mapping(PyObject* /*module*/, PyObject* text_obj)
{
    // The text is checked before the subsystem, so a wrong argument raises TypeError even when the
    // subsystem is down.
    const char* text = mapping_text(text_obj);
    require_subsystem();
    const int result = SDL_GameControllerAddMapping(text);
    if (result < 0) {
        raise_sdl_error(PyExc_ValueError);
    }
    // SDL returns 1 for a new mapping and 0 for an updated one. Errors were turned into ValueError
    // above.
    return boolean(result == 1);
}

PyDoc_STRVAR(add_mappings_doc,
    "add_mappings(file, /)\n--\n\n"
    "Add the mapping lines of a text file (a path or a binary file object) that are for\n"
    "this platform or any; returns how many devices got their first mapping.");

PyObject* module_add_mappings(PyObject* /*module*/, PyObject* file)
{
    require_subsystem();
    SDL_RWops* stream = api::rw_from_object(file, nullptr);
    if (stream == nullptr) {
        throw PyErrOccurred{};
    }
    // SDL closes the stream on every path.
    const int count = SDL_GameControllerAddMappingsFromRW(stream, 1);
    if (count < 0) {
        api::raise_stream_error(api::base_error(), SDL_GetError());
    }
    // This check also runs on success, so an interruption that stopped the file object's reads is
    // still raised.
    api::raise_stream_interrupt();
    return require(PyLong_FromLong(count));
}

PyDoc_STRVAR(add_virtual_doc,
    "add_virtual(name='plexa virtual pad')\n--\n\n"
    "Plug in a VirtualPad: a game controller that exists only in SDL, with a standard\n"
    "mapping of every Gamepad button and axis. It sends 'pad_added' and every pad event,\n"
    "and Gamepad(pad.index) opens it like a real pad.");

PyObject* module_add_virtual(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"name", nullptr};
    PyObject* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:add_virtual", const_cast<char**>(keywords),
                                     &name)) {
        throw PyErrOccurred{};
    }
    // Only an omitted name gets the default. An explicit None is passed on to add_virtual
    // unchanged.
    if (name == nullptr) {
        Ref fallback = require(Ref::steal(PyUnicode_FromString("plexa virtual pad")));
        return add_virtual(fallback.get());
    }
    return add_virtual(name);
}

PyMethodDef module_methods[] = {
    {"add_virtual", as_pycfunction(method_kwargs<module_add_virtual>), METH_VARARGS | METH_KEYWORDS,
     add_virtual_doc},
    {"init", method_noargs<module_init>, METH_NOARGS, init_doc},
    {"quit", method_noargs<module_quit>, METH_NOARGS, quit_doc},
    {"get_init", method_noargs<module_get_init>, METH_NOARGS, get_init_doc},
    {"get_count", method_noargs<module_get_count>, METH_NOARGS, get_count_doc},
    {"add_mapping", method_args<module_add_mapping>, METH_O, add_mapping_doc},
    {"add_mappings", method_args<module_add_mappings>, METH_O, add_mappings_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef gamepad_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "gamepad",
    .m_doc = "Gamepads with standard button and axis names, over SDL's game controller API.",
    .m_size = -1,
    .m_methods = module_methods,
};

}  // namespace
}  // namespace plexa::gamepad

PyMODINIT_FUNC PyInit_gamepad() noexcept
{
    using namespace plexa;
    // The API tables are imported before anything else, so the base, rwobject and event functions
    // are usable afterwards.
    if (!import_tables({&api::base_table, &api::rwobject_table, &api::event_table})) {
        return nullptr;
    }
    if (PyType_Ready(&gamepad::gamepad_type) < 0 || PyType_Ready(&gamepad::virtual_pad_type) < 0) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&gamepad::gamepad_module, 1013));
    if (!module) {
        return nullptr;
    }
    // PyModule_AddObjectRef adds its own references to the static types. On failure, the module's
    // Ref releases the half-built module.
    if (PyModule_AddObjectRef(module.get(), "Gamepad",
                              reinterpret_cast<PyObject*>(&gamepad::gamepad_type)) < 0
        || PyModule_AddObjectRef(module.get(), "VirtualPad",
                                 reinterpret_cast<PyObject*>(&gamepad::virtual_pad_type)) < 0) {
        return nullptr;
    }
    return module.release();
}
