// Weather and surface sprites on the real driver, read back as a person
// would look at them: rain moves between two frames where the viewer stands
// in the open part of a room whose half ceiling is sky, and not under the
// roof; a floor whose shader grows blades shows them above the floor. The
// suite runs it under Xvfb with Mesa's software rasteriser; it skips without
// a display.
#include "tests/renderer/renderer_fixture.h"

#include "renderer/scene/tr_weather.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/scene_room.h"
#include "world/cm_public.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Solid(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r, pixels[i + 1] = g, pixels[i + 2] = b, pixels[i + 3] = 255;
    }
    return pixels;
}

class WeatherReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override {
        dir.write("base/textures/base/grey.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, Solid(90, 90, 90)));
        dir.write("base/env/test_rt.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, Solid(20, 40, 120)));
        for (const char *side : {"bk", "lf", "ft", "up", "dn"}) {
            dir.write(std::string("base/env/test_") + side + ".tga",
                      imagefiles::Tga(2, 8, 8, 32, 0x20, Solid(20, 40, 120)));
        }
        dir.write("base/gfx/world/rain.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, Solid(255, 255, 255)));
        dir.write("base/textures/test/blade.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, Solid(30, 250, 30)));
        dir.write("base/shaders/weather.shader",
                  "textures/test/sky\n{\n\tskyparms env/test 128 -\n\tsurfaceparm sky\n}\n"
                  "textures/test/grass\n{\n\t{\n\t\tmap textures/base/grey\n\t}\n"
                  "\t{\n\t\tmap textures/test/blade\n\t\tsurfaceSprites vertical 6 20 6 600\n\t}\n}\n");

        // The room of the scene tests, its ceiling over x < 0 open to the
        // sky, and that half filled with an invisible outside volume.
        mapDesc_t room = SceneRoom();
        room.shaders.push_back({"textures/test/sky", 0, 1});                  // 1
        room.shaders.push_back({"textures/common/outside", 0x200000, 0x10000});  // 2: nodraw
        room.shaders.push_back({"textures/test/grass", 0, 1});                // 3
        room.brushes[1] = MapBox(0, -144, 128, 144, 144, 144, 0);             // the roof
        room.brushes.push_back(MapBox(-144, -144, 128, 0, 144, 144, 1));     // the sky
        room.brushes.push_back(MapBox(-128, -128, 0, 0, 128, 128, 2));       // the open air
        dir.write("base/maps/weather.bsp", MapWrite(room).bytes);

        mapDesc_t garden = SceneRoom();
        garden.shaders.push_back({"textures/test/grass", 0, 1});
        garden.brushes[0] = MapBox(-144, -144, -16, 144, 144, 0, 1);  // the floor grows blades
        dir.write("base/maps/garden.bsp", MapWrite(garden).bytes);
    }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        DrawToTheFrontBuffer();
        Cvar_SetForced("r_picmip", "0");
    }
    void TearDown() override {
        if (!Stopped()) {
            R_ClearWeather();
            CM_ClearAllMaps();
            Cvar_SetForced("r_surfaceSprites", "1");
        }
        WindowedRendererTest::TearDown();
    }
    void Start(const char *map, bool smp) {
        Cvar_SetForced("r_smp", smp ? "1" : "0");
        re->StartRegistration(&out);
        ASSERT_TRUE(R_Registered());
        int32_t checksum = 0;
        CM_LoadMap(map, 1, &checksum);
        re->LoadWorld(map);
    }
    std::vector<uint8_t> Frame(float x, int32_t time, float pitchDown = 0) {
        const float origin[3] = {x, 0, 40};
        const float c = cosf(pitchDown), s = sinf(pitchDown);
        const float axis[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
        return DrawScene(WindowView(origin, axis, time), [] {});
    }
    // Pixels of the two read-backs that differ clearly.
    int Changed(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) const {
        int n = 0;
        for (size_t i = 0; i + 2 < a.size(); i += 3) {
            n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 60;
        }
        return n;
    }
    // Pixels strongly green: blades.
    int Green(const std::vector<uint8_t> &p) const {
        int n = 0;
        for (size_t i = 0; i + 2 < p.size(); i += 3) {
            n += p[i + 1] > 50 && p[i + 1] > p[i] + 30 && p[i + 1] > p[i + 2] + 30;
        }
        return n;
    }
};

TEST_F(WeatherReadbackTest, RainFallsInTheOpenAndNotUnderTheRoof) {
    if (Stopped()) {
        return;
    }
    Start("maps/weather.bsp", false);
    Cmd_RunLine("r_we rain init 1000");
    Cmd_RunLine("r_we rain alpha 1");

    // Under the roof: the rain never fades in, two frames look the same.
    int32_t time = 1000;
    for (int n = 0; n < 3; ++n) {
        Frame(64, time += 250);
    }
    const std::vector<uint8_t> roofed = Frame(64, time += 250);
    EXPECT_FALSE(R_IsRaining());
    EXPECT_EQ(Changed(roofed, Frame(64, time += 250)), 0) << "no rain under the roof";

    // In the open: once faded in, the drops move between frames.
    for (int n = 0; n < 6; ++n) {
        Frame(-64, time += 250);
    }
    EXPECT_TRUE(R_IsRaining());
    const std::vector<uint8_t> first = Frame(-64, time += 250);
    const std::vector<uint8_t> second = Frame(-64, time += 250);
    EXPECT_GT(Changed(first, second), 500) << "falling rain changes the picture";
}

TEST_F(WeatherReadbackTest, AFloorShaderGrowsBladesAboveTheFloor) {
    if (Stopped()) {
        return;
    }
    for (bool smp : {false, true}) {
        SCOPED_TRACE(smp ? "with the render thread" : "without the render thread");
        Start("maps/garden.bsp", smp);
        Cvar_SetForced("r_surfaceSprites", "0");
        const std::vector<uint8_t> bare = Frame(-100, 1000, 0.5f);
        EXPECT_EQ(Green(bare), 0);
        Cvar_SetForced("r_surfaceSprites", "1");
        const std::vector<uint8_t> grown = Frame(-100, 1100, 0.5f);
        EXPECT_GT(Green(grown), 2000) << "blades over the floor";
        // The blades stand on the floor: none over the wall's upper half.
        int high = 0;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < out.videoWidth; x += 4) {
                const uint8_t *p = RgbAt(grown, x, y);
                high += p[1] > 50 && p[1] > p[0] + 30 && p[1] > p[2] + 30;
            }
        }
        EXPECT_EQ(high, 0);
        re->Shutdown(1);
        CM_ClearAllMaps();
    }
}

}  // namespace
