// The shader calculations over the batch in the tesselator.
//
// [SECTION] noise
// [SECTION] waves
// [SECTION] deformations
// [SECTION] colours
// [SECTION] alphas
// [SECTION] texture coordinates
//
// Periodic values come from the 1024-entry tables; only the noise wave, the
// normal noise, the environment map and the specular alpha do arithmetic
// per vertex. Inverse square roots use the bit-pattern approximation.
#include "renderer/shader/tr_shade_calc.h"

#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/image/tr_image.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstring>

noiseTables_t noiseTables;

// [SECTION] noise

void R_InitNoise() {
    // The noise must come out the same on every run: it is seeded, and the
    // two draws alternate value, permutation.
    Com_SeedRand(1001);
    for (int i = 0; i < NOISE_SIZE; ++i) {
        // Maps a draw of 0..COM_RAND_MAX onto -1..1, so a wave that uses noise swings to both
        // sides of its base.
        noiseTables.value[i] = 2.0f * (float(Com_Rand()) / float(COM_RAND_MAX)) - 1.0f;
        // Entries stay in 0..255, which lets one permutation result index the table again in
        // NoiseIndex.
        noiseTables.perm[i] = int32_t(float(Com_Rand()) * (255.0f / float(COM_RAND_MAX))) & 255;
    }
}

namespace {

// Folds four lattice coordinates into one table slot by nested permutation, innermost t first. The
// mask at each level keeps the index in 0..255 and also handles negative coordinates, for example
// -1 & 255 is 255. The lattice therefore repeats every 256 cells along each axis.
inline int32_t NoiseIndex(int32_t x, int32_t y, int32_t z, int32_t t) {
    const int32_t *perm = noiseTables.perm;
    return perm[(x + perm[(y + perm[(z + perm[t & 255]) & 255]) & 255]) & 255];
}

inline float NoiseValue(int32_t x, int32_t y, int32_t z, int32_t t) {
    return noiseTables.value[NoiseIndex(x, y, z, t)];
}

inline float Lerp(float from, float to, float f) {
    return from + (to - from) * f;
}

}  // namespace

// Adding 1 shifts the table's -1..1 to 0..2, the range that the GF_RAND threshold in RB_WaveValue
// is compared with.
float R_NoiseLookup(int32_t n) {
    return noiseTables.value[noiseTables.perm[n & 255]] + 1.0f;
}

// Blends the 16 lattice values around the point: eight corners at time cell it, eight at it + 1,
// then a linear blend between the two slices. At whole coordinates all fractions are 0 and the
// result is the lattice value itself, so it stays within -1..1.
float R_Noise4D(float x, float y, float z, float t) {
    // floorf rather than a cast, because a cast rounds toward zero. For x = -0.25 the cell is -1
    // and the fraction 0.75, which keeps the noise continuous across zero.
    const float flx = floorf(x), fly = floorf(y), flz = floorf(z), flt = floorf(t);
    const int32_t ix = int32_t(flx), iy = int32_t(fly), iz = int32_t(flz), it = int32_t(flt);
    const float fx = x - flx, fy = y - fly, fz = z - flz, ft = t - flt;
    float slice[2];
    for (int i = 0; i < 2; ++i) {
        const int32_t ti = it + i;
        // Along x on the four (y, z) edges, then along y, then along z.
        const float x00 = Lerp(NoiseValue(ix, iy, iz, ti), NoiseValue(ix + 1, iy, iz, ti), fx);
        const float x10 = Lerp(NoiseValue(ix, iy + 1, iz, ti), NoiseValue(ix + 1, iy + 1, iz, ti), fx);
        const float x01 = Lerp(NoiseValue(ix, iy, iz + 1, ti), NoiseValue(ix + 1, iy, iz + 1, ti), fx);
        const float x11 = Lerp(NoiseValue(ix, iy + 1, iz + 1, ti), NoiseValue(ix + 1, iy + 1, iz + 1, ti), fx);
        slice[i] = Lerp(Lerp(x00, x10, fy), Lerp(x01, x11, fy), fz);
    }
    return Lerp(slice[0], slice[1], ft);
}

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. The cast alone would truncate
// both toward zero.
int32_t R_RoundToInt(float x) {
    return int32_t(x < 0.0f ? x - 0.5f : x + 0.5f);
}

// [SECTION] waves

void R_BuildWaveTables() {
    // The entries must be filled in ascending order, because the later parts of the triangle are
    // derived from entries written earlier in the same loop.
    for (int i = 0; i < FUNCTABLE_SIZE; ++i) {
        // 1023 steps to the period, so that the last entry completes it.
        waveTables.sine[i] = float(sin(double(i) * 360.0 / 1023.0 * M_PI / 180.0));
        waveTables.square[i] = i < FUNCTABLE_SIZE / 2 ? 1.0f : -1.0f;
        waveTables.sawtooth[i] = float(i) / FUNCTABLE_SIZE;
        waveTables.inverseSawtooth[i] = 1.0f - float(i) / FUNCTABLE_SIZE;
        if (i < FUNCTABLE_SIZE / 4) {
            waveTables.triangle[i] = float(i) / (FUNCTABLE_SIZE / 4);
        } else if (i < FUNCTABLE_SIZE / 2) {
            // The second quarter falls from 1 by mirroring the first. With 1024 entries, index 300
            // reads entry 44, which is 44/256 = 0.172, and stores 0.828.
            waveTables.triangle[i] = 1.0f - waveTables.triangle[i - FUNCTABLE_SIZE / 4];
        } else {
            // The second half is the first half negated, so the triangle runs 0, 1, 0, -1 and back
            // toward 0 over one period.
            waveTables.triangle[i] = -waveTables.triangle[i - FUNCTABLE_SIZE / 2];
        }
    }
}

