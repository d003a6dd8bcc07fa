// Gore marks: decals projected onto a skeletal model's skinned surfaces.
// A request covers the vertexes of each visible surface that a square
// around the hit point reaches, for each level of detail, and keeps them
// with their decal coordinates in a block under a gore key; the model's gore
// set lists its marks by surface. The renderer draws every live mark as an
// extra surface placed from the same skinning as the mesh it lies on.
//
// Blocks are never changed once made: a newer block of the same key and
// level replaces the pointer, and a frame being drawn keeps its own
// reference to each block it draws, so a purge on the main thread never
// frees what the render thread reads.
#pragma once

#include "skeletal/vesk_files.h"
#include "skeletal/vesk_local.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct veskGoreBlock_t {
    std::vector<int32_t> source;     // the mesh surface's vertexes the mark covers
    std::vector<float> texCoords;    // s, t for each of them
    std::vector<int32_t> triangles;  // three indexes into `source` each
};

struct veskGoreMark_t {
    int32_t shader;     // 0: the default gore shader, else entry n of the gore table
    int32_t key;        // its gore record
    int32_t endTime;    // 0: none
    int32_t startTime;
    int32_t growEndTime;  // -1: the mark does not grow
    float growthRate;     // size fraction per ms
    float initialSize;    // fraction of the final size at the start
};

struct veskSharedSet_t {
    int32_t id;
    int32_t refCount;
    std::multimap<int32_t, veskGoreMark_t> marks;  // by surface index
};

struct veskGoreRecord_t {
    std::shared_ptr<const veskGoreBlock_t> blocks[VESK_MAX_LODS];
};

// The request a module passes (136 bytes).
struct veskGoreRequest_t {
    float angles[3];
    float position[3];
    int32_t time;
    int32_t entityNum;
    float direction[3];
    float hitPoint[3];
    float scale[3];
    float size[2];  // half-sizes along the mark's two axes
    float rotation;  // radians about the shot direction
    int32_t growthTime;  // ms; -1: no growth
    float initialSize;
    int32_t markFront;  // triangles facing along the shot
    int32_t markBack;   // the others
    int32_t unused1;
    int32_t lifeTime;   // ms; 0: until released
    uint8_t unused2[28];
    int32_t shader;
};
static_assert(sizeof(veskGoreRequest_t) == 136, "gore request");

constexpr int32_t VESK_GORE_SHADERS = 40;
constexpr float VESK_GORE_FADE_MS = 1000.0f;

veskSharedSet_t *V2_FindSharedSet(int32_t id);
const veskGoreRecord_t *V2_FindGoreRecord(int32_t key);
// One more reference on a set (a copied slot); false for no such set.
bool V2_AddSharedSetReference(int32_t id);
// Drops a reference; the last one destroys the set and its marks' records.
void V2_ReleaseSharedSet(int32_t id);
// A slot's set released and its id cleared.
void V2_ReleaseSlotGore(veskModel_t &model);
// A slot copied over another: the old one's set released, the copy's set
// referenced once more.
void V2_CopySlot(veskModel_t &into, const veskModel_t &from);
// Every set and record (the renderer's shutdown, tests).
void V2_ClearGore();
int32_t V2_GoreRecordCount();

struct collisionScratch_t;
// Projects a mark onto the list's first used slot, transforming it in `arena`.
void V2API_AddGoreMark(int32_t list, const veskGoreRequest_t &request, collisionScratch_t *arena);

// The time of the scene being built or last built, for gore times.
int32_t V2_GetSceneTime();
