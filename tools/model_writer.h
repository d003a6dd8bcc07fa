// The model writer: MD3 models (surfaces of boxes, spheres or listed
// triangles, frames with per-frame offsets, tags) and MD4 models (the same
// surfaces, each vertex weighted to one bone whose matrix moves per frame),
// from a small description. The suite makes its model fixtures with it.
#pragma once

#include <array>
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
