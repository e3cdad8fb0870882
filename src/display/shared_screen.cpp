// The screen as an X11 shared-memory image: the server copies straight from
// the pixels the program draws on, where SDL's own framebuffer would need the
// screen copied into it first.
#include "shared_screen.hpp"

#include "plexa/ref.hpp"

#include <new>
#include <vector>

#if PLEXA_HAVE_XSHM
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

namespace plexa::display {

#if PLEXA_HAVE_XSHM && defined(SDL_VIDEO_DRIVER_X11)

struct SharedImage {
    Display* display;
    Window window;
    GC gc;
    XImage* image;
    XShmSegmentInfo segment;
};

namespace {

// libX11 and libXext are looked up when a window is on X11 rather than
// linked: SDL loads them itself only there, and the module then imports on
// machines without X.
struct XCalls {
    decltype(&XSync) sync;
    decltype(&XSetErrorHandler) set_error_handler;
    decltype(&XGetWindowAttributes) get_window_attributes;
    decltype(&XCreateGC) create_gc;
    decltype(&XFreeGC) free_gc;
    decltype(&XShmQueryExtension) shm_query_extension;
    decltype(&XShmAttach) shm_attach;
    decltype(&XShmDetach) shm_detach;
    decltype(&XShmCreateImage) shm_create_image;
    decltype(&XShmPutImage) shm_put_image;
};
XCalls x{};

template <typename F>
bool look_up(void* library, const char* name, F& call) noexcept
{
    call = reinterpret_cast<F>(dlsym(library, name));
    return call != nullptr;
}

// Once per process; the libraries stay loaded, as SDL's own do.
bool x_calls_loaded() noexcept
{
    static const bool loaded = [] {
        void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
        return xlib != nullptr && xext != nullptr && look_up(xlib, "XSync", x.sync)
               && look_up(xlib, "XSetErrorHandler", x.set_error_handler)
               && look_up(xlib, "XGetWindowAttributes", x.get_window_attributes)
               && look_up(xlib, "XCreateGC", x.create_gc) && look_up(xlib, "XFreeGC", x.free_gc)
               && look_up(xext, "XShmQueryExtension", x.shm_query_extension)
               && look_up(xext, "XShmAttach", x.shm_attach)
               && look_up(xext, "XShmDetach", x.shm_detach)
               && look_up(xext, "XShmCreateImage", x.shm_create_image)
               && look_up(xext, "XShmPutImage", x.shm_put_image);
    }();
    return loaded;
}

// Set by the handler while the server attaches the segment: a server on
// another machine refuses, and Xlib's default handler would end the process.
bool attach_refused = false;

int note_refusal(Display* /*display*/, XErrorEvent* /*error*/)
{
    attach_refused = true;
    return 0;
}

// The server attaches the segment; false if it cannot.
bool server_attach(Display* display, XShmSegmentInfo* segment) noexcept
{
    attach_refused = false;
    x.sync(display, False);
    auto* previous = x.set_error_handler(note_refusal);
    x.shm_attach(display, segment);
    x.sync(display, False);
    x.set_error_handler(previous);
    return !attach_refused;
}

// A 32-bit image whose pixels read as ARGB8888 words on this machine.
bool argb_layout(const XImage* image, const Visual* visual) noexcept
{
    constexpr int native_order = SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst;
    return image->bits_per_pixel == 32 && image->byte_order == native_order
           && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00
           && visual->blue_mask == 0xFF;
}

}  // namespace

SDL_Surface* shared_screen_create(SDL_Window* window, int w, int h, SharedImage** image) noexcept
{
    *image = nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_FALSE || info.subsystem != SDL_SYSWM_X11
        || !x_calls_loaded()) {
        return nullptr;
    }
    Display* display = info.info.x11.display;
    const Window xwindow = info.info.x11.window;
    XWindowAttributes attributes{};
    if (x.shm_query_extension(display) == False
        || x.get_window_attributes(display, xwindow, &attributes) == 0 || attributes.depth != 24) {
        return nullptr;
    }
    auto* shared = new (std::nothrow) SharedImage{display, xwindow, nullptr, nullptr, {}};
    if (shared == nullptr) {
        return nullptr;
    }
    shared->segment.shmid = -1;
    shared->segment.shmaddr = reinterpret_cast<char*>(-1);
    // Each failure below undoes what came before it, in reverse.
    auto fail = [&](bool attached) -> SDL_Surface* {
        if (attached) {
            x.shm_detach(display, &shared->segment);
            x.sync(display, False);
        }
        if (shared->segment.shmaddr != reinterpret_cast<char*>(-1)) {
            shmdt(shared->segment.shmaddr);
        }
        if (shared->image != nullptr) {
            shared->image->data = nullptr;
            XDestroyImage(shared->image);
        }
        delete shared;
        return nullptr;
    };
    shared->image = x.shm_create_image(display, attributes.visual, 24, ZPixmap, nullptr,
                                    &shared->segment, static_cast<unsigned>(w),
                                    static_cast<unsigned>(h));
    if (shared->image == nullptr || !argb_layout(shared->image, attributes.visual)) {
        return fail(false);
    }
    const auto bytes = static_cast<std::size_t>(shared->image->bytes_per_line)
                       * static_cast<std::size_t>(h);
    shared->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shared->segment.shmid < 0) {
        return fail(false);
    }
    shared->segment.shmaddr = static_cast<char*>(shmat(shared->segment.shmid, nullptr, 0));
    shared->segment.readOnly = False;
    const bool attached =
        shared->segment.shmaddr != reinterpret_cast<char*>(-1) && server_attach(display, &shared->segment);
    // Marked for removal now: the kernel frees it when the last side detaches,
    // even if this process ends without saying so.
    shmctl(shared->segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        return fail(false);
    }
    shared->image->data = shared->segment.shmaddr;
    shared->gc = x.create_gc(display, xwindow, 0, nullptr);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        shared->segment.shmaddr, w, h, 32, shared->image->bytes_per_line, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) {
        x.free_gc(display, shared->gc);
        return fail(true);
    }
    *image = shared;
    return surface;
}

