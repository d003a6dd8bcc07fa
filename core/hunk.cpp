// The hunk: one large block for level data. Permanent allocations grow from
// both ends toward the middle; temporary allocations stack on the end that is
// not taking permanent ones; a level mark lets a new level drop what came after.
#include "core/hunk.h"

#include "core/client_services.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/server_services.h"
#include "vm/vm.h"
#include "core/zone.h"

#include <cstdlib>
#include <cstring>

namespace {

// Stamps for the header in front of each temporary block. Hunk_FreeTempMemory accepts only the
// first and overwrites it with the second, so freeing the same block twice is fatal while its old
// header is still intact.
constexpr uint32_t HUNK_MAGIC = 0x89537892;
constexpr uint32_t HUNK_FREE_MAGIC = 0x89537893;

// Byte counts measured from the end's own edge: upward from hunkBase for the low end, downward
// from hunkBase + hunkTotal for the high end. temp includes permanent, so the two are equal when
// the end holds no temporary memory. tempHighwater is the largest temp that temporary allocations
// reached; freeing, dropping or returning to the mark does not lower it.
struct hunkEnd_t {
    int32_t mark;
    int32_t permanent;
    int32_t temp;
    int32_t tempHighwater;
};

struct hunkTempHeader_t {
    uint32_t magic;
    int32_t size;  // header included
};

unsigned char *hunkAllocation;  // what the system gave, before alignment
unsigned char *hunkBase;
int32_t hunkTotal;
hunkEnd_t hunkLow;
hunkEnd_t hunkHigh;
// These two point at different ends at all times; a swap exchanges them, and a clear or release
// restores this assignment.
hunkEnd_t *hunkPermanent = &hunkLow;
hunkEnd_t *hunkTemporary = &hunkHigh;
uint32_t tempGeneration;  // see Hunk_TempGeneration

// Before a permanent or temporary allocation the ends may swap roles: only
// when the temporary end holds no temporary memory and has more head-room.
void Hunk_SwapIfRoomier() {
    // Swapping while temporary blocks are live would put permanent memory on top of them.
    if (hunkTemporary->temp != hunkTemporary->permanent) {
        return;
    }
    // Head-room is the old temporary peak minus permanent use, and may be negative. After a first
    // 1024-byte permanent block at the low end with no temporary use, low has 0 - 1024 = -1024 and
    // high has 0, so the next h_dontcare allocation moves to the high end.
    if (hunkTemporary->tempHighwater - hunkTemporary->permanent >
        hunkPermanent->tempHighwater - hunkPermanent->permanent) {
        hunkEnd_t *swap = hunkTemporary;
        hunkTemporary = hunkPermanent;
        hunkPermanent = swap;
    }
}

void Hunk_MemInfo_f() {
    Z_PrintDetails();
    Com_PrintMessage("%8i bytes total hunk\n", hunkTotal);
    Com_PrintMessage("%8i bytes total zone\n", 0);  // the zone grows on demand: it has no total
    Com_PrintMessage("\n");
    const struct {
        const hunkEnd_t *end;
        const char *name;
    } ends[2] = {{&hunkLow, "low"}, {&hunkHigh, "high"}};
    int32_t unused = 0;
    for (const auto &e : ends) {
        Com_PrintMessage("%8i %s mark\n", e.end->mark, e.name);
        Com_PrintMessage("%8i %s permanent\n", e.end->permanent, e.name);
        if (e.end->temp != e.end->permanent) {
            Com_PrintMessage("%8i %s temp\n", e.end->temp, e.name);
        }
        Com_PrintMessage("%8i %s tempHighwater\n", e.end->tempHighwater, e.name);
        Com_PrintMessage("\n");
        // An end whose permanent use has passed its temporary peak adds nothing, instead of a
        // negative amount.
        if (e.end->tempHighwater > e.end->permanent) {
            unused += e.end->tempHighwater - e.end->permanent;
        }
    }
    Com_PrintMessage("%8i total hunk in use\n", hunkLow.permanent + hunkHigh.permanent);
    Com_PrintMessage("%8i unused highwater\n", unused);
    Com_PrintMessage("\n");
    Com_PrintMessage("        %8i bytes in dynamic botlib\n", 0);
    Com_PrintMessage("        %8i bytes in dynamic renderer\n", 0);
}

}  // namespace

bool Hunk_Exists() {
    return hunkBase != nullptr;
}

