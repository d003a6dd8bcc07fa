// Bolts: named attachment points on a slot's bones and tag surfaces,
// reference counted; attachment links between slots of one list; origin
// bolts; bolt matrices in model space and in the world.
//
// A bolt keeps its index while it lives: a released bolt leaves a free slot
// that the next creation takes, and only free bolts at the end are trimmed.
#include "skeletal/vesk_local.h"
#include "skeletal/vesk_public.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A bolt counts as free when both indexes are -1, whatever its count says. BoltByName sets exactly
// one of the two on a live bolt, so code that clears an index frees the entry.
bool IsFree(const veskBolt_t &bolt) {
    return bolt.boneIndex == -1 && bolt.surfaceIndex == -1;
}

// Takes the first free entry before growing the vector, so indexes already handed out never move.
// A reused entry keeps the matrix of its former bolt until V2_UpdateBoltMatrices fills it.
int32_t AddBolt(veskModel_t &model, int32_t bone, int32_t surface) {
    for (size_t i = 0; i < model.bolts.size(); ++i) {
        if (IsFree(model.bolts[i])) {
            model.bolts[i].boneIndex = bone;
            model.bolts[i].surfaceIndex = surface;
            model.bolts[i].surfaceKind = 0;
            model.bolts[i].refCount = 1;
            return int32_t(i);
        }
    }
    veskBolt_t bolt{};
    bolt.boneIndex = bone;
    bolt.surfaceIndex = surface;
    bolt.refCount = 1;
    model.bolts.push_back(bolt);
    return int32_t(model.bolts.size()) - 1;
}

// Both indexes must match, with -1 for the kind not wanted: (-1, 4) finds the bolt on surface 4,
// (4, -1) the one on bone 4.
int32_t BoltOn(const veskModel_t &model, int32_t bone, int32_t surface) {
    for (size_t i = 0; i < model.bolts.size(); ++i) {
        if (!IsFree(model.bolts[i]) && model.bolts[i].boneIndex == bone && model.bolts[i].surfaceIndex == surface) {
            return int32_t(i);
        }
    }
    return -1;
}

// Surfaces first, then bones: the bolt index for `name`, created when
// `create` is set; -1 when the name is neither or (finding) has no bolt.
int32_t BoltByName(veskModel_t &model, const char *name, bool create) {
    // The stored handle serves only a slot without a file name; otherwise V2_SlotMesh decides the
    // mesh.
    const mdxmHeader_t *mesh = V2_MeshForHandle(model.meshHandle);
    if (model.fileName[0]) {
        mesh = V2_SlotMesh(model, nullptr);
    }
    if (!mesh || !name) {
        return -1;
    }
    const int32_t surface = V2_FindSurface(mesh, name);
    if (surface >= 0) {
        const int32_t found = BoltOn(model, -1, surface);
        if (found >= 0) {
            // Creating takes a reference and finding does not: two creates of one name return the
            // same index with a count of 2, and need two releases.
            if (create) {
                ++model.bolts[size_t(found)].refCount;
            }
            return found;
        }
        if (create) {
            return AddBolt(model, -1, surface);
        }
    }
    // Also reached when finding a name whose surface has no bolt, so a bone of the same name can
    // still answer.
    const int32_t bone = V2_FindBone(V2_AnimForMesh(mesh), name);
    if (bone < 0) {
        return -1;
    }
    const int32_t found = BoltOn(model, bone, -1);
    if (found >= 0) {
        if (create) {
            ++model.bolts[size_t(found)].refCount;
        }
        return found;
    }
    return create ? AddBolt(model, bone, -1) : -1;
}

// Checks the list and the range without asking for a used slot, unlike the V2_UsedSlot lookup of
// creation and release. The pointer leads into the slot vector and lasts until that vector is
// resized.
veskModel_t *SlotInRange(int32_t handle, int32_t slot) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (!list || slot < 0 || slot >= int32_t(list->slots.size())) {
        return nullptr;
    }
    return &list->slots[size_t(slot)];
}

