// Random terrain: value noise for rolling ground with up to 30 roads and
// rivers carved into it as smooth channels, every draw from the landscape's
// own generator so that server and clients build the same ground; and the
// pronounceable seed words of random missions.
#pragma once

#include <cstdint>

struct cmLandscape_t;

constexpr int32_t CM_MAX_TERRAIN_PATHS = 30;

// One control point of a path: x and y as fractions of the map.
struct terrainPathPoint_t {
    float x, y, spare, width;
};

struct terrainPath_t {
    terrainPathPoint_t *points;  // numPoints
    terrainPathPoint_t *work;    // numPoints + 1
    float *knots;                // numPoints + 1: i / (n - 1), then a sentinel
    int32_t numPoints;
    float minWidth, maxWidth;    // fractions of the map width
    float step;                  // 1 / (16 x the larger coordinate change)
    float depth;                 // channel floor as a fraction of 255
    float breadth;               // falloff exponent
    float deviation;             // how far the path may wander off its line
    uint8_t falloff[128 * 128];
};

struct randomTerrain_t {
    cmLandscape_t *landscape;
    int32_t gridX, gridY;  // height-grid points along x and y
    int32_t numPoints;
    int32_t sizeMeasure;
    uint8_t *heights;
    terrainPath_t *paths[CM_MAX_TERRAIN_PATHS];
    // The noise lattice, drawn at each generation.
    float noiseValues[256];
    int32_t noisePerm[256];
};

randomTerrain_t *CM_RandomTerrainNew();          // all slots empty
void CM_RandomTerrainDelete(randomTerrain_t *rt);  // frees every path; null is ignored
void CM_RandomTerrainSetup(randomTerrain_t *rt, cmLandscape_t *land, uint8_t *heights, int32_t gridX,
                           int32_t gridY);

// False for a slot outside 0..29, a slot in use or fewer than 2 points; no
// random number is drawn then.
bool CM_RandomTerrainCreatePath(randomTerrain_t *rt, int32_t slot, int32_t continuedSlot, bool continueFromStart,
                                int32_t numPoints, float x0, float y0, float x1, float y1, float minWidth,
                                float maxWidth, float depth, float deviation, float breadth);
// Position (x, y, depth, width) and direction (dx, dy) of a path at t.
bool CM_RandomTerrainPathPoint(randomTerrain_t *rt, int32_t slot, float t, float position[4], float direction[2]);
// x, y, spare and width of the path at t in 0..1.
void CM_InterpolateKnots(const terrainPath_t *path, float t, float out[4]);
void CM_TerrainPathCarve(randomTerrain_t *rt, const terrainPath_t *path);
void CM_TerrainPathStampCircle(randomTerrain_t *rt, const terrainPath_t *path, int32_t centreX, int32_t centreY,
                               int32_t radius, int32_t depthValue);
float CM_TerrainNoise(const randomTerrain_t *rt, float x, float y, float z, float w);
void CM_GenerateRandomTerrain(randomTerrain_t *rt, bool symmetric);
void CM_ApplyTerrainFlattening(randomTerrain_t *rt);

// Seed words, drawn from the shared generator. The buffer takes at least
// RMG_SEED_WORD_SIZE bytes.
constexpr int32_t RMG_SEED_WORD_SIZE = 32;
uint32_t RMG_MakeSeedWord(char *buffer);
void RMG_AppendSyllable(int32_t table, char *word);
uint32_t RMG_HashSeedWord(const char *word);
