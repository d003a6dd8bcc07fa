// Surface overrides by name and the root surface. Every walk of a slot's
// surface tree starts at its root surface and reads each surface's
// effective flags (the override's, else the file's); 0x100 stops the walk
// below a surface. Indexes a slot holds are checked against its mesh again
// on use: the file behind a name may change between levels.
#include "skeletal/vesk_local.h"
#include "skeletal/vesk_public.h"

#include "core/str.h"

#include <vector>

int32_t V2API_SetSurfaceFlagsByName(int32_t handle, int32_t slot, const char *name, int32_t flags) {
    veskModel_t *model = V2_UsedSlot(V2_ListForHandle(handle), slot);
    const mdxmHeader_t *mesh = model ? V2_SlotMesh(*model, nullptr) : nullptr;
    if (!mesh || !name) {
        return 0;
    }
    // The newest override of that surface wins over older ones.
    for (auto it = model->surfaceOverrides.rbegin(); it != model->surfaceOverrides.rend(); ++it) {
        if (it->surfaceIndex >= 0 && it->surfaceIndex < mesh->numSurfaces &&
            !Util_CompareNoCase(V2_MeshSurfaceEntry(mesh, it->surfaceIndex)->name, name)) {
            it->flags = uint32_t(flags);
            model->collisionTime = 0;
            return 1;
        }
    }
    const int32_t surface = V2_FindSurface(mesh, name);
    if (surface < 0) {
        return 0;
    }
    // A new override takes only "off" and "no descendants".
    model->surfaceOverrides.push_back({uint32_t(flags) & (VESK_SURF_OFF | VESK_SURF_NODESCENDANTS), surface});
    model->collisionTime = 0;
    return 1;
}

namespace {

// Calls visit(surface, flags) for each surface the walk reaches from `root`;
// visit returns false to stop below that surface.
template <typename F>
void WalkSurfaces(const veskModel_t &model, const mdxmHeader_t *mesh, int32_t root, F visit) {
    std::vector<int32_t> stack{root};
    while (!stack.empty()) {
        const int32_t s = stack.back();
        stack.pop_back();
        if (!visit(s, V2_SurfaceFlags(model, mesh, s))) {
            continue;
        }
        const mdxmHierarchyEntry_t *entry = V2_MeshSurfaceEntry(mesh, s);
        const int32_t *children = V2_EntryChildren(entry);
        for (int32_t c = entry->numChildren - 1; c >= 0; --c) {
            stack.push_back(children[c]);  // reversed, so they come off in order
        }
    }
}

bool CutsBelow(uint32_t flags) {
    return (flags & VESK_SURF_OFF) && (flags & VESK_SURF_NODESCENDANTS);
}

}  // namespace