void Normalise(float v[3]) {
    const float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero, so coincident vertexes give a zero axis instead of a division by
    // zero.
    if (length > 0) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

// A tag surface's frame from its first three skinned vertexes: X along p0 -
// p2, Y the part of p1 - p0 across X, Z from their cross product; the origin
// at p2.
void TagSurfaceMatrix(const veskModel_t &model, const mdxmSurface_t *surf, veskMatrix_t *out) {
    if (surf->numVerts < 3) {
        return;  // no frame to take: the matrix stays as it was
    }
    const mdxmVertex_t *verts = V2_SurfaceVertexes(surf);
    // Vertexes name their bones by position in the surface's own reference list; refs turns that
    // position into a bone cache index.
    const int32_t *refs = V2_SurfaceBoneReferences(surf);
    float p[3][3] = {};
    for (int v = 0; v < 3; ++v) {
        int32_t slots[4];
        float weights[4];
        const int32_t count = V2_VertexWeights(&verts[v], slots, weights);
        for (int32_t w = 0; w < count; ++w) {
            // The cast makes a negative reference huge, so the one comparison below rejects both
            // ends of the range.
            const size_t bone = size_t(refs[slots[w]]);
            if (bone >= model.boneCache.size()) {
                continue;
            }
            float moved[3];
            V2_TransformPoint(model.boneCache[bone].matrix, verts[v].position, moved);
            for (int k = 0; k < 3; ++k) {
                p[v][k] += weights[w] * moved[k];
            }
        }
    }
    float d0[3], d2[3];
    for (int k = 0; k < 3; ++k) {
        d0[k] = p[1][k] - p[0][k];
        d2[k] = p[0][k] - p[2][k];
    }
    float x[3] = {d2[0], d2[1], d2[2]};
    Normalise(x);
    float n0[3] = {d0[0], d0[1], d0[2]};
    Normalise(n0);
    // Taking away the part of n0 that lies along x leaves y at a right angle to x.
    const float along = n0[0] * x[0] + n0[1] * x[1] + n0[2] * x[2];
    float y[3] = {n0[0] - along * x[0], n0[1] - along * x[1], n0[2] - along * x[2]};
    Normalise(y);
    // This product points against x cross y, hence the minus when it is stored. With p2 (0 0 0),
    // p0 (1 0 0) and p1 (1 1 0), x is (1 0 0), y is (0 1 0), z is (0 0 -1), and the stored third
    // axis is (0 0 1).
    float z[3] = {d0[1] * d2[2] - d0[2] * d2[1], d0[2] * d2[0] - d0[0] * d2[2], d0[0] * d2[1] - d0[1] * d2[0]};
    Normalise(z);
    for (int r = 0; r < 3; ++r) {
        out->m[r][0] = x[r];
        out->m[r][1] = y[r];
        out->m[r][2] = -z[r];
        out->m[r][3] = p[2][r];
    }
}

}  // namespace

// Gives back one reference. False means there was none to give back: the index is out of range,
// the entry is free or its count is not positive.
bool V2_DropBolt(veskModel_t &model, int32_t bolt) {
    if (bolt < 0 || bolt >= int32_t(model.bolts.size()) || IsFree(model.bolts[size_t(bolt)]) ||
        model.bolts[size_t(bolt)].refCount <= 0) {
        return false;
    }
    veskBolt_t &b = model.bolts[size_t(bolt)];
    if (--b.refCount > 0) {
        return true;
    }
    b.boneIndex = -1;
    b.surfaceIndex = -1;
    // Trimming stops at the first live bolt from the end, since removing one in the middle would
    // shift the indexes callers hold. With bolts 0 to 2, releasing 1 leaves a gap; releasing 2
    // then removes both.
    while (!model.bolts.empty() && IsFree(model.bolts.back())) {
        model.bolts.pop_back();
    }
    return true;
}