// Only the five periodic functions have a table. GF_NOISE and GF_RAND end in the error branch, so
// callers that may meet them must go through RB_WaveValue or handle them first.
const float *TableForFunc(int32_t func) {
    switch (func) {
    case GF_SIN: return waveTables.sine;
    case GF_SQUARE: return waveTables.square;
    case GF_TRIANGLE: return waveTables.triangle;
    case GF_SAWTOOTH: return waveTables.sawtooth;
    case GF_INVERSE_SAWTOOTH: return waveTables.inverseSawtooth;
    default:
        R_Error(ERR_DROP, "TableForFunc called with invalid function '%d' in shader '%s'\n", func,
                tess.shader ? tess.shader->name : "");
    }
}

namespace {

// The table value of a wave at the shader time, without noise or random.
float WaveTableValue(const waveParams_t *wave) {
    const float *table = TableForFunc(wave->func);
    // Phase and time times frequency are counted in periods, so multiplying by the table size
    // gives a slot. A phase of 0.25 with no time elapsed gives index 256, about the peak of the
    // sine.
    const int32_t index = R_RoundToInt((wave->phase + tess.surfaceTime * wave->frequency) * FUNCTABLE_SIZE);
    // The mask wraps whole periods away and needs the table size to be a power of two. It works
    // for negative indexes too: -1 becomes the last entry.
    return wave->base + wave->amplitude * table[index & (FUNCTABLE_SIZE - 1)];
}

}  // namespace

// Evaluates any wave function once for the whole batch. Noise and random run on the backEnd
// clocks, whereas the table waves follow tess.surfaceTime.
float RB_WaveValue(const waveParams_t *wave) {
    switch (wave->func) {
    case GF_NOISE:
        return wave->base +
               wave->amplitude * R_Noise4D(0, 0, 0, (backEnd.floatTime + wave->phase) * wave->frequency);
    case GF_RAND: {
        // The frequency is a threshold on a value in 0..2 that changes every
        // millisecond and repeats every 256 ms.
        const float n = R_NoiseLookup(int32_t(float(backEnd.scene.time) + wave->phase));
        // The result is one of two levels with nothing between them. Since n never exceeds 2, a
        // frequency of 2 or more holds the upper level, and a negative one holds the base.
        return n <= wave->frequency ? wave->base + wave->amplitude : wave->base;
    }
    default:
        return WaveTableValue(wave);
    }
}

// [SECTION] deformations

namespace {

// Offsets a range of vertexes along their own normals. The callers pass the whole batch for a
// uniform offset, or a count of 1 when each vertex has its own.
void MoveAlongNormals(int32_t first, int32_t count, float scale) {
    for (int32_t i = first; i < first + count; ++i) {
        float *xyz = tess.xyz[i];
        const float *n = tess.normal[i];
        xyz[0] += n[0] * scale;
        xyz[1] += n[1] * scale;
        xyz[2] += n[2] * scale;
    }
}

void DeformWave(const vertexDeform_t *ds) {
    const waveParams_t &w = ds->wave;
    // Without a frequency the offset is the same for every vertex and spread is not used. This
    // path goes through RB_WaveValue, so it also accepts noise and random waves.
    if (w.frequency == 0.0f) {
        MoveAlongNormals(0, tess.vertexCount, RB_WaveValue(&w));
        return;
    }
    // From here the table is sampled directly, so a function without a table raises the error in
    // TableForFunc.
    const float *table = TableForFunc(w.func);
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float *xyz = tess.xyz[i];
        // The sum of the coordinates shifts the phase, so the wave travels through the surface.
        // With a spread of 0.01, two vertexes whose sums differ by 50 are half a period apart.
        const float off = (xyz[0] + xyz[1] + xyz[2]) * ds->spread;
        const int32_t index = R_RoundToInt((w.frequency * tess.surfaceTime + off + w.phase) * FUNCTABLE_SIZE);
        MoveAlongNormals(i, 1, w.base + w.amplitude * table[index & (FUNCTABLE_SIZE - 1)]);
    }
}

// Perturbs each normal with noise sampled at the vertex position and leaves the position itself
// unmoved. The noise accumulates on the normal already in the batch.
void DeformNormals(const vertexDeform_t *ds) {
    const float s = tess.surfaceTime * ds->wave.frequency;
    const float amplitude = ds->wave.amplitude;
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float x = tess.xyz[i][0] * 0.98f, y = tess.xyz[i][1] * 0.98f, z = tess.xyz[i][2] * 0.98f;
        float *n = tess.normal[i];
        n[0] += amplitude * R_Noise4D(x, y, z, s);
        // The offsets of 100 and 200 along x read distant parts of the same noise field, so the
        // three components do not move in step.
        n[1] += amplitude * R_Noise4D(x + 100, y, z, s);
        n[2] += amplitude * R_Noise4D(x + 200, y, z, s);
        // The added noise changes the length, and later users of the normal such as lighting and
        // reflections expect it to be about one unit long.
        const float inv = Util_ApproxInvSqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        n[0] *= inv;
        n[1] *= inv;
        n[2] *= inv;
    }
}

void DeformBulge(const vertexDeform_t *ds) {
    // Scene time is in milliseconds, so the 0.001 makes bulgeSpeed an angle in radians per second.
    const float now = float(backEnd.scene.time) * ds->bulgeSpeed * 0.001f;
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float s = tess.texCoords[0][i][0];
        // The bracket is an angle in radians, and 1024 / (2 * pi), about 163, converts it to a
        // table slot. An angle of 1.57 lands near slot 256, the peak. The bulge runs along the s
        // coordinate of the surface.
        const int32_t index = int32_t((s * ds->bulgeWidth + now) * (float(FUNCTABLE_SIZE) / (2.0f * float(M_PI))));
        MoveAlongNormals(i, 1, waveTables.sine[index & (FUNCTABLE_SIZE - 1)] * ds->bulgeHeight);
    }
}

// The whole batch shifts rigidly along moveVector by a single wave value. That value comes from
// the tables, so noise and random waves are not accepted here.
void DeformMove(const vertexDeform_t *ds) {
    const float scale = WaveTableValue(&ds->wave);
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        Util_VectorAddScaled(tess.xyz[i], scale, ds->moveVector, tess.xyz[i]);
    }
}

// No current entity counts as the world, so when this returns false the entity pointer may be used
// without a further check.
bool CurrentIsWorld() {
    return rbScene.currentEntity == &rbScene.worldEntity || !rbScene.currentEntity;
}

