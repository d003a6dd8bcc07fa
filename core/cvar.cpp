// Console variables: the table, registration, setting, queries, module
// mirrors and the cvar commands.
//
// Names, texts and handles come from the console, scripts, the network and
// modules. A name holding '\', '"', ';' or a control character is replaced by
// "BADNAME"; the table holds at most CVAR_MAX records (more is fatal); a module
// handle outside [0, table count) is a drop error; a mirrored text must be
// shorter than MODULE_CVAR_TEXT characters.
#include "core/cvar.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cmd.h"
#include "core/parental_lock.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"

int32_t cvarChangedFlags;

// [SECTION] Table and lookup

static consoleVar_t cvarTable[CVAR_MAX];
static int32_t cvarCount;  // slots used; only grows, removed cvars keep theirs
static consoleVar_t *cvarList;  // newest first
static consoleVar_t *cvarHash[NAME_BUCKETS_256];

unsigned Cvar_NameBucket(const char *name) {
    unsigned sum = 0;
    for (unsigned i = 0; name[i]; ++i) {
        sum += unsigned(tolower(static_cast<unsigned char>(name[i]))) * (i + 119);
    }
    return sum & (NAME_BUCKETS_256 - 1);
}

consoleVar_t *Cvar_Find(const char *name) {
    if (!name) {
        return nullptr;
    }
    for (consoleVar_t *var = cvarHash[Cvar_NameBucket(name)]; var; var = var->hashNext) {
        if (var->name && !Util_CompareNoCase(var->name, name)) {
            return var;
        }
    }
    return nullptr;
}

consoleVar_t *Cvar_First() {
    return cvarList;
}

int32_t Cvar_Count() {
    return cvarCount;
}

int32_t Cvar_Handle(const consoleVar_t *var) {
    return int32_t(var - cvarTable);
}

// Names end up inside info strings, command lines and "dozive.cfg", where
// these characters would split or quote them, or end the line.
static bool Cvar_NameIsValid(const char *name) {
    if (!name || strpbrk(name, "\\\";")) {
        return false;
    }
    for (const char *p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127) {
            return false;
        }
    }
    return true;
}

static const char *Cvar_CheckName(const char *name) {
    if (!Cvar_NameIsValid(name)) {
        Com_PrintMessage("invalid cvar name string: %s\n", name ? name : "");
        return "BADNAME";
    }
    return name;
}

// Values of these cvars are passwords: the developer trace of a change never
// shows them, while an explicit query by the user still does.
static bool Cvar_IsSecret(const char *name) {
    static const char *const secrets[] = {"net_socksPassword", "lock_password", "sv_password",
                                          "rconpassword", "g_password"};
    for (const char *secret : secrets) {
        if (!Util_CompareNoCase(name, secret)) {
            return true;
        }
    }
    return false;
}

// Secrets of the engine's own that no module has a use for: the remote
// console and private-slot passwords and the proxy's. A module reads them as
// empty and cannot flag them (a user-info flag would send the text to every
// server). The game's own join passwords stay readable: the game checks them.
bool Cvar_HiddenFromModules(const char *name) {
    static const char *const secrets[] = {"rconPassword", "sv_privatePassword", "net_socksPassword"};
    for (const char *secret : secrets) {
        if (name && !Util_CompareNoCase(name, secret)) {
            return true;
        }
    }
    return false;
}

void Cvar_ModuleCopyTextOf(const char *name, char *buffer, int size) {
    if (Cvar_HiddenFromModules(name)) {
        if (buffer && size > 0) {
            buffer[0] = '\0';
        }
        return;
    }
    Cvar_CopyTextOf(name, buffer, size);
}

float Cvar_ModuleValueOf(const char *name) {
    return Cvar_HiddenFromModules(name) ? 0.0f : Cvar_ValueOf(name);
}

int32_t Cvar_ModuleIntOf(const char *name) {
    return Cvar_HiddenFromModules(name) ? 0 : Cvar_IntOf(name);
}

