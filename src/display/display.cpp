// plexa.display: the package's one window (base's default window) and the
// screen surface that present() shows in it. Where SDL's plain framebuffer
// backs the window and nothing scales, the X server reads the screen in
// place (shared memory) or the screen is copied into the window's surface;
// otherwise it goes through the renderer's streaming texture.
#include "plexa/api/base.hpp"
#include "plexa/api/rect.hpp"
#include "plexa/api/surface.hpp"
#include "plexa/sdl.hpp"
#include "shared_screen.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

// Last: Xlib defines macros such as None and Bool.
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace plexa::display {
namespace {

// SDL refuses windows larger than this on each side.
constexpr long long max_window_side = 16384;

// What is open. The renderer and window belong to base; base tells us
// through window_closed when it destroys them, whoever asked.
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
// The server's side of a screen in X11 shared memory, or null.
SharedImage* shared_image = nullptr;
// The screen object, a strong reference; kept past an outside close until
// the next call here can drop it (base's notice must not run Python code).
PyObject* screen = nullptr;
std::string title = "plexa";
// The open window asked for vsync: only the renderer waits for it.
bool vsync_asked = false;
// The window's own size, given back when it leaves fullscreen: without a
// window manager nobody else does (SDL keeps the desktop's size).
int windowed_w = 0;
int windowed_h = 0;

// ---- how present() reaches the window ------------------------------------------

// SDL backs a window surface with an OpenGL texture when the driver can; with
// no GPU that is a software rasterizer costing milliseconds a frame, where
// the driver's own framebuffer (shared memory on X11) costs one copy. SDL
// decides once per video start, at the first window surface, from its hint.
struct Machine {
    bool probed = false;
    std::string gl_renderer;  // empty: no OpenGL context could be made
};
Machine machine;

// Names that OpenGL drivers without a GPU give as GL_RENDERER.
constexpr std::array<std::string_view, 4> software_rasterizers{
    "llvmpipe", "softpipe", "Software Rasterizer", "SWR"};

bool gl_is_software() noexcept
{
    if (machine.gl_renderer.empty()) {
        return true;
    }
    for (std::string_view name : software_rasterizers) {
        if (machine.gl_renderer.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// GL_RENDERER of an OpenGL context on a hidden window; once per process.
void probe_gl() noexcept
{
    if (std::exchange(machine.probed, true)) {
        return;
    }
    SDL_Window* probe = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1,
                                         1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) {
        return;
    }
    if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
        constexpr unsigned gl_renderer_name = 0x1F01;  // GL_RENDERER
        using GetString = const unsigned char* (*)(unsigned);
        auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* text = get_string != nullptr ? get_string(gl_renderer_name) : nullptr;
        if (text != nullptr) {
            machine.gl_renderer = reinterpret_cast<const char*>(text);
        }
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
}

bool driver_is(const char* name) noexcept
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, name) == 0;
}

// Before the first window surface: on X11 without a GPU, SDL's plain
// framebuffer. A hint set by the program or the environment wins.
void choose_framebuffer() noexcept
{
    if (!driver_is("x11") || SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) != nullptr) {
        return;
    }
    probe_gl();
    if (gl_is_software()) {
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    }
}

// SDL keeps its texture framebuffer's state under this window data name.
bool window_surface_is_plain(SDL_Window* window) noexcept
{
    return SDL_GetWindowData(window, "_SDL_WindowTextureData") == nullptr;
}

// The icon set_icon gave, copied; set on every window opened after it.
SurfacePtr icon;

void window_closed() noexcept
{
    // The renderer frees its textures itself; only forget them here.
    texture = nullptr;
    shared_screen_release(std::exchange(shared_image, nullptr));
    renderer = nullptr;
}

// Asking base for its window lets it notice a window that SDL destroyed
// itself (an outside stop of SDL's video), which closes ours through the notice.
bool is_open() noexcept { return renderer != nullptr && api::base_default_window() != nullptr; }

// Drops the screen of a window that is gone. Can run Python code.
void forget_closed_screen() noexcept
{
    if (!is_open()) {
        Py_CLEAR(screen);
    }
}

void require_video()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        raise(api::base_error(), "video system not initialized");
    }
}

