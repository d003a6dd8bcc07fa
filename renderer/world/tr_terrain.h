// The drawable landscape: a mesh over a collision landscape's height grid
// (one vertex per height sample, lit once at registration), a shader per
// patch triangle from the terrain definition's altitude textures (blend
// shaders where the corners differ), the patches culled and tessellated
// every frame by recursive halving, and the water sheet.
//
// Registration and shutdown run on the main thread; the tessellation runs on
// the back end and reads only what registration built, the view it was
// handed and backEnd.settings.
#pragma once

#include <cstdint>

struct cmLandscape_t;
struct cmLandscapePatch_t;
struct renderShader_t;
struct consoleVar_t;

constexpr int32_t MAX_TERRAIN_SURFACES = 32;  // landscape ids 0..31

struct terrainVertex_t {
    float xyz[3];
    float normal[3];
    uint8_t colour[4];
    float st[2];
    int32_t height;      // the height byte
    int32_t tessIndex;   // the water sheet's cached tesselator index
    int32_t tessSerial;  // and the batch it belongs to
};

struct CTerrainMesh;

struct CTerrainPatch {
    cmLandscape_t *landscape;
    CTerrainMesh *mesh;
    cmLandscapePatch_t *collision;
    float centre[3];
    terrainVertex_t *corner;  // the vertex of the patch's first terxel
    renderShader_t *shaders[2];  // first and second triangle
    uint8_t visible;
};

struct terrainDrawEntry_t {
    CTerrainPatch *patch;
    renderShader_t *shader;
    int32_t triangles;  // bit 1 first triangle, bit 2 second
};

struct CTerrainMesh {
    cmLandscape_t *landscape;
    CTerrainPatch *patches;           // patchesX x patchesY, row by row
    terrainDrawEntry_t *drawEntries;  // at most 2 per patch, grouped by shader
    int32_t firstColumn, endColumn;   // the current frame's range (end exclusive)
    int32_t firstRow, endRow;
    int32_t drawEntryCount;
    float patchRadius;
    renderShader_t *shader;           // the world shader the terrain entity names
    terrainVertex_t *vertices;        // (width + 1) x (height + 1)
    float textureScale;
    renderShader_t *waterShader;
    int32_t flatShader;               // handle, 0 none
    int32_t altitudeShaders[256];     // handle by height byte, 0 none
};

// What the draw surface of a landscape is: the table entry itself.
struct terrainSurface_t {
    int32_t surfaceType;  // always SF_TERRAIN
    CTerrainMesh *mesh;
};

// The back end's count of what the last terrain surfaces drew.
struct terrainCounters_t {
    int32_t patchesVisible;
    int32_t triangles;
    int32_t waterQuads;
};

// Start and end of the table (the renderer's start and shutdown).
void R_InitTerrain();
void R_ShutdownTerrain();
// Builds the renderer's landscape from a terrain entity's info string
// (client-game trap 228). An empty string prints and does nothing.
void RE_RegisterTerrain(const char *info);
// Adds one draw surface per landscape to the current view.
void R_AddTerrainSurfaces();
// The back end's function for SF_TERRAIN surfaces.
void RB_TessTerrainSurface(void *surface);
// Reads the altitude, water and flat-ground shaders of a definition into a mesh.
void R_LoadTerrainDef(CTerrainMesh *mesh, const char *name);
void R_ParseTerrainDefText(CTerrainMesh *mesh, const char *text);

// The table entry of a landscape id (null outside 0..31).
terrainSurface_t *R_TerrainSurface(int32_t id);
terrainCounters_t &RB_TerrainCounters();

extern consoleVar_t *r_terrainTessellate, *r_drawTerrain, *r_terrainWaterOffset;
