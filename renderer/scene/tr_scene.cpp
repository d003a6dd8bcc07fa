// The scene a module builds between a reset and a render: entities, groups of
// mini entities, polygons and dynamic lights stored in the current frame
// buffer, and RE_RenderScene, which turns a view into the renderer's scene
// state and draws it.
//
// Limits per frame: 1022 entities (entity number 1022 is the world's), 1024
// mini entities, 32 dynamic lights, maxPolys polygons and maxPolyVerts polygon
// vertexes. Over-limit adds are dropped; bad entity kinds are drop errors.
// Scenes within one frame use successive ranges of the frame's arrays.
//
// [SECTION] state
// [SECTION] entities
// [SECTION] polygons
// [SECTION] lights
// [SECTION] rendering
#include "renderer/scene/tr_scene.h"

#include "renderer/scene/tr_scene_world.h"
#include "renderer/scene/tr_weather.h"
#include "renderer/shader/tr_shader.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tr_local.h"

#include <cstring>

// [SECTION] state

sceneFrontEnd_t trScene;

namespace {

// Running totals for the frame buffer being filled, with marks for where the current scene's
// ranges begin. openGroup must start at -1, because a zeroed value would name entity 0 as an open
// group.
sceneCounts_t counts = [] {
    sceneCounts_t c{};
    c.openGroup = -1;
    return c;
}();

// The buffer follows tr.smpFrame, so it is looked up afresh on each call. It can be null, which is
// why the entry points test R_SceneReady first.
backEndFrame_t *R_CurrentFrame() {
    return backEndFrames[tr.smpFrame];
}

// Scene calls do nothing before registration or while no frame buffer exists.
bool R_SceneReady() {
    return R_Registered() && R_CurrentFrame();
}

}  // namespace

sceneCounts_t &R_SceneCounts() {
    return counts;
}

// Every range restarts at slot 0, but previousTime is carried over because RE_RenderScene takes
// the frame time from it. With times 20000 and 20016 the step is 16 ms; from a zeroed previousTime
// it would clamp to 500.
void R_ClearSceneCounts() {
    const int32_t previousTime = counts.previousTime;
    counts = sceneCounts_t{};
    counts.openGroup = -1;
    counts.previousTime = previousTime;
}

// Moves the first-of-scene marks up to the totals, so anything added but not yet rendered falls
// out of the next scene. The slots stay used until R_ClearSceneCounts. polyVerts needs no mark,
// since each polygon carries its own vertex pointer.
void RE_ResetScene() {
    if (!R_Registered()) {
        return;
    }
    counts.firstDlight = counts.dlights;
    counts.firstEntity = counts.entities;
    counts.firstMini = counts.minis;
    counts.firstPoly = counts.polys;
    counts.openGroup = -1;
    // The old mode is saved before it is cleared. Vision settings last for one scene, so they have
    // to be set after this call and before RE_RenderScene copies them.
    tr.scene.previousVisionMode = tr.visionMode;
    tr.visionMode = 0;
    tr.visionGlobalFog = false;
    tr.visionWhiteLightmap = false;
}

// [SECTION] entities

void RE_AddRefEntityToScene(const renderEntity_t *entity) {
    if (!R_SceneReady() || !entity) {
        return;
    }
    // The last slot stays empty so that no scene entity takes the world's number.
    if (counts.entities >= REFENTITYNUM_WORLD) {
        return;
    }
    if (entity->reType < 0 || entity->reType >= RT_MAX_REF_ENTITY_TYPE) {
        R_Error(ERR_DROP, "RE_AddRefEntityToScene: bad reType %i", entity->reType);
    }
    renderEntityState_t &slot = R_CurrentFrame()->entities[counts.entities];
    slot.e = *entity;
    // Slots are reused from frame to frame, so the flag is cleared to keep a former occupant's
    // lighting from passing as this entity's.
    slot.lightingCalculated = 0;
    if (entity->reType == RT_ENT_CHAIN) {
        // The index is relative to the scene, because scene.miniEntities will point at firstMini:
        // with firstMini 40 and minis 55, the group starts at 15. groupCount starts at 0 whatever
        // the caller passed, and RE_AddMiniRefEntityToScene raises it.
        slot.e.groupFirst = counts.minis - counts.firstMini;
        slot.e.groupCount = 0;
        counts.openGroup = counts.entities;
    } else {
        // Any other entity closes the group, so a group's mini entities must be added straight
        // after their RT_ENT_CHAIN entity.
        counts.openGroup = -1;
    }
    ++counts.entities;
}

