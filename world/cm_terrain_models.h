// Terrain decoration on the client: small rigid models (trees, rocks) strewn
// over a landscape. The choice of model follows the ground height at each
// patch corner, the number per patch a density map, and every position,
// turn, scale and sinking comes from the landscape's own generator, so every
// client that built the same landscape places the same models.
//
// The client game traces each spot and takes each accepted model; those
// calls, and the renderer's model registry, reach this code through
// terrainDecorationHost_t.
#pragma once

#include <cstdint>

#include "core/shared.h"

struct cmLandscape_t;
struct cmTerrainArea_t;
struct cmLandscapePatch_t;

constexpr int32_t TERRAIN_MODELS_PER_SLOT = 8;
constexpr int32_t TERRAIN_MODEL_SETS = 32;
constexpr int32_t TERRAIN_DENSITY_NORMAL = 128;
// The trace of a decoration spot, and the surface flag that refuses it.
constexpr int32_t TERRAIN_MODEL_TRACE_MASK = 0x1191;
constexpr int32_t TERRAIN_MODEL_REFUSE_FLAG = 0x1000000;

struct terrainModelDef_t {
    char name[64];  // "%s.md3" of the definition's name
    float frequency = 1.0f;
    float minScale = 1.0f;
    float maxScale = 1.0f;
};

// The choices for one ground height value.
struct terrainModelSlot_t {
    int32_t count;
    int32_t totalFrequency;  // the running sum of the frequencies, truncated after each addition
    terrainModelDef_t models[TERRAIN_MODELS_PER_SLOT];
};

struct terrainModelSet_t {
    cmLandscape_t *landscape;  // not owned
    uint8_t *density;          // one byte per patch, patches x by patches y; 128 normal
    int32_t spawned;
    terrainModelSlot_t slots[256];
};

struct terrainDecorationHost_t {
    int32_t (*registerModel)(const char *name);
    void (*modelBounds)(int32_t model, vec3_t mins, vec3_t maxs);  // frame 0
    // The client game's trace of a box at a point: the surface flags it hit.
    int32_t (*trace)(const vec3_t origin, const vec3_t mins, const vec3_t maxs, int32_t skip, int32_t mask);
    // Hands one decoration model to the client game.
    void (*addModel)(const char *name, const vec3_t origin, const vec3_t angles, const vec3_t scale);
};

// Reads the landscape's decoration definitions and density map and hands
// every accepted model to the host. The set of that index replaces (and
// frees) the one before; an index outside 0..31 or without a landscape does
// nothing. Returns the set, or null.
terrainModelSet_t *CG_TerrainSpawnModels(int32_t index, const char *info, const terrainDecorationHost_t &host);
// Forgets every set without freeing it (client start-up).
void CG_TerrainResetModelSets();
// Frees every set (client-game unload).
void CG_TerrainFreeModelSets();
terrainModelSet_t *CG_TerrainModelSet(int32_t index);

// The model a draw r in [0, total frequency] picks (null: none).
const terrainModelDef_t *CG_TerrainPickModel(const terrainModelSlot_t &slot, int32_t r);
// The placement attempts of one slot on a patch of that density and diagonal.
int32_t CG_TerrainModelAttempts(int32_t density, const terrainModelSlot_t &slot, float patchDiagonal);
// The steps, for tests.
void CG_TerrainParseModelDefs(terrainModelSet_t *set, const char *text);
void CG_TerrainLoadDensity(terrainModelSet_t *set, const char *info);
void CG_TerrainSpawnForSlot(terrainModelSet_t *set, const cmLandscapePatch_t *patch, int32_t slot,
                            const terrainDecorationHost_t &host);
// The random-mission area kind of a flatten area (areas of kind 4 leave the
// density alone). Set by the random mission code; without it every area counts.
extern int32_t (*CG_TerrainAreaType)(const cmTerrainArea_t *area);
