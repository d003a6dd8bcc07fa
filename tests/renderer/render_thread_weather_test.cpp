// Weather and surface sprites with the render thread (r_smp 1) over the
// recording driver: the main thread renders a world whose floor grows blades
// under open sky with rain, snow and a fog veil, and meanwhile changes the
// weather with "r_we", the wind cvars and the sprite counts' print. Every GL
// call comes from the context's holder and every print of the render thread
// reaches the main thread. The suite also runs this under ThreadSanitizer
// (the RenderThread* tests of test.sh).
#include "tests/renderer/world_fixture.h"

#include "core/cmd.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/scene/tr_weather.h"
#include "renderer/tess/tr_tess.h"
#include "tests/renderer/scene_room.h"
#include "world/cm_public.h"

#include <string>
#include <vector>

namespace {

class RenderThreadWeatherTest : public WorldTest {
protected:
    void SetUp() override {
        maxPolys = 800;
        maxPolyVerts = 4000;
        WorldTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        WriteImage("textures/base/grey.tga", 8, 8, 120);
        WriteImage("textures/test/blade.tga", 8, 8, 250);
        WriteImage("gfx/world/rain.tga", 8, 8, 255);
        WriteImage("gfx/world/fog2.tga", 16, 16, 90);
        dir.write("base/shaders/garden.shader",
                  "textures/test/grass\n{\n\t{\n\t\tmap textures/base/grey\n\t}\n"
                  "\t{\n\t\tmap textures/test/blade\n\t\tsurfaceSprites vertical 6 20 12 600\n"
                  "\t\tssWind 1\n\t}\n}\n");
        StartRegistry();
        RB_InstallSurfaceSprites();
        mapDesc_t garden = SceneRoom();
        garden.shaders.push_back({"textures/test/grass", 0, 1});
        garden.shaders.push_back({"textures/common/outside", 0x200000, 0x10000});
        garden.brushes[0] = MapBox(-144, -144, -16, 144, 144, 0, 1);
        garden.brushes.push_back(MapBox(-128, -128, 0, 128, 128, 128, 2));
        const std::string bytes = MapWrite(garden).bytes;
        WriteMap("maps/garden.bsp", bytes);
        // Collision first, as the client loads a map: the renderer takes the
        // bytes the collision load kept.
        int32_t checksum = 0;
        CM_LoadMap("maps/garden.bsp", 1, &checksum);
        RE_LoadMainWorld("maps/garden.bsp");

        // The render thread from here on.
        R_FreeFrameBuffers();
        Cvar_SetForced("r_smp", "1");
        R_InitFrameBuffers();
        R_InitRenderThread();
        ASSERT_EQ(glConfig.renderThreadActive, 1);
        R_ClearSceneCounts();
        R_SceneCounts().previousTime = 0;
        RE_ResetScene();
        trScene = sceneFrontEnd_t{};
        Printed();
    }
    void TearDown() override {
        R_ClearWeather();
        CM_ClearAllMaps();
        RB_SurfaceSpriteHook = nullptr;
        for (const char *name : {"r_surfaceSprites", "r_windSpeed", "r_windGust", "r_windPointForce"}) {
            Cvar_SetForced(name, name == std::string("r_surfaceSprites") ? "1" : "0");
        }
        WorldTest::TearDown();
    }
    void Frame(int32_t time) {
        RE_BeginFrame(0);
        RE_ResetScene();
        sceneView_t view{};
        view.width = 640;
        view.height = 480;
        view.fovX = 90;
        view.fovY = 73.74f;
        view.viewOrigin[2] = 40;
        // Looking down +x and a little towards the floor.
        const float c = 0.9f, s = 0.43588989f;
        const float axis[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
        memcpy(view.viewAxis, axis, sizeof(axis));
        view.time = time;
        RE_RenderScene(&view);
        RE_FinishFrame(nullptr, nullptr);
    }
};

TEST_F(RenderThreadWeatherTest, WeatherAndSpritesDrawOnTheRenderThreadWhileTheMainThreadChangesThem) {
    constexpr int FRAMES = 120;
    Cvar_SetForced("r_surfaceSprites", "2");
    for (int n = 0; n < FRAMES; ++n) {
        Frame(1000 + n * 50);
        // The render thread now draws frame n.
        switch (n % 40) {
        case 0: Cmd_RunLine("r_we rain init 300"); break;
        case 5: Cmd_RunLine("r_we snow init 400"); break;
        case 10: Cmd_RunLine("r_we rain fog"); break;
        case 15: Cmd_RunLine("r_we snow wind ( 0 0 40 ) ( 20 0 0 ) ( 200 200 200 )"); break;
        case 20: Cmd_RunLine("r_we rain fog density 0.6"); break;
        case 30: Cmd_RunLine("r_we snow remove"); break;
        default: break;
        }
        Cvar_SetForced("r_windSpeed", std::to_string(n % 30).c_str());
        Cvar_SetForced("r_windGust", n % 2 ? "1" : "0");
        Cvar_SetForced("r_windPointForce", n % 3 ? "0.5" : "0");
    }
    R_WaitRenderThread();
    EXPECT_EQ(RecordingGl_WrongThreadCalls(), 0);
    EXPECT_TRUE(R_IsRaining()) << "the viewer stands in the open";
    EXPECT_GT(recordingGl.count("glDrawArrays"), FRAMES / 2) << "blades were drawn";
    EXPECT_GT(recordingGl.count("glBegin"), FRAMES) << "rain streaks and snow points were drawn";
    const std::string printed = Printed();
    size_t prints = 0;
    for (size_t at = printed.find("Surfacesprites Drawn: "); at != std::string::npos;
         at = printed.find("Surfacesprites Drawn: ", at + 1)) {
        ++prints;
    }
    EXPECT_GE(prints, size_t(FRAMES - 2)) << "the render thread's counts reached the main thread's print";
}

}  // namespace
