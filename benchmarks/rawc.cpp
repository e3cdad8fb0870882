// The same work as the benchmarked plexa calls, done by calling SDL, SDL_ttf,
// SDL_image and SDL_mixer directly: the floor any binding can reach.
//
// A small server driven by bench.py over a pipe, so that its batches
// interleave with the Python ones. Each input line is one batch:
//     <op> TAB <count> [TAB <argument>]...
// and each output line is a JSON object: {"ns": time per call in
// nanoseconds} or {"error": text}. Setting up (opening fonts, reading files, attaching the
// virtual joystick) happens once and outside the timed loop.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <SDL2_gfxPrimitives.h>
#include <SDL2_rotozoom.h>
#include <cairo.h>

#include "plexa/kernels.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <random>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Reads the whole file in binary mode, so no newline translation happens. A file that cannot be
// opened throws a runtime_error naming the path, and main turns that into the batch's error line.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Turns a null result from an SDL-family call into an exception carrying SDL_GetError's text.
// Setup and loop steps can then write check(call, "name") and still use the returned pointer on
// success.
template <typename T>
T* check(T* value, const char* what)
{
    if (value == nullptr) {
        throw std::runtime_error(std::string(what) + ": " + SDL_GetError());
    }
    return value;
}

// Keeps the compiler from dropping work whose result is otherwise unused.
void sink(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Each path is read from disk once per process; later calls return a reference into the static
// map. std::map never moves its nodes on insertion, so that reference stays valid. The
// open_font_mem and load_mem bodies rely on this when they capture it.
const std::string& cached_file(const std::string& path)
{
    static std::map<std::string, std::string> files;
    auto it = files.find(path);
    if (it == files.end()) {
        it = files.emplace(path, read_file(path)).first;
    }
    return it->second;
}

// Fonts are keyed by path and point size together, so one file at two sizes is opened twice. Fonts
// stay open for the life of the process. A failed open throws inside check before emplace runs, so
// no null entry is ever stored.
TTF_Font* cached_font(const std::string& path, int size)
{
    static std::map<std::pair<std::string, int>, TTF_Font*> fonts;
    auto key = std::make_pair(path, size);
    auto it = fonts.find(key);
    if (it == fonts.end()) {
        it = fonts.emplace(key, check(TTF_OpenFont(path.c_str(), size), "TTF_OpenFont")).first;
    }
    return it->second;
}

// Images are loaded once and kept for the process. The blit, save, rotozoom, sprite-conversion and
// frame ops given the same path all share one surface.
SDL_Surface* cached_image(const std::string& path)
{
    static std::map<std::string, SDL_Surface*> images;
    auto it = images.find(path);
    if (it == images.end()) {
        it = images.emplace(path, check(IMG_Load(path.c_str()), "IMG_Load")).first;
    }
    return it->second;
}

// A zero-filled surface made the way plexa's Surface((w, h)) makes one.
SDL_Surface* cached_surface(int w, int h)
{
    // Keyed by size, so blit, fill, present, lock_unlock and to_rgba share the surface for equal
    // sizes. For example, a "fill 640 480" line followed by "present 640 480" uploads the pixels
    // that fill wrote.
    static std::map<std::pair<int, int>, SDL_Surface*> surfaces;
    auto key = std::make_pair(w, h);
    auto it = surfaces.find(key);
    if (it == surfaces.end()) {
        it = surfaces
                 .emplace(key, check(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32,
                                                                    SDL_PIXELFORMAT_ARGB8888),
                                     "SDL_CreateRGBSurfaceWithFormat"))
                 .first;
    }
    return it->second;
}

