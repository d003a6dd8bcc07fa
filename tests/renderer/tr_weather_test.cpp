// The weather over the recording GL driver: the "r_we" grammar and its
// bounds, fog veils and their image, rain that follows the viewer in and out
// of the open, snow drawn only in cells under open sky, and the queries the
// surface sprites read.
#include "tests/renderer/backend_fixture.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "renderer/scene/tr_weather.h"
#include "tests/renderer/image_files.h"
#include "tests/support/game_roots.h"
#include "tests/support/temp_dir.h"

#include <string>
#include <vector>

namespace {

// Open sky over x < 0; a roof over the rest.
int32_t HalfOpenContents(const vec3_t point, int32_t) {
    // The test is strict, so a point at exactly x = 0 already counts as roofed. The second
    // argument plays no part in the answer.
    return point[0] < 0 ? WEATHER_CONTENTS_OUTSIDE : 1;
}

class WeatherTest : public BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        Services_StartHunk();
        GameRoots_StartOver(dir.file("base"));
        // The hook is a global function pointer that the snow test overwrites. TearDown puts this
        // copy back, otherwise later tests would probe the sky through a function of this file.
        savedContents = ri.CM_ContentsAtPoint;
        R_ClearWeather();
        tr.worldLoaded = true;
        // A blank scene puts the eye at the origin. Its view then carries over from one Frame to
        // the next within a test.
        backEnd.scene = sceneState_t{};
        Util_AxesIdentity(backEnd.scene.viewAxis);
    }
    void TearDown() override {
        // The weather is cleared while the back-end fixture still stands, so this has to come
        // before BackEndTest::TearDown.
        R_ClearWeather();
        ri.CM_ContentsAtPoint = savedContents;
        tr.worldLoaded = false;
        BackEndTest::TearDown();
    }
    // A game root holding the fog layers' noise image.
    void WriteFogImage() {
        std::vector<uint8_t> pixels(16 * 16 * 4);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // The cast keeps the low eight bits: byte 6 is 222, and byte 7 would be 259 and
            // becomes 3. The pattern varies but is the same on each run.
            pixels[i] = uint8_t(i * 37);
        }
        dir.write("base/gfx/world/fog2.tga", imagefiles::Tga(2, 16, 16, 32, 0x20, pixels));
        GameRoots_StartOver(dir.file("base"));
    }
    // One weather frame of `msec` at the viewer's place with those contents.
    void Frame(int32_t msec, int32_t contents, const float origin[3] = nullptr) {
        // Without an origin the viewer stays where the last frame put it, so a test gives the
        // place once.
        if (origin) {
            Util_VectorAssign(origin, backEnd.scene.viewOrigin);
        }
        sceneState_t scene = backEnd.scene;
        R_WeatherFrontEnd(&scene);
        backEnd.scene = scene;
        // Contents and time are set after the front end's copy is taken back, so the caller's
        // values stand whatever the front end wrote to the scene.
        backEnd.scene.viewContents = contents;
        backEnd.scene.frameTime = msec;
        // Emptied after the front end has run, so the counts a test reads cover R_DrawWeather
        // alone.
        recordingGl.reset();
        R_DrawWeather();
    }
    static int Triangles() {
        // Three vertices make one triangle. Geometry sent through indexed draws, such as the fog
        // grid, is not counted here.
        return recordingGl.count("glVertex3fv") / 3;
    }
    int32_t (*savedContents)(const vec3_t, int32_t) = nullptr;
    TempDir dir;
};

