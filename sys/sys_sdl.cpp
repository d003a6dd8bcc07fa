// Opening SDL2 at run time and filling the table of its entry points.
//
// The library is opened with RTLD_LOCAL: nothing else in the program looks
// SDL's names up globally, and the GL driver library is opened on its own.
// A table is either complete or empty, so a call through it never lands on
// a missing entry of an older or broken library.
#include "sys/sys_sdl.h"

#include "core/print.h"

#include <dlfcn.h>

namespace {

Uint32 SDLCALL Sys_SDLNothingRuns(Uint32) {
    return 0;
}

void SDLCALL Sys_SDLNoThreadState() {}

sdlTable_t Sys_EmptySDLTable() {
    sdlTable_t table{};
    table.SDL_WasInit = Sys_SDLNothingRuns;
    table.SDL_TLSCleanup = Sys_SDLNoThreadState;
    return table;
}

// Fills one entry; the first name not found is kept for the message.
template <typename T>
void Sys_ResolveSDL(void *handle, T &entry, const char *name, const char **missing) {
    entry = reinterpret_cast<T>(dlsym(handle, name));
    if (!entry && !*missing) {
        *missing = name;
    }
}

enum sdlLoadState_t { SDL_NOT_TRIED, SDL_OPEN, SDL_FAILED };

sdlLoadState_t loadState = SDL_NOT_TRIED;
const char *libraryName = SYS_SDL_LIBRARY;

void Sys_SDLUnavailable(const char *what, const char *detail) {
    Com_PrintMessage("SDL2 unavailable: %s %s (%s); no window, input or sound\n", libraryName, what, detail);
    loadState = SDL_FAILED;
}

}  // namespace

sdlTable_t sdl = Sys_EmptySDLTable();

bool Sys_LoadSDL() {
    if (loadState != SDL_NOT_TRIED) {
        return loadState == SDL_OPEN;
    }
    void *handle = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        Sys_SDLUnavailable("could not be opened", why ? why : "no reason given");
        return false;
    }
    sdlTable_t table{};
    const char *missing = nullptr;
#define SYS_SDL_RESOLVE(name) Sys_ResolveSDL(handle, table.name, #name, &missing);
    SYS_SDL_FUNCTIONS(SYS_SDL_RESOLVE)
#undef SYS_SDL_RESOLVE
    if (missing) {
        dlclose(handle);
        Sys_SDLUnavailable("lacks an entry point", missing);
        return false;
    }
    sdl = table;
    loadState = SDL_OPEN;
    // SDL must leave SIGINT and SIGTERM to the console, which turns them
    // into "quit"; the hint counts only before the first subsystem starts.
    sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return true;
}

bool Sys_SDLLoaded() {
    return loadState == SDL_OPEN;
}

void Sys_SetSDLLibraryForTest(const char *library) {
    libraryName = library ? library : SYS_SDL_LIBRARY;
    loadState = SDL_NOT_TRIED;
    sdl = Sys_EmptySDLTable();
}