consoleVar_t *Cvar_ModuleGet(const char *name, const char *defaultText, int32_t flags, float rangeMin,
                             float rangeMax) {
    return Cvar_Get(name, defaultText, Cvar_HiddenFromModules(name) ? 0 : flags, rangeMin, rangeMax);
}

// "%g" of a bound, the text a clamped cvar holds.
static void Cvar_FormatBound(char (&out)[32], float bound) {
    snprintf(out, sizeof(out), "%g", double(bound));
}

static bool Cvar_OutOfRange(const consoleVar_t *var, float *bound) {
    // A text such as "nan" reads as a value that compares with nothing; it is
    // held at the minimum so that a ranged cvar never leaves its range.
    if (!(var->value >= var->rangeMin)) {
        *bound = var->rangeMin;
        return true;
    }
    if (var->value > var->rangeMax) {
        *bound = var->rangeMax;
        return true;
    }
    return false;
}

// [SECTION] Registration

consoleVar_t *Cvar_Get(const char *name, const char *defaultText, int32_t flags, float rangeMin,
                       float rangeMax) {
    if (!name || !defaultText) {
        Com_RaiseError(ERR_FATAL, "Cvar_Get: NULL parameter");
    }
    name = Cvar_CheckName(name);
    consoleVar_t *var = Cvar_Find(name);
    if (var) {
        // A cvar made by "set" before its owner registered it is adopted.
        if ((var->flags & CVAR_USER_CREATED) && !(flags & CVAR_USER_CREATED) && *defaultText) {
            var->flags &= ~CVAR_USER_CREATED;
            Z_Free(var->defaultText);
            var->defaultText = Z_CopyText(defaultText);
            cvarChangedFlags |= flags;
        }
        if ((flags & CVAR_RANGE) && !(var->flags & CVAR_RANGE)) {
            var->rangeMin = rangeMin;
            var->rangeMax = rangeMax;
        }
        var->flags |= flags;
        if (!var->defaultText[0]) {
            Z_Free(var->defaultText);
            var->defaultText = Z_CopyText(defaultText);
        } else if (*defaultText && strcmp(var->defaultText, defaultText)) {
            Com_DevPrint("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", var->name,
                         var->defaultText, defaultText);
        }
        if (var->latched) {
            // The registration is the restart a latched change waits for.
            char *latched = var->latched;
            var->latched = nullptr;
            if ((var->flags & CVAR_CHEAT) && !Cvar_IntOf("sv_cheats")) {
                Cvar_Set2(var->name, var->defaultText, true);
            } else {
                Cvar_Set2(var->name, latched, true);
            }
            Z_Free(latched);
        }
        float bound;
        if ((var->flags & CVAR_RANGE) && Cvar_OutOfRange(var, &bound)) {
            char text[32];
            Cvar_FormatBound(text, bound);
            Cvar_Set2(var->name, text, true);
        }
        return var;
    }

    if (cvarCount >= CVAR_MAX) {
        Com_RaiseError(ERR_FATAL, "MAX_CVARS");
    }
    var = &cvarTable[cvarCount++];
    var->name = Z_CopyText(name);
    var->modified = 1;
    var->modificationCount = 1;
    var->rangeMin = rangeMin;
    var->rangeMax = rangeMax;
    var->value = float(atof(defaultText));
    var->latched = nullptr;
    float bound;
    if ((flags & CVAR_RANGE) && Cvar_OutOfRange(var, &bound)) {
        char text[32];
        Cvar_FormatBound(text, bound);
        var->value = bound;
        var->text = Z_CopyText(text);
    } else {
        var->text = Z_CopyText(defaultText);
    }
    var->integer = atoi(var->text);
    var->defaultText = Z_CopyText(defaultText);
    var->next = cvarList;
    cvarList = var;
    var->flags = flags;
    const unsigned bucket = Cvar_NameBucket(var->name);
    var->hashNext = cvarHash[bucket];
    cvarHash[bucket] = var;
    return var;
}