// Decodes UTF-8 into code points from the lead byte alone: below 0x80 is one byte, below 0xE0 two,
// below 0xF0 three, anything else four. Example: "é" as C3 A9 gives len 2, cp = 0xC3 & 0x1F = 3,
// then (3 << 6) | 0x29 = 0xE9.
std::vector<Uint32> code_points(const std::string& utf8)
{
    std::vector<Uint32> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // For multi-byte leads the mask keeps only the payload bits. It is 0x3F >> 1 = 0x1F for
        // two bytes, 0x0F for three and 0x07 for four.
        Uint32 cp = len == 1 ? c : c & (0x3F >> (len - 1));
        // A sequence cut short by the end of the string yields a code point built only from the
        // bytes that are present.
        for (int k = 1; k < len && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(cp);
        // Advances by the full length even when the string ended early; i then lies past size and
        // the outer loop stops.
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// A voice's end queued as an event, as a C game that wants to know does it
// (and as plexa does).
Uint32 voice_end_event = 0;

// Installed as SDL_mixer's channel-finished callback. It posts a user event with the type
// registered in open_mixer and the finished channel in user.code. Each play_stop call therefore
// leaves one such event queued until the events or poll_events rows drain the queue.
void SDLCALL voice_finished(int channel)
{
    // Zero-initialised, so every field besides type and code is zero.
    SDL_Event event{};
    event.type = voice_end_event;
    event.user.code = channel;
    SDL_PushEvent(&event);
}

// The mixer opened the way plexa's audio.open() opens it.
void open_mixer()
{
    // The static guard opens the mixer at most once per process, even though load_wav and
    // play_stop call this during each setup. If opening fails, opened stays false and the next
    // setup tries again.
    static bool opened = false;
    if (opened) {
        return;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        throw std::runtime_error(SDL_GetError());
    }
    Mix_Init(MIX_INIT_FLAC | MIX_INIT_MOD | MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_MID
             | MIX_INIT_OPUS);
    // Asks for 48000 Hz, signed 16-bit samples in native order, two channels and a 512-sample
    // buffer. The two allow-flags let the device choose another rate or channel count instead of
    // forcing these.
    if (Mix_OpenAudioDevice(48000, AUDIO_S16SYS, 2, 512, nullptr,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE)
        != 0) {
        throw std::runtime_error(Mix_GetError());
    }
    // Sixteen mixing channels; play_stop's Mix_PlayChannel(-1, …) takes the first free one.
    Mix_AllocateChannels(16);
    // Registered before the callback is installed, so the callback never posts an event whose type
    // is still zero.
    voice_end_event = SDL_RegisterEvents(1);
    Mix_ChannelFinished(voice_finished);
    opened = true;
}

using Body = std::function<void()>;

// Where the game frame puts sprite i of a size: the same walk as bench.py's.
SDL_Rect sprite_place(int i, int size, int w, int h)
{
    // Example: i = 10, size 32 on a 640x480 screen gives x = 970 % 608 = 362 and y = 610 % 448 =
    // 162. Taking the modulus by w - size keeps the whole sprite on screen. Zero width and height
    // make SDL_BlitSurface use the source's full size.
    return SDL_Rect{(i * 97) % (w - size), (i * 61) % (h - size), 0, 0};
}

// Each call makes a fresh ARGB8888 copy of the cached image. The frame row calls it only during
// setup, and main keeps that setup per line. Setting the blend mode makes the copy's alpha channel
// blend onto the screen.
SDL_Surface* converted_sprite(const std::string& path)
{
    SDL_Surface* sprite = check(SDL_ConvertSurfaceFormat(cached_image(path),
                                                         SDL_PIXELFORMAT_ARGB8888, 0),
                                "SDL_ConvertSurfaceFormat");
    SDL_SetSurfaceBlendMode(sprite, SDL_BLENDMODE_BLEND);
    return sprite;
}

// A window of that size drawn on through its own surface; SDL's plain
// framebuffer (no OpenGL texture), asked for before the first one. Placed
// right of where plexa's window opens on the benchmark's wide X screen, so
// that neither covers the other.
SDL_Window* surface_window(int w, int h)
{
    // One window per size, created on first request and kept open for later lines.
    static std::map<std::pair<int, int>, SDL_Window*> windows;
    auto key = std::make_pair(w, h);
    auto it = windows.find(key);
    if (it == windows.end()) {
        // The hint only matters if it is set before the window is made, so it precedes
        // SDL_CreateWindow.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_Window* window = check(SDL_CreateWindow("rawc", 2700, 0, w, h, 0),
                                   "SDL_CreateWindow");
        // Fetching the surface here surfaces a failure during setup rather than inside the timed
        // loop; the frame body fetches it again on each call.
        check(SDL_GetWindowSurface(window), "SDL_GetWindowSurface");
        it = windows.emplace(key, window).first;
    }
    return it->second;
}

// n key-down events of the A key, as both event rows queue them.
std::vector<SDL_Event> key_downs(int n)
{
    // Every slot is overwritten below, so n zero simply yields an empty vector.
    std::vector<SDL_Event> queued(static_cast<std::size_t>(n));
    for (auto& e : queued) {
        // Resetting each event to zero leaves timestamp, windowID, repeat and mod at zero.
        e = SDL_Event{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_A;
        e.key.keysym.sym = SDLK_a;
        e.key.state = SDL_PRESSED;
    }
    return queued;
}

// The rows of the game frame, present on a window's surface and the event
// loop; an empty body for any other operation.
std::function<void()> prepare_frame_rows(const std::string& op, const std::vector<std::string>& a)
{
    if (op == "frame") {
        // fill, 5 000 32² and 5 000 64² alpha sprites, a text label, present:
        // drawn straight into the window's surface (no copy to show it).
        SDL_Surface* small = converted_sprite(a.at(0));
        // Argument order: small sprite path, large sprite path, font path, point size, sprite
        // count.
        SDL_Surface* large = converted_sprite(a.at(1));
        TTF_Font* font = cached_font(a.at(2), std::stoi(a.at(3)));
        const int count = std::stoi(a.at(4));
        SDL_Window* window = surface_window(640, 480);
        // Everything above runs once per argument line. The lambda captures only pointers and the
        // count.
        return [=] {
            // Fetched on every call rather than captured, so the body always draws on the window's
            // current surface.
            SDL_Surface* screen = SDL_GetWindowSurface(window);
            SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 10, 20, 30));
            for (int i = 0; i < count; ++i) {
                SDL_Rect place = sprite_place(i, 32, screen->w, screen->h);
                SDL_BlitSurface(small, nullptr, screen, &place);
            }
            for (int i = 0; i < count; ++i) {
                SDL_Rect place = sprite_place(i, 64, screen->w, screen->h);
                SDL_BlitSurface(large, nullptr, screen, &place);
            }
            // The label is rendered and freed inside the loop, so text shaping counts in each
            // frame's time. A failed render throws out of the body and ends the batch with an
            // error line.
            SDL_Surface* label = check(TTF_RenderUTF8_Blended(font, "score 12345",
                                                              SDL_Color{255, 255, 255, 255}),
                                       "render");
            SDL_Rect place{8, 8, 0, 0};
            SDL_BlitSurface(label, nullptr, screen, &place);
            SDL_FreeSurface(label);
            // Unlike present_window, this result is not checked.
            SDL_UpdateWindowSurface(window);
        };
    }
    if (op == "present_window") {
        // The zero-copy path: the program draws into the window's surface.
        SDL_Window* window = surface_window(std::stoi(a.at(0)), std::stoi(a.at(1)));
        return [=] {
            // A failure throws, which stops the batch and reports SDL's message instead of a time.
            if (SDL_UpdateWindowSurface(window) != 0) {
                throw std::runtime_error(SDL_GetError());
            }
        };
    }
    if (op == "poll_events") {
        const int n = std::stoi(a.at(0));
        const std::vector<SDL_Event> queued = key_downs(n);
        // The captured vector is const inside the lambda. SDL_PeepEvents takes a non-const pointer
        // even for SDL_ADDEVENT, which only reads, hence the const_cast below.
        return [queued, n] {
            SDL_PeepEvents(const_cast<SDL_Event*>(queued.data()), n, SDL_ADDEVENT,
                           SDL_FIRSTEVENT, SDL_LASTEVENT);
            int count = 0;
            SDL_Event e;
            // Drains everything queued, including window events or voice-end events left by
            // play_stop, so count can exceed n. Only fewer than n, as when a full queue refused
            // some adds, counts as a loss.
            while (SDL_PollEvent(&e) != 0) {
                sink(&e);
                ++count;
            }
            if (count < n) {
                throw std::runtime_error("events lost");
            }
        };
    }
    // An empty std::function tests false in prepare, which then moves on to the next operations.
    return {};
}

