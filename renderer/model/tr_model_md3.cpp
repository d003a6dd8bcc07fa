// The MD3 and MD4 readers. A file image is checked whole before anything of
// it is used: every offset and count against the file's length in 64-bit
// arithmetic, every structure 4-byte aligned (the drawing code reads the
// image as records), every triangle index below its surface's vertex count,
// every bone index below the bone count. A file that fails is a warning and a
// bad model. Surfaces past the tesselator's limits (1000 vertexes, 6000
// indexes) are drop errors.
#include "renderer/model/tr_model.h"
#include "renderer/model/tr_model_file.h"

#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_local.h"

#include <cstring>

namespace {

// Models have no lightmaps, so their shaders are looked up with none in all four slots.
const int32_t modelLightmaps[4] = {LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
const uint8_t modelStyles[4] = {0, 255, 255, 255};

// Frame and tag counts past any model a game ships, so that their products
// stay small.
constexpr int32_t MAX_MODEL_FRAMES = 4096;
// Together with the frame limit this bounds the largest tag table at 4096 x 256 x 112 = 117440512
// bytes.
constexpr int32_t MAX_MODEL_TAGS = 256;
constexpr int32_t MAX_MODEL_SURFACES = 256;

// Returns a copy, so the checks can run on a buffer of any alignment and leave it unchanged.
template <typename T>
T Read(const uint8_t *base, int64_t offset) {
    return R_ModelFileRead<T>(base, offset);
}
constexpr auto Fits = R_ModelFileFits;

int32_t RegisterModelShader(const char *name) {
    char bounded[64];
    Util_strncpyz(bounded, name, int(sizeof(bounded)));
    const renderShader_t *shader = R_FindOrLoadShader(bounded, modelLightmaps, modelStyles, 1);
    // A shader that could not be found is stored as handle 0, not as the index of the record that
    // stands for the failure.
    return shader->defaultShader ? 0 : shader->index;
}

// The header of a file for reader `reader` ("R_LoadMD3"), after the length,
// version and frame-count checks with their warnings; false when one fails.
template <typename H>
bool ReadHeader(const void *file, int32_t length, const char *reader, int32_t version, const char *name, H *out) {
    // The size is cast to a signed type so that a negative length fails here too. Unsigned
    // comparison would turn it into a huge number.
    if (length < int32_t(sizeof(H))) {
        R_Printf(PRINT_WARNING, "%s: %s is too short for its header\n", reader, name);
        return false;
    }
    *out = Read<H>(static_cast<const uint8_t *>(file), 0);
    // The version is tested only here. R_CheckMD3 and R_CheckMD4 do not look at it, so their
    // answer alone does not tell the right format.
    if (out->version != version) {
        R_Printf(PRINT_WARNING, "%s: %s has wrong version (%i should be %i)\n", reader, name, out->version, version);
        return false;
    }
    if (out->numFrames < 1) {
        R_Printf(PRINT_WARNING, "%s: %s has no frames\n", reader, name);
        return false;
    }
    return true;
}

// Surfaces past what the tesselator holds are drop errors (the MD4 reader
// shares the MD3 reader's texts).
void CheckSurfaceLimits(const char *name, int32_t verts, int32_t triangles) {
    if (verts > SHADER_MAX_VERTEXES_PER_SURFACE) {
        R_Error(ERR_DROP, "R_LoadMD3: %s has more than %i verts on a surface (%i)", name,
                SHADER_MAX_VERTEXES_PER_SURFACE, verts);
    }
    // Widened before the multiplication, so a large count cannot wrap below the limit. 2000
    // triangles give exactly 6000 indexes and pass, while 2001 give 6003 and do not.
    if (int64_t(triangles) * 3 > SHADER_MAX_INDEXES_PER_SURFACE) {
        R_Error(ERR_DROP, "R_LoadMD3: %s has more than %i triangles on a surface (%i)", name,
                SHADER_MAX_INDEXES_PER_SURFACE / 3, triangles);
    }
}

void LowerName(char *name, int size) {
    // Names in a file need not be terminated. Ending the field first keeps the loop inside it, at
    // the cost of the last character of a name that fills it. Only A to Z are changed.
    name[size - 1] = '\0';
    for (char *p = name; *p; ++p) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = char(*p - 'A' + 'a');
        }
    }
}

