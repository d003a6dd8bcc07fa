// The model writer: MD3 models (surfaces of boxes, spheres or listed
// triangles, frames with per-frame offsets, tags) and MD4 models (the same
// surfaces, each vertex weighted to one bone whose matrix moves per frame),
// from a small description. The suite makes its model fixtures with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct modelVertexDesc_t {
    std::array<float, 3> xyz{};
    std::array<float, 3> normal{0, 0, 1};
    std::array<float, 2> st{};
};

struct modelSurfaceDesc_t {
    std::string name;
    std::string shader;
    int bone = 0;  // MD4: the bone every vertex of the surface hangs on
    std::vector<modelVertexDesc_t> vertices;
    std::vector<std::array<int, 3>> triangles;
    std::vector<std::array<float, 3>> frameOffsets;  // per frame; missing frames do not move
};

struct modelTagDesc_t {
    std::string name;
    std::vector<std::array<float, 3>> origins;  // per frame
    std::vector<float> yaws;                    // per frame, degrees about +z
};

struct modelDesc_t {
    int frames = 1;
    int bones = 1;  // MD4
    std::vector<modelSurfaceDesc_t> surfaces;
    std::vector<modelTagDesc_t> tags;
};

// Appends the 12 triangles of an axial box (outward normals, texture
// coordinates 0..1 on each face).
void Model_AddBox(modelSurfaceDesc_t &surface, const std::array<float, 3> &mins, const std::array<float, 3> &maxs);
// Appends a latitude-longitude sphere of `segments` (at least 3) per half turn.
void Model_AddSphere(modelSurfaceDesc_t &surface, const std::array<float, 3> &centre, float radius, int segments);

// The position of a surface's vertex in a frame (its offset applied).
std::array<float, 3> Model_FramePosition(const modelSurfaceDesc_t &surface, int vertex, int frame);

// The file bytes.
std::string Model_WriteMD3(const modelDesc_t &desc, const std::string &name);
std::string Model_WriteMD4(const modelDesc_t &desc, const std::string &name);

// Reads a description (statements listed at the top of
// tools/model_writer_main.cpp); false with the line and the reason in `error`.
bool Model_ParseDescription(const std::string &text, modelDesc_t *out, std::string *error);

// Skeletal models: a skeleton of bones (each with a pivot in model space and
// per-frame poses that turn its part of the model about that pivot), and a
// mesh of surfaces in a hierarchy whose vertexes are weighted to bones, with
// as many levels of detail as asked (each a copy of the first). The mesh
// names the animation file without its extension.
struct skeletalBoneDesc_t {
    std::string name;
    int parent = -1;
    std::array<float, 3> pivot{};  // the base pose: identity rotation at this point
    uint32_t flags = 0;
};

// A bone's pose in one frame, relative to its parent's: a turn by the angles
// (pitch, yaw, roll in degrees, as the engine's axes) about the pivot, then
// a move by the offset. Bones without a pose in a frame keep the base pose.
struct skeletalPoseDesc_t {
    int bone = 0;
    int frame = 0;
    std::array<float, 3> angles{};
    std::array<float, 3> offset{};
};

struct skeletalVertexDesc_t {
    std::array<float, 3> xyz{};
    std::array<float, 3> normal{0, 0, 1};
    std::array<float, 2> st{};
    std::vector<std::pair<int, float>> weights;  // bone, weight (1 to 4 of them)
};

struct skeletalSurfaceDesc_t {
    std::string name;
    std::string shader;
    int parent = -1;
    uint32_t flags = 0;  // 1 tag surface, 2 off, 0x100 no descendants
    std::vector<skeletalVertexDesc_t> vertices;
    std::vector<std::array<int, 3>> triangles;
};

struct skeletalDesc_t {
    std::string animName = "models/test/skel";
    int frames = 1;
    int lods = 1;
    std::vector<skeletalBoneDesc_t> bones;
    std::vector<skeletalPoseDesc_t> poses;
    std::vector<skeletalSurfaceDesc_t> surfaces;
};

// Appends an axial box whose vertexes hang on the given weights.
void Model_AddSkinnedBox(skeletalSurfaceDesc_t &surface, const std::array<float, 3> &mins,
                         const std::array<float, 3> &maxs, const std::vector<std::pair<int, float>> &weights);
// A tag surface: three vertexes on `bone` whose frame is the identity at `origin`.
skeletalSurfaceDesc_t Model_TagSurface(const std::string &name, int parent, int bone,
                                       const std::array<float, 3> &origin);
// The 3x4 pose (by rows) the animation file stores for a bone in a frame,
// before packing.
std::array<float, 12> Model_SkeletalPose(const skeletalDesc_t &desc, int bone, int frame);

// The file bytes: the mesh ("2KVM") and the animation ("2KVA").
std::string Model_WriteMDXM(const skeletalDesc_t &desc, const std::string &name);
std::string Model_WriteMDXA(const skeletalDesc_t &desc, const std::string &name);

// Reads a skeletal description (statements listed at the top of
// tools/model_writer_main.cpp); false with the line and the reason in `error`.
bool Model_ParseSkeletalDescription(const std::string &text, skeletalDesc_t *out, std::string *error);
