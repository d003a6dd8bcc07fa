// The terrain automap (see cm_automap.h).
//
// World points become map pixels as map x = 495 - trunc(fx * 480) and map
// y = 16 + trunc(fy * 480), fx and fy being the point's fractions of the
// landscape's extent. Points come from modules and mission files, so every
// float-to-integer step is held to a range where the arithmetic after it
// cannot overflow; points far off the map draw nothing (the rasteriser clips).
//
// [SECTION] coordinates
// [SECTION] building
// [SECTION] symbols
// [SECTION] upload and save
#include "world/cm_automap.h"

#include "core/image_services.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "world/cm_raster.h"
#include "world/cm_terrain.h"

#include <bit>
#include <cmath>
#include <cstring>

// Turns the landscape's height grid into a shaded map picture, draws symbols on it, and hands it
// to the renderer or a PNG file. Two pictures carry the data: `work` starts with background
// colours plus heights in its alpha bytes, ShadeMap turns that into `map`, and symbols are then
// drawn into `map` to stay. An upload lays `map` over `work` and adds the viewer's arrow there, so
// the arrow never marks `map`. CM_CreateAutomap has to come first; without an automap the drawing
// calls do nothing. Symbols go wherever the shared raster target points, so it has to be back on
// `map` between calls.
static_assert(std::endian::native == std::endian::little,
              "automap words are handed on as RGBA bytes in memory order");

// Null while no map exists, which is what the public functions test before drawing. The automap is
// owned here, its landscape is not.
terrainAutomap_t *cmAutomap;

