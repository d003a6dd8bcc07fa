// Gore sets, gore records and the projection of a mark onto the first model
// of a list. Keys come in groups of 256, one group per request, so purging
// the oldest group drops whole requests.
#include "skeletal/vesk_gore.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tr_public.h"
#include "skeletal/vesk_collision.h"
#include "skeletal/vesk_public.h"

#include <algorithm>
#include <cmath>

namespace {

// Checked before a key is added, so the map can reach 501 records; the next request for a key then
// purges.
constexpr size_t MAX_GORE_RECORDS = 500;

// Holding each set by pointer keeps its address fixed while other sets come and go, so a pointer
// from V2_FindSharedSet stays good until that set is released or everything is cleared.
std::map<int32_t, std::unique_ptr<veskSharedSet_t>> sets;
int32_t nextSetId = 1;
std::map<int32_t, veskGoreRecord_t> records;
// Id 0 is never handed out, so a slot can use 0 for "no set". Keys start one above a multiple of
// 256, which lets the upper bits name the group.
int32_t groupBase = 256;
int32_t keyCounter = 257;

void EraseRecord(int32_t key) {
    records.erase(key);
}

// Purges from the front of the map, where the lowest keys and so the oldest groups lie. Masking
// off the low eight bits gives the group: 257 and 300 both give 256, 513 gives 512. Sets are not
// told, so a mark may outlive its record and a lookup by its key can return null.
int32_t NewGoreKey() {
    while (records.size() > MAX_GORE_RECORDS) {
        const int32_t group = records.begin()->first & ~0xff;
        auto it = records.begin();
        while (it != records.end() && (it->first & ~0xff) == group) {
            it = records.erase(it);
        }
    }
    const int32_t key = keyCounter++;
    records[key] = veskGoreRecord_t{};
    return key;
}

veskSharedSet_t *CreateSet() {
    auto set = std::make_unique<veskSharedSet_t>();
    set->id = nextSetId++;
    set->refCount = 1;
    veskSharedSet_t *raw = set.get();
    sets[raw->id] = std::move(set);
    return raw;
}



// A zero vector is left as it is, which avoids a division by zero.
void Normalise(float v[3]) {
    const float n = std::sqrt(Util_VectorDot(v, v));
    if (n > 0) {
        for (int k = 0; k < 3; ++k) {
            v[k] /= n;
        }
    }
}

// The shot in the model's own space. S and T are already divided by the mark's size, so a dot
// product with an offset from the hit point gives a decal coordinate directly.
struct projection_t {
    float hit[3];
    float dir[3];
    float S[3], T[3];
    const veskGoreRequest_t *request;
};

// Per-vertex scratch of one surface's projection.
struct vertexScratch_t {
    // Only grows and is reused by later calls, so two projections must not run at once. An entry
    // of newIndex means something only where stamp equals the current stampNow; that saves
    // clearing the arrays for each surface.
    std::vector<int32_t> stamp, newIndex;
    std::vector<uint8_t> outside;
    std::vector<float> s, t;
    int32_t stampNow = 0;
};
vertexScratch_t scratch;

// The block of one surface, or null when the mark covers none of it.
std::shared_ptr<veskGoreBlock_t> Project(const projection_t &p, const mdxmSurface_t *surface,
                                         const veskTransformedVertex_t *v) {
    const size_t n = size_t(surface->numVerts);
    if (scratch.stamp.size() < n) {
        scratch.stamp.resize(n, 0);
        scratch.newIndex.resize(n);
        scratch.outside.resize(n);
        scratch.s.resize(n);
        scratch.t.resize(n);
    }
    // Each vertex gets one bit per side of the square it lies on or beyond. A bit left after
    // ANDing all codes means the whole surface is beyond that side: codes 1 and 5 leave 1, while 1
    // and 2 leave 0 because the surface may cross the square. With no vertexes all bits stay set
    // and the surface is skipped.
    uint8_t common = 0xf;
    for (size_t i = 0; i < n; ++i) {
        float rel[3];
        for (int k = 0; k < 3; ++k) {
            rel[k] = v[i].xyz[k] - p.hit[k];
        }
        const float s = Util_VectorDot(rel, p.S) + 0.5f;
        const float t = Util_VectorDot(rel, p.T) + 0.5f;
        const uint8_t code = uint8_t((s <= 0 ? 1 : 0) | (s >= 1 ? 2 : 0) | (t <= 0 ? 4 : 0) | (t >= 1 ? 8 : 0));
        scratch.s[i] = s;
        scratch.t[i] = t;
        scratch.outside[i] = code;
        common &= code;
    }
    if (common) {
        return nullptr;
    }
    // Incremented before use, so the first stamp is 1 and the zeros of freshly grown entries never
    // match.
    const int32_t stamp = ++scratch.stampNow;
    const veskGoreRequest_t &r = *p.request;
    // Facing matters only when exactly one of the two flags is set; when they agree, the test
    // below is skipped.
    const bool oneSided = (r.markFront == 0) != (r.markBack == 0);
    auto block = std::make_shared<veskGoreBlock_t>();
    const mdxmTriangle_t *triangles = V2_SurfaceTriangles(surface);
    for (int32_t i = 0; i < surface->numTriangles; ++i) {
        const int32_t *idx = triangles[i].indexes;
        // The same test for one triangle. It can keep a triangle that passes near a corner without
        // touching the square, but never drops one that reaches inside.
        if (scratch.outside[size_t(idx[0])] & scratch.outside[size_t(idx[1])] & scratch.outside[size_t(idx[2])]) {
            continue;
        }
        if (oneSided) {
            float ab[3], ac[3], N[3];
            for (int k = 0; k < 3; ++k) {
                ab[k] = v[idx[1]].xyz[k] - v[idx[0]].xyz[k];
                ac[k] = v[idx[2]].xyz[k] - v[idx[0]].xyz[k];
            }
            Util_VectorCross(ab, ac, N);
            // A triangle edge-on to the shot gives a dot product of 0 and counts as back.
            if (!(Util_VectorDot(N, p.dir) > 0 ? r.markFront : r.markBack)) {
                continue;
            }
        }
        for (int k = 0; k < 3; ++k) {
            const size_t vi = size_t(idx[k]);
            // Vertexes are renumbered in order of first use. Triangles 7 3 9 and 9 3 4 give the
            // sources 7 3 9 4 and the indexes 0 1 2, 2 1 3.
            if (scratch.stamp[vi] != stamp) {
                scratch.stamp[vi] = stamp;
                scratch.newIndex[vi] = int32_t(block->source.size());
                block->source.push_back(idx[k]);
                block->texCoords.push_back(scratch.s[vi]);
                block->texCoords.push_back(scratch.t[vi]);
            }
            block->triangles.push_back(scratch.newIndex[vi]);
        }
    }
    // Happens when the vertexes are not all beyond one side, yet every triangle was rejected by
    // itself or by its facing.
    if (block->source.empty()) {
        return nullptr;
    }
    return block;
}

}  // namespace

