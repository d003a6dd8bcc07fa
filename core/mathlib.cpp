// Math: scalars, matrices and rotations, angles, planes, bounds, colour
// packing and the byte-coded normals. The inline operations live in the header.
#include "core/mathlib.h"

#include <cmath>
#include <numbers>

// pi at single precision: the angle conversions are pinned to it.
static constexpr float UTIL_PI = 3.1415927f;
static constexpr float DEG_TO_RAD = UTIL_PI / 180.0f;
static constexpr float RAD_TO_DEG = 180.0f / UTIL_PI;

// [SECTION] Scalars

int Util_FloorLogBase2(int v) {
    int halvings = 0;
    // A negative value never reaches 0 by arithmetic shifts.
    while (v > 0 && (v >>= 1)) {
        ++halvings;
    }
    return halvings;
}

float Util_SquareRepeatedly(float x, int n) {
    for (int i = 1; i < n; ++i) {
        x *= x;
    }
    return x;
}

// [SECTION] Matrices and rotations

void Util_Mat3Multiply(const vec3_t a[3], const vec3_t b[3], vec3_t out[3]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
}

void Util_ProjectOntoPlane(vec3_t out, const vec3_t p, const vec3_t n) {
    const float nn = Util_VectorDot(n, n);
    if (nn == 0.0f) {
        Util_VectorAssign(p, out);  // no plane to project onto
        return;
    }
    const float invDenom = 1.0f / nn;
    const float d = Util_VectorDot(n, p) * invDenom;
    vec3_t scaledNormal;
    Util_VectorScaled(n, invDenom, scaledNormal);
    Util_VectorAddScaled(p, -d, scaledNormal, out);
}

void Util_AnyPerpendicular(vec3_t out, const vec3_t v) {
    int smallest = 0;
    float smallestAbs = Util_AbsFloat(v[0]);
    for (int i = 1; i < 3; ++i) {
        if (Util_AbsFloat(v[i]) < smallestAbs) {
            smallest = i;
            smallestAbs = Util_AbsFloat(v[i]);
        }
    }
    vec3_t axis = {0.0f, 0.0f, 0.0f};
    axis[smallest] = 1.0f;
    Util_ProjectOntoPlane(out, axis, v);
    Util_NormalizeInPlace(out);
}

void Util_MakeOrthonormalPair(const vec3_t forward, vec3_t right, vec3_t up) {
    // A rotated copy of forward is never parallel to it, so something is left
    // after removing the part along forward.
    right[0] = forward[2];
    right[1] = -forward[0];
    right[2] = forward[1];
    const float d = Util_VectorDot(right, forward);
    Util_VectorAddScaled(right, -d, forward, right);
    Util_NormalizeInPlace(right);
    Util_VectorCross(right, forward, up);
}

