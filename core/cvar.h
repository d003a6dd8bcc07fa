// Console variables and the configuration file.
#pragma once

#include "core/shared.h"

// cvarFlags_t bits.
enum cvarFlags_t : int32_t {
    CVAR_ARCHIVE = 0x1,       // written to the configuration file
    CVAR_USERINFO = 0x2,      // part of the client's user info
    CVAR_SERVERINFO = 0x4,    // part of the server info configstring
    CVAR_SYSTEMINFO = 0x8,    // part of the system info configstring
    CVAR_INIT = 0x10,         // only the command line may set it
    CVAR_LATCH = 0x20,        // a change waits for the next registration
    CVAR_ROM = 0x40,          // read-only for the user
    CVAR_USER_CREATED = 0x80, // made by setting an unknown name
    CVAR_TEMP = 0x100,        // carried, not tested
    CVAR_CHEAT = 0x200,       // changeable only with sv_cheats
    CVAR_NORESTART = 0x400,   // kept by cvar_restart
    CVAR_HIDDEN = 0x800,      // left out of lists, completion and queries
    CVAR_LOCKHOOK = 0x1000,   // changes are reported to the parental lock
    CVAR_RANGE = 0x2000,      // value held within the range
};

// Records the table holds; one more is fatal.
constexpr int CVAR_MAX = 1024;

struct consoleVar_t {
    char *name;
    char *text;
    char *defaultText;
    char *latched;          // nullptr when nothing waits
    float rangeMin;
    float rangeMax;
    int32_t flags;
    int32_t modified;       // set on every change; cleared by whoever reacts
    int32_t modificationCount;
    float value;
    int32_t integer;
    consoleVar_t *next;     // all cvars, newest first
    consoleVar_t *hashNext;
};

// A module's mirror of a cvar, filled by the system.
struct moduleCvar_t {
    int32_t handle;
    int32_t modificationCount;
    float value;
    int32_t integer;
    char text[256];
};

// Bits of every cvar about to change are OR-ed in: 0x1 archive write,
// 0x2 user info, 0x4 and 0x8 the server's info configstrings.
extern int32_t cvarChangedFlags;

// The record, found (flags OR-ed in, a waiting latched text applied, the range
// enforced) or created. A missing name or default is fatal, as is a full table.
// The record lives as long as the process; callers may keep it.
consoleVar_t *Cvar_Get(const char *name, const char *defaultText, int32_t flags,
                       float rangeMin = 0.0f, float rangeMax = 0.0f);
// Sets the text (nullptr: the default). Without force the read-only, init,
// cheat and latch rules apply. An unknown name is created (user-created unless
// forced). Returns the record, or nullptr for an unknown name without text.
consoleVar_t *Cvar_Set2(const char *name, const char *text, bool force);
consoleVar_t *Cvar_SetForced(const char *name, const char *text);
// What "hash" does: the cvar takes the text's hash as its number.
void Cvar_SetHash(const char *name, const char *text);
consoleVar_t *Cvar_SetAsUser(const char *name, const char *text);
// Forced set of "%i" of a whole value, else "%f".
void Cvar_SetNumber(const char *name, float value);
// Unforced set back to the default.
void Cvar_RestoreDefault(const char *name);
// Forces every cheat cvar that differs from its default back to it.
void Cvar_ResetCheatVars();
// Value, integer or text of a cvar; 0, 0 or "" when it does not exist.
float Cvar_ValueOf(const char *name);
int32_t Cvar_IntOf(const char *name);
const char *Cvar_TextOf(const char *name);
// The text (or "") copied into buffer, cut to size - 1 characters.
void Cvar_CopyTextOf(const char *name, char *buffer, int size);
constexpr int NAME_BUCKETS_256 = 256;
// Bucket 0..255 of a name, case-insensitive: the low 8 bits of the sum of
// tolower(c) x (index + 119). The command table hashes with it too.
unsigned Cvar_NameBucket(const char *name);
// The record, or nullptr when no cvar has that name (case-insensitive).
consoleVar_t *Cvar_Find(const char *name);
// Calls back with every cvar name not flagged hidden, newest first.
void Cvar_ForEachName(void (*callback)(const char *name));
// Query or set from the current command; true when token 0 names a cvar.
bool Cvar_HandleCommand();
// Info string of name and text of every cvar holding any of the bits, newest first.
const char *Cvar_FlagInfoString(int32_t bits);
// The same in BIG_INFO_STRING characters.
const char *Cvar_FlagInfoStringBig(int32_t bits);
void Cvar_FlagInfoStringCopy(int32_t bits, char *buffer, int size);
// What modules are served: cvars holding the engine's secrets read as empty
// (0) and keep their flags, whatever a module asks.
bool Cvar_HiddenFromModules(const char *name);
void Cvar_ModuleCopyTextOf(const char *name, char *buffer, int size);
float Cvar_ModuleValueOf(const char *name);
int32_t Cvar_ModuleIntOf(const char *name);
// Cvar_Get with the module's flags (none for a secret).
consoleVar_t *Cvar_ModuleGet(const char *name, const char *defaultText, int32_t flags, float rangeMin = 0.0f,
                             float rangeMax = 0.0f);
// While a module's console text runs: the cvar commands refuse the names
// `refuses` gives (and any flag on a secret), as the module's cvar traps do,
// and "cvar_restart" does nothing. nullptr ends the guard.
void Cvar_GuardModuleText(bool (*refuses)(const char *name));
bool Cvar_ModuleTextGuarded();
// Cvar_ModuleGet, then (with a mirror) handle = table index and a first refresh.
void Cvar_RegisterModuleVar(moduleCvar_t *mirror, const char *name, const char *defaultText,
                            int32_t flags, float rangeMin, float rangeMax);
// Refreshes a mirror whose cvar changed (a secret's mirror stays empty); a bad handle or a text of 256 or more
// characters is a drop error.
void Cvar_Update(moduleCvar_t *mirror);
// The newest cvar; `next` leads through all of them.
consoleVar_t *Cvar_First();
// Slots used in the table (removed cvars keep theirs).
int32_t Cvar_Count();
// The module handle of a record: its table index.
int32_t Cvar_Handle(const consoleVar_t *var);
// Writes a "seta" line for every archived cvar, newest first.
void Cvar_WriteArchived(fileHandle_t f);
// Calls back with each of those lines ("seta name \"text\"\n", the latched
// text when one waits), each within 1023 characters.
void Cvar_ForEachArchiveLine(void (*emit)(const char *line, void *context), void *context);
// Registers sv_cheats and the cvar commands.
void Cvar_Startup();
// Frees every name (process end only).
void Cvar_FreeNames();
// Writes the banner, the bindings and the archived cvars, replacing the file
// only once the new one is complete.
void Com_WriteConfigFile(const char *fileName);
// FS_FOpenFileWrite of a file only the user may read or write (mode 0600):
// the configuration and the journal may hold passwords.
fileHandle_t Com_OpenPrivateFileWrite(const char *name, bool text);
// "writeconfig <filename>".
void Com_WriteConfigCommand();