void Hunk_Startup() {
    if (FS_LoadStack() != 0) {
        Com_RaiseError(ERR_FATAL, "Hunk initialization failed. File system load stack not zero");
    }
    const consoleVar_t *megs = Cvar_Get("com_hunkMegs", "45", CVAR_ARCHIVE | CVAR_LATCH);
    const consoleVar_t *dedicated = Cvar_Find("dedicated");
    const bool isDedicated = dedicated && dedicated->integer;
    const int minimum = isDedicated ? 20 : 45;
    int useMegs = megs->integer;
    if (useMegs < minimum) {
        useMegs = minimum;
        if (isDedicated) {
            Com_PrintMessage("Minimum com_hunkMegs for a dedicated server is %i, allocating %i megs.\n",
                             minimum, minimum);
        } else {
            Com_PrintMessage("Minimum com_hunkMegs is %i, allocating %i megs.\n", minimum, minimum);
        }
    }
    // Very large values would overflow the 32-bit byte counts of the ends.
    if (useMegs > 2047) {
        // 2047 MB is 2146435072 bytes and still fits in int32_t; 2048 MB would be 2147483648, one
        // too many.
        useMegs = 2047;
    }
    const int32_t size = useMegs * 1024 * 1024;
    // The 31 spare bytes let the base be rounded up to a multiple of 32 with `size` usable bytes
    // left behind it. free() needs the unrounded pointer, which is why both are kept.
    hunkAllocation = static_cast<unsigned char *>(calloc(size_t(size) + 31, 1));
    if (!hunkAllocation) {
        Com_RaiseError(ERR_FATAL, "Hunk data failed to allocate %i megs", size / (1024 * 1024));
    }
    hunkBase = reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(hunkAllocation) + 31) &
                                                 ~uintptr_t(31));
    hunkTotal = size;
    Hunk_Clear();
    Cmd_AddCommand("meminfo", Hunk_MemInfo_f);
}

void Hunk_Release() {
    ++tempGeneration;
    free(hunkAllocation);
    hunkAllocation = nullptr;
    hunkBase = nullptr;
    hunkTotal = 0;
    memset(&hunkLow, 0, sizeof(hunkLow));
    memset(&hunkHigh, 0, sizeof(hunkHigh));
    hunkPermanent = &hunkLow;
    hunkTemporary = &hunkHigh;
}

void Hunk_Clear() {
    // Holders of temporary blocks compare generations, so this tells them that their blocks are
    // gone and must not be freed.
    ++tempGeneration;
    // The modules' memory is about to go.
    CL_UnloadCGame(0);
    CL_UnloadUI();
    SV_ShutdownGameModule();
    CL_CloseAllVideos();  // their frames and files go with it
    memset(&hunkLow, 0, sizeof(hunkLow));
    memset(&hunkHigh, 0, sizeof(hunkHigh));
    hunkPermanent = &hunkLow;
    hunkTemporary = &hunkHigh;
    Com_PrintMessage("Hunk_Clear: reset the hunk ok\n");
    VM_ReleaseAll();
}

void *Hunk_Alloc(int32_t size, int32_t preference) {
    if (!hunkBase) {
        Com_RaiseError(ERR_FATAL, "Hunk_Alloc: Hunk memory system not initialized");
    }
    if (preference == h_dontcare) {
        // A preference is only a request: if Hunk_SwapIfRoomier declines, the block comes from the
        // current permanent end, even when the caller named the other one.
        Hunk_SwapIfRoomier();
    } else if (preference == h_low && hunkPermanent != &hunkLow) {
        Hunk_SwapIfRoomier();
    } else if (preference == h_high && hunkPermanent != &hunkHigh) {
        Hunk_SwapIfRoomier();
    }
    if (size < 0) {
        Com_RaiseError(ERR_DROP, "Hunk_Alloc failed on %i", size);
    }
    // Rounds up to a multiple of 32 (1 gives 32, 33 gives 64) in 64 bits, so a size near the
    // int32_t limit cannot wrap before the room check. A size of 0 stays 0 and reserves nothing.
    const int64_t rounded = (int64_t(size) + 31) & ~int64_t(31);
    // Each temp already includes that end's permanent bytes, so this sum covers live temporary
    // blocks too.
    if (int64_t(hunkLow.temp) + hunkHigh.temp + rounded > hunkTotal) {
        Com_RaiseError(ERR_DROP, "Hunk_Alloc failed on %i", int32_t(rounded));
    }
    const int32_t bytes = int32_t(rounded);
    unsigned char *block;
    if (hunkPermanent == &hunkLow) {
        block = hunkBase + hunkLow.permanent;
        hunkLow.permanent += bytes;
    } else {
        // The high end grows downward, so the count is raised first and the block starts at the
        // new lower edge.
        hunkHigh.permanent += bytes;
        block = hunkBase + hunkTotal - hunkHigh.permanent;
    }
    // The permanent end holds no temporary blocks; keeping both counts equal is what lets a later
    // swap recognise that.
    hunkPermanent->temp = hunkPermanent->permanent;
    // The room may have held temporary blocks or data from before a reset, neither of which is
    // cleared when given up.
    memset(block, 0, size_t(bytes));
    return block;
}

