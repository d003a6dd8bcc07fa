// The shader calculations of the back end: wave evaluation over the
// 1024-entry tables and the 4-D noise, the vertex deformations, the colour
// and alpha generators with the fog adjustment, and the texture-coordinate
// generators and modifiers. They read the batch in the tesselator and write
// only its arrays (positions and normals for deformations, stageColors and
// stageTexCoords for a stage).
#pragma once

#include "renderer/shader/tr_shader.h"

#include <cstdint>

constexpr int NOISE_SIZE = 256;

// The seeded noise tables: values in [-1, 1] and a permutation of 0..255
// (not necessarily one-to-one).
struct noiseTables_t {
    float value[NOISE_SIZE];
    int32_t perm[NOISE_SIZE];
};
extern noiseTables_t noiseTables;

// The five 1024-entry wave tables (sin, square, triangle, sawtooth and
// inverse sawtooth), built at every start.
void R_BuildWaveTables();
// Seeds the program's runtime generator with 1001 and fills the noise tables
// from it; the renderer's start runs it once before any shader exists.
void R_InitNoise();
// 4-D value noise: quadrilinear between the lattice values, in about -1..1.
float R_Noise4D(float x, float y, float z, float t);
// value[perm[n & 255]] + 1: in 0..2.
float R_NoiseLookup(int32_t n);
// The nearest integer (halves away from zero).
int32_t R_RoundToInt(float x);

// The table of a wave function 1..5; any other function is a drop error
// naming the batch's shader.
const float *TableForFunc(int32_t func);
// base + amplitude x the wave now (shader time for tables, scene time for
// noise and random).
float RB_WaveValue(const waveParams_t *wave);

// All the deformations of the batch's shader, in order.
void RB_ApplyDeforms();
void RB_DeformProjectionShadow();
void RB_DeformText(const char *text);

// Fills tess.stageColors for the stage.
void RB_ComputeStageColors(const stageRecord_t *stage);
// Fills tess.stageTexCoords[0] and [1] for the stage's bundles.
void RB_ComputeStageTexCoords(const stageRecord_t *stage);
// The batch's fog texture coordinates, two floats per vertex.
void RB_TcFog(float (*st)[2]);

// The generators and modifiers, each over the whole batch (exposed for tests).
void RB_TcEnvironment(float (*st)[2]);
void RB_TcTurbulence(const waveParams_t *wave, float (*st)[2]);
void RB_TcScroll(const float speed[2], float (*st)[2]);
void RB_TcScale(const float scale[2], float (*st)[2]);
void RB_TcStretch(const waveParams_t *wave, float (*st)[2]);
void RB_TcTransform(const texCoordMod_t *mod, float (*st)[2]);
void RB_TcRotate(float degreesPerSecond, float (*st)[2]);