// A world direction in the current entity's space (the world's is itself).
void ToEntitySpace(const float world[3], float out[3]) {
    if (CurrentIsWorld()) {
        Util_VectorAssign(world, out);
        return;
    }
    const float(*axis)[3] = rbScene.orientation.axis;
    // The dot products with the three axes apply the transpose of the entity's rotation, which is
    // its inverse as long as the axes are perpendicular and of unit length.
    out[0] = Util_VectorDot(world, axis[0]);
    out[1] = Util_VectorDot(world, axis[1]);
    out[2] = Util_VectorDot(world, axis[2]);
}

// Quads need 4 vertexes and 6 indexes each; a batch that is not made of
// them is warned about and drawn as far as it goes.
void CheckQuadCounts(const char *what) {
    if (tess.vertexCount & 3) {
        R_Printf(PRINT_WARNING, "%s shader %s had odd vertex count", what, tess.shader->name);
    }
    if (tess.indexCount != (tess.vertexCount >> 2) * 6) {
        R_Printf(PRINT_WARNING, "%s shader %s had odd index count", what, tess.shader->name);
    }
}

// Replaces each group of four vertexes with a square facing the viewer, keeping its centre, size
// and first vertex colour. The batch is rebuilt from empty, and leftover vertexes that do not fill
// a group of four are dropped.
void DeformAutosprite() {
    CheckQuadCounts("Autosprite");
    const int32_t oldVerts = tess.vertexCount;
    tess.vertexCount = 0;
    tess.indexCount = 0;

    float leftDir[3], upDir[3];
    ToEntitySpace(rbScene.viewAxis[1], leftDir);
    ToEntitySpace(rbScene.viewAxis[2], upDir);
    float axisScale = 1.0f;
    if (!CurrentIsWorld() && rbScene.currentEntity->e.scaledAxes) {
        // The entity's transform will multiply the quad by its axis length, so the size is divided
        // by that length beforehand. An axis length of 2 gives 0.5, and a zero length falls back
        // to 1 to avoid dividing by it.
        const float length = Util_VectorLength(rbScene.currentEntity->e.axis[0]);
        axisScale = length ? 1.0f / length : 1.0f;
    }
    // The old vertexes are still in the arrays although the counts are zero. Each group must be
    // read in full before its replacement is added, since the new quads go into the same batch.
    for (int32_t i = 0; i + 3 < oldVerts; i += 4) {
        float mid[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            Util_VectorSum(mid, tess.xyz[i + k], mid);
        }
        Util_VectorScaled(mid, 0.25f, mid);
        float delta[3];
        Util_VectorSub(tess.xyz[i], mid, delta);
        // Centre to corner is half the diagonal, and 0.707 of it is half the side. A square with
        // sides of 10 has a half diagonal of 7.07 and gives a radius of 5.
        const float radius = Util_VectorLength(delta) * 0.707f;
        float left[3], up[3];
        Util_VectorScaled(leftDir, radius * axisScale, left);
        Util_VectorScaled(upDir, radius * axisScale, up);
        // A mirrored view reverses the winding on screen, and swapping left and right reverses it
        // back.
        if (rbScene.isMirror) {
            Util_VectorNegate(left, left);
        }
        uint8_t colour[4];
        memcpy(colour, tess.vertexColors[i], 4);
        RB_AddQuad(mid, left, up, colour);
    }
}

// Turns each long quad about its own long axis to face the viewer. The two shortest vertex pairs
// are taken as the ends, their midpoints fix the axis, and the ends are laid out again across it.
// Positions are edited in place, so the indexes and texture coordinates stay valid.
void DeformAutosprite2() {
    CheckQuadCounts("Autosprite2");
    static const int32_t pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    float forward[3];
    ToEntitySpace(rbScene.viewAxis[0], forward);

    for (int32_t q = 0; q * 4 + 3 < tess.vertexCount && q * 6 + 5 < tess.indexCount; ++q) {
        const int32_t first = q * 4;
        const int32_t *quadIndexes = tess.indexes + q * 6;
        float lengths[2] = {999999.0f, 999999.0f};
        int32_t edges[2][2] = {{0, 0}, {0, 0}};
        // Keeps the two smallest squared distances of the six pairs. A 2 by 10 quad gives 4 twice,
        // 100 twice and 104 twice, so both short ends are found. On a tie the earlier pair stays
        // first and the later one takes second place.
        for (const auto &pair : pairs) {
            const float l = Util_VectorDistanceSquared(tess.xyz[first + pair[0]], tess.xyz[first + pair[1]]);
            if (l < lengths[0]) {
                lengths[1] = lengths[0];
                edges[1][0] = edges[0][0];
                edges[1][1] = edges[0][1];
                lengths[0] = l;
                edges[0][0] = pair[0];
                edges[0][1] = pair[1];
            } else if (l < lengths[1]) {
                lengths[1] = l;
                edges[1][0] = pair[0];
                edges[1][1] = pair[1];
            }
        }
        float mid[2][3];
        // Both midpoints must be known before any vertex is rewritten, because the axis between
        // them decides where all four corners go.
        for (int k = 0; k < 2; ++k) {
            Util_VectorBlend(tess.xyz[first + edges[k][0]], tess.xyz[first + edges[k][1]], 0.5f, mid[k]);
        }
        float major[3], minor[3];
        Util_VectorSub(mid[1], mid[0], major);
        // The cross product is perpendicular to both the long axis and the view direction, so
        // spreading the ends along it shows the quad at its widest.
        Util_VectorCross(major, forward, minor);
        Util_NormalizeInPlace(minor);

        for (int k = 0; k < 2; ++k) {
            const int32_t a = first + edges[k][0];
            const int32_t b = first + edges[k][1];
            // The lengths are squared distances, so the root is taken here. For the 2 by 10 quad
            // this gives 0.5 * 2 = 1 to each side of the midpoint.
            const float h = 0.5f * sqrtf(lengths[k]);
            // Keep the winding: an edge that runs a -> b in the index list
            // gets its ends in that order across the minor axis.
            bool forwardEdge = false;
            for (int j = 0; j < 5; ++j) {
                if (quadIndexes[j] == a && quadIndexes[j + 1] == b) {
                    forwardEdge = true;
                    break;
                }
            }
            const float sign = forwardEdge ? 1.0f : -1.0f;
            Util_VectorAddScaled(mid[k], -sign * h, minor, tess.xyz[a]);
            Util_VectorAddScaled(mid[k], sign * h, minor, tess.xyz[b]);
        }
    }
}

}  // namespace