void *Hunk_AllocateTempMemory(int32_t size) {
    // Hunk_FreeTempMemory makes the same test on hunkBase, so a block must be freed in the state
    // it was allocated in: zone blocks before the hunk starts, hunk blocks while it exists.
    if (!hunkBase) {
        return Z_Malloc(size, TAG_HUNK, true);
    }
    Hunk_SwapIfRoomier();
    if (size < 0) {
        Com_RaiseError(ERR_DROP, "Hunk_AllocateTempMemory: failed on %i", size);
    }
    // The size is rounded up to 4 and the 8-byte header added: 5 bytes take 8 + 8 = 16. Unlike
    // permanent blocks, these are neither 32-byte aligned nor cleared.
    const int64_t blockSize = ((int64_t(size) + 3) & ~int64_t(3)) + int64_t(sizeof(hunkTempHeader_t));
    if (int64_t(hunkPermanent->permanent) + hunkTemporary->temp + blockSize > hunkTotal) {
        Com_RaiseError(ERR_DROP, "Hunk_AllocateTempMemory: failed on %i", int32_t(blockSize));
    }
    unsigned char *at;
    if (hunkTemporary == &hunkLow) {
        at = hunkBase + hunkLow.temp;
        hunkLow.temp += int32_t(blockSize);
    } else {
        hunkHigh.temp += int32_t(blockSize);
        at = hunkBase + hunkTotal - hunkHigh.temp;
    }
    if (hunkTemporary->temp > hunkTemporary->tempHighwater) {
        hunkTemporary->tempHighwater = hunkTemporary->temp;
    }
    hunkTempHeader_t header = {HUNK_MAGIC, int32_t(blockSize)};
    memcpy(at, &header, sizeof(header));
    return at + sizeof(hunkTempHeader_t);
}

void Hunk_FreeTempMemory(void *block) {
    if (!hunkBase) {
        Z_Free(block);
        return;
    }
    unsigned char *at = static_cast<unsigned char *>(block) - sizeof(hunkTempHeader_t);
    hunkTempHeader_t header;
    memcpy(&header, at, sizeof(header));
    if (header.magic != HUNK_MAGIC) {
        Com_RaiseError(ERR_FATAL, "Hunk_FreeTempMemory: bad magic");
    }
    // Marked before the position test, so a block freed out of order also counts as freed.
    header.magic = HUNK_FREE_MAGIC;
    memcpy(at, &header, sizeof(header));
    if (hunkTemporary == &hunkLow) {
        // The last low block begins its own size below the top of the stack; the last high block
        // begins exactly at the stack's edge, so that test needs no size.
        if (at == hunkBase + hunkLow.temp - header.size) {
            hunkLow.temp -= header.size;
            return;
        }
    } else if (at == hunkBase + hunkTotal - hunkHigh.temp) {
        hunkHigh.temp -= header.size;
        return;
    }
    // The room of a block freed out of order is not recovered when later blocks go. It stays
    // taken, and blocks a swap of the ends, until the temporary memory is dropped or the hunk is
    // reset.
    Com_PrintMessage("Hunk_FreeTempMemory: not the final block\n");
}

void Hunk_DropTempMemory() {
    ++tempGeneration;
    if (hunkBase) {
        hunkTemporary->temp = hunkTemporary->permanent;
    }
}

void Hunk_MarkLevel() {
    hunkLow.mark = hunkLow.permanent;
    hunkHigh.mark = hunkHigh.permanent;
}

void Hunk_ResetToMark() {
    ++tempGeneration;
    // With temp equal to permanent at both ends, either may take either role afterwards, so the
    // current roles can stay.
    hunkLow.permanent = hunkLow.temp = hunkLow.mark;
    hunkHigh.permanent = hunkHigh.temp = hunkHigh.mark;
}

bool Hunk_HasMark() {
    return hunkLow.mark != 0 || hunkHigh.mark != 0;
}

uint32_t Hunk_TempGeneration() {
    return tempGeneration;
}

int32_t Hunk_FreeBytes() {
    auto larger = [](int32_t a, int32_t b) { return a > b ? a : b; };
    // temp already contains permanent, so adding both would count bytes twice. With a total of
    // 100, low at 30/30 and high at 10/25 (permanent/temp), 100 - 30 - 25 = 45 bytes are free.
    return hunkTotal - larger(hunkLow.permanent, hunkLow.temp) - larger(hunkHigh.permanent, hunkHigh.temp);
}
