// Random mission areas: the circles that instances stand on. A new or moved
// area pushes every overlapping area aside, which may push others in turn;
// areas stay inside the manager's rectangle, within their confinement circle
// and, in symmetric missions, off the diagonal that the mirror folds along.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/shared.h"

struct cmLandscape_t;

// An area pushed more often than this stops taking part.
constexpr int32_t RMG_AREA_MAX_TRIES = 250;
// Confinement is given up after this many moves.
constexpr int32_t RMG_AREA_CONFINE_TRIES = 25;

struct rmgArea_t {
    float padding = 0;
    float radius = 0;
    float confineRadius = 0;  // 0 = none
    float lineRadius = 0;
    float angle = 0;  // radians, towards the look-at point
    int32_t tries = 0;
    vec3_t position = {0, 0, 0};
    vec3_t confineOrigin = {0, 0, 0};
    vec3_t lookAtPoint = {0, 0, 0};
    uint8_t active = 1;
    uint8_t flatten = 0;
    uint8_t lookAt = 1;
    uint8_t locked = 0;
    int32_t symmetric = 0;  // 0 none; 1 or 2 the mirrored half
};

struct rmgAreaManager_t {
    std::vector<std::unique_ptr<rmgArea_t>> areas;  // creation order
    vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
    float width = 0, height = 0;
    cmLandscape_t *landscape = nullptr;  // bounds of the mirror and every random draw
};

// A manager over the rectangle mins..maxs (x and y are used).
void RMG_AreaManagerInit(rmgAreaManager_t *manager, cmLandscape_t *land, const vec3_t mins, const vec3_t maxs);

// A new area at position (pushed into place), and with a line count of 2 or
// more the locked areas of its line across the look-at direction. Returns
// the first area; the manager owns them all.
rmgArea_t *RMG_CreateArea(rmgAreaManager_t *manager, const vec3_t position, float radius, int32_t lineCount,
                          float padding, float confineRadius, const vec3_t confineOrigin, const vec3_t lookAtPoint,
                          bool flatten, bool active, bool locked, int32_t symmetric);
// The area of that index, or null.
rmgArea_t *RMG_GetArea(rmgAreaManager_t *manager, int32_t index);
// Moves the area to target and pushes aside what it overlaps, depth first:
// each pushed area finishes its own pushes before the next overlap of the
// area that pushed it is looked at (the random draws depend on that order).
void RMG_MoveArea(rmgAreaManager_t *manager, rmgArea_t *area, const vec3_t target);