// [SECTION] Setting

// While a module's console text runs, the names its host refuses to modules.
static bool (*cvarModuleTextRefuses)(const char *name);

void Cvar_GuardModuleText(bool (*refuses)(const char *name)) {
    cvarModuleTextRefuses = refuses;
}

bool Cvar_ModuleTextGuarded() {
    return cvarModuleTextRefuses != nullptr;
}

// A change the running module text may not make: what the host refuses, and
// any flag on a secret.
static bool Cvar_RefusedToModuleText(const char *name, bool addsFlag) {
    if (!cvarModuleTextRefuses || !name) {
        return false;
    }
    if (cvarModuleTextRefuses(name) || (addsFlag && Cvar_HiddenFromModules(name))) {
        Com_DevPrint("a module may not set %s\n", name);
        return true;
    }
    return false;
}

consoleVar_t *Cvar_Set2(const char *name, const char *text, bool force) {
    name = Cvar_CheckName(name);
    if (!force && Cvar_RefusedToModuleText(name, false)) {
        return nullptr;
    }
    consoleVar_t *var = Cvar_Find(name);
    if (!var) {
        if (!text) {
            return nullptr;
        }
        return Cvar_Get(name, text, force ? 0 : CVAR_USER_CREATED);
    }
    if (!(var->flags & CVAR_HIDDEN)) {
        Com_DevPrint("Cvar_Set2: %s %s\n", name,
                     Cvar_IsSecret(var->name) ? "(hidden)" : text ? text : "(default)");
    }
    if (!text) {
        text = var->defaultText;
    }
    if (!strcmp(text, var->text)) {
        return var;
    }
    // Published even when a check below refuses the change.
    cvarChangedFlags |= var->flags;

    if (force) {
        if (var->latched) {
            Z_Free(var->latched);
            var->latched = nullptr;
        }
    } else {
        if (var->flags & CVAR_ROM) {
            Com_PrintMessage("%s is read only.\n", name);
            return var;
        }
        if (var->flags & CVAR_INIT) {
            Com_PrintMessage("%s is write protected.\n", name);
            return var;
        }
        if ((var->flags & CVAR_CHEAT) && !Cvar_IntOf("sv_cheats")) {
            Com_PrintMessage("%s is cheat protected.\n", name);
            return var;
        }
        if (var->flags & CVAR_LATCH) {
            if (var->latched) {
                if (!strcmp(text, var->latched)) {
                    return var;
                }
                Z_Free(var->latched);
                var->latched = nullptr;
            } else if (!strcmp(text, var->text)) {
                return var;
            }
            Com_PrintMessage("%s will be changed upon restarting.\n", name);
            var->latched = Z_CopyText(text);
            var->modified = 1;
            var->modificationCount++;
            return var;
        }
    }

    var->modified = 1;
    var->modificationCount++;
    // The new text may be the default or latched text of this very record, so
    // it is copied before the old one goes.
    char *copy = Z_CopyText(text);
    Z_Free(var->text);
    var->text = copy;
    var->value = float(atof(var->text));
    float bound;
    if ((var->flags & CVAR_RANGE) && Cvar_OutOfRange(var, &bound)) {
        char clamped[32];
        Cvar_FormatBound(clamped, bound);
        var->value = bound;
        Z_Free(var->text);
        var->text = Z_CopyText(clamped);
    }
    var->integer = atoi(var->text);
    if (var->flags & CVAR_LOCKHOOK) {
        Com_ParentalLockSync(var);
    }
    return var;
}

consoleVar_t *Cvar_SetForced(const char *name, const char *text) {
    return Cvar_Set2(name, text, true);
}

consoleVar_t *Cvar_SetAsUser(const char *name, const char *text) {
    return Cvar_Set2(name, text, false);
}