// ---- shapes and rotation: SDL2_gfx and cairo -------------------------------------

// Rows of numbers from a text file written by bench.py.
std::vector<std::vector<double>> number_rows(const std::string& path)
{
    // One row per line, with whitespace-separated numbers read until the first token that is not a
    // number; a blank line gives an empty row. The line ops read four numbers from each row and
    // the circle ops read two.
    std::vector<std::vector<double>> rows;
    std::istringstream in(cached_file(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<double> row;
        for (double v = 0; fields >> v;) {
            row.push_back(v);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The colour every shape row draws with: translucent, so that blending runs.
constexpr Uint8 shape_r = 200, shape_g = 60, shape_b = 40, shape_a = 200;

// A 640x480 opaque target for SDL2_gfx, which draws through a renderer.
SDL_Renderer* gfx_renderer()
{
    // One renderer serves every gfx op. Its target is an internal surface kept for the process, so
    // drawing from all gfx batches piles up on the same pixels.
    static SDL_Renderer* renderer = nullptr;
    if (renderer == nullptr) {
        SDL_Surface* target = check(SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32,
                                                                   SDL_PIXELFORMAT_ARGB8888),
                                    "SDL_CreateRGBSurfaceWithFormat");
        // In ARGB8888, 0xFF000000 is black with alpha 255.
        SDL_FillRect(target, nullptr, 0xFF000000);
        renderer = check(SDL_CreateSoftwareRenderer(target), "SDL_CreateSoftwareRenderer");
    }
    return renderer;
}

// The same target for cairo: opaque, so no premultiplying is needed.
cairo_t* cairo_target()
{
    static cairo_t* cr = nullptr;
    if (cr == nullptr) {
        // RGB24 carries no alpha, which keeps the target opaque.
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 480);
        cr = cairo_create(target);
        // cairo_create holds its own reference to the surface, so dropping this one leaves the
        // target alive with the context.
        cairo_surface_destroy(target);
        // The source colour is set once here; no shape body changes it.
        cairo_set_source_rgba(cr, shape_r / 255.0, shape_g / 255.0, shape_b / 255.0,
                              shape_a / 255.0);
    }
    return cr;
}

Body prepare_shapes(const std::string& op, const Args& a)
{
    if (op == "gfx_lines") {
        // Arguments: rows file, line width, then "1" to antialias.
        auto rows = number_rows(a.at(0));
        const int width = std::stoi(a.at(1));
        const bool aa = a.at(2) == "1";
        SDL_Renderer* r = gfx_renderer();
        return [=] {
            for (const auto& l : rows) {
                // Coordinates are truncated to Sint16, the type SDL2_gfx takes.
                const auto x0 = static_cast<Sint16>(l[0]), y0 = static_cast<Sint16>(l[1]);
                const auto x1 = static_cast<Sint16>(l[2]), y1 = static_cast<Sint16>(l[3]);
                // A width above one picks the thick line whatever the antialias flag says. Width 3
                // with aa draws thickLineRGBA; width 1 with aa draws aalineRGBA; width 1 without
                // it draws lineRGBA.
                if (width > 1) {
                    thickLineRGBA(r, x0, y0, x1, y1, static_cast<Uint8>(width), shape_r, shape_g, shape_b, shape_a);
                } else if (aa) {
                    aalineRGBA(r, x0, y0, x1, y1, shape_r, shape_g, shape_b, shape_a);
                } else {
                    lineRGBA(r, x0, y0, x1, y1, shape_r, shape_g, shape_b, shape_a);
                }
            }
        };
    }
    if (op == "gfx_circles") {
        auto rows = number_rows(a.at(0));
        SDL_Renderer* r = gfx_renderer();
        return [=] {
            for (const auto& c : rows) {
                // Each row gives a centre, and the radius is fixed at 20 like the cairo circles.
                filledCircleRGBA(r, static_cast<Sint16>(c[0]), static_cast<Sint16>(c[1]), 20,
                                 shape_r, shape_g, shape_b, shape_a);
            }
        };
    }
    if (op == "gfx_polygons") {
        std::vector<std::vector<Sint16>> xs, ys;
        for (const auto& p : number_rows(a.at(0))) {
            xs.emplace_back();
            ys.emplace_back();
            // Values are taken in x, y pairs, and a trailing odd value is dropped. Example: a row
            // "10 20 30 40 50" gives two vertices, (10, 20) and (30, 40).
            for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
                xs.back().push_back(static_cast<Sint16>(p[i]));
                ys.back().push_back(static_cast<Sint16>(p[i + 1]));
            }
        }
        SDL_Renderer* r = gfx_renderer();
        return [=] {
            for (std::size_t i = 0; i < xs.size(); ++i) {
                filledPolygonRGBA(r, xs[i].data(), ys[i].data(), static_cast<int>(xs[i].size()),
                                  shape_r, shape_g, shape_b, shape_a);
            }
        };
    }
    if (op == "cairo_lines" || op == "cairo_circles" || op == "cairo_polygons") {
        auto rows = number_rows(a.at(0));
        // Only the lines op reads a width, from a[1]. For the circle and polygon ops, a[1] is
        // their antialias flag instead.
        const double width = op == "cairo_lines" ? std::stod(a.at(1)) : 0;
        // The antialias flag is always the last argument, so one expression serves all three ops.
        const bool aa = a.back() == "1";
        cairo_t* cr = cairo_target();
        return [=] {
            // Set on every call because the same cairo context is shared by every cairo batch,
            // antialiased or not.
            cairo_set_antialias(cr, aa ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
            for (const auto& v : rows) {
                if (op == "cairo_lines") {
                    cairo_set_line_width(cr, width);
                    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
                    // Adding 0.5 moves each integer coordinate to the centre of its pixel.
                    cairo_move_to(cr, v[0] + 0.5, v[1] + 0.5);
                    cairo_line_to(cr, v[2] + 0.5, v[3] + 0.5);
                    cairo_stroke(cr);
                } else if (op == "cairo_circles") {
                    cairo_arc(cr, v[0] + 0.5, v[1] + 0.5, 20, 0, 2 * M_PI);
                    cairo_fill(cr);
                } else {
                    cairo_move_to(cr, v[0] + 0.5, v[1] + 0.5);
                    // The walk starts at the third value because the first pair opened the path.
                    // An odd trailing value is skipped, as in gfx_polygons.
                    for (std::size_t i = 2; i + 1 < v.size(); i += 2) {
                        cairo_line_to(cr, v[i] + 0.5, v[i + 1] + 0.5);
                    }
                    cairo_close_path(cr);
                    cairo_fill(cr);
                }
            }
        };
    }
    if (op == "gfx_rotozoom") {
        SDL_Surface* source = cached_image(a.at(0));
        const double angle = std::stod(a.at(1));
        // Each call allocates a rotated copy at zoom 1.0 with smoothing and frees it at once, so
        // allocation is part of the measured time.
        return [=] { SDL_FreeSurface(check(rotozoomSurface(source, angle, 1.0, SMOOTHING_ON), "rotozoomSurface")); };
    }
    return nullptr;
}

// ---- blend kernels against SDL's blitter ----------------------------------------
// Sprite-level work on a 640x480 ARGB8888 screen: each op names its engine,
// "sdl" or one of plexa's kernel targets (forced for the batch).

// A sprite like a game's: a solid middle, transparent corners and a soft rim.
SDL_Surface* test_sprite(int w, int h, Uint32 format, bool keyed)
{
    SDL_Surface* s = check(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format), "sprite");
    // The fixed seed gives the same pixel colours on every run and for every engine, so engines
    // blend identical data.
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < w; ++x) {
            const double dx = (x + 0.5) / w - 0.5;
            const double dy = (y + 0.5) / h - 0.5;
            // The distance is scaled so that 1.0 reaches the middle of an edge: dx = 0.5 alone
            // gives r = 1.
            const double r = 2 * std::sqrt(dx * dx + dy * dy);
            // Alpha is 255 where r < 0.8 and 0 where r > 1.0, with a linear ramp between. For
            // example, r = 0.9 gives (0.1 / 0.2) * 255 = 127.
            const int a = r < 0.8 ? 255 : r > 1.0 ? 0 : static_cast<int>((1.0 - r) / 0.2 * 255);
            const auto c = static_cast<Uint8>(rng());
            // In a keyed sprite, fully transparent pixels become magenta and every other pixel is
            // opaque, so only the colour key decides what is skipped. The green value c * 3 wraps
            // modulo 256.
            row[x] = keyed && a == 0 ? SDL_MapRGBA(s->format, 255, 0, 255, 255)
                                     : SDL_MapRGBA(s->format, c, static_cast<Uint8>(c * 3), 90,
                                                   keyed ? 255 : static_cast<Uint8>(a));
        }
    }
    if (keyed) {
        SDL_SetColorKey(s, SDL_TRUE, SDL_MapRGB(s->format, 255, 0, 255));
        // Blend mode none makes SDL copy the kept pixels rather than blend them.
        SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
    } else {
        SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
    }
    return s;
}

