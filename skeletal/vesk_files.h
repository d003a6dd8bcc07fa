// Skeletal mesh ("2KVM") and animation ("2KVA", ".vka") files: their layouts,
// the readers the model registry hands them to, and accessors over a loaded
// image.
//
// A file image is checked whole when it is read; everything after that
// (bolts, the skeleton build, the renderer) reads the image through the
// accessors below without checking again. What the checks refuse:
// - a header size that is not the file's length, any offset or record outside
//   the file (64-bit arithmetic), negative counts, offsets not 4-byte aligned;
// - names without their terminating zero within 64 bytes;
// - a surface hierarchy or skeleton whose parent and child indexes are out of
//   range, disagree with each other or form a cycle; hierarchy entries that
//   are not laid out one after the other in surface order;
// - more than 256 bones (the skeleton evaluation's table), no bones at all;
// - a level-of-detail surface whose index is not its place in the table,
//   triangle indexes past its vertexes, weight slots past its bone
//   references, frame-table entries past the compressed-bone pool;
// - a mesh whose bone references name bones its animation file lacks.
// A refused file is a warning and a bad model. A surface of 1000 vertexes or
// more, or of 2000 triangles or more, cannot be drawn by the tesselator and is
// a drop error.
#pragma once

#include <cstdint>

struct renderModel_t;

constexpr int32_t MDXM_VERSION = 6;
constexpr int32_t MDXA_VERSION = 6;
constexpr int32_t VESK_MAX_BONES = 256;
constexpr int32_t VESK_MAX_LODS = 8;
constexpr int32_t VESK_MAX_SURFACES = 1024;
constexpr int32_t VESK_MAX_SURFACE_VERTEXES = 999;    // the tesselator holds fewer than 1000
constexpr int32_t VESK_MAX_SURFACE_TRIANGLES = 1999;  // and fewer than 6000 indexes
constexpr int32_t SF_VESK_SURFACE = 9;                // the renderer's skeletal surface type

// Hierarchy and surface-override flags.
constexpr uint32_t VESK_SURF_TAG = 0x1;       // a bolt point, never drawn
constexpr uint32_t VESK_SURF_OFF = 0x2;
constexpr uint32_t VESK_SURF_NODESCENDANTS = 0x100;
// Skeleton flag: kept by root-surface pruning with its parent.
constexpr uint32_t VESK_BONE_KEEP_WITH_PARENT = 0x1;

struct mdxmHeader_t {
    char ident[4];
    int32_t version;
    char name[64];
    char animName[64];  // without extension
    int32_t animIndex;  // the animation model's handle, written by the reader
    int32_t numBones;   // not read
    int32_t numLODs;
    int32_t ofsLODs;
    int32_t numSurfaces;
    int32_t ofsSurfHierarchy;
    int32_t ofsEnd;
};
static_assert(sizeof(mdxmHeader_t) == 164, "mesh header");

// Followed by numChildren int32 child indexes.
struct mdxmHierarchyEntry_t {
    char name[64];
    uint32_t flags;
    char shader[64];
    int32_t shaderIndex;  // written by the reader
    int32_t parentIndex;
    int32_t numChildren;
};
static_assert(sizeof(mdxmHierarchyEntry_t) == 144, "hierarchy entry");

struct mdxmSurface_t {
    int32_t ident;  // SF_VESK_SURFACE once read
    int32_t thisSurfaceIndex;
    int32_t ofsHeader;  // not read
    int32_t numVerts;
    int32_t ofsVerts;
    int32_t numTriangles;
    int32_t ofsTriangles;
    int32_t numBoneReferences;
    int32_t ofsBoneReferences;
    int32_t ofsEnd;
};
static_assert(sizeof(mdxmSurface_t) == 40, "mesh surface");