// Flattens the batch onto the horizontal plane at the entity's shadowHeight, working in entity
// space. Each vertex slides along the light direction until its height above that plane is zero.
void RB_DeformProjectionShadow() {
    const entityOrientation_t &o = rbScene.orientation;
    // The z components of the three axes together form the world's up direction as seen from
    // entity space.
    const float ground[3] = {o.axis[0][2], o.axis[1][2], o.axis[2][2]};
    const float shadowHeight = rbScene.currentEntity ? rbScene.currentEntity->e.shadowHeight : 0.0f;
    // Height of the entity's origin above the shadow plane. Adding a vertex's own height along the
    // ground normal gives its full distance to the plane.
    const float groundDist = o.origin[2] - shadowHeight;
    float light[3] = {0, 0, -1};
    float d = Util_VectorDot(light, ground);
    // Never project along the plane: lean the light toward the ground normal.
    if (d < 0.5f) {
        // With a unit normal this raises d to exactly 0.5, which bounds the division below. For an
        // unrotated entity d starts at -1, so 1.5 normals are added and the light becomes (0, 0,
        // 0.5).
        Util_VectorAddScaled(light, 0.5f - d, ground, light);
        d = Util_VectorDot(light, ground);
    }
    const float inv = 1.0f / d;
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        float *xyz = tess.xyz[i];
        const float h = Util_VectorDot(xyz, ground) + groundDist;
        // Moving by -h / d along the light changes the height by exactly -h. With the origin 40
        // above the plane and a vertex at z = 10, h is 50 and inv is 2, so the vertex drops to z =
        // -40, which is on the plane.
        Util_VectorAddScaled(xyz, -h * inv, light, xyz);
    }
}

// Replaces the batch with a row of character quads, centred on the first quad and sized from its
// height. Only the first four vertexes and the first normal are used. An empty text leaves the
// batch empty.
void RB_DeformText(const char *text) {
    if (tess.vertexCount < 4) {
        tess.vertexCount = tess.indexCount = 0;
        return;
    }
    float mid[3] = {0, 0, 0};
    float top = -99999.0f, bottom = 99999.0f;
    for (int k = 0; k < 4; ++k) {
        Util_VectorSum(mid, tess.xyz[k], mid);
        top = fmaxf(top, tess.xyz[k][2]);
        bottom = fminf(bottom, tess.xyz[k][2]);
    }
    Util_VectorScaled(mid, 0.25f, mid);
    // Half the vertical extent, because the quads are built from a centre plus half-size vectors.
    const float height = (top - bottom) * 0.5f;
    static const float down[3] = {0, 0, -1};
    float width[3];
    Util_VectorCross(tess.normal[0], down, width);
    // The character half-width is 0.75 of its half-height when the surface normal is horizontal.
    // The sign sets the direction in which the text runs.
    Util_VectorScaled(width, height * -0.75f, width);
    const float up[3] = {0, 0, height};

    tess.vertexCount = 0;
    tess.indexCount = 0;
    // The text slot is 32 bytes and need not end in a NUL.
    const int32_t len = int32_t(strnlen(text, 32));
    float origin[3];
    // Characters are two half-widths apart, so starting len - 1 half-widths to one side centres
    // the row. Three characters sit at +2, 0 and -2 widths from the middle.
    Util_VectorAddScaled(mid, float(len - 1), width, origin);
    static const uint8_t white[4] = {255, 255, 255, 255};
    for (int32_t i = 0; i < len; ++i) {
        const int code = uint8_t(text[i]);
        if (code != ' ') {
            // The font image is a 16 by 16 grid indexed by character code, each cell 1/16 wide.
            // 'A' is 65, so it takes column 1 and row 4, at 0.0625 and 0.25.
            const float col = float(code & 15) * 0.0625f;
            const float row = float(code >> 4) * 0.0625f;
            RB_AddQuadWithTexCoords(origin, width, up, white, col, row, col + 0.0625f, row + 0.0625f);
        }
        // The advance sits outside the test, so a space takes up room without adding a quad.
        Util_VectorAddScaled(origin, -2.0f, width, origin);
    }
}

// Runs the shader's deforms in their listed order, and that order matters: a wave placed after an
// autosprite moves the rebuilt quads, not the original ones.
void RB_ApplyDeforms() {
    const renderShader_t *shader = tess.shader;
    for (int32_t i = 0; i < shader->numDeforms && i < MAX_SHADER_DEFORMS; ++i) {
        const vertexDeform_t *ds = &shader->deforms[i];
        switch (ds->kind) {
        case 1: DeformWave(ds); break;
        case 2: DeformNormals(ds); break;
        case 3: DeformBulge(ds); break;
        case 4: DeformMove(ds); break;
        case 5: RB_DeformProjectionShadow(); break;
        case 6: DeformAutosprite(); break;
        case 7: DeformAutosprite2(); break;
        default:
            // Kinds 8 to 15 select text slots 0 to 7. Other unknown kinds do nothing.
            if (ds->kind >= 8 && ds->kind <= 15) {
                RB_DeformText(rbScene.text[ds->kind - 8]);
            }
            break;
        }
    }
}

// [SECTION] colours

namespace {

uint8_t IdentityLightByte() {
    return uint8_t(int32_t(255.0f * tr.identityLight));
}

void FillColours(const uint8_t colour[4]) {
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        memcpy(tess.stageColors[i], colour, 4);
    }
}

// Sets alpha to the same byte as the colour, so a stage that needs another alpha relies on the
// alpha step that follows.
void FillBytes(uint8_t value) {
    memset(tess.stageColors, value, size_t(tess.vertexCount) * 4);
}

