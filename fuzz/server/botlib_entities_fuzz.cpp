// Feeds arbitrary bytes to the bot library's map-entity reader as a map's
// entity text, reads every key of every entity in each form, and runs the
// weapon-jump marking over a small world. Beyond "no crash, no overflow" it
// checks that value copies stay terminated within their buffer and that only
// areas 1..3 of the world are ever marked.
#include "fuzz/server/botlib_fuzz_imports.h"
#include "server/botlib/be_aas_reach.h"
#include "server/botlib/botlib_local.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

int32_t areaFlags[5];
const int32_t areaContents[4] = {AREACONTENTS_JUMPPAD, 0, AREACONTENTS_JUMPPAD, 0};

void Trace(botTrace_t *trace, const float *start, const float *, const float *, const float *end) {
    trace->startsolid = start[0] > 0;
    memcpy(trace->endpos, end, sizeof trace->endpos);
}

// Any point: an area number that may lie outside the world, as a buggy navigation world could give.
int BestArea(float *origin, const float *, const float *) {
    const float y = origin[1];
    return (y > -100 && y < 100) ? int(y) % 8 - 2 : -1;
}

const aasNavigationWorld_t world = {4, areaFlags, areaContents, Trace, BestArea};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    botlibFuzz::Install();
    const std::string text(reinterpret_cast<const char *>(data), size);
    AAS_LoadMapEntities(text.c_str());
    for (int ent = AAS_NextMapEntity(0), count = 0; ent && count < 5000; ent = AAS_NextMapEntity(ent), ++count) {
        for (const char *key : {"classname", "origin", "spawnflags", ""}) {
            char value[6];
            memset(value, 'x', sizeof value);
            AAS_MapEntityValue(ent, key, value, 5);
            if (value[5] != 'x' || strnlen(value, 5) == 5) {
                botlibFuzz::Fail("map entity value beyond its buffer");
            }
            float v[3];
            float f;
            int n;
            AAS_MapEntityVector(ent, key, v);
            AAS_MapEntityFloat(ent, key, &f);
            AAS_MapEntityInt(ent, key, &n);
        }
    }
    memset(areaFlags, 0, sizeof areaFlags);
    AAS_SetNavigationWorld(&world);
    AAS_MarkWeaponJumpAreas();
    AAS_SetNavigationWorld(nullptr);
    if ((areaFlags[0] | areaFlags[4]) != 0) {
        botlibFuzz::Fail("an area outside 1..3 was marked");
    }
    AAS_FreeMapEntities();
    return 0;
}
