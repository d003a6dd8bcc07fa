// Rays against the skinned triangles of a model list in its pose at a time,
// and the transform of a slot's visible surfaces into a scratch arena that
// the ray test and the gore projection share.
#pragma once

#include "skeletal/vesk_local.h"

#include <cstdint>

struct collisionScratch_t;

// One hit (64 bytes); entityNum -1 marks a free record and ends the list.
struct veskCollisionHit_t {
    float distance;  // from the ray start, model space
    int32_t entityNum;
    int32_t slot;
    int32_t triangle;
    int32_t surface;
    float point[3];   // world space
    float normal[3];  // unit, world space
    int32_t back;     // the ray meets the triangle's back
    int32_t material;
    int32_t location;
    float weights[2];  // barycentric weights of the first and second vertex
};
static_assert(sizeof(veskCollisionHit_t) == 64, "hit record");

constexpr int32_t VESK_MAX_HITS = 16;
constexpr int32_t VESK_TRACE_FIRST_HIT = 2;

// A transformed vertex: position (model space, scaled), then s, t.
struct veskTransformedVertex_t {
    float xyz[3];
    float st[2];
};

// The slot's visible surfaces at `lod` skinned into the arena; the slot's
// transformTable then holds, per surface, the arena offset of its vertexes
// (-1 for a surface not transformed). Running out of arena is a drop error.
void V2_TransformSlot(veskModel_t &model, const mdxmHeader_t *mesh, int32_t lod, const float scale[3],
                      collisionScratch_t *arena);
// The vertexes of a transformed surface, null when it was not transformed.
const veskTransformedVertex_t *V2_TransformedSurface(const veskModel_t &model, const collisionScratch_t *arena,
                                                     int32_t surface);
// World placement of an entity: columns forward, left, up, then position.
veskMatrix_t V2_WorldMatrix(const float angles[3], const float position[3]);

void V2API_RayCollision(veskCollisionHit_t hits[VESK_MAX_HITS], int32_t list, const float angles[3],
                        const float position[3], int32_t time, int32_t entityNum, const float start[3],
                        const float end[3], const float scale[3], collisionScratch_t *arena, int32_t traceFlags,
                        int32_t lod);
