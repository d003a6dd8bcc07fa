// The sky's geometry: which parts of a view-centred cube the sky surfaces of
// a batch uncover (their triangles clipped onto the six sides), the points
// and texture coordinates of the sides' 9 x 9 grids, and the cloud layer's
// texture coordinates, precomputed per cloud height.
#pragma once

#include <cstdint>

struct renderShader_t;

constexpr int HALF_SKY_SUBDIVISIONS = 4;
constexpr int SKY_SUBDIVISIONS = HALF_SKY_SUBDIVISIONS * 2;
constexpr int SKY_GRID = SKY_SUBDIVISIONS + 1;  // grid points per side and row
constexpr int MAX_CLIP_VERTS = 64;
constexpr float SKY_CLOUD_RADIUS = 4096.0f;

// The six box images' suffixes, in side order 0..5.
extern const char *const skySideSuffixes[6];

struct skyBounds_t {
    float mins[2][6];  // [s or t][side], in -1..1 face coordinates
    float maxs[2][6];
};
extern skyBounds_t skyBounds;

// The distance the sky box's points are placed at (the view's far distance).
extern float skyFarDistance;
// The texture-coordinate clamp of R_SkyVertex: 0..1 for the box, 1/256..255/256 for clouds.
extern float skyMinTexCoord, skyMaxTexCoord;

// The cloud layer's texture coordinates and parameters per side and grid point.
extern float cloudTexCoords[6][SKY_GRID][SKY_GRID][2];
extern float cloudParameters[6][SKY_GRID][SKY_GRID];

// Empties the bounds before a batch.
void R_ClearSkyBounds();
// Clips a polygon (points relative to the eye) through the six clip stages
// and widens the bounds of the side it ends on. More than 62 points is a drop
// error "ClipSkyPolygon: MAX_CLIP_VERTS".
void ClipSkyPolygon(int count, const float (*points)[3], int stage);
// The point of side `side` at face coordinates (s, t), and, when asked for,
// its clamped box texture coordinates.
void R_SkyVertex(float s, float t, int side, float *texCoord, float *point);
// The cloud texture coordinates for a cloud height (the far distance is set
// to 1024 for the computation).
void R_BuildCloudTexCoords(float height);
// A side's grid range after rounding its bounds out to quarters: false when
// the side shows nothing. Ranges are grid indexes -4..4.
bool R_SkySideRange(int side, int *sMin, int *sMax, int *tMin, int *tMax);

// [SECTION] drawing (back end)

// The sky shaders' stage iterator (installed as the tesselator's sky hook).
void RB_SkyStageIterator();
// Appends the cloud layer's vertexes for a stage (indexes only for stage 0);
// overflowing the batch is a drop error.
void RB_FillCloudLayer(const renderShader_t *shader, int stage);
// Hooks the sky's iterator into the tesselator; the renderer's start runs it.
void RB_InstallSky();
