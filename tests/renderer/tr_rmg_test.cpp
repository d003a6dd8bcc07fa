// A random mission's world: the mission's sky replaces the placeholder sky,
// the light grid takes that sky's sun everywhere and the global fog takes
// the mission's fog, whose opaque distance becomes the distance cull.
#include "tests/renderer/world_fixture.h"

#include "core/cvar.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/scene/tr_weather.h"

#include <cmath>
#include <string>

namespace {

class RandomMissionWorldTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        dir.write("base/shaders/rmg.shader",
                  "textures/tools/_sky\n{\n  skyparms - 512 -\n}\n"
                  "textures/rmg/dusk\n{\n  skyparms - 512 -\n  sun 1 0.5 0.25 200 90 45\n"
                  "  lightColor ( 0.5 0.25 2 )\n}\n"
                  "textures/rmg/haze\n{\n  surfaceparm fog\n  fogparms ( 0.2 0.4 0.6 ) 2000\n}\n"
                  "textures/rmg/thin\n{\n  surfaceparm fog\n  fogparms ( 0.5 0.5 0.5 ) 0\n}\n"
                  "textures/fog/placeholder\n{\n  surfaceparm fog\n  fogparms ( 1 1 1 ) 500\n}\n");
        StartRegistry();
        R_SetDistanceCull(6000);
        Cvar_SetForced("RMG", "1");
        Cvar_SetForced("RMG_sky", "textures/rmg/dusk");
        Cvar_SetForced("RMG_fog", "textures/rmg/haze");
        Cvar_SetForced("RMG_weather", "0");
        Cvar_SetForced("RMG_distancecull", "5000");
    }
    void TearDown() override {
        R_ClearWeather();
        Cvar_SetForced("RMG", "0");
        R_SetDistanceCull(6000);
        WorldTest::TearDown();
    }
    // The lit room, with a global fog of the placeholder shader when asked.
    worldMap_t &LoadRoom(bool globalFog) {
        // The ceiling is the placeholder sky, as on the generic map.
    mapDesc_t room = LitRoom();
    room.shaders.push_back({"textures/tools/_sky", 0, 1});
    room.brushes[1].shader = int32_t(room.shaders.size() - 1);
    std::string bytes = MapWrite(room).bytes;
        if (globalFog) {
            bytes = ReplaceLump(bytes, L_FOGS, FogRecord("textures/fog/placeholder", -1, -1));
        }
        R_ClearWorld();
        tr.worldLoaded = false;
        return LoadMain(bytes, "maps/rmg.bsp");
    }
};

}  // namespace

TEST_F(RandomMissionWorldTest, SkySunAndFogComeFromTheMissionsCvars) {
    const worldMap_t &w = LoadRoom(true);
    renderShader_t *placeholder = R_FindOrLoadShader("textures/tools/_sky", lightmapsNone, stylesDefault, 0);
    renderShader_t *dusk = R_FindOrLoadShader("textures/rmg/dusk", lightmapsNone, stylesDefault, 0);
    EXPECT_EQ(placeholder->remappedShader, dusk);
    // Grid point 0: the sky light (0.5, 0.25, 2 x 255 clamped) as ambient,
    // the sun (200 along 1, 0.5, 0.25) as directed, both through the
    // overbright shift; every cell uses it.
    ASSERT_NE(w.lightGridData, nullptr);
    ASSERT_GT(w.numGridIndexes, 1);
    uint8_t ambient[3] = {127, 63, 255};
    const float length = std::sqrt(1 + 0.25f + 0.0625f);
    uint8_t directed[3] = {uint8_t(200 / length), uint8_t(100 / length), uint8_t(50 / length)};
    R_ShiftLightColour3(ambient);
    R_ShiftLightColour3(directed);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(w.lightGridData[0].ambient[0][k], ambient[k]) << k;
        EXPECT_EQ(w.lightGridData[0].directed[0][k], directed[k]) << k;
    }
    uint8_t direction[2];
    Util_EncodeNormalBytes(trShaders.sunDirection, direction);
    EXPECT_EQ(w.lightGridData[0].direction[0], direction[0]);
    EXPECT_EQ(w.lightGridData[0].direction[1], direction[1]);
    for (int32_t i = 0; i < w.numGridIndexes; ++i) {
        ASSERT_EQ(w.lightGridIndex[i], 0) << i;
    }
    const worldFog_t &fog = w.fogs[w.globalFog];
    EXPECT_FLOAT_EQ(fog.colour[1], 0.4f * tr.identityLight);
    EXPECT_FLOAT_EQ(fog.depthForOpaque, 2000);
    EXPECT_FLOAT_EQ(fog.tcScale, 1.0f / 16000);
    EXPECT_EQ(fog.colourInt, Util_PackColorRGBA(fog.colour[0], fog.colour[1], fog.colour[2], 1.0f));
    EXPECT_FLOAT_EQ(R_DistanceCull(), 2000);
    EXPECT_STREQ(Cvar_TextOf("RMG_distancecull"), "2000.000000");
}

