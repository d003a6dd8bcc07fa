#include "modules/test/testcgame/testcgame_terrain.h"
#include "modules/test/testcgame/testcgame_rmg.h"

#include "modules/cgame_shared.h"
#include "modules/test/test_game_exports.h"
#include "modules/test/test_terrain.h"

namespace {

constexpr int kMaxTerrains = 31;
constexpr int kSolid = 1;

void Register(dzSyscall_t sys, testTerrain_t *t, int ordinal) {
    const bool sized = TestTerrain_Finish(t, ordinal);
    // The host refuses entity values it cannot build with a drop error.
    t->id = int(TestSyscall(sys, CG_CM_REGISTER_TERRAIN, t->info));
    CGT_RmgStart(sys, t->id, t->info);  // a random map builds its mission into the ground first
    if (!sized) {
        TestTerrain_Report(sys, CG_PRINT, "CGT", "terrain id=%d unsized", t->id);
        return;
    }
    const intptr_t model = TestSyscall(sys, CG_CM_INLINEMODEL, t->model);
    const uint32_t hash = TestTerrain_HeightHash(t, [sys, model](testTrace_t *tr, const float *a, const float *b) {
        TestSyscall(sys, CG_CM_BOXTRACE, tr, a, b, nullptr, nullptr, model, kSolid);
    });
    TestTerrain_Report(sys, CG_PRINT, "CGT", "terrain id=%d patches=%d,%d hash=%u", t->id, t->patchesX,
                       t->patchesY, hash);
}

}  // namespace

void CGT_TerrainRegister(dzSyscall_t sys) {
    char token[1024];
    int count = 0;
    // Every "{ key value ... }" block. The reader starts over after its last
    // token, so a block cut short ends the walk.
    bool more = TestSyscall(sys, CG_GET_ENTITY_TOKEN, token, sizeof token) && !strcmp(token, "{");
    while (more) {
        testTerrain_t t;
        TestTerrain_Start(&t);
        bool terrain = false;
        char key[1024];
        for (;;) {
            if (!TestSyscall(sys, CG_GET_ENTITY_TOKEN, key, sizeof key) ||
                (strcmp(key, "}") != 0 && !TestSyscall(sys, CG_GET_ENTITY_TOKEN, token, sizeof token))) {
                return;
            }
            if (!strcmp(key, "}")) {
                break;
            }
            terrain = terrain || (!strcmp(key, "classname") && !strcmp(token, "terrain"));
            TestTerrain_AddKey(&t, key, token);
        }
        if (terrain && count < kMaxTerrains) {
            Register(sys, &t, ++count);
        }
        more = TestSyscall(sys, CG_GET_ENTITY_TOKEN, token, sizeof token) && !strcmp(token, "{");
    }
}
