// plexa.base: the error type, SDL's video and event subsystems, the default
// window, and the buffer helpers that other modules reach through slots.
#include "plexa/api/base.hpp"
#include "plexa/api/event.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/drop_events.hpp"
#include "plexa/sdl.hpp"

#include <array>
#include <cmath>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace plexa {
namespace {

// Both subsystems are started and stopped together, but base_init, base_quit and base_get_init
// only test SDL_INIT_VIDEO to decide whether SDL is running.
constexpr Uint32 video_flags = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

// Created once in PyInit_base and kept if the module is initialized again; other modules reach it
// through base_error_slot.
PyObject* error_type = nullptr;
// Set by create_window; cleared by destroy_window, or by forget_window when SDL has already
// destroyed the window itself.
SDL_Window* default_window = nullptr;
SDL_Renderer* default_renderer = nullptr;
// Recorded at creation so that live_window can check whether SDL still maps this id to the same
// window pointer.
Uint32 default_window_id = 0;
// The requester's notice for the current window. Every reader takes it with std::exchange before
// calling it, so it runs at most once per window.
void (*window_closed)() = nullptr;
// Our window carries this under window_data_name, so that a window another
// SDL user made after an outside stop of SDL's video (same address, same
// id: SDL numbers windows afresh) is never taken for ours.
char window_mark = 0;
// The key under which create_window stores &window_mark with SDL_SetWindowData; live_window
// compares the stored pointer against it.
constexpr const char* window_data_name = "plexa.base";

// ---- threads blocked in SDL's event wait ------------------------------------
// All counts change with the interpreter lock held.

// Threads between wait_enter and wait_leave.
int waiters = 0;
// Stops under way (they wait for the waiters with the lock released).
int stopping = 0;
// Advanced by each stop that could pull SDL's state from under a waiter.
Uint32 stops = 0;
// Each wait_enter overwrites it, so stop_waiters pushes events of the type passed by the most
// recent waiter.
Uint32 wake_type = 0;
// Advanced each time SDL's events are stopped here.
Uint32 events_life = 0;

// Registers a thread that is about to block in SDL's event wait. It hands back a ticket equal to
// the current stops count, and wait_leave compares against that ticket. Returns -1 with the error
// set, or 0.
int wait_enter(Uint32 type, Uint32* ticket) noexcept
{
    // A stop has released the lock and is counting down the waiters. A thread entering now would
    // arrive after the wake events were pushed and could block forever, so it is refused.
    if (stopping > 0) {
        PyErr_SetString(error_type, "the event wait was interrupted: plexa is quitting or closing its window");
        return -1;
    }
    wake_type = type;
    ++waiters;
    *ticket = stops;
    return 0;
}

// The count drops even when an error is reported, because stop_waiters spins until waiters reaches
// zero. If a stop ran during the wait, the ticket no longer matches (for example, ticket 3 against
// stops 4), and the wait is reported as interrupted.
int wait_leave(Uint32 ticket) noexcept
{
    --waiters;
    if (ticket != stops) {
        PyErr_SetString(error_type, "the event wait was interrupted: plexa quit or closed its window");
        return -1;
    }
    return 0;
}

// Other modules compare this count with a value they saved earlier to learn whether base_quit
// stopped SDL's events since then.
Uint32 get_events_life() noexcept { return events_life; }

// Before SDL's window or event loop goes: wakes every waiter with one private
// event each and waits, the lock released, until all have left SDL. SDL's
// event loop destroys its queue lock under a waiting thread, and a window
// destroyed under a thread pumping its events is read after free. Other
// threads may run meanwhile: callers read their state only afterwards.
void stop_waiters() noexcept
{
    // Advanced before the early return, so any ticket handed out earlier stops matching even when
    // no thread is waiting now.
    ++stops;
    if (waiters == 0) {
        return;
    }
    // Raised before the lock is released, so wait_enter turns away threads that run during the
    // loop below.
    ++stopping;
    SDL_Event wake{};
    wake.type = wake_type;
    wake.user.type = wake_type;
    // The private_wake code marks these events as wake-ups rather than user events.
    wake.user.code = api::private_wake;
    // One event for each waiter counted now. A failed push is ignored: the loop below still waits
    // for every waiter to leave.
    for (int i = 0; i < waiters; ++i) {
        (void)SDL_PushEvent(&wake);
    }
    // Waiters decrement the count in wait_leave with the interpreter lock held, so the lock must
    // be released here for them to get that far. The loop polls once per millisecond.
    while (waiters > 0) {
        Py_BEGIN_ALLOW_THREADS
        SDL_Delay(1);
        Py_END_ALLOW_THREADS
    }
    // Lowered only once every waiter has left, so new waits are refused for the whole stop.
    --stopping;
}

// Forgets a window that SDL destroyed itself (an outside stop of its video):
// the notice runs, nothing is destroyed twice.
void forget_window() noexcept
{
    // If a notice is still set, it runs here even though SDL destroyed the window. Exchanging it
    // out first means a later destroy_window cannot run it again.
    if (void (*closed)() = std::exchange(window_closed, nullptr)) {
        closed();
    }
    // Only the pointers are dropped; SDL already freed what they pointed to, so destroying them
    // here would free them twice.
    default_renderer = nullptr;
    default_window = nullptr;
}

// The default window while SDL still has it; null otherwise.
SDL_Window* live_window() noexcept
{
    // No window means nothing to check, and SDL is never queried.
    if (default_window == nullptr) {
        return nullptr;
    }
    // Any one of these means the window is gone: video was stopped, the id now maps to another
    // window or to none, or a window at the same address and id lacks our mark.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetWindowFromID(default_window_id) != default_window
        || SDL_GetWindowData(default_window, window_data_name) != &window_mark) {
        forget_window();
    }
    // After forget_window this is null, so callers see a vanished window as no window.
    return default_window;
}

