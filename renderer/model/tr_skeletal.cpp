// Skeletal entities: front-end culling, lighting, fog, the per-slot build
// with smoothing, level of detail, the surface walk with shadows and gore
// marks; the back end's skinning.
#include "renderer/model/tr_skeletal.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "renderer/model/tr_model.h"
#include "renderer/model/tr_model_draw.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"
#include "skeletal/vesk_public.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr const char *DEFAULT_GORE_SHADER = "models/characters/gore/bullet_j";

// What one frame buffer's skeletal surfaces read on the back end.
struct frameStore_t {
    // -1 marks a store that has never been filled. CurrentStore compares this with tr.frameCount
    // to decide whether the contents belong to an earlier frame and must be dropped.
    int32_t frameCount = -1;  // the front-end frame it was filled for
    std::unique_ptr<veskRenderSurface_t[]> surfaces;
    int32_t surfaceCount = 0;
    std::unique_ptr<veskBoneCacheEntry_t[]> bones;
    int32_t boneCount = 0;
    // Shared ownership of the gore geometry that surfaces point to through raw goreBlock pointers.
    // A mark may be erased or its record dropped after the surface is queued; the entry here keeps
    // the block alive until this store is refilled.
    std::vector<std::shared_ptr<const veskGoreBlock_t>> blocks;
    bool warned = false;
};
// Indexed by the low bit of tr.smpFrame, so the front end can fill one store while the back end
// still reads the other.
frameStore_t stores[2];

// Returns the store for the frame being built, allocating its arrays on first use. The arrays have
// a fixed size and never move, so pointers into them stay valid while more surfaces and bones are
// added.
frameStore_t &CurrentStore() {
    frameStore_t &store = stores[tr.smpFrame & 1];
    if (!store.surfaces) {
        store.surfaces.reset(new veskRenderSurface_t[VESK_FRAME_SURFACES]);
        store.bones.reset(new veskBoneCacheEntry_t[VESK_FRAME_BONES]);
    }
    // Emptied only when the front-end frame changes. Several entities, or several views within one
    // frame, keep appending to the same store, because surfaces queued earlier in the frame have
    // yet to be drawn.
    if (store.frameCount != tr.frameCount) {
        store.frameCount = tr.frameCount;
        store.surfaceCount = 0;
        store.boneCount = 0;
        store.blocks.clear();
        store.warned = false;
    }
    return store;
}

// Prints one warning per store and frame, however many surfaces or bone caches are turned away;
// CurrentStore rearms it.
void Overflow(frameStore_t &store) {
    if (!store.warned) {
        store.warned = true;
        R_Printf(PRINT_DEVELOPER, "WARNING: too many skeletal surfaces this frame\n");
    }
}

// Hands out the next free record, reset to defaults, or null when the frame's budget is spent.
// Callers must check for null and simply leave the surface out.
veskRenderSurface_t *TakeSurface(frameStore_t &store) {
    if (store.surfaceCount >= VESK_FRAME_SURFACES) {
        Overflow(store);
        return nullptr;
    }
    veskRenderSurface_t *s = &store.surfaces[size_t(store.surfaceCount++)];
    *s = veskRenderSurface_t{};
    s->ident = SF_SKELETAL;
    s->texScale = 1;
    s->alpha = 1;
    s->skinMode = VESK_SKIN_FAST_NORMALS;
    return s;
}

// Copies a slot's whole bone cache into the frame store and returns the copy, or null if it does
// not fit entirely. The back end needs its own copy because the slot's cache is overwritten when
// the slot is next built.
const veskBoneCacheEntry_t *CopyBones(frameStore_t &store, const std::vector<veskBoneCacheEntry_t> &cache) {
    const int32_t n = int32_t(cache.size());
    if (n > VESK_FRAME_BONES - store.boneCount) {
        Overflow(store);
        return nullptr;
    }
    veskBoneCacheEntry_t *copy = &store.bones[size_t(store.boneCount)];
    memcpy(copy, cache.data(), size_t(n) * sizeof(veskBoneCacheEntry_t));
    store.boneCount += n;
    return copy;
}

