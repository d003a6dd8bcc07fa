// Entity lighting: once per entity and frame, an ambient colour, a directed
// colour and a light direction from the world's light grid (eight corners,
// up to four light styles a point), plus the scene's dynamic lights. The
// same grid sample answers RE_SampleLightAtPoint and the light-amplification
// vision.
//
// The grid's indexes come from the map file: a corner past the end of the
// index array, or an index past the last grid point, is skipped.
//
// [SECTION] grid sampling
// [SECTION] entities
// [SECTION] dynamic lights
#include "renderer/scene/tr_scene.h"

#include "renderer/scene/tr_scene_world.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstring>

// Blends the light grid around a point into ambient, directed and direction values, and builds an
// entity's final lighting on top of them. R_LightEntity takes the grid sample or a fixed level,
// adds minimum light and dynamic lights in world space, then clamps, packs the ambient colour and
// turns the direction into the entity's axes. Apart from that, R_DlightBitsForBounds moves the
// scene's lights into the current orientation and returns a bit for each one that may reach a box.
// That step rewrites the transformed positions in the shared light list, so they hold for the
// latest orientation only.
lightGridView_t trLightGrid;

namespace {

// Four ambient colours (12 bytes), four directed colours (12), four style numbers and two
// direction bytes.
constexpr int32_t GRID_POINT_BYTES = 30;
constexpr uint8_t LIGHTSTYLE_EMPTY = 255;
constexpr float DLIGHT_AT_RADIUS = 16.0f;   // a light's power is radius^2 at this distance
constexpr float DLIGHT_MINIMUM_RADIUS = 16.0f;

// sin and cos of a direction byte (256 steps a turn) from the wave table.
float R_ByteSin(uint8_t b) {
    // Byte 64 gives entry 256, a quarter turn, which is also the offset R_ByteCos adds. The mask
    // wraps the index into the table.
    return waveTables.sine[(int(b) * 4) & (FUNCTABLE_SIZE - 1)];
}
float R_ByteCos(uint8_t b) {
    return waveTables.sine[(int(b) * 4 + 256) & (FUNCTABLE_SIZE - 1)];
}

}  // namespace

// [SECTION] grid sampling

void R_SampleLightGridAt(const lightGridView_t &grid, const float point[3], bool whiteLightmap, float ambient[3],
                         float directed[3], float direction[3]) {
    // Leaves before the ambient and directed scale settings are applied, so both colours are
    // exactly 255.
    if (r_fullbright->integer || whiteLightmap) {
        for (int i = 0; i < 3; ++i) {
            ambient[i] = directed[i] = 255;
        }
        R_WorldSunDirection(direction);
        return;
    }
    int32_t cell[3];
    float fraction[3];
    for (int i = 0; i < 3; ++i) {
        // With origin 0 and an inverse size of 1/64, a coordinate of 96 gives 1.5: cell 1,
        // fraction 0.5. A coordinate of -32 gives -0.5, whose floor is -1: cell 0, fraction still
        // 0.5.
        const float v = (point[i] - grid.origin[i]) * grid.inverseSize[i];
        const float base = floorf(v);
        fraction[i] = v - base;
        // Points outside the grid take its border cells (the fraction stays
        // as it was); NaN lands on cell 0.
        const int32_t maxCell = grid.bounds[i] > 0 ? grid.bounds[i] - 1 : 0;
        cell[i] = 0;
        // The range is checked as a float before the cast, because converting a float too large
        // for int32_t is undefined.
        if (base > 0) {
            cell[i] = base >= float(maxCell) ? maxCell : int32_t(base);
        }
    }
    // Cells run along x first, then y, then z. With bounds of 10 by 8 the steps are 1, 10 and 80,
    // so cell (2, 3, 1) is position 112. The 64-bit type keeps large bounds from overflowing the
    // product.
    const int64_t steps[3] = {1, grid.bounds[0], int64_t(grid.bounds[0]) * grid.bounds[1]};
    const int64_t basePosition = cell[0] * steps[0] + cell[1] * steps[1] + cell[2] * steps[2];

    vec3_t directionSum = {0, 0, 0};
    Util_VectorClear(ambient);
    Util_VectorClear(directed);
    float totalWeight = 0;
    // Bit j of the corner number picks the far neighbour on axis j. Corner 5 steps along x and z;
    // with fractions 0.25, 0.5 and 0.75 its weight is 0.25 * 0.5 * 0.75, about 0.094. The eight
    // weights add up to 1.
    for (int corner = 0; corner < 8; ++corner) {
        float weight = 1;
        int64_t position = basePosition;
        for (int j = 0; j < 3; ++j) {
            if (corner & (1 << j)) {
                weight *= fraction[j];
                position += steps[j];
            } else {
                weight *= 1 - fraction[j];
            }
        }
        if (position >= grid.numIndexes) {
            continue;
        }
        const int32_t index = grid.index[position];
        if (index >= grid.numPoints) {
            continue;
        }
        const uint8_t *p = grid.points + size_t(index) * GRID_POINT_BYTES;
        const uint8_t *pointAmbient = p;
        const uint8_t *pointDirected = p + 12;
        const uint8_t *styles = p + 24;
        const uint8_t *dir = p + 28;
        if (styles[0] == LIGHTSTYLE_EMPTY) {
            continue;  // solid: no light here
        }
        // Counts only corners that give light, which the rescaling after the loop depends on.
        totalWeight += weight;
        // The first empty style ends the list. Dividing by 255 lets a style channel of 255 pass
        // the stored colour unchanged, and the mask keeps the style number inside the table.
        for (int s = 0; s < 4 && styles[s] != LIGHTSTYLE_EMPTY; ++s) {
            uint8_t style[4];
            memcpy(style, &tr.lightStyles[styles[s] & (MAX_LIGHT_STYLES - 1)], 4);
            for (int c = 0; c < 3; ++c) {
                ambient[c] += float(pointAmbient[s * 3 + c]) * float(style[c]) * weight / 255.0f;
                directed[c] += float(pointDirected[s * 3 + c]) * float(style[c]) * weight / 255.0f;
            }
        }
        // The first byte is the angle from +z, the second the turn around z. A first byte of 0
        // gives (0, 0, 1) whatever the second holds.
        const vec3_t normal = {R_ByteCos(dir[1]) * R_ByteSin(dir[0]), R_ByteSin(dir[1]) * R_ByteSin(dir[0]),
                               R_ByteCos(dir[0])};
        Util_VectorAddScaled(directionSum, weight, normal, directionSum);
    }
    // Makes up for skipped corners, so a point beside a wall does not darken: if the corners left
    // weigh 0.5 together, the colours are doubled. The 0.99 leaves rounding error alone, and the
    // test against 0 avoids a division by zero when no corner counted.
    if (totalWeight > 0 && totalWeight < 0.99f) {
        Util_VectorScaled(ambient, 1.0f / totalWeight, ambient);
        Util_VectorScaled(directed, 1.0f / totalWeight, directed);
    }
    Util_VectorScaled(ambient, r_ambientScale->value, ambient);
    Util_VectorScaled(directed, r_directedScale->value, directed);
    Util_NormalizeCopy(directionSum, direction);
}

