// The tagged zone heap and the plain memory helpers.
#pragma once

#include "core/shared.h"

// Owners of zone blocks; names printed by "zone_details".
enum zoneTag_t : int32_t {
    TAG_ALL = 0, TAG_BOTLIB, TAG_BOTGAME, TAG_CLIENTS, TAG_DOWNLOAD, TAG_UNKNOWN,
    TAG_HUNK, TAG_HUNKALLOC, TAG_EVENT, TAG_FILESYS, TAG_GENERAL, TAG_VESK2,
    TAG_CLIPBOARD, TAG_LISTFILES, TAG_STRING, TAG_RENDERER, TAG_AMBIENTSET, TAG_GAME,
    TAG_SAVEGAME, TAG_STATIC, TAG_SMALL, TAG_MODEL, TAG_MODEL_MD3, TAG_MODEL_MD4,
    TAG_MODEL_VKM, TAG_MODEL_VKA, TAG_QUILLET, TAG_SHADERTEXT, TAG_SND_MP3STREAMHDR,
    TAG_SND_DYNAMICMUSIC, TAG_SND_RAWDATA, TAG_TEMP_WORKSPACE, TAG_TEXTPOOL, TAG_FX_PARSER,
    TAG_IMAGE_T, TAG_BSP, TAG_BSP_DISKIMAGE, TAG_VM, TAG_GRIDMESH, TAG_GORE,
    TAG_CM_TERRAIN_TEMP, TAG_CM_TERRAIN, TAG_TEMP_IMAGE, TAG_RESAMPLE, TAG_TEXMOD,
    TAG_R_TERRAIN, TAG_TERRAIN, TAG_SOUNDSET, TAG_R_BSP,
    TAG_COUNT  // 49: closes the name table
};

// A block of `size` bytes owned by `tag`, zero-filled when asked; every
// block starting with 0 bytes shares one static block. A negative size or a
// refused allocation is fatal; with `com_validateZone` set, a damaged block
// anywhere in the zone is fatal too.
void *Z_Malloc(int32_t size, zoneTag_t tag, bool zeroFill);
// Frees a block of Z_Malloc; nullptr and static blocks are left alone. A
// damaged head or tail is fatal.
void Z_Free(void *block);
// The block's size in bytes (0 for a static block); a damaged head is fatal.
int32_t Z_Size(void *block);
// Bytes held under `tag`; 0 for a tag outside the table.
int32_t Z_TagBytes(zoneTag_t tag);
// Frees every block of `tag` (TAG_ALL: of every tag); static blocks stay.
void Z_FreeTag(zoneTag_t tag);
// Z_Malloc under TAG_SMALL, not zero-filled.
void *Z_MallocSmall(int32_t size);
// A copy of text; "" and one-digit texts are shared static blocks (Z_Free
// leaves them alone). Fails as Z_Malloc.
char *Z_CopyText(const char *text);
// Blocks Z_Malloc has taken since start-up (the shared empty block not
// counted): a caller that must not allocate compares two readings.
int64_t Z_AllocationCount();
// Clears the statistics, registers `com_validateZone`, "zone_stats" and
// "zone_details".
void Z_Startup();
// Removes the two commands and frees every remaining block (process end).
void Z_ReleaseAll();
// Checks every block's head and tail; the first damaged one is fatal.
void Z_Validate();
// The "zone_details" report (also part of "meminfo").
void Z_PrintDetails();
// Reads every block once (pages in before a level starts) and prints the
// time taken; validates first with `com_validateZone`.
void Com_TouchMemory();

// memcpy, memset and memcmp in the engine's names: count bytes at most.
void Com_CopyBytes(void *dest, const void *src, size_t count);
void Com_FillBytes(void *dest, int value, size_t count);
// Writes `value` into `count` consecutive 32-bit words (any alignment).
void Com_FillWords(void *dest, uint32_t value, size_t count);
// 1 when the bytes are equal, else 0.
int Com_CompareBytes(const void *a, const void *b, size_t count);
// A prefetch hint for up to 4096 bytes; kinds other than 0 and 2 do nothing.
void Com_PrefetchBytes(const void *address, int count, int kind);