// Everything that stays constant while one slot's surface tree is walked. It is filled per slot in
// R_AddSkeletalEntitySurfaces and passed down the recursion by const reference; the pointers are
// borrowed, not owned.
struct walkContext_t {
    renderEntityState_t *entity;
    veskModel_t *slot;
    const mdxmHeader_t *mesh;
    const renderShader_t *customShader;
    const renderSkin_t *skin;
    int32_t fog;
    // Set for an entity flagged RF_THIRD_PERSON outside a portal view. Its surfaces are not drawn,
    // but they may still cast projection shadows.
    bool personal;
    const veskBoneCacheEntry_t *bones;
    int32_t lod;
    uint8_t lodAtLimit, lodBeyondLimit;
    bool fastNormals;
    veskSharedSet_t *goreSet;
    frameStore_t *store;
    int32_t sceneTime;
};

int32_t defaultGoreShader;
// Registry generation in which defaultGoreShader was registered. A handle from another generation
// may no longer mean the same shader, so a mismatch forces a new registration.
uint32_t defaultGoreGeneration;

// Shader numbers on marks are 1-based: number 1 reads goreShaders[0]. Zero, numbers beyond either
// limit and entries with no handle fall back to the default gore shader, which must have been
// registered before the walk starts.
const renderShader_t *GoreShader(int32_t number) {
    if (number >= 1 && number <= VESK_GORE_SHADERS && number <= GORE_SHADER_COUNT &&
        trShaders.goreShaders[number - 1]) {
        return R_GetShaderByHandle(trShaders.goreShaders[number - 1]);
    }
    return R_GetShaderByHandle(defaultGoreShader);
}

// Adds a surface to each draw list the thermal choice gives (bit 0: list
// 0, bit 1: list 1).
void AddToLists(veskRenderSurface_t *s, const renderShader_t *shader, int32_t fog, int32_t lists) {
    for (int32_t list = 0; list < 2; ++list) {
        if (lists & (1 << list)) {
            R_AddDrawSurface(&s->ident, shader, fog, 0, list);
        }
    }
}

// Picks a surface's shader in order of priority: the entity's override, then the skin, then the
// mesh's own.
const renderShader_t *EntryShader(const walkContext_t &w, const mdxmHierarchyEntry_t *entry) {
    if (w.customShader) {
        return w.customShader;
    }
    if (w.skin) {
        for (int32_t j = 0; j < w.skin->numSurfaces; ++j) {
            if (!strcmp(w.skin->surfaces[j]->name, entry->shader)) {
                return w.skin->surfaces[j]->shader;
            }
        }
        // A skin that does not name this surface's shader gives the default shader; it does not
        // fall through to the shader stored in the mesh.
        return trShaders.defaultShader;
    }
    return R_GetShaderByHandle(entry->shaderIndex);
}

// Queues one extra surface per live gore mark on this mesh surface and, in the same pass, erases
// marks that have expired or whose record is gone. Removal is therefore lazy: it happens only when
// the surface is actually walked.
void AddGoreSurfaces(const walkContext_t &w, int32_t surfaceIndex, const veskRenderSurface_t &main, int32_t fog) {
    auto range = w.goreSet->marks.equal_range(surfaceIndex);
    for (auto it = range.first; it != range.second;) {
        const veskGoreMark_t &mark = it->second;
        const veskGoreRecord_t *record = V2_FindGoreRecord(mark.key);
        if (!record || (mark.endTime && w.sceneTime >= mark.endTime)) {
            // erase returns the next iterator, so the loop must not advance again for this mark.
            it = w.goreSet->marks.erase(it);
            continue;
        }
        // Gore geometry is kept per level of detail, since its vertex numbers refer to that
        // level's surface. A mark with no block for the current level is skipped but kept, as
        // another level may have one.
        const std::shared_ptr<const veskGoreBlock_t> &block = record->blocks[w.lod];
        if (block) {
            veskRenderSurface_t *s = TakeSurface(*w.store);
            if (!s) {
                return;
            }
            *s = main;
            s->goreBlock = block.get();
            // Must accompany the raw pointer set above, otherwise the block could be freed before
            // the back end skins it.
            w.store->blocks.push_back(block);
            R_GoreMarkLook(mark, w.sceneTime, &s->texScale, &s->alpha);
            AddToLists(s, GoreShader(mark.shader), fog, 1);
        }
        ++it;
    }
}

