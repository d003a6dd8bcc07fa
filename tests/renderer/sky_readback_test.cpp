// A room whose ceiling is a sky shader, drawn on the real driver and read
// back looking up: the sky box's colour fills the ceiling, the scrolling
// cloud layer moves between two frames, and r_fastsky draws no box.
#include "tests/renderer/renderer_fixture.h"

#include "renderer/scene/tr_scene.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/scene_room.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class SkyReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override {
        const std::vector<uint8_t> grey(8 * 8 * 4, 160);
        dir.write("base/textures/base/grey.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, grey));
        // A blue box on every side, and clouds whose brightness ramps across
        // the texture: seen straight up, the cloud layer's coordinates vary
        // little over the screen, so its scrolling shows as a change of
        // brightness between two frames.
        std::vector<uint8_t> blue(8 * 8 * 4);
        for (size_t i = 0; i < blue.size(); i += 4) {
            blue[i] = 20, blue[i + 1] = 40, blue[i + 2] = 220, blue[i + 3] = 255;
        }
        for (const char *side : {"rt", "bk", "lf", "ft", "up", "dn"}) {
            dir.write(std::string("base/env/test_") + side + ".tga", imagefiles::Tga(2, 8, 8, 32, 0x20, blue));
        }
        std::vector<uint8_t> stripes(16 * 16 * 4);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const uint8_t v = uint8_t(x * 8);
                uint8_t *p = &stripes[size_t(y * 16 + x) * 4];
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        }
        dir.write("base/textures/test/clouds.tga", imagefiles::Tga(2, 16, 16, 32, 0x20, stripes));
        dir.write("base/shaders/sky.shader",
                  "textures/test/sky\n{\n\tskyparms env/test 128 -\n\t{\n\t\tmap textures/test/clouds\n"
                  "\t\tblendfunc add\n\t\ttcMod scroll 2 0\n\t}\n}\n");
        mapDesc_t room = SceneRoom();
        room.shaders.push_back({"textures/test/sky", 0, 1});
        room.brushes[1] = MapBox(-144, -144, 128, 144, 144, 144, 1);  // the ceiling
        dir.write("base/maps/sky.bsp", MapWrite(room).bytes);
    }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        DrawToTheFrontBuffer();
        re->StartRegistration(&out);
        re->LoadWorld("maps/sky.bsp");
    }
    void TearDown() override {
        Cvar_SetForced("r_fastsky", "0");
        WindowedRendererTest::TearDown();
    }
    // One frame looking straight up from the middle of the room.
    std::vector<uint8_t> Frame(int time) {
        const float origin[3] = {0, 0, 40};
        const float axis[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
        return DrawScene(WindowView(origin, axis, time), [] {});
    }
    const uint8_t *At(const std::vector<uint8_t> &pixels, int x, int y) const { return RgbAt(pixels, x, y); }
    // The share of a grid of points in the middle of the screen that are
    // mostly blue (the box, whatever the clouds add on top).
    double BlueShare(const std::vector<uint8_t> &pixels) const {
        int blue = 0, points = 0;
        for (int y = 140; y <= 340; y += 20) {
            for (int x = 220; x <= 420; x += 20) {
                const uint8_t *p = At(pixels, x, y);
                ++points;
                blue += p[2] > p[0] + 60 && p[2] > p[1] + 40;
            }
        }
        return double(blue) / points;
    }
};

TEST_F(SkyReadbackTest, TheCeilingShowsTheBoxAndTheCloudsMove) {
    if (Stopped()) {
        return;
    }
    const std::vector<uint8_t> first = Frame(100);
    EXPECT_GT(BlueShare(first), 0.9) << "the sky box's blue over the ceiling";
    const std::vector<uint8_t> later = Frame(350);
    EXPECT_GT(BlueShare(later), 0.9);
    // The ramp scrolls half its width between the frames.
    const int red0 = At(first, 320, 240)[0], red1 = At(later, 320, 240)[0];
    EXPECT_GT(std::abs(red1 - red0), 12) << "the cloud layer did not move: " << red0 << " then " << red1;

    Cvar_SetForced("r_fastsky", "1");
    EXPECT_LT(BlueShare(Frame(400)), 0.1) << "r_fastsky draws no box";
}

}  // namespace