// ---- module functions ------------------------------------------------------

PyObject* base_init(PyObject* /*self*/)
{
    // A no-op while video is already running, so calling init twice starts SDL only once.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(video_flags) != 0) {
        raise_sdl_error(error_type);
    }
    return none();
}

// Waiters are stopped even when there is no window, so no thread is pumping events while the
// window goes. live_window decides whether to destroy the window or only forget it. The order is:
// notice, then renderer, then window.
void destroy_window() noexcept
{
    stop_waiters();
    if (live_window() == nullptr) {
        return;
    }
    // The window's user lets go of what it made on the renderer first.
    if (void (*closed)() = std::exchange(window_closed, nullptr)) {
        closed();
    }
    // The renderer is destroyed before the window it draws into.
    if (default_renderer != nullptr) {
        SDL_DestroyRenderer(default_renderer);
        default_renderer = nullptr;
    }
    SDL_DestroyWindow(default_window);
    default_window = nullptr;
}

// What other modules let go of before SDL's event queue goes (timers, events
// holding Python objects).
std::array<api::BaseQuitHook, 8> quit_hooks{};

// Returns 1 when the hook is already present or was stored in the first empty entry, so a hook
// registered twice runs only once. Returns 0 when all eight entries hold other hooks. Entries are
// never cleared.
int add_quit_hook(api::BaseQuitHook hook) noexcept
{
    for (api::BaseQuitHook& entry : quit_hooks) {
        if (entry == hook) {
            return 1;
        }
        if (entry == nullptr) {
            entry = hook;
            return 1;
        }
    }
    return 0;
}

// Stops, in order: waiters, the registered hooks, the window, then the video and event subsystems.
PyObject* base_quit(PyObject* /*self*/)
{
    // Waiters first: the hooks then drain a queue no other thread reads.
    stop_waiters();
    // Hooks run in the order they were added, before the window is destroyed.
    for (api::BaseQuitHook hook : quit_hooks) {
        if (hook != nullptr) {
            hook();
        }
    }
    destroy_window();
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        // Advanced only when SDL's video was actually running, so a repeated quit does not bump
        // the count.
        ++events_life;
        quit_subsystem(video_flags);
    }
    return none();
}

// Reports only the video subsystem, the same test base_init uses.
PyObject* base_get_init(PyObject* /*self*/) { return boolean(SDL_WasInit(SDL_INIT_VIDEO) != 0); }

