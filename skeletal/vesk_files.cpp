// The skeletal mesh and animation readers and the accessors over their
// images. What the checks refuse is listed at the top of vesk_files.h.
//
// [SECTION] reading  [SECTION] mesh checks  [SECTION] animation checks
// [SECTION] readers  [SECTION] accessors
#include "skeletal/vesk_files.h"

#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "renderer/model/tr_model.h"
#include "renderer/model/tr_model_file.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstring>
#include <vector>

// [SECTION] reading

namespace {

template <typename T>
T Read(const uint8_t *base, int64_t offset) {
    return R_ModelFileRead<T>(base, offset);
}
// Takes offset, count, element size and end. Callers add up offsets in 64 bits, so that two large
// 32-bit values from a file cannot wrap before the test.
constexpr auto Fits = R_ModelFileFits;

// Looks through 64 bytes, so the field handed in must be at least that long.
bool NameEnds(const char *name) {
    return memchr(name, '\0', 64) != nullptr;
}

// The parent and child indexes of a tree of `count` nodes agree (every child
// names its parent back, every non-root is a child exactly once) and every
// node's parent chain ends at a root within `count` steps, so the child lists
// form a forest that any walk visits each node of at most once.
bool IsForest(const std::vector<int32_t> &parents, const std::vector<std::vector<int32_t>> &children) {
    const int32_t count = int32_t(parents.size());
    std::vector<int32_t> timesChild(size_t(count), 0);
    for (int32_t n = 0; n < count; ++n) {
        if (parents[size_t(n)] < -1 || parents[size_t(n)] >= count) {
            return false;
        }
        for (const int32_t c : children[size_t(n)]) {
            // The range tests come first because c then indexes both arrays. A child listed twice
            // raises its count to 2 and is refused.
            if (c < 0 || c >= count || parents[size_t(c)] != n || ++timesChild[size_t(c)] > 1) {
                return false;
            }
        }
    }
    for (int32_t n = 0; n < count; ++n) {
        // A node has a parent exactly when some list names it. With parents {-1, 0} and two empty
        // child lists, node 1 claims a parent that does not list it, and the tree is refused.
        if ((parents[size_t(n)] >= 0) != (timesChild[size_t(n)] == 1)) {
            return false;
        }
        int32_t at = n;
        for (int32_t steps = 0; at >= 0; ++steps) {
            // Two nodes that name each other as parent and child pass the tests above; only this
            // walk catches them. With 2 nodes a sound chain ends within 2 steps, so a third means
            // it goes round.
            if (steps > count) {
                return false;  // a cycle
            }
            at = parents[size_t(at)];
        }
    }
    return true;
}

// [SECTION] mesh checks

const char *CheckMeshSurface(const uint8_t *base, int64_t at, int64_t end, int32_t index, int32_t surfaces) {
    // Each test makes the next one possible: the surface header must lie in the file before its
    // counts are read, and the counts must be sane before they size the arrays. The result is null
    // when all is well, otherwise the rest of a sentence that begins with the file's name.
    if (!Fits(at, 1, sizeof(mdxmSurface_t), end)) {
        return "has a surface outside the file";
    }
    const auto surf = Read<mdxmSurface_t>(base, at);
    if (surf.thisSurfaceIndex != index || index >= surfaces) {
        return "has a surface whose index is not its place";
    }
    // Past the tesselator's limits is the readers' drop error after the
    // checks; here the counts only must not overflow.
    if (surf.numVerts < 0 || surf.numTriangles < 0 || surf.numBoneReferences < 0 || surf.numVerts > (1 << 20) ||
        surf.numTriangles > (1 << 20) || surf.numBoneReferences > 32) {
        // A vertex names its bone reference with 5 bits, 0 to 31, so no more than 32 references
        // could be reached.
        return "has a surface with a bad count";
    }
    // Vertexes, then one texture coordinate pair per vertex.
    if (!Fits(at + int64_t(surf.ofsVerts), surf.numVerts, sizeof(mdxmVertex_t) + 8, end)) {
        // A vertex takes 32 bytes and its coordinate pair 8, so 100 vertexes need 4000 bytes from
        // ofsVerts on.
        return "has vertexes outside the file";
    }
    if (!Fits(at + int64_t(surf.ofsTriangles), surf.numTriangles, sizeof(mdxmTriangle_t), end)) {
        return "has triangles outside the file";
    }
    if (!Fits(at + int64_t(surf.ofsBoneReferences), surf.numBoneReferences, 4, end)) {
        return "has bone references outside the file";
    }
    for (int32_t t = 0; t < surf.numTriangles; ++t) {
        const auto tri = Read<mdxmTriangle_t>(base, at + surf.ofsTriangles + int64_t(t) * 12);
        for (const int32_t v : tri.indexes) {
            if (v < 0 || v >= surf.numVerts) {
                return "has a triangle index outside its surface's vertexes";
            }
        }
    }
    for (int32_t v = 0; v < surf.numVerts; ++v) {
        const auto vertex = Read<mdxmVertex_t>(base, at + surf.ofsVerts + int64_t(v) * 32);
        int32_t slots[4];
        float weights[4];
        // Unpacks with the accessor the loaded mesh is read through, so that the check and later
        // users see the same slots.
        const int32_t count = V2_VertexWeights(&vertex, slots, weights);
        for (int32_t w = 0; w < count; ++w) {
            // With 3 references the slots 0 to 2 are good and 3 is refused; otherwise a lookup
            // would run past the reference list.
            if (slots[w] >= surf.numBoneReferences) {
                return "has a weight on a bone reference it does not have";
            }
        }
    }
    for (int32_t r = 0; r < surf.numBoneReferences; ++r) {
        // Only the lower bound can be tested here. The upper one depends on the animation's bone
        // count and is tested in R_LoadMDXM once that file is registered.
        if (Read<int32_t>(base, at + surf.ofsBoneReferences + int64_t(r) * 4) < 0) {
            return "has a negative bone reference";
        }
    }
    return nullptr;
}

}  // namespace