SDL_Window* need_window()
{
    forget_closed_screen();
    if (!is_open()) {
        raise(api::base_error(), "display is not open");
    }
    return SDL_RenderGetWindow(renderer);
}

// The UTF-8 text of a str without embedded NULs (borrowed from the object).
const char* title_text(PyObject* obj)
{
    if (!PyUnicode_Check(obj)) {
        raise(PyExc_TypeError, "title must be a str");
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) {
        throw PyErrOccurred{};
    }
    if (std::strlen(text) != static_cast<std::size_t>(size)) {
        raise(PyExc_ValueError, "title must not contain NUL characters");
    }
    return text;
}

long long window_scale(PyObject* obj)
{
    if (!PyIndex_Check(obj) || PyBool_Check(obj)) {
        raise(PyExc_TypeError, "scale must be an int");
    }
    const Ref number = require(Ref::steal(PyNumber_Index(obj)));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) {
        throw PyErrOccurred{};
    }
    if (overflow < 0 || (overflow == 0 && value < 1)) {
        raise(PyExc_ValueError, "scale must be >= 1");
    }
    return overflow > 0 ? max_window_side + 1 : value;
}

// Replaces the screen, which nothing else holds yet, by one in X11 shared
// memory when the server can read it there; keeps it otherwise.
void share_with_server(Ref& new_screen, int w, int h)
{
    SharedImage* image = nullptr;
    SDL_Surface* pixels = shared_screen_create(SDL_RenderGetWindow(renderer), w, h, &image);
    if (pixels == nullptr) {
        return;
    }
    void* memory = pixels->pixels;
    Ref shared = Ref::steal(api::surface_wrap(pixels, 1));
    if (!shared) {
        SDL_FreeSurface(pixels);
    }
    if (!shared || !shared_memory_follow(shared.get(), memory)) {
        shared = Ref{};
        shared_screen_release(image);
        shared_memory_detach(memory);
        api::base_close_default_window();
        throw PyErrOccurred{};
    }
    shared_image = image;
    new_screen = std::move(shared);
}

// ---- module functions ------------------------------------------------------

// Whole steps keep pixels square in a window; a fullscreen one fills as
// much of the desktop as the screen's shape allows.
void fit_screen(SDL_Window* window)
{
    const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    if (SDL_RenderSetIntegerScale(renderer, fullscreen ? SDL_FALSE : SDL_TRUE) != 0) {
        raise_sdl_error(api::base_error());
    }
}

// X11 names the window's class after the program (the interpreter) unless
// the user's SDL_VIDEO_X11_WMCLASS says otherwise; SDL reads that name once,
// as video starts. The title names it instead, set before the window is
// first shown, when window managers read it. libX11 is SDL's own copy.
void name_window_class(SDL_Window* window, const std::string& title) noexcept
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (std::getenv("SDL_VIDEO_X11_WMCLASS") != nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE
        || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr) {
        return;
    }
    using SetClassHint = int (*)(Display*, Window, XClassHint*);
    if (auto set_class_hint = reinterpret_cast<SetClassHint>(dlsym(x11, "XSetClassHint"))) {
        std::string name = title.empty() ? "plexa" : title;
        XClassHint hint{name.data(), name.data()};
        (void)set_class_hint(info.info.x11.display, info.info.x11.window, &hint);
    }
    dlclose(x11);
}

PyDoc_STRVAR(open_doc,
    "open(size, title='plexa', *, resizable=False, scale=1, vsync=False, fullscreen=False)\n--\n\n"
    "Open (or reopen) the window and return the screen surface of size. A fullscreen\n"
    "window covers the desktop, the screen scaled to fit it. Without a title the\n"
    "window takes the one set_title() last gave, 'plexa' when it was never called.");