TEST_F(WeatherTest, CommandsCreateTuneAndRemoveTheSystems) {
    R_WeatherCommand("snow init 1000 outside");
    weatherStatus_t s = R_WeatherStatus();
    ASSERT_TRUE(s.snow);
    EXPECT_EQ(s.snowParticles, 1000) << "the trailing word is ignored";
    EXPECT_EQ(s.snowEffects, 1) << "the built-in gust volume";
    R_WeatherCommand("snow outside");
    EXPECT_FLOAT_EQ(R_WeatherStatus().snowAlpha, 0.09f) << "taken by nothing";

    // The rows run in order on one shared state, so moving a row changes what it proves. "rain
    // fall ( -1 )" expects the -100 of the row before it, as a range one number short changes
    // nothing. "snow alpha 1" follows the removal and must not bring the snow back. The second
    // "debug wind" undoes the first.
    const struct {
        const char *command;
        bool (*check)(const weatherStatus_t &);
    } cases[] = {
        {"SNOW Alpha 0.5", [](const weatherStatus_t &w) { return w.snowAlpha == 0.5f; }},
        {"snow spread ( -100 -90 -50 ) ( 100 90 60 )",
         [](const weatherStatus_t &w) { return w.snowSpreadMin[1] == -90 && w.snowSpreadMax[2] == 60; }},
        {"snow velocity ( -1 -2 -3 ) ( 4 5 -6 )",
         [](const weatherStatus_t &w) { return w.snowVelocityMin[2] == -3 && w.snowVelocityMax[0] == 4; }},
        {"snow blowing duration 4", [](const weatherStatus_t &w) { return w.snowGustDuration == 4; }},
        {"snow blowing low 1", [](const weatherStatus_t &w) { return w.snowGustLow == 1; }},
        {"snow blowing velocity ( 10 20 )",
         [](const weatherStatus_t &w) { return w.snowGustForce[0] == 10 && w.snowGustForce[1] == 20; }},
        {"snow blowing size ( 1 2 3 )", [](const weatherStatus_t &w) { return w.snowGustSize[2] == 3; }},
        {"snow wind ( 0 0 0 ) ( 10 0 0 ) ( 100 100 100 )", [](const weatherStatus_t &w) { return w.snowEffects == 2; }},
        {"rain init -5", [](const weatherStatus_t &w) { return w.rain && w.rainParticles == 0; }},
        {"rain init abc", [](const weatherStatus_t &w) { return w.rain && w.rainParticles == 0; }},
        {"rain init 999999999", [](const weatherStatus_t &w) { return w.rainParticles == WEATHER_MAX_PARTICLES; }},
        {"rain init 20", [](const weatherStatus_t &w) { return w.rainParticles == 20 && w.rainAlpha == 0.1f; }},
        {"rain fall ( -100 -90 )", [](const weatherStatus_t &w) { return w.rainFall[0] == -100 && w.rainFall[1] == -90; }},
        {"rain fall ( -1 )", [](const weatherStatus_t &w) { return w.rainFall[0] == -100; }},
        {"rain spread ( 30 25 )",
         [](const weatherStatus_t &w) { return w.rainSpreadRadius == 30 && w.rainSpreadHeight == 25; }},
        {"rain height 7", [](const weatherStatus_t &w) { return w.rainHeight == 7; }},
        {"rain angle 2", [](const weatherStatus_t &w) { return w.rainTilt == 2; }},
        {"rain alpha 0.3", [](const weatherStatus_t &w) { return w.rainAlpha == 0.3f; }},
        {"snow remove", [](const weatherStatus_t &w) { return !w.snow && w.rain; }},
        {"snow alpha 1", [](const weatherStatus_t &w) { return !w.snow; }},
        {"debug wind", [](const weatherStatus_t &w) { return w.debugWind; }},
        {"debug wind", [](const weatherStatus_t &w) { return !w.debugWind; }},
        {"nonsense words", [](const weatherStatus_t &w) { return w.rain && w.rainParticles == 20; }},
        {"rain remove", [](const weatherStatus_t &w) { return !w.rain; }},
    };
    for (const auto &c : cases) {
        R_WeatherCommand(c.command);
        EXPECT_TRUE(c.check(R_WeatherStatus())) << c.command;
    }
    // The last row removed the rain, so the call has to answer before it stores anything through
    // the null pointer.
    EXPECT_FALSE(R_WeatherWindSpeed(nullptr)) << "no rain: no wind speed";

    // "exec" runs console text at once; the console command joins its words.
    R_WeatherCommand("exec set weatherExecTest 7");
    EXPECT_EQ(Cvar_IntOf("weatherExecTest"), 7);
    Cmd_RunLine("r_we rain init 30");
    EXPECT_EQ(R_WeatherStatus().rainParticles, 30);
    float speed = 0;
    ASSERT_TRUE(R_WeatherWindSpeed(&speed));
    // The table had set the tilt to 2, which would give 150. Removing the rain dropped that, and
    // the new rain starts again at 1.
    EXPECT_FLOAT_EQ(speed, 75.0f) << "the tilt of 1 times 75";
}

TEST_F(WeatherTest, FogVeilsTakeTheirDensityAndNeedTheirImage) {
    R_WeatherCommand("rain init 10");
    try {
        R_WeatherCommand("rain fog");
        // Reached only if the command returns normally. The catch, unlike a bare check that
        // something was thrown, lets the level and text be compared.
        ADD_FAILURE() << "no error without the image";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, 1);
        EXPECT_EQ(e.text, "Could not load gfx/world/fog2");
    }
    // The next step depends on this: with a leftover veil, the first density command below would
    // tune it instead of making a new one.
    EXPECT_EQ(R_WeatherStatus().rainEffects, 0) << "nothing half made stays behind";

    WriteFogImage();
    // The same line does two things. With no veil it creates one at the default density of 0.3;
    // with a veil present it sets the density to 0.5.
    R_WeatherCommand("rain fog density 0.5");
    weatherStatus_t s = R_WeatherStatus();
    EXPECT_EQ(s.rainEffects, 1);
    EXPECT_FLOAT_EQ(s.fogDensity, 0.3f) << "a new veil; the rest of the line is ignored";
    R_WeatherCommand("rain fog density 0.5");
    s = R_WeatherStatus();
    EXPECT_EQ(s.rainEffects, 1) << "the veil took the words";
    EXPECT_FLOAT_EQ(s.fogDensity, 0.5f);

    // Outside the veil fades in and draws its grid; texturing ends on.
    const float origin[3] = {0, 0, 0};
    Frame(500, WEATHER_CONTENTS_OUTSIDE, origin);
    // 500 ms of a two-second fade: 500 / 2000 = 0.25.
    EXPECT_FLOAT_EQ(R_WeatherStatus().fogVisibility, 0.25f);
    EXPECT_EQ(recordingGl.drawnIndexCounts, std::vector<int>{3364});
    unsigned lastTexturing = 0;
    for (unsigned flag : recordingGl.stateFlags) {
        // The mask drops the top bit, which tells the two kinds of state change apart, so both
        // match. Comparing the last match with the bare enum then demands that the bit is clear.
        // With no match the value stays 0 and the check fails.
        if ((flag & 0x7FFFFFFFu) == GL_TEXTURE_2D) {
            lastTexturing = flag;
        }
    }
    EXPECT_EQ(lastTexturing, unsigned(GL_TEXTURE_2D));
    // One triangle for each of the 10 drops.
    EXPECT_EQ(Triangles(), 10);
}

