// The skeletal model system's records: model lists and their slots, bolts,
// bone and surface overrides, bone caches, and the 3x4 matrix helpers they
// share. A renderer reads a list through V2_ListForHandle and a slot's
// `boneCache` (one 3x4 matrix per bone, by rows, mapping base-pose model
// space to the slot's current model space) with `evalTime`, the time it was
// built for.
//
// [SECTION] matrices  [SECTION] records  [SECTION] lists  [SECTION] internal
#pragma once

#include "skeletal/vesk_files.h"

#include <cstdint>
#include <vector>

// [SECTION] matrices

// A 3x4 matrix by rows: rotation and scale in the first three columns, the
// translation in the fourth; products treat it as a 4x4 affine transform.
struct veskMatrix_t {
    float m[3][4];
};

veskMatrix_t V2_Identity();
veskMatrix_t V2_MatrixFromFloats(const float f[12]);
veskMatrix_t V2_Multiply(const veskMatrix_t &a, const veskMatrix_t &b);
// Component by component: (1 - t) a + t b.
veskMatrix_t V2_Lerp(const veskMatrix_t &a, const veskMatrix_t &b, float t);
// The inverse of a rotation and translation: rotation transposed, -Rt t.
veskMatrix_t V2_RigidInverse(const veskMatrix_t &a);
void V2_TransformPoint(const veskMatrix_t &a, const float in[3], float out[3]);
// The matrix whose columns are the forward, left and up axes of the angles.
veskMatrix_t V2_AxesMatrix(const float angles[3]);

// [SECTION] records

struct veskSurfaceOverride_t {
    uint32_t flags;        // replaces the hierarchy entry's flags
    int32_t surfaceIndex;  // -1: a free slot
};

struct veskBolt_t {
    int32_t boneIndex;     // -1 or a bone of the animation file
    int32_t surfaceIndex;  // -1 or a tag surface; both -1: a free slot
    int32_t surfaceKind;   // 0 for every bolt this system makes
    int32_t refCount;
    veskMatrix_t matrix;   // model space, written by the skeleton build
};

// Angle group and animation group of a bone override's flags.
constexpr uint32_t VESK_ANGLE_POST = 0x1;
constexpr uint32_t VESK_ANGLE_PRE = 0x2;
constexpr uint32_t VESK_ANGLE_REPLACE = 0x4;
constexpr uint32_t VESK_ANGLE_FADE = 0x400;
constexpr uint32_t VESK_ANGLE_SPARE = 0x800;
constexpr uint32_t VESK_ANGLE_GROUP = 0xc07;
constexpr uint32_t VESK_ANIM_PLAY = 0x8;
constexpr uint32_t VESK_ANIM_LOOP = 0x10;
constexpr uint32_t VESK_ANIM_HOLD = 0x20;
constexpr uint32_t VESK_ANIM_HOLD2 = 0x40;
constexpr uint32_t VESK_ANIM_BLEND = 0x80;
constexpr uint32_t VESK_ANIM_BLENDPARENT = 0x100;
constexpr uint32_t VESK_ANIM_BLEND2 = 0x200;
constexpr uint32_t VESK_ANIM_GROUP = 0x3f8;

struct veskBoneOverride_t {
    int32_t boneIndex;  // -1: a free slot
    veskMatrix_t angleMatrix;
    uint32_t flags;
    int32_t startFrame;
    int32_t endFrame;  // exclusive when playing forwards
    int32_t startTime;
    int32_t pauseTime;  // non-zero: evaluated at that time
    float speed;        // frames per 50 ms
    float blendFrame;
    int32_t blendOldFrame;
    int32_t blendTime;
    int32_t blendStart;
    int32_t angleBlendTime;
    int32_t angleBlendStart;
    int32_t lastStartTime;
    veskMatrix_t workMatrix;
};

struct veskBoneCacheEntry_t {
    int32_t stamp;  // the renderer's smoothing time; 0 when new
    veskMatrix_t matrix;
};