PyObject* display_open(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"size", "title", "resizable", "scale", "vsync", "fullscreen", nullptr};
    PyObject* size = nullptr;
    PyObject* title_obj = nullptr;
    int resizable = 0;
    PyObject* scale_obj = nullptr;
    int vsync = 0;
    int fullscreen = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$pOpp:open", const_cast<char**>(keywords),
                                     &size, &title_obj, &resizable, &scale_obj, &vsync, &fullscreen)) {
        throw PyErrOccurred{};
    }
    const auto [w, h] = api::rect_pair_argument(size, "size");
    if (w <= 0 || h <= 0) {
        raise(PyExc_ValueError, "both components of size must be positive");
    }
    const long long scale = scale_obj != nullptr ? window_scale(scale_obj) : 1;
    if (w * scale > max_window_side || h * scale > max_window_side) {
        raise_format(PyExc_ValueError, "the window must fit in %d x %d pixels",
                     static_cast<int>(max_window_side), static_cast<int>(max_window_side));
    }
    // Without a title, the one set_title() gave (at first "plexa").
    std::string new_title = title_obj != nullptr ? title_text(title_obj) : title;
    require_video();

    // The new screen first: failing here leaves any open window as it was.
    SurfacePtr pixels{SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888)};
    if (!pixels) {
        raise_sdl_error(api::base_error());
    }
    Ref new_screen = Ref::steal(api::surface_wrap_owned(std::move(pixels)));

    // From here the old window is gone whatever happens. Base may let other
    // threads run before it goes (to wake those waiting for events): our
    // state is read only once the call is back.
    choose_framebuffer();
    SDL_Renderer* new_renderer = api::base_open_default_window({
        .w = static_cast<int>(w * scale),
        .h = static_cast<int>(h * scale),
        .title = new_title.c_str(),
        .window_flags = SDL_WINDOW_HIDDEN | (resizable ? Uint32{SDL_WINDOW_RESIZABLE} : 0U),
        .renderer_flags = SDL_RENDERER_SOFTWARE | (vsync ? Uint32{SDL_RENDERER_PRESENTVSYNC} : 0U),
        .on_closed = window_closed,
    });
    if (new_renderer == nullptr) {
        throw PyErrOccurred{};
    }
    // The old screen is dropped at the end, once our state is consistent again.
    Ref old_screen = Ref::steal(std::exchange(screen, nullptr));
    renderer = new_renderer;
    vsync_asked = vsync != 0;
    windowed_w = static_cast<int>(w * scale);
    windowed_h = static_cast<int>(h * scale);
    title = std::move(new_title);
    // Logical size = screen size: SDL scales by whole steps and letterboxes
    // whatever the window's size becomes.
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w,
                                h);
    if (texture == nullptr || SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE) != 0
        || SDL_RenderSetLogicalSize(renderer, w, h) != 0
        || SDL_RenderSetIntegerScale(renderer, SDL_TRUE) != 0) {
        std::string message = SDL_GetError();
        api::base_close_default_window();
        raise(api::base_error(), message.c_str());
    }
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    name_window_class(window, title);
    if (icon) {
        SDL_SetWindowIcon(window, icon.get());
    }
    SDL_ShowWindow(window);
    // A black first frame. Without one before going fullscreen, a window
    // created hidden keeps drawing at its windowed size under a window manager.
    (void)SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    (void)SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    if (fullscreen
        && (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0
            || SDL_RenderSetIntegerScale(renderer, SDL_FALSE) != 0)) {
        std::string message = SDL_GetError();
        api::base_close_default_window();
        raise(api::base_error(), message.c_str());
    }
    if (scale == 1 && vsync == 0 && fullscreen == 0 && window_surface_is_plain(window)) {
        share_with_server(new_screen, w, h);
    }
    screen = Py_NewRef(new_screen.get());
    return new_screen.release();
}

// Why present() goes through the renderer, or null when it shows the screen
// itself (shared memory or the window's surface): that needs SDL's plain
// framebuffer, no vsync, and a renderer mapping the screen one to one (no
// scale, no letterbox, nothing set through base).
const char* renderer_reason(SDL_Window* window, const SDL_Surface* pixels) noexcept
{
    if (!window_surface_is_plain(window)) {
        return "SDL's framebuffer is an OpenGL texture";
    }
    if (vsync_asked) {
        return "vsync";
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window, &w, &h);
    float sx = 0;
    float sy = 0;
    SDL_RenderGetScale(renderer, &sx, &sy);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(renderer, &viewport);
    if (w != pixels->w || h != pixels->h || sx != 1.0F || sy != 1.0F || viewport.x != 0
        || viewport.y != 0 || viewport.w != w || viewport.h != h) {
        return "the screen is scaled or moved";
    }
    return nullptr;
}

