// The tagged zone: every block carries a guarded head and tail, belongs to one
// zoneTag_t and is counted per tag so "zone_stats" and "zone_details" can say
// who uses how much.
//
// [SECTION] block layout
// A block is head (32 bytes on this 64-bit platform), the caller's data, and a
// 4-byte tail magic. Heads hang in one doubly linked list behind a static head.
//
// [SECTION] recycling
// Freed blocks up to 64 KB are kept by size class (16-byte steps to 1 KB, then
// eight classes per doubling) and handed out again before the system heap is
// asked, up to ZONE_KEEP_BYTES in all. A kept block is off the list and out of
// the counts, its head says ZONE_FREE_MAGIC so a second free of it is caught
// as a corrupt header, and under AddressSanitizer its data is poisoned until
// reused (the head stays readable: it holds the chain of kept blocks).
#include "core/zone.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "sys/sys.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZONE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZONE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZONE_POISON(p, n) ((void)(p), (void)(n))
#define ZONE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint32_t ZONE_MAGIC = 0x21436587;
constexpr uint32_t ZONE_FREE_MAGIC = 0x7A6F6E66;  // a kept block, not in use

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

// Size classes of whole blocks (head, data and tail).
constexpr int ZONE_SMALL_CLASSES = 64;      // 16, 32, .. 1024 bytes
constexpr int ZONE_STEPS_PER_DOUBLING = 8;
constexpr int ZONE_CLASS_LIMIT_LOG2 = 16;   // larger blocks go straight back to the heap
constexpr int ZONE_CLASSES = ZONE_SMALL_CLASSES + (ZONE_CLASS_LIMIT_LOG2 - 10) * ZONE_STEPS_PER_DOUBLING;
constexpr size_t ZONE_KEEP_BYTES = size_t(4) << 20;
constexpr int ZONE_KEEP_PER_CLASS = 512;

// The class of a block of `total` bytes, or -1 when it is not kept.
inline int Z_ClassOf(size_t total) {
    if (total <= 1024) {
        return int((total + 15) >> 4) - 1;
    }
    if (total > (size_t(1) << ZONE_CLASS_LIMIT_LOG2)) {
        return -1;
    }
    const int e = int(std::bit_width(total - 1)) - 1;  // 2^e < total <= 2^(e+1)
    const size_t step = size_t(1) << (e - 3);
    const int sub = int((total - 1 - (size_t(1) << e)) / step);
    return ZONE_SMALL_CLASSES + (e - 10) * ZONE_STEPS_PER_DOUBLING + sub;
}

// The bytes a block of the class is allocated with: the largest total it holds.
inline size_t Z_ClassBytes(int cls) {
    if (cls < ZONE_SMALL_CLASSES) {
        return size_t(cls + 1) << 4;
    }
    const int e = 10 + (cls - ZONE_SMALL_CLASSES) / ZONE_STEPS_PER_DOUBLING;
    const int sub = (cls - ZONE_SMALL_CLASSES) % ZONE_STEPS_PER_DOUBLING;
    return (size_t(1) << e) + size_t(sub + 1) * (size_t(1) << (e - 3));
}

struct zoneKept_t {
    zoneBlockHeader_t *first[ZONE_CLASSES];  // chained through `next`
    int32_t count[ZONE_CLASSES];
    size_t bytes;
};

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
zoneKept_t zoneKept;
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

// Gives a block that is off the list and out of the counts back: kept for
// reuse when its class has room, else to the system heap.
void Z_Release(zoneBlockHeader_t *head) {
    const int cls = Z_ClassOf(size_t(head->size) + ZONE_OVERHEAD);
    if (cls >= 0 && zoneKept.count[cls] < ZONE_KEEP_PER_CLASS &&
        zoneKept.bytes + Z_ClassBytes(cls) <= ZONE_KEEP_BYTES) {
        head->magic = ZONE_FREE_MAGIC;
        head->next = zoneKept.first[cls];
        head->prev = nullptr;
        zoneKept.first[cls] = head;
        zoneKept.count[cls]++;
        zoneKept.bytes += Z_ClassBytes(cls);
        ZONE_POISON(head + 1, Z_ClassBytes(cls) - sizeof(*head));
        return;
    }
    if (cls >= 0) {
        ZONE_UNPOISON(head + 1, Z_ClassBytes(cls) - sizeof(*head));
    }
    free(head);
}

// A kept block of the class, or nullptr.
zoneBlockHeader_t *Z_TakeKept(int cls) {
    zoneBlockHeader_t *head = zoneKept.first[cls];
    if (!head) {
        return nullptr;
    }
    ZONE_UNPOISON(head + 1, Z_ClassBytes(cls) - sizeof(*head));
    zoneKept.first[cls] = head->next;
    zoneKept.count[cls]--;
    zoneKept.bytes -= Z_ClassBytes(cls);
    return head;
}

// Returns every kept block to the system heap.
void Z_DropKept() {
    for (int cls = 0; cls < ZONE_CLASSES; ++cls) {
        while (zoneBlockHeader_t *head = Z_TakeKept(cls)) {
            free(head);
        }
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
    const size_t total = size_t(size) + ZONE_OVERHEAD;
    const int cls = Z_ClassOf(total);
    zoneBlockHeader_t *head = cls >= 0 ? Z_TakeKept(cls) : nullptr;
    if (!head) {
        head = static_cast<zoneBlockHeader_t *>(malloc(cls >= 0 ? Z_ClassBytes(cls) : total));
    }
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
    if (cls >= 0) {
        // The rest of the class's bytes is nobody's: the sanitizer sees a write past the tail.
        ZONE_POISON(reinterpret_cast<char *>(head) + total, Z_ClassBytes(cls) - total);
    }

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
    Z_Release(head);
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
            Z_Release(h);
        }
        h = next;
    }
    if (tag == TAG_ALL) {
        Z_DropKept();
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
    Z_DropKept();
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
