// The draw-group pool and its per-frame update.
#include "effects/fx_groups.h"

#include "effects/fx_host.h"
#include "effects/fx_services.h"

namespace {

// Fixed storage for the groups. Once BuildPool has run, a group hangs on either freeList or
// activeList, both chained through next.
CFxDrawGroup groups[FX_MAX_DRAW_GROUPS];
CFxDrawGroup *freeList;
CFxDrawGroup *activeList;
int32_t drawnCount;
int32_t liveCount;
// Frame time of the last "pool full" message; -1 lets a message at time 0 through.
int32_t fullWarnTime = -1;
bool poolBuilt;
// While everything is cleared, dying primitives make nothing new: their
// death effects are lost with the groups.
bool killing;

// Only relinks the groups and leaves their primitives alone, so they must be empty by now. Linking
// from the last down makes groups[0] the first one handed out.
void BuildPool() {
    freeList = nullptr;
    activeList = nullptr;
    for (int i = FX_MAX_DRAW_GROUPS - 1; i >= 0; --i) {
        groups[i].next = freeList;
        freeList = &groups[i];
    }
    poolBuilt = true;
}

// The caller must have taken the primitive off its group's list first, since it is deleted here.
void RemovePrimitive(CFxPrimitive *primitive) {
    primitive->Die();
    delete primitive;
    --liveCount;
}

}  // namespace

CFxDrawGroup::CFxDrawGroup() {
    groupEntity.reType = RT_ENT_CHAIN;
    groupEntity.overrideShader = -1;
    groupEntity.previousFrame = -1;
}

// At process exit the primitives go without dying: nothing is left to
// play their death effects.
CFxDrawGroup::~CFxDrawGroup() {
    while (head) {
        CFxPrimitive *primitive = head;
        head = primitive->next;
        delete primitive;
    }
}

void CFxDrawGroup::KillAll() {
    while (head) {
        CFxPrimitive *primitive = head;
        head = primitive->next;
        RemovePrimitive(primitive);
    }
}

bool CFxDrawGroup::Update() {
    if (!head) {
        return false;
    }
    CFxPrimitive **link = &head;
    while (CFxPrimitive *primitive = *link) {
        bool keep;
        // The test is strict: made at time 1000 with life 50, a primitive still updates at 1050
        // and dies in the first frame after that. A life of 0 therefore lasts through the frame it
        // was made in.
        if (primitive->killTime < fxHost.time) {
            // Dying of age plays the death effect even for impactKills.
            primitive->flags &= ~uint32_t(FX_IMPACT_KILLS);
            keep = false;
        } else {
            keep = primitive->Update();
        }
        if (keep) {
            link = &primitive->next;
        } else {
            *link = primitive->next;
            RemovePrimitive(primitive);
        }
    }
    // A group that has just lost its last primitive still returns true; the next update finds it
    // empty and lets it be recycled.
    Draw();
    return true;
}

void CFxDrawGroup::Draw() {
    if (!head) {
        return;
    }
    const rendererExports_t *re = FX_Renderer();
    // The newest primitive gives the group its origin, even when that primitive is culled.
    Util_VectorAssign(head->origin, groupEntity.origin);
    bool opened = false;
    for (CFxPrimitive *primitive = head; primitive; primitive = primitive->next) {
        if (primitive->IsCulled()) {
            continue;
        }
        // The first primitive not culled supplies the shader and flags for the whole group, and
        // the group entity must reach the renderer before that primitive draws.
        if (!opened) {
            groupEntity.overrideShader = primitive->render.overrideShader;
            groupEntity.renderFlags = primitive->render.renderFlags;
            if (re && re->AddRefEntityToScene) {
                re->AddRefEntityToScene(&groupEntity);
            }
            opened = true;
        }
        primitive->Draw();
        ++drawnCount;
    }
    if (re && re->AddMiniRefEntityToScene) {
        re->AddMiniRefEntityToScene(nullptr);
    }
}

void FX_AddMiniEntity(const miniRefEntity_t *entity) {
    const rendererExports_t *re = FX_Renderer();
    if (re && re->AddMiniRefEntityToScene) {
        re->AddMiniRefEntityToScene(entity);
    }
}

void FX_ResetDrawGroups() {
    FX_KillAllPrimitives();
}

bool FX_RoomForPrimitive() {
    // Tested before the limit, so a clear refuses new primitives without printing the message.
    if (killing) {
        return false;
    }
    if (liveCount < FX_MAX_LIVE_PRIMITIVES) {
        return true;
    }
    // Prints once per frame time, however many primitives are refused in that frame.
    if (fullWarnTime != fxHost.time) {
        fullWarnTime = fxHost.time;
        FX_Print("FX: %d live primitives; no more are made this frame\n", FX_MAX_LIVE_PRIMITIVES);
    }
    return false;
}

// Takes ownership: on false the primitive is already deleted and the caller must not touch it. The
// live limit is not tested here; FX_RoomForPrimitive answers that.
bool FX_AddPrimitive(CFxPrimitive *primitive, int32_t life) {
    if (!poolBuilt) {
        BuildPool();
    }
    const int32_t key = primitive->GroupKey();
    CFxDrawGroup *group = nullptr;
    for (CFxDrawGroup *g = activeList; g; g = g->next) {
        if (g->key == key) {
            group = g;
            break;
        }
    }
    if (!group) {
        if (!freeList) {
            // The primitive never lived: no death effect.
            delete primitive;
            return false;
        }
        group = freeList;
        freeList = group->next;
        group->key = key;
        group->next = activeList;
        activeList = group;
    }
    // New primitives go in front, so a walk already past the head does not meet them until the
    // next update.
    primitive->next = group->head;
    group->head = primitive;
    ++liveCount;
    primitive->startTime = fxHost.time;
    primitive->endTime = primitive->killTime = fxHost.time + life;
    if (primitive->flags & FX_SET_SHADER_TIME) {
        // Scaled by 0.001, so time 2500 gives 2.5. The value belongs to the group, so older
        // members share the new start.
        group->groupEntity.surfaceTime = float(fxHost.time) * 0.001f;
    }
    return true;
}

void FX_UpdateDrawGroups() {
    if (!poolBuilt) {
        BuildPool();
    }
    CFxDrawGroup **link = &activeList;
    while (CFxDrawGroup *group = *link) {
        // Groups activated during this walk are put at the front of the list, behind the link, and
        // get their first update next time.
        if (group->Update()) {
            link = &group->next;
        } else {
            *link = group->next;
            group->next = freeList;
            freeList = group;
        }
    }
}

void FX_KillAllPrimitives() {
    // Must be set before the first Die(), which could otherwise find room for new primitives in
    // the groups being emptied.
    killing = true;
    for (CFxDrawGroup *group = activeList; group; group = group->next) {
        group->KillAll();
    }
    killing = false;
    // Safe to relink only now that KillAll has emptied the active groups. On a first call the loop
    // does nothing and this builds the pool.
    BuildPool();
}

bool FX_KillingAll() {
    return killing;
}

void FX_ResetDrawnCount() {
    // FX_UpdateDrawGroups does not clear the count, so it keeps adding up over updates until this
    // is called.
    drawnCount = 0;
}

int32_t FX_DrawnCount() {
    return drawnCount;
}

int32_t FX_ActiveCount() {
    return liveCount;
}

// Also counts groups that are empty but not yet recycled by the next update.
int32_t FX_ActiveGroupCount() {
    int32_t n = 0;
    for (CFxDrawGroup *group = activeList; group; group = group->next) {
        ++n;
    }
    return n;
}

CFxDrawGroup *FX_FirstActiveGroup() {
    return activeList;
}