namespace {

// Colours read as alpha, blue, green, red from the high byte down, since the low byte comes first
// in memory: 0xffff0000 is stored as 00 00 ff ff, opaque blue.
constexpr uint32_t WHITE = 0xffffffffu;
constexpr uint32_t BLACK = 0xff000000u;
constexpr uint32_t BLUE = 0xffff0000u;
constexpr uint32_t SIDE_BLUE = 0xffc00000u;
constexpr uint32_t SIDE_RED = 0xff0000c0u;
constexpr uint32_t MARKER_GREEN = 0xff00c000u;
constexpr uint32_t MARKER_RED = 0xff0000c0u;
constexpr uint32_t ARROW_SHADOW = 0x80000000u;
constexpr int GL_CLAMP_MODE = 0x2900;  // GL_CLAMP: the map does not repeat

const char *const BACKGROUND_NAME = "gfx\\menus\\rmg\\01_bg";  // the file system reads '\' as '/'

void RendererUpload(const char *name, const uint8_t *pixels, int32_t width, int32_t height) {
    R_CreateImageExternal(name, pixels, width, height, 0, 0, 1, GL_CLAMP_MODE);
}

// Outlives the automap: a replaced uploader stays in place when maps are freed and created again.
cmAutomapUploadFn automapUploader = RendererUpload;

// [SECTION] coordinates

// Truncation toward zero held to +-2^20 (NaN gives 0).
int32_t TruncHeld(float value) {
    constexpr float limit = float(1 << 20);
    // fmin and fmax drop a NaN operand and would yield the limit, so NaN needs its own test.
    if (!(value == value)) {
        return 0;
    }
    return int32_t(std::fmax(-limit, std::fmin(limit, value)));
}

// trunc(fx * 480) and trunc(fy * 480) of a world point.
void MapSteps(int32_t x, int32_t y, int32_t *stepX, int32_t *stepY) {
    // Callers check cmAutomap before coming here. With a landscape from 0 to 8192, x = 2048 gives
    // the fraction 0.25 and step 120, hence map x 375. A zero extent gives infinity or NaN, which
    // TruncHeld turns into a limit or 0.
    const cmLandscape_t *land = cmAutomap->landscape;
    const float fx = (float(x) - land->mins[0]) / (land->maxs[0] - land->mins[0]);
    const float fy = (float(y) - land->mins[1]) / (land->maxs[1] - land->mins[1]);
    *stepX = TruncHeld(fx * float(AUTOMAP_INNER));
    *stepY = TruncHeld(fy * float(AUTOMAP_INNER));
}

void TargetMap(uint32_t *pixels) {
    rasterTarget.pixels = pixels;
    Raster_SetTarget(AUTOMAP_SIZE, AUTOMAP_SIZE, AUTOMAP_SIZE);
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

// [SECTION] building

void LoadIcon(const char *name, automapIcon_t *icon) {
    uint8_t *pixels = nullptr;
    R_LoadImageFile(name, &pixels, &icon->width, &icon->height, nullptr);
    icon->pixels = reinterpret_cast<uint32_t *>(pixels);
    // Null pixels mark an icon that did not load; StampIcon then draws nothing for it.
    if (!icon->pixels) {
        icon->width = icon->height = 0;
    }
}

void FreeIcon(automapIcon_t *icon) {
    Z_Free(icon->pixels);
    *icon = automapIcon_t{};
}

// Nearest-neighbour resampling of the background into the work picture's
// colour bytes; the alpha bytes stay as they are.
void ResampleBackground(uint32_t *work) {
    uint8_t *bytes = nullptr;
    int32_t w = 0, h = 0;
    R_LoadImageFile(BACKGROUND_NAME, &bytes, &w, &h, nullptr);
    if (!bytes) {
        // Without the picture the work pixels keep the white they were filled with, so the map is
        // still built.
        return;
    }
    const auto *source = reinterpret_cast<const uint32_t *>(bytes);
    const float stepY = float(h) / float(AUTOMAP_SIZE), stepX = float(w) / float(AUTOMAP_SIZE);
    float sy = 0.0f;
    for (int32_t r = 0; r < AUTOMAP_SIZE; ++r, sy += stepY) {
        // The position is a running float sum, so the clamp keeps rounding from stepping past the
        // last row. A 256-pixel-high source advances 0.5 a row and shows each of its rows twice.
        const uint32_t *row = source + size_t(Clamp(int32_t(sy), 0, h - 1)) * size_t(w);
        float sx = 0.0f;
        for (int32_t c = 0; c < AUTOMAP_SIZE; ++c, sx += stepX) {
            uint32_t &pixel = work[r * AUTOMAP_SIZE + c];
            pixel = (pixel & 0xff000000u) | (row[Clamp(int32_t(sx), 0, w - 1)] & 0x00ffffffu);
        }
    }
    Z_Free(bytes);
}

// The landscape's heights, each the mean of a grid point and its four
// half-step neighbours that exist, into the alpha bytes of the inner square.
void SampleHeights(uint32_t *work, const cmLandscape_t *land) {
    // A landscape of width by height cells has one more grid point than cells in both directions.
    const int32_t W = land->width + 1, H = land->height + 1;
    const uint8_t *heights = land->heights;
    const float stepX = float(W) / float(AUTOMAP_INNER), stepY = float(H) / float(AUTOMAP_INNER);
    const auto at = [&](int32_t column, int32_t row) {
        return int32_t(heights[Clamp(row, 0, H - 1) * W + Clamp(column, 0, W - 1)]);
    };
    float gy = 0.0f;
    for (int32_t r = 0; r < AUTOMAP_INNER; ++r, gy += stepY) {
        const int32_t row = int32_t(gy);
        // Columns run from the highest x down, matching the symbols' map x, which falls as world x
        // grows. With 65 points the last gx is about -0.86, which still truncates to column 0.
        float gx = float(W - 1);
        for (int32_t c = 0; c < AUTOMAP_INNER; ++c, gx -= stepX) {
            const int32_t column = int32_t(gx);
            int32_t sum = at(column, row), samples = 1;
            // The edge tests leave out neighbours beyond the grid, and `samples` keeps the divisor
            // in step. Half steps often land on the same point again: at gy = 3.2 the neighbours
            // are rows 2 and 3, so row 3 weighs more.
            if (gy >= 1.0f) {
                sum += at(column, int32_t(gy - 0.5f));
                ++samples;
            }
            if (gy <= float(H - 2)) {
                sum += at(column, int32_t(gy + 0.5f));
                ++samples;
            }
            if (gx >= 1.0f) {
                sum += at(int32_t(gx - 0.5f), row);
                ++samples;
            }
            if (gx <= float(W - 2)) {
                sum += at(int32_t(gx + 0.5f), row);
                ++samples;
            }
            uint32_t &pixel = work[(AUTOMAP_BORDER + r) * AUTOMAP_SIZE + AUTOMAP_BORDER + c];
            // A mean of bytes is at most 255, so it fits the alpha byte, and the background colour
            // underneath survives.
            pixel = (pixel & 0x00ffffffu) | (uint32_t(sum / samples) << 24);
        }
    }
}

// Lower ground darker, ground below the water tinted blue; every pixel opaque.
void ShadeMap(terrainAutomap_t *automap, int32_t waterLevel) {
    for (int32_t r = 0; r < AUTOMAP_SIZE; ++r) {
        for (int32_t c = 0; c < AUTOMAP_SIZE; ++c) {
            uint32_t s = automap->work[r * AUTOMAP_SIZE + c];
            // The height has to be read before the alpha byte is made opaque below.
            const int32_t h = int32_t(s >> 24);
            // Height 0 gives 170 of 256 parts black, height 255 gives none.
            const int32_t shade = Clamp(2 * (255 - h) / 3, 0, 255);
            // Ground at or above the water gets no tint. At water level 100, height 90 gives 40 of
            // 256 parts blue, and from 64 below the tint stays at 255.
            const int32_t tint = Clamp((waterLevel - h) * 4, 0, 255);
            s |= 0xff000000u;
            if (c > AUTOMAP_BORDER && c < AUTOMAP_BORDER + AUTOMAP_INNER && r > AUTOMAP_BORDER &&
                r < AUTOMAP_BORDER + AUTOMAP_INNER) {
                s = Raster_Lerp(BLACK, s, shade, 256 - shade);
                if (tint > 0) {
                    s = Raster_Lerp(BLUE, s, tint, 256 - tint);
                }
            }
            automap->map[r * AUTOMAP_SIZE + c] = s;
        }
    }
}

}  // namespace

void CM_CreateAutomap(cmLandscape_t *landscape) {
    // The old map goes even when the new landscape is unusable, so no map is left pointing at a
    // former landscape.
    CM_FreeAutomap();
    if (!landscape || !landscape->heights) {
        return;
    }
    cmAutomap = new terrainAutomap_t{};
    // The pointer is kept for MapSteps, so the landscape must outlive the automap.
    cmAutomap->landscape = landscape;
    for (uint32_t &pixel : cmAutomap->work) {
        pixel = WHITE;
    }
    // This step writes colour and the next writes alpha, each preserving the other's bytes; both
    // must be done before ShadeMap reads them.
    ResampleBackground(cmAutomap->work);
    SampleHeights(cmAutomap->work, landscape);
    // ShadeMap writes directly to `map`; the target is set for the symbols added later.
    TargetMap(cmAutomap->map);
    ShadeMap(cmAutomap, landscape->waterLevel);
    LoadIcon("gfx/menus/rmg/start", &cmAutomap->startIcon);
    LoadIcon("gfx/menus/rmg/end", &cmAutomap->endIcon);
    LoadIcon("gfx/menus/rmg/objective", &cmAutomap->objectiveIcon);
    LoadIcon("gfx/menus/rmg/building", &cmAutomap->buildingIcon);
}

void CM_FreeAutomap() {
    if (!cmAutomap) {
        return;
    }
    FreeIcon(&cmAutomap->buildingIcon);
    FreeIcon(&cmAutomap->startIcon);
    FreeIcon(&cmAutomap->endIcon);
    FreeIcon(&cmAutomap->objectiveIcon);
    Raster_FreeTarget();
    // The target points into the automap, so it is cleared before the delete to avoid a dangling
    // pointer.
    rasterTarget.pixels = nullptr;
    delete cmAutomap;
    cmAutomap = nullptr;
}

// [SECTION] symbols

namespace {

uint32_t SideColour(int32_t side) {
    return side == 1 ? SIDE_BLUE : side == 2 ? SIDE_RED : WHITE;
}

// Stamps the automap's icon of that member centred on the world point.
void StampIcon(automapIcon_t terrainAutomap_t::*member, int32_t x, int32_t y, int32_t side) {
    // The member pointer lets the four public calls share this code; it is applied after the null
    // test on the automap.
    if (!cmAutomap || !(cmAutomap->*member).pixels) {
        return;
    }
    const automapIcon_t &icon = cmAutomap->*member;
    int32_t stepX, stepY;
    MapSteps(x, y, &stepX, &stepY);
    const int32_t mapX = (AUTOMAP_SIZE - 1 - AUTOMAP_BORDER) - stepX, mapY = AUTOMAP_BORDER + stepY;
    // The stamp is placed by its top left corner, hence the half sizes: a 16-wide icon at map x
    // 255 starts at 247. The side picks the colour.
    Raster_StampMask(mapX - icon.width / 2, mapY - icon.height / 2, icon.width, icon.height, icon.pixels, 0, 0,
                     icon.width, SideColour(side));
}

}  // namespace

void CM_AutomapAddStart(int32_t x, int32_t y, int32_t side) {
    StampIcon(&terrainAutomap_t::startIcon, x, y, side);
}

void CM_AutomapAddEnd(int32_t x, int32_t y, int32_t side) {
    StampIcon(&terrainAutomap_t::endIcon, x, y, side);
}

void CM_AutomapAddObjective(int32_t x, int32_t y, int32_t side) {
    StampIcon(&terrainAutomap_t::objectiveIcon, x, y, side);
}

void CM_AutomapAddBuilding(int32_t x, int32_t y, int32_t side) {
    StampIcon(&terrainAutomap_t::buildingIcon, x, y, side);
}

void CM_AutomapAddMarker(int32_t x, int32_t y, int32_t flag) {
    if (!cmAutomap) {
        return;
    }
    int32_t stepX, stepY;
    MapSteps(x, y, &stepX, &stepY);
    Raster_Circle(495 - stepX, AUTOMAP_BORDER + stepY, 3, flag ? MARKER_GREEN : MARKER_RED, 0);
}

void CM_AutomapAddWall(int32_t x, int32_t y, int32_t side) {
    if (!cmAutomap) {
        return;
    }
    int32_t stepX, stepY;
    MapSteps(x, y, &stepX, &stepY);
    const uint32_t colour = side == 1 ? 0x80c00000u : side == 2 ? 0x800000c0u : 0x80c0c0c0u;
    // The corner lies one pixel up and left of the point's own map position, which centres the 3
    // by 3 outline on it.
    Raster_RectOutline(494 - stepX, 15 + stepY, 3, 3, colour);
}

// Converts in place, scaling from the 512-pixel map to a picture of the given size: step 240 is
// map x 255, and a width of 640 makes that 318. Without an automap the coordinates stay as they
// were.
void CM_AutomapWorldToMap(int32_t *x, int32_t *y, int32_t width, int32_t height) {
    if (!cmAutomap) {
        return;
    }
    int32_t stepX, stepY;
    MapSteps(*x, *y, &stepX, &stepY);
    // The product is taken in 64 bits: the size comes from the module.
    const int64_t mapX = (int64_t(495 - stepX) * width) / AUTOMAP_SIZE;
    const int64_t mapY = (int64_t(AUTOMAP_BORDER + stepY) * height) / AUTOMAP_SIZE;
    *x = int32_t(mapX);
    *y = int32_t(mapY);
}

// [SECTION] upload and save

namespace {

void DrawArrow(const float *origin, const float *angles) {
    // A dart pointing along +x: the first vertex is the notch at the pivot, the third the tip.
    static const float shape[4][2] = {{0.0f, 0.0f}, {-5.0f, -5.0f}, {10.0f, 0.0f}, {-5.0f, 5.0f}};
    const float yaw = angles ? angles[1] : 0.0f;
    int32_t stepX, stepY;
    MapSteps(TruncHeld(origin[0]), TruncHeld(origin[1]), &stepX, &stepY);
    // One pixel right of and below the true position, for the shadow, which is drawn first.
    const float centreX = float(496 - stepX), centreY = float(17 + stepY);
    static const vec3_t zAxis = {0.0f, 0.0f, 1.0f};
    int32_t vertices[8];
    for (int i = 0; i < 4; ++i) {
        const vec3_t point = {shape[i][0], shape[i][1], 0.0f};
        vec3_t turned;
        Util_RotateAboutAxis(turned, zAxis, point, yaw);
        // x is subtracted because map x runs against world x; at yaw 0 the tip lies 10 pixels left
        // of the centre. TruncHeld also keeps a bad angle from giving an unusable vertex.
        vertices[2 * i] = TruncHeld(centreX - turned[0]);
        vertices[2 * i + 1] = TruncHeld(centreY + turned[1]);
    }
    Raster_Polygon(4, vertices, ARROW_SHADOW, ARROW_SHADOW);
    // Moving back one pixel puts the white arrow on the true position, over its shadow.
    for (int32_t &v : vertices) {
        v -= 1;
    }
    Raster_Polygon(4, vertices, WHITE, WHITE);
}

}  // namespace

void CM_SetAutomapUploader(cmAutomapUploadFn uploader) {
    // Null brings back the renderer's own upload.
    automapUploader = uploader ? uploader : RendererUpload;
}

void CM_AutomapUpload(const float *origin, const float *angles) {
    if (!cmAutomap) {
        return;
    }
    // `work` is scratch space by now: the heights it held were used up when the map was built.
    TargetMap(cmAutomap->work);
    Raster_BlendBlit(0, 0, AUTOMAP_SIZE, AUTOMAP_SIZE, cmAutomap->map, 0, 0, AUTOMAP_SIZE);
    if (origin) {
        DrawArrow(origin, angles);
    }
    Raster_SetAlphaRows(255, 0, AUTOMAP_SIZE - 1);
    automapUploader("*automap", reinterpret_cast<const uint8_t *>(cmAutomap->work), AUTOMAP_SIZE, AUTOMAP_SIZE);
    // Later symbols would otherwise land in `work` and be lost at the next upload.
    TargetMap(cmAutomap->map);
}

bool CM_AutomapSave(const char *terrain, const char *mission, const char *seed) {
    if (!cmAutomap) {
        return false;
    }
    char name[MAX_QPATH];
    Com_sprintf(name, sizeof(name), "save/%s_%s_%s.png", terrain ? terrain : "", mission ? mission : "",
                seed ? seed : "");
    // The writer takes rows from the bottom up (the read-back order of a
    // screenshot), so the rows go in reversed for the file to show the map
    // the right way up.
    constexpr size_t rowBytes = size_t(AUTOMAP_SIZE) * 4;
    auto *rows = static_cast<uint8_t *>(Z_Malloc(int32_t(rowBytes * AUTOMAP_SIZE), TAG_TEMP_WORKSPACE, false));
    for (int32_t r = 0; r < AUTOMAP_SIZE; ++r) {
        // Row 0 of the map goes to row 511 of the buffer. The source is `map`, so the saved
        // picture has no arrow.
        memcpy(rows + size_t(AUTOMAP_SIZE - 1 - r) * rowBytes, cmAutomap->map + size_t(r) * AUTOMAP_SIZE, rowBytes);
    }
    const bool saved = PNG_Save(name, rows, AUTOMAP_SIZE, AUTOMAP_SIZE, 4);
    Z_Free(rows);
    if (!saved) {
        Com_PrintMessage("^3WARNING: could not write %s\n", name);
    }
    return saved;
}
