// The few vector operations the collision model needs, inline so the trace
// loops stay free of calls. Kept private to world/ until the shared math
// family (core/mathlib.h) takes their place.
#pragma once

#include <cmath>

#include "core/shared.h"

inline float CM_Dot(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void CM_Copy(const float *in, float *out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

inline void CM_Clear(float *v) {
    v[0] = v[1] = v[2] = 0.0f;
}

inline void CM_Sub(const float *a, const float *b, float *out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

inline void CM_Add(const float *a, const float *b, float *out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

// out = a + s * b
inline void CM_AddScaled(const float *a, float s, const float *b, float *out) {
    out[0] = a[0] + s * b[0];
    out[1] = a[1] + s * b[1];
    out[2] = a[2] + s * b[2];
}

inline void CM_Cross(const float *a, const float *b, float *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline float CM_LengthSquared(const float *v) {
    return CM_Dot(v, v);
}

// Divides v by its length; a zero vector stays zero. Returns the old length.
inline float CM_Normalize(float *v) {
    const float length = std::sqrt(CM_Dot(v, v));
    if (length > 0.0f) {
        const float inv = 1.0f / length;
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
    return length;
}

// Forward, right and up of pitch/yaw/roll in degrees; any output may be null.
inline void CM_AnglesToDirections(const float *angles, float *forward, float *right, float *up) {
    const float toRadians = 3.14159265358979f / 180.0f;
    const float sp = std::sin(angles[0] * toRadians), cp = std::cos(angles[0] * toRadians);
    const float sy = std::sin(angles[1] * toRadians), cy = std::cos(angles[1] * toRadians);
    const float sr = std::sin(angles[2] * toRadians), cr = std::cos(angles[2] * toRadians);
    if (forward) {
        forward[0] = cp * cy;
        forward[1] = cp * sy;
        forward[2] = -sp;
    }
    if (right) {
        right[0] = -sr * sp * cy + cr * sy;
        right[1] = -sr * sp * sy - cr * cy;
        right[2] = -sr * cp;
    }
    if (up) {
        up[0] = cr * sp * cy + sr * sy;
        up[1] = cr * sp * sy - sr * cy;
        up[2] = cr * cp;
    }
}

// Which side of a plane a box lies on: 1 front, 2 back, 3 both. The sign bits
// pick the corners nearest to and farthest along the normal.
inline int CM_BoxPlaneSides(const float *mins, const float *maxs, const float *normal, float dist,
                            int signBits) {
    float far[3], near[3];
    for (int j = 0; j < 3; ++j) {
        if (signBits & (1 << j)) {
            far[j] = mins[j];
            near[j] = maxs[j];
        } else {
            far[j] = maxs[j];
            near[j] = mins[j];
        }
    }
    const float d1 = CM_Dot(normal, far);
    const float d2 = CM_Dot(normal, near);
    return (d1 >= dist ? 1 : 0) + (d2 < dist ? 2 : 0);
}
