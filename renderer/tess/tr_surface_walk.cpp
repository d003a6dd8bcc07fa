// The back end's walk over a sorted draw-surface list: batches by shader,
// fog and dynamic lights, makes each entity current in its own space, and
// hands every surface to the surface table.
#include "renderer/tess/tr_tess.h"

#include "core/mathlib.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"

#include <cstring>

void R_SplitSortKey(uint32_t key, int32_t *entityNum, renderShader_t **shader, int32_t *fogNum,
                    int32_t *dlightBits) {
    *dlightBits = int32_t(key & 3u);
    *fogNum = int32_t((key >> 2) & 31u);
    *entityNum = int32_t((key >> 9) & 1023u);
    *shader = R_ShaderInSortOrder(int32_t((key >> 19) & 2047u));
}

namespace {

void IdentityOrientation(entityOrientation_t *o) {
    memset(o, 0, sizeof(*o));
    Util_AxesIdentity(o->axis);
}

// The view as the tesselator reads it, from the draw-surfaces command.
void RB_TakeView() {
    const viewParams_t &v = backEnd.view;
    Util_VectorAssign(v.origin, rbScene.viewOrigin);
    Util_CopyAxes(v.axis, rbScene.viewAxis);
    rbScene.isMirror = v.isMirror;
    rbScene.isPortal = v.isPortal;
    entityOrientation_t &world = rbScene.world;
    IdentityOrientation(&world);
    memcpy(world.modelMatrix, v.worldModelMatrix, sizeof(world.modelMatrix));
    Util_VectorAssign(v.origin, world.viewOrigin);
    rbScene.worldEntity.e.reType = RT_MODEL;
}

// A model entity's own space: its axes and origin, and the view origin in it.
void RB_EntityOrientation(const renderEntity_t &e, entityOrientation_t *o) {
    if (e.reType != RT_MODEL) {
        *o = rbScene.world;
        return;
    }
    Util_VectorAssign(e.origin, o->origin);
    Util_CopyAxes(e.axis, o->axis);
    float gl[16] = {o->axis[0][0], o->axis[0][1], o->axis[0][2], 0,
                    o->axis[1][0], o->axis[1][1], o->axis[1][2], 0,
                    o->axis[2][0], o->axis[2][1], o->axis[2][2], 0,
                    o->origin[0],  o->origin[1],  o->origin[2],  1};
    const float *w = rbScene.world.modelMatrix;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            o->modelMatrix[c * 4 + r] = gl[c * 4 + 0] * w[0 * 4 + r] + gl[c * 4 + 1] * w[1 * 4 + r] +
                                        gl[c * 4 + 2] * w[2 * 4 + r] + gl[c * 4 + 3] * w[3 * 4 + r];
        }
    }
    float delta[3];
    Util_VectorSub(rbScene.viewOrigin, o->origin, delta);
    float axisLength = 1.0f;
    if (e.scaledAxes) {
        const float length = Util_VectorLength(o->axis[0]);
        axisLength = length ? 1.0f / length : 1.0f;
    }
    for (int k = 0; k < 3; ++k) {
        o->viewOrigin[k] = Util_VectorDot(delta, o->axis[k]) * axisLength;
    }
}

// The scene's dynamic lights in the space of the current orientation.
void RB_TransformDlights(const entityOrientation_t &o) {
    for (int32_t i = 0; i < rbScene.numDlights; ++i) {
        dynamicLight_t &dl = rbScene.dlights[i];
        float delta[3];
        Util_VectorSub(dl.origin, o.origin, delta);
        for (int k = 0; k < 3; ++k) {
            dl.transformed[k] = Util_VectorDot(delta, o.axis[k]);
        }
    }
}

void RB_TessSurface(int32_t *surface) {
    const int32_t type = *surface;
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

    renderShader_t *oldShader = nullptr;
    int32_t oldFog = -1, oldDlights = -1, oldEntity = -1;
    uint32_t oldSort = ~0u;
    bool depthHackOn = false;

    for (int32_t i = 0; i < count; ++i) {
        const drawSurface_t &ds = drawSurfs[i];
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
        if (entityNum != oldEntity) {
            bool depthHack = false;
            if (entityNum != REFENTITYNUM_WORLD && entityNum < rbScene.numEntities && rbScene.entities) {
                renderEntityState_t *ent = &rbScene.entities[entityNum];
                rbScene.currentEntity = ent;
                backEnd.floatTime = sceneSeconds - ent->e.surfaceTime;
                RB_EntityOrientation(ent->e, &rbScene.orientation);
                if (ent->needDlights) {
                    RB_TransformDlights(rbScene.orientation);
                }
                depthHack = (ent->e.renderFlags & RF_DEPTHHACK) != 0;
            } else {
                rbScene.currentEntity = &rbScene.worldEntity;
                backEnd.floatTime = sceneSeconds;
                rbScene.orientation = rbScene.world;
                RB_TransformDlights(rbScene.orientation);
            }
            // The batch's shader time follows its entity.
            tess.surfaceTime = backEnd.floatTime - tess.shader->timeOffset;
            if (tess.shader->clampTime != 0.0f && tess.surfaceTime >= tess.shader->clampTime) {
                tess.surfaceTime = tess.shader->clampTime;
            }
            dgl.glLoadMatrixf(rbScene.orientation.modelMatrix);
            if (depthHack != depthHackOn) {
                dgl.glDepthRange(0, depthHack ? 0.3 : 1);
                depthHackOn = depthHack;
            }
            oldEntity = entityNum;
        }
        RB_TessSurface(ds.surface);
    }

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
