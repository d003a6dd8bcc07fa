// Ray tests against skinned triangles. The arena is a bump allocator: the
// slot's table of surfaces holds 4-byte offsets into it, so the space a
// model takes is the same on every host.
#include "skeletal/vesk_collision.h"

#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/model/tr_model.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_public.h"
#include "skeletal/vesk_public.h"
#include "skeletal/vesk_skin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char *const OUT_OF_SPACE = "Ran out of transform space gameside for Vesk2 Models.\n";

// Hands out the next `bytes` of the arena. A request equal to what is left is refused as well:
// with 100 bytes left, 96 pass and 100 raise the drop, and the code below the test counts on that
// error not returning.
void *Take(collisionScratch_t *arena, int64_t bytes) {
    const int64_t left = int64_t(arena->size) - (arena->cursor - arena->start);
    if (bytes >= left) {
        Com_RaiseError(ERR_DROP, "%s", OUT_OF_SPACE);
    }
    void *at = arena->cursor;
    // Rounds up to a multiple of 4, so 21 bytes advance the cursor by 24 and the next table or
    // vertex array starts on a word again.
    arena->cursor += (bytes + 3) & ~int64_t(3);
    return at;
}





// Applies only the 3x3 part and leaves out the position column, because a normal has a direction
// but no place. Lengths are not corrected here.
void Turn(const veskMatrix_t &m, const float in[3], float out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m.m[r][0] * in[0] + m.m[r][1] * in[1] + m.m[r][2] * in[2];
    }
}

// Depth-first walk from `surface`. Only a surface whose flags are exactly 0 is visited; one with
// other flags is passed over, yet its children are still walked unless VESK_SURF_NODESCENDANTS is
// set. When `visit` returns false, only that surface's own subtree is cut off, and its siblings
// still get their turn. The recursion ends because the loader refuses hierarchies with cycles.
template <typename F>
void WalkVisible(const veskModel_t &model, const mdxmHeader_t *mesh, int32_t surface, F &&visit) {
    const uint32_t flags = V2_SurfaceFlags(model, mesh, surface);
    if (flags == 0 && !visit(surface)) {
        return;
    }
    if (flags & VESK_SURF_NODESCENDANTS) {
        return;
    }
    const mdxmHierarchyEntry_t *entry = V2_MeshSurfaceEntry(mesh, surface);
    const int32_t *children = V2_EntryChildren(entry);
    for (int32_t c = 0; c < entry->numChildren; ++c) {
        WalkVisible(model, mesh, children[c], visit);
    }
}

// The byte of a hit image at a triangle's texture coordinate; the
// coordinates wrap into 0..1 and the row and column are held to the image.
int32_t HitImageByte(int32_t entry, const veskTransformedVertex_t &a, const veskTransformedVertex_t &b,
                     const veskTransformedVertex_t &c) {
    // Entries count from 1, so entry 1 reads hitLocations[0], and 0 stands for no image.
    if (entry <= 0 || entry > trShaders.hitLocationCount) {
        return 0;
    }
    const hitLocationEntry_t &image = trShaders.hitLocations[entry - 1];
    if (!image.data || image.width <= 0 || image.height <= 0) {
        return 0;
    }
    // The weights add up to 1 and give roughly the triangle's centre. The point that was hit plays
    // no part, so each hit on one triangle reads the same byte.
    float s = 0.33f * (a.st[0] + b.st[0]) + 0.34f * c.st[0];
    float t = 0.33f * (a.st[1] + b.st[1]) + 0.34f * c.st[1];
    // Subtracting the floor wraps negatives too: -0.25 becomes 0.75.
    s -= std::floor(s);
    t -= std::floor(t);
    // A tiny negative coordinate can round to exactly 1.0 after the wrap, which would give a row
    // equal to the height; the clamp brings it back to the last row.
    const int32_t row = std::clamp(int32_t(float(image.height) * t), 0, image.height - 1);
    const int32_t column = std::clamp(int32_t(float(image.width) * s), 0, image.width - 1);
    return image.data[size_t(row) * size_t(image.width) + size_t(column)];
}