// The result of R_WorldLightGrid is not looked at here, so callers check that there is a grid
// first.
void R_SampleLightGrid(renderEntityState_t *entity) {
    const renderEntity_t &e = entity->e;
    const float *point = (e.renderFlags & RF_LIGHTING_ORIGIN) ? e.lightOrigin : e.origin;
    lightGridView_t grid{};
    R_WorldLightGrid(&grid);
    R_SampleLightGridAt(grid, point, tr.visionWhiteLightmap, entity->ambientLight, entity->directedLight,
                        entity->lightDir);
}

int32_t RE_SampleLightAtPoint(const float *point, float *ambient, float *directed, float *direction) {
    lightGridView_t grid{};
    if (!point || !R_WorldLightGrid(&grid)) {
        return 0;
    }
    // A zeroed entity has no RF_LIGHTING_ORIGIN flag, so the sample is taken at e.origin, where
    // the point is copied.
    renderEntityState_t entity{};
    Util_VectorAssign(point, entity.e.origin);
    R_SampleLightGrid(&entity);
    if (ambient) {
        Util_VectorAssign(entity.ambientLight, ambient);
    }
    if (directed) {
        Util_VectorAssign(entity.directedLight, directed);
    }
    if (direction) {
        Util_VectorAssign(entity.lightDir, direction);
    }
    return 1;
}

void R_VisionLightAt(const float origin[3], float ambient[3], float directed[3]) {
    lightGridView_t grid{};
    // Passes false for the white lightmap below, so this reads the grid even while
    // tr.visionWhiteLightmap is set. Without a grid both colours are black.
    if (!R_WorldLightGrid(&grid)) {
        Util_VectorClear(ambient);
        Util_VectorClear(directed);
        return;
    }
    vec3_t direction;
    R_SampleLightGridAt(grid, origin, false, ambient, directed, direction);
}

// [SECTION] entities

namespace {

// The larger-looking channel the debug print shows: channel 0, or 1 when it
// is greater, else 2 when that is greater than 0.
int32_t R_DebugChannel(const float c[3]) {
    if (c[1] > c[0]) {
        return int32_t(c[1]);
    }
    if (c[2] > c[0]) {
        return int32_t(c[2]);
    }
    return int32_t(c[0]);
}

}  // namespace