// "%i" when the value is a whole number that fits an int32, else "%f". The
// "%f" of the largest float takes 47 characters; a shorter buffer would cut
// the number to a different one.
constexpr int CVAR_NUMBER_CHARS = 64;
static void Cvar_FormatNumber(char (&out)[CVAR_NUMBER_CHARS], float value) {
    if (std::fabs(value) < 2147483648.0f && value == float(int32_t(value))) {
        snprintf(out, sizeof(out), "%i", int32_t(value));
    } else {
        snprintf(out, sizeof(out), "%f", double(value));
    }
}

void Cvar_SetNumber(const char *name, float value) {
    char text[CVAR_NUMBER_CHARS];
    Cvar_FormatNumber(text, value);
    Cvar_Set2(name, text, true);
}

void Cvar_RestoreDefault(const char *name) {
    Cvar_Set2(name, nullptr, false);
}

void Cvar_ResetCheatVars() {
    for (consoleVar_t *var = cvarList; var; var = var->next) {
        if ((var->flags & CVAR_CHEAT) && strcmp(var->text, var->defaultText)) {
            Cvar_Set2(var->name, var->defaultText, true);
        }
    }
}

// [SECTION] Queries

float Cvar_ValueOf(const char *name) {
    const consoleVar_t *var = Cvar_Find(name);
    return var ? var->value : 0.0f;
}

int32_t Cvar_IntOf(const char *name) {
    const consoleVar_t *var = Cvar_Find(name);
    return var ? var->integer : 0;
}

const char *Cvar_TextOf(const char *name) {
    const consoleVar_t *var = Cvar_Find(name);
    return var ? var->text : "";
}

void Cvar_CopyTextOf(const char *name, char *buffer, int size) {
    if (buffer && size > 0) {
        Util_strncpyz(buffer, Cvar_TextOf(name), size);
    }
}

void Cvar_ForEachName(void (*callback)(const char *name)) {
    for (consoleVar_t *var = cvarList; var; var = var->next) {
        if (!(var->flags & CVAR_HIDDEN)) {
            callback(var->name);
        }
    }
}

bool Cvar_HandleCommand() {
    consoleVar_t *var = Cvar_Find(Cmd_Arg(0));
    if (!var) {
        return false;
    }
    if (Cmd_ArgCount() == 1) {
        if (var->flags & CVAR_HIDDEN) {
            return true;
        }
        Com_PrintMessage("\"%s\" is:\"%s^7\" default:\"%s^7\"\n", var->name, var->text,
                         var->defaultText);
        if (var->latched) {
            Com_PrintMessage("   latched: \"%s\"\n", var->latched);
        }
        if (var->flags & CVAR_RANGE) {
            Com_PrintMessage("   valid range: %g to %g\n", double(var->rangeMin),
                             double(var->rangeMax));
        }
        return true;
    }
    const char *text = Cmd_Arg(1);
    if (text[0] == '!') {
        // "name !" flips the cvar between 0 and 1.
        Cvar_Set2(var->name, var->value == 0.0f ? "1" : "0", false);
    } else {
        Cvar_Set2(var->name, text, false);
    }
    return true;
}

// [SECTION] Module mirrors

void Cvar_RegisterModuleVar(moduleCvar_t *mirror, const char *name, const char *defaultText,
                            int32_t flags, float rangeMin, float rangeMax) {
    consoleVar_t *var = Cvar_ModuleGet(name, defaultText, flags, rangeMin, rangeMax);
    if (!mirror) {
        return;
    }
    mirror->handle = Cvar_Handle(var);
    mirror->modificationCount = -1;
    Cvar_Update(mirror);
}