// One copy: the screen's format shares its layout with the window's 32-bit
// XRGB (the unused byte is ignored); any other window format is converted.
void copy_to_window(SDL_Window* window, const SDL_Surface* pixels)
{
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr || target->w < pixels->w || target->h < pixels->h) {
        raise_sdl_error(api::base_error());
    }
    const Uint32 format = target->format->format;
    const auto* from = static_cast<const Uint8*>(pixels->pixels);
    auto* to = static_cast<Uint8*>(target->pixels);
    if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
        const auto row = static_cast<std::size_t>(pixels->w) * 4;
        if (pixels->pitch == target->pitch && static_cast<std::size_t>(pixels->pitch) == row) {
            std::memcpy(to, from, row * static_cast<std::size_t>(pixels->h));
        } else {
            for (int y = 0; y < pixels->h; ++y) {
                std::memcpy(to + static_cast<std::ptrdiff_t>(y) * target->pitch,
                            from + static_cast<std::ptrdiff_t>(y) * pixels->pitch, row);
            }
        }
    } else if (SDL_ConvertPixels(pixels->w, pixels->h, pixels->format->format, from, pixels->pitch,
                                 format, to, target->pitch) != 0) {
        raise_sdl_error(api::base_error());
    }
    if (SDL_UpdateWindowSurface(window) != 0) {
        raise_sdl_error(api::base_error());
    }
}

void copy_through_renderer(const SDL_Surface* pixels)
{
    if (SDL_UpdateTexture(texture, nullptr, pixels->pixels, pixels->pitch) != 0
        || SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255) != 0 || SDL_RenderClear(renderer) != 0
        || SDL_RenderCopy(renderer, texture, nullptr, nullptr) != 0) {
        raise_sdl_error(api::base_error());
    }
    SDL_RenderPresent(renderer);
}

// Unlocks the screen when the frame is out, whichever way it went.
class ScreenLock {
public:
    explicit ScreenLock(SDL_Surface* pixels) : pixels_(SDL_MUSTLOCK(pixels) ? pixels : nullptr)
    {
        if (pixels_ != nullptr && SDL_LockSurface(pixels_) != 0) {
            pixels_ = nullptr;
            raise_sdl_error(api::base_error());
        }
    }
    ScreenLock(const ScreenLock&) = delete;
    ScreenLock& operator=(const ScreenLock&) = delete;
    ~ScreenLock()
    {
        if (pixels_ != nullptr) {
            SDL_UnlockSurface(pixels_);
        }
    }

private:
    SDL_Surface* pixels_;
};

PyDoc_STRVAR(present_doc, "present()\n--\n\nShow the screen surface in the window.");

// The interpreter lock stays held: SDL's renderer is single-threaded, and
// holding it keeps other threads from closing the window or writing the
// screen while a frame is copied out.
PyObject* display_present(PyObject* /*module*/)
{
    SDL_Window* window = need_window();
    SDL_Surface* pixels = as_surface(screen)->sdl_surface;
    const ScreenLock lock{pixels};
    if (renderer_reason(window, pixels) != nullptr) {
        copy_through_renderer(pixels);
    } else if (shared_image != nullptr) {
        shared_screen_put(shared_image);
    } else {
        copy_to_window(window, pixels);
    }
    return none();
}

PyDoc_STRVAR(present_path_doc,
    "_present_path()\n--\n\n"
    "How present() shows the screen now: 'shared memory', 'window surface' or\n"
    "'renderer', with the reason; with no window open, how it would at scale 1\n"
    "without vsync.");

