// The skeleton build: a list's slots in dependency order (free-standing
// slots first, then each generation of slots hung on the previous one's
// bolts), each slot's bones evaluated into its bone cache from a root matrix
// that places it, then its bolts.
//
// A build for the time the list's first slot was built for is skipped, so
// the bolt queries of one frame cost one build; setters that change bones or
// bolts clear a slot's time to force the next one. Builds allocate only the
// order table and, when a skeleton grows, the bone cache.
#include "skeletal/vesk_local.h"
#include "skeletal/vesk_public.h"

#include "core/cvar.h"
#include "renderer/model/tr_model.h"

#include <cmath>
#include <vector>

namespace {

// Slots whose parent is never reached (missing, free, or in a cycle) are
// left out.
void ModelOrder(const veskModelList_t &list, std::vector<int32_t> &order) {
    order.clear();
    const int32_t count = int32_t(list.slots.size());
    std::vector<char> added(size_t(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        if (list.slots[size_t(i)].modelIndex != -1 && list.slots[size_t(i)].attachLink == -1) {
            order.push_back(i);
            added[size_t(i)] = 1;
        }
    }
    size_t passStart = 0;
    while (passStart < order.size()) {
        const size_t passEnd = order.size();
        for (int32_t i = 0; i < count; ++i) {
            const veskModel_t &model = list.slots[size_t(i)];
            if (added[size_t(i)] || model.modelIndex == -1 || model.attachLink == -1) {
                continue;
            }
            const int32_t parent = (model.attachLink >> 10) & 0x3ff;
            for (size_t k = passStart; k < passEnd; ++k) {
                if (order[k] == parent) {
                    order.push_back(i);
                    added[size_t(i)] = 1;
                    break;
                }
            }
        }
        passStart = passEnd;
    }
}

// Origin bolts: the inverse of the (last) origin bolt's matrix, each row of
// its rotation normalised, places the first slot built.
bool OriginRoot(veskModelList_t &list, int32_t time, const veskModelTable_t *table, const float angles[3],
                const float position[3], const float scale[3], veskMatrix_t *root) {
    bool found = false;
    for (size_t i = 0; i < list.slots.size(); ++i) {
        const veskModel_t &model = list.slots[i];
        if (model.modelIndex == -1 || !(model.instanceFlags & VESK_INSTANCE_ORIGINBOLT)) {
            continue;
        }
        R_BuildSkeletonTransforms(list.handle, time - 100, table, false, angles, position, scale, false);
        const veskModel_t &again = list.slots[i];
        if (again.originBolt < 0 || again.originBolt >= int32_t(again.bolts.size())) {
            continue;
        }
        veskMatrix_t m = again.bolts[size_t(again.originBolt)].matrix;
        for (int r = 0; r < 3; ++r) {
            if (scale[r] != 0) {
                m.m[r][3] *= scale[r];
            }
            const float length = sqrtf(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
            if (length > 0) {
                for (int c = 0; c < 3; ++c) {
                    m.m[r][c] /= length;
                }
            }
        }
        *root = V2_RigidInverse(m);
        found = true;
    }
    return found;
}

}  // namespace

void R_BuildSkeletonTransforms(int32_t handle, int32_t time, const veskModelTable_t *table, bool honourOriginBolts,
                               const float angles[3], const float position[3], const float scale[3],
                               bool keepHandles) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (!list || list->slots.empty()) {
        return;
    }
    if (Cvar_IntOf("r_noservervesk2") && !(list->slots[0].registerFlags & VESK_REGISTER_ALWAYS_BUILD)) {
        return;
    }
    if (Cvar_IntOf("r_novesk2")) {
        return;
    }
    if (time == list->slots[0].evalTime) {
        return;
    }
    static const float zero[3] = {0, 0, 0};
    scale = scale ? scale : zero;
    veskMatrix_t originRoot;
    const bool haveOriginRoot =
        honourOriginBolts && OriginRoot(*list, time, table, angles ? angles : zero, position ? position : zero, scale,
                                        &originRoot);

    std::vector<int32_t> order;
    ModelOrder(*list, order);
    for (size_t k = 0; k < order.size(); ++k) {
        veskModel_t &model = list->slots[size_t(order[k])];
        if (model.instanceFlags & VESK_INSTANCE_NOBUILD) {
            continue;
        }
        if (!keepHandles) {
            model.meshHandle = V2_SlotMeshHandle(model, table);
        }
        const mdxmHeader_t *mesh = V2_MeshForHandle(model.meshHandle);
        const mdxaHeader_t *anim = V2_AnimForMesh(mesh);
        if (!anim) {
            continue;
        }
        veskMatrix_t root = V2_Identity();
        if (k == 0 && haveOriginRoot) {
            root = originRoot;
        } else if (model.attachLink != -1) {
            const veskModel_t &parent = list->slots[size_t((model.attachLink >> 10) & 0x3ff)];
            const int32_t bolt = model.attachLink & 0x3ff;
            if (bolt >= int32_t(parent.bolts.size())) {
                continue;  // its bolt is gone: left as it was
            }
            root = parent.bolts[size_t(bolt)].matrix;
        }
        model.evalTime = time;
        if (model.boneCache.size() != size_t(anim->numBones) + 1) {
            model.boneCache.resize(size_t(anim->numBones) + 1, veskBoneCacheEntry_t{});
        }
        V2_EvaluateBones(model, anim, root, time);
        V2_UpdateBoltMatrices(model, mesh, anim);
    }
}