void Cvar_Update(moduleCvar_t *mirror) {
    if (mirror->handle < 0 || mirror->handle >= cvarCount) {
        Com_RaiseError(ERR_DROP, "Cvar_Update: handle out of range");
    }
    const consoleVar_t *var = &cvarTable[mirror->handle];
    if (var->modificationCount == mirror->modificationCount || !var->text) {
        return;
    }
    mirror->modificationCount = var->modificationCount;
    if (Cvar_HiddenFromModules(var->name)) {
        mirror->text[0] = '\0';
        mirror->value = 0.0f;
        mirror->integer = 0;
        return;
    }
    const size_t length = strlen(var->text);
    if (length >= sizeof(mirror->text)) {
        Com_RaiseError(ERR_DROP, "Cvar_Update: src %s length %d exceeds MAX_CVAR_VALUE_STRING",
                       var->text, int(length));
    }
    memcpy(mirror->text, var->text, length + 1);
    mirror->value = var->value;
    mirror->integer = var->integer;
}

// [SECTION] Commands

static void Cvar_SetCommand() {
    const int count = Cmd_ArgCount();
    if (count < 3) {
        Com_PrintMessage("usage: set <variable> <value>\n");
        return;
    }
    // Whole tokens only, 1020 characters at most.
    char combined[MAX_STRING_CHARS - 3];
    cmdJoinRule_t rule;
    rule.wholeTexts = true;
    Cvar_Set2(Cmd_Arg(1), Cmd_Join(2, combined, sizeof(combined), rule), false);
}

static void Cvar_ConcatCommand() {
    const int count = Cmd_ArgCount();
    if (count < 4) {
        Com_PrintMessage("usage: concat <dest> <cvar1> <cvar2>...\n");
        return;
    }
    // The cvars' texts back to back, whole texts only, 1021 characters at most.
    char combined[MAX_STRING_CHARS - 2];
    cmdJoinRule_t rule;
    rule.separator = "";
    rule.textOf = Cvar_TextOf;
    rule.wholeTexts = true;
    Cvar_Set2(Cmd_Arg(1), Cmd_Join(2, combined, sizeof(combined), rule), false);
}

// "sets", "setu" and "seta": a set that also publishes the cvar. The bit is
// added even when the set was refused.
static void Cvar_SetWithFlag(const char *usage, int32_t flag) {
    if (Cmd_ArgCount() != 3) {
        Com_PrintMessage("%s", usage);
        return;
    }
    if (Cvar_RefusedToModuleText(Cmd_Arg(1), true)) {
        return;
    }
    consoleVar_t *var = Cvar_Set2(Cmd_Arg(1), Cmd_Arg(2), false);
    if (var && !(var->flags & flag)) {
        // A cvar that gains the bit is news to what the bit publishes: "seta"
        // of a new name must reach the configuration file.
        var->flags |= flag;
        cvarChangedFlags |= flag;
    }
}

static void Cvar_SetsCommand() {
    Cvar_SetWithFlag("usage: sets <variable> <value>\n", CVAR_SERVERINFO);
}

static void Cvar_SetuCommand() {
    Cvar_SetWithFlag("usage: setu <variable> <value>\n", CVAR_USERINFO);
}

static void Cvar_SetaCommand() {
    Cvar_SetWithFlag("usage: seta <variable> <value>\n", CVAR_ARCHIVE);
}

void Cvar_SetHash(const char *name, const char *text) {
    if (Cvar_RefusedToModuleText(name, false)) {
        return;
    }
    uint32_t h = 0;
    for (const char *p = text; *p; ++p) {
        const int32_t c = static_cast<signed char>(*p);
        h ^= ((h * 16) + uint32_t(c) - 97u) ^ (h >> 28);
    }
    Cvar_SetNumber(name, float(h));
    Com_DevPrint("Cvar %s given hashed integer %d\n", name, int32_t(h));
}

static void Cvar_HashCommand() {
    if (Cmd_ArgCount() != 3) {
        Com_PrintMessage("usage: hash <cvar> <string>\n");
        return;
    }
    Cvar_SetHash(Cmd_Arg(1), Cmd_Arg(2));
}

static void Cvar_ToggleCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("usage: toggle <variable>\n");
        return;
    }
    // The integer part of the value decides, so 0.5 toggles to 1.
    const bool zero = std::trunc(Cvar_ValueOf(Cmd_Arg(1))) == 0.0f;
    Cvar_Set2(Cmd_Arg(1), zero ? "1" : "0", false);
}