void ColourWave(const waveParams_t *wave) {
    float value;
    // Noise is evaluated here on the surface time and is not scaled by identityLight, unlike every
    // other function, which goes through RB_WaveValue.
    if (wave->func == GF_NOISE) {
        value = wave->base +
                wave->amplitude * R_Noise4D(0, 0, 0, (tess.surfaceTime + wave->phase) * wave->frequency);
    } else {
        value = RB_WaveValue(wave) * tr.identityLight;
    }
    value = Util_ClampFloat(0.0f, 1.0f, value);
    // Rounds to the nearest byte after the clamp, so 0.5 gives 127.5 and then 128.
    const uint8_t b = uint8_t(R_RoundToInt(value * 255.0f));
    const uint8_t colour[4] = {b, b, b, 255};
    FillColours(colour);
}

// Lights each vertex with the entity's ambient light plus its directed light scaled by the angle
// to the normal. Without an entity the stage colours keep whatever they held.
void ColourDiffuseLighting() {
    const renderEntityState_t *ent = rbScene.currentEntity;
    if (!ent) {
        return;
    }
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float incoming = Util_VectorDot(tess.normal[i], ent->lightDir);
        uint8_t *c = tess.stageColors[i];
        // Surfaces turned away from the light take the packed ambient colour as it is, including
        // its fourth byte, and skip the arithmetic.
        if (incoming <= 0.0f) {
            memcpy(c, ent->ambientLightInt, 4);
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const int32_t v = int32_t(ent->ambientLight[k] + incoming * ent->directedLight[k]);
            // The clamp has to come before the cast, because a sum such as 300 would otherwise
            // wrap to 44.
            c[k] = uint8_t(v > 255 ? 255 : (v < 0 ? 0 : v));
        }
        c[3] = 255;
    }
}

// Here the vertex colour is not a colour: red selects one of four ramps and green is the strength
// along it. Code 1 with green 200 gives red 50 and blue 150. Alpha passes through.
void ColourHeat() {
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const uint8_t *v = tess.vertexColors[i];
        uint8_t *c = tess.stageColors[i];
        const int32_t g = v[1];
        switch (v[0]) {
        case 1: c[0] = uint8_t(g >> 2); c[1] = 0; c[2] = uint8_t(g * 192 >> 8); break;
        case 2: c[0] = uint8_t(g * 192 >> 8); c[1] = 0; c[2] = 0; break;
        case 3: c[0] = uint8_t(g * 255 >> 8); c[1] = uint8_t(g >> 1); c[2] = 0; break;
        case 4: c[0] = uint8_t(g * 255 >> 8); c[1] = uint8_t(g * 255 >> 8); c[2] = 0; break;
        default: c[0] = c[1] = c[2] = 0; break;  // not a heat code: shows nothing
        }
        c[3] = v[3];
    }
}

// The world gets the darkest grey, entities with a model list the brightest, and other entities a
// level between.
uint8_t VisionGrey() {
    if (CurrentIsWorld()) {
        return 50;
    }
    return rbScene.currentEntity->e.modelListHandle ? 255 : 170;
}

// Finds the batch's fog volume, or null when it has none. Fog number 0 means no fog, so callers
// must test the result.
const worldFog_t *BatchFog() {
    if (!tess.fogNum || !rbScene.fogs || tess.fogNum > rbScene.numFogs) {
        return nullptr;
    }
    return &rbScene.fogs[tess.fogNum];
}

// [SECTION] alphas

void AlphaSpecular() {
    const renderEntityState_t *ent = rbScene.currentEntity;
    // The world and entities without a model use a fixed point light, whose direction is worked
    // out for each vertex. The rest share the entity's own light direction.
    const bool fixedLight = !ent || ent == &rbScene.worldEntity ||
                            (!ent->e.modelHandle && !ent->e.modelListHandle);
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float *xyz = tess.xyz[i];
        const float *normal = tess.normal[i];
        float light[3];
        if (fixedLight) {
            static const float lightOrigin[3] = {-960, 1980, 96};
            Util_VectorSub(lightOrigin, xyz, light);
            Util_NormalizeInPlace(light);
        } else {
            Util_VectorAssign(ent->lightDir, light);
        }
        const float d = Util_VectorDot(normal, light);
        float reflected[3];
        Util_VectorScaled(normal, 2.0f * d, reflected);
        Util_VectorSub(reflected, light, reflected);
        float viewer[3];
        Util_VectorSub(rbScene.orientation.viewOrigin, xyz, viewer);
        // Only the viewer vector is normalised here. The reflection keeps the length of the light
        // vector when the normal is of unit length.
        const float l = Util_VectorDot(reflected, viewer) * Util_ApproxInvSqrt(Util_VectorDot(viewer, viewer));
        int32_t b = 0;
        if (l >= 0.0f) {
            // The fourth power narrows the highlight: 0.9 gives 0.656 and a byte of 167, while 0.5
            // gives only 15. Negative values are kept out above, since an even power would turn
            // them into a false highlight.
            b = int32_t(l * l * l * l * 255.0f);
            b = b > 255 ? 255 : b;
        }
        tess.stageColors[i][3] = uint8_t(b);
    }
}

void AlphaPortal() {
    const float range = tess.shader->portalRange;
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float len = Util_VectorDistance(tess.xyz[i], rbScene.orientation.viewOrigin);
        // Alpha grows with distance and is full at portalRange: 64 units away with a range of 256
        // gives 63. A zero range means full alpha and avoids the division.
        const float f = range ? len / range : 1.0f;
        int32_t b = f < 0.0f ? 0 : (f >= 1.0f ? 255 : int32_t(255.0f * f));
        tess.stageColors[i][3] = uint8_t(b);
    }
}

