// For the key, console and screen tests: a renderer behind the export table
// that records the 2D calls of a frame, and stand-ins for the user-interface
// and client-game modules that record the exports they are called with.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "vm/vm.h"
#include "tests/client/client_fixture.h"

// One call the client made of the renderer.
struct drawCall_t {
    std::string kind;  // "BeginFrame", "FinishFrame", "SetDrawColor", "Pic"
    float x = 0, y = 0, w = 0, h = 0, s1 = 0, t1 = 0, s2 = 0, t2 = 0;
    int32_t shader = 0;
    bool hasColour = false;  // SetDrawColor with a colour (not none)
    float colour[4] = {};
    int32_t frame = 0;       // BeginFrame's stereo frame
};

struct screenRecorder_t {
    std::vector<drawCall_t> calls;
    int32_t width = 640;
    int32_t height = 480;
    // Shader handles by name: each new name gets the next number from 10.
    std::map<std::string, int32_t> shaders;

    int count(const std::string &kind) const {
        int n = 0;
        for (const drawCall_t &c : calls) {
            n += c.kind == kind;
        }
        return n;
    }
    std::vector<drawCall_t> pics() const {
        std::vector<drawCall_t> out;
        for (const drawCall_t &c : calls) {
            if (c.kind == "Pic") {
                out.push_back(c);
            }
        }
        return out;
    }
    // The characters drawn with the character set, in order.
    std::string glyphs() const {
        std::string out;
        for (const drawCall_t &c : calls) {
            if (c.kind == "Pic" && c.shader == cls.charSetShader) {
                out += char(int(c.t1 * 16 + 0.5f) * 16 + int(c.s1 * 16 + 0.5f));
            }
        }
        return out;
    }
};

inline screenRecorder_t &ScreenRecorder() {
    static screenRecorder_t recorder;
    return recorder;
}

inline int32_t ScreenRecorder_Shader(const char *name) {
    auto &shaders = ScreenRecorder().shaders;
    auto it = shaders.find(name);
    if (it != shaders.end()) {
        return it->second;
    }
    const int32_t handle = 10 + int32_t(shaders.size());
    shaders[name] = handle;
    return handle;
}

inline rendererExports_t ScreenRecorderExports() {
    rendererExports_t table = RecordingRendererExports();
    table.StartRegistration = [](displayConfig_t *config) {
        config->videoWidth = ScreenRecorder().width;
        config->videoHeight = ScreenRecorder().height;
    };
    table.RegisterShaderByName = [](const char *name) { return ScreenRecorder_Shader(name); };
    table.RegisterShaderNoMipmaps = [](const char *name) { return ScreenRecorder_Shader(name); };
    table.BeginFrame = [](int32_t stereoFrame) {
        drawCall_t c;
        c.kind = "BeginFrame";
        c.frame = stereoFrame;
        ScreenRecorder().calls.push_back(c);
    };
    table.FinishFrame = [](int32_t *, int32_t *) {
        drawCall_t c;
        c.kind = "FinishFrame";
        ScreenRecorder().calls.push_back(c);
    };
    table.SetDrawColor = [](const float *rgba) {
        drawCall_t c;
        c.kind = "SetDrawColor";
        if (rgba) {
            c.hasColour = true;
            memcpy(c.colour, rgba, sizeof c.colour);
        }
        ScreenRecorder().calls.push_back(c);
    };
    table.DrawStretchedPic = [](float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                const float *rgba, int32_t shader) {
        drawCall_t c{"Pic", x, y, w, h, s1, t1, s2, t2, shader};
        c.hasColour = rgba != nullptr;
        ScreenRecorder().calls.push_back(c);
    };
    return table;
}

// A module stand-in: a native record whose entry point records every export
// call and answers from a table (0 for exports not in it). `during` runs
// inside a call, for modules that call back into the client.
struct moduleCall_t {
    int command;
    intptr_t args[3];
};
struct fakeModule_t;
inline fakeModule_t *&FakeModuleSlot(int which) {
    static fakeModule_t *slots[2];
    return slots[which];
}

struct fakeModule_t {
    fakeModule_t() = default;
    fakeModule_t(const fakeModule_t &) = delete;
    fakeModule_t &operator=(const fakeModule_t &) = delete;
    // The record lives in the case that made it: nothing may point at it
    // once the case is over (the client's module slots, the module host's
    // current and last module), or the next case calls into a dead frame.
    ~fakeModule_t() {
        if (uivm == &record) {
            uivm = nullptr;
        }
        if (cgvm == &record) {
            cgvm = nullptr;
        }
        for (int which : {0, 1}) {
            if (FakeModuleSlot(which) == this) {
                FakeModuleSlot(which) = nullptr;
            }
        }
        VM_Release(&record);
    }
    vm_t record{};
    std::vector<moduleCall_t> calls;
    std::map<int, intptr_t> results;
    void (*during)(int command) = nullptr;

    std::vector<std::string> callNames() const {
        std::vector<std::string> out;
        for (const moduleCall_t &c : calls) {
            out.push_back(std::to_string(c.command));
        }
        return out;
    }
    // "command a0 a1" of every call of that command.
    std::vector<std::string> callsOf(int command) const {
        std::vector<std::string> out;
        for (const moduleCall_t &c : calls) {
            if (c.command == command) {
                out.push_back(std::to_string(c.args[0]) + " " + std::to_string(c.args[1]));
            }
        }
        return out;
    }
};

template <int Which>
intptr_t FakeModule_Entry(int command, intptr_t a0, intptr_t a1, intptr_t a2, intptr_t, intptr_t, intptr_t,
                          intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                          intptr_t, intptr_t) {
    fakeModule_t *m = FakeModuleSlot(Which);
    m->calls.push_back(moduleCall_t{command, {a0, a1, a2}});
    if (m->during) {
        m->during(command);
    }
    auto it = m->results.find(command);
    return it == m->results.end() ? 0 : it->second;
}

// Installs the stand-in as uivm (Which 0) or cgvm (Which 1).
template <int Which>
void FakeModule_Install(fakeModule_t *m) {
    // The program's own handle: a stop path that releases the record closes
    // a library handle that stays valid.
    m->record.dllHandle = dlopen(nullptr, RTLD_NOW);
    m->record.entryPoint = FakeModule_Entry<Which>;
    snprintf(m->record.name, sizeof m->record.name, "%s", Which == 0 ? "fake_ui" : "fake_cgame");
    FakeModuleSlot(Which) = m;
    (Which == 0 ? uivm : cgvm) = &m->record;
}

// A started client drawing into the recorder, without modules.
class ScreenTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        Services_Once([] { Key_RegisterBindCommands(); });
        Key_ClearForTests();
        Con_ResetForTests();
        re = ScreenRecorderExports();
        ScreenRecorder() = screenRecorder_t{};
        startRenderer(640, 480);
        ScreenRecorder().calls.clear();
        print.take();
    }
    void TearDown() override {
        uivm = nullptr;
        cgvm = nullptr;
        cls.keyCatchers = 0;
        Key_ClearForTests();
        ClientTest::TearDown();
    }
    void startRenderer(int32_t width, int32_t height) {
        ScreenRecorder().width = width;
        ScreenRecorder().height = height;
        cls.rendererStarted = 1;
        CL_StartRendererMedia();
    }
};
