// The tagged zone: every block carries a guarded head and tail, belongs to one
// zoneTag_t and is counted per tag so "zone_stats" and "zone_details" can say
// who uses how much.
//
// [SECTION] block layout
// A block is head (32 bytes on this 64-bit platform), the caller's data, and a
// 4-byte tail magic. Heads hang in one doubly linked list behind a static head.
#include "core/zone.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "sys/sys.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t ZONE_MAGIC = 0x21436587;

struct zoneBlockHeader_t {
    uint32_t magic;
    int32_t tag;   // zoneTag_t
    int32_t size;  // the caller's byte count
    int32_t pad;   // keeps the pointers and the data 8-byte aligned
    zoneBlockHeader_t *next;
    zoneBlockHeader_t *prev;
};
static_assert(sizeof(zoneBlockHeader_t) == 32, "zone head layout");

constexpr int32_t ZONE_OVERHEAD = int32_t(sizeof(zoneBlockHeader_t) + sizeof(uint32_t));

struct zoneStats_t {
    int32_t blocks;
    int32_t bytes;
    int32_t peakBytes;
    int32_t tagBytes[TAG_COUNT];
    int32_t tagBlocks[TAG_COUNT];
    int64_t allocations;
};

// A static block: head, then the caller's bytes, then the tail.
template <size_t N>
struct staticBlock_t {
    zoneBlockHeader_t head;
    char data[N];
    uint32_t tail;
};

const char *const zoneTagNames[TAG_COUNT + 1] = {
    "ALL", "BOTLIB", "BOTGAME", "CLIENTS", "DOWNLOAD", "UNKNOWN", "HUNK", "HUNKALLOC",
    "EVENT", "FILESYS", "GENERAL", "VESK2", "CLIPBOARD", "LISTFILES", "STRING", "RENDERER",
    "AMBIENTSET", "GAME", "SAVEGAME", "STATIC", "SMALL", "MODEL", "MODEL_MD3", "MODEL_MD4",
    "MODEL_VKM", "MODEL_VKA", "QUILLET", "SHADERTEXT", "SND_MP3STREAMHDR", "SND_DYNAMICMUSIC",
    "SND_RAWDATA", "TEMP_WORKSPACE", "TEXTPOOL", "FX_PARSER", "IMAGE_T", "BSP",
    "BSP_DISKIMAGE", "VM", "GRIDMESH", "GORE", "CM_TERRAIN_TEMP", "CM_TERRAIN", "TEMP_IMAGE",
    "RESAMPLE", "TEXMOD", "R_TERRAIN", "TERRAIN", "SOUNDSET", "R_BSP", "COUNT",
};

zoneBlockHeader_t zoneHead = {0, 0, 0, 0, &zoneHead, &zoneHead};
zoneStats_t zoneStats;
consoleVar_t *com_validateZone;

// Zero-length requests all share one block; so do copies of "" and "0".."9".
struct zeroBlock_t {
    zoneBlockHeader_t head;
    uint32_t tail;
};
zeroBlock_t zeroBlock = {{ZONE_MAGIC, TAG_STATIC, 0, 0, nullptr, nullptr}, ZONE_MAGIC};

staticBlock_t<2> staticTexts[11] = {
#define ZT(s) {{ZONE_MAGIC, TAG_STATIC, 2, 0, nullptr, nullptr}, s, ZONE_MAGIC}
    ZT(""), ZT("0"), ZT("1"), ZT("2"), ZT("3"), ZT("4"), ZT("5"), ZT("6"), ZT("7"), ZT("8"), ZT("9"),
#undef ZT
};

zoneBlockHeader_t *Z_HeadOf(void *block) {
    return reinterpret_cast<zoneBlockHeader_t *>(static_cast<char *>(block) - sizeof(zoneBlockHeader_t));
}

uint32_t Z_TailOf(const zoneBlockHeader_t *head) {
    uint32_t tail;
    memcpy(&tail, reinterpret_cast<const char *>(head + 1) + head->size, sizeof(tail));
    return tail;
}

void Z_Unlink(zoneBlockHeader_t *head) {
    head->prev->next = head->next;
    head->next->prev = head->prev;
}

void Z_Uncount(const zoneBlockHeader_t *head) {
    zoneStats.blocks--;
    zoneStats.bytes -= head->size;
    if (head->tag >= 0 && head->tag < TAG_COUNT) {
        zoneStats.tagBytes[head->tag] -= head->size;
        zoneStats.tagBlocks[head->tag]--;
    }
}