static void Cvar_ResetCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("usage: reset <variable>\n");
        return;
    }
    Cvar_Set2(Cmd_Arg(1), nullptr, false);
}

static void Cvar_ListCommand() {
    const char *pattern = Cmd_ArgCount() > 1 ? Cmd_Arg(1) : nullptr;
    int total = 0;
    for (const consoleVar_t *var = cvarList; var; var = var->next) {
        ++total;
        if ((var->flags & CVAR_HIDDEN) || (pattern && !Com_MatchWildcard(pattern, var->name, false))) {
            continue;
        }
        static const struct {
            int32_t bit;
            char letter;
        } columns[] = {{CVAR_SERVERINFO, 'S'}, {CVAR_USERINFO, 'U'}, {CVAR_ROM, 'R'}, {CVAR_INIT, 'I'},
                       {CVAR_ARCHIVE, 'A'},    {CVAR_LATCH, 'L'},    {CVAR_CHEAT, 'C'}};
        char marks[8];
        int n = 0;
        for (const auto &column : columns) {
            marks[n++] = (var->flags & column.bit) ? column.letter : ' ';
        }
        marks[n] = '\0';
        Com_PrintMessage("%s %s \"%s\"\n", marks, var->name, var->text);
    }
    Com_PrintMessage("\n%i total cvars\n", total);
    Com_PrintMessage("%i cvar indexes\n", cvarCount);
}

// Takes a user-created cvar out of the list and its bucket; its slot stays
// used so that module handles never point at a different cvar.
static void Cvar_Remove(consoleVar_t **link) {
    consoleVar_t *var = *link;
    *link = var->next;
    for (consoleVar_t **chain = &cvarHash[Cvar_NameBucket(var->name)]; *chain;
         chain = &(*chain)->hashNext) {
        if (*chain == var) {
            *chain = var->hashNext;
            break;
        }
    }
    for (char **text : {&var->name, &var->text, &var->latched, &var->defaultText}) {
        if (*text) {
            Z_Free(*text);
            *text = nullptr;
        }
    }
    var->next = nullptr;
    var->hashNext = nullptr;
    var->flags = 0;
}

static void Cvar_RestartCommand() {
    if (Cvar_ModuleTextGuarded()) {
        Com_DevPrint("a module may not restart the cvars\n");
        return;
    }
    consoleVar_t **link = &cvarList;
    while (*link) {
        consoleVar_t *var = *link;
        if (var->flags & (CVAR_ROM | CVAR_INIT | CVAR_NORESTART)) {
            link = &var->next;
            continue;
        }
        if (var->flags & CVAR_USER_CREATED) {
            Cvar_Remove(link);
            continue;
        }
        Cvar_Set2(var->name, var->defaultText, true);
        link = &var->next;
    }
}

// [SECTION] Start-up and end

void Cvar_Startup() {
    Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_SYSTEMINFO);
    Cmd_AddCommand("set", Cvar_SetCommand);
    Cmd_AddCommand("concat", Cvar_ConcatCommand);
    Cmd_AddCommand("sets", Cvar_SetsCommand);
    Cmd_AddCommand("setu", Cvar_SetuCommand);
    Cmd_AddCommand("seta", Cvar_SetaCommand);
    Cmd_AddCommand("hash", Cvar_HashCommand);
    Cmd_AddCommand("toggle", Cvar_ToggleCommand);
    Cmd_AddCommand("reset", Cvar_ResetCommand);
    Cmd_AddCommand("cvarlist", Cvar_ListCommand);
    Cmd_AddCommand("cvar_restart", Cvar_RestartCommand);
}

void Cvar_FreeNames() {
    for (int32_t i = 0; i < cvarCount; ++i) {
        if (cvarTable[i].name) {
            Z_Free(cvarTable[i].name);
            cvarTable[i].name = nullptr;
        }
    }
}