// With linked true (the default; "p" accepts any truthy value), SDL_GetVersion gives the library
// loaded at run time. SDL_VERSION gives the headers compiled against.
PyObject* base_get_sdl_version(PyObject* /*self*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"linked", nullptr};
    int linked = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:get_sdl_version",
                                     const_cast<char**>(keywords), &linked)) {
        throw PyErrOccurred{};
    }
    SDL_version version{};
    if (linked) {
        SDL_GetVersion(&version);
    } else {
        SDL_VERSION(&version);
    }
    return require(Py_BuildValue("(iii)", version.major, version.minor, version.patch));
}

int int_pair(PyObject* obj, int* first, int* second) noexcept;

// Replaces the default window; null with the exception set on failure.
SDL_Renderer* create_window(const api::BaseWindowRequest& request)
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        raise(error_type, "video system not initialized");
    }
    destroy_window();
    default_window = SDL_CreateWindow(request.title, SDL_WINDOWPOS_UNDEFINED,
                                      SDL_WINDOWPOS_UNDEFINED, request.w, request.h,
                                      request.window_flags);
    // The previous window is already gone at this point, so a failure leaves no default window at
    // all.
    if (default_window == nullptr) {
        raise_sdl_error(error_type);
    }
    default_window_id = SDL_GetWindowID(default_window);
    // The mark is set before the renderer is made, so that if the renderer fails, destroy_window's
    // live_window check recognizes this window and destroys it rather than just forgetting it.
    SDL_SetWindowData(default_window, window_data_name, &window_mark);
    default_renderer = SDL_CreateRenderer(default_window, -1, request.renderer_flags);
    if (default_renderer == nullptr) {
        // The text is copied first because the SDL calls inside destroy_window may replace SDL's
        // error message.
        std::string message = SDL_GetError();
        destroy_window();
        raise(error_type, message.c_str());
    }
    // Stored only after both creations succeed, so a failed request never runs its own notice.
    window_closed = request.on_closed;
    return default_renderer;
}

SDL_Renderer* open_default_window(const api::BaseWindowRequest* request) noexcept
{
    // Any exception out of create_window becomes the nullptr fallback passed to guarded.
    return guarded([&] { return create_window(*request); }, nullptr);
}

void close_default_window() noexcept { destroy_window(); }

PyObject* base_open_window(PyObject* /*self*/, PyObject* size)
{
    const auto [w, h] = api::rect_pair_argument(size, "size");
    // Zero counts too, so (640, 0) is rejected before any existing window is destroyed.
    if (w <= 0 || h <= 0) {
        raise(PyExc_ValueError, "both components of size must be positive");
    }
    (void)create_window({.w = w,
                         .h = h,
                         .title = "plexa",
                         .window_flags = SDL_WINDOW_SHOWN,
                         .renderer_flags = SDL_RENDERER_SOFTWARE,
                         .on_closed = nullptr});
    return none();
}

PyObject* base_close_window(PyObject* /*self*/)
{
    destroy_window();
    return none();
}

// live_window may forget a window SDL destroyed, which turns that case into the "no default
// window" error here as well.
SDL_Renderer* need_renderer()
{
    if (live_window() == nullptr || default_renderer == nullptr) {
        raise(error_type, "no default window");
    }
    return default_renderer;
}

PyObject* base_set_render_scale(PyObject* /*self*/, PyObject* args)
{
    float sx = 0;
    float sy = 0;
    // "ff" converts each argument to a C float, so ints are accepted.
    if (!PyArg_ParseTuple(args, "ff:set_render_scale", &sx, &sy)) {
        throw PyErrOccurred{};
    }
    if (SDL_RenderSetScale(need_renderer(), sx, sy) != 0) {
        raise_sdl_error(error_type);
    }
    return none();
}

PyObject* base_set_render_viewport(PyObject* /*self*/, PyObject* rect_obj)
{
    const SDL_Rect rect = api::rect_argument(rect_obj, "rect");
    if (SDL_RenderSetViewport(need_renderer(), &rect) != 0) {
        raise_sdl_error(error_type);
    }
    return none();
}

// ---- slot 4 ----------------------------------------------------------------