// Walks the surface hierarchy depth first, queueing each visible surface. A surface with flags set
// is not drawn itself, but its children are still visited unless VESK_SURF_NODESCENDANTS cuts off
// the branch.
void WalkSurfaces(const walkContext_t &w, int32_t surfaceIndex) {
    const uint32_t flags = V2_SurfaceFlags(*w.slot, w.mesh, surfaceIndex);
    const mdxmHierarchyEntry_t *entry = V2_MeshSurfaceEntry(w.mesh, surfaceIndex);
    if (flags == 0) {
        const mdxmSurface_t *surface = V2_MeshLodSurface(w.mesh, w.lod, surfaceIndex);
        const bool thermal = tr.visionMode == 2;
        const renderShader_t *shader;
        int32_t fog = w.fog;
        int32_t lists = 1;
        if (thermal) {
            shader = trShaders.infraredShader ? trShaders.infraredShader : trShaders.defaultShader;
            fog = 0;
            const float d = Util_VectorDistance(w.entity->e.origin, tr.viewParms.orientation.origin);
            const float far = tr.visionValue2;
            // Bits choose the draw lists by distance. With far at 500, a surface at 400 gets 2
            // (list 1 only), one at 550 gets 3 (both lists) and one at 600 or more gets 1 (list 0
            // only). The 100-unit band where both apply matches the alpha fade in
            // RB_SkinSkeletalSurface.
            lists = d < far ? 2 : (d < far + 100 ? 3 : 1);
        } else {
            shader = EntryShader(w, entry);
        }
        const veskSkinMode_t mode = R_SkeletalSkinMode(w.lodAtLimit, w.lodBeyondLimit, w.fastNormals);
        // The shadow is a separate surface record with its own shader. It tests w.fog rather than
        // the local fog, which thermal vision has set to zero, and it comes before the personal
        // check so that a hidden body still casts a shadow.
        if (Cvar_IntOf("cg_shadows") == 3 && w.fog == 0 && (w.entity->e.renderFlags & RF_SHADOW_PLANE) &&
            shader->sort == float(SS_OPAQUE) && trShaders.projectionShadowShader) {
            if (veskRenderSurface_t *s = TakeSurface(*w.store)) {
                s->boneCache = w.bones;
                s->surface = surface;
                s->lodAtLimit = w.lodAtLimit;
                // Passing false for the beyond-limit flag means the shadow never uses the flat
                // first-bone mode.
                s->skinMode = R_SkeletalSkinMode(w.lodAtLimit, false, w.fastNormals);
                R_AddDrawSurface(&s->ident, trShaders.projectionShadowShader, 0, 0, 0);
            }
        }
        if (!w.personal) {
            veskRenderSurface_t *s = TakeSurface(*w.store);
            if (s) {
                s->boneCache = w.bones;
                s->surface = surface;
                s->lodAtLimit = w.lodAtLimit;
                s->lodBeyondLimit = w.lodBeyondLimit;
                s->skinMode = mode;
                memcpy(s->origin, w.entity->e.origin, sizeof(s->origin));
                AddToLists(s, shader, fog, lists);
                // Marks start from a copy of the surface just queued, so its fields must be
                // complete by now. Thermal vision shows no gore.
                if (!thermal && w.goreSet) {
                    AddGoreSurfaces(w, surfaceIndex, *s, fog);
                }
            }
        }
    }
    if (!(flags & VESK_SURF_NODESCENDANTS)) {
        const int32_t *children = V2_EntryChildren(entry);
        for (int32_t c = 0; c < entry->numChildren; ++c) {
            WalkSurfaces(w, children[c]);
        }
    }
}

