// Models: the registry of model records handed out as handles (MD3, MD4, the
// skeletal files and the world's inline models), the model-file cache that
// keeps processed file images across levels, the MD3 and MD4 file layouts
// and their readers, tags and bounds, and skins.
//
// [SECTION] file layouts  [SECTION] registry and cache  [SECTION] readers
// [SECTION] queries  [SECTION] skins
#pragma once

#include "core/shared.h"

#include <cstdint>

struct inlineModel_t;
struct renderShader_t;

// [SECTION] file layouts (little-endian, offsets from the structure's start)

constexpr int MD3_VERSION = 15;
constexpr int MD4_VERSION = 1;
constexpr int MD3_MAX_LODS = 3;
constexpr int SHADER_MAX_VERTEXES_PER_SURFACE = 1000;
constexpr int SHADER_MAX_INDEXES_PER_SURFACE = 6000;
constexpr int MD4_MAX_BONES = 128;
constexpr float MD3_XYZ_SCALE = 1.0f / 64.0f;

struct md3Frame_t {
    float bounds[2][3];
    float localOrigin[3];
    float radius;
    char name[16];
};
static_assert(sizeof(md3Frame_t) == 56, "MD3 frame");

struct md3Tag_t {
    char name[64];
    float origin[3];
    float axis[3][3];
};
static_assert(sizeof(md3Tag_t) == 112, "MD3 tag");

struct md3Shader_t {
    char name[64];
    int32_t shaderIndex;
};
static_assert(sizeof(md3Shader_t) == 68, "MD3 surface shader");

struct md3Triangle_t {
    int32_t indexes[3];
};

struct md3St_t {
    float st[2];
};

// A vertex of one frame: position in 1/64 units, normal as latitude and
// longitude bytes (each 0..255 for a full turn).
struct md3XyzNormal_t {
    int16_t xyz[3];
    int16_t normal;
};
static_assert(sizeof(md3XyzNormal_t) == 8, "MD3 vertex");

struct md3Surface_t {
    int32_t ident;  // the surface type once loaded
    char name[64];
    int32_t flags;
    int32_t numFrames;
    int32_t numShaders;
    int32_t numVerts;
    int32_t numTriangles;
    int32_t ofsTriangles;
    int32_t ofsShaders;
    int32_t ofsSt;
    int32_t ofsXyzNormals;
    int32_t ofsEnd;
};
static_assert(sizeof(md3Surface_t) == 108, "MD3 surface header");

struct md3Header_t {
    char ident[4];
    int32_t version;
    char name[64];
    int32_t flags;
    int32_t numFrames;
    int32_t numTags;
    int32_t numSurfaces;
    int32_t numSkins;
    int32_t ofsFrames;
    int32_t ofsTags;
    int32_t ofsSurfaces;
    int32_t ofsEnd;
};
static_assert(sizeof(md3Header_t) == 108, "MD3 header");

struct md4Weight_t {
    int32_t boneIndex;
    float boneWeight;
    float offset[3];
};

struct md4Vertex_t {
    float normal[3];
    float texCoords[2];
    int32_t numWeights;
    md4Weight_t weights[1];  // numWeights of them
};

struct md4Surface_t {
    int32_t ident;  // the surface type once loaded
    char name[64];
    char shader[64];
    int32_t shaderIndex;
    int32_t ofsHeader;  // back to the file start (negative)
    int32_t numVerts;
    int32_t ofsVerts;
    int32_t numTriangles;
    int32_t ofsTriangles;
    int32_t numBoneReferences;
    int32_t ofsBoneReferences;
    int32_t ofsEnd;
};
static_assert(sizeof(md4Surface_t) == 168, "MD4 surface header");

struct md4Lod_t {
    int32_t numSurfaces;
    int32_t ofsSurfaces;
    int32_t ofsEnd;
};

struct md4Header_t {
    char ident[4];
    int32_t version;
    char name[64];
    int32_t numFrames;
    int32_t numBones;
    int32_t ofsFrames;
    int32_t numLODs;
    int32_t ofsLODs;
    int32_t ofsEnd;
};
static_assert(sizeof(md4Header_t) == 96, "MD4 header");

// An MD4 frame: md3Frame_t's fields, then numBones matrices of float[3][4].
constexpr int MD4_FRAME_HEADER = 56;
constexpr int MD4_BONE_SIZE = 48;