// Ints, anything with __index__ (numpy integers) and floats, floored; false
// for anything else, with no exception left pending.
bool number_to_int(PyObject* item, int* out) noexcept
{
    if (PyFloat_Check(item)) {
        // Flooring comes before the range test: -0.5 becomes -1, and 2147483647.9 becomes
        // 2147483647 and fits. NaN fails both comparisons and is rejected through the negation, as
        // are infinities.
        const double value = std::floor(PyFloat_AS_DOUBLE(item));
        if (!(value >= INT_MIN && value <= INT_MAX)) {
            return false;
        }
        *out = static_cast<int>(value);
        return true;
    }
    // bool is an int subclass, so True gives 1. Other objects go through __index__, and a failed
    // conversion leaves an empty Ref with an error that is cleared below.
    Ref number = PyLong_Check(item) ? Ref::take(item)
                 : PyIndex_Check(item) ? Ref::steal(PyNumber_Index(item))
                                       : Ref{};
    if (!number) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(number.get(), &overflow);
    // long can be wider than int, so a value such as 2**40 converts without overflow but is still
    // rejected by the INT range test.
    if (overflow != 0 || value < INT_MIN || value > INT_MAX) {
        PyErr_Clear();
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// Two numbers from a 2-item tuple or list: nonzero, else zero (no exception).
int int_pair(PyObject* obj, int* first, int* second) noexcept
{
    // Only exact tuples or lists (or their subclasses) are accepted, which makes the
    // PySequence_Fast macros below valid without converting the object.
    if (!PyTuple_Check(obj) && !PyList_Check(obj)) {
        return 0;
    }
    if (PySequence_Fast_GET_SIZE(obj) != 2) {
        return 0;
    }
    int a = 0;
    int b = 0;
    // Both items are converted into locals, so *first and *second are left untouched unless the
    // pair succeeds.
    if (!number_to_int(PySequence_Fast_GET_ITEM(obj, 0), &a)
        || !number_to_int(PySequence_Fast_GET_ITEM(obj, 1), &b)) {
        return 0;
    }
    *first = a;
    *second = b;
    return 1;
}

// ---- buffer slots ------------------------------------------------------------

struct TypeCode {
    // The struct-module format character.
    char format;
    // The array-interface kind letter: 'i', 'u', 'b' or 'f'.
    char kind;
    // The item size in bytes that the pair must match.
    int size;
};

// struct-module codes against array-interface kinds; native sizes on this
// platform (LP64).
constexpr std::array<TypeCode, 13> type_codes{{
    {'b', 'i', 1}, {'B', 'u', 1}, {'?', 'b', 1}, {'h', 'i', 2}, {'H', 'u', 2},
    {'i', 'i', 4}, {'I', 'u', 4}, {'l', 'i', 8}, {'L', 'u', 8}, {'q', 'i', 8},
    {'Q', 'u', 8}, {'f', 'f', 4}, {'d', 'f', 8},
}};

// '<' on little-endian hosts and '>' on big-endian ones.
constexpr char native_order = SDL_BYTEORDER == SDL_LIL_ENDIAN ? '<' : '>';

// The "typestr" of a view: byte order, kind and item size.
std::string view_typestr(const Py_buffer& view)
{
    // A null format means plain unsigned bytes under the buffer protocol.
    const char* format = view.format != nullptr ? view.format : "B";
    char order = native_order;
    if (*format == '<' || *format == '>' || *format == '=' || *format == '@' || *format == '!') {
        // '!' (network order) means big-endian; '=' and '@' mean the native order.
        order = *format == '!' ? '>' : (*format == '<' || *format == '>') ? *format : native_order;
        ++format;
    }
    char kind = 'V';
    // Only a single-character format is mapped. A format like "2i", or one whose item size
    // disagrees with the table (such as 'l' with itemsize 4), stays kind 'V'.
    if (format[0] != '\0' && format[1] == '\0') {
        for (const TypeCode& code : type_codes) {
            if (code.format == format[0] && code.size == view.itemsize) {
                kind = code.kind;
            }
        }
    }
    // One-byte and opaque items have no byte order. For example, "<I" with itemsize 4 gives "<u4",
    // "B" gives "|u1", and "d" on a little-endian host gives "<f8".
    if (view.itemsize == 1 || kind == 'V') {
        order = '|';
    }
    return std::string{order, kind} + std::to_string(view.itemsize);
}

Py_ssize_t view_dim(const Py_buffer& view, int i)
{
    // Without a shape the view is one-dimensional and its length is counted in items. A zero
    // itemsize falls back to the byte length to avoid dividing by zero.
    if (view.shape != nullptr) {
        return view.shape[i];
    }
    return view.itemsize > 0 ? view.len / view.itemsize : view.len;
}

// C-order strides of a view that gives none.
Py_ssize_t view_stride(const Py_buffer& view, int i)
{
    if (view.strides != nullptr) {
        return view.strides[i];
    }
    // C order: the stride of axis i is itemsize times every later dimension. For shape (3, 4) with
    // itemsize 2, that gives strides (8, 2).
    Py_ssize_t stride = view.itemsize;
    for (int j = view.ndim - 1; j > i; --j) {
        stride *= view_dim(view, j);
    }
    return stride;
}

// Builds an ndim-item tuple holding value(view, i) for each axis. PyTuple_SET_ITEM takes over the
// reference to each new int.
Ref ssize_tuple(const Py_buffer& view, Py_ssize_t (*value)(const Py_buffer&, int))
{
    Ref tuple = require(Ref::steal(PyTuple_New(view.ndim)));
    for (int i = 0; i < view.ndim; ++i) {
        PyTuple_SET_ITEM(tuple.get(), i, require(PyLong_FromSsize_t(value(view, i))));
    }
    return tuple;
}

// Builds the version-3 array-interface dictionary. Strides are None when the view gives none,
// which that protocol reads as C order.
PyObject* buffer_interface(ExtendedBuffer* record) noexcept
{
    return guarded(
        [&] {
            const Py_buffer& view = record->view;
            Ref shape = ssize_tuple(view, view_dim);
            Ref strides = view.strides != nullptr ? ssize_tuple(view, view_stride)
                                                  : Ref::take(Py_None);
            const std::string typestr = view_typestr(view);
            // "N" hands over the new address int without adding a reference; "O" adds references
            // to shape, strides and the bool.
            return Py_BuildValue("{sOss#s(NO)sOsi}", "shape", shape.get(), "typestr",
                                 typestr.data(), static_cast<Py_ssize_t>(typestr.size()), "data",
                                 PyLong_FromVoidPtr(view.buf), view.readonly ? Py_True : Py_False,
                                 "strides", strides.get(), "version", 3);
        },
        nullptr);
}

// The version-3 C structure of the array interface.
struct ArrayInterface {
    // buffer_struct always sets this to 2.
    int two;
    int nd;
    // The kind letter, taken from view_typestr.
    char typekind;
    int itemsize;
    int flags;
    // Shape and strides both point into the same allocation, just after the structure.
    Py_intptr_t* shape;
    Py_intptr_t* strides;
    void* data;
    // Always left null here.
    PyObject* descr;
};

// Bit values for the flags field of the structure.
enum ArrayFlags : int {
    array_c_contiguous = 0x1,
    array_f_contiguous = 0x2,
    array_aligned = 0x100,
    array_notswapped = 0x200,
    array_writeable = 0x400,
};

// The context holds the object whose memory the structure describes.
void free_array_struct(PyObject* capsule) noexcept
{
    // The context may be null when no holder was stored, hence Py_XDECREF.
    PyObject* holder = static_cast<PyObject*>(PyCapsule_GetContext(capsule));
    PyMem_Free(PyCapsule_GetPointer(capsule, nullptr));
    Py_XDECREF(holder);
}

// Returns a capsule holding the C array-interface structure, with the view's holder kept alive as
// the capsule's context.
PyObject* buffer_struct(ExtendedBuffer* record) noexcept
{
    return guarded(
        [&]() -> PyObject* {
            const Py_buffer& view = record->view;
            const std::string typestr = view_typestr(view);
            // One block: the structure, then shape and strides.
            const std::size_t bytes =
                sizeof(ArrayInterface) + 2 * static_cast<std::size_t>(view.ndim) * sizeof(Py_intptr_t);
            auto* inter = static_cast<ArrayInterface*>(PyMem_Malloc(bytes));
            if (inter == nullptr) {
                throw std::bad_alloc{};
            }
            auto* dims = reinterpret_cast<Py_intptr_t*>(inter + 1);
            int flags = array_aligned | (view.readonly ? 0 : array_writeable);
            // Only the byte order foreign to this host counts as swapped; native and '|' (no
            // order) keep array_notswapped. On a little-endian host, only '>' clears it.
            if (typestr[0] != (native_order == '<' ? '>' : '<')) {
                flags |= array_notswapped;
            }
            if (PyBuffer_IsContiguous(&view, 'C')) {
                flags |= array_c_contiguous;
            }
            if (PyBuffer_IsContiguous(&view, 'F')) {
                flags |= array_f_contiguous;
            }
            // Strides are always written, computed in C order when the view gives none.
            for (int i = 0; i < view.ndim; ++i) {
                dims[i] = view_dim(view, i);
                dims[view.ndim + i] = view_stride(view, i);
            }
            *inter = ArrayInterface{
                .two = 2,
                .nd = view.ndim,
                .typekind = typestr[1],
                .itemsize = static_cast<int>(view.itemsize),
                .flags = flags,
                .shape = dims,
                .strides = dims + view.ndim,
                .data = view.buf,
                .descr = nullptr,
            };
            PyObject* capsule = PyCapsule_New(inter, nullptr, free_array_struct);
            if (capsule == nullptr) {
                // The capsule was not made, so its destructor will not run and the block must be
                // freed here.
                PyMem_Free(inter);
                return nullptr;
            }
            // The capsule may outlive every other reference to the record's
            // holder (the consumer, else the exporter): it keeps that alive,
            // and with it the memory, as long as the structure can be read.
            PyObject* holder = record->consumer != nullptr ? record->consumer : view.obj;
            if (holder != nullptr && PyCapsule_SetContext(capsule, Py_NewRef(holder)) < 0) {
                // The context stayed null, so releasing the capsule runs free_array_struct, which
                // frees the block without dropping the holder a second time. The extra reference
                // is therefore dropped here.
                Py_DECREF(holder);
                Py_DECREF(capsule);
                return nullptr;
            }
            return capsule;
        },
        nullptr);
}

void release_object_buffer(ExtendedBuffer* record) noexcept { PyBuffer_Release(&record->view); }

// The release callback is installed only on success, so release_buffer must follow only a
// successful get.
int object_get_buffer(PyObject* obj, ExtendedBuffer* record, int flags) noexcept
{
    if (PyObject_GetBuffer(obj, &record->view, flags) < 0) {
        return -1;
    }
    record->release_callback = release_object_buffer;
    return 0;
}

// Dispatches to whichever release the getter installed: object_get_buffer or dict_get_buffer.
void release_buffer(ExtendedBuffer* record) noexcept { record->release_callback(record); }

// Storage behind a view filled from a dictionary: shape, strides, format.
struct DictViewData {
    // Room for an optional byte-order character, a format code and the terminating nul.
    char format[4];
    Py_ssize_t dims[];  // ndim shape entries, then ndim strides
};

void release_dict_buffer(ExtendedBuffer* record) noexcept
{
    // Frees the block behind shape, strides and format. view.obj is cleared with Py_CLEAR, which
    // tolerates null.
    PyMem_Free(record->view.internal);
    record->view.internal = nullptr;
    Py_CLEAR(record->view.obj);
}

// "<u4" and the like, against a struct-module format.
void typestr_format(PyObject* typestr, char* format, Py_ssize_t* itemsize)
{
    // A failed UTF-8 conversion is cleared and replaced by the ValueError below.
    const char* s = PyUnicode_Check(typestr) ? PyUnicode_AsUTF8(typestr) : nullptr;
    if (s == nullptr) {
        PyErr_Clear();
        raise(PyExc_ValueError, "array typestr must be a str");
    }
    const std::size_t n = std::strlen(s);
    if (n < 3 || std::strchr("<>|=", s[0]) == nullptr) {
        raise_format(PyExc_ValueError, "unsupported array typestr '%s'", s);
    }
    // The digits after the kind give the size, so "<u4" yields 4. Non-digits yield 0, which
    // matches no entry.
    const int size = std::atoi(s + 2);
    for (const TypeCode& code : type_codes) {
        // 'l' and 'L' are skipped so that 8-byte integers resolve to 'q' and 'Q', which come later
        // in the table.
        if (code.kind == s[1] && code.size == size && code.format != 'l' && code.format != 'L') {
            // Only an explicit order that differs from the host's is kept, and only for sizes
            // above 1. On a little-endian host, ">u4" becomes ">I", "<u4" becomes "I" and "|u1"
            // becomes "B".
            const bool foreign = (s[0] == '<' || s[0] == '>') && s[0] != native_order && size > 1;
            if (foreign) {
                format[0] = s[0];
                format[1] = code.format;
                format[2] = '\0';
            } else {
                format[0] = code.format;
                format[1] = '\0';
            }
            *itemsize = size;
            return;
        }
    }
    raise_format(PyExc_ValueError, "unsupported array typestr '%s'", s);
}

Py_ssize_t dict_ssize(PyObject* item, const char* what)
{
    // -1 can be a legitimate negative stride, so only an error that is actually set marks failure.
    // Overflow and non-integers both become the ValueError.
    const Py_ssize_t value = PyNumber_AsSsize_t(item, PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        raise_format(PyExc_ValueError, "array %s must hold ints", what);
    }
    return value;
}

PyObject* dict_item(PyObject* dict, const char* key)
{
    // The reference returned is borrowed, and a lookup error would be suppressed, so a missing key
    // and a failed lookup both become the KeyError.
    PyObject* item = PyDict_GetItemString(dict, key);
    if (item == nullptr) {
        raise_format(PyExc_KeyError, "array dictionary has no '%s' entry", key);
    }
    return item;
}

constexpr const char* too_large = "array size or strides overflow Py_ssize_t";

Py_ssize_t checked_product(Py_ssize_t a, Py_ssize_t b)
{
    Py_ssize_t product = 0;
    // GCC/Clang builtin: reports overflow instead of wrapping.
    if (__builtin_mul_overflow(a, b, &product)) {
        raise(PyExc_ValueError, too_large);
    }
    return product;
}

// Given strides must reach every item with an offset that Py_ssize_t holds.
void require_addressable_extent(const Py_ssize_t* dims, Py_ssize_t ndim)
{
    // Negative steps accumulate in low and positive ones in high, each checked for overflow. This
    // bounds the lowest and highest byte offsets.
    Py_ssize_t low = 0;
    Py_ssize_t high = 0;
    for (Py_ssize_t i = 0; i < ndim; ++i) {
        // An axis of length zero means the view has no items at all.
        if (dims[i] == 0) {
            return;  // no items: no offset is ever formed
        }
    }
    for (Py_ssize_t i = 0; i < ndim; ++i) {
        // The distance from the first to the last index on this axis. Shape (3,) with stride -8
        // gives -16, which goes into low.
        const Py_ssize_t step = checked_product(dims[i] - 1, dims[ndim + i]);
        Py_ssize_t& end = step < 0 ? low : high;
        if (__builtin_add_overflow(end, step, &end)) {
            raise(PyExc_ValueError, too_large);
        }
    }
}

// Fills a record from {"shape", "typestr", "data": (address, readonly),
// optional "strides"}. view.obj stays null: the caller stores the dict.
int dict_get_buffer(ExtendedBuffer* record, PyObject* dict, int flags) noexcept
{
    return guarded(
        [&] {
            Ref shape = Ref::take(dict_item(dict, "shape"));
            Ref typestr = Ref::take(dict_item(dict, "typestr"));
            Ref data = Ref::take(dict_item(dict, "data"));
            Ref strides = Ref::take(PyDict_GetItemString(dict, "strides"));
            if (!PyTuple_Check(shape.get())) {
                raise(PyExc_ValueError, "array shape must be a tuple");
            }
            if (!PyTuple_Check(data.get()) || PyTuple_GET_SIZE(data.get()) != 2) {
                raise(PyExc_ValueError, "array data must be (address, read-only flag)");
            }
            const Py_ssize_t ndim = PyTuple_GET_SIZE(shape.get());
            // A strides entry of None counts as no strides, and C order is assumed.
            const bool strided = strides && strides.get() != Py_None;
            if (strided
                && (!PyTuple_Check(strides.get()) || PyTuple_GET_SIZE(strides.get()) != ndim)) {
                raise(PyExc_ValueError, "array strides must be a tuple as long as shape");
            }
            void* buf = PyLong_AsVoidPtr(PyTuple_GET_ITEM(data.get(), 0));
            // A zero address with no error set is accepted as given.
            if (buf == nullptr && PyErr_Occurred()) {
                throw PyErrOccurred{};
            }
            const int readonly = require_status(PyObject_IsTrue(PyTuple_GET_ITEM(data.get(), 1)));
            // A read-only array is rejected only when the request asks for write access.
            if (readonly && (flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
                raise(PyExc_BufferError, "array is read-only");
            }

            auto* info = static_cast<DictViewData*>(
                PyMem_Malloc(sizeof(DictViewData) + 2 * ndim * sizeof(Py_ssize_t)));
            if (info == nullptr) {
                throw std::bad_alloc{};
            }
            // Frees the block if anything below raises. It is released at the end, once the view
            // owns the block through view.internal.
            std::unique_ptr<DictViewData, void (*)(void*)> owner{info, PyMem_Free};
            Py_ssize_t itemsize = 0;
            typestr_format(typestr.get(), info->format, &itemsize);
            // len is itemsize times every dimension: "<f4" with shape (2, 3) gives 24. An empty
            // shape gives a single item of itemsize bytes.
            Py_ssize_t len = itemsize;
            for (Py_ssize_t i = 0; i < ndim; ++i) {
                info->dims[i] = dict_ssize(PyTuple_GET_ITEM(shape.get(), i), "shape");
                if (info->dims[i] < 0) {
                    raise(PyExc_ValueError, "array shape must not be negative");
                }
                len = checked_product(len, info->dims[i]);
            }
            Py_ssize_t stride = itemsize;
            // Default strides are built from the last axis back. Shape (2, 3) with itemsize 4
            // gives (12, 4). These are used only when no strides were given.
            for (Py_ssize_t i = ndim - 1; i >= 0; --i) {
                info->dims[ndim + i] = strided
                    ? dict_ssize(PyTuple_GET_ITEM(strides.get(), i), "strides")
                    : stride;
                if (i > 0) {
                    stride = checked_product(stride, info->dims[i]);
                }
            }
            // Computed strides stay within len; only given strides can reach offsets beyond it.
            if (strided) {
                require_addressable_extent(info->dims, ndim);
            }

            Py_buffer& view = record->view;
            view = Py_buffer{};
            view.buf = buf;
            view.len = len;
            view.itemsize = itemsize;
            view.readonly = readonly;
            // Without a shape the consumer reads one flat run of bytes; more
            // dimensions and no shape is a view CPython's own helpers misread.
            view.ndim = (flags & PyBUF_ND) == PyBUF_ND ? static_cast<int>(ndim) : 1;
            // A null format tells the consumer the items are unsigned bytes.
            view.format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? info->format : nullptr;
            view.shape = (flags & PyBUF_ND) == PyBUF_ND ? info->dims : nullptr;
            view.strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? info->dims + ndim : nullptr;
            view.internal = info;
            // A consumer that did not ask for strides assumes C order. Given strides must
            // therefore describe exactly that layout, which is tested on a copy of the view that
            // carries shape and strides.
            if (view.strides == nullptr && strided) {
                Py_buffer probe = view;
                probe.strides = info->dims + ndim;
                probe.shape = info->dims;
                if (!PyBuffer_IsContiguous(&probe, 'C')) {
                    raise(PyExc_BufferError, "array is not C-contiguous");
                }
            }
            // The callback is installed and ownership is passed only after every check has
            // succeeded.
            record->release_callback = release_dict_buffer;
            (void)owner.release();
            return 0;
        },
        -1);
}

// Goes through live_window, so other modules never receive a window that SDL already destroyed.
SDL_Window* get_default_window() noexcept { return live_window(); }

// ---- tables ------------------------------------------------------------------

PyMethodDef base_methods[] = {
    {"init", method_noargs<base_init>, METH_NOARGS,
     "init()\n--\n\n" "init() -> None\nStart SDL's video and event subsystems."},
    {"quit", method_noargs<base_quit>, METH_NOARGS,
     "quit()\n--\n\n" "quit() -> None\nStop SDL's video and event subsystems."},
    {"get_init", method_noargs<base_get_init>, METH_NOARGS,
     "get_init()\n--\n\n" "get_init() -> bool\nTrue while SDL's video subsystem is running."},
    {"get_sdl_version", as_pycfunction(method_kwargs<base_get_sdl_version>),
     METH_VARARGS | METH_KEYWORDS,
     "get_sdl_version(linked=True)\n--\n\n"
     "Get the SDL version: the library in use (linked=True) or the one\n"
     "this module was built against (linked=False)."},
    {"open_window", method_args<base_open_window>, METH_O,
     "open_window(size, /)\n--\n\n" "open_window(size, /) -> None\nOpen the default window with a software renderer."},
    {"close_window", method_noargs<base_close_window>, METH_NOARGS,
     "close_window()\n--\n\n" "close_window() -> None\nClose the default window."},
    {"set_render_scale", method_args<base_set_render_scale>, METH_VARARGS,
     "set_render_scale(sx, sy, /)\n--\n\n" "set_render_scale(sx, sy, /) -> None\nSet the default renderer's scale."},
    {"set_render_viewport", method_args<base_set_render_viewport>, METH_O,
     "set_render_viewport(rect, /)\n--\n\n" "set_render_viewport(rect, /) -> None\nSet the default renderer's viewport."},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 keeps the module's state in the globals above rather than in per-module state.
PyModuleDef base_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "base",
    .m_doc = "SDL start-up, the default window and buffer helpers for plexa.",
    .m_size = -1,
    .m_methods = base_methods,
};

// Filled in PyInit_base and handed to export_table. The error slot holds the type object; every
// other slot holds a function pointer.
void* base_slots[api::base_slot_count];

}  // namespace
}  // namespace plexa

PyMODINIT_FUNC PyInit_base() noexcept
{
    using namespace plexa;
    // The rect module's table must be loaded first, because base_open_window and
    // base_set_render_viewport parse their arguments through it.
    if (!import_tables({&api::rect_table})) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&base_module, 1013));
    if (!module) {
        return nullptr;
    }
    // Made only on the first initialization, so a repeat import reuses the same exception type.
    if (error_type == nullptr) {
        error_type = PyErr_NewExceptionWithDoc("plexa.base.error",
            "A failure reported by SDL, with SDL's own text.", PyExc_RuntimeError, nullptr);
        if (error_type == nullptr) {
            return nullptr;
        }
    }
    // PyModule_AddObjectRef adds its own reference, so error_type keeps the one it was created
    // with.
    if (PyModule_AddObjectRef(module.get(), "error", error_type) < 0) {
        return nullptr;
    }
    base_slots[api::base_error_slot] = error_type;
    base_slots[api::base_int_pair_slot] = slot<api::BaseIntPair>(int_pair);
    base_slots[api::base_buffer_interface_slot] = slot<api::BaseBufferExport>(buffer_interface);
    base_slots[api::base_buffer_struct_slot] = slot<api::BaseBufferExport>(buffer_struct);
    base_slots[api::base_object_get_buffer_slot] =
        slot<api::BaseObjectGetBuffer>(object_get_buffer);
    base_slots[api::base_release_buffer_slot] = slot<api::BaseReleaseBuffer>(release_buffer);
    base_slots[api::base_dict_get_buffer_slot] = slot<api::BaseDictGetBuffer>(dict_get_buffer);
    base_slots[api::base_default_window_slot] = slot<api::BaseDefaultWindow>(get_default_window);
    base_slots[api::base_open_default_window_slot] =
        slot<api::BaseOpenDefaultWindow>(open_default_window);
    base_slots[api::base_close_default_window_slot] =
        slot<api::BaseCloseDefaultWindow>(close_default_window);
    base_slots[api::base_add_quit_hook_slot] = slot<api::BaseAddQuitHook>(add_quit_hook);
    base_slots[api::base_wait_enter_slot] = slot<api::BaseWaitEnter>(wait_enter);
    base_slots[api::base_wait_leave_slot] = slot<api::BaseWaitLeave>(wait_leave);
    base_slots[api::base_events_life_slot] = slot<api::BaseEventsLife>(get_events_life);
    base_slots[api::base_stop_waiters_slot] = slot<api::BaseStopWaiters>(stop_waiters);
    return export_table(std::move(module), base_slots, api::base_capsule);
}
