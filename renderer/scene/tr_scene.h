// The scene and the view: what the modules add to a scene (entities, mini
// entities, polygons, dynamic lights, decals), the renderer's copy of a scene,
// the view parameters and orientations every surface producer reads, the
// draw-surface list with its 32-bit sort key, the culls and transforms,
// entity lighting from the light grid, screenshots, flares and the
// projection of marks onto the world.
//
// [SECTION] limits
// [SECTION] records
// [SECTION] scene
// [SECTION] decals
// [SECTION] view, culls and transforms
// [SECTION] draw surfaces and sorting
// [SECTION] lighting
// [SECTION] screenshots
// [SECTION] flares
#pragma once

#include "modules/render_shared.h"
#include "world/cm_public.h"

#include <cstdint>

struct renderShader_t;

// [SECTION] limits

constexpr int32_t MAX_DRAWSURFS = 65536;  // per list; the add index wraps
constexpr int32_t DRAWSURF_MASK = MAX_DRAWSURFS - 1;
constexpr int32_t MAX_DLIGHTS = 32;
// Entity slots per frame buffer. The last slot is never filled: entity number
// 1022 in a sort key is the world, so a scene entity is always below it.
constexpr int32_t MAX_REFENTITIES = 1023;
constexpr int32_t REFENTITYNUM_WORLD = 1022;
constexpr int32_t MAX_MINI_ENTITIES = 1024;
constexpr int32_t MAX_DECALS = 500;           // slots of each decal pool
constexpr int32_t MAX_DECAL_VERTS = 10;
constexpr int32_t DECAL_FADE_TIME = 1000;     // ms
constexpr int32_t MAX_DECAL_POINTS = 384;
constexpr int32_t MAX_DECAL_FRAGMENTS = 128;
constexpr int32_t SF_POLY_TYPE = 5;           // the surface type of a scene polygon
constexpr int32_t SF_ENTITY_TYPE = 11;        // the surface type entity shapes are drawn through

// Sort-key layout (bits): 0-1 dlights, 2-6 fog, 9-18 entity, 19-29 shader
// sort position, 31 translucent contents.
constexpr uint32_t QSORT_FOGNUM_SHIFT = 2;
constexpr uint32_t QSORT_ENTITYNUM_SHIFT = 9;
constexpr uint32_t QSORT_SHADERNUM_SHIFT = 19;
constexpr uint32_t QSORT_TRANSLUCENT_BIT = 0x80000000u;

// Cull results.
enum cullResult_t : int32_t { CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2 };

// [SECTION] records

// A light added to the scene. radius is the intensity given; transformed is
// the origin in the space of the entity being drawn.
struct dynamicLight_t {
    float origin[3];
    float colour[3];
    float radius;
    float transformed[3];
    int32_t additive;
};

// The renderer's copy of an entity with its lighting for this frame.
struct renderEntityState_t {
    renderEntity_t e;
    int32_t needDlights;
    int32_t lightingCalculated;
    float lightDir[3];  // in the entity's space
    float ambientLight[3];
    uint8_t ambientLightInt[4];
    float directedLight[3];
};

struct scenePoly_t {
    int32_t surfaceType;  // SF_POLY_TYPE
    int32_t shaderHandle;
    int32_t fogIndex;
    int32_t numVerts;
    polyVertex_t *verts;
};

// One slot of a decal pool; time 0 is a free slot.
struct sceneDecal_t {
    int32_t time;         // ms the decal was added
    int32_t fadeEndTime;  // ms, 0 = not fading
    int32_t shaderHandle;
    float colour[4];
    int32_t unused0;
    int32_t numVerts;
    int32_t unused1;
    polyVertex_t verts[MAX_DECAL_VERTS];
};

// The renderer's copy of a scene, carried into the back end with every
// draw-surfaces command.
struct sceneState_t {
    int32_t x, y, width, height;
    float fovX, fovY;
    float viewOrigin[3];
    float viewAxis[3][3];
    int32_t time;        // ms
    int32_t frameTime;   // ms since the previous scene, 0..500
    int32_t renderFlags; // RDF_*
    uint8_t areaMask[SCENE_AREA_BYTES];
    int32_t areaMaskModified;
    float floatTime;     // seconds
    char text[SCENE_TEXT_LINES][SCENE_TEXT_LENGTH];
    int32_t numEntities;
    renderEntityState_t *entities;
    miniRefEntity_t *miniEntities;
    int32_t numMiniEntities;  // the groups' bound
    int32_t numDlights;
    dynamicLight_t *dlights;
    int32_t numPolys;
    scenePoly_t *polys;
    int32_t numDrawSurfs[2];
    struct drawSurface_t *drawSurfs[2];
    int32_t visionMode;  // the vision mode in force when the scene was queued
    int32_t previousVisionMode;
    float visionValue1, visionValue2;
    int32_t visionGlobalFog;
    int32_t visionWhiteLightmap;
    int32_t viewContents;  // the collision contents at the view origin (world scenes)
};

