/* Test-only shim, loaded with LD_PRELOAD in a subprocess.
 *
 * SDL_SetTextInputRect: appends each rectangle it is given to the file named
 * by KEY_SPY_LOG ("x y w h" per line), then calls SDL's own function.
 *
 * SDL_GetKeyboardState: SDL2 never reports an empty keyboard, so when
 * KEY_SPY_KEYBOARD is "null" or "zero" the shim reports a null array or a
 * zero count; otherwise it answers with SDL's own result. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* SDL comes in later, through the extension modules, and not into the global
 * scope that RTLD_NEXT searches: ask for the loaded library by name. */
static void *sdl_function(const char *name)
{
    void *sdl = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    void *fn = sdl != NULL ? dlsym(sdl, name) : NULL;
    if (fn == NULL) {
        fprintf(stderr, "key_interpose: no %s in the loaded SDL\n", name);
        abort();
    }
    dlclose(sdl);
    return fn;
}

typedef struct {
    int x, y, w, h;
} Rect;

void SDL_SetTextInputRect(const Rect *rect)
{
    void (*real)(const Rect *) = (void (*)(const Rect *))sdl_function("SDL_SetTextInputRect");
    const char *path = getenv("KEY_SPY_LOG");
    if (path != NULL) {
        FILE *log = fopen(path, "a");
        if (log != NULL) {
            if (rect != NULL) {
                fprintf(log, "%d %d %d %d\n", rect->x, rect->y, rect->w, rect->h);
            } else {
                fputs("null\n", log);
            }
            fclose(log);
        }
    }
    real(rect);
}

const uint8_t *SDL_GetKeyboardState(int *numkeys)
{
    static const uint8_t no_keys[1];
    const char *mode = getenv("KEY_SPY_KEYBOARD");
    if (mode != NULL && strcmp(mode, "null") == 0) {
        if (numkeys != NULL) {
            *numkeys = 512;
        }
        return NULL;
    }
    if (mode != NULL && strcmp(mode, "zero") == 0) {
        if (numkeys != NULL) {
            *numkeys = 0;
        }
        return no_keys;
    }
    const uint8_t *(*real)(int *) = (const uint8_t *(*)(int *))sdl_function("SDL_GetKeyboardState");
    return real(numkeys);
}
