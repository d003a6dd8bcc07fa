// Weapon-jump area marking (be_aas_reach.h).
#include "server/botlib/be_aas_reach.h"

#include "server/botlib/botlib_local.h"

#include <cstring>

namespace {

// Flags the areas of a navigation world that deserve weapon jumps. The world must be installed
// first and must outlive its use, as only its address is kept. The marking first takes the listed
// items from the loaded map entities, settles each on the floor and flags its best area, then
// flags the jump-pad areas.
const aasNavigationWorld_t *navigationWorld;

const char *const weaponJumpItems[BOT_WEAPONJUMP_ITEM_COUNT] = BOT_WEAPONJUMP_ITEMS;

bool IsWeaponJumpItem(const char *classname) {
    for (const char *name : weaponJumpItems) {
        if (!strcmp(classname, name)) {
            return true;
        }
    }
    return false;
}

// Area 0 is no area: it is neither marked nor counted.
int MarkArea(int area) {
    if (!navigationWorld || area <= 0 || area >= navigationWorld->numAreas) {
        return 0;
    }
    // An area flagged earlier still returns 1, so the printed total counts marks: two listed items
    // in one area add 2.
    navigationWorld->areaFlags[area] |= AREA_WEAPONJUMP;
    return 1;
}

}  // namespace

void AAS_SetNavigationWorld(const aasNavigationWorld_t *world) {
    navigationWorld = world;
}

int AAS_SettleOnFloor(float *point, const float *mins, const float *maxs) {
    if (!navigationWorld || !navigationWorld->Trace) {
        return 0;
    }
    const float end[3] = {point[0], point[1], point[2] - 100.0f};
    botTrace_t trace;
    memset(&trace, 0, sizeof trace);
    navigationWorld->Trace(&trace, point, mins, maxs, end);
    if (trace.startsolid) {
        return 0;
    }
    memcpy(point, trace.endpos, sizeof(float) * 3);
    return 1;
}

void AAS_MarkWeaponJumpAreas() {
    static const float mins[3] = {-15, -15, -15};
    static const float maxs[3] = {15, 15, 15};
    int count = 0;
    if (!navigationWorld) {
        botimport.Print(PRT_MESSAGE, "%d weapon jump areas\n", count);  // no areas to mark
        return;
    }
    // Relies on AAS_LoadMapEntities having run; with an empty list the first call returns 0 and
    // only jump pads are marked.
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        char classname[128];
        if (!AAS_MapEntityValue(ent, "classname", classname, sizeof classname) || !IsWeaponJumpItem(classname)) {
            continue;
        }
        float origin[3];
        if (!AAS_MapEntityVector(ent, "origin", origin)) {
            continue;
        }
        int spawnflags = 0;
        AAS_MapEntityInt(ent, "spawnflags", &spawnflags);
        // Suspended items skip the floor trace and keep their placed origin. A failed settle only
        // prints: the item goes on to the area lookup from its unchanged origin.
        if (!(spawnflags & WEAPONJUMP_SPAWNFLAG_SUSPENDED) && !AAS_SettleOnFloor(origin, mins, maxs)) {
            botimport.Print(PRT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, double(origin[0]),
                            double(origin[1]), double(origin[2]));
        }
        if (navigationWorld->BestReachableArea) {
            count += MarkArea(navigationWorld->BestReachableArea(origin, mins, maxs));
        }
    }
    // Starts at 1 because area 0 stands for none.
    for (int area = 1; area < navigationWorld->numAreas; ++area) {
        if (navigationWorld->areaContents[area] & AREACONTENTS_JUMPPAD) {
            count += MarkArea(area);
        }
    }
    botimport.Print(PRT_MESSAGE, "%d weapon jump areas\n", count);
}