void Util_RotateAboutAxis(vec3_t out, const vec3_t direction, const vec3_t point, float degrees) {
    // M has the columns r, u, f (a frame whose z is the axis); the rotation is
    // M * Z(a) * transpose(M).
    vec3_t r;
    vec3_t u;
    Util_AnyPerpendicular(r, direction);
    Util_VectorCross(r, direction, u);
    vec3_t m[3];
    vec3_t mt[3];
    for (int i = 0; i < 3; ++i) {
        m[i][0] = r[i];
        m[i][1] = u[i];
        m[i][2] = direction[i];
        mt[0][i] = r[i];
        mt[1][i] = u[i];
        mt[2][i] = direction[i];
    }
    const float a = degrees * DEG_TO_RAD;
    const float c = cosf(a);
    const float s = sinf(a);
    const vec3_t z[3] = {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
    vec3_t mz[3];
    vec3_t rotation[3];
    Util_Mat3Multiply(m, z, mz);
    Util_Mat3Multiply(mz, mt, rotation);
    vec3_t result;
    Util_RotateByMatrix(point, rotation, result);
    Util_VectorAssign(result, out);
}

void Util_AxisSpinAboutForward(vec3_t axis[3], float yaw) {
    Util_AnyPerpendicular(axis[1], axis[0]);
    Util_NormalizeInPlace(axis[1]);
    if (yaw != 0.0f) {
        vec3_t turned;
        Util_RotateAboutAxis(turned, axis[0], axis[1], yaw);
        Util_VectorAssign(turned, axis[1]);
    }
    Util_VectorCross(axis[0], axis[1], axis[2]);
}

// [SECTION] Angles

float Util_AngleWrap(float a) {
    float scaled = a * (65536.0f / 360.0f);
    // Keep the conversion to int defined: reduce huge values by whole turns
    // (exact in float) and let a NaN give 0.
    if (!(Util_AbsFloat(scaled) < 2147483648.0f)) {
        scaled = std::isnan(scaled) || std::isinf(scaled) ? 0.0f : fmodf(scaled, 65536.0f);
    }
    return (360.0f / 65536.0f) * float(int(scaled) & 65535);
}

float Util_AngleWrap180(float a) {
    a = Util_AngleWrap(a);
    return a > 180.0f ? a - 360.0f : a;
}

float Util_AngleGap180(float a, float b) {
    return Util_AngleWrap180(a - b);
}

float Util_AngleDifference(float a, float b) {
    float d = a - b;
    if (Util_AbsFloat(d) > 3600.0f) {
        d = fmodf(d, 360.0f);  // whole turns at once: the loops below stay short
    }
    while (d > 180.0f) {
        d -= 360.0f;
    }
    while (d < -180.0f) {
        d += 360.0f;
    }
    return d;
}

void Util_AnglesDifference(const vec3_t a, const vec3_t b, vec3_t out) {
    for (int i = 0; i < 3; ++i) {
        out[i] = Util_AngleDifference(a[i], b[i]);
    }
}

float Util_AngleLerp(float from, float to, float fraction) {
    if (to - from > 180.0f) {
        to -= 360.0f;
    } else if (to - from < -180.0f) {
        to += 360.0f;
    }
    return from + fraction * (to - from);
}

void Util_DirectionToAngles(const vec3_t d, vec3_t angles) {
    float yaw;
    float pitch;
    if (d[0] == 0.0f && d[1] == 0.0f) {
        yaw = 0.0f;
        pitch = d[2] > 0.0f ? 90.0f : 270.0f;
    } else {
        if (d[0] != 0.0f) {
            yaw = atan2f(d[1], d[0]) * RAD_TO_DEG;
        } else {
            yaw = d[1] > 0.0f ? 90.0f : 270.0f;
        }
        if (yaw < 0.0f) {
            yaw += 360.0f;
        }
        const float horizontal = sqrtf(d[0] * d[0] + d[1] * d[1]);
        pitch = atan2f(d[2], horizontal) * RAD_TO_DEG;
        if (pitch < 0.0f) {
            pitch += 360.0f;
        }
    }
    angles[0] = -pitch;
    angles[1] = yaw;
    angles[2] = 0.0f;
}

void Util_AnglesToDirections(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
    const float pitch = angles[0] * DEG_TO_RAD;
    const float yaw = angles[1] * DEG_TO_RAD;
    const float roll = angles[2] * DEG_TO_RAD;
    const float sp = sinf(pitch), cp = cosf(pitch);
    const float sy = sinf(yaw), cy = cosf(yaw);
    const float sr = sinf(roll), cr = cosf(roll);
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

void Util_AxesFromAngles(const vec3_t angles, vec3_t axis[3]) {
    vec3_t right;
    Util_AnglesToDirections(angles, axis[0], right, axis[2]);
    Util_VectorNegate(right, axis[1]);
}

void Util_AxesIdentity(vec3_t axis[3]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            axis[i][j] = i == j ? 1.0f : 0.0f;
        }
    }
}

void Util_CopyAxes(const vec3_t in[3], vec3_t out[3]) {
    for (int i = 0; i < 3; ++i) {
        Util_VectorAssign(in[i], out[i]);
    }
}

// [SECTION] Planes and bounds

bool Util_PlaneFromTriangle(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c) {
    vec3_t ab;
    vec3_t ac;
    Util_VectorSub(b, a, ab);
    Util_VectorSub(c, a, ac);
    Util_VectorCross(ac, ab, plane);
    if (Util_NormalizeInPlace(plane) == 0.0f) {
        return false;
    }
    plane[3] = Util_VectorDot(a, plane);
    return true;
}

bool Util_PlaneFromTriangle(utilPlane_t *plane, const vec3_t a, const vec3_t b, const vec3_t c) {
    vec4_t p;
    if (!Util_PlaneFromTriangle(p, a, b, c)) {
        return false;
    }
    Util_VectorAssign(p, plane->normal);
    plane->dist = p[3];
    plane->type = Util_PlaneTypeForNormal(plane->normal);
    Util_ComputePlaneSigns(plane);
    return true;
}

float Util_BoundsRadius(const vec3_t mins, const vec3_t maxs) {
    vec3_t corner;
    for (int i = 0; i < 3; ++i) {
        const float lo = Util_AbsFloat(mins[i]);
        const float hi = Util_AbsFloat(maxs[i]);
        corner[i] = lo > hi ? lo : hi;
    }
    return Util_VectorLength(corner);
}