void RE_AddMiniRefEntityToScene(const miniRefEntity_t *entity) {
    if (!R_SceneReady()) {
        return;
    }
    // A null entity is the way to close the open group without adding anything.
    if (!entity) {
        counts.openGroup = -1;
        return;
    }
    if (counts.minis >= MAX_MINI_ENTITIES) {
        R_Printf(PRINT_WARNING, "WARNING: Attempting to add too many miniRefEntity_t\n");
        return;
    }
    if (entity->reType < 0 || entity->reType >= RT_MAX_REF_ENTITY_TYPE) {
        R_Error(ERR_DROP, "RE_AddMiniRefEntityToScene: bad reType %i", entity->reType);
    }
    // groupCount and minis advance together, which keeps a group one unbroken run from groupFirst.
    if (counts.entities > 0 && counts.openGroup >= 0) {
        ++R_CurrentFrame()->entities[counts.openGroup].e.groupCount;
        R_CurrentFrame()->miniEntities[counts.minis++] = *entity;
        return;
    }
    // Outside a group the mini entity is drawn as a full one.
    renderEntity_t full{};
    // Relies on miniRefEntity_t matching the leading part of renderEntity_t; the fields beyond it
    // stay zero.
    memcpy(&full, entity, sizeof(*entity));
    RE_AddRefEntityToScene(&full);
}

// [SECTION] polygons