// Checks the whole image before anything follows its offsets, since the accessors below do no
// range checks on them. Returns null for a sound file, else the reason worded to follow the file's
// name.
const char *R_CheckMDXM(const void *file, int32_t length) {
    const auto *base = static_cast<const uint8_t *>(file);
    if (length < int32_t(sizeof(mdxmHeader_t))) {
        return "is too short for its header";
    }
    const auto h = Read<mdxmHeader_t>(base, 0);
    // Later code takes ofsEnd as the size to allocate and copy, so it must equal the bytes really
    // present.
    if (h.ofsEnd != length) {
        return "has a size that is not the file's";
    }
    const int64_t end = h.ofsEnd;
    if (!NameEnds(h.name) || !NameEnds(h.animName)) {
        return "has a name without its end";
    }
    if (h.numSurfaces < 0 || h.numSurfaces > VESK_MAX_SURFACES) {
        return "has a bad surface count";
    }
    if (h.numLODs < 1 || h.numLODs > VESK_MAX_LODS) {
        return "has a bad level-of-detail count";
    }
    constexpr int64_t TABLE = sizeof(mdxmHeader_t);
    if (!Fits(TABLE, h.numSurfaces, 4, end)) {
        return "has its hierarchy table outside the file";
    }
    std::vector<int32_t> parents(size_t(h.numSurfaces));
    std::vector<std::vector<int32_t>> children(size_t(h.numSurfaces));
    // The entries follow each other from the header's offset in surface
    // order; the table must say the same.
    int64_t next = h.ofsSurfHierarchy;
    for (int32_t s = 0; s < h.numSurfaces; ++s) {
        // Table offsets count from the end of the header, where the table itself begins, and not
        // from the start of the file.
        const int64_t at = TABLE + int64_t(Read<int32_t>(base, TABLE + int64_t(s) * 4));
        // Entries that had to follow one another cannot overlap, which matters because R_LoadMDXM
        // writes shader names and indexes into them.
        if (at != next) {
            return "has a hierarchy table that disagrees with its entries";
        }
        if (!Fits(at, 1, sizeof(mdxmHierarchyEntry_t), end)) {
            return "has a hierarchy entry outside the file";
        }
        const auto entry = Read<mdxmHierarchyEntry_t>(base, at);
        if (!NameEnds(entry.name)) {
            return "has a surface name without its end";
        }
        if (entry.numChildren < 0 || entry.numChildren > h.numSurfaces ||
            !Fits(at + int64_t(sizeof(entry)), entry.numChildren, 4, end)) {
            return "has a hierarchy entry whose children lie outside the file";
        }
        parents[size_t(s)] = entry.parentIndex;
        for (int32_t c = 0; c < entry.numChildren; ++c) {
            children[size_t(s)].push_back(Read<int32_t>(base, at + int64_t(sizeof(entry)) + int64_t(c) * 4));
        }
        // The child indexes sit right behind the entry, 4 bytes each, so an entry with two
        // children ends 8 bytes after its fixed part.
        next = at + int64_t(sizeof(entry)) + int64_t(entry.numChildren) * 4;
    }
    if (!IsForest(parents, children)) {
        return "has a surface hierarchy that is not a tree";
    }
    int64_t lodAt = h.ofsLODs;
    for (int32_t l = 0; l < h.numLODs; ++l) {
        // A level starts with the distance to the next level, followed by its own surface table.
        // The offsets in that table count from the table's start, 4 bytes into the level.
        if (!Fits(lodAt, 1, 4, end) || !Fits(lodAt + 4, h.numSurfaces, 4, end)) {
            return "has a level of detail outside the file";
        }
        for (int32_t s = 0; s < h.numSurfaces; ++s) {
            const int64_t at = lodAt + 4 + int64_t(Read<int32_t>(base, lodAt + 4 + int64_t(s) * 4));
            if (const char *why = CheckMeshSurface(base, at, end, s, h.numSurfaces)) {
                return why;
            }
        }
        const int32_t ofsNext = Read<int32_t>(base, lodAt);
        // The distance must be positive so the chain moves forward. The last level's value is not
        // tested, as no level is read after it.
        if (l + 1 < h.numLODs && ofsNext <= 0) {
            return "has a level of detail that does not lead on";
        }
        lodAt += ofsNext;
    }
    return nullptr;
}

