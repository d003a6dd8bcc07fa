#include "modules/test/testcgame/testcgame_decoration.h"

#include "modules/cgame_shared.h"
#include "modules/test/test_game_exports.h"
#include "modules/test/test_terrain.h"

#include <cstring>

namespace {

// What the random-mission call's decoration handed over for the landscape.
int decorations;
uint32_t decorationHash = 2166136261u;

// FNV-1a over the bytes of each model record: the same models in the same
// order at the same places give the same value on every client.
void HashBytes(const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) {
        decorationHash = (decorationHash ^ bytes[i]) * 16777619u;
    }
}

}  // namespace

void CGT_TerrainDecorate(dzSyscall_t sys, int id, const char *info) {
    TestSyscall(sys, CG_RE_INIT_RENDERER_TERRAIN, info);
    TestTerrain_Report(sys, CG_PRINT, "CGT", "decoration id=%d count=%d hash=%u", id, decorations, decorationHash);
    // The next landscape counts afresh.
    decorations = 0;
    decorationHash = 2166136261u;
}

void CGT_DecorationAdd(const int32_t *sharedBuffer) {
    cgSharedDecoration_t model;
    memcpy(&model, sharedBuffer, sizeof model);
    model.name[sizeof model.name - 1] = '\0';
    HashBytes(model.name, strlen(model.name));
    HashBytes(model.origin, sizeof model.origin + sizeof model.angles + sizeof model.scale);
    ++decorations;
}
