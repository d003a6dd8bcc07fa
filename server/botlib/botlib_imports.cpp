// The default import record of the bot library (see botlib_imports.h).
#include "server/botlib/botlib_imports.h"

#include "fs/files.h"
#include "core/print.h"
#include "core/zone.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Supplies the record of service functions the bot library calls through, with a built-in version
// that works before a host installs its own. Printing, memory and files go on to the engine, while
// the world, debug drawing and client command slots are stubs with fixed answers. BotImport_Set
// swaps the whole live record, botimport, at once. BotImport_ScriptRecord builds a variant for
// script reading and leaves installing it to the caller.
static void BotImport_Print(int type, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    switch (type) {
    case PRT_MESSAGE:
        Com_PrintMessage("%s", text);
        break;
    case PRT_WARNING:
        Com_PrintMessage("^3Warning: %s", text);
        break;
    case PRT_ERROR:
        Com_PrintMessage("^1Error: %s", text);
        break;
    case PRT_FATAL:
        Com_PrintMessage("^1Fatal: %s", text);
        break;
    case PRT_EXIT:
        Com_RaiseError(ERR_DROP, "^1Exit: %s", text);
    default:
        Com_PrintMessage("unknown print type\n");
        break;
    }
}

static void *BotImport_GetMemory(int size) {
    return Z_Malloc(size, TAG_BOTLIB, true);
}

static void BotImport_FreeMemory(void *block) {
    Z_Free(block);
}

static int BotImport_OpenFile(const char *path, fileHandle_t *file, int mode) {
    return FSH_FOpenFile(path, file, mode);
}

static int BotImport_Read(void *buffer, int length, fileHandle_t file) {
    return FS_ReadStreamed(buffer, length, file);
}

// An empty world: every trace runs its full length, nothing is solid or visible.
static void BotImport_Trace(botTrace_t *trace, const float *start, const float *, const float *, const float *end,
                            int, int) {
    // Zeroing first leaves both solid flags, the plane and the contents at "nothing hit"; the
    // lines below then fill the fields whose empty answer is not 0.
    memset(trace, 0, sizeof(*trace));
    trace->fraction = 1.0f;
    for (int i = 0; i < 3; ++i) {
        // Without an end point the trace stays at its start, and without either it ends at the
        // origin.
        trace->endpos[i] = end ? end[i] : (start ? start[i] : 0.0f);
    }
    trace->ent = 1023;
}

static int BotImport_PointContents(const float *) {
    return 0;
}

static int BotImport_InPVS(const float *, const float *) {
    return 0;
}

static const char *BotImport_EntityData() {
    return "";
}

// Each output pointer may be null on its own; those given receive a zero-size box at the origin.
static void BotImport_ModelBounds(int, const float *, float *mins, float *maxs, float *origin) {
    for (int i = 0; i < 3; ++i) {
        if (mins) {
            mins[i] = 0;
        }
        if (maxs) {
            maxs[i] = 0;
        }
        if (origin) {
            origin[i] = 0;
        }
    }
}

static void BotImport_ClientCommand(int, const char *) {}

static int BotImport_AvailableMemory() {
    return 0;
}

// The default record has no hunk to give, so code that uses this slot has to cope with null.
static void *BotImport_HunkAlloc(int) {
    return nullptr;
}

static int BotImport_Write(const void *buffer, int length, fileHandle_t file) {
    return FS_Write(buffer, length, file);
}

static int BotImport_Seek(fileHandle_t file, int offset, int origin) {
    return FS_Seek(file, offset, origin);
}

static int BotImport_DebugLineCreate() {
    return 0;
}

static void BotImport_DebugDelete(int) {}

static void BotImport_DebugLineShow(int, const float *, const float *, int) {}

static int BotImport_DebugPolygonCreate(int, int, const float (*)[3]) {
    return 0;
}

// Filled by position, so the entries must keep the member order of botlibImports_t. One stub can
// serve two slots of the same signature: the trace fills slots 1 and 2, the debug delete slots 18
// and 21.
static const botlibImports_t botimportDefault = {
    BotImport_Print,          BotImport_Trace,         BotImport_Trace,          BotImport_PointContents,
    BotImport_InPVS,          BotImport_EntityData,    BotImport_ModelBounds,    BotImport_ClientCommand,
    BotImport_GetMemory,      BotImport_FreeMemory,    BotImport_AvailableMemory, BotImport_HunkAlloc,
    BotImport_OpenFile,       BotImport_Read,          BotImport_Write,          FS_CloseFile,
    BotImport_Seek,           BotImport_DebugLineCreate, BotImport_DebugDelete,  BotImport_DebugLineShow,
    BotImport_DebugPolygonCreate, BotImport_DebugDelete,
};

botlibImports_t botimport = botimportDefault;

void BotImport_Set(const botlibImports_t *imports) {
    // The record is copied, so the caller's own may go away afterwards; the functions it points to
    // must stay valid while it is installed.
    botimport = imports ? *imports : botimportDefault;
}

const botlibImports_t &BotImport_Default() {
    return botimportDefault;
}

botlibImports_t BotImport_ScriptRecord(void (*print)(int, const char *, ...), void *(*getMemory)(int),
                                       void (*freeMemory)(void *), int (*open)(const char *, fileHandle_t *, int),
                                       int (*read)(void *, int, fileHandle_t), void (*close)(fileHandle_t)) {
    // Starts from the default record, so the slots not replaced below still hold working functions
    // instead of null.
    botlibImports_t record = botimportDefault;
    record.Print = print;
    record.GetMemory = getMemory;
    record.FreeMemory = freeMemory;
    record.FS_FOpenFile = open;
    record.FS_Read = read;
    record.FS_FCloseFile = close;
    return record;
}
