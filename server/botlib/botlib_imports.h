// The services the bot library reaches outside itself: printing, memory and
// the module file operations. The server's bot glue fills one record and hands
// it to the library; until then the library uses the default record, which goes
// through the file system and the console directly.
//
// The record holds the import slots the script lexer and precompiler use, in
// slot order (print 0, memory 8 and 9, files 12, 13 and 15). The library's
// front door adds the remaining slots in their places.
#pragma once

#include "core/shared.h"

// Print types of botlibImports_t::Print.
enum botPrintType_t : int32_t {
    PRT_MESSAGE = 1,
    PRT_WARNING = 2,
    PRT_ERROR = 3,
    PRT_FATAL = 4,
    PRT_EXIT = 5,  // raises a drop error
};

struct botlibImports_t {
    // Slot 0: prints formatted text of the given botPrintType_t.
    void (*Print)(int type, const char *fmt, ...) DZ_PRINTF(2, 3);
    // Slot 8: a zero-filled block of size bytes.
    void *(*GetMemory)(int size);
    // Slot 9: frees a block of GetMemory; null is ignored.
    void (*FreeMemory)(void *block);
    // Slot 12: opens a game path (mode 0 reads): the length; *file 0 when missing.
    int (*FS_FOpenFile)(const char *path, fileHandle_t *file, int mode);
    // Slot 13: reads up to length bytes; the count read.
    int (*FS_Read)(void *buffer, int length, fileHandle_t file);
    // Slot 15: closes the file.
    void (*FS_FCloseFile)(fileHandle_t file);
};

// The record the library calls through. Always filled: the default until
// BotImport_Set installs another.
extern botlibImports_t botimport;

// Copies the record (a null record restores the default).
void BotImport_Set(const botlibImports_t *imports);
// The default record: the console for printing ("^3Warning: ", "^1Error: ",
// "^1Fatal: " before types 2 to 4, a drop error "^1Exit: %s" for type 5), the
// zone for memory, FSH_FOpenFile / FS_ReadStreamed / FS_CloseFile for files.
const botlibImports_t &BotImport_Default();
