// The skeletal model system's interface: model lists for the client game (0),
// the server game (1) and the user interface (2), held by their modules as
// 32-bit handles from this system's handle table (an index and a
// generation), never as host addresses.
//
// Every operation that takes a list takes the handle's value; those that may
// create or destroy the list take the host address of the module's handle
// word and write it back (0 once the list is gone). A handle that is 0, was
// freed, or was never given out acts as no list: the operation gives its
// failure value and changes nothing. Slots are named by their index in the
// list; a slot whose model index is -1 is free. Names of surfaces, bones and
// bolts are compared without regard to case.
#pragma once

#include <cstdint>

struct veskModelTable_t;

constexpr int32_t VESK_MODULE_NONE = -1;
constexpr int32_t VESK_MODULE_CGAME = 0;
constexpr int32_t VESK_MODULE_GAME = 1;
constexpr int32_t VESK_MODULE_UI = 2;
constexpr int32_t VESK_MODULE_ALL = 3;

// [SECTION] clocks and modules

// Clock 0 is the server's frame time, clock 1 the client's; a client clock
// more than 200 ms ahead of the server's is reset to 0.
void V2API_SetClockTime(int32_t time, int32_t clock);
int32_t V2API_GetClockTime(int32_t clock);
// Frees every list of a module (3: of all three; -1: nothing).
void V2API_FreeModuleModels(int32_t module);
// Lists alive in a module's registry (tests and the listing).
int32_t V2API_RegisteredListCount(int32_t module);

// [SECTION] lists and slots

// The slot index used, or -1 (an empty name, a mesh that does not load).
int32_t V2API_AddModelFromFile(int32_t *handle, const char *fileName, int32_t modelIndex, int32_t overrideSkin,
                               int32_t overrideShader, int32_t registerFlags, int32_t lodBias, int32_t module);
// Frees the list and clears the handle. A live list not in that module's
// registry (module other than -1) is a fatal error; a handle whose list is
// gone only has its word cleared.
void V2API_CleanVesk2Models(int32_t *handle, int32_t module);
// 1 when the slot was freed; the list goes with its last slot.
int32_t V2API_RemoveModelAtIndex(int32_t *handle, int32_t slot);
int32_t V2API_HasLiveModels(int32_t list);
int32_t V2API_EmptyEntry();
// -1 always.
int32_t V2API_CopyModelsInto(int32_t source, int32_t target, int32_t slot);
// The target slot used; on failure the given target slot.
int32_t V2API_CopyOneModel(int32_t source, int32_t slot, int32_t target, int32_t targetSlot);
// Nothing when the target handle already holds a list.
void V2API_CloneModelList(int32_t source, int32_t *target, int32_t module);
int32_t V2API_GetModelSlotCount(int32_t list);
// The setters keep flag 8 as it was; the getters never show it.
int32_t V2API_SetModelFlagsAt(int32_t list, int32_t slot, int32_t flags);
int32_t V2API_GetModelFlagsAt(int32_t list, int32_t slot);
int32_t V2API_SetModelSkin(int32_t list, int32_t slot, int32_t skin);
int32_t V2API_LoadSkinVariation(const char *name, int32_t pairCount, const char *pairs);
// The animation-file name in a mesh's header, null for a handle that is not a
// skeletal mesh.
const char *V2API_GetAnimNameOfHandle(int32_t meshHandle);
const char *V2API_GetAnimNameOfModel(int32_t list, int32_t slot);
int32_t V2API_ReleaseSharedSets(int32_t list);
void V2API_PrintSurfaceList(int32_t list, int32_t slot);
void V2API_PrintBoneList(int32_t list, int32_t slot);

// [SECTION] surfaces

int32_t V2API_SetSurfaceFlagsByName(int32_t list, int32_t slot, const char *name, int32_t flags);
// May remove slots hung on bolts that the new root leaves out, and the list
// with them.
int32_t V2API_SetRootSurfaceByName(int32_t *handle, int32_t slot, const char *name);

// [SECTION] bolts

int32_t V2API_CreateBolt(int32_t list, int32_t slot, const char *name);
int32_t V2API_FindBoltByName(int32_t list, int32_t slot, const char *name);
int32_t V2API_ReleaseBolt(int32_t list, int32_t slot, int32_t bolt);
int32_t V2API_AttachModelToBolt(int32_t listA, int32_t slotA, int32_t listB, int32_t bolt, int32_t slotB);
int32_t V2API_SetAttachLink(int32_t list, int32_t slot, int32_t link);
int32_t V2API_DetachFromBolt(int32_t list, int32_t slot);
int32_t V2API_GetAttachBoltIndex(int32_t list, int32_t slot);
int32_t V2API_SetOriginBolt(int32_t list, int32_t slot, int32_t bolt);
// The world matrix of a bolt (3x4 by rows) after building the list at `time`;
// 1, or 0 with `out` untouched. A scale of all zeros scales nothing.
int32_t V2API_ComputeBoltMatrix(int32_t list, int32_t slot, int32_t bolt, float out[12], const float angles[3],
                                const float position[3], int32_t time, const veskModelTable_t *table,
                                const float scale[3]);

// [SECTION] bones

int32_t V2API_SetBoneAngleOverride(int32_t list, int32_t slot, const char *bone, const float angles[3], int32_t flags,
                                   int32_t up, int32_t right, int32_t forward, const veskModelTable_t *table,
                                   int32_t blendTime, int32_t currentTime);
int32_t V2API_StartBoneAnimation(int32_t list, int32_t slot, const char *bone, int32_t startFrame, int32_t endFrame,
                                 int32_t flags, float speed, int32_t currentTime, float setFrame, int32_t blendTime);
// 1 with the frame shown at `time` and the animation's range, flags and
// speed; 0 with -1 in each (any output may be null).
int32_t V2API_ReadBoneAnimation(int32_t list, int32_t slot, const char *bone, int32_t time, float *currentFrame,
                                int32_t *startFrame, int32_t *endFrame, int32_t *flags, float *speed);

// [SECTION] skeleton

// Builds every slot's bone cache and bolts for `time` (skipped when the
// list's first slot was built for that time).
void R_BuildSkeletonTransforms(int32_t list, int32_t time, const veskModelTable_t *table, bool honourOriginBolts,
                               const float angles[3], const float position[3], const float scale[3],
                               bool keepHandles);
