// The model registry over a game root the test writes skeletal files into,
// the model lists of every module freed around each test, and a small
// two-bone model:
//   bones  "root" at the origin, "arm" (parent root) turning about (0 0 10),
//          "hand" (parent arm, skeleton flag 1) at (0 0 20);
//   frames 0 the base pose; 1 the root turned 90 about z and the arm 90 in
//          pitch; 2 the root moved 8 along x; 3 the arm turned 45 in roll;
//   surfaces "body" (box on root) with children "upper" (box on arm, a
//          quarter of it on root), "tag_hand" (a tag on arm at (0 0 20)),
//          "cap" (off, a box on hand); two levels of detail.
#pragma once

#include "renderer/model/tr_model.h"
#include "skeletal/vesk_local.h"
#include "skeletal/vesk_public.h"
#include "tests/renderer/shader_fixture.h"
#include "tools/model_writer.h"

#include <array>
#include <cmath>
#include <string>

class SkeletalTest : public ShaderRegistryTest {
protected:
    void SetUp() override {
        ShaderRegistryTest::SetUp();
        R_CreateDefaultSkin();
        R_InitModels();
        RE_RegisterModels_DumpNonPure("", 2);
        V2API_FreeModuleModels(VESK_MODULE_ALL);
        Cvar_SetForced("r_novesk2", "0");
        Cvar_SetForced("r_noservervesk2", "0");
        Printed();
    }
    void TearDown() override {
        V2API_FreeModuleModels(VESK_MODULE_ALL);
        RE_RegisterModels_DumpNonPure("", 2);
        ShaderRegistryTest::TearDown();
    }
    void Write(const std::string &path, const std::string &bytes) { dir.write("base/" + path, bytes); }
    // The mesh at `mesh` and its animation at the name the description gives.
    void WriteModel(const skeletalDesc_t &desc, const std::string &mesh) {
        Write(mesh, Model_WriteMDXM(desc, mesh));
        Write(desc.animName + ".vka", Model_WriteMDXA(desc, desc.animName));
    }

    static skeletalDesc_t TwoBones() {
        skeletalDesc_t d;
        d.animName = "models/arm/arm";
        d.frames = 4;
        d.lods = 2;
        d.bones = {{"root", -1, {0, 0, 0}, 0}, {"arm", 0, {0, 0, 10}, 0}, {"hand", 1, {0, 0, 20}, 1}};
        d.poses = {{0, 1, {0, 90, 0}, {0, 0, 0}},
                   {1, 1, {90, 0, 0}, {0, 0, 0}},
                   {0, 2, {0, 0, 0}, {8, 0, 0}},
                   {1, 3, {0, 0, 45}, {0, 0, 0}}};
        skeletalSurfaceDesc_t body{"body", "textures/base/wall", -1, 0, {}, {}};
        Model_AddSkinnedBox(body, {-4, -4, 0}, {4, 4, 10}, {{0, 1.0f}});
        skeletalSurfaceDesc_t upper{"upper", "plain", 0, 0, {}, {}};
        Model_AddSkinnedBox(upper, {-2, -2, 10}, {2, 2, 20}, {{0, 0.25f}, {1, 0.75f}});
        skeletalSurfaceDesc_t cap{"cap", "plain", 0, 2, {}, {}};
        Model_AddSkinnedBox(cap, {-1, -1, 20}, {1, 1, 22}, {{2, 1.0f}});
        d.surfaces = {body, upper, Model_TagSurface("tag_hand", 0, 1, {0, 0, 20}), cap};
        return d;
    }

    // The list of a handle (asserting it is there) and its slot.
    static veskModel_t &Slot(int32_t handle, int32_t slot) {
        veskModelList_t *list = V2_ListForHandle(handle);
        EXPECT_NE(list, nullptr);
        return list->slots.at(size_t(slot));
    }
};

// 3x4 matrices by rows, worked out here independently of the system's own.
using mat34_t = std::array<float, 12>;

inline mat34_t Mat34Identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
}

inline mat34_t Mat34Multiply(const mat34_t &a, const mat34_t &b) {
    mat34_t out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = c == 3 ? a[size_t(r * 4 + 3)] : 0.0f;
            for (int k = 0; k < 3; ++k) {
                sum += a[size_t(r * 4 + k)] * b[size_t(k * 4 + c)];
            }
            out[size_t(r * 4 + c)] = sum;
        }
    }
    return out;
}

inline mat34_t Mat34Lerp(const mat34_t &a, const mat34_t &b, float t) {
    mat34_t out;
    for (size_t i = 0; i < 12; ++i) {
        out[i] = (1 - t) * a[i] + t * b[i];
    }
    return out;
}

// Columns forward, left, up of (pitch, yaw, roll) in degrees.
inline mat34_t Mat34Axes(const std::array<float, 3> &angles) {
    const double d = M_PI / 180.0;
    const double sp = sin(angles[0] * d), cp = cos(angles[0] * d), sy = sin(angles[1] * d), cy = cos(angles[1] * d),
                 sr = sin(angles[2] * d), cr = cos(angles[2] * d);
    const double f[3] = {cp * cy, cp * sy, -sp};
    const double l[3] = {sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp};
    const double u[3] = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    mat34_t m{};
    for (int r = 0; r < 3; ++r) {
        m[size_t(r * 4 + 0)] = float(f[r]);
        m[size_t(r * 4 + 1)] = float(l[r]);
        m[size_t(r * 4 + 2)] = float(u[r]);
    }
    return m;
}

inline mat34_t Mat34Translation(float x, float y, float z) {
    mat34_t m = Mat34Identity();
    m[3] = x;
    m[7] = y;
    m[11] = z;
    return m;
}

// A turn about a pivot, then a move.
inline mat34_t Mat34TurnAbout(const std::array<float, 3> &angles, const std::array<float, 3> &pivot,
                              const std::array<float, 3> &move = {0, 0, 0}) {
    return Mat34Multiply(Mat34Translation(pivot[0] + move[0], pivot[1] + move[1], pivot[2] + move[2]),
                         Mat34Multiply(Mat34Axes(angles), Mat34Translation(-pivot[0], -pivot[1], -pivot[2])));
}

inline mat34_t Mat34Of(const veskMatrix_t &m) {
    mat34_t out;
    memcpy(out.data(), m.m, sizeof(m.m));
    return out;
}

inline std::string Mat34Text(const mat34_t &m) {
    std::string text;
    for (size_t i = 0; i < 12; ++i) {
        text += std::to_string(m[i]) + (i % 4 == 3 ? " | " : " ");
    }
    return text;
}

// Every component within `tolerance` (the packed poses keep translations in
// 1/64 units).
inline ::testing::AssertionResult Mat34Near(const mat34_t &got, const mat34_t &want, float tolerance = 0.02f) {
    for (size_t i = 0; i < 12; ++i) {
        if (!(std::fabs(got[i] - want[i]) <= tolerance)) {
            return ::testing::AssertionFailure() << "component " << i << "\n got  " << Mat34Text(got) << "\n want "
                                                 << Mat34Text(want);
        }
    }
    return ::testing::AssertionSuccess();
}
