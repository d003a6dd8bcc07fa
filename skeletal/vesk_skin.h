// Skinning one vertex of a skeletal mesh surface with a slot's bone cache:
// the renderer's back end, the ray test and the gore projection all place
// vertexes this way.
#pragma once

#include "skeletal/vesk_local.h"

#include <cstdint>

enum veskSkinMode_t : uint8_t {
    VESK_SKIN_FAST_NORMALS,  // positions from every weight, normals from the first bone
    VESK_SKIN_FULL,          // positions and normals from every weight
    VESK_SKIN_FIRST_BONE,    // both from the first bone only
    VESK_SKIN_FIRST_BONE_FLAT,  // position from the first bone, normal (0.7, 0.7, 0.7)
};

// `boneRefs` are the surface's bone references, `bones` the bone cache they
// index. One weight takes no blend; two are one interpolation between the
// vertex placed by each bone. `normal` may be null.
void V2_SkinVertex(const mdxmVertex_t &vertex, const int32_t *boneRefs, const veskBoneCacheEntry_t *bones,
                   veskSkinMode_t mode, float position[3], float normal[3]);
// A run of vertexes into rows of four floats (the tesselator's layout).
void V2_SkinVertexes(const mdxmVertex_t *vertexes, int32_t count, const int32_t *boneRefs,
                     const veskBoneCacheEntry_t *bones, veskSkinMode_t mode, float (*positions)[4],
                     float (*normals)[4]);