// An override shader wins over an override skin, and the mesh's own shader comes last. A skin in
// range that has no match yields the shader of handle 0, not the mesh's.
const renderShader_t *HitShader(const veskModel_t &model, const mdxmHierarchyEntry_t *entry) {
    if (model.overrideShader) {
        return R_GetShaderByHandle(model.overrideShader);
    }
    if (model.overrideSkin >= 1 && model.overrideSkin < R_SkinCount()) {
        const renderSkin_t *skin = R_SkinForHandle(model.overrideSkin);
        for (int32_t j = 0; j < skin->numSurfaces; ++j) {
            if (!strcmp(skin->surfaces[j]->name, entry->shader)) {
                return skin->surfaces[j]->shader;
            }
        }
        return R_GetShaderByHandle(0);
    }
    return R_GetShaderByHandle(entry->shaderIndex);
}

// What one trace carries from surface to surface. The start and end are in model space, while
// `world` takes results back out. `found` is set even for a hit that no record was left for.
struct rayContext_t {
    veskCollisionHit_t *hits;
    const veskMatrix_t *world;
    float start[3], end[3];
    int32_t entityNum;
    int32_t traceFlags;
    bool found;
};

// Intersects the segment with each triangle's plane, then checks that the point lies inside all
// three edges. The vertexes in `v` must come from the same level of detail as `lod`, since the
// triangle indexes of that level are used on them.
void TestSurface(rayContext_t &ray, const veskModel_t &model, int32_t slot, const mdxmHeader_t *mesh, int32_t lod,
                 int32_t surfaceIndex, const veskTransformedVertex_t *v) {
    const mdxmSurface_t *surface = V2_MeshLodSurface(mesh, lod, surfaceIndex);
    const mdxmTriangle_t *triangles = V2_SurfaceTriangles(surface);
    float d[3];
    Util_VectorSub(ray.end, ray.start, d);
    for (int32_t i = 0; i < surface->numTriangles; ++i) {
        const float *A = v[triangles[i].indexes[0]].xyz;
        const float *B = v[triangles[i].indexes[1]].xyz;
        const float *C = v[triangles[i].indexes[2]].xyz;
        float ab[3], ac[3], N[3];
        Util_VectorSub(B, A, ab);
        Util_VectorSub(C, A, ac);
        Util_VectorCross(ab, ac, N);
        // The sign of F tells which side the ray comes from. Near zero the ray runs along the
        // plane or the triangle has no area, and dividing by F would be meaningless.
        const float F = Util_VectorDot(N, d);
        if (std::fabs(F) < 1e-10f) {
            continue;
        }
        float toA[3];
        Util_VectorSub(A, ray.start, toA);
        // Fraction of the segment at which the plane is met. From z 10 to z -10 with a triangle at
        // z 0 and N (0,0,1), F is -20 and the dot product -10, so t is 0.5. Outside 0..1 the plane
        // lies beyond an end of the segment.
        const float t = Util_VectorDot(N, toA) / F;
        if (t < 0 || t > 1) {
            continue;
        }
        float h[3];
        for (int k = 0; k < 3; ++k) {
            h[k] = ray.start[k] + t * d[k];
        }
        float ha[3], hb[3], hc[3], e[3];
        Util_VectorSub(A, h, ha);
        Util_VectorSub(B, h, hb);
        Util_VectorSub(C, h, hc);
        // Each cross product follows the winding of A, B, C, so it points along N while h is on
        // the inner side of that edge. A point exactly on an edge gives 0 and counts as inside.
        Util_VectorCross(ha, hb, e);
        if (Util_VectorDot(N, e) < 0) {
            continue;
        }
        Util_VectorCross(hc, ha, e);
        if (Util_VectorDot(N, e) < 0) {
            continue;
        }
        Util_VectorCross(hb, hc, e);
        if (Util_VectorDot(N, e) < 0) {
            continue;
        }
        // New hits go after the records already in the list, so the caller must have marked the
        // first free record with -1 before the trace.
        int32_t free = 0;
        while (free < VESK_MAX_HITS && ray.hits[free].entityNum != -1) {
            ++free;
        }
        ray.found = true;
        if (free == VESK_MAX_HITS) {
            continue;  // more hits than records: dropped
        }
        veskCollisionHit_t &hit = ray.hits[free];
        // Keeps the list ended after each addition. The last record has no successor, so readers
        // must also stop at VESK_MAX_HITS.
        if (free + 1 < VESK_MAX_HITS) {
            ray.hits[free + 1].entityNum = -1;
        }
        hit.entityNum = ray.entityNum;
        hit.slot = slot;
        hit.triangle = i;
        hit.surface = surfaceIndex;
        hit.back = F > 0;
        V2_TransformPoint(*ray.world, h, hit.point);
        Turn(*ray.world, N, hit.normal);
        // N still has the length of the edges' cross product, so it is brought to unit length
        // here; a zero length gives a zero normal instead of a division by zero.
        const float n = Util_VectorLength(hit.normal);
        for (int k = 0; k < 3; ++k) {
            hit.normal[k] = n > 0 ? hit.normal[k] / n : 0;
        }
        float cb[3], hbv[3], abv[3], cross[3];
        Util_VectorSub(C, B, cb);
        Util_VectorSub(h, B, hbv);
        Util_VectorSub(A, B, abv);
        Util_VectorCross(abv, cb, cross);
        // This is twice the triangle's area, and so are the lengths divided by it, so the factor
        // cancels. The triangle h, B, C gives the weight of A, and h, A, C that of B; the third is
        // 1 minus both. With h at A the weights are 1 and 0.
        const float area = Util_VectorLength(cross);
        Util_VectorCross(hbv, cb, e);
        hit.weights[0] = area > 0 ? Util_VectorLength(e) / area : 0;
        float hcv[3];
        Util_VectorSub(C, h, hcv);
        Util_VectorCross(ha, hcv, e);
        hit.weights[1] = area > 0 ? Util_VectorLength(e) / area : 0;
        float along[3];
        Util_VectorSub(h, ray.start, along);
        hit.distance = Util_VectorLength(along);
        const renderShader_t *shader = HitShader(model, V2_MeshSurfaceEntry(mesh, surfaceIndex));
        const veskTransformedVertex_t &a = v[triangles[i].indexes[0]];
        const veskTransformedVertex_t &b = v[triangles[i].indexes[1]];
        const veskTransformedVertex_t &c = v[triangles[i].indexes[2]];
        hit.location = HitImageByte(shader->hitLocation, a, b, c);
        hit.material = HitImageByte(shader->hitMaterial, a, b, c);
        // Ends on the first triangle met in walk order, which need not be the nearest.
        if (ray.traceFlags & VESK_TRACE_FIRST_HIT) {
            return;
        }
    }
}