// An orientation: the camera, the world or an entity.
struct entityOrientation_t {
    float origin[3];
    float axis[3][3];
    float viewOrigin[3];     // the viewer in this space
    float modelMatrix[16];   // column-major, OpenGL order
};

struct viewParams_t {
    entityOrientation_t orientation;  // the camera
    entityOrientation_t world;
    float pvsOrigin[3];
    int32_t isPortal;
    int32_t isMirror;
    int32_t sceneNum;
    int32_t frameNum;
    cmPlane_t portalPlane;
    int32_t viewportX, viewportY, viewportWidth, viewportHeight;
    float fovX, fovY;
    float projectionMatrix[16];
    cmPlane_t frustum[4];
    float visBounds[2][3];  // filled by the world walk
    float zFar;
};

// One entry of a draw-surface list.
struct drawSurface_t {
    uint32_t sort;
    int32_t *surface;  // the surface's leading surfaceType_t
};

// What the front end sets before a walk calls R_AddDrawSurface: the entity
// whose surfaces are added (REFENTITYNUM_WORLD for the world) and its
// orientation.
struct sceneFrontEnd_t {
    int32_t currentEntityNum;
    int32_t shiftedEntityNum;  // currentEntityNum << QSORT_ENTITYNUM_SHIFT
    renderEntityState_t *currentEntity;  // null for the world
    entityOrientation_t orientation;
    int32_t viewCount;
    int32_t sceneCount;   // scenes rendered since start-up
    int32_t frameSceneNum;
    bool insidePortal;    // a portal view is being drawn
};
extern sceneFrontEnd_t trScene;

// [SECTION] scene

// Export slots 9 to 18 (15 is the light sample of the lighting section).
void RE_ResetScene();
void RE_AddRefEntityToScene(const renderEntity_t *entity);
void RE_AddMiniRefEntityToScene(const miniRefEntity_t *entity);
void RE_AddPolyToScene(int32_t shaderHandle, int32_t numVerts, const polyVertex_t *verts, int32_t numPolys);
void RE_AddSceneLight(const float *origin, float intensity, float r, float g, float b);
void RE_AddAdditiveSceneLight(const float *origin, float intensity, float r, float g, float b);
void RE_RenderScene(const sceneView_t *view);
// Every scene polygon becomes a draw surface of list 0 (the world's entity).
void R_AddScenePolys();
// R_SwapSmpFrame's restart of the per-frame counts.
void R_ClearSceneCounts();

// The per-frame counts and first-of-scene marks (read by tests).
struct sceneCounts_t {
    int32_t entities, firstEntity;
    int32_t minis, firstMini;
    int32_t dlights, firstDlight;
    int32_t polys, firstPoly;
    int32_t polyVerts;
    int32_t drawSurfs[2], firstDrawSurf[2];
    int32_t openGroup;  // entity index of the open mini-entity group, -1 none
    int32_t previousTime;
};
sceneCounts_t &R_SceneCounts();

// The fog a polygon's bounds fall into.
int32_t R_FogIndexForBounds(const float mins[3], const float maxs[3]);

// [SECTION] decals

void RE_FlushDecals();
void R_ResetDecals();
void RE_AddDecalToScene(int32_t shaderHandle, const float *origin, const float *direction, float orientation, float r,
                        float g, float b, float a, int32_t alphaFade, float radius, int32_t temporary);
// The part of RE_AddDecalToScene after the projection: each fragment (its
// first 10 points) becomes a decal of pool 0, or with temporary a polygon of
// this scene only; texture coordinates from the decal's axes 1 and 2.
void R_AddDecalFragments(int32_t shaderHandle, const float origin[3], const float axis[3][3], float texCoordScale,
                         const float colour[4], bool temporary, const float (*points)[3],
                         const markFragment_t *fragments, int32_t numFragments);
// Adds the live decals of both pools to the scene (RE_RenderScene).
void R_AddDecalsToScene();
// The pools (read by tests): [0] permanent, [1] fading copies.
struct decalPool_t {
    sceneDecal_t slots[MAX_DECALS];
    int32_t active;
    int32_t next;
};
decalPool_t &R_DecalPool(int pool);

// [SECTION] view, culls and transforms

void R_DrawView(const viewParams_t *parms);
void R_ViewerOrientation();
void R_BuildFrustum();
void R_BuildProjection();
// The distance the view is cut off at (6000 after start-up; the terrain and
// the random-mission set-up change it).
void R_SetDistanceCull(float distance);
float R_DistanceCull();

int32_t R_CullWorldSphere(const float point[3], float radius);
int32_t R_CullLocalSphere(const float *point, float radius);
int32_t R_CullBoxInEntity(const float bounds[2][3]);

