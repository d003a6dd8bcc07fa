// Decals: marks projected onto the world that outlive the scene they were
// added in. Pool 0 holds the permanent decals, pool 1 the copies that fade
// out over a second once their pool-0 slot is taken for a newer decal. Each
// pool is a ring of r_markcount slots (at most 500); the fragments of one
// decal share a time stamp and leave the ring together.
//
// [SECTION] pools
// [SECTION] adding
// [SECTION] drawing
#include "renderer/scene/tr_scene.h"

#include "renderer/scene/tr_marks.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tr_local.h"

#include <cstring>

// [SECTION] pools

namespace {

decalPool_t pools[2];
int32_t lastMarkCount = -1;  // r_markcount of the last scene, -1 before the first

int32_t R_MarkCount() {
    return Util_ClampInt(0, MAX_DECALS, r_markcount->integer);
}

void R_EmptyPools() {
    for (decalPool_t &pool : pools) {
        memset(pool.slots, 0, sizeof(pool.slots));
        pool.active = 0;
        pool.next = 0;
    }
}

sceneDecal_t *R_AllocDecal(int pool);

// Frees a slot; a permanent decal leaves a fading copy in pool 1.
void R_FreeDecal(int pool, sceneDecal_t &slot) {
    if (!slot.time) {
        return;
    }
    if (pool == 0) {
        const sceneDecal_t copy = slot;
        sceneDecal_t *fading = R_AllocDecal(1);
        *fading = copy;
        fading->time = tr.scene.time;
        fading->fadeEndTime = tr.scene.time + DECAL_FADE_TIME;
    }
    slot.time = 0;
    --pools[pool].active;
}

sceneDecal_t *R_AllocDecal(int pool) {
    decalPool_t &p = pools[pool];
    const int32_t markCount = R_MarkCount();
    if (p.active > markCount) {
        R_EmptyPools();
    }
    if (p.next >= markCount) {
        p.next = 0;
    }
    const int32_t now = tr.scene.time;
    sceneDecal_t &under = p.slots[p.next];
    if (under.time && under.time < now) {
        // The other fragments of the decal under the cursor go with it.
        const int32_t stamp = under.time;
        for (int32_t i = (p.next + 1) % markCount; i != p.next; i = (i + 1) % markCount) {
            if (p.slots[i].time != stamp) {
                break;
            }
            R_FreeDecal(pool, p.slots[i]);
        }
        R_FreeDecal(pool, under);
    } else if (under.time) {
        R_FreeDecal(pool, under);
    }
    sceneDecal_t &slot = p.slots[p.next];
    slot = sceneDecal_t{};
    slot.time = now;
    ++p.active;
    p.next = (p.next + 1) % markCount;
    return &slot;
}

}  // namespace

decalPool_t &R_DecalPool(int pool) {
    return pools[pool & 1];
}

void RE_FlushDecals() {
    R_EmptyPools();
}

void R_ResetDecals() {
    R_EmptyPools();
}

// [SECTION] adding

void RE_AddDecalToScene(int32_t shaderHandle, const float *origin, const float *direction, float orientation, float r,
                        float g, float b, float a, int32_t /*alphaFade*/, float radius, int32_t temporary) {
    if (!R_Registered() || !origin || !direction) {
        return;
    }
    if (r_markcount->integer < 1) {
        return;
    }
    if (!(radius > 0)) {
        // A module's bad radius ends the game, not the process.
        R_Error(ERR_DROP, "RE_AddDecalToScene:  called with <= 0 radius");
    }
    vec3_t axis[3];
    Util_NormalizeCopy(direction, axis[0]);
    Util_AnyPerpendicular(axis[1], axis[0]);
    Util_RotateAboutAxis(axis[2], axis[0], axis[1], orientation);
    Util_VectorCross(axis[0], axis[2], axis[1]);
    const float texCoordScale = 0.5f / radius;

    vec3_t corners[4];
    for (int i = 0; i < 3; ++i) {
        corners[0][i] = origin[i] - radius * axis[1][i] - radius * axis[2][i];
        corners[1][i] = origin[i] + radius * axis[1][i] - radius * axis[2][i];
        corners[2][i] = origin[i] + radius * axis[1][i] + radius * axis[2][i];
        corners[3][i] = origin[i] - radius * axis[1][i] + radius * axis[2][i];
    }
    vec3_t projection;
    Util_VectorScaled(direction, -20.0f, projection);

    vec3_t points[MAX_DECAL_POINTS];
    markFragment_t fragments[MAX_DECAL_FRAGMENTS];
    const int32_t numFragments = R_ProjectMarkFragments(4, corners, projection, MAX_DECAL_POINTS, points,
                                                        MAX_DECAL_FRAGMENTS, fragments);
    const float colour[4] = {r, g, b, a};
    R_AddDecalFragments(shaderHandle, origin, axis, texCoordScale, colour, temporary != 0, points, fragments,
                        numFragments);
}