// Weights: bits 0-4, 5-9, 10-14, 15-19 of packedWeights are the bone-reference
// slots of weights 0 to 3, bits 20-27 the high two bits of each weight, bits
// 30-31 the weight count minus 1; weightLow holds the low eight bits. The
// last weight is not stored: it is 1 minus the others.
struct mdxmVertex_t {
    float normal[3];
    float position[3];
    uint32_t packedWeights;
    uint8_t weightLow[4];
};
static_assert(sizeof(mdxmVertex_t) == 32, "mesh vertex");

struct mdxmTriangle_t {
    int32_t indexes[3];
};

struct mdxaHeader_t {
    char ident[4];
    int32_t version;
    char name[64];
    int32_t unused;
    int32_t numFrames;
    int32_t ofsFrames;
    int32_t numBones;
    int32_t ofsCompBonePool;
    int32_t ofsSkel;  // not read: the bone offset table at 100 is
    int32_t ofsEnd;
};
static_assert(sizeof(mdxaHeader_t) == 100, "animation header");

// Followed by numChildren int32 child indexes.
struct mdxaBone_t {
    char name[64];
    uint32_t flags;
    int32_t parent;
    float basePose[12];  // 3x4 by rows
    float basePoseInverse[12];
    int32_t numChildren;
};
static_assert(sizeof(mdxaBone_t) == 172, "skeleton entry");

constexpr int32_t VESK_PACKED_BONE_SIZE = 14;

// The readers (the model registry calls them by the file's magic). `cached`
// is true for an image the model-file cache already prepared.
int32_t R_LoadMDXM(renderModel_t *model, const void *file, int32_t length, const char *name, int32_t cached,
                   int32_t registerFlags);
int32_t R_LoadMDXA(renderModel_t *model, const void *file, int32_t length, const char *name, int32_t cached);

// The structural checks alone: null when the image is usable, else what is
// wrong with it (the readers print it after the file name).
const char *R_CheckMDXM(const void *file, int32_t length);
const char *R_CheckMDXA(const void *file, int32_t length);

// Accessors over a checked image; indexes must be in range.
const mdxmHierarchyEntry_t *V2_MeshSurfaceEntry(const mdxmHeader_t *mesh, int32_t surface);
const int32_t *V2_EntryChildren(const mdxmHierarchyEntry_t *entry);
// The surface of a level of detail (clamped into the file's levels).
const mdxmSurface_t *V2_MeshLodSurface(const mdxmHeader_t *mesh, int32_t lod, int32_t surface);
const mdxmVertex_t *V2_SurfaceVertexes(const mdxmSurface_t *surface);
const float *V2_SurfaceTexCoords(const mdxmSurface_t *surface);  // s, t per vertex
const mdxmTriangle_t *V2_SurfaceTriangles(const mdxmSurface_t *surface);
const int32_t *V2_SurfaceBoneReferences(const mdxmSurface_t *surface);
const mdxaBone_t *V2_AnimBone(const mdxaHeader_t *anim, int32_t bone);
const int32_t *V2_BoneChildren(const mdxaBone_t *bone);

// A vertex's weights: returns the count (1 to 4) with each weight's bone
// reference slot and value.
int32_t V2_VertexWeights(const mdxmVertex_t *vertex, int32_t slots[4], float weights[4]);

// Seven little-endian uint16 (quaternion w x y z, translation x y z) to a 3x4
// matrix by rows.
void V2_UnpackQuatBone(const uint8_t *packed, float out[12]);
// The pose of a bone in a frame (both in range).
void V2_FrameBoneMatrix(const mdxaHeader_t *anim, int32_t frame, int32_t bone, float out[12]);
// The pool index of a frame's bone (the table's three bytes).
int32_t V2_FrameBoneIndex(const mdxaHeader_t *anim, int32_t frame, int32_t bone);

// The images of a registered model handle, null when it is not that kind.
const mdxmHeader_t *V2_MeshForHandle(int32_t handle);
const mdxaHeader_t *V2_AnimForHandle(int32_t handle);
// The animation of a registered mesh.
const mdxaHeader_t *V2_AnimForMesh(const mdxmHeader_t *mesh);