plexa::kernels::Layout layout_of(const SDL_Surface* s)
{
    // Finds which byte of the pixel value a mask covers by shifting it right a byte at a time,
    // counting from the low byte. Example: 0x00FF0000 gives 2, and a zero mask, meaning the format
    // has no alpha, gives -1.
    const auto at = [](Uint32 mask) {
        int k = 0;
        while (mask != 0 && (mask & 0xFFu) == 0) {
            mask >>= 8;
            ++k;
        }
        return static_cast<std::int8_t>(mask == 0 ? -1 : k);
    };
    const SDL_PixelFormat* f = s->format;
    // The fields go in this order: bytes per pixel, then the byte positions of red, green, blue
    // and alpha.
    return {static_cast<std::int8_t>(f->BytesPerPixel), at(f->Rmask), at(f->Gmask), at(f->Bmask),
            at(f->Amask)};
}

// One screen per engine: SDL's blend leaves an opaque screen at alpha 253,
// which would send the other engines down their translucent path.
SDL_Surface* kernel_screen(const std::string& engine)
{
    static std::map<std::string, SDL_Surface*> screens;
    // operator[] inserts a null pointer on first use, so a single lookup both finds and reserves
    // the slot.
    SDL_Surface*& screen = screens[engine];
    if (screen == nullptr) {
        screen = check(SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888),
                       "screen");
        SDL_FillRect(screen, nullptr, SDL_MapRGBA(screen->format, 20, 40, 60, 255));
    }
    return screen;
}