// The surface types the readers write into a loaded surface's ident.
constexpr int32_t SF_MD3_SURFACE = 7;
constexpr int32_t SF_MD4_SURFACE = 8;

// [SECTION] registry and cache

enum modelType_t : int32_t {
    MOD_BAD = 0,
    MOD_INLINE = 1,
    MOD_MD3 = 2,
    MOD_MD4 = 3,
    MOD_SKELETAL_MESH = 4,
    MOD_SKELETAL_ANIMATION = 5,
};

constexpr int MAX_MOD_KNOWN = 1024;

struct renderModel_t {
    char name[64];
    modelType_t type;
    int32_t index;
    int32_t dataSize;
    inlineModel_t *inlineModel;
    md3Header_t *md3[MD3_MAX_LODS];
    md4Header_t *md4;
    void *skeletalMesh;
    void *skeletalAnimation;
    int32_t numLods;
    int32_t subMapInstance;
};

// Empties the table and the name hash and creates model 0 (bad).
void R_InitModels();
int32_t R_ModelCount();
// Null when the table is full; else a zeroed record with the next handle.
renderModel_t *R_AllocModel();
// The record of a handle, or model 0 outside 1..count-1.
renderModel_t *R_ModelForHandle(int32_t handle);
// Enters a record's name into the name hash.
void R_HashModelName(const char *name, const renderModel_t *model);
// The name hash's bucket: sum of lower-cased characters before the first '.'
// times (position + 119), '\' taken as '/', modulo 1024.
int32_t R_ModelNameBucket(const char *name);
// Export slot 2: a handle, 0 on failure.
int32_t RE_RegisterModel(const char *name, int32_t flags);

// The model-file cache: file images kept across levels in zone memory.
int32_t RE_RegisterModels_GetDiskFile(const char *name, void **buffer, int32_t *isCached);
void *RE_RegisterModels_Malloc(int32_t size, const char *name, int32_t *isCached, int32_t zoneTag);
void RE_RegisterModels_StoreShaderRequest(const char *name, const char *shaderName, const int32_t *shaderIndex);
void RE_RegisterModels_LevelLoadEnd();
void RE_RegisterModels_DumpNonPure(const char *mapName, int32_t mode);
int32_t RE_RegisterModels_CacheCount();
void RE_RegisterModels_Info_f();
void R_ListModels_f();

// [SECTION] readers

// 1 when the file image is a usable MD3 (checked against its length);
// otherwise 0 after a warning. Oversize surfaces are drop errors.
int32_t R_LoadMD3(renderModel_t *model, int32_t lod, const void *file, int32_t length, const char *name);
int32_t R_LoadMD4(renderModel_t *model, const void *file, int32_t length, const char *name);
// The checks of the readers on a file image, without registering anything:
// null when the image is usable, else what is wrong with it.
const char *R_CheckMD3(const void *file, int32_t length);
const char *R_CheckMD4(const void *file, int32_t length);

// [SECTION] queries

struct tagOrientation_t {
    float origin[3];
    float axis[3][3];
};

// Export slot 29: the tag between two frames; 0 with a cleared orientation
// when the model or either frame lacks it.
int32_t R_InterpolateTag(tagOrientation_t *out, int32_t handle, int32_t startFrame, int32_t endFrame, float fraction,
                         const char *tagName);
// Export slot 30.
void R_GetModelBounds(int32_t handle, float *mins, float *maxs);
// The bounds of an MD3 model's frame (clamped into its frame range).
void R_ModelFrameBounds(int32_t handle, int32_t frame, float *mins, float *maxs);

// [SECTION] skins

constexpr int MAX_SKINS = 1024;
constexpr int MAX_SKIN_SURFACES = 32;

struct skinSurfaceEntry_t {
    char name[64];
    renderShader_t *shader;
};

struct renderSkin_t {
    char name[256];
    int32_t numSurfaces;
    skinSurfaceEntry_t *surfaces[MAX_SKIN_SURFACES];
};

// Skin 0, "<default skin>", with one entry of the default shader.
void R_CreateDefaultSkin();
int32_t R_SkinCount();
// Export slot 3.
int32_t RE_RegisterSkin(const char *name);
int32_t RE_RegisterSkinVariation(const char *name, int32_t pairCount, const char *pairs);
renderSkin_t *R_SkinForHandle(int32_t handle);
// One token of a ".skin" file: quoted, or the run of printable characters up
// to a ','; comments skipped; "" at the end.
const char *R_ParseSkinToken(const char **text);
void R_ListSkins_f();