void Z_PrintStats() {
    const float toMB = 1.0f / 1048576.0f;
    Com_PrintMessage("\nThe zone is using %d bytes (%.2fMB) in %d memory blocks\n", zoneStats.bytes,
                     double(float(zoneStats.bytes) * toMB), zoneStats.blocks);
    Com_PrintMessage("The zone peaked at %d bytes (%.2fMB)\n", zoneStats.peakBytes,
                     double(float(zoneStats.peakBytes) * toMB));
}

}  // namespace

// [SECTION] reports

static void Z_Stats_f() {
    Z_PrintStats();
}

void Z_PrintDetails() {
    static const char rule[] =
        "---------------------------------------------------------------------------\n";
    Com_PrintMessage("%s", rule);
    Com_PrintMessage("%20s %9s\n", "Zone Tag", "Bytes");
    Com_PrintMessage("%20s %9s\n", "--------", "-----");
    for (int tag = 0; tag < TAG_COUNT; ++tag) {
        const int32_t bytes = zoneStats.tagBytes[tag];
        const int32_t blocks = zoneStats.tagBlocks[tag];
        if (!blocks) {
            continue;
        }
        const float mb = float(bytes) / 1048576.0f;
        const int whole = int(mb);
        const int hundredths = int((mb - float(whole)) * 100.0f);
        Com_PrintMessage("%20s %9d (%2d.%02dMB) in %6d blocks (%9d average)\n", zoneTagNames[tag],
                         bytes, whole, hundredths, blocks, bytes / blocks);
    }
    Com_PrintMessage("%s", rule);
    Z_PrintStats();
}

static void Z_Details_f() {
    Z_PrintDetails();
}

// [SECTION] allocation

void Z_Validate() {
    for (zoneBlockHeader_t *h = zoneHead.next; h != &zoneHead; h = h->next) {
        if (h->magic != ZONE_MAGIC) {
            Com_RaiseError(ERR_FATAL, "Z_Validate(): Corrupt zone header!");
        }
        if (Z_TailOf(h) != ZONE_MAGIC) {
            Com_RaiseError(ERR_FATAL, "Z_Validate(): Corrupt zone tail!");
        }
    }
}

void *Z_Malloc(int32_t size, zoneTag_t tag, bool zeroFill) {
    if (size == 0) {
        return &zeroBlock.head + 1;
    }
    if (size < 0) {
        Com_RaiseError(ERR_FATAL, "Z_Malloc(): Failed to malloc %d bytes!", size);
    }
    auto *head = static_cast<zoneBlockHeader_t *>(malloc(size_t(size) + ZONE_OVERHEAD));
    if (!head) {
        Com_RaiseError(ERR_FATAL, "Z_Malloc(): Failed to malloc %d bytes!", size);
    }
    head->magic = ZONE_MAGIC;
    head->tag = tag;
    head->size = size;
    head->pad = 0;
    head->next = zoneHead.next;
    head->prev = &zoneHead;
    zoneHead.next->prev = head;
    zoneHead.next = head;
    const uint32_t tail = ZONE_MAGIC;
    memcpy(reinterpret_cast<char *>(head + 1) + size, &tail, sizeof(tail));

    zoneStats.allocations++;
    zoneStats.blocks++;
    zoneStats.bytes += size;
    if (tag >= 0 && tag < TAG_COUNT) {
        zoneStats.tagBytes[tag] += size;
        zoneStats.tagBlocks[tag]++;
    }
    if (zoneStats.bytes > zoneStats.peakBytes) {
        zoneStats.peakBytes = zoneStats.bytes;
    }

    if (com_validateZone && com_validateZone->integer) {
        Z_Validate();
    }
    if (zeroFill) {
        memset(head + 1, 0, size_t(size));
    }
    return head + 1;
}

void *Z_MallocSmall(int32_t size) {
    return Z_Malloc(size, TAG_SMALL, false);
}

void Z_Free(void *block) {
    if (!block) {
        return;
    }
    zoneBlockHeader_t *head = Z_HeadOf(block);
    if (head->tag == TAG_STATIC) {
        return;
    }
    if (head->magic != ZONE_MAGIC) {
        Com_RaiseError(ERR_FATAL, "Z_Free(): Corrupt zone header!");
    }
    if (Z_TailOf(head) != ZONE_MAGIC) {
        Com_RaiseError(ERR_FATAL, "Z_Free(): Corrupt zone tail!");
    }
    Z_Uncount(head);
    Z_Unlink(head);
    free(head);
}