// The header of either format: the file holds it, its end lies inside the
// file and its frame count is sane; null when it does, else what is wrong.
template <typename H>
const char *CheckHeader(const uint8_t *base, int32_t length, H *out) {
    if (length < int32_t(sizeof(H))) {
        return "is too short for its header";
    }
    *out = Read<H>(base, 0);
    // The end may lie before the file's length, and the bytes after it are then ignored. Later
    // checks measure against this end, which is also the number of bytes the loaders copy.
    if (out->ofsEnd < int32_t(sizeof(H)) || out->ofsEnd > length) {
        return "has its end outside the file";
    }
    // The lower bound matters to drawing, which divides by the frame count. The upper bound limits
    // the size products computed from it.
    if (out->numFrames < 1 || out->numFrames > MAX_MODEL_FRAMES) {
        return "has a bad frame count";
    }
    return nullptr;
}

// Every index of `count` triangles at `offset` names one of `vertexes`.
bool TrianglesInRange(const uint8_t *base, int64_t offset, int32_t count, int32_t vertexes) {
    // The caller must already have checked that the triangles lie in the image. No triangles pass
    // with any vertex count, while a single triangle fails when there are no vertexes.
    for (int32_t t = 0; t < count; ++t) {
        const auto tri = Read<md3Triangle_t>(base, offset + int64_t(t) * 12);
        for (const int32_t index : tri.indexes) {
            if (index < 0 || index >= vertexes) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

const char *R_CheckMD3(const void *file, int32_t length) {
    const auto *base = static_cast<const uint8_t *>(file);
    md3Header_t h;
    // The checks run from the outside in: header, tables, each surface's header, then its data.
    // Nothing is read before the check that covers it, so their order must be kept.
    if (const char *why = CheckHeader(base, length, &h)) {
        return why;
    }
    const int64_t end = h.ofsEnd;
    if (!Fits(h.ofsFrames, h.numFrames, sizeof(md3Frame_t), end)) {
        return "has frames outside the file";
    }
    // Each frame has its own full set of tags, hence the product. The count is bounded before it
    // is multiplied.
    if (h.numTags < 0 || h.numTags > MAX_MODEL_TAGS ||
        !Fits(h.ofsTags, int64_t(h.numFrames) * h.numTags, sizeof(md3Tag_t), end)) {
        return "has tags outside the file";
    }
    if (h.numSurfaces < 0 || h.numSurfaces > MAX_MODEL_SURFACES) {
        return "has a bad surface count";
    }
    int64_t at = h.ofsSurfaces;
    for (int32_t s = 0; s < h.numSurfaces; ++s) {
        // Only the fixed header is checked here, as the surface's real length is not known until
        // that header has been read.
        if (!Fits(at, 1, sizeof(md3Surface_t), end)) {
            return "has a surface outside the file";
        }
        const auto surf = Read<md3Surface_t>(base, at);
        const int64_t surfEnd = at + int64_t(surf.ofsEnd);
        // An end of at least the header's size makes each step go forward. A zero or negative
        // ofsEnd would let the walk stand still or turn back.
        if (surf.ofsEnd < int32_t(sizeof(md3Surface_t)) || surfEnd > end) {
            return "has a surface whose end lies outside the file";
        }
        // Drawing picks frames by the header's count, so a surface with fewer frames would be read
        // past its vertexes.
        if (surf.numFrames != h.numFrames) {
            return "has a surface with another frame count";
        }
        if (surf.numVerts < 0 || surf.numTriangles < 0 || surf.numShaders < 0) {
            return "has a surface with a negative count";
        }
        // Counts past the tesselator's limits are refused after the checks,
        // with the loader's own errors; here they only must not overflow.
        if (surf.numVerts > (1 << 20) || surf.numTriangles > (1 << 20) || surf.numShaders > 256) {
            return "has a surface with a huge count";
        }
        // Offsets count from the surface's start and the data must end before the surface does,
        // not merely before the file does. Vertexes are stored once per frame, texture coordinates
        // once for all frames.
        if (!Fits(at + surf.ofsShaders, surf.numShaders, sizeof(md3Shader_t), surfEnd) ||
            !Fits(at + surf.ofsTriangles, surf.numTriangles, sizeof(md3Triangle_t), surfEnd) ||
            !Fits(at + surf.ofsSt, surf.numVerts, sizeof(md3St_t), surfEnd) ||
            !Fits(at + surf.ofsXyzNormals, int64_t(surf.numVerts) * surf.numFrames, sizeof(md3XyzNormal_t),
                  surfEnd)) {
            return "has surface data outside its surface";
        }
        // Comes after the range check above, because it reads the triangles. The tesselator adds
        // these indexes to its own base without testing them.
        if (!TrianglesInRange(base, at + surf.ofsTriangles, surf.numTriangles, surf.numVerts)) {
            return "has a triangle index outside its surface's vertexes";
        }
        // The next surface begins where this one ends, the same step the loader and the drawing
        // code take.
        at = surfEnd;
    }
    return nullptr;
}

int32_t R_LoadMD3(renderModel_t *model, int32_t lod, const void *file, int32_t length, const char *name) {
    md3Header_t header;
    if (!ReadHeader(file, length, "R_LoadMD3", MD3_VERSION, name, &header)) {
        return 0;
    }
    // Keeps the index into model->md3 valid. The model has not been changed at this point, nor by
    // the file check that follows.
    if (lod < 0 || lod >= MD3_MAX_LODS) {
        return 0;
    }
    // The check holds for a cached image too: preparing it changes only
    // surface types and shader handles.
    if (const char *why = R_CheckMD3(file, length)) {
        R_Printf(PRINT_WARNING, "R_LoadMD3: %s %s\n", name, why);
        return 0;
    }
    int32_t cached = 0;
    model->type = MOD_MD3;
    // Added up over calls, so a model with several levels of detail reports the size of all of
    // them.
    model->dataSize += header.ofsEnd;
    auto *image = static_cast<uint8_t *>(RE_RegisterModels_Malloc(header.ofsEnd, name, &cached, TAG_MODEL_MD3));
    model->md3[lod] = reinterpret_cast<md3Header_t *>(image);
    // A cached image was prepared when it was first loaded. Copying and preparing again would
    // repeat the work and the shader requests, so only the model's pointer is set.
    if (cached) {
        return 1;
    }
    // The preparation below writes into the image, so it works on this copy and leaves the
    // caller's buffer as it was.
    memcpy(image, file, size_t(header.ofsEnd));
    auto *surf = reinterpret_cast<md3Surface_t *>(image + header.ofsSurfaces);
    for (int32_t s = 0; s < header.numSurfaces; ++s) {
        // These limits are the tesselator's, far below those of R_CheckMD3. A surface of 1500
        // vertexes passes that check and is stopped here.
        CheckSurfaceLimits(name, surf->numVerts, surf->numTriangles);
        surf->ident = SF_MD3_SURFACE;
        LowerName(surf->name, int(sizeof(surf->name)));
        const size_t nameLength = strlen(surf->name);
        // The test looks only at the underscore, so any single last character is dropped with it.
        // The length test keeps a name such as "_1" from becoming empty.
        if (nameLength > 2 && surf->name[nameLength - 2] == '_') {
            surf->name[nameLength - 2] = '\0';  // a LOD's "head_1" is "head"
        }
        auto *shaders = reinterpret_cast<md3Shader_t *>(reinterpret_cast<uint8_t *>(surf) + surf->ofsShaders);
        for (int32_t i = 0; i < surf->numShaders; ++i) {
            // Terminated before the name is used as a string, since the file may fill all 64
            // bytes.
            shaders[i].name[sizeof(shaders[i].name) - 1] = '\0';
            shaders[i].shaderIndex = RegisterModelShader(shaders[i].name);
            // The cache is given the address of the handle inside the image as well as the name,
            // so the field must stay where it is while the image is kept.
            RE_RegisterModels_StoreShaderRequest(name, shaders[i].name, &shaders[i].shaderIndex);
        }
        surf = reinterpret_cast<md3Surface_t *>(reinterpret_cast<uint8_t *>(surf) + surf->ofsEnd);
    }
    return 1;
}

// The ranges are nested: levels of detail lie in the file, surfaces in their level, and triangles
// and vertexes in their surface. Each is held to the end of the one around it.
const char *R_CheckMD4(const void *file, int32_t length) {
    const auto *base = static_cast<const uint8_t *>(file);
    md4Header_t h;
    if (const char *why = CheckHeader(base, length, &h)) {
        return why;
    }
    const int64_t end = h.ofsEnd;
    // The skinning blends into a fixed array of MD4_MAX_BONES matrices. This also bounds the frame
    // size below, at 56 + 128 x 48 = 6200 bytes.
    if (h.numBones < 0 || h.numBones > MD4_MAX_BONES) {
        return "has more bones than the skinning can hold";
    }
    const int64_t frameSize = MD4_FRAME_HEADER + int64_t(MD4_BONE_SIZE) * h.numBones;
    if (!Fits(h.ofsFrames, h.numFrames, frameSize, end)) {
        return "has frames outside the file";
    }
    if (h.numLODs < 1 || h.numLODs > MD3_MAX_LODS) {
        return "has a bad level-of-detail count";
    }
    int64_t lodAt = h.ofsLODs;
    for (int32_t l = 0; l < h.numLODs; ++l) {
        if (!Fits(lodAt, 1, sizeof(md4Lod_t), end)) {
            return "has a level of detail outside the file";
        }
        const auto lod = Read<md4Lod_t>(base, lodAt);
        const int64_t lodEnd = lodAt + int64_t(lod.ofsEnd);
        // The end must lie past the level's own header, so the walk over the levels goes forward.
        // Surfaces are then held to lodEnd.
        if (lod.ofsEnd < int32_t(sizeof(md4Lod_t)) || lodEnd > end || lod.numSurfaces < 0 ||
            lod.numSurfaces > MAX_MODEL_SURFACES) {
            return "has a level of detail whose end or surface count is bad";
        }
        int64_t at = lodAt + lod.ofsSurfaces;
        for (int32_t s = 0; s < lod.numSurfaces; ++s) {
            if (!Fits(at, 1, sizeof(md4Surface_t), lodEnd)) {
                return "has a surface outside its level of detail";
            }
            const auto surf = Read<md4Surface_t>(base, at);
            const int64_t surfEnd = at + int64_t(surf.ofsEnd);
            if (surf.ofsEnd < int32_t(sizeof(md4Surface_t)) || surfEnd > lodEnd) {
                return "has a surface whose end lies outside its level of detail";
            }
            // The skinning is handed only the surface and finds the bones through this offset. A
            // surface at 300 must hold -300, or the frames would be read from the wrong place.
            if (at + int64_t(surf.ofsHeader) != 0) {
                return "has a surface that does not lead back to the file start";
            }
            if (surf.numVerts < 0 || surf.numTriangles < 0 || surf.numVerts > (1 << 20) ||
                surf.numTriangles > (1 << 20)) {
                return "has a surface with a bad count";
            }
            if (!Fits(at + surf.ofsTriangles, surf.numTriangles, sizeof(md3Triangle_t), surfEnd)) {
                return "has triangles outside their surface";
            }
            // Vertexes differ in length with their weight counts, so no single product covers
            // them. They are walked one by one, each checked before the next is located.
            int64_t v = at + surf.ofsVerts;
            for (int32_t i = 0; i < surf.numVerts; ++i) {
                constexpr int64_t VERTEX_HEAD = 24;  // normal, texture coordinates, weight count
                if (!Fits(v, 1, VERTEX_HEAD, surfEnd)) {
                    return "has a vertex outside its surface";
                }
                const int32_t weights = Read<int32_t>(base, v + 20);
                // The weight count is checked before it moves the position. A vertex with 3
                // weights takes 24 + 3 x 20 = 84 bytes, so the next begins at v + 84.
                if (weights < 0 || weights > MD4_MAX_BONES || !Fits(v + VERTEX_HEAD, weights, 20, surfEnd)) {
                    return "has a vertex whose weights lie outside its surface";
                }
                for (int32_t w = 0; w < weights; ++w) {
                    const int32_t bone = Read<int32_t>(base, v + VERTEX_HEAD + int64_t(w) * 20);
                    // In a file without bones every weight fails here, so such a file passes only
                    // if its vertexes have no weights.
                    if (bone < 0 || bone >= h.numBones) {
                        return "has a weight on a bone it does not have";
                    }
                }
                v += VERTEX_HEAD + int64_t(weights) * 20;
            }
            if (!TrianglesInRange(base, at + surf.ofsTriangles, surf.numTriangles, surf.numVerts)) {
                return "has a triangle index outside its surface's vertexes";
            }
            at = surfEnd;
        }
        // The levels follow one another by their own ends, so ofsLODs locates only the first.
        lodAt = lodEnd;
    }
    return nullptr;
}

int32_t R_LoadMD4(renderModel_t *model, const void *file, int32_t length, const char *name) {
    md4Header_t header;
    if (!ReadHeader(file, length, "R_LoadMD4", MD4_VERSION, name, &header)) {
        return 0;
    }
    // Done before the model is touched, so a refused file leaves the record as it was.
    if (const char *why = R_CheckMD4(file, length)) {
        R_Printf(PRINT_WARNING, "R_LoadMD4: %s %s\n", name, why);
        return 0;
    }
    model->dataSize += header.ofsEnd;
    model->type = MOD_MD4;
    int32_t cached = 0;
    auto *image = static_cast<uint8_t *>(RE_RegisterModels_Malloc(header.ofsEnd, name, &cached, TAG_MODEL_MD4));
    model->md4 = reinterpret_cast<md4Header_t *>(image);
    model->numLods = header.numLODs - 1;
    // As with MD3, a cached image is already prepared. The fields set above belong to the model
    // record, not the image, so they are filled in either way.
    if (cached) {
        return 1;
    }
    memcpy(image, file, size_t(header.ofsEnd));
    auto *lod = reinterpret_cast<md4Lod_t *>(image + header.ofsLODs);
    // All levels are prepared, not only the first, so that each surface in the image has its type
    // and shader handle.
    for (int32_t l = 0; l < header.numLODs; ++l) {
        auto *surf = reinterpret_cast<md4Surface_t *>(reinterpret_cast<uint8_t *>(lod) + lod->ofsSurfaces);
        for (int32_t s = 0; s < lod->numSurfaces; ++s) {
            CheckSurfaceLimits(name, surf->numVerts, surf->numTriangles);
            surf->ident = SF_MD4_SURFACE;
            // Unlike the MD3 reader, this one keeps a suffix such as "_1" in the surface name.
            LowerName(surf->name, int(sizeof(surf->name)));
            surf->shader[sizeof(surf->shader) - 1] = '\0';
            // An MD4 surface names exactly one shader, and drawing takes this handle directly
            // without looking at the entity's skin or custom shader.
            surf->shaderIndex = RegisterModelShader(surf->shader);
            RE_RegisterModels_StoreShaderRequest(name, surf->shader, &surf->shaderIndex);
            surf = reinterpret_cast<md4Surface_t *>(reinterpret_cast<uint8_t *>(surf) + surf->ofsEnd);
        }
        // The step uses the ofsEnd that R_CheckMD4 has verified. The preparation must not change
        // any offsets, since this walk and the drawing code depend on them.
        lod = reinterpret_cast<md4Lod_t *>(reinterpret_cast<uint8_t *>(lod) + lod->ofsEnd);
    }
    return 1;
}
