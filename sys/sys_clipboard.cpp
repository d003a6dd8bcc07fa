// The clipboard: the SDL clipboard while SDL video runs, none otherwise.
#include "sys/sys.h"

#include "core/zone.h"
#include "sys/sys_sdl.h"

#include <cstdlib>
#include <cstring>

static sysClipboardSource_t clipboardSource;

static bool Sys_ReadSdlClipboard(char **out) {
    if (!sdl.SDL_WasInit(SDL_INIT_VIDEO) || !sdl.SDL_HasClipboardText()) {
        return false;
    }
    char *text = sdl.SDL_GetClipboardText();
    if (!text) {
        return false;
    }
    *out = strdup(text);
    sdl.SDL_free(text);
    return *out != nullptr;
}

void Sys_SetClipboardSource(sysClipboardSource_t source) {
    clipboardSource = source;
}

char *Sys_ReadClipboardText() {
    char *raw = nullptr;
    const sysClipboardSource_t source = clipboardSource ? clipboardSource : Sys_ReadSdlClipboard;
    if (!source(&raw) || !raw) {
        return nullptr;
    }
    // Only the first line: cut at the first line end or backspace that follows
    // some other character; such characters at the very start stay.
    static const char lineEnds[] = "\n\r\b";
    const size_t lead = strspn(raw, lineEnds);
    raw[lead + strcspn(raw + lead, lineEnds)] = '\0';

    // The first line of a clipboard is typed into 255-character fields; a
    // line beyond 64 KB is cut there.
    size_t length = strlen(raw);
    if (length > 65535) {
        length = 65535;
        raw[length] = '\0';
    }
    char *text = static_cast<char *>(Z_Malloc(int32_t(length + 1), TAG_CLIPBOARD, false));
    memcpy(text, raw, length + 1);
    free(raw);
    return text;
}
