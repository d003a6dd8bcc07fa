// The random-mission set-up of the loaded main world.
#include "renderer/world/tr_rmg.h"

#include "core/mathlib.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/scene/tr_weather.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_local.h"
#include "renderer/world/tr_world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Reads the mission's cvars as text and rewrites the loaded world in place: sky, light grid,
// global fog and weather. R_SetupRandomMissionWorld drives the steps in a fixed order, because the
// light grid is computed from the shared trShaders values that loading the sky shader fills in.
// Missing data makes a step return early and leaves that part of the world as it was.
constexpr char kPlaceholderSky[] = "textures/tools/_sky";

// Truncates before clamping: 254.9 gives 254, 300 gives 255 and -5 gives 0.
uint8_t ClampByte(float value) {
    return uint8_t(std::clamp(int32_t(value), 0, 255));
}

// Leaves an empty string when the import is absent, so callers need no check of their own and atoi
// reads it as 0.
void CvarText(const char *name, char (&out)[64]) {
    out[0] = '\0';
    if (ri.Cvar_CopyTextOf) {
        ri.Cvar_CopyTextOf(name, out, int(sizeof(out)));
    }
}

// Every grid cell takes point 0: the sky's light as ambient, the sun as
// directed light from the sun's direction.
void R_LightGridFromSun(worldMap_t *world) {
    if (!world->lightGridData || world->numLightGridPoints < 1) {
        return;
    }
    lightGridPoint_t &point = world->lightGridData[0];
    for (int k = 0; k < 3; ++k) {
        // Sky light is scaled from 0..1 to bytes, so 0.5 gives 127, while the sun's light goes in
        // unscaled.
        point.ambient[0][k] = ClampByte(trShaders.skyLightColor[k] * 255.0f);
        point.directed[0][k] = ClampByte(trShaders.sunLight[k]);
    }
    R_ShiftLightColour3(point.ambient[0]);
    R_ShiftLightColour3(point.directed[0]);
    Util_EncodeNormalBytes(trShaders.sunDirection, point.direction);
    for (int32_t i = 0; i < world->numGridIndexes && world->lightGridIndex; ++i) {
        world->lightGridIndex[i] = 0;
    }
}

void R_GlobalFogFromMission(worldMap_t *world) {
    // Index 0 is refused along with negative ones, so the fog must lie in 1..numFogs - 1.
    if (world->globalFog <= 0 || world->globalFog >= world->numFogs || !world->fogs) {
        return;
    }
    char name[64];
    CvarText("RMG_fog", name);
    const renderShader_t *shader = R_FindOrLoadShader(name, lightmapsNone, stylesDefault, 0);
    if (shader->defaultShader) {
        return;
    }
    worldFog_t &fog = world->fogs[world->globalFog];
    Util_VectorAssign(shader->fogColor, fog.colour);
    fog.depthForOpaque = shader->fogDepthForOpaque;
    // Zero would divide by zero below, so it gets a plain scale of 1 and leaves the distance cull
    // alone. A depth of 4000 gives 1 / 32000.
    if (fog.depthForOpaque == 0.0f) {
        fog.tcScale = 1.0f;
    } else {
        R_SetDistanceCull(fog.depthForOpaque);
        fog.tcScale = 1.0f / (fog.depthForOpaque * 8.0f);
        char text[64];
        snprintf(text, sizeof(text), "%f", double(fog.depthForOpaque));
        if (ri.Cvar_SetForced) {
            ri.Cvar_SetForced("RMG_distancecull", text);
        }
    }
    fog.colourInt = Util_PackColorRGBA(fog.colour[0], fog.colour[1], fog.colour[2], 1.0f);
}

}  // namespace

bool R_RandomMissionMap() {
    char text[64];
    CvarText("RMG", text);
    return atoi(text) != 0;
}

void R_SetupRandomMissionWorld() {
    worldMap_t *world = trWorld.world;
    if (!world) {
        return;
    }
    // Loading the sky shader sets the sun and the sky light it carries.
    char sky[64];
    CvarText("RMG_sky", sky);
    R_FindOrLoadShader(sky, lightmapsNone, stylesDefault, 0);
    R_RemapShader(kPlaceholderSky, sky, nullptr);
    R_LightGridFromSun(world);
    R_GlobalFogFromMission(world);
    // "outside" names no weather setting; the systems follow the map's
    // outside volumes whatever it says. Other values leave the weather alone.
    char weather[64];
    CvarText("RMG_weather", weather);
    switch (atoi(weather)) {
        case 1:
            R_WeatherCommand("rain init 1000");
            R_WeatherCommand("rain outside");
            break;
        case 2:
            R_WeatherCommand("snow init 1000 outside");
            R_WeatherCommand("snow outside");
            break;
        default:
            break;
    }
}
