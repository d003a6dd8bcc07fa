// The default import record of the bot library (see botlib_imports.h).
#include "server/botlib/botlib_imports.h"

#include "core/files.h"
#include "core/print.h"
#include "core/zone.h"

#include <cstdarg>
#include <cstdio>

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

static const botlibImports_t botimportDefault = {
    BotImport_Print, BotImport_GetMemory, BotImport_FreeMemory,
    BotImport_OpenFile, BotImport_Read, FS_CloseFile,
};

botlibImports_t botimport = botimportDefault;

void BotImport_Set(const botlibImports_t *imports) {
    botimport = imports ? *imports : botimportDefault;
}

const botlibImports_t &BotImport_Default() {
    return botimportDefault;
}