void shared_screen_put(SharedImage* image) noexcept
{
    x.shm_put_image(image->display, image->window, image->gc, image->image, 0, 0, 0, 0,
                 static_cast<unsigned>(image->image->width),
                 static_cast<unsigned>(image->image->height), False);
    // The program may draw again once the server has read the frame.
    x.sync(image->display, False);
}

void shared_screen_release(SharedImage* image) noexcept
{
    if (image == nullptr) {
        return;
    }
    x.shm_detach(image->display, &image->segment);
    x.free_gc(image->display, image->gc);
    image->image->data = nullptr;  // the memory is the screen's
    XDestroyImage(image->image);
    x.sync(image->display, False);
    delete image;
}

void shared_memory_detach(void* pixels) noexcept { shmdt(pixels); }

#else

struct SharedImage {};

SDL_Surface* shared_screen_create(SDL_Window* /*window*/, int /*w*/, int /*h*/,
                                  SharedImage** image) noexcept
{
    *image = nullptr;
    return nullptr;
}

void shared_screen_put(SharedImage* /*image*/) noexcept {}

void shared_screen_release(SharedImage* /*image*/) noexcept {}

void shared_memory_detach(void* /*pixels*/) noexcept {}

#endif

namespace {

// Memory waiting for its owner to go: the weak reference (strong here) that
// calls memory_released, and the pixels.
struct Follower {
    PyObject* weakref;
    void* pixels;
};
std::vector<Follower> followers;

// Called by a follower's weak reference when its owner is gone.
PyObject* memory_released(PyObject* /*self*/, PyObject* weakref) noexcept
{
    for (auto it = followers.begin(); it != followers.end(); ++it) {
        if (it->weakref == weakref) {
            shared_memory_detach(it->pixels);
            followers.erase(it);
            Py_DECREF(weakref);
            break;
        }
    }
    Py_RETURN_NONE;
}

PyMethodDef released_def = {"_shared_screen_released", memory_released, METH_O, nullptr};
// Created once, kept for the life of the process.
PyObject* released_callback = nullptr;

}  // namespace

bool shared_memory_follow(PyObject* owner, void* pixels) noexcept
{
    return guarded(
        [&] {
            if (released_callback == nullptr) {
                released_callback = require(PyCFunction_New(&released_def, nullptr));
            }
            followers.reserve(followers.size() + 1);
            PyObject* weakref = require(PyWeakref_NewRef(owner, released_callback));
            followers.push_back({weakref, pixels});
            return true;
        },
        false);
}

}  // namespace plexa::display