TEST_F(WeatherTest, RainFollowsTheViewerInAndOutOfTheOpen) {
    R_WeatherCommand("rain init 100");
    const float origin[3] = {0, 0, 0};
    Frame(500, 0, origin);
    EXPECT_FALSE(R_IsRaining());
    EXPECT_EQ(Triangles(), 0) << "indoors from the start: nothing";

    for (int n = 1; n <= 5; ++n) {
        Frame(500, WEATHER_CONTENTS_OUTSIDE);
        EXPECT_TRUE(R_IsRaining());
        // The steps are 0.25, 0.5, 0.75 and 1.0; the fifth frame checks that the fade stops at 1.
        EXPECT_FLOAT_EQ(R_WeatherStatus().rainFade, n < 4 ? 0.25f * float(n) : 1.0f) << "in over two seconds";
        // The count is full from the first frame at a quarter fade, so fading does not thin out
        // the drops.
        EXPECT_EQ(Triangles(), 100) << "one streak a drop";
    }
    // A frame that drew no world scene (a menu, a loading picture) gets no
    // weather from an earlier frame's view.
    ++tr.frameCount;
    // Both counters move to a new frame by hand and R_WeatherFrontEnd is not run for it. Frame()
    // would prepare a scene and defeat the check.
    backEnd.frameCount = tr.frameCount;
    // Without this the 100 triangles of the frame before would still be counted.
    recordingGl.reset();
    R_DrawWeather();
    EXPECT_EQ(Triangles(), 0);
    Frame(500, WEATHER_CONTENTS_OUTSIDE | WEATHER_CONTENTS_WATER);
    EXPECT_FALSE(R_IsRaining()) << "not under water";
    // Under the roof the rain fades out over two seconds.
    for (int n = 0; n < 3; ++n) {
        // The underwater frame already took one step, so these three finish the way down: 0.75,
        // then 0.5, 0.25 and 0.
        Frame(500, 1);
    }
    EXPECT_FALSE(R_IsRaining());
    EXPECT_FLOAT_EQ(R_WeatherStatus().rainFade, 0.0f);
    EXPECT_EQ(Triangles(), 0);
}

TEST_F(WeatherTest, SnowFallsOnlyInCellsUnderOpenSky) {
    ri.CM_ContentsAtPoint = HalfOpenContents;
    R_WeatherCommand("snow init 2000");
    const float origin[3] = {0, 0, 100};
    Frame(100, 1, origin);
    EXPECT_TRUE(R_IsSnowing()) << "some cells see the sky, whatever the eye's place";
    Frame(100, 1);
    const weatherStatus_t s = R_WeatherStatus();
    // The bounds are a fifth and four fifths of the 2000 flakes. They leave room for uneven
    // placement, yet fail if nearly all or nearly none are drawn.
    EXPECT_GT(s.visibleSnow, 400);
    EXPECT_LT(s.visibleSnow, 1600) << "only about the half over open ground";
    EXPECT_EQ(recordingGl.pointsDrawn, s.visibleSnow);

    // Everything roofed: the snow stops and is not drawn.
    ri.CM_ContentsAtPoint = [](const vec3_t, int32_t) { return int32_t(1); };
    // A second init over live snow, given after the hook has changed, so this snow is set up under
    // the full roof.
    R_WeatherCommand("snow init 500");
    Frame(100, 1, origin);
    Frame(100, 1);
    EXPECT_FALSE(R_IsSnowing());
    EXPECT_EQ(recordingGl.pointsDrawn, 0);
    float wind[3];
    // Unlike the wind speed, which needs rain, the direction is answered with snow alone, even
    // when none of it is drawn.
    EXPECT_TRUE(R_WeatherWindDirection(wind)) << "the snow's wind without rain";
}

}  // namespace
