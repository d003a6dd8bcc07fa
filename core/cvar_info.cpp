// Info strings built from the cvars that carry given flag bits (user info,
// server info, system info).
#include "core/cvar.h"

#include "core/str.h"

static char cvarInfo[MAX_INFO_STRING];
static char cvarInfoBig[BIG_INFO_STRING];

const char *Cvar_FlagInfoString(int32_t bits) {
    cvarInfo[0] = '\0';
    for (const consoleVar_t *var = Cvar_First(); var; var = var->next) {
        if (var->flags & bits) {
            Info_SetValueForKey(cvarInfo, var->name, var->text);
        }
    }
    return cvarInfo;
}

const char *Cvar_FlagInfoStringBig(int32_t bits) {
    cvarInfoBig[0] = '\0';
    for (const consoleVar_t *var = Cvar_First(); var; var = var->next) {
        if (var->flags & bits) {
            Info_SetValueForKeyLong(cvarInfoBig, var->name, var->text);
        }
    }
    return cvarInfoBig;
}

void Cvar_FlagInfoStringCopy(int32_t bits, char *buffer, int size) {
    if (buffer && size > 0) {
        Util_strncpyz(buffer, Cvar_FlagInfoString(bits), size);
    }
}
