// The test user interface: keeps an active menu, draws one quad each refresh
// while a menu is up, draws the connect screen with what the connection record
// says, takes the console commands "uit_cmd", "uit_favourite" and
// "uit_cache", and reports what it sees as "UIT key=value" lines.
//
// "uit_favourite <name> <address>" adds a favourite server and writes
// "servercache.dat"; "uit_cache" loads that file and lists the favourites
// it holds with their addresses and host names.
//
// Switches (cvars): uit_version is what export 0 answers (default 6);
// uit_fullscreen is what export 6 answers while the main or patch menu is up
// (default 1; no menu or another covers nothing); uit_trace 1 reports
// every refresh, key and mouse event and connect-screen draw (otherwise a
// connect screen is reported when the state it shows changes), so that by
// default the console holds what the player typed; uit_font 1 registers the
// font "testui" at the start (reporting its handle and the size of "AB")
// and draws "AB" in yellow at (20, 20) each refresh while a menu is up.
#include "modules/module_abi.h"
#include "modules/test/test_game_exports.h"
#include "modules/ui_shared.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int activeMenu = -1;  // none reported yet
int connectState = -1;  // the state the connect screen last reported
int refreshCount;
int whiteShader = -1;  // registered at the first draw
int font = -1;         // with uit_font 1
int screenWidth = 640;
int screenHeight = 480;

// The menu quad's and the connect screen's colours.
const float menuColour[4] = {0.1f, 0.8f, 0.2f, 1.0f};
const float connectColour[4] = {0.2f, 0.3f, 0.9f, 1.0f};
const float textColour[4] = {1.0f, 1.0f, 0.0f, 1.0f};

DZ_TEST_MODULE_BASICS("UIT", UI_PRINT)

// The server-list traps the favourites use.
enum {
    UI_LAN_GETSERVERCOUNT = 71,    // source -> count
    UI_LAN_GETSERVERADDRESS = 72,  // source, index, text out, size
    UI_LAN_GETSERVERINFO = 73,     // source, index, info out, size
    UI_LAN_LOADCACHEDSERVERS = 77,
    UI_LAN_SAVECACHEDSERVERS = 78,
    UI_LAN_ADDSERVER = 79,  // source, name, address -> 1 added, 0 known, -1 full, -2 bad address
};
constexpr int AS_FAVOURITES = 2;

int CvarInt(const char *name) {
    return int(DZ_ArgToFloat(Call(UI_CVAR_VARIABLEVALUE, name)));
}

bool Tracing() {
    return CvarInt("uit_trace") != 0;
}

intptr_t FloatArg(float value) {
    return DZ_FloatToArg(value);
}

void DrawQuad(const float *colour, float x, float y, float w, float h) {
    if (whiteShader < 0) {
        whiteShader = int(Call(UI_R_REGISTERSHADERNOMIP, "*white"));
    }
    Call(UI_R_SETCOLOR, colour);
    Call(UI_R_DRAWSTRETCHPIC, FloatArg(x), FloatArg(y), FloatArg(w), FloatArg(h), FloatArg(0), FloatArg(0),
         FloatArg(1), FloatArg(1), colour, whiteShader);
    Call(UI_R_SETCOLOR, 0);
}

void Init(intptr_t inGame) {
    Call(UI_CVAR_CREATE, "uit_version", "6", 0);
    Call(UI_CVAR_CREATE, "uit_fullscreen", "1", 0);
    Call(UI_CVAR_CREATE, "uit_trace", "0", 0);
    Call(UI_CVAR_CREATE, "uit_font", "0", 0);
    // The screen size of the display configuration (its width and height
    // words lie at byte 11356).
    static unsigned char config[11384];
    Call(UI_GETGLCONFIG, config);
    int width = 0;
    int height = 0;
    memcpy(&width, config + 11356, 4);
    memcpy(&height, config + 11360, 4);
    if (width > 0 && height > 0) {
        screenWidth = width;
        screenHeight = height;
    }
    Report("init ingame=%d width=%d height=%d", int(inGame), screenWidth, screenHeight);
    if (CvarInt("uit_font")) {
        font = int(Call(UI_R_REGISTERFONT, "testui"));
        Report("font handle=%d width=%d height=%d", font,
               int(Call(UI_R_FONT_STRLENPIXELS, "AB", font, FloatArg(1.0f), 0)),
               int(Call(UI_R_FONT_STRHEIGHTPIXELS, "AB", font, FloatArg(1.0f), 0)));
    }
}

void SetMenu(intptr_t menu) {
    if (menu != activeMenu) {
        activeMenu = int(menu);
        Report("menu=%d", activeMenu);
    }
    // A menu takes the keys; no menu gives them back.
    const intptr_t catchers = Call(UI_KEY_GETCATCHER);
    Call(UI_KEY_SETCATCHER, menu ? (catchers | 2) : (catchers & ~intptr_t(2)));
}

// The menu quad: the left half of the screen's lower half.
void Refresh(intptr_t realTime) {
    ++refreshCount;
    if (Tracing()) {
        Report("refresh n=%d time=%d menu=%d", refreshCount, int(realTime), activeMenu);
    }
    if (activeMenu > 0) {
        DrawQuad(menuColour, 0, float(screenHeight) / 2, float(screenWidth) / 2, float(screenHeight) / 2);
        if (font >= 0) {
            Call(UI_R_FONT_DRAWSTRING, 20, 20, font, FloatArg(1.0f), textColour, "AB", 0, 0);
        }
    }
}