// Fades the stage bytes by the fog at each vertex. Mode 1 scales colour, mode 2 alpha and mode 3
// both, depending on how the stage blends.
void FogScale(int32_t mode) {
    // Back-end thread only, like the tesselator it belongs with.
    static float st[SHADER_MAX_VERTEXES][2];
    RB_TcFog(st);
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const int32_t f = R_FogTableFactor(st[i][0], st[i][1]);
        // Counting from 256 makes a fog factor of 0 exact, since c * 256 >> 8 is c. A factor of 64
        // keeps 192/256, so 200 becomes 150.
        const int32_t keep = 256 - f;
        uint8_t *c = tess.stageColors[i];
        if (mode == 1 || mode == 3) {
            c[0] = uint8_t((c[0] * keep) >> 8);
            c[1] = uint8_t((c[1] * keep) >> 8);
            c[2] = uint8_t((c[2] * keep) >> 8);
        }
        if (mode == 2 || mode == 3) {
            c[3] = uint8_t((c[3] * keep) >> 8);
        }
    }
}

void VisionThermal() {
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        uint8_t *c = tess.stageColors[i];
        // The average has to be taken first, because red and green are overwritten from the vertex
        // position on the next lines.
        c[2] = uint8_t((c[0] + c[1] + c[2]) / 3);
        c[0] = uint8_t(int32_t(tess.xyz[i][0] / 64.0f));
        c[1] = uint8_t(int32_t(tess.xyz[i][1] / 64.0f));
        if (c[0] <= c[1]) {
            c[0] = 0;
        } else {
            c[1] = 0;
        }
    }
}

}  // namespace

// Fills the stage colours in a fixed order: colour, alpha, fog fade, then thermal vision over the
// result. Several alpha cases skip work that the colour step has already done, so a change to what
// a colour case writes to alpha must be checked against them.
void RB_ComputeStageColors(const stageRecord_t *stage) {
    int32_t rgbGen = stage->rgbGen;
    const bool in3D = !backEnd.projection2D;
    if (backEnd.scene.visionMode == 1 && in3D) {
        // Only the local copy is replaced, so the alpha step below tests the generator that really
        // ran, not the one in the stage.
        rgbGen = CGEN_VISION_GREY;
    }
    const renderEntityState_t *ent = rbScene.currentEntity;
    const float identity = tr.identityLight;

    switch (rgbGen) {
    case CGEN_IDENTITY: FillBytes(255); break;
    case CGEN_ENTITY:
        if (ent) {
            FillColours(ent->e.colourRGBA);
        }
        break;
    case CGEN_ONE_MINUS_ENTITY:
        if (ent) {
            const uint8_t *c = ent->e.colourRGBA;
            const uint8_t inverse[4] = {uint8_t(255 - c[0]), uint8_t(255 - c[1]), uint8_t(255 - c[2]),
                                        uint8_t(255 - c[3])};
            FillColours(inverse);
        }
        break;
    case CGEN_EXACT_VERTEX:
        memcpy(tess.stageColors, tess.vertexColors, size_t(tess.vertexCount) * 4);
        break;
    case CGEN_VERTEX:
        memcpy(tess.stageColors, tess.vertexColors, size_t(tess.vertexCount) * 4);
        if (identity != 1.0f) {
            for (int32_t i = 0; i < tess.vertexCount; ++i) {
                for (int k = 0; k < 3; ++k) {
                    // Scales from the vertex colours and leaves alpha as copied, so identityLight
                    // dims only red, green and blue.
                    tess.stageColors[i][k] = uint8_t(int32_t(float(tess.vertexColors[i][k]) * identity));
                }
            }
        }
        break;
    case CGEN_ONE_MINUS_VERTEX:
        for (int32_t i = 0; i < tess.vertexCount; ++i) {
            for (int k = 0; k < 3; ++k) {
                const int32_t v = 255 - tess.vertexColors[i][k];
                // Alpha is not written in this case. It must come from the alpha step, or it keeps
                // its earlier content.
                tess.stageColors[i][k] = uint8_t(identity != 1.0f ? int32_t(float(v) * identity) : v);
            }
        }
        break;
    case CGEN_WAVEFORM: ColourWave(&stage->rgbWave); break;
    case CGEN_LIGHTING_DIFFUSE: ColourDiffuseLighting(); break;
    case CGEN_FOG: {
        const worldFog_t *fog = BatchFog();
        if (fog) {
            uint8_t colour[4];
            memcpy(colour, &fog->colourInt, 4);
            FillColours(colour);
        }
        break;
    }
    case CGEN_CONST: FillColours(stage->constantColor); break;
    case CGEN_LIGHTMAPSTYLE + 1:
    case CGEN_LIGHTMAPSTYLE + 2:
    case CGEN_LIGHTMAPSTYLE + 3: {
        uint8_t colour[4];
        // The packed style colour is copied as four bytes in memory order, alpha included. The
        // modulo keeps the style within the table.
        memcpy(colour, &tr.lightStyles[stage->lightmapStyle % MAX_LIGHT_STYLES], 4);
        FillColours(colour);
        break;
    }
    case CGEN_HEAT: ColourHeat(); break;
    case CGEN_VISION_GREY: FillBytes(VisionGrey()); break;
    default: FillBytes(IdentityLightByte()); break;
    }

    switch (stage->alphaGen) {
    case AGEN_SKIP: break;
    case AGEN_IDENTITY:
        // The identity fill has already set alpha to 255. With vertex colours at full identity
        // light, the copied vertex alpha is left in place.
        if (rgbGen != CGEN_IDENTITY && !(rgbGen == CGEN_VERTEX && identity == 1.0f)) {
            for (int32_t i = 0; i < tess.vertexCount; ++i) {
                tess.stageColors[i][3] = 255;
            }
        }
        break;
    case AGEN_ENTITY:
    case AGEN_ONE_MINUS_ENTITY:
        if (ent) {
            const uint8_t a = stage->alphaGen == AGEN_ENTITY ? ent->e.colourRGBA[3] : uint8_t(255 - ent->e.colourRGBA[3]);
            for (int32_t i = 0; i < tess.vertexCount; ++i) {
                tess.stageColors[i][3] = a;
            }
        }
        break;
    case AGEN_VERTEX:
        // The vertex colour case has already copied alpha along with the colour, so a second pass
        // would change nothing.
        if (rgbGen != CGEN_VERTEX) {
            for (int32_t i = 0; i < tess.vertexCount; ++i) {
                tess.stageColors[i][3] = tess.vertexColors[i][3];
            }
        }
        break;
    case AGEN_ONE_MINUS_VERTEX:
        for (int32_t i = 0; i < tess.vertexCount; ++i) {
            tess.stageColors[i][3] = uint8_t(255 - tess.vertexColors[i][3]);
        }
        break;
    case AGEN_LIGHTING_SPECULAR: AlphaSpecular(); break;
    case AGEN_WAVEFORM: {
        const float v = Util_ClampFloat(0.0f, 1.0f, RB_WaveValue(&stage->alphaWave));
        // Truncates where ColourWave rounds, so a wave value of 0.5 gives 127 here and 128 there.
        const uint8_t a = uint8_t(int32_t(v * 255.0f));
        for (int32_t i = 0; i < tess.vertexCount; ++i) {
            tess.stageColors[i][3] = a;
        }
        break;
    }
    case AGEN_PORTAL: AlphaPortal(); break;
    case AGEN_CONST:
        if (rgbGen != CGEN_CONST) {
            for (int32_t i = 0; i < tess.vertexCount; ++i) {
                tess.stageColors[i][3] = stage->constantColor[3];
            }
        }
        break;
    case AGEN_BLEND:
        if (rgbGen != CGEN_VERTEX) {
            // The mask limits the slot to the four blend weights stored with each vertex.
            const int slot = stage->index & 3;
            for (int32_t i = 0; i < tess.vertexCount; ++i) {
                tess.stageColors[i][3] = tess.vertexBlend[i][slot];
            }
        }
        break;
    default: break;
    }

    if (tess.fogNum && stage->adjustColorsForFog >= 1 && stage->adjustColorsForFog <= 3 && BatchFog()) {
        FogScale(stage->adjustColorsForFog);
    }

    // Heat stages already hold their final colours, and 2D drawing is not part of the scene, so
    // both are left out.
    if (backEnd.scene.visionMode == 2 && in3D && rgbGen != CGEN_HEAT) {
        VisionThermal();
    }
}

