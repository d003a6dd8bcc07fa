// Draw groups: the live primitives that share a shader and the depth-hack
// setting, handed to the renderer as one group of mini entities. 256 groups;
// at most FX_MAX_LIVE_PRIMITIVES primitives live at once.
#pragma once

#include "effects/fx_primitives.h"
#include "modules/render_shared.h"

#include <cstdint>

constexpr int FX_MAX_DRAW_GROUPS = 256;
constexpr int FX_MAX_LIVE_PRIMITIVES = 16384;

class CFxDrawGroup {
public:
    CFxDrawGroup();
    virtual ~CFxDrawGroup();
    // False when the group holds no primitive; else updates and draws them.
    bool Update();
    void Draw();
    // Every primitive dies and is deleted.
    void KillAll();

    int32_t key = -1;
    renderEntity_t groupEntity{};
    CFxPrimitive *head = nullptr;
    CFxDrawGroup *next = nullptr;
};

// Empties the active list and puts every group on the free list.
void FX_ResetDrawGroups();
// Links a new primitive into the group of its key (startTime, endTime and
// killTime from the host time and its life); false, with the primitive
// deleted, when no group is free.
bool FX_AddPrimitive(CFxPrimitive *primitive, int32_t life);
// True while another primitive may be made (one warning per frame when not).
bool FX_RoomForPrimitive();
// Updates and draws every active group; groups left empty go back.
void FX_UpdateDrawGroups();
// Every live primitive dies and is deleted; all groups are free.
void FX_KillAllPrimitives();
// True while that runs: what dying primitives play is lost with them.
bool FX_KillingAll();

void FX_ResetDrawnCount();
int32_t FX_DrawnCount();
int32_t FX_ActiveCount();
int32_t FX_ActiveGroupCount();
// The active groups, newest first (tests).
CFxDrawGroup *FX_FirstActiveGroup();
