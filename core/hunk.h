// The two-ended level hunk.
#pragma once

#include "core/shared.h"

enum hunkPreference_t : int32_t {
    h_high = 0,
    h_low = 1,
    h_dontcare = 2,
};

void Hunk_Startup();
void Hunk_Release();
void *Hunk_Alloc(int32_t size, int32_t preference);
void *Hunk_AllocateTempMemory(int32_t size);
void Hunk_FreeTempMemory(void *block);
void Hunk_DropTempMemory();
void Hunk_Clear();
void Hunk_MarkLevel();
void Hunk_ResetToMark();
bool Hunk_HasMark();
int32_t Hunk_FreeBytes();
bool Hunk_Exists();