// [SECTION] texture coordinates

void RB_TcFog(float (*st)[2]) {
    const worldFog_t *fog = BatchFog();
    if (!fog) {
        memset(st, 0, size_t(tess.vertexCount) * sizeof(*st));
        return;
    }
    const entityOrientation_t &o = rbScene.orientation;
    // Distance: the depth row of the model-view matrix, in units of the
    // fog's opaque distance.
    float local[3];
    Util_VectorSub(o.origin, rbScene.viewOrigin, local);
    float distance[4] = {-o.modelMatrix[2], -o.modelMatrix[6], -o.modelMatrix[10],
                         Util_VectorDot(local, rbScene.viewAxis[0])};
    for (float &v : distance) {
        v *= fog->tcScale;
    }
    distance[3] += 1.0f / 512.0f;

    // These defaults serve a fog without a surface plane: every vertex and the eye get a depth of
    // 1 and so count as inside.
    float depth[4] = {0, 0, 0, 1};
    float eyeT = 1.0f;
    if (fog->hasSurface) {
        for (int k = 0; k < 3; ++k) {
            // Turns the world-space plane normal into entity space, so that it can be applied
            // directly to the batch's positions.
            depth[k] = fog->surface[0] * o.axis[k][0] + fog->surface[1] * o.axis[k][1] +
                       fog->surface[2] * o.axis[k][2];
        }
        depth[3] = -fog->surface[3] + Util_VectorDot(o.origin, fog->surface);
        eyeT = Util_VectorDot(o.viewOrigin, depth) + depth[3];
    }
    const bool eyeOutside = eyeT < 0.0f;
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float *xyz = tess.xyz[i];
        const float s = Util_VectorDot(xyz, distance) + distance[3];
        float t = Util_VectorDot(xyz, depth) + depth[3];
        if (eyeOutside) {
            // t / (t - eyeT) is the part of the line from eye to vertex that lies behind the fog
            // surface. With eyeT = -1 and t = 3 it is 0.75, which gives 23.5/32, about 0.73.
            t = t < 1.0f ? 1.0f / 32.0f : 1.0f / 32.0f + 30.0f / 32.0f * t / (t - eyeT);
        } else {
            // With the eye inside there is no crossing to interpolate, so a vertex is either fully
            // in the fog or out of it.
            t = t < 0.0f ? 1.0f / 32.0f : 31.0f / 32.0f;
        }
        st[i][0] = s;
        st[i][1] = t;
    }
}

void RB_TcEnvironment(float (*st)[2]) {
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float *xyz = tess.xyz[i];
        const float *normal = tess.normal[i];
        float viewer[3];
        Util_VectorSub(rbScene.orientation.viewOrigin, xyz, viewer);
        Util_VectorScaled(viewer, Util_ApproxInvSqrt(Util_VectorDot(viewer, viewer)), viewer);
        const float d = Util_VectorDot(normal, viewer);
        // Mirrors the direction to the viewer about the normal. Only y and z of the result are
        // needed, so x is not computed.
        const float ry = normal[1] * 2.0f * d - viewer[1];
        const float rz = normal[2] * 2.0f * d - viewer[2];
        // Maps -1..1 onto 0..1, with t flipped. A surface facing straight down the x axis at the
        // viewer reads the centre of the image, (0.5, 0.5).
        st[i][0] = 0.5f + ry * 0.5f;
        st[i][1] = 0.5f - rz * 0.5f;
    }
}

// Adds a sine offset to the existing coordinates, with its phase taken from the vertex position,
// so neighbouring surfaces ripple without a seam.
void RB_TcTurbulence(const waveParams_t *wave, float (*st)[2]) {
    const float now = wave->phase + tess.surfaceTime * wave->frequency;
    const float *sine = waveTables.sine;
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        const float *xyz = tess.xyz[i];
        // One ripple spans 1024 world units. With x + z = 256 and no time or phase the slot is
        // 256, and s moves by about the full amplitude.
        const int32_t si = int32_t(((xyz[0] + xyz[2]) / 1024.0f + now) * FUNCTABLE_SIZE);
        const int32_t ti = int32_t((xyz[1] / 1024.0f + now) * FUNCTABLE_SIZE);
        st[i][0] += sine[si & (FUNCTABLE_SIZE - 1)] * wave->amplitude;
        st[i][1] += sine[ti & (FUNCTABLE_SIZE - 1)] * wave->amplitude;
    }
}

