// Builds real version-1 map files from boxes, brushes with extra (non-axial)
// sides, curved patches, sub-models, areas and visibility. The node tree is a
// simple BSP: first the given split planes (area borders), then median splits
// of the brushes' bounds until a leaf holds few brushes. The writer keeps
// each leaf's region so tests can answer leaf queries by brute force.
//
// With render data, every brush face that is not a nodraw face becomes a
// planar draw surface with texture coordinates from its side's scale and
// shift, patches become patch surfaces with their control grids, point
// lights light the faces into 128 x 128 lightmap pages (with shadows from
// the brushes) and the light grid, and fog boxes become fog volumes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct mapPlane_t {
    float normal[3];
    float dist;
};

struct mapShader_t {
    std::string name;
    int32_t surfaceFlags = 0;
    int32_t contents = 1;
};

// How a side's texture lies on it: world units per texture repeat along the
// side's two texture axes, and the shift in texture repeats.
struct mapTexture_t {
    float scale[2] = {64, 64};
    float shift[2] = {0, 0};
};

// A convex brush: planes 0..5 are its axial bounds (-x, +x, -y, +y, -z, +z),
// any further planes cut it.
struct mapBrush_t {
    std::vector<mapPlane_t> planes;
    int32_t shader = 0;
    std::vector<int32_t> sideShaders;  // per plane; empty: the brush's shader
    std::vector<mapTexture_t> sideTextures;  // per plane; empty: the default texture
};

// A point light: it reaches `intensity` units, fading linearly to nothing
// there; colour channels 0..1.
struct mapLight_t {
    float origin[3];
    float intensity;
    float colour[3];
};

// A fog volume: a box brush of the shader's contents, and the side (0..5 as
// a box's planes, -1 none) through which it is seen.
struct mapFog_t {
    int32_t shader = 0;
    float mins[3];
    float maxs[3];
    int32_t visibleSide = -1;
};

struct mapPatch_t {
    int32_t width = 3;
    int32_t height = 3;
    std::vector<std::array<float, 3>> points;  // row by row
    int32_t shader = 0;
};

// An inline model other than the world: its own brushes and patches.
struct mapModel_t {
    std::vector<mapBrush_t> brushes;
    std::vector<mapPatch_t> patches;
};

struct mapArea_t {
    float mins[3];
    float maxs[3];
};

struct mapDesc_t {
    std::vector<mapShader_t> shaders;
    std::vector<mapBrush_t> brushes;  // the world's
    std::vector<mapPatch_t> patches;  // the world's
    std::vector<mapModel_t> models;   // models 1, 2, ...
    // Leafs inside area i get area i and cluster i; with no areas every leaf
    // has area 0 and cluster 0; a leaf outside every area gets -1 for both.
    // The area boxes' faces become split planes ahead of the brush splits.
    std::vector<mapArea_t> areas;
    std::vector<mapPlane_t> splits;  // further planes split first (may be non-axial)
    // visibility[a][b]: cluster a sees cluster b. Empty: no visibility lump.
    std::vector<std::vector<bool>> visibility;
    std::string entities;
    int32_t planarSurfaces = 0;  // extra surfaces of a type other than patch
    int32_t leafBrushLimit = 4;  // stop splitting at this many brushes
    // Draw surfaces for the brush faces, lightmaps, light grid and fogs.
    bool renderData = false;
    std::vector<mapLight_t> lights;
    std::vector<mapFog_t> fogs;
    float luxelSize = 16;        // world units per lightmap texel
};

struct mapRegionPlane_t {
    mapPlane_t plane;
    int side;  // 0: front (distance >= 0), 1: back (distance < 0)
};

struct mapLeafInfo_t {
    std::vector<mapRegionPlane_t> region;
    int32_t cluster = 0;
    int32_t area = 0;
    std::vector<int32_t> brushes;  // world brush numbers
};

// One draw surface as written (render data only).
struct mapSurfaceInfo_t {
    int32_t kind;          // 1 planar face, 2 patch
    int32_t shader;
    int32_t fog;           // -1 none
    int32_t brush;         // the face's brush (world brushes, then the models'), -1 for a patch
    int32_t side;          // the face's brush side, -1 for a patch
    int32_t model;         // 0 the world
    float mins[3];
    float maxs[3];
    float normal[3];       // a face's plane
    float dist;
};

struct mapBuilt_t {
    std::string bytes;
    std::vector<mapLeafInfo_t> leafs;
    std::vector<mapSurfaceInfo_t> surfaces;  // in the surface lump's order
};

constexpr int MAP_LUMP_COUNT = 18;

mapBrush_t MapBox(float x0, float y0, float z0, float x1, float y1, float z1, int32_t shader = 0);
// The box cut by further planes (normal need not be unit; it is normalised).
mapBrush_t MapCutBox(const mapBrush_t &box, const std::vector<mapPlane_t> &cuts);
mapPlane_t MapPlane(float nx, float ny, float nz, float dist);
mapBuilt_t MapWrite(const mapDesc_t &desc);
// The leaf whose region holds the point (the writer's own answer), or -1.
int32_t MapLeafForPoint(const mapBuilt_t &map, const float point[3]);
// The light that reaches a point (0..255 a channel, before clamping) from
// the map's lights, with shadows from its solid brushes; `normal` (may be
// null) weighs each light by its angle.
void MapLightAt(const mapDesc_t &desc, const float point[3], const float *normal, float rgb[3]);
// The width and height of a face's lightmap block for a side extent in world units.
int32_t MapLuxels(float extent, float luxelSize);
// Offset and length of a lump, read back from a map's header.
void MapLump(const std::string &bytes, int lump, int32_t *offset, int32_t *length);
void MapPutInt(std::string &bytes, size_t at, int32_t value);
int32_t MapGetInt(const std::string &bytes, size_t at);
