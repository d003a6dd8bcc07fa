// The terrain automap: a 512 x 512 picture of a landscape for the client's
// map screen, shaded by height and tinted blue below the water, with icons
// for the random mission's start, end, objectives and buildings, markers and
// wall squares. An upload composes it with the player's arrow into the image
// "*automap"; a save writes it as a PNG file. Drawn with the rasteriser
// (world/cm_raster.h). At most one exists; every call but the build does
// nothing without one (a dedicated server never builds one).
#pragma once

#include <cstdint>

struct cmLandscape_t;

constexpr int32_t AUTOMAP_SIZE = 512;
// The landscape fills a 480-pixel square 16 pixels in from the map's corner;
// the world's x axis runs right to left on the map.
constexpr int32_t AUTOMAP_INNER = 480;
constexpr int32_t AUTOMAP_BORDER = 16;

struct automapIcon_t {
    uint32_t *pixels;  // zone memory; null when the icon did not load
    int32_t width, height;
};

struct terrainAutomap_t {
    uint32_t map[AUTOMAP_SIZE * AUTOMAP_SIZE];   // the automap itself
    // First the resampled background with heights in its alpha bytes, then
    // the composed picture that is uploaded.
    uint32_t work[AUTOMAP_SIZE * AUTOMAP_SIZE];
    automapIcon_t buildingIcon, startIcon, endIcon, objectiveIcon;
    cmLandscape_t *landscape;  // not owned
};

extern terrainAutomap_t *cmAutomap;

// Frees an existing automap, then builds one for the landscape (none for null).
void CM_CreateAutomap(cmLandscape_t *landscape);
// Frees the icons, the rasteriser's row table and the automap.
void CM_FreeAutomap();

// Icons centred on a world point; side 1 stamps blue, 2 red, any other white.
void CM_AutomapAddStart(int32_t x, int32_t y, int32_t side);
void CM_AutomapAddEnd(int32_t x, int32_t y, int32_t side);
void CM_AutomapAddObjective(int32_t x, int32_t y, int32_t side);
void CM_AutomapAddBuilding(int32_t x, int32_t y, int32_t side);
// A ring of radius 3: green with a non-zero flag, else red.
void CM_AutomapAddMarker(int32_t x, int32_t y, int32_t flag);
// A half-transparent 3 x 3 square outline in the side's colour.
void CM_AutomapAddWall(int32_t x, int32_t y, int32_t side);

// Composes the map with the player's arrow (origin x, y and angles; no arrow
// for a null origin) and uploads it as "*automap".
void CM_AutomapUpload(const float *origin, const float *angles);
// Writes the map (without the arrow) as "save/<terrain>_<mission>_<seed>.png";
// false (with a warning) when it cannot be written or there is no automap.
bool CM_AutomapSave(const char *terrain, const char *mission, const char *seed);
// Turns a world point into map coordinates scaled to a width x height picture.
void CM_AutomapWorldToMap(int32_t *x, int32_t *y, int32_t width, int32_t height);

// Where uploads go: the renderer's image creation unless replaced (tests).
typedef void (*cmAutomapUploadFn)(const char *name, const uint8_t *pixels, int32_t width, int32_t height);
void CM_SetAutomapUploader(cmAutomapUploadFn uploader);  // null: the renderer's