TEST_F(RandomMissionWorldTest, EdgeCasesOfTheFogAndTheSky) {
    // A fog shader without an opaque distance recolours the fog only.
    Cvar_SetForced("RMG_fog", "textures/rmg/thin");
    const worldMap_t &thin = LoadRoom(true);
    EXPECT_FLOAT_EQ(thin.fogs[thin.globalFog].colour[0], 0.5f * tr.identityLight);
    EXPECT_FLOAT_EQ(thin.fogs[thin.globalFog].tcScale, 1);
    EXPECT_FLOAT_EQ(R_DistanceCull(), 6000);
    EXPECT_STREQ(Cvar_TextOf("RMG_distancecull"), "5000");

    // Without a global fog "RMG_fog" is not read; a missing sky leaves the
    // placeholder alone (with the remap's warning) and still relights the grid.
    Cvar_SetForced("RMG_fog", "textures/rmg/haze");
    Cvar_SetForced("RMG_sky", "textures/rmg/none");
    Printed();
    const worldMap_t &clear = LoadRoom(false);
    EXPECT_EQ(clear.globalFog, -1);
    EXPECT_FLOAT_EQ(R_DistanceCull(), 6000);
    EXPECT_NE(Printed().find("WARNING: R_RemapShader: new shader textures/rmg/none not found"), std::string::npos);
    EXPECT_EQ(R_FindOrLoadShader("textures/tools/_sky", lightmapsNone, stylesDefault, 0)->remappedShader, nullptr);
    for (int32_t i = 0; i < clear.numGridIndexes; ++i) {
        ASSERT_EQ(clear.lightGridIndex[i], 0) << i;
    }

    // Not a random mission: the map keeps its own look.
    Cvar_SetForced("RMG", "0");
    Cvar_SetForced("RMG_sky", "textures/rmg/dusk");
    const worldMap_t &plain = LoadRoom(true);
    EXPECT_FLOAT_EQ(plain.fogs[plain.globalFog].depthForOpaque, 500);
    EXPECT_FLOAT_EQ(R_DistanceCull(), 6000);
    bool shared = true;
    for (int32_t i = 0; i < plain.numGridIndexes; ++i) {
        shared = shared && plain.lightGridIndex[i] == 0;
    }
    EXPECT_FALSE(shared) << "the room's own grid has more than one point";
}

TEST_F(RandomMissionWorldTest, TheMissionsWeatherStartsRainOrSnowAndOtherValuesLeaveIt) {
    const struct {
        const char *value;
        bool rain, snow;
        int32_t particles;
    } cases[] = {{"1", true, false, 1000}, {"2", false, true, 1000}, {"0", false, false, 0}, {"3", false, false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        R_ClearWeather();
        Cvar_SetForced("RMG_weather", c.value);
        LoadRoom(false);
        const weatherStatus_t w = R_WeatherStatus();
        EXPECT_EQ(w.rain, c.rain);
        EXPECT_EQ(w.snow, c.snow);
        EXPECT_EQ(w.rainParticles + w.snowParticles, c.particles);
    }
    // 0 and 3 leave a running system alone.
    Cvar_SetForced("RMG_weather", "2");
    LoadRoom(false);
    for (const char *value : {"0", "3"}) {
        Cvar_SetForced("RMG_weather", value);
        LoadRoom(false);
        EXPECT_TRUE(R_WeatherStatus().snow) << value;
    }
}
