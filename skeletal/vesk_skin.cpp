/*
 * Places vertexes, and their normals where wanted, by the bone matrices each vertex names. A
 * weight's slot indexes the surface's bone references, and those index the bone cache, so the
 * cache must already be built for the wanted pose. Single vertexes and runs share one routine,
 * which has a direct path for two weights with fast normals and a general path for the rest.
 */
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

namespace {

inline void SkinOne(const mdxmVertex_t &vertex, const int32_t *boneRefs, const veskBoneCacheEntry_t *bones,
                    veskSkinMode_t mode, float position[3], float normal[3]) {
    // Most vertexes have one or two weights: those are read straight from
    // the packed word.
    const uint32_t packed = vertex.packedWeights;
    // The top two bits hold the weight count less one, so 1 means two weights.
    if (packed >> 30 == 1 && mode == VESK_SKIN_FAST_NORMALS) {
        const veskMatrix_t &a = bones[boneRefs[packed & 31]].matrix;
        const veskMatrix_t &b = bones[boneRefs[(packed >> 5) & 31]].matrix;
        // The first weight is ten bits, the low eight in weightLow[0] and the high two in bits 20
        // and 21: a low byte of 255 with high bits 1 gives 511 / 1023, about 0.5.
        const float w = float(vertex.weightLow[0] | ((packed >> 20) & 3) << 8) * (1.0f / 1023.0f);
        const float *p = vertex.position;
        const float *n = vertex.normal;
        float out[3], turned[3];
        for (int r = 0; r < 3; ++r) {
            const float pa = a.m[r][0] * p[0] + a.m[r][1] * p[1] + a.m[r][2] * p[2] + a.m[r][3];
            const float pb = b.m[r][0] * p[0] + b.m[r][1] * p[1] + b.m[r][2] * p[2] + b.m[r][3];
            // The second weight is taken as 1 - w and never read: pa 10, pb 20 and w 0.25 give
            // 17.5.
            out[r] = pb + (pa - pb) * w;
            turned[r] = a.m[r][0] * n[0] + a.m[r][1] * n[1] + a.m[r][2] * n[2];
        }
        position[0] = out[0], position[1] = out[1], position[2] = out[2];
        if (normal) {
            normal[0] = turned[0], normal[1] = turned[1], normal[2] = turned[2];
        }
        return;
    }
    int32_t slots[4];
    float weights[4];
    const int32_t count = V2_VertexWeights(&vertex, slots, weights);
    const veskMatrix_t &first = bones[boneRefs[slots[0]]].matrix;
    // The first bone counts in full here, whatever its stored weight.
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
        // The sum is not divided by the total weight, so the weights must add up to 1 or the
        // vertex is scaled about the origin.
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
    // In the fast mode the normal stays as the first bone turned it. The blended one is not
    // brought back to unit length.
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

}  // namespace

void V2_SkinVertex(const mdxmVertex_t &vertex, const int32_t *boneRefs, const veskBoneCacheEntry_t *bones,
                   veskSkinMode_t mode, float position[3], float normal[3]) {
    SkinOne(vertex, boneRefs, bones, mode, position, normal);
}

void V2_SkinVertexes(const mdxmVertex_t *vertexes, int32_t count, const int32_t *boneRefs,
                     const veskBoneCacheEntry_t *bones, veskSkinMode_t mode, float (*positions)[4],
                     float (*normals)[4]) {
    // Only the first three floats of each row are written. Both arrays need count rows, as normals
    // is indexed here without a null test.
    for (int32_t i = 0; i < count; ++i) {
        SkinOne(vertexes[i], boneRefs, bones, mode, positions[i], normals[i]);
    }
}
