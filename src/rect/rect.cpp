// plexa.rect: rectangles from Python objects, published for other modules.
#include "plexa/api/rect.hpp"

#include <array>

namespace plexa {
namespace {

// Reads `count` ints from a sequence into out; false for anything else.
bool read_ints(PyObject* obj, int* out, Py_ssize_t count) noexcept
{
    if (!PyTuple_Check(obj) && !PyList_Check(obj)) {
        return false;
    }
    if (PySequence_Fast_GET_SIZE(obj) != count) {
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(obj, i);
        if (!PyLong_Check(item)) {
            return false;
        }
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow != 0 || value < INT_MIN || value > INT_MAX) {
            return false;
        }
        out[i] = static_cast<int>(value);
    }
    return true;
}

// (x, y, w, h) or ((x, y), (w, h)); null for anything else, with no
// exception left pending.
SDL_Rect* rect_from_object(PyObject* obj, SDL_Rect* scratch) noexcept
{
    std::array<int, 4> v{};
    bool ok = read_ints(obj, v.data(), 4);
    if (!ok && (PyTuple_Check(obj) || PyList_Check(obj)) && PySequence_Fast_GET_SIZE(obj) == 2) {
        ok = read_ints(PySequence_Fast_GET_ITEM(obj, 0), v.data(), 2)
             && read_ints(PySequence_Fast_GET_ITEM(obj, 1), v.data() + 2, 2);
    }
    if (!ok) {
        return nullptr;
    }
    *scratch = SDL_Rect{v[0], v[1], v[2], v[3]};
    return scratch;
}

void* rect_slots[api::rect_slot_count];

PyModuleDef rect_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "rect",
    .m_doc = "Rectangle conversion for plexa.",
    .m_size = -1,
};

}  // namespace
}  // namespace plexa

PyMODINIT_FUNC PyInit_rect() noexcept
{
    using namespace plexa;
    Ref module = Ref::steal(PyModule_Create2(&rect_module, 1013));
    if (!module) {
        return nullptr;
    }
    rect_slots[api::rect_from_object_slot] = slot<api::RectFromObject>(rect_from_object);
    return export_table(std::move(module), rect_slots, api::rect_capsule);
}
