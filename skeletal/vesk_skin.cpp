#include "skeletal/vesk_skin.h"

namespace {

inline void Place(const veskMatrix_t &m, const float in[3], float out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m.m[r][0] * in[0] + m.m[r][1] * in[1] + m.m[r][2] * in[2] + m.m[r][3];
    }
}

inline void Turn(const veskMatrix_t &m, const float in[3], float out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m.m[r][0] * in[0] + m.m[r][1] * in[1] + m.m[r][2] * in[2];
    }
}

}  // namespace

void V2_SkinVertex(const mdxmVertex_t &vertex, const int32_t *boneRefs, const veskBoneCacheEntry_t *bones,
                   veskSkinMode_t mode, float position[3], float normal[3]) {
    int32_t slots[4];
    float weights[4];
    const int32_t count = V2_VertexWeights(&vertex, slots, weights);
    const veskMatrix_t &first = bones[boneRefs[slots[0]]].matrix;
    if (mode == VESK_SKIN_FIRST_BONE || mode == VESK_SKIN_FIRST_BONE_FLAT || count == 1) {
        Place(first, vertex.position, position);
        if (normal && mode == VESK_SKIN_FIRST_BONE_FLAT) {
            normal[0] = normal[1] = normal[2] = 0.7f;
        } else if (normal) {
            Turn(first, vertex.normal, normal);
        }
        return;
    }
    float p0[3], p1[3];
    Place(first, vertex.position, p0);
    if (count == 2) {
        Place(bones[boneRefs[slots[1]]].matrix, vertex.position, p1);
        for (int k = 0; k < 3; ++k) {
            position[k] = p1[k] + (p0[k] - p1[k]) * weights[0];
        }
    } else {
        for (int k = 0; k < 3; ++k) {
            position[k] = p0[k] * weights[0];
        }
        for (int32_t w = 1; w < count; ++w) {
            Place(bones[boneRefs[slots[w]]].matrix, vertex.position, p1);
            for (int k = 0; k < 3; ++k) {
                position[k] += p1[k] * weights[w];
            }
        }
    }
    if (!normal) {
        return;
    }
    Turn(first, vertex.normal, normal);
    if (mode == VESK_SKIN_FULL) {
        for (int k = 0; k < 3; ++k) {
            normal[k] *= weights[0];
        }
        for (int32_t w = 1; w < count; ++w) {
            float n[3];
            Turn(bones[boneRefs[slots[w]]].matrix, vertex.normal, n);
            for (int k = 0; k < 3; ++k) {
                normal[k] += n[k] * weights[w];
            }
        }
    }
}