// Instance flags.
constexpr int32_t VESK_INSTANCE_NOCOLLIDE = 1;
constexpr int32_t VESK_INSTANCE_NODRAW = 2;
constexpr int32_t VESK_INSTANCE_NOBUILD = 4;
constexpr int32_t VESK_INSTANCE_ORIGINBOLT = 8;

// Register flags.
constexpr int32_t VESK_REGISTER_ALWAYS_BUILD = 0x2;
constexpr int32_t VESK_REGISTER_MULTIPLAYER_ANIM = 0x10;

// What the setters that change bones or bolts put in a slot's build time: a
// value no build time takes, so the next build runs whatever its time (0,
// the time of a map's first frame, included).
constexpr int32_t VESK_EVAL_STALE = INT32_MIN;

struct veskModel_t {
    std::vector<veskSurfaceOverride_t> surfaceOverrides;
    std::vector<veskBolt_t> bolts;
    std::vector<veskBoneOverride_t> boneOverrides;
    int32_t modelIndex = -1;  // the caller's number; -1: a free slot
    int32_t overrideShader = 0;
    int32_t overrideSkin = 0;
    int32_t attachLink = 0;  // -1 or (parent slot & 0x3ff) << 10 | (bolt & 0x3ff)
    int32_t rootSurface = 0;
    int32_t registerFlags = 0;
    int32_t lodBias = 0;
    int32_t originBolt = -1;
    int32_t sharedSetId = 0;
    int32_t meshHandle = 0;
    char fileName[64] = {};
    int32_t baseFrame = 0;
    int32_t evalTime = -1;  // the time of the last build, or VESK_EVAL_STALE
    int32_t collisionTime = -1;
    int32_t instanceFlags = 0;
    void *transformTable = nullptr;
    std::vector<veskBoneCacheEntry_t> boneCache;
    int32_t renderSkin = 0;
};

// [SECTION] lists

struct veskModelList_t {
    std::vector<veskModel_t> slots;
    int32_t handle;  // its own handle
};

// The list of a handle, null for 0, a freed list or a value never given out.
veskModelList_t *V2_ListForHandle(int32_t handle);
// A used slot of a list, null when the list or the slot is not there.
veskModel_t *V2_UsedSlot(veskModelList_t *list, int32_t slot);

// [SECTION] internal

// Where slots without a file name find their mesh: the caller's table of
// model handles, read one entry at a time (0 for an entry it does not hold).
struct veskModelTable_t {
    int32_t (*lookup)(const veskModelTable_t *table, int32_t index);
    const void *context;
};
int32_t V2_TableEntry(const veskModelTable_t *table, int32_t index);

// The mesh of a slot: its file name registered again, else the caller's
// table at its model index (no table: the handle it last had).
int32_t V2_SlotMeshHandle(const veskModel_t &model, const veskModelTable_t *table);
const mdxmHeader_t *V2_SlotMesh(const veskModel_t &model, const veskModelTable_t *table);

// Effective flags of a surface of a slot: its first override's, else the
// hierarchy entry's.
uint32_t V2_SurfaceFlags(const veskModel_t &model, const mdxmHeader_t *mesh, int32_t surface);
// A surface or bone by name, without regard to case; -1 when absent.
int32_t V2_FindSurface(const mdxmHeader_t *mesh, const char *name);
int32_t V2_FindBone(const mdxaHeader_t *anim, const char *name);

// Drops one reference of a slot's bolt; false for an index outside its bolts
// or a free bolt.
bool V2_DropBolt(veskModel_t &model, int32_t bolt);
// Bolt matrices of a slot after its bones were evaluated.
void V2_UpdateBoltMatrices(veskModel_t &model, const mdxmHeader_t *mesh, const mdxaHeader_t *anim);

// The per-bone evaluation from bone 0 into the slot's bone cache (sized by
// the caller to the bone count + 1).
void V2_EvaluateBones(veskModel_t &model, const mdxaHeader_t *anim, const veskMatrix_t &root, int32_t time);

// Slots freed by a root-surface change and list removal share this: empties
// a slot's arrays and marks it free (without trimming).
void V2_ClearSlot(veskModel_t &model);
