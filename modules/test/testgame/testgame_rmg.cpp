/*
 * Hands a registered landscape to the host's mission builder, and on the spawn export reads the
 * entity text block by block, reporting one line for each. Nothing is spawned from these blocks:
 * six chosen values are kept just long enough to be printed.
 */
#include "modules/test/testgame/testgame_rmg.h"

#include "modules/game_shared.h"
#include "modules/test/test_game_exports.h"
#include "modules/test/test_terrain.h"

#include <cstdio>
#include <cstring>

void TGM_RmgStart(dzSyscall_t sys, int id) {
    TestSyscall(sys, G_RMG_INIT, id);
}

intptr_t TGM_RmgSpawnEntities(dzSyscall_t sys) {
    char token[1024];
    while (TestSyscall(sys, G_GET_ENTITY_TOKEN, token, sizeof token) && !strcmp(token, "{")) {
        char classname[64] = "", model[64] = "", origin[64] = "", angles[64] = "", filter[64] = "", team[64] = "";
        struct {
            const char *key;
            char *value;
        } wanted[] = {{"classname", classname}, {"bspmodel", model}, {"origin", origin},
                      {"angles", angles},       {"filter", filter},  {"teamfilter", team}};
        int keys = 0;
        for (;;) {
            char key[1024];
            TestSyscall(sys, G_GET_ENTITY_TOKEN, key, sizeof key);
            // An empty key ends the block just as the brace does, so text that stops early cannot
            // hold the loop here.
            if (!key[0] || !strcmp(key, "}")) {
                break;
            }
            TestSyscall(sys, G_GET_ENTITY_TOKEN, token, sizeof token);
            ++keys;
            for (auto &w : wanted) {
                if (!strcmp(key, w.key)) {
                    // At most 63 characters are kept, leaving the last of the 64 bytes for the
                    // terminator; a repeated key overwrites the earlier value.
                    const size_t n = strnlen(token, 63);
                    memcpy(w.value, token, n);
                    w.value[n] = '\0';
                }
            }
        }
        float x = 0, y = 0, z = 0, pitch = 0, yaw = 0, roll = 0;
        // Numbers that do not parse stay 0, so a block without an origin reports 0,0,0.
        sscanf(origin, "%f %f %f", &x, &y, &z);
        sscanf(angles, "%f %f %f", &pitch, &yaw, &roll);
        TestTerrain_Report(sys, G_PRINT, "TGM", "%s model=%s origin=%g,%g,%g yaw=%g filter=%s teamfilter=%s keys=%d",
                           classname, model, double(x), double(y), double(z), double(yaw), filter, team, keys);
    }
    return 0;
}
