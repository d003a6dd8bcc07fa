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

void *Z_Malloc(int32_t size, zoneTag_t tag, bool zeroFill);
void Z_Free(void *block);
int32_t Z_Size(void *block);
int32_t Z_TagBytes(zoneTag_t tag);
void Z_FreeTag(zoneTag_t tag);
void *Z_MallocSmall(int32_t size);
char *Z_CopyText(const char *text);
void Z_Startup();
void Z_ReleaseAll();
void Z_Validate();
// The "zone_details" report (also part of "meminfo").
void Z_PrintDetails();
void Com_TouchMemory();

void Com_CopyBytes(void *dest, const void *src, size_t count);
void Com_FillBytes(void *dest, int value, size_t count);
void Com_FillWords(void *dest, uint32_t value, size_t count);
int Com_CompareBytes(const void *a, const void *b, size_t count);
void Com_PrefetchBytes(const void *address, int count, int kind);
