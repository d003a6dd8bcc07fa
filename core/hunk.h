// The two-ended level hunk.
#pragma once

#include "core/shared.h"

enum hunkPreference_t : int32_t {
    h_high = 0,
    h_low = 1,
    h_dontcare = 2,
};

// Allocates the hunk: `com_hunkMegs` megabytes (at least 20 on a dedicated
// server, else 45; at most 2047) and registers "meminfo". Fatal when the file
// system is inside a load or the memory is refused.
void Hunk_Startup();
// Frees the hunk; every hunk pointer becomes invalid.
void Hunk_Release();
// Permanent memory of `size` bytes, zeroed and 32-byte aligned, at the
// preferred end (h_dontcare: the roomier one). Fatal without a hunk; a
// negative size or no room is a drop error.
void *Hunk_Alloc(int32_t size, int32_t preference);
// Temporary memory at the end the permanent memory does not use (the zone
// while there is no hunk); a negative size or no room is a drop error.
void *Hunk_AllocateTempMemory(int32_t size);
// Frees temporary memory; only the last block gives its room back ("not the
// final block" otherwise). A block that is not temporary memory is fatal.
void Hunk_FreeTempMemory(void *block);
// Forgets every temporary block at once.
void Hunk_DropTempMemory();
// Empties both ends and releases the modules ("Hunk_Clear: reset the hunk ok").
void Hunk_Clear();
// Remembers the permanent use of both ends as the level mark.
void Hunk_MarkLevel();
// Returns both ends to the level mark, temporary memory included.
void Hunk_ResetToMark();
// True once a mark was set above the empty hunk.
bool Hunk_HasMark();
// Bytes neither end uses, permanent or temporary.
int32_t Hunk_FreeBytes();
// Changes whenever every temporary block is forgotten at once (a clear, a
// reset to the mark, a drop of the temporary memory, a start or release):
// a holder of a temporary block frees it only while the generation it was
// allocated in lasts.
uint32_t Hunk_TempGeneration();
// True while the hunk is allocated.
bool Hunk_Exists();