// [SECTION] animation checks

const char *R_CheckMDXA(const void *file, int32_t length) {
    // Same approach as for meshes: bounds first, then contents, with null for a sound file. At
    // least one bone and one frame are required.
    const auto *base = static_cast<const uint8_t *>(file);
    if (length < int32_t(sizeof(mdxaHeader_t))) {
        return "is too short for its header";
    }
    const auto h = Read<mdxaHeader_t>(base, 0);
    if (h.ofsEnd != length) {
        return "has a size that is not the file's";
    }
    const int64_t end = h.ofsEnd;
    if (!NameEnds(h.name)) {
        return "has a name without its end";
    }
    if (h.numBones < 1 || h.numBones > VESK_MAX_BONES) {
        return "has a bone count outside 1 to 256";
    }
    if (h.numFrames < 1) {
        return "has no frames";
    }
    constexpr int64_t TABLE = sizeof(mdxaHeader_t);
    if (!Fits(TABLE, h.numBones, 4, end)) {
        return "has its bone table outside the file";
    }
    std::vector<int32_t> parents(size_t(h.numBones));
    std::vector<std::vector<int32_t>> children(size_t(h.numBones));
    for (int32_t b = 0; b < h.numBones; ++b) {
        // Offsets count from the end of the header. Unlike the mesh's surface entries, bones need
        // not follow one another in order.
        const int64_t at = TABLE + int64_t(Read<int32_t>(base, TABLE + int64_t(b) * 4));
        if (!Fits(at, 1, sizeof(mdxaBone_t), end)) {
            return "has a bone outside the file";
        }
        const auto bone = Read<mdxaBone_t>(base, at);
        if (!NameEnds(bone.name)) {
            return "has a bone name without its end";
        }
        if (bone.numChildren < 0 || bone.numChildren > h.numBones ||
            !Fits(at + int64_t(sizeof(bone)), bone.numChildren, 4, end)) {
            return "has a bone whose children lie outside the file";
        }
        // One NaN or infinity here would spread through each matrix product it enters.
        for (const float f : bone.basePose) {
            if (!std::isfinite(f)) {
                return "has a base pose that is not a number";
            }
        }
        parents[size_t(b)] = bone.parent;
        for (int32_t c = 0; c < bone.numChildren; ++c) {
            children[size_t(b)].push_back(Read<int32_t>(base, at + int64_t(sizeof(bone)) + int64_t(c) * 4));
        }
    }
    if (!IsForest(parents, children)) {
        return "has a skeleton that is not a tree";
    }
    // Three bytes per entry: the table need not end on a word.
    const int64_t entries = int64_t(h.numFrames) * h.numBones;
    // The product was formed in 64 bits, so a huge frame count cannot wrap. 10 frames of 5 bones
    // make 50 entries, or 150 bytes.
    if (h.ofsFrames < 0 || h.ofsFrames + entries * 3 > end) {
        return "has its frame table outside the file";
    }
    if (h.ofsCompBonePool < 0 || h.ofsCompBonePool > end) {
        return "has its bone pool outside the file";
    }
    // The pool is taken to run to the end of the file. The division drops a remainder too small
    // for a whole record, so an index into it is refused below.
    const int64_t pool = (end - h.ofsCompBonePool) / VESK_PACKED_BONE_SIZE;
    for (int64_t e = 0; e < entries; ++e) {
        const uint8_t *p = base + h.ofsFrames + e * 3;
        // Three bytes, lowest first: 1, 2, 0 give 1 + 2 * 256 = 513. The value is never negative,
        // so one comparison with the pool's size is enough.
        const int64_t index = int64_t(p[0]) | int64_t(p[1]) << 8 | int64_t(p[2]) << 16;
        if (index >= pool) {
            return "has a frame entry past its bone pool";
        }
    }
    return nullptr;
}

