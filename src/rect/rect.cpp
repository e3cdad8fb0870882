// plexa.rect: the Rect type, and the readers of rectangles, positions, sizes
// and coordinates that the other modules reach through the C table.
#include "plexa/api/rect.hpp"
#include "rect_private.hpp"

namespace plexa::rect_detail {
// Defined with the Rect type. It must run before PyType_Ready, so that the getset table it fills
// is complete.
void prepare_rect_type() noexcept;
}

namespace plexa {
namespace {

using namespace rect_detail;

// The sum x + w is checked in 64 bits, so ints that are each valid can still give OverflowError
// and a null result.
PyObject* rect_new_slot(int x, int y, int w, int h) noexcept
{
    return guarded([&] { return new_rect(checked_rect(x, y, w, h)); }, nullptr);
}

// Returns 0 with *out filled, or -1 with an exception pending; a null `what` keeps the generic
// Invalid rect argument message.
int rect_argument_slot(PyObject* obj, SDL_Rect* out, const char* what) noexcept
{
    return guarded(
        [&] {
            *out = rect_value(obj, what);
            return 0;
        },
        -1);
}

int rect_pair_argument_slot(PyObject* obj, int* first, int* second, const char* what) noexcept
{
    return guarded(
        [&] {
            // A null name becomes pair, so the message still says what was expected: pair must be
            // two numbers.
            pair_value(obj, first, second, what != nullptr ? what : "pair");
            return 0;
        },
        -1);
}

int rect_int_argument_slot(PyObject* obj, int* out, const char* what) noexcept
{
    return guarded(
        [&] {
            *out = int_value(obj, what != nullptr ? what : "value");
            return 0;
        },
        -1);
}

void* rect_slots[api::rect_slot_count];

PyModuleDef rect_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "rect",
    .m_doc = "Rectangles for plexa: the Rect type and the reading of rect arguments.",
    .m_size = -1,
};

}  // namespace
}  // namespace plexa

PyMODINIT_FUNC PyInit_rect() noexcept
{
    using namespace plexa;
    // The attribute table is filled before readying, because PyType_Ready reads tp_getset.
    rect_detail::prepare_rect_type();
    if (PyType_Ready(&rect_detail::rect_type) < 0) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&rect_module, 1013));
    if (!module || PyModule_AddType(module.get(), &rect_detail::rect_type) < 0) {
        return nullptr;
    }
    // Every entry is set before the table is handed to export_table under its capsule name.
    rect_slots[api::rect_type_slot] = &rect_detail::rect_type;
    rect_slots[api::rect_new_slot] = slot<api::RectNew>(rect_new_slot);
    rect_slots[api::rect_from_object_slot] = slot<api::RectFromObject>(rect_detail::rect_from_object);
    rect_slots[api::rect_argument_slot] = slot<api::RectArgument>(rect_argument_slot);
    rect_slots[api::rect_pair_argument_slot] = slot<api::RectPairArgument>(rect_pair_argument_slot);
    rect_slots[api::rect_int_argument_slot] = slot<api::RectIntArgument>(rect_int_argument_slot);
    return export_table(std::move(module), rect_slots, api::rect_capsule);
}