// The scratch copy of a bone cache that smoothing blends towards.
std::vector<veskBoneCacheEntry_t> smoothScratch;

// Rebuilds one slot for the scene time: bones, bolts, smoothing and
// unsquashing. False when the slot cannot be built (its bolt is gone).
bool BuildSlot(veskModelList_t &list, veskModel_t &model, const mdxaHeader_t *anim, const veskMatrix_t *originRoot,
               int32_t sceneTime) {
    veskMatrix_t root = originRoot ? *originRoot : V2_Identity();
    // An explicit root replaces the attachment lookup altogether; otherwise V2_AttachRoot supplies
    // the root, and its failure leaves the slot unbuilt.
    if (!originRoot && !V2_AttachRoot(list, model, &root)) {
        return false;
    }
    model.evalTime = sceneTime;
    // The cache has one entry more than the skeleton has bones. The smoothing and unsquashing
    // loops below stop at numBones and leave that last entry alone.
    if (model.boneCache.size() != size_t(anim->numBones) + 1) {
        model.boneCache.resize(size_t(anim->numBones) + 1, veskBoneCacheEntry_t{});
    }
    const float smooth = float(Cvar_ValueOf("r_vesk2animsmooth"));
    // Values near 0 would change nothing, and values near 1 would freeze the pose at the old one,
    // so both ends switch smoothing off.
    const bool smoothing = smooth > 0.005f && smooth < 0.995f;
    if (smoothing) {
        // The old pose has to be saved before V2_EvaluateBones overwrites the cache.
        smoothScratch = model.boneCache;
    }
    V2_EvaluateBones(model, anim, root, sceneTime);
    // Bolts are updated before the blend below, so smoothing and unsquashing do not reach the bolt
    // matrices.
    V2_UpdateBoltMatrices(model, V2_MeshForHandle(model.meshHandle), anim);
    if (smoothing && !smoothScratch.empty()) {
        for (int32_t b = 0; b < anim->numBones; ++b) {
            veskBoneCacheEntry_t &now = model.boneCache[size_t(b)];
            const veskBoneCacheEntry_t &old = smoothScratch[size_t(b)];
            const int32_t gap = sceneTime - now.stamp;
            // Blends only when the bone's stamp is less than 200 ms from the scene time in either
            // direction. After a longer gap the old pose is stale, and the bone snaps to the new
            // one.
            if (gap > -200 && gap < 200) {
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 4; ++c) {
                        // smooth is the share of the old pose that is kept: with 0.7, an old value
                        // of 20 and a new one of 10 give 17.
                        now.matrix.m[r][c] += (old.matrix.m[r][c] - now.matrix.m[r][c]) * smooth;
                    }
                }
            }
            now.stamp = sceneTime;
        }
    }
    // Blending matrices element by element can shorten their axes. Each bone is taken through its
    // base pose, its three axes are rescaled to the length of the base pose's first row, and the
    // inverse base pose is applied again. The translation column is not rescaled.
    if (Cvar_ValueOf("r_vesk2unsqashaftersmooth") > 0.5) {
        for (int32_t b = 0; b < anim->numBones; ++b) {
            const mdxaBone_t *bone = V2_AnimBone(anim, b);
            const veskMatrix_t base = V2_MatrixFromFloats(bone->basePose);
            const float length = std::sqrt(base.m[0][0] * base.m[0][0] + base.m[0][1] * base.m[0][1] +
                                           base.m[0][2] * base.m[0][2]);
            veskMatrix_t t = V2_Multiply(model.boneCache[size_t(b)].matrix, base);
            for (int r = 0; r < 3; ++r) {
                const float n = std::sqrt(t.m[r][0] * t.m[r][0] + t.m[r][1] * t.m[r][1] + t.m[r][2] * t.m[r][2]);
                // A zero-length axis has no direction to restore and would divide by zero.
                if (n > 0) {
                    for (int c = 0; c < 3; ++c) {
                        t.m[r][c] *= length / n;
                    }
                }
            }
            model.boneCache[size_t(b)].matrix = V2_Multiply(t, V2_MatrixFromFloats(bone->basePoseInverse));
        }
    }
    return true;
}

