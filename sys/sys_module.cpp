// Native module libraries: "<name>x86_64.so", opened by absolute path only.
//
// Refuses module names that are empty, longer than 63 characters or hold a
// path separator or "..", a game folder (fs_game, which a server may set)
// that the file system refuses (anything but one folder name), and any made
// path that is not absolute, so no library search path, no relative folder
// and no folder outside the install can supply the code.
#include "sys/sys.h"

#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "sys/sys_console.h"
#include "sys/sys_sdl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <dlfcn.h>
#include <sys/stat.h>

static const char securityTitle[] = "Security Warning";
static const char securityText[] =
    "You are about to load a .DLL executable that\n"
    "has not been verified for use with Divaz AVA Rared.\n"
    "This type of file can compromise the security of\n"
    "your computer.\n"
    "\n"
    "Select 'OK' if you choose to load it anyway.";

// An accepted warning covers the loads of the next five minutes.
static constexpr int32_t consentPeriodMs = 300 * 1000;

static sysConsentPrompt_t consentPrompt;
static bool consentGiven;
static int32_t consentTime;

// The box's answer: pending, failed to show, or the button pressed.
enum consentAnswer_t : int { CONSENT_PENDING = -2, CONSENT_NO_BOX = -1 };

// OK and Cancel, Cancel taking both Enter and Escape. The box runs on a
// thread of its own, since it waits in its own event loop that no signal
// ends: a quit signal (SIGINT, SIGTERM) meanwhile answers No at once, and
// the program goes on to quit as it would; the box goes with the process.
static bool Sys_DefaultConsentPrompt(const char *title, const char *text) {
    if (sdl.SDL_WasInit(SDL_INIT_VIDEO)) {
        auto answer = std::make_shared<std::atomic<int>>(CONSENT_PENDING);
        std::thread([answer, title, text] {
            const SDL_MessageBoxButtonData buttons[] = {
                {0, 1, "OK"},
                {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0,
                 "Cancel"},
            };
            SDL_MessageBoxData box = {};
            box.flags = SDL_MESSAGEBOX_WARNING;
            box.title = title;
            box.message = text;
            box.numbuttons = 2;
            box.buttons = buttons;
            int pressed = 0;
            answer->store(sdl.SDL_ShowMessageBox(&box, &pressed) == 0 ? pressed : int(CONSENT_NO_BOX));
        }).detach();
        while (answer->load() == CONSENT_PENDING) {
            if (Sys_ConsoleQuitSignalled()) {
                return false;
            }
            sdl.SDL_Delay(10);
        }
        if (answer->load() != CONSENT_NO_BOX) {
            return answer->load() == 1;
        }
    }
    return Sys_ConsoleAskYesNo(title, text);
}

void Sys_SetConsentPrompt(sysConsentPrompt_t prompt) {
    consentPrompt = prompt;
    consentGiven = false;  // a new prompt starts without remembered consent
}

static bool Sys_ModuleNameAcceptable(const char *name) {
    const size_t n = strlen(name);
    return n > 0 && n <= 63 && !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..");
}

static bool Sys_IsRegularFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Asks unless the server is dedicated, com_blindlyLoadDLLs is set or the
// user accepted within the last 300 seconds.
static bool Sys_ModuleConsent() {
    const consoleVar_t *dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
    const consoleVar_t *blindly = Cvar_Get("com_blindlyLoadDLLs", "0", CVAR_INIT);
    if (dedicated->integer || blindly->integer) {
        return true;
    }
    const int32_t now = Sys_ClockMilliseconds(0);
    if (consentGiven && now - consentTime < consentPeriodMs) {
        return true;
    }
    const sysConsentPrompt_t prompt = consentPrompt ? consentPrompt : Sys_DefaultConsentPrompt;
    if (!prompt(securityTitle, securityText)) {
        return false;
    }
    consentGiven = true;
    consentTime = now;
    return true;
}

void *Sys_LoadModuleDll(const char *name, sysModuleEntry_t *entry, sysModuleSyscall_t syscall) {
    *entry = nullptr;
    if (!Sys_ModuleNameAcceptable(name)) {
        Com_PrintMessage("Sys_LoadModuleDll: refused module name \"%s\"\n", name);
        return nullptr;
    }
    char fileName[MAX_QPATH + 16];
    snprintf(fileName, sizeof(fileName), "%sx86_64.so", name);

    // The install folder first, then the CD folder when there is one.
    char candidates[2][MAX_OSPATH];
    int candidateCount = 0;
    const char *game = Cvar_TextOf("fs_game");
    // The file system's own rule for the game folder, so a module is never
    // read from a folder the search path would refuse.
    if (!FS_IsSingleComponent(game)) {
        Com_PrintMessage("Sys_LoadModuleDll: refused game folder \"%s\"\n", game);
        return nullptr;
    }
    const char *roots[2] = {Cvar_TextOf("fs_basepath"), Cvar_TextOf("fs_cdpath")};
    for (const char *root : roots) {
        if (!root || !root[0]) {
            continue;
        }
        const char *path = FS_MakeOSPath(root, game, fileName);
        if (path[0] != '/' || strlen(path) >= sizeof(candidates[0])) {
            continue;  // only absolute paths: no search, no current folder
        }
        snprintf(candidates[candidateCount++], sizeof(candidates[0]), "%s", path);
    }

    bool anyExists = false;
    for (int i = 0; i < candidateCount; ++i) {
        anyExists = anyExists || Sys_IsRegularFile(candidates[i]);
    }
    if (!anyExists || !Sys_ModuleConsent()) {
        return nullptr;
    }

    void *library = nullptr;
    for (int i = 0; i < candidateCount && !library; ++i) {
        if (Sys_IsRegularFile(candidates[i])) {
            library = dlopen(candidates[i], RTLD_NOW | RTLD_LOCAL);
            if (!library) {
                Com_DevPrint("Sys_LoadModuleDll: %s\n", dlerror());
            }
        }
    }
    if (!library) {
        return nullptr;
    }

    typedef void (*dllEntry_t)(sysModuleSyscall_t);
    const dllEntry_t dllEntry = reinterpret_cast<dllEntry_t>(dlsym(library, "dllEntry"));
    const sysModuleEntry_t vmMain = reinterpret_cast<sysModuleEntry_t>(dlsym(library, "vmMain"));
    if (!dllEntry || !vmMain) {
        dlclose(library);
        return nullptr;
    }
    dllEntry(syscall);
    *entry = vmMain;
    return library;
}

void Sys_UnloadDll(void *handle) {
    if (!handle) {
        return;
    }
    if (dlclose(handle) != 0) {
        Com_RaiseError(ERR_FATAL, "Sys_UnloadDll FreeLibrary failed");
    }
}
