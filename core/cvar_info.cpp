// Info strings built from the cvars that carry given flag bits (user info,
// server info, system info).
#include "core/cvar.h"

#include "core/str.h"

static char cvarInfo[MAX_INFO_STRING];
static char cvarInfoBig[BIG_INFO_STRING];

// Sets every flagged cvar into info, newest first, with the setter of its size.
static const char *Cvar_BuildInfo(int32_t bits, char *info,
                                  void (*set)(char *, const char *, const char *)) {
    info[0] = '\0';
    for (const consoleVar_t *var = Cvar_First(); var; var = var->next) {
        if (var->flags & bits) {
            set(info, var->name, var->text);
        }
    }
    return info;
}

const char *Cvar_FlagInfoString(int32_t bits) {
    return Cvar_BuildInfo(bits, cvarInfo, Info_SetValueForKey);
}

const char *Cvar_FlagInfoStringBig(int32_t bits) {
    return Cvar_BuildInfo(bits, cvarInfoBig, Info_SetValueForKeyLong);
}

void Cvar_FlagInfoStringCopy(int32_t bits, char *buffer, int size) {
    if (buffer && size > 0) {
        Util_strncpyz(buffer, Cvar_FlagInfoString(bits), size);
    }
}
