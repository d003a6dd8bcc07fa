/* An SDL2 stand-in that is too old for the program: the first entry points
 * it looks up are here, the subsystem start is not. */
#include <stdint.h>

const char *SDL_GetError(void) {
    return "fake";
}

int SDL_SetHint(const char *name, const char *value) {
    (void)name;
    (void)value;
    return 1;
}

uint32_t SDL_WasInit(uint32_t flags) {
    (void)flags;
    return 0;
}