// Origin bolts: the first slot built stands so that the (last) origin bolt
// is at the entity's origin.
bool OriginBoltRoot(veskModelList_t &list, const renderEntity_t &e, int32_t sceneTime, veskMatrix_t *root) {
    bool found = false;
    for (size_t i = 0; i < list.slots.size(); ++i) {
        if (list.slots[i].modelIndex == -1 || !(list.slots[i].instanceFlags & VESK_INSTANCE_ORIGINBOLT)) {
            continue;
        }
        // The skeleton is built here for 100 ms before the scene time, just to learn where the
        // bolt lies. The slot is read again by index afterwards.
        R_BuildSkeletonTransforms(list.handle, sceneTime - 100, nullptr, false, e.angles, e.origin, e.modelScale,
                                  true);
        const veskModel_t &model = list.slots[i];
        if (model.originBolt < 0 || model.originBolt >= int32_t(model.bolts.size())) {
            continue;
        }
        const veskMatrix_t &m = model.bolts[size_t(model.originBolt)].matrix;
        *root = V2_Identity();
        for (int r = 0; r < 3; ++r) {
            // The root is moved by minus the bolt's position, with a scale of 0 counting as 1. A
            // bolt at height 40 gives -40 with scale 0, and -80 with scale 2.
            root->m[r][3] = -(e.modelScale[r] != 0 ? m.m[r][3] * e.modelScale[r] : m.m[r][3]);
        }
        found = true;
    }
    return found;
}

}  // namespace

void R_GoreMarkLook(const veskGoreMark_t &mark, int32_t sceneTime, float *texScale, float *alpha) {
    *texScale = 1;
    *alpha = 1;
    // While a mark grows, its texture coordinates are enlarged by 1/size, which makes the picture
    // smaller. With an initial size of 0.2 and a rate of 0.001, 300 ms after the start the size is
    // 0.5 and the scale 2. The scale never drops below 1, the full-size look.
    if (mark.growEndTime != -1 && sceneTime < mark.growEndTime) {
        const float size = float(sceneTime - mark.startTime) * mark.growthRate + mark.initialSize;
        *texScale = size > 0 ? std::fmax(1.0f / size, 1.0f) : 1.0f;
    }
    // An endTime of 0 means the mark does not expire. Inside the fade window alpha is the
    // remaining time in seconds, so 500 ms left gives 0.5.
    if (mark.endTime && float(mark.endTime - sceneTime) < VESK_GORE_FADE_MS) {
        *alpha = float(mark.endTime - sceneTime) * 0.001f;
    }
}

// Maps the detail flags to a skinning mode. At the detail limit the cheaper first-bone modes win,
// whatever fastNormals says.
veskSkinMode_t R_SkeletalSkinMode(bool lodAtLimit, bool lodBeyondLimit, bool fastNormals) {
    if (lodAtLimit) {
        return lodBeyondLimit ? VESK_SKIN_FIRST_BONE_FLAT : VESK_SKIN_FIRST_BONE;
    }
    return fastNormals ? VESK_SKIN_FAST_NORMALS : VESK_SKIN_FULL;
}