// Reads the bone cache, so the bones must be evaluated for the wanted time first. Bolts it cannot
// place keep their last matrix.
void V2_UpdateBoltMatrices(veskModel_t &model, const mdxmHeader_t *mesh, const mdxaHeader_t *anim) {
    for (veskBolt_t &bolt : model.bolts) {
        if (bolt.boneIndex >= 0 && bolt.boneIndex < anim->numBones &&
            size_t(bolt.boneIndex) < model.boneCache.size()) {
            // A cached bone matrix moves points from the base pose to the current pose;
            // multiplying by the base pose gives the bone's own frame.
            bolt.matrix = V2_Multiply(model.boneCache[size_t(bolt.boneIndex)].matrix,
                                      V2_MatrixFromFloats(V2_AnimBone(anim, bolt.boneIndex)->basePose));
        }
    }
    // Without a surface bolt the walk through the surface tree would change nothing, so it is
    // skipped.
    bool anySurfaceBolt = false;
    for (const veskBolt_t &bolt : model.bolts) {
        anySurfaceBolt |= bolt.surfaceIndex >= 0;
    }
    if (!anySurfaceBolt || model.rootSurface < 0 || model.rootSurface >= mesh->numSurfaces) {
        return;
    }
    std::vector<int32_t> stack{model.rootSurface};
    while (!stack.empty()) {
        const int32_t s = stack.back();
        stack.pop_back();
        const mdxmHierarchyEntry_t *entry = V2_MeshSurfaceEntry(mesh, s);
        if (entry->flags & VESK_SURF_TAG) {
            const int32_t bolt = BoltOn(model, -1, s);
            if (bolt >= 0 && model.bolts[size_t(bolt)].surfaceKind == 0) {
                TagSurfaceMatrix(model, V2_MeshLodSurface(mesh, 0, s), &model.bolts[size_t(bolt)].matrix);
            }
        }
        // Tested after the surface's own bolt is done, so this flag stops the walk below the
        // surface but not at it. Bolts further down keep their last matrix.
        if (V2_SurfaceFlags(model, mesh, s) & VESK_SURF_NODESCENDANTS) {
            continue;
        }
        // Pushed last to first, so the stack hands the children out in their stored order.
        for (int32_t c = entry->numChildren - 1; c >= 0; --c) {
            stack.push_back(V2_EntryChildren(entry)[c]);
        }
    }
}

int32_t V2API_CreateBolt(int32_t handle, int32_t slot, const char *name) {
    veskModel_t *model = V2_UsedSlot(V2_ListForHandle(handle), slot);
    if (!model) {
        return -1;
    }
    const int32_t bolt = BoltByName(*model, name, true);
    if (bolt >= 0) {
        // The bolt may have no matrix for the current pose yet, so the slot's evaluation is marked
        // stale.
        model->evalTime = VESK_EVAL_STALE;
    }
    return bolt;
}

int32_t V2API_FindBoltByName(int32_t handle, int32_t slot, const char *name) {
    veskModel_t *model = V2_UsedSlot(V2_ListForHandle(handle), slot);
    return model ? BoltByName(*model, name, false) : -1;
}

// Returns 1 for a reference given back, even when other holders keep the bolt alive.
int32_t V2API_ReleaseBolt(int32_t handle, int32_t slot, int32_t bolt) {
    veskModel_t *model = V2_UsedSlot(V2_ListForHandle(handle), slot);
    return model && V2_DropBolt(*model, bolt) ? 1 : 0;
}

int32_t V2API_AttachModelToBolt(int32_t listA, int32_t slotA, int32_t listB, int32_t bolt, int32_t slotB) {
    veskModelList_t *a = V2_ListForHandle(listA);
    veskModelList_t *b = V2_ListForHandle(listB);
    if (!a || !b || a->slots.empty() || b->slots.empty() || slotA < 0 || slotA >= int32_t(a->slots.size()) ||
        slotB < 0 || slotB >= int32_t(b->slots.size())) {
        return 0;
    }
    const veskModel_t &owner = b->slots[size_t(slotB)];
    if (bolt < 0 || bolt >= int32_t(owner.bolts.size()) || IsFree(owner.bolts[size_t(bolt)])) {
        return 0;
    }
    // Ten bits each for slot and bolt: slot 2 with bolt 5 gives 2 * 1024 + 5 = 2053. The link
    // holds no list, and attaching adds no reference to the bolt.
    a->slots[size_t(slotA)].attachLink = ((slotB & 0x3ff) << 10) | (bolt & 0x3ff);
    return 1;
}

