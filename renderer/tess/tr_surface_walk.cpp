// The back end's walk over a sorted draw-surface list: batches by shader,
// fog and dynamic lights, makes each entity current in its own space, and
// hands every surface to the surface table.
#include "renderer/tess/tr_tess.h"

#include "core/mathlib.h"
#include "renderer/scene/tr_scene_world.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"

#include <cstring>

namespace {

// The view and the scene as the tesselator reads them, from the
// draw-surfaces command being run: the scene's entities, lights, mini
// entities and text live in the frame buffer the command came from.
void RB_TakeView() {
    // Copies from backEnd into rbScene, so it must run before a surface is handed on: the walk
    // below reads its entities, lights and world orientation from rbScene.
    const viewParams_t &v = backEnd.view;
    const sceneState_t &scene = backEnd.scene;
    Util_VectorAssign(v.orientation.origin, rbScene.viewOrigin);
    Util_CopyAxes(v.orientation.axis, rbScene.viewAxis);
    rbScene.isMirror = v.isMirror;
    rbScene.isPortal = v.isPortal;
    rbScene.world = v.world;
    rbScene.worldEntity = renderEntityState_t{};
    memcpy(rbScene.text, scene.text, sizeof(rbScene.text));
    rbScene.dlights = scene.dlights;
    // A null array forces its count to zero, so loops and range checks that use the count cannot
    // reach through the null pointer. The entity and mini entity counts below follow the same
    // rule.
    rbScene.numDlights = scene.dlights ? scene.numDlights : 0;
    rbScene.entities = scene.entities;
    rbScene.numEntities = scene.entities ? scene.numEntities : 0;
    rbScene.miniEntities = scene.miniEntities;
    rbScene.numMiniEntities = scene.miniEntities ? scene.numMiniEntities : 0;
    rbScene.visionWhiteLightmap = scene.visionWhiteLightmap;
    rbScene.smpFrame = backEnd.smpFrame;
    rbScene.fogs = R_WorldFogs(&rbScene.numFogs, &rbScene.globalFog);
}

void RB_TessSurface(int32_t *surface) {
    const int32_t type = *surface;
    // The surface's first int32 is its type. A value outside the table, negative or too large,
    // goes to the SF_BAD entry instead of indexing past the end.
    RB_SurfaceTable[type >= 0 && type < SF_NUM_SURFACE_TYPES ? type : SF_BAD](surface);
}

}  // namespace

void RB_DrawSurfaceList(const drawSurface_t *drawSurfs, int32_t count) {
    RB_TakeView();
    const float sceneSeconds = backEnd.scene.floatTime;
    backEnd.floatTime = sceneSeconds;
    backEnd.sceneTime = backEnd.scene.time;
    rbScene.currentEntity = &rbScene.worldEntity;
    rbScene.orientation = rbScene.world;
    backEnd.pc.surfaces += count;

    // The old* values describe the open batch and the current entity. The -1 and ~0u starts stand
    // for nothing chosen yet, and a null oldShader means there is no batch to end.
    renderShader_t *oldShader = nullptr;
    int32_t oldFog = -1, oldDlights = -1, oldEntity = -1;
    uint32_t oldSort = ~0u;
    bool depthHackOn = false;

    for (int32_t i = 0; i < count; ++i) {
        const drawSurface_t &ds = drawSurfs[i];
        // An equal key splits into the same entity, shader, fog and lights, so the split and the
        // comparisons are skipped. The oldShader test keeps a first key equal to the ~0u start
        // value from matching before a batch is open.
        if (ds.sort == oldSort && oldShader) {
            RB_TessSurface(ds.surface);
            continue;
        }
        oldSort = ds.sort;
        int32_t entityNum, fogNum, dlights;
        renderShader_t *shader;
        R_SplitSortKey(ds.sort, &entityNum, &shader, &fogNum, &dlights);
        if (!shader) {
            continue;
        }
        // A new entity alone does not break the batch when the shader is entityMergable. The old
        // batch must end before the next one starts.
        if (shader != oldShader || fogNum != oldFog || dlights != oldDlights ||
            (entityNum != oldEntity && !shader->entityMergable)) {
            if (oldShader) {
                RB_EndSurface();
            }
            RB_StartSurface(shader, fogNum);
            oldShader = shader;
            oldFog = fogNum;
            oldDlights = dlights;
        }
        // Runs after the batch switch because it reads tess.shader. With oldEntity at -1, the
        // first drawn surface gets here and loads a matrix.
        if (entityNum != oldEntity) {
            bool depthHack = false;
            if (entityNum != REFENTITYNUM_WORLD && entityNum < rbScene.numEntities) {
                renderEntityState_t *ent = &rbScene.entities[entityNum];
                rbScene.currentEntity = ent;
                // Shader time counts from the entity's own start: at scene second 12.5 with a
                // surfaceTime of 10, its shaders see 2.5.
                backEnd.floatTime = sceneSeconds - ent->e.surfaceTime;
                R_EntityOrientation(ent, &backEnd.view, &rbScene.orientation);
                if (ent->needDlights) {
                    R_DlightsToEntitySpace(rbScene.numDlights, rbScene.dlights, rbScene.orientation);
                }
                depthHack = (ent->e.renderFlags & RF_DEPTHHACK) != 0;
            } else {
                rbScene.currentEntity = &rbScene.worldEntity;
                backEnd.floatTime = sceneSeconds;
                rbScene.orientation = rbScene.world;
                // The lights are worked out again for the world, since an earlier entity may have
                // left them in its own space.
                R_DlightsToEntitySpace(rbScene.numDlights, rbScene.dlights, rbScene.orientation);
            }
            // The batch's shader time follows its entity.
            tess.surfaceTime = backEnd.floatTime - tess.shader->timeOffset;
            // A clampTime of zero means no limit; otherwise the shader time stops there.
            if (tess.shader->clampTime != 0.0f && tess.surfaceTime >= tess.shader->clampTime) {
                tess.surfaceTime = tess.shader->clampTime;
            }
            dgl.glLoadMatrixf(rbScene.orientation.modelMatrix);
            if (depthHack != depthHackOn) {
                // Squeezes depth-hacked entities into the nearest 0.3 of the depth range, so they
                // draw in front of most of the scene. The call is made only when the flag flips.
                dgl.glDepthRange(0, depthHack ? 0.3 : 1);
                depthHackOn = depthHack;
            }
            oldEntity = entityNum;
        }
        RB_TessSurface(ds.surface);
    }

    // The scene's time goes back first, so the last RB_EndSurface does not run with the last
    // entity's shifted time.
    backEnd.floatTime = sceneSeconds;
    backEnd.sceneTime = backEnd.scene.time;
    if (oldShader) {
        RB_EndSurface();
    }
    dgl.glLoadMatrixf(rbScene.world.modelMatrix);
    if (depthHackOn) {
        dgl.glDepthRange(0, 1);
    }
}