PyObject* display_present_path(PyObject* /*module*/)
{
    require_video();
    forget_closed_screen();
    constexpr const char* in_place = "shared memory (the X server reads the screen in place";
    constexpr const char* one_copy = "window surface (SDL's plain framebuffer, one copy";
    std::string text;
    if (is_open()) {
        const char* reason =
            renderer_reason(SDL_RenderGetWindow(renderer), as_surface(screen)->sdl_surface);
        text = reason != nullptr       ? std::string{"renderer ("} + reason
               : shared_image != nullptr ? in_place
                                         : one_copy;
    } else {
        choose_framebuffer();
        const bool x11 = driver_is("x11");
        const bool plain = driver_is("dummy")
                           || (x11 && !SDL_GetHintBoolean(SDL_HINT_FRAMEBUFFER_ACCELERATION,
                                                          SDL_TRUE));
        text = !plain                          ? "renderer (SDL's framebuffer is an OpenGL texture"
               : x11 && shared_screen_built ? std::string{in_place} + " where it can"
                                               : one_copy;
    }
    if (machine.probed) {
        text += machine.gl_renderer.empty() ? "; no OpenGL here"
                                            : "; OpenGL here is " + machine.gl_renderer;
    }
    text += ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyDoc_STRVAR(get_screen_doc, "get_screen()\n--\n\nThe screen surface, or None when closed.");

PyObject* display_get_screen(PyObject* /*module*/)
{
    forget_closed_screen();
    return Py_NewRef(screen != nullptr ? screen : Py_None);
}

PyDoc_STRVAR(close_doc,
    "close()\n--\n\nClose the window; the screen stays a plain surface.");

PyObject* display_close(PyObject* /*module*/)
{
    if (is_open()) {
        SDL_DestroyTexture(texture);
        texture = nullptr;
        api::base_close_default_window();
    }
    forget_closed_screen();
    return none();
}

PyDoc_STRVAR(set_title_doc, "set_title(title)\n--\n\nSet the window's title.");

PyObject* display_set_title(PyObject* /*module*/, PyObject* title_obj)
{
    std::string new_title = title_text(title_obj);
    forget_closed_screen();
    if (is_open()) {
        SDL_SetWindowTitle(SDL_RenderGetWindow(renderer), new_title.c_str());
    }
    title = std::move(new_title);
    return none();
}

PyDoc_STRVAR(get_title_doc, "get_title()\n--\n\nThe window's title.");

PyObject* display_get_title(PyObject* /*module*/)
{
    return PyUnicode_FromStringAndSize(title.data(), static_cast<Py_ssize_t>(title.size()));
}

PyDoc_STRVAR(get_window_size_doc,
    "get_window_size()\n--\n\nThe window's size in window pixels.");

PyObject* display_get_window_size(PyObject* /*module*/)
{
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(need_window(), &w, &h);
    return Py_BuildValue("(ii)", w, h);
}

PyDoc_STRVAR(get_driver_doc, "get_driver()\n--\n\nSDL's video driver name.");

PyObject* display_get_driver(PyObject* /*module*/)
{
    require_video();
    const char* name = SDL_GetCurrentVideoDriver();
    if (name == nullptr) {
        raise_sdl_error(api::base_error());
    }
    return PyUnicode_FromString(name);
}

PyDoc_STRVAR(get_refresh_rate_doc,
    "get_refresh_rate()\n--\n\n"
    "The refresh rate in Hz of the window's display (or the first display), 0 if unknown.");

PyObject* display_get_refresh_rate(PyObject* /*module*/)
{
    require_video();
    forget_closed_screen();
    int index = is_open() ? SDL_GetWindowDisplayIndex(SDL_RenderGetWindow(renderer)) : 0;
    SDL_DisplayMode mode{};
    if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) {
        return PyLong_FromLong(0);
    }
    return PyLong_FromLong(mode.refresh_rate);
}

PyDoc_STRVAR(set_fullscreen_doc,
    "set_fullscreen(fullscreen, /)\n--\n\n"
    "Make the window cover the desktop (True) or go back to its own size (False).");

PyObject* display_set_fullscreen(PyObject* /*module*/, PyObject* flag)
{
    const int on = PyObject_IsTrue(flag);
    if (on < 0) {
        throw PyErrOccurred{};
    }
    SDL_Window* window = need_window();
    const bool was_on = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    if (on && !was_on) {
        // A resizable window may have changed size since it opened.
        SDL_GetWindowSize(window, &windowed_w, &windowed_h);
    }
    if (SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        raise_sdl_error(api::base_error());
    }
    if (!on && was_on) {
        SDL_SetWindowSize(window, windowed_w, windowed_h);
    }
    fit_screen(window);
    return none();
}