// Ops: kernel_over, kernel_key (engine, w, h, format name), kernel_fill (engine),
// memcpy (bytes), blit_loop (count, size): count sprites with SDL_BlitSurface.
Body prepare_kernels(const std::string& op, const Args& a)
{
    if (op == "kernel_over" || op == "kernel_key") {
        const std::string engine = a.at(0);
        const int w = std::stoi(a.at(1));
        const int h = std::stoi(a.at(2));
        // A fourth argument of "ABGR8888" picks that sprite format; anything else, or no fourth
        // argument, gives ARGB8888.
        const Uint32 format = a.size() > 3 && a.at(3) == "ABGR8888" ? SDL_PIXELFORMAT_ABGR8888
                                                                     : SDL_PIXELFORMAT_ARGB8888;
        // A new sprite is made for each distinct argument line; main keeps the body, so this
        // happens once per line.
        SDL_Surface* sprite = test_sprite(w, h, format, op == "kernel_key");
        SDL_Surface* screen = kernel_screen(engine);
        if (engine == "sdl") {
            return [=] {
                // Drawn at (100, 100), the same place the kernel path addresses directly below.
                SDL_Rect dest{100, 100, 0, 0};
                SDL_BlitSurface(sprite, nullptr, screen, &dest);
            };
        }
        // An unknown engine name is caught here during setup, so the batch reports an error before
        // any timing starts.
        if (!plexa::kernels::use_target(engine.c_str())) {
            throw std::runtime_error("no kernel target " + engine);
        }
        plexa::kernels::BlitMode mode;
        mode.per_pixel_alpha = op == "kernel_over";
        if (op == "kernel_key") {
            mode.has_key = true;
            mode.key = SDL_MapRGB(sprite->format, 255, 0, 255);
            // The key mask covers only the colour channels, so the alpha byte takes no part in
            // matching the key.
            mode.key_mask = sprite->format->Rmask | sprite->format->Gmask | sprite->format->Bmask;
        }
        const plexa::kernels::Layout sl = layout_of(sprite);
        const plexa::kernels::Layout dl = layout_of(screen);
        return [=] {
            // Selected again on each call because a batch for another engine may have switched the
            // target since this body was built.
            plexa::kernels::use_target(engine.c_str());
            // Offset to row 100, column 100; the screen is ARGB8888, hence 4 bytes per pixel.
            auto* to = static_cast<std::uint8_t*>(screen->pixels) + 100 * screen->pitch + 100 * 4;
            plexa::kernels::blit({static_cast<const std::uint8_t*>(sprite->pixels), sprite->pitch, w, h, sl},
                                 {to, screen->pitch, w, h, dl}, mode);
        };
    }
    if (op == "kernel_fill") {
        const std::string engine = a.at(0);
        SDL_Surface* screen = kernel_screen(engine);
        if (engine == "sdl") {
            const Uint32 color = SDL_MapRGBA(screen->format, 10, 20, 30, 255);
            return [=] { SDL_FillRect(screen, nullptr, color); };
        }
        if (!plexa::kernels::use_target(engine.c_str())) {
            throw std::runtime_error("no kernel target " + engine);
        }
        const plexa::kernels::Layout dl = layout_of(screen);
        return [=] {
            // Re-selected on each call, for the same reason as the blit body.
            plexa::kernels::use_target(engine.c_str());
            plexa::kernels::fill({static_cast<std::uint8_t*>(screen->pixels), screen->pitch, 640, 480, dl},
                                 {10, 20, 30, 255}, false);
        };
    }
    if (op == "memcpy") {
        // The buffers are held by shared_ptr so that every copy of the std::function uses one
        // pair. Filling them with 1 and 2 writes every page before timing starts.
        const auto bytes = static_cast<std::size_t>(std::stol(a.at(0)));
        auto from = std::make_shared<std::vector<std::uint8_t>>(bytes, 1);
        auto to = std::make_shared<std::vector<std::uint8_t>>(bytes, 2);
        return [=] {
            std::memcpy(to->data(), from->data(), bytes);
            sink(to->data());
        };
    }
    if (op == "blit_loop") {
        const int count = std::stoi(a.at(0));
        const int size = std::stoi(a.at(1));
        SDL_Surface* sprite = test_sprite(size, size, SDL_PIXELFORMAT_ARGB8888, false);
        SDL_Surface* screen = kernel_screen("sdl");
        return [=] {
            for (int i = 0; i < count; ++i) {
                // Example: i = 20 gives x = 740 % 600 = 140 and y = 1060 % 440 = 180.
                SDL_Rect dest{(i * 37) % 600, (i * 53) % 440, 0, 0};
                SDL_BlitSurface(sprite, nullptr, screen, &dest);
            }
        };
    }
    return nullptr;
}