veskSharedSet_t *V2_FindSharedSet(int32_t id) {
    auto it = sets.find(id);
    return it == sets.end() ? nullptr : it->second.get();
}

const veskGoreRecord_t *V2_FindGoreRecord(int32_t key) {
    auto it = records.find(key);
    return it == records.end() ? nullptr : &it->second;
}

bool V2_AddSharedSetReference(int32_t id) {
    veskSharedSet_t *set = V2_FindSharedSet(id);
    if (!set) {
        return false;
    }
    ++set->refCount;
    return true;
}

void V2_ReleaseSharedSet(int32_t id) {
    auto it = sets.find(id);
    if (it == sets.end()) {
        return;
    }
    if (it->second->refCount > 1) {
        --it->second->refCount;
        return;
    }
    // The records must go while the marks still hold their keys. A block that someone else still
    // references survives the erase.
    for (const auto &entry : it->second->marks) {
        EraseRecord(entry.second.key);
    }
    sets.erase(it);
}

void V2_ReleaseSlotGore(veskModel_t &model) {
    if (model.sharedSetId) {
        V2_ReleaseSharedSet(model.sharedSetId);
        model.sharedSetId = 0;
    }
}

void V2_CopySlot(veskModel_t &into, const veskModel_t &from) {
    // Releasing first would drop the very reference that the copy is meant to keep.
    if (&into == &from) {
        return;
    }
    // Must precede the assignment, which overwrites the old set's id. If both slots share a set,
    // the source's reference keeps it alive in between.
    V2_ReleaseSlotGore(into);
    into = from;
    // The assignment copied only the id, so the new holder has to be counted; an id whose set is
    // gone is cleared.
    if (into.sharedSetId && !V2_AddSharedSetReference(into.sharedSetId)) {
        into.sharedSetId = 0;
    }
}

void V2_ClearGore() {
    sets.clear();
    records.clear();
    nextSetId = 1;
    groupBase = 256;
    keyCounter = 257;
}

int32_t V2_GoreRecordCount() {
    return int32_t(records.size());
}

