// The shader registry over the recording driver and the command list: a
// game root whose files a test writes, the image registry and the built-in
// shaders started over it.
#pragma once

#include "core/cvar.h"
#include "core/hunk.h"
#include "renderer/shader/tr_shader.h"
#include "tests/renderer/backend_fixture.h"
#include "tests/renderer/image_files.h"
#include "tests/support/game_roots.h"
#include "tests/support/temp_dir.h"

#include <string>
#include <vector>

class ShaderRegistryTest : public BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        Services_StartHunk();
        Cvar_SetForced("r_picmip", "0");
        Cvar_SetForced("r_vertexLight", "0");
        Cvar_SetForced("r_detailtextures", "0");
        WriteImage("textures/base/wall.tga", 8, 8, 200);
        WriteImage("gfx/2d/pic.tga", 8, 8, 255);
        StartRegistry();
    }
    void TearDown() override {
        DiscardQueued();
        R_ClearShaders();
        R_DeleteAllImages();
        worldLightmaps = nullptr;
        worldLightmapCount = 0;
        dglActiveTextureARB = nullptr;
        BackEndTest::TearDown();
    }
    // What is queued names the shaders and images about to go (and what a
    // test drew may be gone already): it is dropped, not run.
    static void DiscardQueued() {
        if (backEndFrames[tr.smpFrame]) {
            backEndFrames[tr.smpFrame]->commands.used = 0;
        }
    }
    // A solid TGA of grey level `value` in the game folder.
    void WriteImage(const std::string &path, int w, int h, uint8_t value) {
        std::vector<uint8_t> pixels(size_t(w) * h * 4, value);
        dir.write("base/" + path, imagefiles::Tga(2, w, h, 32, 0x20, pixels));
    }
    // The file system, the images and the shaders from scratch.
    void StartRegistry() {
        DiscardQueued();
        R_ClearShaders();
        R_DeleteAllImages();
        GameRoots_StartOver(dir.file("base"));
        R_StartImages();
        R_SetupShaders();
        Printed();
    }
    // Gives the world `count` lightmaps.
    void LoadLightmaps(int count) {
        lightmaps.clear();
        const std::vector<uint8_t> pixels(8 * 8 * 4, 128);
        for (int i = 0; i < count; ++i) {
            const std::string name = "*lightmap" + std::to_string(i);
            lightmaps.push_back(R_CreateImage(name.c_str(), pixels.data(), 8, 8, 0, 0, 0, GL_CLAMP));
        }
        worldLightmaps = lightmaps.data();
        worldLightmapCount = count;
    }
    static void EnableMultitexture() {
        dglActiveTextureARB = [](GLenum) {};
    }
    TempDir dir;
    std::vector<textureImage_t *> lightmaps;
};