// Builds the loop body for one batch; all setup happens here.
Body prepare(const std::string& op, const Args& a)
{
    // Kernel ops and shape ops are tried first; each helper returns an empty Body when the op is
    // not one of its own.
    if (Body kernel = prepare_kernels(op, a)) {
        return kernel;
    }
    if (Body shapes = prepare_shapes(op, a)) {
        return shapes;
    }
    const SDL_Color white{255, 255, 255, 255};
    const SDL_Color black{0, 0, 0, 255};
    if (op == "render_solid" || op == "render_shaded" || op == "render_blended") {
        TTF_Font* font = cached_font(a.at(0), std::stoi(a.at(1)));
        const std::string& text = cached_file(a.at(2));
        // The optional fourth argument is the wrap width, and it is 0 when absent.
        const auto wrap = static_cast<Uint32>(a.size() > 3 ? std::stoul(a[3]) : 0);
        // Points into the cached file string, which lives in the static map for the whole process,
        // so the captured pointer stays valid.
        const char* s = text.c_str();
        if (op == "render_solid") {
            return [=] { SDL_FreeSurface(check(TTF_RenderUTF8_Solid_Wrapped(font, s, white, wrap), "render")); };
        }
        if (op == "render_shaded") {
            return [=] {
                SDL_FreeSurface(check(TTF_RenderUTF8_Shaded_Wrapped(font, s, white, black, wrap), "render"));
            };
        }
        return [=] { SDL_FreeSurface(check(TTF_RenderUTF8_Blended_Wrapped(font, s, white, wrap), "render")); };
    }
    if (op == "size") {
        TTF_Font* font = cached_font(a.at(0), std::stoi(a.at(1)));
        // Valid for the same reason: the cached string outlives every body.
        const char* s = cached_file(a.at(2)).c_str();
        return [=] {
            int w = 0;
            int h = 0;
            TTF_SizeUTF8(font, s, &w, &h);
            sink(&w);
        };
    }
    if (op == "metrics") {
        TTF_Font* font = cached_font(a.at(0), std::stoi(a.at(1)));
        // Decoded during setup, so the timed loop measures only the metrics calls.
        auto codes = code_points(cached_file(a.at(2)));
        return [font, codes] {
            // The five outputs are minx, maxx, miny, maxy and advance, in SDL_ttf's parameter
            // order.
            int m[5];
            for (Uint32 code : codes) {
                TTF_GlyphMetrics32(font, code, &m[0], &m[1], &m[2], &m[3], &m[4]);
                sink(m);
            }
        };
    }
    if (op == "open_font_path") {
        std::string path = a.at(0);
        const int size = std::stoi(a.at(1));
        return [=] { TTF_CloseFont(check(TTF_OpenFont(path.c_str(), size), "TTF_OpenFont")); };
    }
    if (op == "open_font_mem") {
        const std::string& data = cached_file(a.at(0));
        const int size = std::stoi(a.at(1));
        // Captures a reference into the cached file map, whose nodes never move. Each call wraps
        // the bytes in a new read-only stream.
        return [&data, size] {
            SDL_RWops* rw = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
            // Passing 1 tells SDL_ttf to close the stream when the font closes, so nothing is left
            // behind per call.
            TTF_CloseFont(check(TTF_OpenFontRW(rw, 1, size), "TTF_OpenFontRW"));
        };
    }
    if (op == "load_path") {
        std::string path = a.at(0);
        return [=] { SDL_FreeSurface(check(IMG_Load(path.c_str()), "IMG_Load")); };
    }
    if (op == "load_file") {
        // A stream over an opened file: what a Python file object stands for.
        std::string path = a.at(0);
        return [=] {
            // The file is opened on every call, so opening and closing it count in the measured
            // time.
            SDL_RWops* rw = check(SDL_RWFromFile(path.c_str(), "rb"), "SDL_RWFromFile");
            SDL_FreeSurface(check(IMG_Load_RW(rw, 1), "IMG_Load_RW"));
        };
    }
    if (op == "load_mem") {
        const std::string& data = cached_file(a.at(0));
        return [&data] {
            SDL_RWops* rw = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
            // Passing 1 makes IMG_Load_RW close the memory stream itself.
            SDL_FreeSurface(check(IMG_Load_RW(rw, 1), "IMG_Load_RW"));
        };
    }
    if (op == "save_png" || op == "save_jpg") {
        SDL_Surface* surface = cached_image(a.at(0));
        // The output path is written over on every call.
        std::string out = a.at(1);
        if (op == "save_png") {
            return [=] {
                if (IMG_SavePNG(surface, out.c_str()) != 0) {
                    throw std::runtime_error(SDL_GetError());
                }
            };
        }
        return [=] {
            // JPEG quality 85.
            if (IMG_SaveJPG(surface, out.c_str(), 85) != 0) {
                throw std::runtime_error(SDL_GetError());
            }
        };
    }
    if (op == "load_animation") {
        std::string path = a.at(0);
        return [=] { IMG_FreeAnimation(check(IMG_LoadAnimation(path.c_str()), "IMG_LoadAnimation")); };
    }
    if (op == "key_state") {
        // Reading SDL's array into a copy of its own.
        return [] {
            int count = 0;
            // The returned count is not used; the copy always takes all SDL_NUM_SCANCODES entries.
            const Uint8* state = SDL_GetKeyboardState(&count);
            Uint8 copy[SDL_NUM_SCANCODES];
            std::memcpy(copy, state, sizeof copy);
            sink(copy);
        };
    }
    if (op == "copy_out") {
        // What a bytes copy of the pixels costs: allocate, copy, free.
        const auto n = std::stoul(a.at(0));
        // The source is zero-filled once. The destination is allocated and freed on every call, so
        // the allocator's cost is part of the time.
        auto* src = static_cast<char*>(std::calloc(n, 1));
        return [=] {
            auto* dst = static_cast<char*>(std::malloc(n));
            std::memcpy(dst, src, n);
            sink(dst);
            std::free(dst);
        };
    }
    if (op == "copy_in") {
        const auto n = std::stoul(a.at(0));
        auto* src = static_cast<char*>(std::calloc(n, 1));
        // Unlike copy_out, both buffers are made once, so only the copy itself is timed.
        auto* dst = static_cast<char*>(std::calloc(n, 1));
        return [=] {
            std::memcpy(dst, src, n);
            sink(dst);
        };
    }
    if (op == "lock_unlock") {
        SDL_Surface* surface = cached_surface(64, 64);
        return [=] {
            SDL_LockSurface(surface);
            SDL_UnlockSurface(surface);
        };
    }
    if (op == "joy_axis") {
        // Static, so the virtual joystick is attached once per process and shared by every later
        // joy_axis line.
        static SDL_Joystick* stick = nullptr;
        if (stick == nullptr) {
            if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
                throw std::runtime_error(SDL_GetError());
            }
            // A virtual game-controller device with 2 axes, 4 buttons and 1 hat.
            const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 1);
            stick = check(SDL_JoystickOpen(index), "SDL_JoystickOpen");
            SDL_JoystickSetVirtualAxis(stick, 0, 12345);
            // The update lets the value set on the virtual axis show in SDL_JoystickGetAxis. Here
            // 12345 / 32768 reads back as about 0.377.
            SDL_JoystickUpdate();
        }
        return [] {
            // volatile keeps the read and the division from being dropped.
            volatile double value = SDL_JoystickGetAxis(stick, 0) / 32768.0;
            (void)value;
        };
    }
    if (op == "blit") {
        SDL_Surface* sprite = cached_image(a.at(0));
        // The sprite is blitted at (10, 10) onto the shared zero-filled surface of the given size.
        SDL_Surface* target = cached_surface(std::stoi(a.at(1)), std::stoi(a.at(2)));
        return [=] {
            SDL_Rect dest{10, 10, 0, 0};
            SDL_BlitSurface(sprite, nullptr, target, &dest);
        };
    }
    if (op == "fill") {
        SDL_Surface* target = cached_surface(std::stoi(a.at(0)), std::stoi(a.at(1)));
        const Uint32 color = SDL_MapRGBA(target->format, 10, 20, 30, 255);
        return [=] { SDL_FillRect(target, nullptr, color); };
    }
    if (op == "present") {
        // The window, renderer and texture are made for the size of the first present line and
        // kept for any later present lines.
        static SDL_Window* window = nullptr;
        static SDL_Renderer* renderer = nullptr;
        static SDL_Texture* texture = nullptr;
        const int w = std::stoi(a.at(0));
        const int h = std::stoi(a.at(1));
        if (window == nullptr) {
            window = check(SDL_CreateWindow("rawc", SDL_WINDOWPOS_UNDEFINED,
                                            SDL_WINDOWPOS_UNDEFINED, w, h, 0),
                           "SDL_CreateWindow");
            renderer = check(SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE),
                             "SDL_CreateRenderer");
            texture = check(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STREAMING, w, h),
                            "SDL_CreateTexture");
        }
        SDL_Surface* screen = cached_surface(w, h);
        return [=] {
            // Uploads the whole cached surface on every call, then clears, copies and presents, as
            // a streaming-texture game loop does.
            SDL_UpdateTexture(texture, nullptr, screen->pixels, screen->pitch);
            SDL_RenderClear(renderer);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_RenderPresent(renderer);
        };
    }
    if (op == "events") {
        const int n = std::stoi(a.at(0));
        const std::vector<SDL_Event> queued = key_downs(n);
        return [queued, n] {
            // Sixteen spare slots hold other events queued alongside the key presses.
            std::vector<SDL_Event> got(static_cast<std::size_t>(n) + 16);
            SDL_PeepEvents(const_cast<SDL_Event*>(queued.data()), n, SDL_ADDEVENT,
                           SDL_FIRSTEVENT, SDL_LASTEVENT);
            // Pumping also pulls pending system events into the queue, which is why the spare
            // slots exist.
            SDL_PumpEvents();
            // Takes at most n + 16 events; anything beyond that stays queued for a later call.
            const int count = SDL_PeepEvents(got.data(), static_cast<int>(got.size()),
                                             SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
            sink(got.data());
            if (count < n) {
                throw std::runtime_error("events lost");
            }
        };
    }
    // Window frame, present_window and poll_events are tried only after all other names.
    if (Body body = prepare_frame_rows(op, a)) {
        return body;
    }
    if (op == "to_rgba") {
        SDL_Surface* source = cached_surface(std::stoi(a.at(0)), std::stoi(a.at(1)));
        return [=] {
            // Four bytes per pixel for RGBA32; for example, 64x64 needs 16384 bytes.
            const std::size_t bytes = static_cast<std::size_t>(source->w) * source->h * 4;
            auto* out = static_cast<Uint8*>(std::malloc(bytes));
            SDL_ConvertPixels(source->w, source->h, source->format->format, source->pixels,
                              source->pitch, SDL_PIXELFORMAT_RGBA32, out, source->w * 4);
            sink(out);
            std::free(out);
        };
    }
    if (op == "collide_loop") {
        // The rects of bench.py's Rect rows; the probe misses them all, so
        // every rect is tested.
        const int n = std::stoi(a.at(0));
        std::vector<SDL_Rect> rects(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Example: i = 30 gives x = 1110 % 1000 = 110 and y = 2730 % 1000 = 730. Every rect
            // lies within 0..1007, far from the probe at 2000.
            rects[static_cast<std::size_t>(i)] = SDL_Rect{i * 37 % 1000, i * 91 % 1000, 8, 8};
        }
        const SDL_Rect probe{2000, 2000, 10, 10};
        return [rects, probe] {
            int hits = 0;
            for (const SDL_Rect& r : rects) {
                // SDL_bool adds as 0 or 1; the sum is kept only so the loop has a result to sink.
                hits += SDL_HasIntersection(&probe, &r);
            }
            sink(&hits);
        };
    }
    if (op == "load_wav") {
        open_mixer();
        std::string path = a.at(0);
        // Loads and frees the sound on every call, so decoding is part of the measured time.
        return [=] { Mix_FreeChunk(check(Mix_LoadWAV(path.c_str()), "Mix_LoadWAV")); };
    }
    if (op == "play_stop") {
        open_mixer();
        // Chunks are kept across lines and keyed by path. The reference into the map stays valid,
        // and a failed load leaves the entry null so the next setup tries again.
        static std::map<std::string, Mix_Chunk*> chunks;
        Mix_Chunk*& chunk = chunks[a.at(0)];
        if (chunk == nullptr) {
            chunk = check(Mix_LoadWAV(a.at(0).c_str()), "Mix_LoadWAV");
        }
        Mix_Chunk* played = chunk;
        return [=] {
            // -1 asks for the first free channel. Halting it runs voice_finished, so each call
            // also queues one voice-end event.
            const int channel = Mix_PlayChannel(-1, played, 0);
            if (channel < 0) {
                throw std::runtime_error(Mix_GetError());
            }
            Mix_HaltChannel(channel);
        };
    }
    throw std::runtime_error("unknown operation " + op);
}

}  // namespace