void R_EntityPointToWorld(const float local[3], float world[3]);
void R_EntityNormalToWorld(const float local[3], float world[3]);
void R_WorldVectorToLocal(const float world[3], float local[3]);
void R_LocalVectorToWorldFlipped(const float local[3], float world[3]);
void R_ModelToClip(const float point[3], const float *modelMatrix, const float *projectionMatrix, float eye[4],
                   float clip[4]);
void R_ClipToScreen(const float clip[4], const viewParams_t &view, float normalized[4], float window[2]);
void R_MatrixMultiply(const float *a, const float *b, float *out);

void R_EntityOrientation(const renderEntityState_t *entity, const viewParams_t *view,
                         entityOrientation_t *orientation);
int32_t R_FogIndexForSprite(const renderEntityState_t *entity);
void R_AddEntitySurfaces();
// The plane a surface lies in, as R_SurfacePlane gives it (face plane, the
// first triangle, or normal (1, 0, 0) distance 0).
void R_SurfacePlane(const int32_t *surface, cmPlane_t *plane);
// Filled by the world walk owner: the plane of a face surface, false when the
// surface is not a face (a hook so the view needs no world records).
extern bool (*R_FaceSurfacePlane)(const int32_t *surface, cmPlane_t *plane);
// Draw callback of the collision model's patch debug drawing.
void R_DrawDebugPolygon(int32_t colourBits, int32_t pointCount, float *points);

// [SECTION] draw surfaces and sorting

void R_AddDrawSurface(int32_t *surface, const renderShader_t *shader, int32_t fogIndex, int32_t dlightBits,
                      int32_t listIndex);
uint32_t R_ComposeSortKey(int32_t sortPosition, bool translucent, int32_t entityNum, int32_t fogIndex,
                          int32_t dlightBits);
void R_SplitSortKey(uint32_t sort, int32_t *entityNum, renderShader_t **shader, int32_t *fogIndex,
                    int32_t *dlightBits);
void R_QuickSortDrawSurfaces(drawSurface_t *surfaces, int32_t count);
void R_SortAndQueueDrawSurfaces(drawSurface_t *surfaces, int32_t count, int32_t listIndex);
// Draws the one portal or mirror view through a portal surface; false when
// none is drawn (recursion, switches, off screen, no portal entity).
bool R_RenderPortalView(const drawSurface_t *drawSurf, int32_t entityNum);

// [SECTION] lighting

struct lightGridView_t;
// The grid at a point: ambient and directed light (scaled by r_ambientScale
// and r_directedScale) and the world-space direction. r_fullbright or the
// white-lightmap override give 255 everywhere and the sun direction.
void R_SampleLightGridAt(const lightGridView_t &grid, const float point[3], bool whiteLightmap, float ambient[3],
                         float directed[3], float direction[3]);
void R_SampleLightGrid(renderEntityState_t *entity);
void R_LightEntity(renderEntityState_t *entity);
// Export slot 15: 0 (outputs untouched) without a world light grid.
int32_t RE_SampleLightAtPoint(const float *point, float *ambient, float *directed, float *direction);
// The light-amplification vision's sample: the grid at a point as if the
// vision's white lightmaps were off (ambient and directed, 0..255 a channel).
void R_VisionLightAt(const float origin[3], float ambient[3], float directed[3]);
void R_DlightsToEntitySpace(int32_t count, dynamicLight_t *lights, const entityOrientation_t &orientation);
// The dynamic-light mask of a brush model with the bounds given; sets the
// current entity's needDlights.
int32_t R_DlightBitsForBounds(const float bounds[2][3], bool noLights);

// The light grid the world loader hands over (null data: none).
struct lightGridView_t {
    float origin[3];
    float inverseSize[3];
    int32_t bounds[3];
    const uint8_t *points;  // 30-byte points
    int32_t numPoints;
    const uint16_t *index;
    int32_t numIndexes;
};
extern lightGridView_t trLightGrid;

// [SECTION] screenshots

void R_JpegScreenshot_f();
void R_TgaScreenshot_f();
void R_WriteScreenshotTGA(int32_t x, int32_t y, int32_t width, int32_t height, const char *path);
void R_WriteScreenshotJPEG(int32_t x, int32_t y, int32_t width, int32_t height, const char *path);
void R_WriteLevelShot();
// The numbered path of shot n with its extension (".jpg", ".tga").
void R_ScreenshotPath(char *out, int size, int32_t number, const char *extension);
// Restarts both numbered-shot counters (tests).
void R_ResetScreenshotCounters();

// [SECTION] flares

void R_ResetFlares();
// Draws the flare surfaces of a list (r_flares 0: none).
void RB_DrawFlares(const drawSurface_t *surfaces, int32_t count);