// The coarser of the slot's bias and the requested level, held to the mesh: bias 1 and lod 3 on a
// mesh of 3 levels give 2. The inner max keeps the clamp's upper bound from falling below 0. Both
// passes of the ray test call this so that they agree.
int32_t SlotLevel(const veskModel_t &model, const mdxmHeader_t *mesh, int32_t lod) {
    return std::clamp(std::max(model.lodBias, lod), 0, std::max(mesh->numLODs - 1, 0));
}

}  // namespace

// Null angles count as zero angles and a null position as the origin.
veskMatrix_t V2_WorldMatrix(const float angles[3], const float position[3]) {
    static const float zero[3] = {0, 0, 0};
    veskMatrix_t world = V2_AxesMatrix(angles ? angles : zero);
    for (int r = 0; r < 3; ++r) {
        world.m[r][3] = position ? position[r] : 0;
    }
    return world;
}

void V2_TransformSlot(veskModel_t &model, const mdxmHeader_t *mesh, int32_t lod, const float scale[3],
                      collisionScratch_t *arena) {
    auto *table = static_cast<int32_t *>(Take(arena, int64_t(mesh->numSurfaces) * 4));
    for (int32_t s = 0; s < mesh->numSurfaces; ++s) {
        table[s] = -1;
    }
    // Set before the early return below, so a slot without bones still has a table, in which each
    // surface reads as not transformed. The table lies in the arena and lasts only until the
    // cursor is reset.
    model.transformTable = table;
    if (model.boneCache.empty() || model.rootSurface < 0 || model.rootSurface >= mesh->numSurfaces) {
        return;
    }
    float factor[3];
    for (int k = 0; k < 3; ++k) {
        // A zero component means unscaled: (0, 2, 0) acts as (1, 2, 1).
        factor[k] = scale && scale[k] != 0 ? scale[k] : 1;
    }
    WalkVisible(model, mesh, model.rootSurface, [&](int32_t s) {
        const mdxmSurface_t *surface = V2_MeshLodSurface(mesh, lod, s);
        auto *out = static_cast<veskTransformedVertex_t *>(
            Take(arena, int64_t(surface->numVerts) * int64_t(sizeof(veskTransformedVertex_t))));
        table[s] = int32_t(reinterpret_cast<uint8_t *>(out) - arena->start);
        const mdxmVertex_t *vertexes = V2_SurfaceVertexes(surface);
        const int32_t *refs = V2_SurfaceBoneReferences(surface);
        const float *st = V2_SurfaceTexCoords(surface);
        for (int32_t i = 0; i < surface->numVerts; ++i) {
            V2_SkinVertex(vertexes[i], refs, model.boneCache.data(), VESK_SKIN_FULL, out[i].xyz, nullptr);
            for (int k = 0; k < 3; ++k) {
                // The ray is carried into model space by a matrix without scale, so the vertexes
                // have to bear the scale themselves.
                out[i].xyz[k] *= factor[k];
            }
            out[i].st[0] = st[i * 2];
            out[i].st[1] = st[i * 2 + 1];
        }
        return true;
    });
}