int main()
{
    // Only video and the font library are needed to start. Image loaders start below, and audio
    // starts when a mixer op first needs it.
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
        std::fprintf(stderr, "rawc: cannot start SDL: %s\n", SDL_GetError());
        return 1;
    }
    // The result is not checked; a format whose loader is missing shows up later as an IMG_Load
    // error line.
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    std::map<std::string, Body> bodies;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        // Splits on tabs. Two tabs in a row give an empty field, but a trailing tab adds no field.
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        try {
            if (fields.size() < 2) {
                throw std::runtime_error("expected: op, count, arguments");
            }
            // A count that is not a number makes stol throw, which the handler below turns into an
            // error line.
            const long count = std::stol(fields[1]);
            // The key is the whole line without its count. A repeated line reuses its prepared
            // body, so setup runs once per distinct line whatever the count.
            std::string key = fields[0];
            for (std::size_t i = 2; i < fields.size(); ++i) {
                key += '\t' + fields[i];
            }
            auto it = bodies.find(key);
            if (it == bodies.end()) {
                // If prepare throws, nothing is stored, and the same line later tries its setup
                // again.
                it = bodies.emplace(key, prepare(fields[0], Args(fields.begin() + 2, fields.end())))
                         .first;
            }
            const Body& body = it->second;
            // Only the body calls fall between the two clock readings, so setup and lookup stay
            // outside the measured time.
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; i < count; ++i) {
                body();
            }
            const auto stop = std::chrono::steady_clock::now();
            const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
            // Prints the mean time per call for the batch.
            std::printf("{\"ns\": %.3f}\n", ns / static_cast<double>(count));
        } catch (const std::exception& e) {
            std::string text = e.what();
            for (char& c : text) {
                // Quotes, backslashes and control bytes become spaces, so the message fits inside
                // a JSON string without escaping; UTF-8 bytes pass through unchanged.
                if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                    c = ' ';
                }
            }
            std::printf("{\"error\": \"%s\"}\n", text.c_str());
        }
        // Flushed after every reply because stdout is a pipe and bench.py waits for each line
        // before sending its next batch.
        std::fflush(stdout);
    }
    // Reached when input ends, after bench.py closes the pipe.
    Mix_CloseAudio();
    TTF_Quit();
    IMG_Quit();
    SDL_Quit();
    return 0;
}
