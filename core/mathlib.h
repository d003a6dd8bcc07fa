// Math and random numbers: 3-vectors, angles (degrees; pitch, yaw, roll),
// 3x3 axes stored by rows (forward, left, up), planes, bounds, clamps, colour
// packing, the shared random generator with its table of 1024 floats, and the
// runtime's 15-bit generator.
//
// The hot vector and plane operations are inline; they allocate nothing.
// Main thread only: the generators are plain globals.
#pragma once

#include "core/shared.h"

#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// [SECTION] Random numbers
// ---------------------------------------------------------------------------

constexpr int RANDOM_TABLE_SIZE = 1024;

// The effects system reads values[cursor & 1023] and then increments cursor.
struct randomTable_t {
    int32_t cursor;
    float values[RANDOM_TABLE_SIZE];
};
extern randomTable_t util_randomTable;

// Fills the table (seed = seed * 214013 + 2531011, value = (seed >> 17) /
// 32768 for each entry in order) and leaves the shared seed where it ended.
void Util_SeedRandomTable(uint32_t seed);
// The shared seed (0x89ABCDEF until seeded); saved and restored by callers
// that must replay a sequence.
uint32_t Util_RandomSeed();
void Util_SetRandomSeed(uint32_t seed);
// Advances the shared seed; min + (seed >> 17) * (max - min) / 32768, in [min, max).
float Util_RandomFloatRange(float min, float max);
// Advances the shared seed; an integer in [min, max], both ends included.
int Util_RandomIntRange(int min, int max);

// A caller-owned generator: seed = seed * 69069 + 1; returns the new seed.
uint32_t Util_RandomNext(uint32_t *seed);
// Advances *seed; (seed & 0xFFFF) / 65536, in [0, 1).
float Util_RandomUnit(uint32_t *seed);
// 2 * (Util_RandomUnit - 0.5), in [-1, 1).
float Util_RandomSigned(uint32_t *seed);

// The runtime's generator, one for the whole program: seed = seed * 214013 +
// 2531011, value = (seed >> 16) & 0x7FFF. Not for values an attacker must not
// guess (those come from getrandom).
constexpr int COM_RAND_MAX = 0x7FFF;
int Com_Rand();
void Com_SeedRand(uint32_t seed);

// ---------------------------------------------------------------------------
// [SECTION] Scalars
// ---------------------------------------------------------------------------

inline float Util_ClampFloat(float min, float max, float value) {
    return value < min ? min : (value > max ? max : value);
}
inline int Util_ClampInt(int min, int max, int value) {
    return value < min ? min : (value > max ? max : value);
}
// The caller stores only the low byte (two bytes) of the result.
inline int Util_ClampToInt8(int value) { return Util_ClampInt(-128, 127, value); }
inline int Util_ClampToInt16(int value) { return Util_ClampInt(-32768, 32767, value); }

inline float Util_AbsFloat(float x) {
    uint32_t bits;
    memcpy(&bits, &x, sizeof(bits));
    bits &= 0x7FFFFFFFu;
    memcpy(&x, &bits, sizeof(x));
    return x;
}

// 1/sqrt(x) from the bit pattern with one Newton step (about 0.2% off).
inline float Util_ApproxInvSqrt(float x) {
    uint32_t bits;
    memcpy(&bits, &x, sizeof(bits));
    bits = 0x5F3759DFu - (bits >> 1);
    float y;
    memcpy(&y, &bits, sizeof(y));
    return y * (1.5f - 0.5f * x * y * y);
}

// How often v halves before reaching 0 (floor of log2); 0 for 0, 1 and
// negative values.
int Util_FloorLogBase2(int v);
// x squared n - 1 times: x for n <= 1, x^2 for 2, x^4 for 3.
float Util_SquareRepeatedly(float x, int n);

// ---------------------------------------------------------------------------
// [SECTION] Vectors
// ---------------------------------------------------------------------------

