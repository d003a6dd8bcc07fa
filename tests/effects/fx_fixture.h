// The effects system over a game root of its own, a recording renderer table
// and a scripted client-game module: exports answer from the test's tables,
// the shared buffer is a plain array, and module addresses are host
// addresses of the test's own records.
#pragma once

#include "core/cvar.h"
#include "core/mathlib.h"
#include "effects/fx_export.h"
#include "effects/fx_groups.h"
#include "effects/fx_host.h"
#include "effects/fx_scheduler.h"
#include "effects/fx_services.h"
#include "modules/cgame_shared.h"
#include "tests/support/console_capture.h"
#include "tests/support/service_start.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One decal call kept by value: the vectors are copied out because the recorder only receives
// pointers to them.
struct fxDecalCall_t {
    int32_t shader;
    vec3_t origin;
    vec3_t direction;
    float orientation, r, g, b, a;
    float radius;
};

// SetUp assigns a fresh value before each test, which empties the lists, zeroes sharedBuffer and
// drops both callbacks, so a test installs module and bolt after SetUp has run.
struct fxRecording_t {
    std::map<std::string, int32_t> shaders;
    std::map<std::string, int32_t> models;
    std::vector<std::string> shaderOrder;
    std::vector<fxDecalCall_t> decals;
    std::vector<renderEntity_t> entities;
    std::vector<miniRefEntity_t> minis;  // a null close is recorded as reType -1
    std::vector<std::array<float, 7>> lights;
    std::vector<std::array<float, 4>> pics;  // x, y, w, h
    std::vector<int32_t> polyVertexCounts;
    std::vector<std::pair<int32_t, intptr_t>> moduleCalls;
    int32_t sharedBuffer[CG_SHARED_BUFFER_WORDS];
    std::function<intptr_t(int32_t, intptr_t)> module;  // answers a call; the default answers 0
    std::function<int32_t(int32_t model, int32_t bolt, float matrix[3][4])> bolt;  // null: no bolt
};

// The renderer and service tables hold plain function pointers with no object argument, so the
// recorders reach their state through this one shared object.
inline fxRecording_t fxRec;

inline int32_t FxRec_Shader(const char *name) {
    // The size is read before the insertion, so the first name gets 1 and the second 2; a repeated
    // name keeps its first handle.
    auto [it, added] = fxRec.shaders.emplace(name, int32_t(fxRec.shaders.size()) + 1);
    // Logs repeats too, so this list can grow longer than the map.
    fxRec.shaderOrder.push_back(name);
    return it->second;
}
inline int32_t FxRec_Model(const char *name) {
    // Numbered from 100 (first model 100, second 101), which keeps model handles apart from shader
    // handles while there are fewer than 100 shaders.
    auto [it, added] = fxRec.models.emplace(name, int32_t(fxRec.models.size()) + 100);
    return it->second;
}
inline void FxRec_Decal(int32_t shader, const float *origin, const float *direction, float orientation, float r,
                        float g, float b, float a, int32_t, float radius, int32_t) {
    fxDecalCall_t d{};
    d.shader = shader;
    memcpy(d.origin, origin, sizeof d.origin);
    memcpy(d.direction, direction, sizeof d.direction);
    d.orientation = orientation;
    d.r = r;
    d.g = g;
    d.b = b;
    d.a = a;
    d.radius = radius;
    fxRec.decals.push_back(d);
}
// Dereferences without a null check, unlike FxRec_Mini, which accepts null.
inline void FxRec_Entity(const renderEntity_t *e) {
    fxRec.entities.push_back(*e);
}
inline void FxRec_Mini(const miniRefEntity_t *e) {
    if (e) {
        fxRec.minis.push_back(*e);
    } else {
        // The close takes a slot in the same list, so its position among the entities is kept: two
        // entities and a close give three entries, the last with reType -1.
        miniRefEntity_t close{};
        close.reType = -1;
        fxRec.minis.push_back(close);
    }
}
inline void FxRec_Light(const float *o, float intensity, float r, float g, float b) {
    // Intensity sits at index 3, between the origin and the colour.
    fxRec.lights.push_back({o[0], o[1], o[2], intensity, r, g, b});
}
inline void FxRec_Pic(float x, float y, float w, float h, float, float, float, float, const float *, int32_t) {
    fxRec.pics.push_back({x, y, w, h});
}
inline void FxRec_Poly(int32_t, int32_t n, const polyVertex_t *, int32_t) {
    // Only the count is kept; the vertices themselves cannot be checked afterwards.
    fxRec.polyVertexCounts.push_back(n);
}