// Poses the model at the request's time, moves the shot into model space, then projects the square
// onto each surface at up to three levels of detail. A surface has one key and one mark for the
// whole request, and its record collects a block per level.
void V2API_AddGoreMark(int32_t handle, const veskGoreRequest_t &request, collisionScratch_t *arena) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (!list || !arena) {
        return;
    }
    const float *d = request.direction;
    if (std::sqrt(Util_VectorDot(d, d)) < 0.1f) {
        return;
    }
    // Sizes of 0 or less would give infinite coordinates.
    if (!(request.size[0] > 0) || !(request.size[1] > 0)) {
        // The negated comparisons also bring NaN sizes here.
        Com_DevPrint("V2API_AddGoreMark: mark size %g x %g ignored\n", double(request.size[0]), double(request.size[1]));
        return;
    }
    R_BuildSkeletonTransforms(handle, request.time, nullptr, true, request.angles, request.position, request.scale,
                              true);
    const veskMatrix_t world = V2_WorldMatrix(request.angles, request.position);
    const veskMatrix_t toModel = V2_RigidInverse(world);
    projection_t p{};
    p.request = &request;
    V2_TransformPoint(toModel, request.hitPoint, p.hit);
    for (int r = 0; r < 3; ++r) {
        // Rotation only: a direction must not pick up the translation.
        p.dir[r] = toModel.m[r][0] * d[0] + toModel.m[r][1] * d[1] + toModel.m[r][2] * d[2];
    }
    float U[3], V[3];
    const float up[3] = {0, 0, 1}, side[3] = {0, 1, 0};
    Util_VectorCross(p.dir, up, U);
    // For a unit direction this is true within about 18 degrees of vertical, where the cross
    // product with up becomes too short to give a steady axis.
    if (Util_VectorDot(U, U) < 0.1f) {
        Util_VectorCross(p.dir, side, U);
    }
    Util_VectorCross(p.dir, U, V);
    Normalise(U);
    Normalise(V);
    const float c = std::cos(request.rotation), s = std::sin(request.rotation);
    for (int k = 0; k < 3; ++k) {
        // Half over the size maps the square to 0..1 once Project adds 0.5. With a size of 4 the
        // axis has length 0.125, so a vertex 4 units along it gets 0.5 + 0.5 = 1, the edge.
        p.S[k] = (V[k] * c - U[k] * s) * 0.5f / request.size[0];
        p.T[k] = (U[k] * c + V[k] * s) * 0.5f / request.size[1];
    }

    // A new group of keys for this request.
    keyCounter = groupBase + 1;
    // The first request numbers from 257 and moves the base to 512, the second from 513.
    groupBase += 256;
    std::map<int32_t, int32_t> keys;  // surface index to key, for the first slot
    const int32_t sceneTime = V2_GetSceneTime();
    const int32_t growth = request.growthTime > 0 ? request.growthTime : -1;
    const int32_t shader = request.shader >= 1 && request.shader <= VESK_GORE_SHADERS ? request.shader : 0;

    veskModel_t *model = nullptr;
    for (veskModel_t &slot : list->slots) {
        if (slot.modelIndex != -1) {
            model = &slot;
            break;
        }
    }
    // A first used slot that refuses collision ends the request; later slots are not tried.
    if (!model || (model->instanceFlags & VESK_INSTANCE_NOCOLLIDE)) {
        return;
    }
    const mdxmHeader_t *mesh = V2_MeshForHandle(model->meshHandle);
    if (!mesh || model->rootSurface < 0 || model->rootSurface >= mesh->numSurfaces) {
        return;
    }
    // Levels finer than the bias get no block.
    for (int32_t level = std::clamp(Cvar_IntOf("r_lodbias"), 0, 2); level <= 2; ++level) {
        if (level >= mesh->numLODs) {
            break;
        }
        // Each level reuses the arena from its start. Blocks hold indexes and coordinates, not
        // pointers into it, so overwriting the previous level is harmless.
        arena->cursor = arena->start;
        V2_TransformSlot(*model, mesh, level, request.scale, arena);
        for (int32_t surfaceIndex = 0; surfaceIndex < mesh->numSurfaces; ++surfaceIndex) {
            const veskTransformedVertex_t *v = V2_TransformedSurface(*model, arena, surfaceIndex);
            if (!v) {
                continue;
            }
            std::shared_ptr<veskGoreBlock_t> block = Project(p, V2_MeshLodSurface(mesh, level, surfaceIndex), v);
            if (!block) {
                continue;
            }
            auto found = keys.find(surfaceIndex);
            if (found == keys.end()) {
                const int32_t key = NewGoreKey();
                // A set is made only once a mark has landed, so a miss leaves the slot without
                // one.
                veskSharedSet_t *set = V2_FindSharedSet(model->sharedSetId);
                if (!set) {
                    set = CreateSet();
                    model->sharedSetId = set->id;
                }
                veskGoreMark_t mark{};
                mark.shader = shader;
                mark.key = key;
                mark.endTime = request.lifeTime ? sceneTime + request.lifeTime : 0;
                mark.startTime = sceneTime;
                mark.growEndTime = growth == -1 ? -1 : sceneTime + growth;
                // Growing from 0.2 over 400 ms gives 0.8 / 400 = 0.002 per ms, reaching full size
                // at growEndTime.
                mark.growthRate = growth == -1 ? 0 : (1.0f - request.initialSize) / float(growth);
                mark.initialSize = request.initialSize;
                set->marks.emplace(surfaceIndex, mark);
                found = keys.emplace(surfaceIndex, key).first;
            }
            // Looked up without inserting, so a purged key is not brought back.
            auto record = records.find(found->second);
            if (record != records.end()) {
                record->second.blocks[level] = std::move(block);
            }
        }
    }
}