void R_LightEntity(renderEntityState_t *entity) {
    // Later calls keep the first result. The flag must be cleared elsewhere before an entity can
    // be lit anew.
    if (entity->lightingCalculated) {
        return;
    }
    entity->lightingCalculated = 1;
    const renderEntity_t &e = entity->e;
    const float *lightOrigin = (e.renderFlags & RF_LIGHTING_ORIGIN) ? e.lightOrigin : e.origin;

    lightGridView_t grid{};
    if (!(tr.scene.renderFlags & RDF_NOWORLDMODEL) && R_WorldLightGrid(&grid)) {
        R_SampleLightGrid(entity);
    } else {
        const float level = 150.0f * tr.identityLight;
        Util_VectorSet(entity->ambientLight, level, level, level);
        Util_VectorSet(entity->directedLight, level, level, level);
        R_WorldSunDirection(entity->lightDir);
    }
    // Added before the clamp below, so the extra light cannot push the ambient colour past the
    // limit.
    if (e.renderFlags & RF_MINLIGHT) {
        for (float &c : entity->ambientLight) {
            c += 32.0f * tr.identityLight;
        }
    }

    vec3_t lightDir;
    // The grid direction is weighted by the strength of its light, so that each dynamic light
    // added below turns the sum in proportion to its own factor.
    Util_VectorScaled(entity->lightDir, Util_VectorLength(entity->directedLight), lightDir);
    for (int32_t i = 0; i < tr.scene.numDlights; ++i) {
        const dynamicLight_t &dl = tr.scene.dlights[i];
        vec3_t toLight;
        Util_VectorSub(dl.origin, lightOrigin, toLight);
        float d = Util_NormalizeInPlace(toLight);
        const float power = DLIGHT_AT_RADIUS * dl.radius * dl.radius;
        // Only the distance is raised, not the direction. For a radius of 100 the factor is 16 at
        // distance 100 and 4 at 200, and it stops growing at 625 from distance 16 inwards.
        if (d < DLIGHT_MINIMUM_RADIUS) {
            d = DLIGHT_MINIMUM_RADIUS;
        }
        const float f = power / (d * d);
        Util_VectorAddScaled(entity->directedLight, f, dl.colour, entity->directedLight);
        Util_VectorAddScaled(lightDir, f, toLight, lightDir);
    }

    // Only the ambient colour is limited; the directed colour may stay above 255. Without this, an
    // ambient value of 300 would wrap to 44 when packed into a byte below.
    const float limit = 255.0f * tr.identityLight;
    for (float &c : entity->ambientLight) {
        if (c > limit) {
            c = limit;
        }
    }
    if (r_debuglight->integer && (e.renderFlags & RF_FIRST_PERSON)) {
        R_Printf(PRINT_ALL, "amb:%i  dir:%i\n", R_DebugChannel(entity->ambientLight),
                 R_DebugChannel(entity->directedLight));
    }
    for (int c = 0; c < 3; ++c) {
        entity->ambientLightInt[c] = uint8_t(lrintf(entity->ambientLight[c] < 0 ? 0 : entity->ambientLight[c]));
    }
    entity->ambientLightInt[3] = 255;

    // Until here the direction is in world space. The dot products turn it into the entity's own
    // axes, replacing the world direction the grid sample left in lightDir.
    Util_NormalizeInPlace(lightDir);
    for (int i = 0; i < 3; ++i) {
        entity->lightDir[i] = Util_VectorDot(lightDir, e.axis[i]);
    }
}

// [SECTION] dynamic lights

void R_DlightsToEntitySpace(int32_t count, dynamicLight_t *lights, const entityOrientation_t &orientation) {
    // Writes only the transformed position and leaves the origin in world space, so the same
    // lights can be converted again for the next entity.
    for (int32_t i = 0; i < count; ++i) {
        vec3_t delta;
        Util_VectorSub(lights[i].origin, orientation.origin, delta);
        for (int j = 0; j < 3; ++j) {
            lights[i].transformed[j] = Util_VectorDot(delta, orientation.axis[j]);
        }
    }
}

int32_t R_DlightBitsForBounds(const float bounds[2][3], bool noLights) {
    // The bounds are in entity space, so the lights have to be brought there before the test. This
    // runs even with noLights set.
    R_DlightsToEntitySpace(tr.scene.numDlights, tr.scene.dlights, trScene.orientation);
    int32_t mask = 0;
    if (!noLights) {
        for (int32_t i = 0; i < tr.scene.numDlights; ++i) {
            const dynamicLight_t &dl = tr.scene.dlights[i];
            int axis = 0;
            // Compares the box with the light's radius one axis at a time. For a box from -10 to
            // 10 and a radius of 50, a light at 55 passes (45) and one at 65 fails (55). A light
            // off a corner can pass without its sphere touching the box, so a set bit means the
            // light may reach it.
            while (axis < 3 && dl.transformed[axis] - bounds[1][axis] <= dl.radius &&
                   bounds[0][axis] - dl.transformed[axis] <= dl.radius) {
                ++axis;
            }
            if (axis == 3) {
                // The bit number is the light's index in tr.scene.dlights, and the mask has room
                // for 32.
                mask |= 1 << i;
            }
        }
    }
    // Each call overwrites the flag, so it reflects the last bounds tested for the entity.
    if (trScene.currentEntity) {
        trScene.currentEntity->needDlights = mask != 0;
    }
    return mask;
}
