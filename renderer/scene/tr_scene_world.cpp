// The scene's reads of the loaded world: its fogs, light grid, sun and name,
// the planes and points of its surfaces, the triangles marks land on, and
// the walk that adds its surfaces to the view. Without a world every answer
// is "none".
#include "renderer/scene/tr_scene_world.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/model/tr_model.h"
#include "renderer/model/tr_model_draw.h"
#include "renderer/model/tr_skeletal.h"
#include "renderer/tr_local.h"
#include "renderer/world/tr_terrain.h"
#include "renderer/world/tr_world.h"
#include "skeletal/vesk_public.h"

#include <cstring>

bool R_WorldPresent() {
    return trWorld.world != nullptr;
}

int32_t R_WorldFogCount() {
    return trWorld.world ? trWorld.world->numFogs : 0;
}

// The pointer is to the world's own records, not a copy, so a write through it changes the loaded
// world. Both out parameters are written in every case and must not be null.
worldFog_t *R_WorldFogs(int32_t *count, int32_t *globalFog) {
    const worldMap_t *w = trWorld.world;
    *count = w ? w->numFogs : 0;
    *globalFog = w ? w->globalFog : -1;
    return w ? w->fogs : nullptr;
}

int32_t R_WorldGlobalFogIndex() {
    return trWorld.world ? trWorld.world->globalFog : -1;
}

void R_WorldFogBounds(int32_t index, float bounds[2][3]) {
    const worldMap_t *w = trWorld.world;
    if (!w || index < 0 || index > w->numFogs) {
        Util_BoundsReset(bounds[0], bounds[1]);
        return;
    }
    // The size comes from the record's own box, so it has to stay two corners of three floats, as
    // the parameter is. Without a world, or for a negative index, the caller gets the reset box
    // instead.
    memcpy(bounds, w->fogs[index].bounds, sizeof(w->fogs[index].bounds));
}

// Fills a view of the grid for the caller. Both the point data and the index must be present,
// because a view with one and not the other could not be looked up.
bool R_WorldLightGrid(lightGridView_t *out) {
    const worldMap_t *w = trWorld.world;
    if (!w || !w->lightGridData || !w->lightGridIndex) {
        return false;
    }
    Util_VectorAssign(w->lightGridOrigin, out->origin);
    Util_VectorAssign(w->lightGridInverseSize, out->inverseSize);
    for (int k = 0; k < 3; ++k) {
        out->bounds[k] = w->lightGridBounds[k];
    }
    // Points and index are handed out as pointers into the world's storage, so the view is good
    // only as long as this world stays loaded.
    out->points = reinterpret_cast<const uint8_t *>(w->lightGridData);
    out->numPoints = w->numLightGridPoints;
    out->index = w->lightGridIndex;
    out->numIndexes = w->numGridIndexes;
    return true;
}

void R_WorldSunDirection(float out[3]) {
    if (trWorld.world) {
        Util_VectorAssign(trWorld.sunDirection, out);
        return;
    }
    Util_VectorSet(out, 0.45f, 0.3f, 0.9f);
    Util_NormalizeInPlace(out);
}

const char *R_WorldBaseName() {
    return trWorld.world ? trWorld.world->baseName : nullptr;
}

// The pointer is to the type tag that starts each surface record. The tag picks the record type to
// cast to, so it must be read before anything else. The plane is in the surface's own space, and
// for other kinds it is left unwritten.
bool R_WorldSurfacePlane(const int32_t *surface, cmPlane_t *plane) {
    if (*surface == SF_FACE) {
        const worldPlane_t &p = reinterpret_cast<const faceSurface_t *>(surface)->plane;
        Util_VectorAssign(p.normal, plane->normal);
        plane->dist = p.dist;
        plane->type = p.type;
        plane->signBits = p.signBits;
        return true;
    }
    if (*surface == SF_TRIANGLES) {
        const triangleSoupSurface_t *soup = reinterpret_cast<const triangleSoupSurface_t *>(surface);
        // Zeroed first, because a soup with fewer than three indexes has no triangle to take a
        // plane from; it then reports the zero plane and still returns true. Otherwise the first
        // triangle stands for the whole soup.
        utilPlane_t p{};
        if (soup->indexCount >= 3) {
            Util_PlaneFromTriangle(&p, soup->verts[soup->indexes[0]].xyz, soup->verts[soup->indexes[1]].xyz,
                                   soup->verts[soup->indexes[2]].xyz);
        }
        Util_VectorAssign(p.normal, plane->normal);
        plane->dist = p.dist;
        plane->type = p.type;
        plane->signBits = p.signBits;
        return true;
    }
    return false;
}

// Fills the caller's array with pointers into the surface's vertex storage, without copying
// coordinates. Entries past the returned count are left unwritten.
int32_t R_WorldSurfacePoints(const int32_t *surface, const float *(*points)[64]) {
    if (*surface == SF_FACE) {
        faceSurface_t *face = reinterpret_cast<faceSurface_t *>(const_cast<int32_t *>(surface));
        // The array has 64 slots, so a face with 100 points reports its first 64.
        const int32_t n = face->numPoints < 64 ? face->numPoints : 64;
        for (int32_t i = 0; i < n; ++i) {
            (*points)[i] = R_FacePoints(face)[i];
        }
        return n;
    }
    if (*surface == SF_TRIANGLES) {
        const triangleSoupSurface_t *soup = reinterpret_cast<const triangleSoupSurface_t *>(surface);
        const int32_t n = soup->numVerts < 64 ? soup->numVerts : 64;
        for (int32_t i = 0; i < n; ++i) {
            (*points)[i] = soup->verts[i].xyz;
        }
        return n;
    }
    return 0;
}

void R_AddWorldSurfacesForView() {
    R_AddWorldNodes();
}