// Stores the packed link as given, without checking that its slot or bolt exists; -1 stands for no
// link.
int32_t V2API_SetAttachLink(int32_t handle, int32_t slot, int32_t link) {
    if (veskModel_t *model = SlotInRange(handle, slot)) {
        model->attachLink = link;
    }
    return 0;
}

int32_t V2API_DetachFromBolt(int32_t handle, int32_t slot) {
    veskModel_t *model = SlotInRange(handle, slot);
    if (!model) {
        return 0;
    }
    model->attachLink = -1;
    return 1;
}

int32_t V2API_GetAttachBoltIndex(int32_t handle, int32_t slot) {
    const veskModel_t *model = SlotInRange(handle, slot);
    // The -1 test must come before the mask, which would turn no link into bolt 1023. A link of
    // 2053 gives 5.
    if (!model || model->attachLink == -1) {
        return -1;
    }
    return model->attachLink & 0x3ff;
}

int32_t V2API_SetOriginBolt(int32_t handle, int32_t slot, int32_t bolt) {
    veskModel_t *model = SlotInRange(handle, slot);
    if (!model) {
        return 0;
    }
    // The index is stored unchecked, so a result of 1 says only that the slot exists.
    model->originBolt = bolt;
    model->instanceFlags |= VESK_INSTANCE_ORIGINBOLT;
    return 1;
}

int32_t V2API_ComputeBoltMatrix(int32_t handle, int32_t slot, int32_t bolt, float out[12], const float angles[3],
                                const float position[3], int32_t time, const veskModelTable_t *table,
                                const float scale[3]) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (!list || slot < 0 || slot >= int32_t(list->slots.size()) || !out) {
        return 0;
    }
    if (list->slots[size_t(slot)].bolts.empty() || bolt < 0 ||
        bolt >= int32_t(list->slots[size_t(slot)].bolts.size())) {
        return 0;
    }
    // Null vectors are read as zeros: no turn, no offset and, for the scale, no scaling.
    static const float zero[3] = {0, 0, 0};
    angles = angles ? angles : zero;
    position = position ? position : zero;
    scale = scale ? scale : zero;
    // The pose is built before the matrix is read, as the bolt may still hold an older time's
    // matrix.
    R_BuildSkeletonTransforms(handle, time, table, true, angles, position, scale, false);
    // The build may not remove slots, but the list's storage is read again.
    veskMatrix_t local = list->slots[size_t(slot)].bolts[size_t(bolt)].matrix;
    // Scale moves the bolt's origin and leaves its axes alone. A zero component means unscaled:
    // (2, 0, 1) doubles x and keeps y and z.
    if (scale[0] != 0 || scale[1] != 0 || scale[2] != 0) {
        for (int r = 0; r < 3; ++r) {
            if (scale[r] != 0) {
                local.m[r][3] *= scale[r];
            }
        }
    }
    veskMatrix_t world = V2_AxesMatrix(angles);
    for (int r = 0; r < 3; ++r) {
        world.m[r][3] = position[r];
    }
    const veskMatrix_t placed = V2_Multiply(world, local);
    // The bolt's axes turned a quarter about z: rows (0 1 0), (-1 0 0), (0 0 1).
    veskMatrix_t turn{};
    turn.m[0][1] = 1;
    turn.m[1][0] = -1;
    turn.m[2][2] = 1;
    // The turn makes the new first axis the old second one negated, and the new second axis the
    // old first one.
    veskMatrix_t result = V2_Multiply(placed, turn);
    for (int r = 0; r < 3; ++r) {
        result.m[r][3] = placed.m[r][3];
    }
    // Written row by row with the origin fourth in each row, at out[3], out[7] and out[11].
    memcpy(out, result.m, sizeof(result.m));
    return 1;
}