int32_t R_ComputeSkeletalLod(float radius, const mdxmHeader_t *mesh, const float origin[3], int32_t slotBias,
                             uint8_t *lodAtLimit, uint8_t *lodBeyondLimit) {
    const int32_t n = mesh->numLODs;
    // Returns without writing the two flags, so callers must have initialised them; walkContext_t
    // is zeroed for this reason.
    if (n < 2) {
        return 0;
    }
    const int32_t bias = std::max(Cvar_IntOf("r_lodbias"), slotBias);
    const float p = R_ProjectedRadius(radius * 0.75f, origin);
    // Smaller on screen means a higher level number. With 4 levels, a projected radius of 0.1 and
    // a scale of 5, f is 0.5 and the level is 2. A projected radius of exactly 0 selects level 0,
    // not the coarsest.
    const float f = p == 0 ? 0.0f : 1.0f - p * std::fmin(float(Cvar_ValueOf("r_lodscale")), 20.0f);
    const float product = f * float(n);
    int32_t lod = int32_t(std::nearbyint(product));
    *lodAtLimit = *lodBeyondLimit = 0;
    if (lod < 0) {
        lod = 0;
    } else if (lod >= n) {
        *lodAtLimit = 1;
        *lodBeyondLimit = lod > n;
        lod = n - 1;
    }
    lod += bias;
    // The bias can push the level past the end and then sets the flags afresh. With 4 levels,
    // level 3 plus bias 1 gives 4, at the limit only; bias 2 gives 5, which is also beyond it.
    // Meshes with two levels are clamped without this.
    if (lod >= n && n >= 3) {
        *lodAtLimit = 1;
        *lodBeyondLimit = lod > n;
    }
    return lod < 0 ? 0 : (lod > n - 1 ? n - 1 : lod);
}