void R_AddTerrainSurfacesForView() {
    R_AddTerrainSurfaces();
}

// A model entity by its model's kind; an entity carrying a skeletal model
// list with a used slot draws that list instead.
bool R_AddModelEntitySurfaces(renderEntityState_t *entity, bool portalView) {
    // The live skeletal list is tested before the model handle, so an entity with both draws the
    // list and its handle is not looked up.
    if (entity->e.modelListHandle && V2API_HasLiveModels(int32_t(entity->e.modelListHandle))) {
        R_AddSkeletalEntitySurfaces(entity);
        return true;
    }
    const renderModel_t *model = R_ModelForHandle(entity->e.modelHandle);
    // A handle without a model takes the MOD_BAD path. A false result makes R_AddEntitySurfaces
    // draw the entity with the default shader; true means there is nothing more for it to do.
    switch (model ? model->type : MOD_BAD) {
    case MOD_BAD:
        // Drawn only in portal views: nothing here.
        return (entity->e.renderFlags & RF_THIRD_PERSON) && !portalView;
    case MOD_INLINE:
        if (!model->inlineModel) {
            return false;
        }
        R_AddInlineModelSurfaces(model->inlineModel, model->subMapInstance != 0);
        return true;
    case MOD_MD3:
        R_AddMD3Surfaces(entity, model);
        return true;
    case MOD_MD4:
        R_AddMd4Surfaces(entity, model);
        return true;
    // A skeletal mesh is drawn through the model list above. Reached by its plain handle, it
    // reports false and gets the default shape.
    case MOD_SKELETAL_MESH:
        return false;
    default:
        // No return follows, so this relies on R_Error with ERR_DROP not coming back.
        R_Error(ERR_DROP, "R_AddEntitySurfaces: Bad modeltype");
    }
}

bool R_MarkWorldPresent() {
    return trWorld.world != nullptr;
}

namespace {

bool BoundsTouch(const float aMins[3], const float aMaxs[3], const float bMins[3], const float bMaxs[3]) {
    for (int k = 0; k < 3; ++k) {
        // Strict comparisons make boxes that share just a face count as touching: a maximum of 10
        // against a minimum of 10 passes. One separated axis is enough to reject.
        if (aMins[k] > bMaxs[k] || aMaxs[k] < bMins[k]) {
            return false;
        }
    }
    return true;
}

}  // namespace

void R_MarkWorldTriangles(const float mins[3], const float maxs[3], int32_t skipFlags,
                          bool (*triangle)(void *context, const float *a, const float *b, const float *c),
                          void *context) {
    const worldMap_t *w = trWorld.world;
    // Inline model 0 is read below, so there must be at least one. Surfaces of the models after it
    // are not offered to the callback.
    if (!w || w->numInlineModels < 1) {
        return;
    }
    const inlineModel_t &model = w->inlineModels[0];
    for (int32_t s = 0; s < model.numSurfaces; ++s) {
        const worldSurface_t &surface = model.firstSurface[s];
        // A surface without a shader has no flags to test and is kept.
        if (surface.shader && (surface.shader->surfaceFlags & skipFlags)) {
            continue;
        }
        int32_t *data = surface.data;
        if (*data == SF_FACE) {
            faceSurface_t *face = reinterpret_cast<faceSurface_t *>(data);
            if (!BoundsTouch(face->bounds[0], face->bounds[1], mins, maxs)) {
                continue;
            }
            const int32_t *indexes = R_FaceIndexes(face);
            float(*points)[4] = R_FacePoints(face);
            // Index triples are read whole: with 7 indexes the loop runs at 0 and 3, and the
            // leftover index 6 is ignored.
            for (int32_t i = 0; i + 2 < face->numIndices; i += 3) {
                if (!triangle(context, points[indexes[i]], points[indexes[i + 1]], points[indexes[i + 2]])) {
                    // Ends the entire walk, not just this face, so a callback that has run out of
                    // room is not called again.
                    return;
                }
            }
        } else if (*data == SF_TRIANGLES) {
            const triangleSoupSurface_t *soup = reinterpret_cast<const triangleSoupSurface_t *>(data);
            if (!BoundsTouch(soup->bounds[0], soup->bounds[1], mins, maxs)) {
                continue;
            }
            for (int32_t i = 0; i + 2 < soup->indexCount; i += 3) {
                if (!triangle(context, soup->verts[soup->indexes[i]].xyz, soup->verts[soup->indexes[i + 1]].xyz,
                              soup->verts[soup->indexes[i + 2]].xyz)) {
                    return;
                }
            }
        } else if (*data == SF_GRID) {
            const gridSurface_t *grid = reinterpret_cast<const gridSurface_t *>(data);
            if (!BoundsTouch(grid->meshBounds[0], grid->meshBounds[1], mins, maxs)) {
                continue;
            }
            // The vertices lie row by row, and each cell of four neighbours gives two triangles. A
            // 3 x 3 grid has 4 cells and so 8 triangles; a grid one vertex wide or high has none.
            for (int32_t j = 0; j + 1 < grid->height; ++j) {
                for (int32_t i = 0; i + 1 < grid->width; ++i) {
                    const float *a = grid->verts[j * grid->width + i].xyz;
                    const float *b = grid->verts[j * grid->width + i + 1].xyz;
                    const float *c = grid->verts[(j + 1) * grid->width + i].xyz;
                    const float *d = grid->verts[(j + 1) * grid->width + i + 1].xyz;
                    // Both triangles share the edge b-c and wind the same way, so their normals
                    // agree on a flat cell. If the callback refuses the first, the second is not
                    // offered.
                    if (!triangle(context, a, c, b) || !triangle(context, b, c, d)) {
                        return;
                    }
                }
            }
        }
    }
}
