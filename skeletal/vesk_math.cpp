// The 3x4 matrices of bones and bolts.
#include "skeletal/vesk_local.h"

#include "core/mathlib.h"

#include <cstring>

// Builds and combines 3x4 transforms held by rows: the first three columns turn a point, the
// fourth moves it, and a bottom row of 0 0 0 1 is implied. A product applies its right operand
// first. The inverse holds only for a rotation and a move, so scale has to be taken out before it
// is called.
veskMatrix_t V2_Identity() {
    veskMatrix_t out{};
    out.m[0][0] = out.m[1][1] = out.m[2][2] = 1.0f;
    return out;
}

veskMatrix_t V2_MatrixFromFloats(const float f[12]) {
    veskMatrix_t out;
    memcpy(out.m, f, sizeof(out.m));
    return out;
}

veskMatrix_t V2_Multiply(const veskMatrix_t &a, const veskMatrix_t &b) {
    veskMatrix_t out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
        }
        // With b's bottom row taken as 0 0 0 1, a's move enters column 3 alone: unrotated moves of
        // 5 and 2 give 7.
        out.m[r][3] += a.m[r][3];
    }
    return out;
}

veskMatrix_t V2_Lerp(const veskMatrix_t &a, const veskMatrix_t &b, float t) {
    veskMatrix_t out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = (1.0f - t) * a.m[r][c] + t * b.m[r][c];
        }
    }
    return out;
}

veskMatrix_t V2_RigidInverse(const veskMatrix_t &a) {
    veskMatrix_t out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.m[r][c] = a.m[c][r];
        }
    }
    // Runs after the transpose, whose rows it reads: the inverse move is the old one turned back
    // and negated.
    for (int r = 0; r < 3; ++r) {
        out.m[r][3] = -(out.m[r][0] * a.m[0][3] + out.m[r][1] * a.m[1][3] + out.m[r][2] * a.m[2][3]);
    }
    return out;
}

// in and out must not overlap, since out[0] is written before the next row reads in[0].
void V2_TransformPoint(const veskMatrix_t &a, const float in[3], float out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = a.m[r][0] * in[0] + a.m[r][1] * in[1] + a.m[r][2] * in[2] + a.m[r][3];
    }
}

veskMatrix_t V2_AxesMatrix(const float angles[3]) {
    vec3_t axis[3];
    Util_AxesFromAngles(angles, axis);
    veskMatrix_t out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.m[r][c] = axis[c][r];  // axis c is column c
        }
    }
    return out;
}
