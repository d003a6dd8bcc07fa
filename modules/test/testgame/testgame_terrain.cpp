/*
 * Gathers the keys of one spawning entity at a time into shared state and, when that entity proves
 * to be a terrain, registers it with the host and reports a hash of its traced heights. The caller
 * must reset first, then go through start, keys and done for each entity, since the last step
 * reads what the keys left behind. Client ground traces then rely on the landscape count and top
 * height that registration leaves.
 */
#include "modules/test/testgame/testgame_terrain.h"
#include "modules/test/testgame/testgame_rmg.h"

#include "modules/game_shared.h"
#include "modules/test/test_game_exports.h"
#include "modules/test/test_terrain.h"

#include <cmath>

namespace {

constexpr int kMaxTerrains = 31;
constexpr int kSolid = 1;

testTerrain_t reading;  // the entity being spawned
int terrainCount;
float groundTop;  // above every registered landscape

void Trace(dzSyscall_t sys, testTrace_t *tr, const float from[3], const float to[3], int pass) {
    TestSyscall(sys, G_TRACE, tr, from, nullptr, nullptr, to, pass, kSolid);
}

}  // namespace

void TGM_TerrainReset() {
    TestTerrain_Start(&reading);
    terrainCount = 0;
    groundTop = -1e9f;
}

void TGM_TerrainEntityStart() {
    TestTerrain_Start(&reading);
}

void TGM_TerrainKey(const char *key, const char *value) {
    TestTerrain_AddKey(&reading, key, value);
}

void TGM_TerrainEntityDone(dzSyscall_t sys, const char *classname) {
    if (strcmp(classname, "terrain") != 0 || terrainCount >= kMaxTerrains) {
        return;
    }
    testTerrain_t &t = reading;
    const bool sized = TestTerrain_Finish(&t, terrainCount + 1);
    // The host refuses entity values it cannot build with a drop error.
    t.id = int(TestSyscall(sys, G_CM_REGISTER_TERRAIN, t.info));
    TGM_RmgStart(sys, t.id);  // a random map builds its mission into the ground first
    ++terrainCount;
    // Raised before the size check, so an unsized terrain counts too. A top at 512 gives 576, and
    // the starting -1e9 gives way to the first landscape.
    groundTop = std::fmax(groundTop, t.maxs[2] + 64);
    if (!sized) {
        TestTerrain_Report(sys, G_PRINT, "TGM", "terrain id=%d unsized", t.id);
        return;
    }
    const uint32_t hash = TestTerrain_HeightHash(&t, [sys](testTrace_t *tr, const float *a, const float *b) {
        Trace(sys, tr, a, b, ENTITYNUM_NONE);
    });
    TestTerrain_Report(sys, G_PRINT, "TGM", "terrain id=%d patches=%d,%d hash=%u", t.id, t.patchesX, t.patchesY,
                       hash);
}

bool TGM_TerrainGround(dzSyscall_t sys, int client, float origin[3], bool fromTop) {
    if (!terrainCount) {
        return false;
    }
    // A step up of up to 64 units, then down as far as the ground lies.
    const float from[3] = {origin[0], origin[1], fromTop ? groundTop : origin[2] + 64};
    // With z at 100 and no drop from the top, the trace runs from 164 down to -65372.
    const float to[3] = {origin[0], origin[1], from[2] - 65536};
    testTrace_t tr;
    memset(&tr, 0, sizeof tr);
    Trace(sys, &tr, from, to, client);
    // A miss, or a start inside solid, leaves the height as it was.
    if (tr.fraction < 1 && !tr.startSolid) {
        origin[2] = tr.endPos[2];
    }
    if (!TestSyscall(sys, G_CVAR_INTEGER_VALUE, "tm_quiet")) {
        TestTerrain_Report(sys, G_PRINT, "TGM", "ground client=%d x=%g y=%g z=%g", client, double(origin[0]),
                           double(origin[1]), double(origin[2]));
    }
    // True even when the trace met no ground: it tells only that a landscape is registered.
    return true;
}