void R_AddDecalFragments(int32_t shaderHandle, const float origin[3], const float axis[3][3], float texCoordScale,
                         const float colour[4], bool temporary, const vec3_t *points, const markFragment_t *fragments,
                         int32_t numFragments) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(Util_ClampFloat(0, 255, colour[i] * 255));
    }
    for (int32_t f = 0; f < numFragments; ++f) {
        const markFragment_t &fragment = fragments[f];
        const int32_t numVerts = fragment.numPoints < MAX_DECAL_VERTS ? fragment.numPoints : MAX_DECAL_VERTS;
        polyVertex_t verts[MAX_DECAL_VERTS];
        for (int32_t v = 0; v < numVerts; ++v) {
            polyVertex_t &out = verts[v];
            Util_VectorAssign(points[fragment.firstPoint + v], out.xyz);
            vec3_t delta;
            Util_VectorSub(out.xyz, origin, delta);
            out.st[0] = 0.5f + Util_VectorDot(delta, axis[1]) * texCoordScale;
            out.st[1] = 0.5f + Util_VectorDot(delta, axis[2]) * texCoordScale;
            memcpy(out.modulate, bytes, 4);
        }
        if (temporary) {
            RE_AddPolyToScene(shaderHandle, numVerts, verts, 1);
            continue;
        }
        sceneDecal_t *decal = R_AllocDecal(0);
        decal->shaderHandle = shaderHandle;
        memcpy(decal->colour, colour, sizeof(decal->colour));
        decal->numVerts = numVerts;
        memcpy(decal->verts, verts, sizeof(polyVertex_t) * size_t(numVerts));
    }
}

// [SECTION] drawing

void R_AddDecalsToScene() {
    const int32_t markCount = R_MarkCount();
    if (markCount != lastMarkCount) {
        if (lastMarkCount != -1) {
            R_EmptyPools();
        }
        lastMarkCount = markCount;
    }
    if (markCount < 1) {
        return;
    }
    const int32_t now = tr.scene.time;
    for (int pool = 0; pool < 2; ++pool) {
        decalPool_t &p = pools[pool];
        const int32_t start = p.next < markCount ? p.next : 0;
        for (int32_t n = 0; n < markCount; ++n) {
            sceneDecal_t &slot = p.slots[(start + n) % markCount];
            if (!slot.time) {
                continue;
            }
            if (!slot.fadeEndTime) {
                RE_AddPolyToScene(slot.shaderHandle, slot.numVerts, slot.verts, 1);
                continue;
            }
            // A clock that went back leaves the copy at full strength.
            const int32_t age = now > slot.time ? now - slot.time : 0;
            if (age >= DECAL_FADE_TIME) {
                R_FreeDecal(pool, slot);
                continue;
            }
            const uint8_t alpha = uint8_t((1.0f - float(age) * 0.001f) * 255.0f);
            for (int32_t v = 0; v < slot.numVerts; ++v) {
                slot.verts[v].modulate[3] = alpha;
            }
            RE_AddPolyToScene(slot.shaderHandle, slot.numVerts, slot.verts, 1);
        }
    }
}