void RE_AddPolyToScene(int32_t shaderHandle, int32_t numVerts, const polyVertex_t *verts, int32_t numPolys) {
    if (!R_SceneReady()) {
        return;
    }
    if (!shaderHandle) {
        R_Printf(PRINT_WARNING, "WARNING: RE_AddPolyToScene: NULL poly shader\n");
        return;
    }
    // A module's counts are not trusted: fewer than three vertexes or no
    // polygon adds nothing (a negative count would pass the limit test).
    if (numVerts < 3 || numPolys < 1 || !verts) {
        return;
    }
    backEndFrame_t *frame = R_CurrentFrame();
    // The caller's vertexes are packed, numVerts to a polygon. Limits are tested per polygon, so
    // those stored before a limit is reached stay in the scene.
    for (int32_t p = 0; p < numPolys; ++p) {
        // The sum is taken in 64 bits because a huge numVerts could overflow 32 bits and slip
        // under the limit.
        if (int64_t(counts.polyVerts) + numVerts > maxPolyVerts || counts.polys >= maxPolys) {
            R_Printf(PRINT_WARNING, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
            return;
        }
        scenePoly_t &poly = frame->polys[counts.polys];
        poly.surfaceType = SF_POLY_TYPE;
        poly.shaderHandle = shaderHandle;
        poly.numVerts = numVerts;
        poly.verts = frame->polyVerts + counts.polyVerts;
        memcpy(poly.verts, verts, sizeof(polyVertex_t) * size_t(numVerts));
        if (glConfig.hardwareKind == 3) {
            memset(poly.verts[0].modulate, 255, 4);
        }
        float bounds[2][3];
        Util_BoundsReset(bounds[0], bounds[1]);
        for (int32_t i = 0; i < numVerts; ++i) {
            Util_BoundsExtend(poly.verts[i].xyz, bounds[0], bounds[1]);
        }
        poly.fogIndex = R_FogIndexForBounds(bounds[0], bounds[1]);
        ++counts.polys;
        counts.polyVerts += numVerts;
        verts += numVerts;
    }
}

// Returns 0 for no fog, otherwise the lowest-numbered fog whose box meets the bounds. Special
// cases are settled before the boxes are walked.
int32_t R_FogIndexForBounds(const float mins[3], const float maxs[3]) {
    const int32_t fogCount = R_WorldFogCount();
    if (fogCount <= 1) {
        return 0;  // no world, or only its empty fog
    }
    if (tr.visionGlobalFog) {
        // One past the highest index the loop can return: with 4 fogs the loop gives 1 to 3 and
        // this gives 4.
        return fogCount;
    }
    const int32_t global = R_WorldGlobalFogIndex();
    // The only real fog is the global one, so no box test is needed.
    if (fogCount == 2 && global > 0) {
        return global;
    }
    for (int32_t i = 1; i < fogCount; ++i) {
        float fog[2][3];
        R_WorldFogBounds(i, fog);
        int axis = 0;
        // axis reaches 3 only when the intervals overlap on all three axes. Touching counts: maxs
        // 10 against a fog starting at 10 is inside.
        while (axis < 3 && maxs[axis] >= fog[0][axis] && mins[axis] <= fog[1][axis]) {
            ++axis;
        }
        if (axis == 3) {
            return i;
        }
    }
    return 0;
}

// Reads tr.scene, so RE_RenderScene must have filled it. The entity fields are set first because
// R_AddDrawSurface takes the entity from trScene, not from its arguments.
void R_AddScenePolys() {
    trScene.currentEntityNum = REFENTITYNUM_WORLD;
    trScene.shiftedEntityNum = REFENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT;
    trScene.currentEntity = nullptr;
    for (int32_t i = 0; i < tr.scene.numPolys; ++i) {
        scenePoly_t &poly = tr.scene.polys[i];
        R_AddDrawSurface(&poly.surfaceType, R_GetShaderByHandle(poly.shaderHandle), poly.fogIndex, 0, 0);
    }
}

// [SECTION] lights

namespace {

// Lights past the limit, or with zero or negative intensity, are dropped silently.
void R_AddLightToScene(const float *origin, float intensity, float r, float g, float b, int32_t additive) {
    if (!R_SceneReady() || !origin) {
        return;
    }
    if (counts.dlights >= MAX_DLIGHTS || intensity <= 0 || glConfig.hardwareKind == 2 ||
        glConfig.hardwareKind == 4) {
        return;
    }
    dynamicLight_t &light = R_CurrentFrame()->dlights[counts.dlights++];
    Util_VectorAssign(origin, light.origin);
    Util_VectorSet(light.colour, r, g, b);
    light.radius = intensity;
    light.additive = additive;
}

}  // namespace

void RE_AddSceneLight(const float *origin, float intensity, float r, float g, float b) {
    R_AddLightToScene(origin, intensity, r, g, b, 0);
}

void RE_AddAdditiveSceneLight(const float *origin, float intensity, float r, float g, float b) {
    R_AddLightToScene(origin, intensity, r, g, b, 1);
}

// [SECTION] rendering

void RE_RenderScene(const sceneView_t *view) {
    if (!R_SceneReady() || !view) {
        return;
    }
    GLimp_WriteLogComment("====== RE_RenderScene =====\n");
    // Returns before the marks and previousTime move, so the added items remain pending until a
    // reset or a later render.
    if (r_norefresh->integer) {
        return;
    }
    const int32_t start = ri.Milliseconds ? ri.Milliseconds() : 0;
    const bool drawsWorld = !(view->flags & RDF_NOWORLDMODEL);
    if (!R_WorldPresent() && drawsWorld) {
        R_Error(ERR_DROP, "R_RenderScene: NULL worldmodel");
    }

    sceneState_t &scene = tr.scene;
    memcpy(scene.text, view->text, sizeof(scene.text));
    scene.x = view->x;
    scene.y = view->y;
    scene.width = view->width;
    scene.height = view->height;
    scene.fovX = view->fovX;
    scene.fovY = view->fovY;
    Util_VectorAssign(view->viewOrigin, scene.viewOrigin);
    memcpy(scene.viewAxis, view->viewAxis, sizeof(scene.viewAxis));
    scene.time = view->time;
    // A view time that runs backwards gives 0, and a long gap gives at most 500.
    scene.frameTime = Util_ClampInt(0, 500, view->time - counts.previousTime);
    counts.previousTime = view->time;
    scene.renderFlags = view->flags;

    scene.areaMaskModified = 0;
    // Scenes without a world leave the stored mask alone, so the next world scene is compared with
    // the last world scene's mask.
    if (drawsWorld) {
        if (memcmp(scene.areaMask, view->areaMask, sizeof(scene.areaMask)) != 0) {
            scene.areaMaskModified = 1;
        }
        memcpy(scene.areaMask, view->areaMask, sizeof(scene.areaMask));
    }

    backEndFrame_t *frame = R_CurrentFrame();
    scene.floatTime = float(scene.time) * 0.001f;
    for (int list = 0; list < 2; ++list) {
        // Unlike the arrays below, drawSurfs points at the whole list, and numDrawSurfs holds the
        // index where this scene begins.
        scene.numDrawSurfs[list] = counts.firstDrawSurf[list];
        scene.drawSurfs[list] = frame->drawSurfs[list];
    }
    scene.numEntities = counts.entities - counts.firstEntity;
    scene.entities = frame->entities + counts.firstEntity;
    scene.miniEntities = frame->miniEntities + counts.firstMini;
    scene.numMiniEntities = counts.minis - counts.firstMini;
    scene.numDlights = counts.dlights - counts.firstDlight;
    scene.dlights = frame->dlights + counts.firstDlight;

    // Must come before the polygon count is taken, since decals can enter the scene as polygons
    // and would otherwise be left out.
    if (drawsWorld) {
        R_AddDecalsToScene();
    }
    scene.numPolys = counts.polys - counts.firstPoly;
    scene.polys = frame->polys + counts.firstPoly;

    // The lights stay in the frame buffer; only this scene's count is zeroed.
    if (r_dynamiclight->integer == 0 || r_vertexLight->integer == 1 || glConfig.hardwareKind == 4) {
        scene.numDlights = 0;
    }
    scene.visionMode = tr.visionMode;
    scene.visionValue1 = tr.visionValue1;
    scene.visionValue2 = tr.visionValue2;
    scene.visionGlobalFog = tr.visionGlobalFog;
    scene.visionWhiteLightmap = tr.visionWhiteLightmap;
    // What the weather needs of the collision model is read here, on the
    // main thread, and travels with the scene.
    scene.viewContents = 0;
    if (drawsWorld) {
        R_WeatherFrontEnd(&scene);
    }

    ++tr.frameSceneNum;
    ++trScene.sceneCount;

    viewParams_t parms{};
    parms.viewportX = scene.x;
    // The view's y runs down from the top while OpenGL's runs up from the bottom: video height
    // 480, y 0 and height 100 give 380.
    parms.viewportY = glConfig.videoHeight - (scene.y + scene.height);
    parms.viewportWidth = scene.width;
    parms.viewportHeight = scene.height;
    parms.fovX = scene.fovX;
    parms.fovY = scene.fovY;
    Util_VectorAssign(scene.viewOrigin, parms.orientation.origin);
    memcpy(parms.orientation.axis, scene.viewAxis, sizeof(parms.orientation.axis));
    Util_VectorAssign(scene.viewOrigin, parms.pvsOrigin);
    parms.isPortal = 0;
    R_DrawView(&parms);

    // R_DrawView has added this scene's surfaces by now. Moving all the marks up lets another
    // scene in the same frame start behind this one, even without RE_ResetScene.
    for (int list = 0; list < 2; ++list) {
        counts.firstDrawSurf[list] = counts.drawSurfs[list];
    }
    counts.firstEntity = counts.entities;
    counts.firstMini = counts.minis;
    counts.firstDlight = counts.dlights;
    counts.firstPoly = counts.polys;
    counts.openGroup = -1;
    if (ri.Milliseconds) {
        tr.pc.msec += ri.Milliseconds() - start;
    }
}
