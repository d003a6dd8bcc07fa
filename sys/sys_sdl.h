// SDL2, opened at run time on first need. The window, input, clipboard,
// joystick, message-box and sound paths call SDL through the table `sdl`, so
// a dedicated server, which reaches none of them, never maps SDL2 nor the
// display, audio and desktop-bus libraries it brings. SDL's headers still
// give the types, constants and header-only macros.
#pragma once

#include <SDL.h>

// Every SDL function the program calls. Add a name here before calling it.
#define SYS_SDL_FUNCTIONS(X)    \
    X(SDL_SetHint)              \
    X(SDL_GetError)             \
    X(SDL_WasInit)              \
    X(SDL_InitSubSystem)        \
    X(SDL_QuitSubSystem)        \
    X(SDL_Quit)                 \
    X(SDL_free)                 \
    X(SDL_Delay)                \
    X(SDL_TLSCleanup)           \
    X(SDL_CreateWindow)         \
    X(SDL_DestroyWindow)        \
    X(SDL_ShowWindow)           \
    X(SDL_HideWindow)           \
    X(SDL_RaiseWindow)          \
    X(SDL_SetWindowFullscreen)  \
    X(SDL_SetWindowDisplayMode) \
    X(SDL_GetWindowFlags)       \
    X(SDL_SetWindowGrab)        \
    X(SDL_SetWindowKeyboardGrab) \
    X(SDL_GetWindowGammaRamp)   \
    X(SDL_SetWindowGammaRamp)   \
    X(SDL_GetNumDisplayModes)   \
    X(SDL_GetDisplayMode)       \
    X(SDL_GetDesktopDisplayMode) \
    X(SDL_GetCurrentDisplayMode) \
    X(SDL_DisableScreenSaver)   \
    X(SDL_ShowMessageBox)       \
    X(SDL_ShowSimpleMessageBox) \
    X(SDL_GL_LoadLibrary)       \
    X(SDL_GL_UnloadLibrary)     \
    X(SDL_GL_ResetAttributes)   \
    X(SDL_GL_SetAttribute)      \
    X(SDL_GL_CreateContext)     \
    X(SDL_GL_DeleteContext)     \
    X(SDL_GL_MakeCurrent)       \
    X(SDL_GL_GetCurrentContext) \
    X(SDL_GL_SetSwapInterval)   \
    X(SDL_GL_SwapWindow)        \
    X(SDL_PollEvent)            \
    X(SDL_SetRelativeMouseMode) \
    X(SDL_ShowCursor)           \
    X(SDL_HasClipboardText)     \
    X(SDL_GetClipboardText)     \
    X(SDL_JoystickEventState)   \
    X(SDL_NumJoysticks)         \
    X(SDL_JoystickOpen)         \
    X(SDL_JoystickClose)        \
    X(SDL_JoystickUpdate)       \
    X(SDL_JoystickNumAxes)      \
    X(SDL_JoystickNumButtons)   \
    X(SDL_JoystickNumHats)      \
    X(SDL_JoystickGetGUID)      \
    X(SDL_JoystickGetGUIDString) \
    X(SDL_JoystickName)         \
    X(SDL_JoystickGetAttached)  \
    X(SDL_JoystickGetButton)    \
    X(SDL_JoystickGetAxis)      \
    X(SDL_JoystickGetHat)       \
    X(SDL_OpenAudioDevice)      \
    X(SDL_CloseAudioDevice)     \
    X(SDL_PauseAudioDevice)     \
    X(SDL_LockAudioDevice)      \
    X(SDL_UnlockAudioDevice)    \
    X(SDL_GetCurrentAudioDriver)

// The entry points, each of the type SDL's header declares. Until the
// library is loaded (or when it could not be) every entry is empty except
// two that are safe to call at any time: SDL_WasInit answers 0 (nothing of
// SDL runs) and SDL_TLSCleanup does nothing. Every other call must follow a
// successful Sys_LoadSDL or a subsystem that SDL_WasInit reports running.
struct sdlTable_t {
#define SYS_SDL_MEMBER(name) decltype(&::name) name;
    SYS_SDL_FUNCTIONS(SYS_SDL_MEMBER)
#undef SYS_SDL_MEMBER
};

extern sdlTable_t sdl;

// The library's file name, opened with the system's library search.
inline constexpr const char *SYS_SDL_LIBRARY = "libSDL2-2.0.so.0";

// Opens SDL2 and fills the table on the first call; later calls answer at
// once. True when the library is open and every entry was found. A missing
// library or entry point is said once on the console ("no window, input or
// sound") and leaves the table empty; the caller then goes on without SDL.
// Sets the hints the program needs before any subsystem starts.
bool Sys_LoadSDL();

// True once Sys_LoadSDL has succeeded.
bool Sys_SDLLoaded();

// Tests: forgets the table and any earlier failure, so that the next
// Sys_LoadSDL opens `library` (nullptr: SYS_SDL_LIBRARY). The library
// stays mapped, as exit handlers may still point into it.
void Sys_SetSDLLibraryForTest(const char *library);