void RB_TcScroll(const float speed[2], float (*st)[2]) {
    float s = tess.surfaceTime * speed[0];
    float t = tess.surfaceTime * speed[1];
    // Only the fraction: large times keep their precision.
    s -= floorf(s);
    t -= floorf(t);
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        st[i][0] += s;
        st[i][1] += t;
    }
}

void RB_TcScale(const float scale[2], float (*st)[2]) {
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        st[i][0] *= scale[0];
        st[i][1] *= scale[1];
    }
}

void RB_TcStretch(const waveParams_t *wave, float (*st)[2]) {
    // Dividing by the wave makes a larger value enlarge the image, since fewer texels cross the
    // surface.
    const float p = 1.0f / RB_WaveValue(wave);
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        // The added terms keep 0.5 fixed, so the image stretches about its centre. A wave of 2
        // gives p = 0.5 and moves s = 1 to 0.75.
        st[i][0] = st[i][0] * p + 0.5f - 0.5f * p;
        st[i][1] = st[i][1] * p + 0.5f - 0.5f * p;
    }
}

void RB_TcTransform(const texCoordMod_t *mod, float (*st)[2]) {
    const float(*m)[2] = mod->matrix;
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        // Both inputs are copied first, because s is overwritten before t is computed from it.
        const float s = st[i][0], t = st[i][1];
        st[i][0] = s * m[0][0] + t * m[1][0] + mod->translate[0];
        st[i][1] = s * m[0][1] + t * m[1][1] + mod->translate[1];
    }
}

// Builds a rotation about the image centre from the sine table and hands it to RB_TcTransform, so
// the two share one matrix layout.
void RB_TcRotate(float degreesPerSecond, float (*st)[2]) {
    const float degrees = -degreesPerSecond * tess.surfaceTime;
    // 90 degrees per second after one second gives -90 degrees and slot -256, which the mask turns
    // into 768, where the sine is about -1.
    const int32_t index = int32_t(degrees * (float(FUNCTABLE_SIZE) / 360.0f));
    const float sn = waveTables.sine[index & (FUNCTABLE_SIZE - 1)];
    // The cosine is the sine a quarter of a period further on.
    const float cs = waveTables.sine[(index + FUNCTABLE_SIZE / 4) & (FUNCTABLE_SIZE - 1)];
    texCoordMod_t mod{};
    mod.matrix[0][0] = cs;
    mod.matrix[1][0] = -sn;
    // Together with the matrix, the translation maps (0.5, 0.5) onto itself, which makes the
    // centre the pivot.
    mod.translate[0] = 0.5f - 0.5f * cs + 0.5f * sn;
    mod.matrix[0][1] = sn;
    mod.matrix[1][1] = cs;
    mod.translate[1] = 0.5f - 0.5f * sn - 0.5f * cs;
    RB_TcTransform(&mod, st);
}

// For each texture bundle, writes the base coordinates and then runs the modifiers over them in
// list order. Scaling before scrolling therefore gives a different result from scrolling before
// scaling.
void RB_ComputeStageTexCoords(const stageRecord_t *stage) {
    for (int b = 0; b < NUM_TEXTURE_BUNDLES; ++b) {
        const stageTexture_t &bundle = stage->bundle[b];
        // The bundles are filled from the front, so the first one without a generator ends the
        // stage.
        if (bundle.tcGen == TCGEN_BAD) {
            break;
        }
        float(*st)[2] = tess.stageTexCoords[b];
        const size_t bytes = size_t(tess.vertexCount) * sizeof(*st);
        switch (bundle.tcGen) {
        case TCGEN_LIGHTMAP:
        case TCGEN_LIGHTMAP + 1:
        case TCGEN_LIGHTMAP + 2:
        case TCGEN_LIGHTMAP + 3:
            // Set 0 holds the base texture coordinates, so lightmap n reads set n + 1.
            memcpy(st, tess.texCoords[bundle.tcGen - TCGEN_LIGHTMAP + 1], bytes);
            break;
        case TCGEN_TEXTURE: memcpy(st, tess.texCoords[0], bytes); break;
        case TCGEN_ENVIRONMENT_MAPPED: RB_TcEnvironment(st); break;
        case TCGEN_VECTOR:
            for (int32_t i = 0; i < tess.vertexCount; ++i) {
                st[i][0] = Util_VectorDot(tess.xyz[i], bundle.tcGenVectors[0]);
                st[i][1] = Util_VectorDot(tess.xyz[i], bundle.tcGenVectors[1]);
            }
            break;
        default: memcpy(st, tess.texCoords[0], bytes); break;
        }

        for (int32_t m = 0; m < bundle.numTexMods && bundle.texMods; ++m) {
            const texCoordMod_t *mod = &bundle.texMods[m];
            switch (mod->kind) {
            // A plain break would leave only the switch, so the counter is pushed to its limit to
            // end the loop as well.
            case 0: m = bundle.numTexMods; break;  // the end of the list
            case 1: RB_TcTransform(mod, st); break;
            case 2: RB_TcTurbulence(&mod->wave, st); break;
            case 3: RB_TcScroll(mod->scroll, st); break;
            case 4: RB_TcScale(mod->scale, st); break;
            case 5: RB_TcStretch(&mod->wave, st); break;
            case 6: RB_TcRotate(mod->rotateSpeed, st); break;
            case 7:
                if (rbScene.currentEntity) {
                    // The entity's shift acts as a speed, since RB_TcScroll multiplies it by the
                    // surface time.
                    RB_TcScroll(rbScene.currentEntity->e.texCoordShift, st);
                }
                break;
            default:
                R_Error(ERR_DROP, "ERROR: unknown texmod '%d' in shader '%s'\n", mod->kind, tess.shader->name);
            }
        }
    }
}
