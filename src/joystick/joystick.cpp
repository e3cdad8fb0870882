// plexa.joystick: SDL's joystick subsystem, the factory and the registry of
// live Joystick objects.
#include "joystick_private.hpp"

#include "plexa/api/event.hpp"

namespace plexa {

JoystickObject* joystick_registry = nullptr;

SDL_Joystick* live_handle(JoystickObject* obj) noexcept
{
    if (obj->sdl_joystick != nullptr
        && (SDL_WasInit(SDL_INIT_JOYSTICK) == 0
            || SDL_JoystickFromInstanceID(obj->instance_id) != obj->sdl_joystick)) {
        obj->sdl_joystick = nullptr;
    }
    return obj->sdl_joystick;
}

void adopt_handle(JoystickObject* obj, SDL_Joystick* handle) noexcept
{
    obj->sdl_joystick = handle;
    obj->instance_id = SDL_JoystickInstanceID(handle);
}

void require_joystick_subsystem()
{
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) {
        raise(api::base_error(), "joystick system not initialized");
    }
}

namespace {

Ref open_device(int device_index)
{
    require_joystick_subsystem();
    if (device_index >= SDL_NumJoysticks()) {
        raise(api::base_error(), "Invalid joystick device number");
    }
    // A negative index is left to SDL, whose open fails with its own message.
    JoystickPtr handle{SDL_JoystickOpen(device_index)};
    if (!handle) {
        raise_sdl_error(api::base_error());
    }
    // SDL hands back the same handle for an open device and counts the open:
    // the guard gives that extra open back, so the existing object's single
    // close still lets SDL release the device.
    // A handle SDL freed may share its address with this one: only live
    // handles are compared.
    for (JoystickObject* obj = joystick_registry; obj != nullptr; obj = obj->next) {
        if (live_handle(obj) == handle.get()) {
            return Ref::take(reinterpret_cast<PyObject*>(obj));
        }
    }
    JoystickObject* obj = PyObject_New(JoystickObject, &joystick_type);
    if (obj == nullptr) {
        throw PyErrOccurred{};
    }
    obj->device_index = device_index;
    adopt_handle(obj, handle.release());
    obj->prev = nullptr;
    obj->next = joystick_registry;
    if (joystick_registry != nullptr) {
        joystick_registry->prev = obj;
    }
    joystick_registry = obj;
    return Ref::steal(reinterpret_cast<PyObject*>(obj));
}

PyObject* module_init(PyObject* /*module*/)
{
    if (SDL_WasInit(SDL_INIT_JOYSTICK) != 0) {
        return none();
    }
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        raise_sdl_error(api::base_error());
    }
    SDL_JoystickEventState(SDL_ENABLE);
    return none();
}

PyObject* module_quit(PyObject* /*module*/)
{
    // SDL's event wait updates the joysticks: no thread may be inside it
    // while they go. Other threads may run meanwhile, so the registry is
    // read only afterwards.
    api::base_stop_waiters();
    // Objects stay registered, closed, even when the subsystem was never up.
    for (JoystickObject* obj = joystick_registry; obj != nullptr; obj = obj->next) {
        if (live_handle(obj) != nullptr) {
            SDL_JoystickClose(std::exchange(obj->sdl_joystick, nullptr));
        }
    }
    if (SDL_WasInit(SDL_INIT_JOYSTICK) != 0) {
        SDL_JoystickEventState(SDL_ENABLE);
        // SDL's events may stop with it: their Python objects go first.
        api::event_quit_subsystem(SDL_INIT_JOYSTICK);
    }
    return none();
}

PyObject* module_get_init(PyObject* /*module*/)
{
    return boolean(SDL_WasInit(SDL_INIT_JOYSTICK) != 0);
}

PyObject* module_get_count(PyObject* /*module*/)
{
    require_joystick_subsystem();
    return require(PyLong_FromLong(SDL_NumJoysticks()));
}

Ref module_joystick(PyObject* /*module*/, PyObject* args)
{
    int device_index = 0;
    if (!PyArg_ParseTuple(args, "i:Joystick", &device_index)) {
        throw PyErrOccurred{};
    }
    require_joystick_subsystem();
    return open_device(device_index);
}

PyDoc_STRVAR(init_doc, "init()\n--\n\n" "init() -> None\nInitialize the joystick module.");
PyDoc_STRVAR(quit_doc, "quit()\n--\n\n" "quit() -> None\nUninitialize the joystick module.");
PyDoc_STRVAR(get_init_doc, "get_init()\n--\n\n" "get_init() -> bool\nReturns True if the joystick module is initialized.");
PyDoc_STRVAR(get_count_doc, "get_count()\n--\n\n" "get_count() -> count\nReturns the number of joysticks.");
PyDoc_STRVAR(joystick_doc, "Joystick(id, /)\n--\n\n" "Joystick(id, /) -> Joystick\nCreate a new Joystick object.");
// The module's docstring is the factory's without the signature lines.
constexpr const char* module_doc = joystick_doc + sizeof("Joystick(id, /)\n--\n\n") - 1;

PyMethodDef module_methods[] = {
    {"init", method_noargs<module_init>, METH_NOARGS, init_doc},
    {"quit", method_noargs<module_quit>, METH_NOARGS, quit_doc},
    {"get_init", method_noargs<module_get_init>, METH_NOARGS, get_init_doc},
    {"get_count", method_noargs<module_get_count>, METH_NOARGS, get_count_doc},
    {"Joystick", method_args<module_joystick>, METH_VARARGS, joystick_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef joystick_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "joystick",
    .m_doc = module_doc,
    .m_size = -1,
    .m_methods = module_methods,
};

void* joystick_slots[api::joystick_slot_count];

}  // namespace

PyObject* joystick_open(int device_index) noexcept
{
    return guarded([&] { return open_device(device_index).release(); }, nullptr);
}

int joystick_index_of_instance(int instance_id) noexcept
{
    for (JoystickObject* obj = joystick_registry; obj != nullptr; obj = obj->next) {
        // A closed object has no instance.
        if (live_handle(obj) != nullptr && obj->instance_id == instance_id) {
            return obj->device_index;
        }
    }
    return -1;
}

}  // namespace plexa

PyMODINIT_FUNC PyInit_joystick() noexcept
{
    using namespace plexa;
    if (!import_tables({&api::base_table, &api::color_table, &api::event_table})) {
        return nullptr;
    }
    if (PyType_Ready(&joystick_type) < 0) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&joystick_module, 1013));
    if (!module) {
        return nullptr;
    }
    if (PyModule_AddObjectRef(module.get(), "JoystickType", reinterpret_cast<PyObject*>(&joystick_type)) < 0) {
        return nullptr;
    }
    joystick_slots[api::joystick_type_slot] = &joystick_type;
    joystick_slots[api::joystick_open_slot] = slot<api::JoystickOpen>(joystick_open);
    joystick_slots[api::joystick_index_of_instance_slot] =
        slot<api::JoystickIndexOfInstance>(joystick_index_of_instance);
    return export_table(std::move(module), joystick_slots, api::joystick_capsule);
}
