// The map writer's room drawn through the whole path on the real driver (the
// scene, the world walk, the sort, the draw-surface walk and the tesselator)
// and read back as a person would look at it: the wall ahead, the wall to
// the left and the floor below show their own textures' colours. The suite
// runs it under Xvfb with Mesa's software rasteriser; it skips without a
// display.
#include "tests/renderer/renderer_fixture.h"

#include "renderer/tess/tr_tess.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/world_fixture.h"

#include <vector>

namespace {

struct colour_t {
    int r, g, b;
};

class RoomReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override {
        // Floor green, walls of x red, walls of y blue.
        const struct {
            const char *name;
            uint8_t r, g, b;
        } textures[] = {{"floor", 0, 200, 0}, {"wallx", 200, 0, 0}, {"wally", 0, 0, 200}};
        for (const auto &t : textures) {
            std::vector<uint8_t> pixels(8 * 8 * 4);
            for (size_t i = 0; i < pixels.size(); i += 4) {
                pixels[i] = t.r;
                pixels[i + 1] = t.g;
                pixels[i + 2] = t.b;
                pixels[i + 3] = 255;
            }
            dir.write(std::string("base/textures/base/") + t.name + ".tga", imagefiles::Tga(2, 8, 8, 32, 0x20, pixels));
        }
        dir.write("base/maps/room.bsp", MapWrite(WriterRoom()).bytes);
    }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        DrawToTheFrontBuffer();
        Cvar_SetForced("r_picmip", "0");
    }
    // The renderer started with or without the render thread, the room loaded.
    void Start(bool smp) {
        Cvar_SetForced("r_smp", smp ? "1" : "0");
        re->StartRegistration(&out);
        ASSERT_TRUE(R_Registered());
        ASSERT_EQ(out.renderThreadActive, smp ? 1 : 0);
        re->LoadWorld("maps/room.bsp");
    }
    // One frame from the middle of the room looking at `yaw` degrees, read back.
    std::vector<uint8_t> DrawRoom(float yaw) {
        sceneView_t view{};
        view.width = out.videoWidth;
        view.height = out.videoHeight;
        view.fovX = 90;
        view.fovY = 73.74f;
        Util_VectorSet(view.viewOrigin, 128, 128, 64);
        const float angles[3] = {0, yaw, 0};
        Util_AxesFromAngles(angles, view.viewAxis);
        view.time = 1000;
        re->BeginFrame(0);
        re->RenderScene(&view);
        re->FinishFrame(nullptr, nullptr);
        return ReadWindow(GL_FRONT);
    }
    colour_t At(const std::vector<uint8_t> &pixels, int x, int y) const {
        const size_t i = (size_t(out.videoHeight - 1 - y) * out.videoWidth + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

}  // namespace

// With and without the render thread.
TEST_F(RoomReadbackTest, TheWallsAndTheFloorShowTheirOwnColours) {
    if (Stopped()) {
        return;
    }
    for (bool smp : {false, true}) {
        SCOPED_TRACE(smp ? "r_smp 1" : "r_smp 0");
        Start(smp);
        const std::vector<uint8_t> pixels = DrawRoom(0);
        const colour_t ahead = At(pixels, out.videoWidth / 2, out.videoHeight / 2);
        const colour_t floor = At(pixels, out.videoWidth / 2, out.videoHeight - 10);
        const colour_t ceiling = At(pixels, out.videoWidth / 2, 10);
        const colour_t left = At(DrawRoom(90), out.videoWidth / 2, out.videoHeight / 2);
        // Looking down +x the wall ahead (x = 256) is red, the floor and the
        // ceiling green; turned to +y the wall (y = 256) is blue.
        EXPECT_GT(ahead.r, 30);
        EXPECT_GT(ahead.r, 3 * (ahead.g + ahead.b)) << ahead.r << " " << ahead.g << " " << ahead.b;
        EXPECT_GT(left.b, 30);
        EXPECT_GT(left.b, 3 * (left.r + left.g)) << left.r << " " << left.g << " " << left.b;
        EXPECT_GT(floor.g, 30);
        EXPECT_GT(floor.g, 3 * (floor.r + floor.b)) << floor.r << " " << floor.g << " " << floor.b;
        EXPECT_GT(ceiling.g, 3 * (ceiling.r + ceiling.b)) << ceiling.r << " " << ceiling.g << " " << ceiling.b;
    }
}