// Entries not assigned here stay null, so effects code that starts calling another renderer
// function needs a recorder added here.
inline rendererExports_t FxRec_Renderer() {
    rendererExports_t re{};
    re.RegisterShaderByName = FxRec_Shader;
    re.RegisterModel = FxRec_Model;
    re.AddDecalToScene = FxRec_Decal;
    re.AddRefEntityToScene = FxRec_Entity;
    re.AddMiniRefEntityToScene = FxRec_Mini;
    re.AddSceneLight = FxRec_Light;
    re.DrawStretchedPic = FxRec_Pic;
    re.AddPolyToScene = FxRec_Poly;
    return re;
}

// Has static storage because SetUp hands out its address and the services outlive a single test's
// fixture object.
inline rendererExports_t fxRecRenderer = FxRec_Renderer();

// The call is logged before it is answered, so a module callback already finds itself last in
// moduleCalls.
inline intptr_t FxRec_Call(int32_t command, intptr_t argument) {
    fxRec.moduleCalls.emplace_back(command, argument);
    return fxRec.module ? fxRec.module(command, argument) : 0;
}
inline int32_t *FxRec_Buffer() {
    return fxRec.sharedBuffer;
}
// The size is ignored and the address is cast straight back, so it must come from a real host
// pointer, as &camera does in SetUp.
inline void *FxRec_Memory(intptr_t address, int32_t) {
    return reinterpret_cast<void *>(address);
}
// Passes on only the model, bolt and matrix; with no callback set it returns 0 and leaves the
// matrix untouched.
inline int32_t FxRec_Bolt(intptr_t, int32_t model, int32_t bolt, float matrix[3][4], const vec3_t, const vec3_t,
                          int32_t, intptr_t, const vec3_t) {
    return fxRec.bolt ? fxRec.bolt(model, bolt, matrix) : 0;
}

class EffectsTest : public ::testing::Test {
protected:
    // Built on first use and shared by all tests in the process, so files one test writes are
    // still there for the next.
    static TempDir &Root() {
        static TempDir root;
        return root;
    }

    void SetUp() override {
        Services_Once([] {
            Root().write("base/effects/.keep", "");
            Services_StartWithRoot(Root().path().c_str());
        });
        Cvar_SetForced("developer", "1");
        // Must come before the reset below, which wipes anything this draws into fxRec.
        fxScheduler.DrawScreenSprites(1.0f, 1.0f);  // an earlier test's sprites
        fxRec = fxRecording_t{};
        fxServices_t services{};
        services.renderer = &fxRecRenderer;
        services.callModule = FxRec_Call;
        services.sharedBuffer = FxRec_Buffer;
        services.moduleMemory = FxRec_Memory;
        services.computeBoltMatrix = FxRec_Bolt;
        FX_SetServices(services);
        // Each test has its own fixture object, so the camera's address has to be handed over
        // again every time.
        FX_StartSystem(reinterpret_cast<intptr_t>(&camera));
        FX_ClearAll(true);
        Cvar_SetForced("fx_freeze", "0");
        Cvar_SetForced("fx_debug", "0");
        Cvar_SetForced("fx_countScale", "1");
        Cvar_SetForced("fx_nearCull", "0");
        memset(&camera, 0, sizeof camera);
        camera.axis[0][0] = 1.0f;  // looking along +x from the origin
        camera.axis[1][1] = 1.0f;
        camera.axis[2][2] = 1.0f;
        camera.fovX = camera.fovY = 90.0f;
        SetTable(0.5f);
        // The clock is left at 1016, 16 past the previous time; a test that wants time to advance
        // passes Frame() a larger value.
        FX_SetFrameTime(1000);
        FX_SetFrameTime(1016);
    }

    void TearDown() override {
        // Runs while camera still exists, since the member is destroyed with the fixture after
        // TearDown.
        FX_ClearAll(true);
        Cvar_SetForced("developer", "0");
    }

    // Every float of the shared random table at value, cursor 0.
    static void SetTable(float value) {
        util_randomTable.cursor = 0;
        for (float &v : util_randomTable.values) {
            v = value;
        }
    }

    // Writes base/effects/<name> (the name as the file system sees it).
    static void WriteEffect(const std::string &relative, const std::string &text) {
        // The path is taken from base/, so the caller supplies the effects/ folder and the
        // extension, as Register does.
        Root().write("base/" + relative, text);
    }

    // The file is written first so that registration can find it: "smoke" creates
    // base/effects/smoke.efx and is registered as plain "smoke".
    static effectId_t Register(const std::string &name, const std::string &text) {
        WriteEffect("effects/" + name + ".efx", text);
        return fxScheduler.RegisterEffectFile(name.c_str());
    }

    // A frame at time t: the host time, then the frame step.
    static void Frame(int32_t t) {
        FX_SetFrameTime(t);
        FX_RunFrame();
    }

    // The effects system holds this object's address, so a test moves the view by editing the
    // fields in place.
    fxCameraRecord_t camera{};
};
