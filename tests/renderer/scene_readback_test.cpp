// Scenes of a loaded room drawn on the real driver and read back: dynamic
// lights, decals and flares change the pixels they should.
#include "tests/renderer/renderer_fixture.h"

#include "renderer/scene/tr_marks.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/world/tr_world.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/scene_room.h"

#include <vector>

namespace {

class SceneReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override {
        const std::vector<uint8_t> grey(8 * 8 * 4, 160), white(8 * 8 * 4, 255);
        dir.write("base/textures/base/grey.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, grey));
        dir.write("base/white.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, white));
        dir.write("base/maps/room.bsp", MapWrite(SceneRoom()).bytes);
    }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        DrawToTheFrontBuffer();
        re->StartRegistration(&out);
        re->LoadWorld("maps/room.bsp");
        white = re->RegisterShaderByName("white");
    }
    void TearDown() override {
        Cvar_SetForced("r_flares", "0");
        WindowedRendererTest::TearDown();
    }
    // One frame of the room from the eye, with what `add` puts in the scene.
    template <typename F>
    std::vector<uint8_t> Frame(F &&add, int time = 100) {
        const float origin[3] = {0, 0, 40};
        float axis[3][3];
        Util_AxesIdentity(axis);
        return DrawScene(WindowView(origin, axis, time), add);
    }
    const uint8_t *At(const std::vector<uint8_t> &pixels, int x, int y) const { return RgbAt(pixels, x, y); }
    int32_t white = 0;
};

TEST_F(SceneReadbackTest, ADynamicLightBrightensTheWallNearItOnly) {
    if (Stopped()) {
        return;
    }
    const std::vector<uint8_t> plain = Frame([] {});
    // The light stands on the side of the room the world walk reaches first:
    // a wall shared by two leaves takes the lights of the first one.
    const float origin[3] = {120, 64, 40};
    const std::vector<uint8_t> lit = Frame([&] { re->AddSceneLight(origin, 60, 1, 0, 0); });
    // The wall point (128, 64, 40) is at (160, 240) on the screen.
    EXPECT_GT(int(At(lit, 160, 240)[0]), int(At(plain, 160, 240)[0]) + 20);
    EXPECT_NEAR(int(At(lit, 160, 240)[1]), int(At(plain, 160, 240)[1]), 3) << "a red light adds red only";
    EXPECT_NEAR(int(At(lit, 480, 240)[0]), int(At(plain, 480, 240)[0]), 2) << "the far side of the wall";
}

// A flare surface record as the world loader makes it.
struct testFlare_t {
    int32_t surfaceType = 10;
    float origin[3];
    float normal[3] = {-1, 0, 0};
    float colour[3] = {0, 1, 0};
};

TEST_F(SceneReadbackTest, AVisibleFlareGlowsAndAHiddenOrSwitchedOffOneDoesNot) {
    if (Stopped()) {
        return;
    }
    const struct {
        const char *name;
        const char *flares;
        float x;  // along the view; the wall stands at 128
        bool glows;
    } cases[] = {
        {"in front of the wall", "1", 100, true},
        {"behind the wall", "1", 200, false},
        {"switched off", "0", 100, false},
    };
    for (const auto &c : cases) {
        R_ResetFlares();
        Cvar_SetForced("r_flares", c.flares);
        const std::vector<uint8_t> room = Frame([] {});
        // The flares are drawn after the view's surfaces, over its depth.
        testFlare_t flare;
        Util_VectorSet(flare.origin, c.x, 0, 40);
        drawSurface_t list[1] = {{0, &flare.surfaceType}};
        backEnd.view = tr.viewParms;
        backEnd.scene.frameTime = 100;
        RB_DrawFlares(list, 1);
        dgl.glFinish();
        std::vector<uint8_t> after(room.size());
        dgl.glReadPixels(0, 0, out.videoWidth, out.videoHeight, GL_RGB, GL_UNSIGNED_BYTE, after.data());
        const int green = int(At(after, 320, 240)[1]) - int(At(room, 320, 240)[1]);
        if (c.glows) {
            EXPECT_GT(green, 40) << c.name;
            EXPECT_EQ(At(after, 320, 100)[1], At(room, 320, 100)[1]) << c.name << ": the glow stays near the flare";
        } else {
            EXPECT_EQ(green, 0) << c.name;
        }
    }
}

}  // namespace