PyDoc_STRVAR(is_fullscreen_doc,
    "is_fullscreen()\n--\n\nTrue while the window covers the desktop; False when none is open.");

PyObject* display_is_fullscreen(PyObject* /*module*/)
{
    forget_closed_screen();
    if (!is_open()) {
        return boolean(false);
    }
    return boolean((SDL_GetWindowFlags(SDL_RenderGetWindow(renderer)) & SDL_WINDOW_FULLSCREEN) != 0);
}

PyDoc_STRVAR(set_icon_doc,
    "set_icon(surface, /)\n--\n\n"
    "Show a copy of the surface as the window's icon, now and in windows opened later.");

PyObject* display_set_icon(PyObject* /*module*/, PyObject* surface)
{
    if (!PyObject_TypeCheck(surface, api::surface_type())) {
        raise_format(PyExc_TypeError, "icon must be a Surface, not %.100s", Py_TYPE(surface)->tp_name);
    }
    require_video();
    SurfacePtr copy{SDL_ConvertSurfaceFormat(as_surface(surface)->sdl_surface, SDL_PIXELFORMAT_ARGB8888, 0)};
    if (!copy) {
        raise_sdl_error(api::base_error());
    }
    forget_closed_screen();
    if (is_open()) {
        SDL_SetWindowIcon(SDL_RenderGetWindow(renderer), copy.get());
    }
    icon = std::move(copy);
    return none();
}

PyDoc_STRVAR(get_desktop_size_doc,
    "get_desktop_size()\n--\n\n"
    "The desktop's size in pixels on the window's display (or the first display).");

PyObject* display_get_desktop_size(PyObject* /*module*/)
{
    require_video();
    forget_closed_screen();
    const int index = is_open() ? SDL_GetWindowDisplayIndex(SDL_RenderGetWindow(renderer)) : 0;
    SDL_DisplayMode mode{};
    if (index < 0 || SDL_GetDesktopDisplayMode(index, &mode) != 0) {
        raise_sdl_error(api::base_error());
    }
    return Py_BuildValue("(ii)", mode.w, mode.h);
}

// ---- module ---------------------------------------------------------------

PyMethodDef display_methods[] = {
    {"open", as_pycfunction(method_kwargs<display_open>), METH_VARARGS | METH_KEYWORDS, open_doc},
    {"present", method_noargs<display_present>, METH_NOARGS, present_doc},
    {"_present_path", method_noargs<display_present_path>, METH_NOARGS, present_path_doc},
    {"get_screen", method_noargs<display_get_screen>, METH_NOARGS, get_screen_doc},
    {"close", method_noargs<display_close>, METH_NOARGS, close_doc},
    {"set_title", method_args<display_set_title>, METH_O, set_title_doc},
    {"get_title", method_noargs<display_get_title>, METH_NOARGS, get_title_doc},
    {"get_window_size", method_noargs<display_get_window_size>, METH_NOARGS,
     get_window_size_doc},
    {"get_driver", method_noargs<display_get_driver>, METH_NOARGS, get_driver_doc},
    {"get_refresh_rate", method_noargs<display_get_refresh_rate>, METH_NOARGS,
     get_refresh_rate_doc},
    {"set_fullscreen", method_args<display_set_fullscreen>, METH_O, set_fullscreen_doc},
    {"is_fullscreen", method_noargs<display_is_fullscreen>, METH_NOARGS, is_fullscreen_doc},
    {"set_icon", method_args<display_set_icon>, METH_O, set_icon_doc},
    {"get_desktop_size", method_noargs<display_get_desktop_size>, METH_NOARGS,
     get_desktop_size_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef display_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "display",
    .m_doc = "The window and the screen surface it shows.",
    .m_size = -1,
    .m_methods = display_methods,
};

}  // namespace
}  // namespace plexa::display

PyMODINIT_FUNC PyInit_display() noexcept
{
    using namespace plexa;
    if (!import_tables({&api::base_table, &api::surface_table, &api::rect_table})) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_Create2(&display::display_module, 1013));
    if (!module) {
        return nullptr;
    }
    return module.release();
}
