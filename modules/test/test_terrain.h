/* What the test server game and the test client game share about the map's
 * terrain entities: the entity's keys gathered into the info string the
 * landscape trap takes, the landscape's patch grid from those keys, and the
 * landscape's heights read back through downward traces at every grid point
 * and hashed as the collision model hashes its own grid. Both modules print
 * the same line, so a server and a client that built the same ground agree. */
#ifndef DOZIVE_TEST_TERRAIN_H
#define DOZIVE_TEST_TERRAIN_H

#include "modules/test/test_game_exports.h"
#include "world/cm_terrain_hash.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

/* "<prefix> <text>\n" through the module's print trap, from outside the
 * module's main file. */
__attribute__((format(printf, 4, 5))) inline void TestTerrain_Report(dzSyscall_t sys, int printTrap,
                                                                     const char *prefix, const char *format, ...) {
    char line[1100];
    va_list ap;
    va_start(ap, format);
    TestFormatReport(line, sizeof line, prefix, format, ap);
    va_end(ap);
    TestSyscall(sys, printTrap, line);
}

/* The trace record the collision traps fill (56 bytes). */
struct testTrace_t {
    int32_t allSolid;
    int32_t startSolid;
    float fraction;
    float endPos[3];
    float normal[3];
    float dist;
    uint8_t type, signBits, pad[2];
    int32_t surfaceFlags;
    int32_t contents;
    int32_t entityNum;
};
static_assert(sizeof(testTrace_t) == 56, "the trace record of the collision traps");

struct testTerrain_t {
    char info[1024];  /* "\key\value..." of the entity, then modelIndex and terrainId */
    int model;        /* the entity's inline model ("*N") */
    float mins[3], maxs[3];
    int patchesX, patchesY;
    int id;  /* what the landscape trap returned */
};

/* The longest a landscape grid may be along one side, as the collision model allows. */
constexpr int TEST_TERRAIN_MAX_SIDE = 1024;

inline void TestTerrain_Start(testTerrain_t *t) {
    memset(t, 0, sizeof *t);
}

/* One key of the entity being read. Values with a backslash cannot stand in
 * an info string and are left out. */
inline void TestTerrain_AddKey(testTerrain_t *t, const char *key, const char *value) {
    if (strchr(key, '\\') || strchr(value, '\\') || !strcmp(key, "classname")) {
        return;
    }
    if (!strcmp(key, "model") && value[0] == '*') {
        t->model = atoi(value + 1);
        return;
    }
    static const char *const corners[2][3] = {{"minx", "miny", "minz"}, {"maxx", "maxy", "maxz"}};
    for (int j = 0; j < 3; ++j) {
        if (!strcmp(key, corners[0][j])) {
            t->mins[j] = float(atof(value));
        }
        if (!strcmp(key, corners[1][j])) {
            t->maxs[j] = float(atof(value));
        }
    }
    const size_t used = strlen(t->info);
    snprintf(t->info + used, sizeof t->info - used, "\\%s\\%s", key, value);
}

/* The value of a key in the gathered info string (0 when absent). */
inline int TestTerrain_IntKey(const testTerrain_t *t, const char *key) {
    char pattern[80];
    snprintf(pattern, sizeof pattern, "\\%s\\", key);
    const char *at = strstr(t->info, pattern);
    return at ? atoi(at + strlen(pattern)) : 0;
}

/* Ends the info string with the entity's model and the landscape's id (the
 * n-th terrain entity of the map is landscape n on either side), and sizes
 * the patch grid from the wanted patch count and the box's proportions.
 * False when the keys give no grid to read back. */
inline bool TestTerrain_Finish(testTerrain_t *t, int ordinal) {
    const size_t used = strlen(t->info);
    snprintf(t->info + used, sizeof t->info - used, "\\modelIndex\\%d\\terrainId\\%d", t->model, ordinal);
    const double sx = double(t->maxs[0]) - t->mins[0], sy = double(t->maxs[1]) - t->mins[1];
    const int wanted = TestTerrain_IntKey(t, "numPatches"), terxels = TestTerrain_IntKey(t, "terxels");
    if (!(sx > 0) || !(sy > 0) || wanted < 1 || terxels < 1) {
        return false;
    }
    t->patchesX = int(std::floor(std::sqrt(double(wanted) * sx / sy) + 0.5));
    t->patchesY = int(std::floor(std::sqrt(double(wanted) / sx * sy) + 0.5));
    return t->patchesX >= 1 && t->patchesY >= 1 && t->patchesX * terxels <= TEST_TERRAIN_MAX_SIDE &&
           t->patchesY * terxels <= TEST_TERRAIN_MAX_SIDE;
}

/* The height grid as traces see it: a point trace straight down at every grid
 * point (held a hundredth of a unit inside the box at its edges) stops
 * 0.125 units along the normal above the ground, which a height step of more
 * than a unit leaves on the right step. `down` traces from the first point
 * to the second. The hash of that grid. */
template <typename TraceDown>
uint32_t TestTerrain_HeightHash(const testTerrain_t *t, TraceDown down) {
    const int terxels = TestTerrain_IntKey(t, "terxels");
    const int gridX = t->patchesX * terxels + 1, gridY = t->patchesY * terxels + 1;
    const float step = (t->maxs[2] - t->mins[2]) / 255.0f;
    std::vector<uint8_t> heights(size_t(gridX) * size_t(gridY));
    for (int i = 0; i < gridY; ++i) {
        for (int j = 0; j < gridX; ++j) {
            float x = t->mins[0] + float(j) * (t->maxs[0] - t->mins[0]) / float(gridX - 1);
            float y = t->mins[1] + float(i) * (t->maxs[1] - t->mins[1]) / float(gridY - 1);
            x = std::fmin(std::fmax(x, t->mins[0] + 0.01f), t->maxs[0] - 0.01f);
            y = std::fmin(std::fmax(y, t->mins[1] + 0.01f), t->maxs[1] - 0.01f);
            const float from[3] = {x, y, t->maxs[2] + 8}, to[3] = {x, y, t->mins[2] - 8};
            testTrace_t tr;
            memset(&tr, 0, sizeof tr);
            down(&tr, from, to);
            const float level = step > 0 ? (tr.endPos[2] - 0.125f - t->mins[2]) / step : 0;
            heights[size_t(i) * size_t(gridX) + size_t(j)] =
                uint8_t(std::fmin(std::fmax(std::floor(level + 0.5f), 0.0f), 255.0f));
        }
    }
    return CM_HashHeightGrid(heights.data(), gridX, gridY);
}

#endif
