// The services the bot library reaches outside itself: printing, world
// traces and contents, the map's entity text, memory, files and debug drawing.
// The server's bot glue fills one record (all 22 slots, in slot order) and hands
// it to the library; until then the library uses the default record, which goes
// through the file system and the console directly and answers the world
// queries as an empty world.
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

// A trace as the library sees it.
struct botTrace_t {
    int32_t allsolid;    // the whole move lay in solid
    int32_t startsolid;  // the start lay in solid
    float fraction;      // 1.0: nothing hit
    vec3_t endpos;
    vec3_t planeNormal;  // of the surface hit
    float planeDist;
    int32_t surfaceFlags;
    int32_t contents;    // of the surface hit
    int32_t ent;         // entity hit; ENTITYNUM_NONE-style 1023 for none
};

struct botlibImports_t {
    // Slot 0: prints formatted text of the given botPrintType_t.
    void (*Print)(int type, const char *fmt, ...) DZ_PRINTF(2, 3);
    // Slot 1: a box trace through the world and its entities, skipping passent.
    void (*Trace)(botTrace_t *trace, const float *start, const float *mins, const float *maxs, const float *end,
                  int passent, int contentmask);
    // Slot 2: a box trace against entity entnum alone.
    void (*EntityTrace)(botTrace_t *trace, const float *start, const float *mins, const float *maxs,
                        const float *end, int entnum, int contentmask);
    // Slot 3: contents bits at a point.
    int (*PointContents)(const float *point);
    // Slot 4: 1 when each point is in the other's potentially visible set.
    int (*inPVS)(const float *p1, const float *p2);
    // Slot 5: the map's entity text ("" without a map).
    const char *(*BSPEntityData)();
    // Slot 6: bounds and origin of an inline model turned by angles.
    void (*BSPModelMinsMaxsOrigin)(int modelnum, const float *angles, float *mins, float *maxs, float *origin);
    // Slot 7: runs text as bot client `client`'s console command.
    void (*BotClientCommand)(int client, const char *command);
    // Slot 8: a zero-filled block of size bytes.
    void *(*GetMemory)(int size);
    // Slot 9: frees a block of GetMemory; null is ignored.
    void (*FreeMemory)(void *block);
    // Slot 10: bytes still available.
    int (*AvailableMemory)();
    // Slot 11: a block that lives until the level ends.
    void *(*HunkAlloc)(int size);
    // Slot 12: opens a game path (mode 0 reads): the length; *file 0 when missing.
    int (*FS_FOpenFile)(const char *path, fileHandle_t *file, int mode);
    // Slot 13: reads up to length bytes; the count read.
    int (*FS_Read)(void *buffer, int length, fileHandle_t file);
    // Slot 14: writes length bytes; the count written.
    int (*FS_Write)(const void *buffer, int length, fileHandle_t file);
    // Slot 15: closes the file.
    void (*FS_FCloseFile)(fileHandle_t file);
    // Slot 16: moves the file position; FS_Seek's result.
    int (*FS_Seek)(fileHandle_t file, int offset, int origin);
    // Slot 17: a new debug line's id (0 when none is free).
    int (*DebugLineCreate)();
    // Slot 18: frees a debug line.
    void (*DebugLineDelete)(int line);
    // Slot 19: shows a debug line from start to end in colour.
    void (*DebugLineShow)(int line, const float *start, const float *end, int color);
    // Slot 20: a debug polygon of numPoints points; its id, or 0.
    int (*DebugPolygonCreate)(int color, int numPoints, const float (*points)[3]);
    // Slot 21: frees a debug polygon.
    void (*DebugPolygonDelete)(int id);
};
static_assert(sizeof(botlibImports_t) == 22 * sizeof(void *), "the import table has 22 slots");

// The record the library calls through. Always filled: the default until
// BotImport_Set installs another.
extern botlibImports_t botimport;

// Copies the record (a null record restores the default).
void BotImport_Set(const botlibImports_t *imports);
// The default record: the console for printing ("^3Warning: ", "^1Error: ",
// "^1Fatal: " before types 2 to 4, a drop error "^1Exit: %s" for type 5), the
// zone for memory, FSH_FOpenFile / FS_ReadStreamed / FS_CloseFile for files.
const botlibImports_t &BotImport_Default();
// The default record with the slots the lexer and precompiler use replaced
// (print 0, memory 8 and 9, files 12, 13 and 15).
botlibImports_t BotImport_ScriptRecord(void (*print)(int, const char *, ...), void *(*getMemory)(int),
                                       void (*freeMemory)(void *), int (*open)(const char *, fileHandle_t *, int),
                                       int (*read)(void *, int, fileHandle_t), void (*close)(fileHandle_t));