inline float Util_VectorDot(const vec3_t a, const vec3_t b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void Util_VectorSub(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void Util_VectorSum(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
// out = in.
inline void Util_VectorAssign(const vec3_t in, vec3_t out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
inline void Util_VectorSet(vec3_t out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
inline void Util_VectorClear(vec3_t out) { Util_VectorSet(out, 0.0f, 0.0f, 0.0f); }
inline void Util_VectorNegate(const vec3_t in, vec3_t out) {
    out[0] = -in[0];
    out[1] = -in[1];
    out[2] = -in[2];
}
inline void Util_VectorScaled(const vec3_t in, float scale, vec3_t out) {
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
}
inline void Util_Vector4Scaled(const vec4_t in, float scale, vec4_t out) {
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
    out[3] = in[3] * scale;
}
// out = a + s * b.
inline void Util_VectorAddScaled(const vec3_t a, float s, const vec3_t b, vec3_t out) {
    out[0] = a[0] + s * b[0];
    out[1] = a[1] + s * b[1];
    out[2] = a[2] + s * b[2];
}
// out = a + t * (b - a).
inline void Util_VectorBlend(const vec3_t a, const vec3_t b, float t, vec3_t out) {
    out[0] = a[0] + t * (b[0] - a[0]);
    out[1] = a[1] + t * (b[1] - a[1]);
    out[2] = a[2] + t * (b[2] - a[2]);
}
// out = a x b; out must not alias a or b.
inline void Util_VectorCross(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
inline float Util_VectorLengthSquared(const vec3_t v) { return Util_VectorDot(v, v); }
inline float Util_VectorLength(const vec3_t v) { return sqrtf(Util_VectorDot(v, v)); }
inline float Util_VectorDistanceSquared(const vec3_t a, const vec3_t b) {
    vec3_t d;
    Util_VectorSub(a, b, d);
    return Util_VectorDot(d, d);
}
inline float Util_VectorDistance(const vec3_t a, const vec3_t b) {
    return sqrtf(Util_VectorDistanceSquared(a, b));
}
inline bool Util_VectorEqual(const vec3_t a, const vec3_t b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Divides v by its length and returns the former length; a zero vector is
// left unchanged and gives 0.
inline float Util_NormalizeInPlace(vec3_t v) {
    const float length = Util_VectorLength(v);
    if (length) {
        const float inv = 1.0f / length;
        Util_VectorScaled(v, inv, v);
    }
    return length;
}
// out = v normalised (the zero vector for a zero v); returns the length.
inline float Util_NormalizeCopy(const vec3_t v, vec3_t out) {
    const float length = Util_VectorLength(v);
    if (length) {
        Util_VectorScaled(v, 1.0f / length, out);
    } else {
        Util_VectorClear(out);
    }
    return length;
}

// out[i] = v . matrix row i.
inline void Util_RotateByMatrix(const vec3_t v, const vec3_t matrix[3], vec3_t out) {
    out[0] = Util_VectorDot(v, matrix[0]);
    out[1] = Util_VectorDot(v, matrix[1]);
    out[2] = Util_VectorDot(v, matrix[2]);
}
// out = a x b (3x3 product); out must not alias a or b.
void Util_Mat3Multiply(const vec3_t a[3], const vec3_t b[3], vec3_t out[3]);

// out = p minus its part along n: the projection onto the plane through the
// origin for a unit normal. A zero n leaves p unchanged.
void Util_ProjectOntoPlane(vec3_t out, const vec3_t p, const vec3_t n);
// A unit vector perpendicular to the unit vector v: the coordinate axis of v's
// smallest absolute component (the first on ties) projected and normalised.
void Util_AnyPerpendicular(vec3_t out, const vec3_t v);
// right and up perpendicular to the unit forward and to each other; up = right x forward.
void Util_MakeOrthonormalPair(const vec3_t forward, vec3_t right, vec3_t up);
// out = point rotated about the unit direction by degrees (counter-clockwise
// looking against the direction).
void Util_RotateAboutAxis(vec3_t out, const vec3_t direction, const vec3_t point, float degrees);
// Rebuilds rows 1 and 2 of axis around row 0: row 1 perpendicular to row 0,
// turned about it by yaw degrees, row 2 = row 0 x row 1.
void Util_AxisSpinAboutForward(vec3_t axis[3], float yaw);

// ---------------------------------------------------------------------------
// [SECTION] Angles
// ---------------------------------------------------------------------------

// The angle in [0, 360) at 16-bit precision.
float Util_AngleWrap(float a);
// Util_AngleWrap, minus 360 above 180: (-180, 180].
float Util_AngleWrap180(float a);
// Util_AngleWrap180(a - b).
float Util_AngleGap180(float a, float b);
// a - b brought into [-180, 180] by whole turns.
float Util_AngleDifference(float a, float b);
void Util_AnglesDifference(const vec3_t a, const vec3_t b, vec3_t out);
// to moved by a turn when more than 180 away from from, then from + fraction * (to - from).
float Util_AngleLerp(float from, float to, float fraction);

// Pitch and yaw of a direction (roll 0); straight up is pitch -90.
void Util_DirectionToAngles(const vec3_t direction, vec3_t angles);
// Unit forward, right and up of the angles (a positive pitch looks down);
// any output may be null.
void Util_AnglesToDirections(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
// Rows forward, left (the negated right) and up.
void Util_AxesFromAngles(const vec3_t angles, vec3_t axis[3]);
void Util_AxesIdentity(vec3_t axis[3]);
void Util_CopyAxes(const vec3_t in[3], vec3_t out[3]);

// ---------------------------------------------------------------------------
// [SECTION] Planes and bounds
// ---------------------------------------------------------------------------

// Plane types: 0, 1, 2 when the normal is that unit axis, else PLANE_NON_AXIAL.
constexpr uint8_t PLANE_NON_AXIAL = 3;

// The plane record these operations use (collision and renderer planes share
// its layout: normal, distance, type, sign bits).
struct utilPlane_t {
    vec3_t normal;
    float dist;
    uint8_t type;
    uint8_t signBits;  // bit i set when normal[i] is negative
    uint8_t pad[2];
};

// 0, 1 or 2 when that normal component is exactly 1 (tested x, y, z), else 3.
inline uint8_t Util_PlaneTypeForNormal(const vec3_t normal) {
    for (int i = 0; i < 3; ++i) {
        if (normal[i] == 1.0f) {
            return uint8_t(i);
        }
    }
    return PLANE_NON_AXIAL;
}

inline uint8_t Util_SignBitsForNormal(const vec3_t normal) {
    return uint8_t((normal[0] < 0.0f ? 1 : 0) | (normal[1] < 0.0f ? 2 : 0) |
                   (normal[2] < 0.0f ? 4 : 0));
}

// Sets the plane's sign bits from its normal (any record with normal and signBits).
template <typename Plane>
inline void Util_ComputePlaneSigns(Plane *plane) {
    plane->signBits = Util_SignBitsForNormal(plane->normal);
}

// 1 when the box reaches the front of the plane, 2 the back, 3 both. The sign
// bits must be current (Util_ComputePlaneSigns).
template <typename Plane>
inline int Util_BoxPlaneSides(const vec3_t mins, const vec3_t maxs, const Plane *plane) {
    // Per axis the far corner along the normal takes maxs for a non-negative
    // component and mins for a negative one; the near corner the reverse.
    float farDist = 0.0f;
    float nearDist = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const bool negative = (plane->signBits >> i) & 1;
        const float n = plane->normal[i];
        farDist += n * (negative ? mins[i] : maxs[i]);
        nearDist += n * (negative ? maxs[i] : mins[i]);
    }
    return (farDist >= plane->dist ? 1 : 0) + (nearDist < plane->dist ? 2 : 0);
}

// normal = normalise((c - a) x (b - a)), dist = a . normal (xyz normal, w
// distance); false for collinear points.
bool Util_PlaneFromTriangle(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c);
// The same into a plane record, also setting its type and sign bits.
bool Util_PlaneFromTriangle(utilPlane_t *plane, const vec3_t a, const vec3_t b, const vec3_t c);

// Empty bounds: mins 99999, maxs -99999.
inline void Util_BoundsReset(vec3_t mins, vec3_t maxs) {
    mins[0] = mins[1] = mins[2] = 99999.0f;
    maxs[0] = maxs[1] = maxs[2] = -99999.0f;
}
inline void Util_BoundsExtend(const vec3_t point, vec3_t mins, vec3_t maxs) {
    for (int i = 0; i < 3; ++i) {
        if (point[i] < mins[i]) {
            mins[i] = point[i];
        }
        if (point[i] > maxs[i]) {
            maxs[i] = point[i];
        }
    }
}
// Length of the corner farthest from the origin.
float Util_BoundsRadius(const vec3_t mins, const vec3_t maxs);
// 1 when the line from start toward end passes within radius of centre
// ahead of start.
int Util_RayHitsSphere(const vec3_t centre, float radius, const vec3_t start, const vec3_t end);

// ---------------------------------------------------------------------------
// [SECTION] Colours and normals
// ---------------------------------------------------------------------------

// Each trunc(value * 255), held to 0..255, in one byte: red lowest, then
// green, blue, alpha.
uint32_t Util_PackColorRGBA(float r, float g, float b, float a);
uint32_t Util_PackColorRGB(float r, float g, float b);
// in divided by its largest component; a largest component of 0 gives zero.
void Util_ColorToUnitMax(const vec3_t in, vec3_t out);

// bytes[0] latitude, bytes[1] longitude, in units of 360/255 degrees.
void Util_EncodeNormalBytes(const vec3_t normal, uint8_t bytes[2]);

constexpr int NUM_VERTEX_NORMALS = 162;
// The index of the table normal nearest the direction (largest positive dot
// product); 0 when none is positive or the direction is null.
int Util_NormalToByte(const vec3_t direction);
// The table normal for an index; the zero vector outside 0..161.
void Util_ByteToNormal(int index, vec3_t out);

// ---------------------------------------------------------------------------
// [SECTION] Clamped arc functions
// ---------------------------------------------------------------------------

// acos and asin as floats; a result outside -pi..pi (NaN included) becomes pi.
float Com_ArcCos(float x);
float Com_ArcSin(float x);