// `surface` is not checked against the mesh's count, and `arena` must be the one the table was
// filled from, not reset since.
const veskTransformedVertex_t *V2_TransformedSurface(const veskModel_t &model, const collisionScratch_t *arena,
                                                     int32_t surface) {
    const auto *table = static_cast<const int32_t *>(model.transformTable);
    if (!table || table[surface] < 0) {
        return nullptr;
    }
    return reinterpret_cast<const veskTransformedVertex_t *>(arena->start + table[surface]);
}

// Poses the skeleton, skins the slots' visible surfaces into the arena, then traces the ray
// through them and sorts the records. An unknown list or a null arena leaves `hits` as it was.
void V2API_RayCollision(veskCollisionHit_t hits[VESK_MAX_HITS], int32_t handle, const float angles[3],
                        const float position[3], int32_t time, int32_t entityNum, const float start[3],
                        const float end[3], const float scale[3], collisionScratch_t *arena, int32_t traceFlags,
                        int32_t lod) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (!list || !arena) {
        return;
    }
    // Must come before the slots are transformed, because skinning reads each slot's bone cache.
    R_BuildSkeletonTransforms(handle, time, nullptr, true, angles, position, scale, true);
    const veskMatrix_t world = V2_WorldMatrix(angles, position);
    // Moving the two ends of the ray into model space saves moving each vertex into world space.
    const veskMatrix_t toModel = V2_RigidInverse(world);

    // Starting over makes offsets from an earlier trace meaningless, which is why each slot's
    // table pointer is cleared in the loop before a new one is made.
    arena->cursor = arena->start;
    for (veskModel_t &model : list->slots) {
        model.transformTable = nullptr;
        const mdxmHeader_t *mesh = model.modelIndex == -1 ? nullptr : V2_MeshForHandle(model.meshHandle);
        if (!mesh) {
            continue;
        }
        model.collisionTime = time;
        V2_TransformSlot(model, mesh, SlotLevel(model, mesh, lod), scale, arena);
    }

    rayContext_t ray{};
    ray.hits = hits;
    ray.world = &world;
    ray.entityNum = entityNum;
    ray.traceFlags = traceFlags;
    V2_TransformPoint(toModel, start, ray.start);
    V2_TransformPoint(toModel, end, ray.end);
    for (size_t slot = 0; slot < list->slots.size(); ++slot) {
        const veskModel_t &model = list->slots[slot];
        const mdxmHeader_t *mesh = model.modelIndex == -1 ? nullptr : V2_MeshForHandle(model.meshHandle);
        // Slots that do not collide are left out only here; the loop above has still skinned them.
        if (!mesh || !model.transformTable || (model.instanceFlags & VESK_INSTANCE_NOCOLLIDE)) {
            continue;
        }
        const int32_t level = SlotLevel(model, mesh, lod);
        WalkVisible(model, mesh, model.rootSurface, [&](int32_t s) {
            // Returning false stops one subtree only, so surfaces reached later through a sibling
            // have to be turned away here.
            if (ray.found && (traceFlags & VESK_TRACE_FIRST_HIT)) {
                return false;
            }
            if (const veskTransformedVertex_t *v = V2_TransformedSurface(model, arena, s)) {
                TestSurface(ray, model, int32_t(slot), mesh, level, s, v);
            }
            return !(ray.found && (traceFlags & VESK_TRACE_FIRST_HIT));
        });
        if (ray.found && (traceFlags & VESK_TRACE_FIRST_HIT)) {
            break;
        }
    }
    // Counts records present before the call too, so the sort puts old and new hits together,
    // nearest first.
    int32_t used = 0;
    while (used < VESK_MAX_HITS && hits[used].entityNum != -1) {
        ++used;
    }
    std::sort(hits, hits + used,
              [](const veskCollisionHit_t &a, const veskCollisionHit_t &b) { return a.distance < b.distance; });
}