// Queues all surfaces of one entity: cull, light, find fog, then for each slot in model order
// build the bones if needed, copy them to the frame store and walk the surfaces. It touches slot
// state, the scratch buffer and the frame store.
void R_AddSkeletalEntitySurfaces(renderEntityState_t *entity) {
    const renderEntity_t &e = entity->e;
    veskModelList_t *list = V2_ListForHandle(int32_t(e.modelListHandle));
    if (!list || list->slots.empty()) {
        return;
    }
    if ((Cvar_IntOf("r_noservervesk2") && !(list->slots[0].registerFlags & VESK_REGISTER_ALWAYS_BUILD)) ||
        Cvar_IntOf("r_novesk2")) {
        return;
    }
    // The largest axis scale keeps the culling sphere big enough for an unevenly scaled model. An
    // all-zero scale means unscaled.
    float scale = std::fmax(e.modelScale[0], std::fmax(e.modelScale[1], e.modelScale[2]));
    if (scale == 0) {
        scale = 1;
    }
    const float zero[3] = {0, 0, 0};
    switch (R_CullLocalSphere(zero, e.radius * scale)) {
        case CULL_OUT: tr.pc.md3SphereOut++; return;
        case CULL_CLIP: tr.pc.md3SphereClip++; break;
        default: tr.pc.md3SphereIn++; break;
    }
    const int32_t sceneTime = tr.scene.time;
    veskMatrix_t originRoot;
    const bool haveOriginRoot = OriginBoltRoot(*list, e, sceneTime, &originRoot);

    const bool personal = (e.renderFlags & RF_THIRD_PERSON) && !tr.viewParms.isPortal;
    // A personal entity with cg_shadows at 1 or less queues nothing, so its lighting would go
    // unused.
    if (!personal || Cvar_IntOf("cg_shadows") > 1) {
        R_LightEntity(entity);
    }
    const int32_t fog = (e.renderFlags & RF_NO_FOG) ? 0 : R_FogIndexForSprite(entity);
    if (!defaultGoreShader || defaultGoreGeneration != R_ShaderRegistryGeneration()) {
        defaultGoreShader = RE_RegisterShaderByName(DEFAULT_GORE_SHADER);
        defaultGoreGeneration = R_ShaderRegistryGeneration();
    }
    frameStore_t &store = CurrentStore();
    const bool fastNormals = Cvar_IntOf("r_vesk2fastnormals") != 0;

    std::vector<int32_t> order;
    V2_ModelOrder(*list, order);
    for (size_t k = 0; k < order.size(); ++k) {
        veskModel_t &model = list->slots[size_t(order[k])];
        if (model.instanceFlags & VESK_INSTANCE_NOBUILD) {
            continue;
        }
        const mdxmHeader_t *mesh = V2_MeshForHandle(model.meshHandle);
        const mdxaHeader_t *anim = V2_AnimForMesh(mesh);
        if (!anim) {
            continue;
        }
        walkContext_t w{};
        w.entity = entity;
        w.slot = &model;
        w.mesh = mesh;
        w.customShader = e.overrideShader ? R_GetShaderByHandle(e.overrideShader) : nullptr;
        if (!w.customShader) {
            int32_t skin = e.overrideSkin;
            if (!skin) {
                skin = model.renderSkin >= 1 && model.renderSkin < R_SkinCount() ? model.renderSkin
                                                                                  : model.overrideSkin;
            }
            w.skin = skin > 0 && skin < R_SkinCount() ? R_SkinForHandle(skin) : nullptr;
        }
        w.fog = fog;
        w.personal = personal;
        // A slot already evaluated for this scene time is reused, for example when another view
        // shows the same entity. Only the first slot in the order can take the origin-bolt root.
        if (model.evalTime != sceneTime &&
            !BuildSlot(*list, model, anim, k == 0 && haveOriginRoot ? &originRoot : nullptr, sceneTime)) {
            continue;
        }
        if (model.boneCache.size() != size_t(anim->numBones) + 1) {
            continue;  // never built
        }
        w.lod = R_ComputeSkeletalLod(e.radius * scale, mesh, e.origin, model.lodBias, &w.lodAtLimit,
                                     &w.lodBeyondLimit);
        w.fastNormals = fastNormals;
        w.store = &store;
        w.sceneTime = sceneTime;
        // Checked after the build, so an undrawn slot still has current bones and bolts, but
        // before CopyBones, so it uses no frame storage.
        if (model.instanceFlags & VESK_INSTANCE_NODRAW) {
            continue;
        }
        w.bones = CopyBones(store, model.boneCache);
        // When the bone store is full, the entity's remaining slots are dropped as well.
        if (!w.bones) {
            return;
        }
        if (model.sharedSetId) {
            w.goreSet = V2_FindSharedSet(model.sharedSetId);
            // The set no longer exists; clearing the id avoids a useless lookup next time.
            if (!w.goreSet) {
                model.sharedSetId = 0;
            }
        }
        if (model.rootSurface >= 0 && model.rootSurface < mesh->numSurfaces) {
            WalkSurfaces(w, model.rootSurface);
        }
    }
}

int32_t V2_GetSceneTime() {
    return tr.scene.time;
}

// Frees both stores, which invalidates every surface record and bone copy handed out. No draw list
// that refers to them may be drawn afterwards. Zeroing the gore handle forces it to be registered
// again.
void R_ClearSkeletalFrames() {
    for (frameStore_t &store : stores) {
        store = frameStore_t{};
    }
    smoothScratch.clear();
    smoothScratch.shrink_to_fit();
    defaultGoreShader = 0;
}

// [SECTION] back end