int32_t Z_Size(void *block) {
    zoneBlockHeader_t *head = Z_HeadOf(block);
    if (head->magic != ZONE_MAGIC) {
        Com_RaiseError(ERR_FATAL, "Z_Size(): Not a valid zone header!");
    }
    if (head->tag == TAG_STATIC) {
        return 0;
    }
    return head->size;
}

int64_t Z_AllocationCount() {
    return zoneStats.allocations;
}

int32_t Z_TagBytes(zoneTag_t tag) {
    if (tag < 0 || tag >= TAG_COUNT) {
        return 0;
    }
    return zoneStats.tagBytes[tag];
}

void Z_FreeTag(zoneTag_t tag) {
    zoneBlockHeader_t *h = zoneHead.next;
    while (h != &zoneHead) {
        zoneBlockHeader_t *next = h->next;
        if (h->tag != TAG_STATIC && (tag == TAG_ALL || h->tag == tag)) {
            Z_Uncount(h);
            Z_Unlink(h);
            free(h);
        }
        h = next;
    }
}

char *Z_CopyText(const char *text) {
    if (!text[0]) {
        return staticTexts[0].data;
    }
    if (text[0] >= '0' && text[0] <= '9' && !text[1]) {
        return staticTexts[1 + text[0] - '0'].data;
    }
    const size_t len = strlen(text);
    char *copy = static_cast<char *>(Z_MallocSmall(int32_t(len + 1)));
    memcpy(copy, text, len + 1);
    return copy;
}

// [SECTION] start-up and shutdown

void Z_Startup() {
    Com_PrintMessage("Initialising zone memory .....\n");
    memset(&zoneStats, 0, sizeof(zoneStats));
    zoneHead.magic = ZONE_MAGIC;
    com_validateZone = Cvar_Get("com_validateZone", "0", 0);
    Cmd_AddCommand("zone_stats", Z_Stats_f);
    Cmd_AddCommand("zone_details", Z_Details_f);
}

void Z_ReleaseAll() {
    Com_PrintMessage("Shutting down zone memory .....\n");
    Cmd_DeleteCommand("zone_stats");
    Cmd_DeleteCommand("zone_details");
    if (zoneStats.blocks) {
        Com_PrintMessage("Automatically freeing %d blocks making up %d bytes\n", zoneStats.blocks,
                         zoneStats.bytes);
        Z_FreeTag(TAG_ALL);
    }
    com_validateZone = nullptr;
}

void Com_TouchMemory() {
    const int32_t start = Sys_ClockMilliseconds(0);
    if (com_validateZone && com_validateZone->integer) {
        Z_Validate();
    }
    // Reading every block brings the pages in before a level starts.
    volatile uint32_t sum = 0;
    for (zoneBlockHeader_t *h = zoneHead.next; h != &zoneHead; h = h->next) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(h + 1);
        for (int32_t i = 0; i < h->size; i += 64) {
            sum = sum + p[i];
        }
    }
    Com_PrintMessage("Com_TouchMemory: %i msec\n", Sys_ClockMilliseconds(0) - start);
}

// [SECTION] copy and fill

void Com_CopyBytes(void *dest, const void *src, size_t count) {
    if (count) {
        Com_PrefetchBytes(src, int(count < 4096 ? count : 4096), 0);
        memcpy(dest, src, count);
    }
}

void Com_FillBytes(void *dest, int value, size_t count) {
    memset(dest, value, count);
}

void Com_FillWords(void *dest, uint32_t value, size_t count) {
    auto *w = static_cast<unsigned char *>(dest);
    for (size_t i = 0; i < count; ++i) {
        memcpy(w + i * 4, &value, 4);
    }
}

int Com_CompareBytes(const void *a, const void *b, size_t count) {
    return memcmp(a, b, count) == 0 ? 1 : 0;
}

void Com_PrefetchBytes(const void *address, int count, int kind) {
    if (kind != 0 && kind != 2) {
        return;
    }
    if (count > 4096) {
        count = 4096;
    }
    const char *p = static_cast<const char *>(address);
    for (int i = 0; i < count; i += 32) {
        __builtin_prefetch(p + i, 0, 3);
    }
}