int32_t V2API_SetRootSurfaceByName(int32_t *handle, int32_t slot, const char *name) {
    if (!handle) {
        return 0;
    }
    veskModelList_t *list = V2_ListForHandle(*handle);
    veskModel_t *model = V2_UsedSlot(list, slot);
    const mdxmHeader_t *mesh = model ? V2_SlotMesh(*model, nullptr) : nullptr;
    const int32_t surface = V2_FindSurface(mesh, name);
    if (surface < 0) {
        return 0;
    }
    if (surface == model->rootSurface) {
        return 1;
    }
    model->rootSurface = surface;
    const mdxaHeader_t *anim = V2_AnimForMesh(mesh);
    const int32_t boneCount = anim ? anim->numBones : 0;
    std::vector<char> keptSurfaces(size_t(mesh->numSurfaces), 0);
    std::vector<char> keptBones(size_t(boneCount), 0);

    WalkSurfaces(*model, mesh, surface, [&](int32_t s, uint32_t flags) {
        if (!(flags & VESK_SURF_OFF)) {
            keptSurfaces[size_t(s)] = 1;
        }
        return !CutsBelow(flags);
    });
    WalkSurfaces(*model, mesh, surface, [&](int32_t s, uint32_t flags) {
        if (CutsBelow(flags)) {
            return false;
        }
        if (!(flags & VESK_SURF_OFF) && anim) {
            const mdxmSurface_t *surf = V2_MeshLodSurface(mesh, 0, s);
            const int32_t *refs = V2_SurfaceBoneReferences(surf);
            for (int32_t r = 0; r < surf->numBoneReferences; ++r) {
                const int32_t bone = refs[r];
                keptBones[size_t(bone)] = 1;
                const mdxaBone_t *record = V2_AnimBone(anim, bone);
                for (int32_t c = 0; c < record->numChildren; ++c) {
                    const int32_t child = V2_BoneChildren(record)[c];
                    if (V2_AnimBone(anim, child)->flags & VESK_BONE_KEEP_WITH_PARENT) {
                        keptBones[size_t(child)] = 1;
                    }
                }
                for (int32_t p = record->parent; p >= 0 && !keptBones[size_t(p)]; p = V2_AnimBone(anim, p)->parent) {
                    keptBones[size_t(p)] = 1;
                }
            }
        }
        return true;
    });

    for (veskSurfaceOverride_t &o : model->surfaceOverrides) {
        if (o.surfaceIndex >= 0 && (o.surfaceIndex >= mesh->numSurfaces || !keptSurfaces[size_t(o.surfaceIndex)])) {
            o.surfaceIndex = -1;
        }
    }
    while (!model->surfaceOverrides.empty() && model->surfaceOverrides.back().surfaceIndex == -1) {
        model->surfaceOverrides.pop_back();
    }
    for (veskBoneOverride_t &o : model->boneOverrides) {
        if (o.boneIndex >= 0 && (o.boneIndex >= boneCount || !keptBones[size_t(o.boneIndex)])) {
            o.flags = 0;
            o.boneIndex = -1;
        }
    }
    while (!model->boneOverrides.empty() && model->boneOverrides.back().boneIndex == -1) {
        model->boneOverrides.pop_back();
    }
    // Bolts on what is gone go whatever their count. Releasing trims the
    // array, so the scan runs from the end.
    for (int32_t b = int32_t(model->bolts.size()) - 1; b >= 0; --b) {
        if (b >= int32_t(model->bolts.size())) {
            continue;
        }
        veskBolt_t &bolt = model->bolts[size_t(b)];
        const bool surfaceGone = bolt.surfaceIndex >= 0 && (bolt.surfaceIndex >= mesh->numSurfaces ||
                                                            !keptSurfaces[size_t(bolt.surfaceIndex)]);
        const bool boneGone =
            bolt.boneIndex >= 0 && (bolt.boneIndex >= boneCount || !keptBones[size_t(bolt.boneIndex)]);
        if (surfaceGone || boneGone) {
            bolt.refCount = 1;
            V2_DropBolt(*model, b);
        }
    }
    // Slots hung on bolts that went are removed; the list may go with them.
    for (int32_t i = 0; V2_ListForHandle(*handle) == list && i < int32_t(list->slots.size());) {
        const veskModel_t &child = list->slots[size_t(i)];
        bool orphaned = false;
        if (child.modelIndex != -1 && child.attachLink != -1) {
            const int32_t parent = (child.attachLink >> 10) & 0x3ff;
            const int32_t bolt = child.attachLink & 0x3ff;
            if (parent < int32_t(list->slots.size())) {
                const veskModel_t &owner = list->slots[size_t(parent)];
                orphaned = bolt >= int32_t(owner.bolts.size()) ||
                           (owner.bolts[size_t(bolt)].boneIndex == -1 && owner.bolts[size_t(bolt)].surfaceIndex == -1);
            }
        }
        if (orphaned) {
            V2API_RemoveModelAtIndex(handle, i);
        }
        ++i;
    }
    return 1;
}