int Util_RayHitsSphere(const vec3_t centre, float radius, const vec3_t start, const vec3_t end) {
    vec3_t dir;
    Util_VectorSub(end, start, dir);
    Util_NormalizeInPlace(dir);  // a zero direction stays the raw (zero) difference
    vec3_t toCentre;
    Util_VectorSub(centre, start, toCentre);
    const float t = Util_VectorDot(toCentre, dir);
    if (t < 0.0f) {
        return 0;  // the centre lies behind the start
    }
    const float missSquared = Util_VectorDot(toCentre, toCentre) - t * t;
    return radius * radius - missSquared >= 0.0f ? 1 : 0;
}

// [SECTION] Colours

// trunc(value * 255) held to a byte: out-of-range colours saturate instead of
// spilling into the neighbouring channel.
static uint32_t Util_ColorByte(float value) {
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) {
        return 0;  // also NaN
    }
    if (scaled >= 255.0f) {
        return 255;
    }
    return uint32_t(scaled);
}

uint32_t Util_PackColorRGBA(float r, float g, float b, float a) {
    return Util_ColorByte(r) | (Util_ColorByte(g) << 8) | (Util_ColorByte(b) << 16) |
           (Util_ColorByte(a) << 24);
}

uint32_t Util_PackColorRGB(float r, float g, float b) {
    return Util_ColorByte(r) | (Util_ColorByte(g) << 8) | (Util_ColorByte(b) << 16);
}

void Util_ColorToUnitMax(const vec3_t in, vec3_t out) {
    float max = in[0] > in[1] ? in[0] : in[1];
    if (in[2] > max) {
        max = in[2];
    }
    if (max == 0.0f) {
        Util_VectorClear(out);
        return;
    }
    Util_VectorScaled(in, 1.0f / max, out);
}

// [SECTION] Normals

// Truncated and kept to its low 8 bits, so a negative angle wraps.
static uint8_t Util_AngleByte(float radians) {
    if (!(Util_AbsFloat(radians) <= 4.0f)) {
        return 0;  // NaN from a NaN normal
    }
    return uint8_t(int(radians * RAD_TO_DEG * (255.0f / 360.0f)) & 0xFF);
}

void Util_EncodeNormalBytes(const vec3_t n, uint8_t bytes[2]) {
    if (n[0] == 0.0f && n[1] == 0.0f) {
        bytes[0] = n[2] > 0.0f ? 0 : 128;
        bytes[1] = 0;
        return;
    }
    // acos is only defined on [-1, 1]: a slightly long normal must not give NaN.
    const float z = Util_ClampFloat(-1.0f, 1.0f, n[2]);
    bytes[1] = Util_AngleByte(atan2f(n[1], n[0]));
    bytes[0] = Util_AngleByte(acosf(z));
}

// The normal table: 162 directions spread evenly over the sphere along a
// golden-angle spiral (equal-area bands in z). Built once; the same binary
// always builds the same table.
struct normalTable_t {
    vec3_t normals[NUM_VERTEX_NORMALS];
    normalTable_t() {
        const double goldenAngle = std::numbers::pi * (3.0 - std::sqrt(5.0));
        for (int i = 0; i < NUM_VERTEX_NORMALS; ++i) {
            const double z = 1.0 - (2.0 * i + 1.0) / NUM_VERTEX_NORMALS;
            const double ring = std::sqrt(1.0 - z * z);
            const double phi = goldenAngle * i;
            normals[i][0] = float(ring * std::cos(phi));
            normals[i][1] = float(ring * std::sin(phi));
            normals[i][2] = float(z);
        }
    }
};

static const normalTable_t &Util_NormalTable() {
    static const normalTable_t table;
    return table;
}

int Util_NormalToByte(const vec3_t direction) {
    if (!direction) {
        return 0;
    }
    const normalTable_t &table = Util_NormalTable();
    int best = 0;
    float bestDot = 0.0f;
    for (int i = 0; i < NUM_VERTEX_NORMALS; ++i) {
        const float d = Util_VectorDot(direction, table.normals[i]);
        if (d > bestDot) {
            bestDot = d;
            best = i;
        }
    }
    return best;
}

void Util_ByteToNormal(int index, vec3_t out) {
    if (index < 0 || index >= NUM_VERTEX_NORMALS) {
        Util_VectorClear(out);
        return;
    }
    Util_VectorAssign(Util_NormalTable().normals[index], out);
}

// [SECTION] Clamped arc functions

static float Com_ClampArc(float r) {
    const float pi = 3.1415927f;
    if (!(r >= -pi && r <= pi)) {
        return pi;  // also catches NaN from arguments outside [-1, 1]
    }
    return r;
}

float Com_ArcCos(float x) {
    return Com_ClampArc(acosf(x));
}

float Com_ArcSin(float x) {
    return Com_ClampArc(asinf(x));
}
