// The tesselator: the back end's single batch buffer that every surface
// function fills, the start/end/overflow protocol, the generic stage
// iterator with its multitexture, dynamic-light and fog passes, and the
// surface table that turns each kind of surface into vertexes and indexes.
//
// Everything here runs on the thread that executes the render command list
// (the render thread with r_smp, else the main thread); the front end never
// touches the tesselator.
#pragma once

#include "renderer/gl/gl_binding.h"
#include "renderer/shader/tr_shader.h"

#include <cstdint>

struct consoleVar_t;

// A batch holds at most SHADER_MAX_VERTEXES - 1 vertexes and
// SHADER_MAX_INDEXES - 1 indexes: the last slot of each array stays 0, and
// RB_EndSurface takes a non-zero last slot for an overflow.
constexpr int SHADER_MAX_VERTEXES = 1000;
constexpr int SHADER_MAX_INDEXES = 6000;
// Set 0 is the base texture; sets 1..4 the lightmap coordinates of styles 0..3.
constexpr int NUM_TESS_TEXCOORD_SETS = 5;

// The first int32 of every drawable surface record; it indexes RB_SurfaceTable.
enum surfaceType_t : int32_t {
    SF_BAD = 0,
    SF_SKIP = 1,
    SF_FACE = 2,
    SF_GRID = 3,
    SF_TRIANGLES = 4,
    SF_POLY = 5,
    SF_TERRAIN = 6,
    SF_MD3 = 7,
    SF_MD4 = 8,
    SF_SKELETAL = 9,
    SF_FLARE = 10,
    SF_ENTITY = 11,
    SF_DISPLAY_LIST = 12,
    SF_NUM_SURFACE_TYPES = 13,
};

struct tessBuffer_t {
    int32_t indexes[SHADER_MAX_INDEXES];
    alignas(16) float xyz[SHADER_MAX_VERTEXES][4];  // the fourth float is not read
    alignas(16) float normal[SHADER_MAX_VERTEXES][4];
    float texCoords[NUM_TESS_TEXCOORD_SETS][SHADER_MAX_VERTEXES][2];
    uint8_t vertexColors[SHADER_MAX_VERTEXES][4];
    uint8_t vertexBlend[SHADER_MAX_VERTEXES][4];  // terrain blend weights, one byte per stage index
    int32_t vertexDlightBits[SHADER_MAX_VERTEXES];
    // What the stage being drawn shows: its colours and its bundles' coordinates.
    uint8_t stageColors[SHADER_MAX_VERTEXES][4];
    float stageTexCoords[NUM_TEXTURE_BUNDLES][SHADER_MAX_VERTEXES][2];
    uint8_t constantColor255[SHADER_MAX_VERTEXES][4];  // all 255

    renderShader_t *shader;
    float surfaceTime;  // seconds: frame time minus timeOffset, held at clampTime
    int32_t fogNum;     // 0 none
    int32_t dlightBits;
    int32_t indexCount;
    int32_t vertexCount;
    int32_t numPasses;
    void (*stageIterator)();
    stageRecord_t **stages;
    int32_t surfaceSerial;  // grows with every batch start
};

extern tessBuffer_t tess;

// Clears the buffer and fills constantColor255; warns when the positions are
// not 16-byte aligned. Run by the renderer's start.
void RB_InitTesselator();

// [SECTION] batches

// Starts a batch (the shader's remap applied; a fog without opaque depth
// counts as none).
void RB_StartSurface(renderShader_t *shader, int32_t fogNum);
// Makes room for vertexes and indexes, ending and restarting the batch with
// the same shader and fog when needed; a surface that cannot fit an empty
// batch is a drop error.
void RB_CheckOverflow(int32_t vertexes, int32_t indexes);
// Draws the batch through its stage iterator and empties it; nothing for a
// batch without indexes.
void RB_EndSurface();
// The stage iterator of every shader but the sky.
void RB_StageIteratorGeneric();
// The sky's iterator, installed by the sky code (null: skies use the generic one).
extern void (*RB_SkyStageIteratorHook)();
// The surface-sprite pass of a stage, installed by the sprite code (null: none drawn).
extern void (*RB_SurfaceSpriteHook)(stageRecord_t *stage);

// Binds the image a bundle shows now (lightmaps white under r_fullbright,
// videos advanced, animations by surfaceTime).
void RB_BindStageImage(const stageTexture_t *bundle);

// The element-drawing modes. RB_DrawStripElements turns an indexed triangle
// list into strips, emitting each element through `element`.
void RB_DrawStripElements(int32_t count, const int32_t *indexes, void (*element)(GLint));
void RB_EmitVertexImmediate(GLint index);
// Draws count indexes of the batch by r_primitives.
void RB_DrawElements(int32_t count, const int32_t *indexes);
void RB_DrawMultitextured(const stageRecord_t *stage);
void RB_ProjectDynamicLights();

// [SECTION] settings
//
// The tesselator reads its cvars from backEnd.settings.tess, a copy taken on
// the main thread at the sync point (R_CopyBackEndSettings), so that the back
// end never reads a cvar while the main thread may change it.
struct tessSettings_t;
void RB_CopyTessSettings(tessSettings_t *out);

// [SECTION] surfaces

extern void (*RB_SurfaceTable[SF_NUM_SURFACE_TYPES])(void *surface);

// Quads facing along -view forward: origin +- left +- up, coordinates
// (s1, t1)..(s2, t2) into the base and first lightmap sets.
void RB_AddQuadWithTexCoords(const vec3_t origin, const vec3_t left, const vec3_t up, const uint8_t colour[4],
                             float s1, float t1, float s2, float t2);
void RB_AddQuad(const vec3_t origin, const vec3_t left, const vec3_t up, const uint8_t colour[4]);

// Walks a sorted draw-surface list: batches by shader, fog, dlight bits and
// entity, makes each entity current and tessellates each surface.
struct drawSurface_t;
void RB_DrawSurfaceList(const drawSurface_t *drawSurfs, int32_t count);

// An electric bolt of the current entity from start to end: segments of 20
// units wandering by the entity's seed (its frame, advanced), each a
// fractal line, with branches when the entity asks for them.
void RB_TessElectricity(const float start[3], const float end[3], const float up[3], float width);
// A line of 3^depth quads bent at random points, drawn from the runtime
// generator's 15-bit sequence on the back end's own seed (1001 at start).
void RB_SeedFractalLines(uint32_t seed);
void RB_TessFractalLine(const float a[3], const float b[3], const float up[3], float width, int depth);