// [SECTION] readers

namespace {

const int32_t meshLightmaps[4] = {LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
const uint8_t meshStyles[4] = {0, 255, 255, 255};

// The largest bone index the mesh's surfaces refer to, -1 for none.
int32_t HighestBoneReference(const mdxmHeader_t *mesh) {
    // Starts at -1 so that a mesh without any references passes the comparison with the bone
    // count.
    int32_t highest = -1;
    for (int32_t l = 0; l < mesh->numLODs; ++l) {
        for (int32_t s = 0; s < mesh->numSurfaces; ++s) {
            const mdxmSurface_t *surf = V2_MeshLodSurface(mesh, l, s);
            const int32_t *refs = V2_SurfaceBoneReferences(surf);
            for (int32_t r = 0; r < surf->numBoneReferences; ++r) {
                highest = refs[r] > highest ? refs[r] : highest;
            }
        }
    }
    return highest;
}

}  // namespace

// Returns 1 on success and 0 when the model cannot be used. The order matters: the checks come
// before any offset is followed, the image must exist before the animation handle is stored in it,
// and the animation must be loaded before bone references can be compared with it.
int32_t R_LoadMDXM(renderModel_t *model, const void *file, int32_t length, const char *name, int32_t cached,
                   int32_t registerFlags) {
    // The version lies at byte 4, so 8 bytes are needed to read it. A shorter file falls through
    // to R_CheckMDXM, which refuses it for its length.
    if (length >= 8) {
        const int32_t version = Read<int32_t>(static_cast<const uint8_t *>(file), 4);
        if (version != MDXM_VERSION) {
            R_Printf(PRINT_WARNING, "R_LoadMDXM: %s has wrong version (%i should be %i)\n", name, version,
                     MDXM_VERSION);
            return 0;
        }
    }
    // A cached image passed these checks when it was first read.
    if (const char *why = cached ? nullptr : R_CheckMDXM(file, length)) {
        R_Printf(PRINT_WARNING, "R_LoadMDXM: %s %s\n", name, why);
        return 0;
    }
    const auto header = Read<mdxmHeader_t>(static_cast<const uint8_t *>(file), 0);
    // These loops follow the file's own offsets through V2_MeshLodSurface, so they may run only
    // after R_CheckMDXM has accepted the file.
    if (!cached) {
        // The limits of what the tesselator can draw end the level.
        for (int32_t l = 0; l < header.numLODs; ++l) {
            for (int32_t s = 0; s < header.numSurfaces; ++s) {
                const auto *surf = V2_MeshLodSurface(static_cast<const mdxmHeader_t *>(file), l, s);
                if (surf->numVerts > VESK_MAX_SURFACE_VERTEXES) {
                    R_Error(ERR_DROP, "R_LoadMDXM: %s has more than %i verts on a surface (%i)", name,
                            VESK_MAX_SURFACE_VERTEXES, surf->numVerts);
                }
                if (surf->numTriangles > VESK_MAX_SURFACE_TRIANGLES) {
                    R_Error(ERR_DROP, "R_LoadMDXM: %s has more than %i triangles on a surface (%i)", name,
                            VESK_MAX_SURFACE_TRIANGLES, surf->numTriangles);
                }
            }
        }
    }
    model->dataSize += header.ofsEnd;
    model->type = MOD_SKELETAL_MESH;
    int32_t fromCache = 0;
    auto *image = static_cast<uint8_t *>(RE_RegisterModels_Malloc(header.ofsEnd, name, &fromCache, TAG_MODEL_VKM));
    // When the allocator reports an image it already holds, copying the file would overwrite the
    // shader indexes and idents set in it earlier.
    if (!fromCache) {
        memcpy(image, file, size_t(header.ofsEnd));
    }
    auto *mesh = reinterpret_cast<mdxmHeader_t *>(image);
    model->skeletalMesh = mesh;

    char animName[MAX_QPATH + 16];
    // Flag 0x10 picks the other animation file: a mesh naming "a/b" loads "a/b_mp.vka" with it and
    // "a/b.vka" without. The extra 16 characters in the buffer leave room for the ending.
    snprintf(animName, sizeof(animName), (registerFlags & 0x10) ? "%s_mp.vka" : "%s.vka", mesh->animName);
    // Written for cached images as well, so the handle is the one from this registration. Handle 0
    // means that the animation could not be registered.
    mesh->animIndex = RE_RegisterModel(animName, 0);
    if (!mesh->animIndex) {
        R_Printf(PRINT_WARNING, "R_LoadMDXM: missing animation file %s for mesh %s\n", animName, mesh->name);
        // From here on the model has already been given its type and mesh, so a failure must take
        // both back.
        model->type = MOD_BAD;
        model->skeletalMesh = nullptr;
        return 0;
    }
    const mdxaHeader_t *anim = V2_AnimForHandle(mesh->animIndex);
    // Completes the check of bone references. Bones count from 0, so a highest reference of 52
    // needs an animation with at least 53 bones. A handle that is not a skeletal animation gives
    // null and fails too.
    if (!anim || HighestBoneReference(mesh) >= anim->numBones) {
        R_Printf(PRINT_WARNING, "R_LoadMDXM: %s refers to bones that %s does not have\n", name, animName);
        model->type = MOD_BAD;
        model->skeletalMesh = nullptr;
        return 0;
    }
    // Holds the index of the last level, not the number of levels: 3 levels give 2.
    model->numLods = header.numLODs - 1;
    if (fromCache) {
        return 1;
    }
    for (int32_t s = 0; s < mesh->numSurfaces; ++s) {
        auto *entry = const_cast<mdxmHierarchyEntry_t *>(V2_MeshSurfaceEntry(mesh, s));
        // Whatever index the file carried is discarded, since shader indexes only have meaning in
        // the running renderer.
        entry->shaderIndex = 0;
        // The checks above test the surface name but not this field, so its end is forced before
        // strchr and the shader lookup read it.
        entry->shader[sizeof(entry->shader) - 1] = '\0';
        // A name without a slash is not looked up, and its surface stays at index 0.
        if (strchr(entry->shader, '/')) {
            entry->shaderIndex = R_FindOrLoadShader(entry->shader, meshLightmaps, meshStyles, 1)->index;
            // Receives the address of the field inside the image as well as the name, not just the
            // index found.
            RE_RegisterModels_StoreShaderRequest(name, entry->shader, &entry->shaderIndex);
        }
    }
    for (int32_t l = 0; l < mesh->numLODs; ++l) {
        for (int32_t s = 0; s < mesh->numSurfaces; ++s) {
            // The renderer tells surface kinds apart by this leading value, so each surface of
            // each level needs it in place of the file's.
            const_cast<mdxmSurface_t *>(V2_MeshLodSurface(mesh, l, s))->ident = SF_VESK_SURFACE;
        }
    }
    return 1;
}

// Accepts or refuses the file like the mesh reader, but the image is kept exactly as read: nothing
// is patched in it and no other file is registered.
int32_t R_LoadMDXA(renderModel_t *model, const void *file, int32_t length, const char *name, int32_t cached) {
    if (length >= 8) {
        const int32_t version = Read<int32_t>(static_cast<const uint8_t *>(file), 4);
        if (version != MDXA_VERSION) {
            R_Printf(PRINT_WARNING, "R_LoadMDXA: %s has wrong version (%i should be %i)\n", name, version,
                     MDXA_VERSION);
            return 0;
        }
    }
    // Runs for cached images too, unlike the full check below. The length is tested first because
    // the whole header is read.
    if (length >= int32_t(sizeof(mdxaHeader_t)) &&
        Read<mdxaHeader_t>(static_cast<const uint8_t *>(file), 0).numFrames < 1) {
        R_Printf(PRINT_WARNING, "R_LoadMDXA: %s has no frames\n", name);
        return 0;
    }
    if (const char *why = cached ? nullptr : R_CheckMDXA(file, length)) {
        R_Printf(PRINT_WARNING, "R_LoadMDXA: %s %s\n", name, why);
        return 0;
    }
    const auto header = Read<mdxaHeader_t>(static_cast<const uint8_t *>(file), 0);
    model->type = MOD_SKELETAL_ANIMATION;
    model->dataSize += header.ofsEnd;
    int32_t fromCache = 0;
    auto *image = static_cast<uint8_t *>(RE_RegisterModels_Malloc(header.ofsEnd, name, &fromCache, TAG_MODEL_VKA));
    if (!fromCache) {
        // The size comes from the header, which R_CheckMDXA has matched against the file's length.
        memcpy(image, file, size_t(header.ofsEnd));
    }
    model->skeletalAnimation = image;
    return 1;
}

// [SECTION] accessors

const mdxmHierarchyEntry_t *V2_MeshSurfaceEntry(const mdxmHeader_t *mesh, int32_t surface) {
    // `surface` must lie within 0 and numSurfaces - 1; nothing here tests it.
    const auto *base = reinterpret_cast<const uint8_t *>(mesh);
    const auto *table = reinterpret_cast<const int32_t *>(base + sizeof(mdxmHeader_t));
    return reinterpret_cast<const mdxmHierarchyEntry_t *>(base + sizeof(mdxmHeader_t) + table[surface]);
}

const int32_t *V2_EntryChildren(const mdxmHierarchyEntry_t *entry) {
    return reinterpret_cast<const int32_t *>(entry + 1);
}

const mdxmSurface_t *V2_MeshLodSurface(const mdxmHeader_t *mesh, int32_t lod, int32_t surface) {
    // A level out of range is moved to the nearest one, so with 3 levels -1 reads level 0 and 5
    // reads level 2.
    lod = lod < 0 ? 0 : (lod >= mesh->numLODs ? mesh->numLODs - 1 : lod);
    const auto *at = reinterpret_cast<const uint8_t *>(mesh) + mesh->ofsLODs;
    for (int32_t l = 0; l < lod; ++l) {
        // Levels differ in size and have no table, so each is reached by adding up the distances
        // stored at the start of those before it.
        at += *reinterpret_cast<const int32_t *>(at);
    }
    const auto *table = reinterpret_cast<const int32_t *>(at + 4);
    return reinterpret_cast<const mdxmSurface_t *>(at + 4 + table[surface]);
}

const mdxmVertex_t *V2_SurfaceVertexes(const mdxmSurface_t *surface) {
    // Offsets in a surface count from the surface itself, so a surface pointer must point into the
    // whole image and not at a copy of its header.
    return reinterpret_cast<const mdxmVertex_t *>(reinterpret_cast<const uint8_t *>(surface) + surface->ofsVerts);
}

const float *V2_SurfaceTexCoords(const mdxmSurface_t *surface) {
    // The coordinates have no offset of their own: they begin right after the last vertex, two
    // floats per vertex in vertex order.
    return reinterpret_cast<const float *>(V2_SurfaceVertexes(surface) + surface->numVerts);
}

const mdxmTriangle_t *V2_SurfaceTriangles(const mdxmSurface_t *surface) {
    return reinterpret_cast<const mdxmTriangle_t *>(reinterpret_cast<const uint8_t *>(surface) +
                                                    surface->ofsTriangles);
}

const int32_t *V2_SurfaceBoneReferences(const mdxmSurface_t *surface) {
    return reinterpret_cast<const int32_t *>(reinterpret_cast<const uint8_t *>(surface) +
                                             surface->ofsBoneReferences);
}

const mdxaBone_t *V2_AnimBone(const mdxaHeader_t *anim, int32_t bone) {
    const auto *base = reinterpret_cast<const uint8_t *>(anim);
    const auto *table = reinterpret_cast<const int32_t *>(base + sizeof(mdxaHeader_t));
    return reinterpret_cast<const mdxaBone_t *>(base + sizeof(mdxaHeader_t) + table[bone]);
}

const int32_t *V2_BoneChildren(const mdxaBone_t *bone) {
    // Child indexes lie directly behind the bone's fixed part, so this too works only on a bone
    // inside its image.
    return reinterpret_cast<const int32_t *>(bone + 1);
}

int32_t V2_VertexWeights(const mdxmVertex_t *vertex, int32_t slots[4], float weights[4]) {
    const uint32_t packed = vertex->packedWeights;
    // The top two bits hold the count less one, giving 1 to 4 weights. Only that many elements of
    // `slots` and `weights` are filled; the others are left as they were.
    const int32_t count = int32_t(packed >> 30) + 1;
    float rest = 1.0f;
    for (int32_t w = 0; w < count; ++w) {
        // Slots are 5 bits each from bit 0 up. They index the surface's bone references, which in
        // turn give the bone.
        slots[w] = int32_t((packed >> (5 * w)) & 31);
        if (w + 1 < count) {
            // A stored weight has 10 bits: the low 8 in weightLow and the high 2 from bit 20 on. A
            // low byte of 255 with high bits 2 makes 767, or about 0.75.
            const uint32_t value = vertex->weightLow[w] | (((packed >> (20 + 2 * w)) & 3) << 8);
            weights[w] = float(value) / 1023.0f;
            rest -= weights[w];
        } else {
            // The last weight is not stored but is what the others leave, so the sum stays 1 apart
            // from rounding. A single weight is therefore 1.
            weights[w] = rest;
        }
    }
    return count;
}

// Turns 14 packed bytes into a 3x4 matrix stored by rows, with the position in elements 3, 7 and
// 11. The quaternion is not normalised, so the result is a pure rotation only as far as the stored
// one has unit length.
void V2_UnpackQuatBone(const uint8_t *packed, float out[12]) {
    uint16_t v[7];
    // Copied because a packed record need not be aligned for 16-bit reads.
    memcpy(v, packed, sizeof(v));
    // Maps the range onto about -2 to 2: 16383 gives -1, 32766 gives 0 and 49149 gives 1.
    const float w = float(v[0]) / 16383.0f - 2.0f;
    const float x = float(v[1]) / 16383.0f - 2.0f;
    const float y = float(v[2]) / 16383.0f - 2.0f;
    const float z = float(v[3]) / 16383.0f - 2.0f;
    out[0] = 1 - 2 * (y * y + z * z);
    out[1] = 2 * (x * y - w * z);
    out[2] = 2 * (x * z + w * y);
    // Positions have steps of 1/64 from -512 up: 32768 gives 0 and 32832 gives 1.
    out[3] = float(v[4]) / 64.0f - 512.0f;
    out[4] = 2 * (x * y + w * z);
    out[5] = 1 - 2 * (x * x + z * z);
    out[6] = 2 * (y * z - w * x);
    out[7] = float(v[5]) / 64.0f - 512.0f;
    out[8] = 2 * (x * z - w * y);
    out[9] = 2 * (y * z + w * x);
    out[10] = 1 - 2 * (x * x + y * y);
    out[11] = float(v[6]) / 64.0f - 512.0f;
}

int32_t V2_FrameBoneIndex(const mdxaHeader_t *anim, int32_t frame, int32_t bone) {
    // Entries are stored frame by frame: with 50 bones, frame 2 and bone 3 make entry 103, at byte
    // 309 of the table. Neither frame nor bone is checked, so the caller must keep both in range.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(anim) + anim->ofsFrames +
                       (int64_t(frame) * anim->numBones + bone) * 3;
    return int32_t(p[0]) | int32_t(p[1]) << 8 | int32_t(p[2]) << 16;
}

void V2_FrameBoneMatrix(const mdxaHeader_t *anim, int32_t frame, int32_t bone, float out[12]) {
    // Goes through the index table to the shared pool, so frames in which a bone has the same pose
    // can point at one record.
    const int32_t index = V2_FrameBoneIndex(anim, frame, bone);
    V2_UnpackQuatBone(reinterpret_cast<const uint8_t *>(anim) + anim->ofsCompBonePool +
                          int64_t(index) * VESK_PACKED_BONE_SIZE,
                      out);
}

const mdxmHeader_t *V2_MeshForHandle(int32_t handle) {
    const renderModel_t *model = R_ModelForHandle(handle);
    // A handle of another kind, or a mesh that R_LoadMDXM marked as bad, gives null, so callers
    // have to test the result.
    return model->type == MOD_SKELETAL_MESH ? static_cast<const mdxmHeader_t *>(model->skeletalMesh) : nullptr;
}

const mdxaHeader_t *V2_AnimForHandle(int32_t handle) {
    const renderModel_t *model = R_ModelForHandle(handle);
    return model->type == MOD_SKELETAL_ANIMATION ? static_cast<const mdxaHeader_t *>(model->skeletalAnimation)
                                                 : nullptr;
}

const mdxaHeader_t *V2_AnimForMesh(const mdxmHeader_t *mesh) {
    // Passes null through, so the result of V2_MeshForHandle can be given to it directly.
    return mesh ? V2_AnimForHandle(mesh->animIndex) : nullptr;
}
