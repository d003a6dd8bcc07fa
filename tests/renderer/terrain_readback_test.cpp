// A terrain map drawn on the real driver and read back as a person would
// look at it from above: low ground under the water level shows the water,
// the middle band the low altitude texture, the high band the high one. The
// suite runs it under Xvfb with Mesa's software rasteriser; it skips without
// a display.
#include "tests/renderer/renderer_fixture.h"

#include "core/mathlib.h"
#include "renderer/world/tr_terrain.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/terrain_files.h"
#include "world/cm_public.h"
#include "world/cm_terrain.h"

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class TerrainReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override { info = terrainfiles::WriteBandedTerrain(dir); }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        DrawToTheFrontBuffer();
        Cvar_SetForced("r_picmip", "0");
        Cvar_SetForced("r_smp", "0");
        re->StartRegistration(&out);
        ASSERT_TRUE(R_Registered());
        // The client's order: the collision map first, whose file the
        // renderer's world load then takes over.
        int32_t checksum = 0;
        CM_LoadMap("maps/terrain.bsp", 1, &checksum);
        re->LoadWorld("maps/terrain.bsp");
        // The client game registers the landscape with the collision model
        // first, then hands the same entity to the renderer.
        cmLandscape_t *land = CM_AddTerrain(info.c_str(), 0);
        ASSERT_NE(land, nullptr);
        landId = land->id;
        RE_RegisterTerrain((info + "\\terrainId\\" + std::to_string(landId)).c_str());
        ASSERT_NE(R_TerrainSurface(landId)->mesh, nullptr);
    }
    void TearDown() override {
        WindowedRendererTest::TearDown();
        CM_ClearAllMaps();
        // A thread of the driver still winding down when the process exits
        // crashes the leak checker's exit-time tracer: give it time to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The landscape seen from straight above its middle: screen up is +x,
    // screen left +y.
    std::vector<uint8_t> FromAbove(float height) {
        const float origin[3] = {terrainfiles::kSide / 2, terrainfiles::kSide / 2, height};
        const float axis[3][3] = {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
        return DrawScene(WindowView(origin, axis, 1000), [] {});
    }
    std::array<int, 3> Mean(const std::vector<uint8_t> &pixels, int x, int y) const {
        return terrainfiles::MeanAround([&](int px, int py) { return RgbAt(pixels, px, py); }, x, y);
    }
    std::string info;
    int32_t landId = 0;
};

using terrainfiles::Dominant;

}  // namespace

TEST_F(TerrainReadbackTest, AltitudeBandsAndWaterShowFromAbove) {
    if (Stopped()) {
        return;
    }
    const float eye = 700;
    const std::vector<uint8_t> pixels = FromAbove(eye);
    const int column = out.videoWidth / 2;
    terrainfiles::ExpectBandsFromAbove([&](int x, int y) { return Mean(pixels, x, y); }, eye, column);
    // Beyond the landscape's side (y above 1000) nothing is drawn: the clear colour stays.
    const std::array<int, 3> outside = Mean(pixels, 20, out.videoHeight / 2);
    EXPECT_GT(outside[0], 200) << outside[0] << " " << outside[1] << " " << outside[2];
    EXPECT_LT(outside[1], 30);
}

TEST_F(TerrainReadbackTest, TheCullDistanceAndTheSwitchTakePatchesAway) {
    if (Stopped()) {
        return;
    }
    RB_TerrainCounters() = terrainCounters_t{};
    FromAbove(700);
    const terrainCounters_t near = RB_TerrainCounters();
    EXPECT_EQ(near.patchesVisible, terrainfiles::kPatches * terrainfiles::kPatches);
    // Seen from far above, beyond the cull distance, the landscape is gone.
    RB_TerrainCounters() = terrainCounters_t{};
    const std::vector<uint8_t> far = FromAbove(7000);
    EXPECT_EQ(RB_TerrainCounters().triangles, 0);
    EXPECT_LT(RB_TerrainCounters().triangles, near.triangles);
    // Only the map's grey floor is left in the middle.
    const std::array<int, 3> middle = Mean(far, out.videoWidth / 2, out.videoHeight / 2);
    EXPECT_EQ(Dominant(middle), -1) << middle[0] << " " << middle[1] << " " << middle[2];
    // r_drawTerrain 0 adds no terrain surface at all.
    Cvar_SetForced("r_drawTerrain", "0");
    RB_TerrainCounters() = terrainCounters_t{};
    FromAbove(700);
    EXPECT_EQ(RB_TerrainCounters().triangles, 0);
    Cvar_SetForced("r_drawTerrain", "1");
}