// The connect screen: the right half of the screen's lower half.
void DrawConnectScreen(intptr_t overlay) {
    uiConnectionInfo_t info;
    memset(&info, 0xff, sizeof info);
    Call(UI_GETCLIENTSTATE, &info);
    if (info.connState != connectState || Tracing()) {
        connectState = info.connState;
        Report("connect overlay=%d state=%d packets=%d client=%d server=%s", int(overlay), info.connState,
               info.connectPacketCount, info.clientNum, info.servername);
    }
    DrawQuad(connectColour, float(screenWidth) / 2, float(screenHeight) / 2, float(screenWidth) / 2,
             float(screenHeight) / 2);
}

// The value of `key` in an info string ("\\key\\value..."), empty when absent.
void InfoValue(const char *info, const char *key, char *out, size_t size) {
    out[0] = '\0';
    const size_t keyLength = strlen(key);
    const char *p = info;
    while (*p == '\\') {
        const char *name = p + 1;
        const char *value = strchr(name, '\\');
        if (!value) {
            return;
        }
        ++value;
        const char *end = strchr(value, '\\');
        const size_t valueLength = end ? size_t(end - value) : strlen(value);
        if (size_t(value - 1 - name) == keyLength && strncmp(name, key, keyLength) == 0) {
            const size_t n = valueLength < size - 1 ? valueLength : size - 1;
            memcpy(out, value, n);
            out[n] = '\0';
            return;
        }
        if (!end) {
            return;
        }
        p = end;
    }
}

void AddFavourite() {
    char name[256];
    char address[256];
    Call(UI_ARGV, 1, name, sizeof name);
    Call(UI_ARGV, 2, address, sizeof address);
    const int added = int(Call(UI_LAN_ADDSERVER, AS_FAVOURITES, name, address));
    Call(UI_LAN_SAVECACHEDSERVERS);
    Report("favourite name=%s address=%s added=%d", name, address, added);
}

// One line: the count, then "address/host name" for each favourite, as many
// as the line holds.
void ListCache() {
    Call(UI_LAN_LOADCACHEDSERVERS);
    const int count = int(Call(UI_LAN_GETSERVERCOUNT, AS_FAVOURITES));
    char list[900] = "";
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        char address[64];
        char info[1024];
        char hostName[64];
        Call(UI_LAN_GETSERVERADDRESS, AS_FAVOURITES, i, address, int(sizeof address));
        Call(UI_LAN_GETSERVERINFO, AS_FAVOURITES, i, info, int(sizeof info));
        InfoValue(info, "hostname", hostName, sizeof hostName);
        const int n = snprintf(list + used, sizeof list - used, "%s%s/%s", i ? "," : "", address, hostName);
        if (n < 0 || size_t(n) >= sizeof list - used) {
            list[used] = '\0';
            break;
        }
        used += size_t(n);
    }
    Report("cache count=%d favourites=%s", count, list);
}

intptr_t ConsoleCommand() {
    char word[256];
    Call(UI_ARGV, 0, word, sizeof word);
    if (strcmp(word, "uit_favourite") == 0) {
        AddFavourite();
        return 1;
    }
    if (strcmp(word, "uit_cache") == 0) {
        ListCache();
        return 1;
    }
    if (strcmp(word, "uit_cmd") != 0) {
        return 0;
    }
    char argument[256];
    Call(UI_ARGV, 1, argument, sizeof argument);
    Report("command=%s argc=%d", argument, int(Call(UI_ARGC)));
    return 1;
}

}  // namespace

DZ_TEST_MODULE_ENTRY()

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(
    int command, intptr_t arg0, intptr_t arg1, intptr_t arg2, intptr_t arg3, intptr_t arg4,
    intptr_t arg5, intptr_t arg6, intptr_t arg7, intptr_t arg8, intptr_t arg9, intptr_t arg10,
    intptr_t arg11, intptr_t arg12, intptr_t arg13, intptr_t arg14, intptr_t arg15) {
    switch (command) {
        case UI_GETAPIVERSION: {
            Call(UI_CVAR_CREATE, "uit_version", "6", 0);
            return CvarInt("uit_version");
        }
        case UI_INIT:
            Init(arg0);
            return 0;
        case UI_SHUTDOWN:
            Report("shutdown refreshes=%d", refreshCount);
            return 0;
        case UI_KEY_EVENT:
            if (Tracing()) {
                Report("key=%d down=%d", int(arg0), int(arg1));
            }
            return 1;
        case UI_MOUSE_EVENT:
            if (Tracing()) {
                Report("mouse dx=%d dy=%d", int(arg0), int(arg1));
            }
            return 0;
        case UI_REFRESH:
            Refresh(arg0);
            return 0;
        case UI_IS_FULLSCREEN:
            // The main and patch menus cover the screen, the in-game menu lies over the game.
            return (activeMenu == UIMENU_MAIN || activeMenu == UIMENU_PATCH) ? CvarInt("uit_fullscreen") : 0;
        case UI_SET_ACTIVE_MENU:
            SetMenu(arg0);
            return 0;
        case UI_CONSOLE_COMMAND:
            return ConsoleCommand();
        case UI_DRAW_CONNECT_SCREEN:
            DrawConnectScreen(arg0);
            return 0;
        case UI_CGAME_CALL:
            Report("cgame-call");
            return 0;
        case UI_DRAW_OWN_LAYER:
            Report("own-layer");
            return 0;
        case TGM_SYSCALL:
            return sys(arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8, arg9, arg10, arg11, arg12, arg13,
                       arg14, arg15, intptr_t(0));
        default:
            return -1;
    }
}