void RB_SkinSkeletalSurface(void *record) {
    // Appends one queued surface to the tess batch. A gore record skins only the vertices its
    // block lists and brings its own triangles and texture coordinates; any other record takes the
    // whole mesh surface.
    const auto *s = static_cast<const veskRenderSurface_t *>(record);
    const mdxmSurface_t *surface = s->surface;
    const mdxmVertex_t *vertexes = V2_SurfaceVertexes(surface);
    const int32_t *boneRefs = V2_SurfaceBoneReferences(surface);

    if (const veskGoreBlock_t *block = s->goreBlock) {
        const int32_t n = int32_t(block->source.size());
        const int32_t indexes = int32_t(block->triangles.size());
        RB_CheckOverflow(n, indexes);
        // Read after RB_CheckOverflow, so that indexes are based on whatever vertex count that
        // call leaves.
        const int32_t base = tess.vertexCount;
        for (int32_t i = 0; i < n; ++i) {
            // source maps the block's vertex i to a vertex of the mesh surface, so the mark is
            // skinned with the same bones and mode as the skin beneath it and follows it exactly.
            V2_SkinVertex(vertexes[block->source[size_t(i)]], boneRefs, s->boneCache, s->skinMode, tess.xyz[base + i],
                          tess.normal[base + i]);
            float st0 = block->texCoords[size_t(i) * 2], st1 = block->texCoords[size_t(i) * 2 + 1];
            if (s->texScale > 1) {
                // Scales around the texture centre: at scale 2, 0.5 stays put and 0.75 becomes
                // 1.0.
                st0 = (st0 - 0.5f) * s->texScale + 0.5f;
                st1 = (st1 - 0.5f) * s->texScale + 0.5f;
            }
            tess.texCoords[0][base + i][0] = st0;
            tess.texCoords[0][base + i][1] = st1;
            uint8_t *c = tess.vertexColors[base + i];
            c[0] = c[1] = c[2] = 255;
            // Alpha 0.5 gives 127. Values outside the open range 0 to 1 are written as fully
            // opaque.
            c[3] = s->alpha > 0 && s->alpha < 1 ? uint8_t(std::lround(s->alpha * 254.4f)) : 255;
        }
        for (int32_t i = 0; i < indexes; ++i) {
            tess.indexes[tess.indexCount++] = base + block->triangles[size_t(i)];
        }
        tess.vertexCount += n;
        return;
    }

    RB_CheckOverflow(surface->numVerts, surface->numTriangles * 3);
    const int32_t start = tess.vertexCount;
    const mdxmTriangle_t *triangles = V2_SurfaceTriangles(surface);
    for (int32_t i = 0; i < surface->numTriangles; ++i) {
        for (int k = 0; k < 3; ++k) {
            tess.indexes[tess.indexCount++] = start + triangles[i].indexes[k];
        }
    }
    const bool infrared = tess.shader && tess.shader == trShaders.infraredShader;
    uint8_t thermalAlpha = 255;
    if (infrared) {
        const renderEntityState_t *ent = rbScene.currentEntity;
        const float far = backEnd.scene.visionValue2;
        if (ent && ent != &rbScene.worldEntity) {
            const float d = Util_VectorDistance(s->origin, rbScene.viewOrigin);
            if (d > far) {
                // Fades out over 100 units past far: 25 units beyond gives 0.75 * 255, cut to 191,
                // and 100 or more gives 0. The clamp keeps the conversion to a byte from going
                // negative.
                thermalAlpha = uint8_t(255.0f * std::fmax(0.0f, 1.0f - (d - far) * 0.01f));
            }
        }
    }
    V2_SkinVertexes(vertexes, surface->numVerts, boneRefs, s->boneCache, s->skinMode, &tess.xyz[start],
                    &tess.normal[start]);
    const float *st = V2_SurfaceTexCoords(surface);
    for (int32_t i = 0; i < surface->numVerts; ++i) {
        tess.texCoords[0][start + i][0] = st[i * 2];
        tess.texCoords[0][start + i][1] = st[i * 2 + 1];
        if (infrared) {
            uint8_t *c = tess.vertexColors[start + i];
            c[0] = uint8_t((vertexes[i].packedWeights >> 30) + 1);
            c[1] = 255;
            c[3] = thermalAlpha;
        }
    }
    // Raised only at the end, since start and the writes above rely on the old count.
    tess.vertexCount += surface->numVerts;
}

// Must run before any SF_SKELETAL surface is drawn, as the back end finds the skinning function
// through this table entry.
void RB_InstallSkeletalSkinning() {
    RB_SurfaceTable[SF_SKELETAL] = RB_SkinSkeletalSurface;
}
