/*
 * Checks terrain collision against geometry worked out separately from the height grid, and covers
 * creating landscapes, definitions, reference counts, flattening and height images. Trace tests
 * load a map whose model 1 is a terrain brush, register a landscape for it, write the heights and
 * call CM_TerrainBuildPatches, because traces meet the patches built from the heights. V and
 * CellTriangles rebuild the surface, RayTriangle finds the expected hit and Trace asks the engine.
 * Landscapes made with CM_CreateLandscape are destroyed by the test that made them; those from
 * CM_AddTerrain are reference counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/zone.h"
#include "tests/world/cm_fixture.h"
#include "tests/world/terrain_images.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"

namespace {

// Has every bit set, so a trace with it filters out no contents.
constexpr int32_t MASK_ALL = -1;

// Joins the pairs in the given order as backslash, key, backslash, value: maxx and 64 become
// \maxx\64. Nothing is escaped, so a backslash within a value would shift the pairs after it.
std::string Info(const std::vector<std::pair<std::string, std::string>> &pairs) {
    std::string s;
    for (const auto &[k, v] : pairs) {
        s += "\\" + k + "\\" + v;
    }
    return s;
}

// A 256 x 256 x 255 box at the origin: 2 x 2 patches of 8 x 8 cells of 16
// units, one unit of height per height step.
std::string BoxInfo(const std::string &extra = "", const std::string &def = "test") {
    // extra goes in front of the defaults, so a key given there comes before the same key below.
    // The registration test passes a numPatches of 0 this way, ahead of the 4.
    return extra + Info({{"minx", "0"}, {"miny", "0"}, {"minz", "0"}, {"maxx", "256"}, {"maxy", "256"},
                         {"maxz", "255"}, {"numPatches", "4"}, {"terxels", "8"}, {"terrainDef", def},
                         {"modelIndex", "1"}});
}

// Indexed as corner, then axis.
struct triangle_t {
    double p[3][3];
};

// Möller-Trumbore: the ray parameter of the hit, or -1.
double RayTriangle(const double o[3], const double d[3], const triangle_t &tri) {
    // The parameter counts in lengths of d: a distance when d has unit length, and 1 at the far
    // end when d spans a whole segment. A triangle behind the origin gives a negative value, so
    // callers test for h >= 0.
    double e1[3], e2[3], pv[3], tv[3], qv[3];
    for (int j = 0; j < 3; ++j) {
        e1[j] = tri.p[1][j] - tri.p[0][j];
        e2[j] = tri.p[2][j] - tri.p[0][j];
    }
    auto cross = [](const double a[3], const double b[3], double out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    cross(d, e2, pv);
    const double det = dot(e1, pv);
    // The ray runs parallel to the triangle's plane, and dividing by det would give no usable hit.
    if (std::fabs(det) < 1e-12) {
        return -1;
    }
    for (int j = 0; j < 3; ++j) {
        tv[j] = o[j] - tri.p[0][j];
    }
    const double u = dot(tv, pv) / det;
    // The small tolerance lets a ray through an edge shared by two triangles hit at least one of
    // them instead of slipping between.
    if (u < -1e-9 || u > 1 + 1e-9) {
        return -1;
    }
    cross(tv, e1, qv);
    const double v = dot(d, qv) / det;
    if (v < -1e-9 || u + v > 1 + 1e-9) {
        return -1;
    }
    return dot(e2, qv) / det;
}

std::array<double, 3> Normal(const triangle_t &t) {
    const double e1[3] = {t.p[1][0] - t.p[0][0], t.p[1][1] - t.p[0][1], t.p[1][2] - t.p[0][2]};
    const double e2[3] = {t.p[2][0] - t.p[0][0], t.p[2][1] - t.p[0][1], t.p[2][2] - t.p[0][2]};
    std::array<double, 3> n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
    // Never zero for a cell's triangle, since its corners are spread over x and y whatever their
    // heights. CellTriangles lists corners anticlockwise seen from above, so the normal points up.
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double &c : n) {
        c /= l;
    }
    return n;
}

double Dot(const std::array<double, 3> &a, const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

class TerrainTest : public CollisionTest {
protected:
    void SetUp() override {
        CollisionTest::SetUp();
        // Set before a map is loaded or a landscape added. com_newtrace picks between two ways of
        // walking the patches; tests that compare them switch it themselves.
        Cvar_SetForced("com_terrainPhysics", "1");
        Cvar_SetForced("com_newtrace", "1");
    }

    // A map whose model 1 is one terrain brush over the landscape's box.
    static void LoadTerrainMap(float x1 = 256, float y1 = 256, float z1 = 255) {
        mapDesc_t d;
        d.shaders.push_back({"textures/terrain", 0, CONTENTS_SOLID | CONTENTS_TERRAIN});
        // A floor in the world model, well below the landscape. Trace runs against model 1 and so
        // never meets it.
        d.brushes.push_back(MapBox(-1024, -1024, -1100, 1024, 1024, -1060));
        mapModel_t m;
        m.brushes.push_back(MapBox(0, 0, 0, x1, y1, z1));
        d.models.push_back(m);
        Load(MapWrite(d));
    }

    static void FillRandomHeights(cmLandscape_t *land, uint32_t seed, int lo, int hi) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> h(lo, hi);
        // The grid has one point more than cells each way: 16 x 16 cells are 17 * 17 = 289
        // heights.
        for (int32_t i = 0; i < (land->width + 1) * (land->height + 1); ++i) {
            land->heights[i] = uint8_t(h(rng));
        }
        // Patches keep brushes made from the heights, so without this call traces would still meet
        // the earlier ground.
        CM_TerrainBuildPatches(land);
    }

    // World coordinate j of grid point (x, y). With cells of 16 units and a base at 0, x = 3 lies
    // at 48, and a height of 100 at scale 1 is z = 100.
    static double V(const cmLandscape_t *land, int32_t x, int32_t y, int j) {
        if (j == 0) {
            return land->mins[0] + x * double(land->terxelSize[0]);
        }
        if (j == 1) {
            return land->mins[1] + y * double(land->terxelSize[1]);
        }
        return land->mins[2] + land->heights[y * (land->width + 1) + x] * double(land->heightScale);
    }

    // The two surface triangles of cell (x, y): the diagonal runs from
    // (x, y) to (x + 1, y + 1) when x + y is even, else from (x + 1, y) to (x, y + 1).
    static std::vector<triangle_t> CellTriangles(const cmLandscape_t *land, int32_t x, int32_t y) {
        auto tri = [&](int a[3][2]) {
            triangle_t t;
            for (int k = 0; k < 3; ++k) {
                for (int j = 0; j < 3; ++j) {
                    t.p[k][j] = V(land, a[k][0], a[k][1], j);
                }
            }
            return t;
        };
        // The choice of diagonal changes the ground inside a cell. With three corners at 0 and (x
        // + 1, y + 1) at 100, the cell's middle is at 50 on this diagonal but at 0 on the other.
        if (((x + y) & 1) == 0) {
            int a[3][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}};
            int b[3][2] = {{x, y}, {x + 1, y + 1}, {x, y + 1}};
            return {tri(a), tri(b)};
        }
        int a[3][2] = {{x, y}, {x + 1, y}, {x, y + 1}};
        int b[3][2] = {{x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
        return {tri(a), tri(b)};
    }

    static collisionTrace_t Trace(const vec3_t a, const vec3_t b, float half = 0, int32_t mask = MASK_ALL) {
        collisionTrace_t tr;
        // half = 0 makes a point trace; otherwise the box extends half units from the path in each
        // direction.
        const vec3_t mins = {-half, -half, -half}, maxs = {half, half, half};
        CM_TraceBox(&tr, a, b, mins, maxs, CM_InlineModel(1), mask, 0);
        return tr;
    }
};

}  // namespace

TEST_F(TerrainTest, PatchGridFollowsTheBoxAndRefusesWhatCannotBeBuilt) {
    cmLandscape_t *square = CM_CreateLandscape(
        Info({{"maxx", "1024"}, {"maxy", "1024"}, {"maxz", "100"}, {"numPatches", "16"}, {"terxels", "8"}}).c_str(),
        3, 1);
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(square->id, 3);
    EXPECT_EQ(square->refCount, 1);
    // 16 patches over a square box make 4 x 4, and 4 patches of 8 cells give 32 cells or 33 points
    // a side.
    EXPECT_EQ(square->patchesX, 4);
    EXPECT_EQ(square->patchesY, 4);
    EXPECT_EQ(square->width + 1, 33);
    EXPECT_EQ(square->height + 1, 33);
    EXPECT_EQ(square->seed, CM_TERRAIN_INITIAL_SEED);
    for (int32_t i = 0; i < 33 * 33; ++i) {
        ASSERT_EQ(square->heights[i], 0) << "a landscape without an image is flat ground at its base";
    }
    // Each cell gives two brushes, one per surface triangle.
    EXPECT_EQ(square->patches[5].numBrushes, 2 * 8 * 8);
    // Patch 5 is column 1 of row 1 in a grid 4 wide. A patch spans 1024 / 4 = 256 units, so it
    // starts at 256 and ends at 512.
    EXPECT_FLOAT_EQ(square->patches[5].worldCorner[0], 256);
    EXPECT_FLOAT_EQ(square->patches[5].bounds[1][1], 512) << "patch bounds are in world units";
    CM_TerrainDestroy(square);

    cmLandscape_t *wide = CM_CreateLandscape(
        Info({{"maxx", "2048"}, {"maxy", "1024"}, {"maxz", "100"}, {"numPatches", "8"}, {"terxels", "2"}}).c_str(),
        1, 1);
    ASSERT_NE(wide, nullptr);
    // The patches are shared out by the box's shape: 8 over a box twice as long as wide make 4 x
    // 2, so that they stay square.
    EXPECT_EQ(wide->patchesX, 4);
    EXPECT_EQ(wide->patchesY, 2);
    CM_TerrainDestroy(wide);

    // An empty box, no patches and no cells come first, then sizes too large to build. Each must
    // give null and a printed reason rather than a partly built landscape.
    const char *refused[] = {"\\maxx\\0\\maxy\\64\\numPatches\\1\\terxels\\1",
                             "\\maxx\\64\\maxy\\64\\numPatches\\0\\terxels\\1",
                             "\\maxx\\64\\maxy\\64\\numPatches\\4\\terxels\\0",
                             "\\maxx\\64\\maxy\\64\\numPatches\\4\\terxels\\100000",
                             "\\maxx\\64\\maxy\\64\\numPatches\\2000000000\\terxels\\8",
                             "\\maxx\\1e30\\maxy\\1\\numPatches\\1\\terxels\\1"};
    for (const char *info : refused) {
        // A new capture for each string, so an earlier message can't satisfy the check.
        PrintCapture capture;
        EXPECT_EQ(CM_CreateLandscape(info, 1, 1), nullptr) << info;
        EXPECT_NE(capture.text().find("CM_Terrain:"), std::string::npos) << info;
    }
}

TEST_F(TerrainTest, DownwardTracesStopOnTheCellsTriangleAndHeightsAreBilinear) {
    LoadTerrainMap();
    cmLandscape_t *land = CM_AddTerrain(BoxInfo().c_str(), 1);
    ASSERT_NE(land, nullptr);
    FillRandomHeights(land, 7, 20, 230);
    std::mt19937 rng(11);
    // Keeps clear of the box's edges, so the cell computed below is always 0 to 15.
    std::uniform_real_distribution<double> coord(0.01, 255.99);
    for (const char *newTrace : {"1", "0"}) {
        Cvar_SetForced("com_newtrace", newTrace);
        for (int i = 0; i < 300; ++i) {
            const double px = coord(rng), py = coord(rng);
            const int32_t cx = int32_t(px / 16), cy = int32_t(py / 16);
            const double o[3] = {px, py, 300}, d[3] = {0, 0, -1};
            double hit = -1, nz = 1;
            for (const triangle_t &t : CellTriangles(land, cx, cy)) {
                const double h = RayTriangle(o, d, t);
                if (h >= 0) {
                    // The first hit is enough: on the shared diagonal both triangles have the same
                    // height.
                    hit = h;
                    nz = std::fabs(Normal(t)[2]);
                    break;
                }
            }
            ASSERT_GE(hit, 0);
            // The ray starts at z = 300 with a unit direction straight down, so its parameter is
            // the distance fallen.
            const double ground = 300 - hit;
            const vec3_t a = {float(px), float(py), 300}, b = {float(px), float(py), -10};
            const collisionTrace_t tr = Trace(a, b);
            ASSERT_LT(tr.fraction, 1) << px << "," << py;
            EXPECT_GE(tr.endPos[2], ground - 0.01) << px << "," << py;
            // The trace stops 0.125 from the plane along its normal, which is 0.125 / nz measured
            // straight up. For nz = 0.5 that is 0.25.
            EXPECT_LE(tr.endPos[2], ground + 0.125 / nz + 0.01) << px << "," << py;
            EXPECT_EQ(tr.contents & CONTENTS_TERRAIN, CONTENTS_TERRAIN);
        }
    }

    // Heights: the bilinear formula over the four grid points around the point.
    for (int i = 0; i < 200; ++i) {
        vec3_t p = {float(coord(rng)), float(coord(rng)), 999};
        const float gx = p[0] / land->terxelSize[0], gy = p[1] / land->terxelSize[1];
        const int x0 = int(std::floor(gx)), x1 = int(std::ceil(gx)), y0 = int(std::floor(gy)),
                  y1 = int(std::ceil(gy));
        auto h = [&](int x, int y) { return float(land->heights[y * 17 + x]); };
        // On a grid line floor and ceil agree; the weight is then 0, which also avoids dividing by
        // zero.
        const float fx = x1 != x0 ? (gx - x0) / float(x1 - x0) : 0, fy = y1 != y0 ? (gy - y0) / float(y1 - y0) : 0;
        const float top = h(x0, y0) + fx * (h(x1, y0) - h(x0, y0));
        const float bottom = h(x0, y1) + fx * (h(x1, y1) - h(x0, y1));
        CM_TerrainHeightAtPoint(land, p, true);
        // The interpolated height is cut to a whole number. Base 0 and one unit per step make it a
        // world z as well.
        EXPECT_EQ(p[2], float(int(top + fy * (bottom - top))));
        const float slope = CM_TerrainHeightAtPoint(land, p, false);
        // With false the point takes the lowest of the four corners instead of the blend, and the
        // return value is the slope.
        EXPECT_EQ(p[2], std::min({h(x0, y0), h(x1, y0), h(x0, y1), h(x1, y1)}));
        // The slope is read corner to corner, one cell on where the point lies on a grid line.
        const int sx1 = x1 == x0 ? std::min(x0 + 1, 16) : x1, sy1 = y1 == y0 ? std::min(y0 + 1, 16) : y1;
        // Corners of 140 and 100 give 40 / 16 = 2.5. The divisor is one cell's side, not the
        // length of the diagonal.
        EXPECT_FLOAT_EQ(slope, std::fabs(h(sx1, sy1) - h(x0, y0)) / 16) << p[0] << "," << p[1];
    }
    // At a grid point both forms give that point's height.
    vec3_t g = {48, 80, 0};
    const float expected = float(land->heights[5 * 17 + 3]);
    CM_TerrainHeightAtPoint(land, g, true);
    EXPECT_EQ(g[2], expected);
    // Cleared so that the first call's result can't pass for the second's.
    g[2] = 0;
    CM_TerrainHeightAtPoint(land, g, false);
    EXPECT_EQ(g[2], expected);
}

TEST_F(TerrainTest, SlantedAndBoxTracesAgreeBetweenBothPatchWalks) {
    LoadTerrainMap();
    cmLandscape_t *land = CM_AddTerrain(BoxInfo().c_str(), 1);
    FillRandomHeights(land, 3, 40, 200);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(1, 255), offset(-120, 120);
    for (int i = 0; i < 300; ++i) {
        const vec3_t a = {coord(rng), coord(rng), 250};
        // The end is clamped into the box so that the segment stays over the landscape. Every
        // third trace ends at z = 100, above the lower ground, so some can pass without a hit.
        const vec3_t b = {std::clamp(a[0] + offset(rng), 1.0f, 255.0f), std::clamp(a[1] + offset(rng), 1.0f, 255.0f),
                          float(i % 3 == 0 ? 100 : 0)};
        // Cycles through a point and boxes reaching 3, 6 and 9 units from the middle.
        const float half = float(i % 4) * 3;
        Cvar_SetForced("com_newtrace", "1");
        const collisionTrace_t walked = Trace(a, b, half);
        Cvar_SetForced("com_newtrace", "0");
        const collisionTrace_t boxed = Trace(a, b, half);
        ASSERT_NEAR(walked.fraction, boxed.fraction, 1e-5) << i;
        if (half == 0) {
            // A point trace stops just before the first surface triangle on its way.
            const double o[3] = {a[0], a[1], a[2]}, d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // 2 stands for no hit, since a hit beyond 1 lies past the segment's end.
            double first = 2, cosine = 1;
            for (int32_t y = 0; y < 16; ++y) {
                for (int32_t x = 0; x < 16; ++x) {
                    for (const triangle_t &t : CellTriangles(land, x, y)) {
                        const double h = RayTriangle(o, d, t);
                        if (h >= 0 && h < first) {
                            first = h;
                            // Turns a gap along the normal into one along the segment: at a cosine
                            // of 0.5, a gap of 0.125 is 0.25 units of travel.
                            cosine = std::fabs(Dot(Normal(t), d)) / length;
                        }
                    }
                }
            }
            if (first > 1) {
                EXPECT_EQ(walked.fraction, 1) << i;
            } else {
                EXPECT_LE(walked.fraction, first + 1e-4) << i;
                // The stop keeps 0.125 along the normal from the plane hit, or from a
                // neighbouring plane the segment grazes just before it.
                EXPECT_GE(walked.fraction * length, first * length - 0.25 / cosine - 0.05) << i;
            }
        }
    }
}

TEST_F(TerrainTest, DefinitionGivesAltitudeMaterialsAndWaterThatTracesStopAt) {
    PutGameFile("ext_data/RMG/test.terrain",
                "terrain\n{\n altitudetexture\n {\n  height 128\n  shader textures/high\n }\n"
                " altitudetexture\n {\n  height 0\n  shader textures/low\n }\n"
                " water\n {\n  height 64\n  shader textures/water\n }\n}\n");
    PutGameFile("ext_data/tarsine/reversed.terrain",
                "terrain\n{\n altitudetexture\n {\n  height 0\n  shader textures/low\n }\n"
                " altitudetexture\n {\n  height 128\n  shader textures/high\n }\n}\n");
    LoadTerrainMap();
    const std::string shaders = "textures/high { material concrete }\ntextures/low { material sand }\n"
                                "textures/water { surfaceparm water surfaceparm nonsolid }\n";
    // Indexed before the landscape is added, because its definition names these shaders and takes
    // surface flags and contents from them.
    CM_IndexShaderBuffer(shaders.data(), int32_t(shaders.size()));
    cmLandscape_t *land = CM_AddTerrain(BoxInfo().c_str(), 1);
    const cmShader_t *high = CM_FindOrCreateShader("textures/high");
    const cmShader_t *low = CM_FindOrCreateShader("textures/low");
    ASSERT_NE(high->surfaceFlags, 0);
    EXPECT_EQ(land->heightDetails[255].surfaceFlags, high->surfaceFlags);
    // An altitude entry applies from its own height upwards, so 128 is already the high material
    // and 127 still the low one.
    EXPECT_EQ(land->heightDetails[128].surfaceFlags, high->surfaceFlags);
    EXPECT_EQ(land->heightDetails[127].surfaceFlags, low->surfaceFlags);
    EXPECT_EQ(land->heightDetails[0].surfaceFlags, low->surfaceFlags);
    EXPECT_FLOAT_EQ(land->waterHeight, 64);
    EXPECT_EQ(land->waterContents & CONTENTS_WATER, CONTENTS_WATER);

    // From 10 above the water to 10 below, over dry ground far beneath.
    const vec3_t a = {100, 100, 74}, b = {100, 100, 54};
    const collisionTrace_t wet = Trace(a, b, 0, CONTENTS_SOLID | CONTENTS_WATER);
    // The water plane lies at 64 and the trace stops 0.125 above it.
    EXPECT_NEAR(wet.endPos[2], 64.125, 1e-3);
    EXPECT_EQ(wet.plane.normal[2], 1);
    EXPECT_EQ(wet.contents, land->waterContents);
    EXPECT_EQ(Trace(a, b, 0, CONTENTS_SOLID).fraction, 1) << "without water in the mask it passes";
    const vec3_t below = {100, 100, 30}, above = {100, 100, 90};
    EXPECT_EQ(CM_ContentsAtPoint(below, CM_InlineModel(1)) & CONTENTS_WATER, CONTENTS_WATER);
    EXPECT_EQ(CM_ContentsAtPoint(above, CM_InlineModel(1)) & CONTENTS_WATER, 0);
    // A patch takes the material of the height halfway between its lowest and
    // highest point, and a trace that stops on it reports that material.
    memset(land->heights, 20, 17 * 17);
    for (int x = 0; x < 17; ++x) {
        land->heights[16 * 17 + x] = 250;  // the far row: (20 + 250) / 2 = 135 in the upper patches
    }
    CM_TerrainBuildPatches(land);
    EXPECT_EQ(land->patches[0].surfaceFlags, low->surfaceFlags);
    // Patch 2 is the first of the upper row. Patch 0 is 20 throughout, so its midpoint stays below
    // 128.
    EXPECT_EQ(land->patches[2].surfaceFlags, high->surfaceFlags);
    // At y = 200 the ground itself is still at 20, as it rises just in the last row of cells. The
    // high material therefore shows that a patch has one material throughout.
    const vec3_t over = {200, 200, 254}, under = {200, 200, 0};
    EXPECT_EQ(Trace(over, under, 0, CONTENTS_SOLID).surfaceFlags, high->surfaceFlags);

    cmLandscape_t *reversed = CM_CreateLandscape(BoxInfo("", "reversed").c_str(), 9, 1);
    for (int h : {0, 127, 128, 255}) {
        // The first entry that fits wins, and here the entry for height 0 comes first and fits
        // every height. Definitions must list the highest altitude first.
        EXPECT_EQ(reversed->heightDetails[h].surfaceFlags, low->surfaceFlags) << h;
    }
    CM_TerrainDestroy(reversed);

    PrintCapture capture;
    cmLandscape_t *missing = CM_CreateLandscape(BoxInfo("", "nothing").c_str(), 9, 1);
    EXPECT_NE(capture.text().find("Could not open ext_data/tarsine/nothing.terrain"), std::string::npos);
    // A definition that can't be opened doesn't stop the landscape; it just has no materials and
    // no water.
    EXPECT_EQ(missing->heightDetails[200].surfaceFlags, 0);
    EXPECT_EQ(missing->waterHeight, 0);
    CM_TerrainDestroy(missing);
}

TEST_F(TerrainTest, RegistrationCountsReferencesAndRefusesBadIds) {
    LoadTerrainMap();
    cmLandscape_t *land = CM_AddTerrain(BoxInfo().c_str(), 1);
    ASSERT_EQ(land->id, 1);
    // A terrainId that is already registered gives back the same landscape with one more
    // reference, not a second one.
    EXPECT_EQ(CM_AddTerrain(BoxInfo("\\terrainId\\1").c_str(), 0), land);
    EXPECT_EQ(land->refCount, 2);
    // An id above the range, one below it and a landscape that can't be built each end in a drop;
    // the returned text is empty if none happened.
    EXPECT_NE(DropText([] { CM_AddTerrain(BoxInfo("\\terrainId\\40").c_str(), 0); }), "");
    EXPECT_NE(DropText([] { CM_AddTerrain(BoxInfo("\\terrainId\\-1").c_str(), 0); }), "");
    EXPECT_NE(DropText([] { CM_AddTerrain(BoxInfo("\\numPatches\\0").c_str(), 0); }), "");
    EXPECT_EQ(DropText([] { CM_DropTerrainRef(7); }), "Invalid terrain Id");
    EXPECT_EQ(DropText([] { CM_DropTerrainRef(0); }), "Invalid terrain Id");

    const vec3_t a = {128, 128, 300}, b = {128, 128, -10};
    CM_DropTerrainRef(1);
    EXPECT_EQ(CM_LandscapeForId(1), land);
    // Two references were taken, so the second drop frees the landscape. land must not be read
    // after this.
    CM_DropTerrainRef(1);
    EXPECT_EQ(CM_LandscapeForId(1), nullptr);
    // Unhooked, the brush is an ordinary box again.
    EXPECT_NEAR(Trace(a, b).endPos[2], 255.125, 1e-3);

    for (int i = 2; i < CM_MAX_LANDSCAPES; ++i) {
        ASSERT_NE(CM_AddTerrain(BoxInfo().c_str(), 1), nullptr);
    }
    EXPECT_NE(DropText([] { CM_AddTerrain(BoxInfo().c_str(), 1); }), "") << "a 32nd landscape";
}

TEST_F(TerrainTest, GeneratorIsTheLinearCongruentialSequence) {
    cmLandscape_t *a = CM_CreateLandscape(BoxInfo().c_str(), 1, 1);
    cmLandscape_t *b = CM_CreateLandscape(BoxInfo().c_str(), 2, 0);
    // Both landscapes start from this seed, whatever their ids and the last argument.
    uint32_t seed = 0x89abcdefu;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 214013u + 2531011u;
        const int32_t r = int32_t((seed >> 17) & 0x7fff);
        const int32_t got = CM_TerrainRandomInt(a, 10, 20);
        // 11 is the number of values from 10 to 20 with both ends included. The largest draw gives
        // (11 * 32767) >> 15 = 10, so 20 can be reached but not passed.
        ASSERT_EQ(got, 10 + ((11 * r) >> 15));
        ASSERT_GE(got, 10);
        ASSERT_LE(got, 20);
        ASSERT_EQ(CM_TerrainRandomInt(b, 10, 20), got) << "same seed, same sequence";
    }
    CM_TerrainSetSeed(a, 12345);
    uint32_t s = 12345;
    s = s * 214013u + 2531011u;
    EXPECT_FLOAT_EQ(CM_TerrainRandomFloat(a, -1, 3), -1 + float((s >> 17) & 0x7fff) * 4 / 32768.0f);
    // The full range neither overflows nor leaves the bounds.
    for (int i = 0; i < 200; ++i) {
        // The call matters for its range arithmetic, since the span of 2^32 values doesn't fit in
        // 32 bits. The result is left unchecked because any int32_t is in bounds.
        const int32_t v = CM_TerrainRandomInt(a, INT32_MIN, INT32_MAX);
        (void)v;
        const int32_t w = CM_TerrainRandomInt(a, 0, 99);
        ASSERT_TRUE(w >= 0 && w <= 99);
    }
    CM_TerrainDestroy(a);
    CM_TerrainDestroy(b);
}

TEST_F(TerrainTest, FlattenCircleMarksTheMaskAndWalksItsAreas) {
    cmLandscape_t *land = CM_CreateLandscape(BoxInfo().c_str(), 1, 1);
    memset(land->heights, 200, 17 * 17);
    // On the heap because land keeps this area in its list and deletes it when destroyed. The
    // areas on the stack further down are passed with other flags and must not end up in that
    // list.
    auto *area = new cmTerrainArea_t();
    area->position[0] = 128;
    area->position[1] = 128;
    area->radius = 20;  // two cells
    CM_TerrainFlattenCircle(land, area, 0x85, true, true, false);
    // 128 units at 16 a cell is grid point 8, so the centre has index 8 * 17 + 8 = 144.
    const int32_t centre = 8 * 17 + 8;
    EXPECT_EQ(land->flattenMask[centre], 0x85) << "the mask keeps bit 7";
    // 0x85 without bit 7 is 5.
    EXPECT_EQ(land->heights[centre], 5) << "the heights do not";
    EXPECT_EQ(land->heights[8 * 17 + 11], 5) << "the disc reaches radius + 1";
    EXPECT_EQ(land->heights[8 * 17 + 12], 200);
    EXPECT_EQ(land->flattenMask[0], 0);

    // A negative height takes the average inside the radius.
    auto *second = new cmTerrainArea_t();
    second->position[0] = 32;
    second->position[1] = 32;
    second->radius = 10;
    memset(land->heights, 90, 17 * 17);
    land->heights[2 * 17 + 2] = 100;
    CM_TerrainFlattenCircle(land, second, -1, true, true, false);
    EXPECT_EQ(land->flattenMask[2 * 17 + 2], 0) << "a negative height marks 0";
    EXPECT_EQ(land->heights[2 * 17 + 2], 92);  // (90 x 4 + 100) / 5

    // An area far larger than the landscape covers all of it; one far off it
    // (or at no place at all) touches nothing.
    cmTerrainArea_t huge, away, nowhere;
    huge.radius = 1e12f;
    away.position[0] = 1e30f;
    away.radius = 100;
    nowhere.position[1] = std::nanf("");
    nowhere.radius = 1e30f;
    memset(land->heights, 90, 17 * 17);
    // Runs before the huge area, so a count of 90 everywhere proves that neither call wrote
    // anything. Positions this large, or not a number, have no valid grid index.
    CM_TerrainFlattenCircle(land, &away, 40, false, true, true);
    CM_TerrainFlattenCircle(land, &nowhere, 40, false, true, true);
    EXPECT_EQ(std::count(land->heights, land->heights + 17 * 17, 90), 17 * 17);
    CM_TerrainFlattenCircle(land, &huge, 40, false, true, true);
    EXPECT_EQ(std::count(land->heights, land->heights + 17 * 17, 40), 17 * 17);
    memset(land->heights, 90, 17 * 17);
    land->heights[2 * 17 + 2] = 100;

    // Areas come back in the order they were added; past the end the walk keeps returning null
    // instead of starting over.
    EXPECT_EQ(CM_TerrainFirstArea(land), area);
    EXPECT_EQ(CM_TerrainNextArea(land), second);
    EXPECT_EQ(CM_TerrainNextArea(land), nullptr);
    EXPECT_EQ(CM_TerrainNextArea(land), nullptr);
    CM_TerrainDestroy(land);  // deletes both areas

    std::vector<uint8_t> grid(9 * 9, 0);
    struct hit_t {
        int count = 0;
        float maxFraction = 0;
    } hits;
    // The callback captures nothing, so its state travels through the user pointer. Only points
    // inside the grid reach it, here a quarter of the ring.
    CM_TerrainForEachInCircle(grid.data(), 9, 9, 0, 0, 1, 2, &hits, [](uint8_t *p, float f, void *u) {
        auto *h = static_cast<hit_t *>(u);
        ++*p;
        ++h->count;
        h->maxFraction = std::max(h->maxFraction, f);
    });
    // Points at distance 1 to 2 from the corner, inside the grid: (1,0) (2,0) (0,1) (1,1) (0,2).
    EXPECT_EQ(hits.count, 5);
    // The fraction reaches 1 at the outer radius, as for (2, 0) and (0, 2).
    EXPECT_FLOAT_EQ(hits.maxFraction, 1);
    EXPECT_EQ(grid[0], 0) << "the centre lies inside the inner radius";
}

TEST_F(TerrainTest, MapWriterTerrainEntityCarriesTheBoxAndKeysOnItsOwnModel) {
    mapDesc_t d;
    d.shaders.push_back({"textures/floor", 0, CONTENTS_SOLID});
    d.brushes.push_back(MapBox(-512, -512, -600, 512, 512, -500));
    const float mins[3] = {-128, -128, -64}, maxs[3] = {128, 128, 191};
    // The result is the new model's number; the world is model 0, so the first terrain is 1.
    EXPECT_EQ(MapAddTerrain(d, mins, maxs, {{"numPatches", "4"}, {"terxels", "8"}, {"terrainDef", "none"}}), 1);
    EXPECT_EQ(d.shaders[0].name, "textures/floor") << "described shaders keep their numbers";
    Load(MapWrite(d));
    const std::string entities = CM_WorldEntityText();
    for (const char *part : {"\"classname\" \"terrain\"", "\"model\" \"*1\"", "\"minz\" \"-64\"",
                             "\"maxx\" \"128\"", "\"terxels\" \"8\""}) {
        EXPECT_NE(entities.find(part), std::string::npos) << part;
    }
    // The entity's keys as the game passes them on.
    std::string info = "\\modelIndex\\1";
    for (const char *key : {"minx", "miny", "minz", "maxx", "maxy", "maxz", "numPatches", "terxels", "terrainDef"}) {
        const size_t at = entities.find(std::string("\"") + key + "\" \"");
        ASSERT_NE(at, std::string::npos) << key;
        // Skips the key, its two quotes, the space and the value's opening quote: for minz 4 + 4 =
        // 8 characters.
        const size_t from = at + strlen(key) + 4;
        info += std::string("\\") + key + "\\" + entities.substr(from, entities.find('"', from) - from);
    }
    cmLandscape_t *land = CM_AddTerrain(info.c_str(), 1);
    ASSERT_NE(land, nullptr);
    EXPECT_EQ(land->patchesX, 2);
    EXPECT_FLOAT_EQ(land->mins[2], -64) << info;
    // Ground 10 steps above the base stops a fall; a level trace just above it passes.
    memset(land->heights, 10, 17 * 17);
    CM_TerrainBuildPatches(land);
    const vec3_t a = {10, 20, 100}, b = {10, 20, -100};
    // The box is 255 units high, so a step is one unit: -64 + 10 + 0.125 = -53.875.
    EXPECT_NEAR(Trace(a, b, 0, CONTENTS_SOLID).endPos[2], -53.875, 1e-3);
    const vec3_t c = {-150, 20, -50}, e = {150, 20, -50};
    EXPECT_EQ(Trace(c, e).fraction, 1);
    memset(land->heights, 128, 17 * 17);
    CM_TerrainBuildPatches(land);
    // The trace starts 22 units outside the box and is 300 long, so the edge at x = -128 stops it
    // at about 22 / 300 = 0.07.
    EXPECT_LT(Trace(c, e).fraction, 0.1f) << "raised ground blocks it at the landscape's edge";
    // Without a water definition there is no water plane to stop at.
    EXPECT_NEAR(Trace(a, b, 0, CONTENTS_SOLID | CONTENTS_WATER).endPos[2], 64.125, 1e-3);
}

// A grey PNG of the given rows (top row first, as a viewer shows it).
static std::string GreyPng(const std::vector<std::vector<uint8_t>> &topFirst) {
    const int32_t w = int32_t(topFirst[0].size()), h = int32_t(topFirst.size());
    std::vector<uint8_t> bottomFirst;
    // Turns the rows over, as TerrainImage_GreyPng takes the bottom row first. topFirst needs at
    // least one row, and rows of equal length.
    for (int32_t y = h - 1; y >= 0; --y) {
        bottomFirst.insert(bottomFirst.end(), topFirst[size_t(y)].begin(), topFirst[size_t(y)].end());
    }
    return TerrainImage_GreyPng(bottomFirst, w, h);
}

// The height image is turned so that its bottom row lies along the box's
// low y edge and resampled to the grid; a "random_" image only starts the
// generator with the entity's seed; a missing one leaves flat ground.
TEST_F(TerrainTest, HeightImagesFillTheGridTheRightWayUp) {
    // 9 x 9: the top row 200, the rest 10, the right column 120.
    std::vector<std::vector<uint8_t>> rows(9, std::vector<uint8_t>(9, 10));
    rows[0].assign(9, 200);
    for (auto &row : rows) {
        // Written after the top row, so the corner they share is 120, not 200.
        row[8] = 120;
    }
    PutGameFile("terrain/edge.png", GreyPng(rows));
    PutGameFile("terrain/random_field.png", GreyPng(rows));
    cmLandscape_t *land = CM_CreateLandscape(BoxInfo("\\heightMap\\terrain/edge").c_str(), 1, 1);
    ASSERT_NE(land, nullptr);
    EXPECT_EQ(land->randomTerrain, nullptr);
    // Captures land by reference, so it reads whichever landscape land points to at the time of
    // the call.
    auto h = [&](int x, int y) { return int(land->heights[CM_TerrainIndex(land, x, y)]); };
    // (Lanczos rings a little at the steps.)
    EXPECT_LT(h(0, 0), 30);
    EXPECT_LT(h(4, 8), 30) << "the middle of the image";
    EXPECT_GT(h(4, 16), 180) << "the image's top row is the grid's last";
    EXPECT_GT(h(16, 0), 100) << "its right column the last along x";
    for (int y = 0; y <= 12; ++y) {
        ASSERT_LT(h(4, y), 60) << y;
    }
    CM_TerrainDestroy(land);

    PrintCapture capture;
    land = CM_CreateLandscape(BoxInfo("\\heightMap\\terrain/random_field\\seed\\3000000000").c_str(), 1, 1);
    ASSERT_NE(land, nullptr);
    ASSERT_NE(land->randomTerrain, nullptr);
    EXPECT_EQ(land->seed, 3000000000u);
    // The seed is kept unsigned but printed as a signed number: 3000000000 - 4294967296 =
    // -1294967296.
    EXPECT_NE(capture.text().find("rand_seed = -1294967296\n"), std::string::npos) << capture.text();
    EXPECT_EQ(land->randomTerrain->gridX, 17);
    // The generator works directly in the landscape's own array, without a copy.
    EXPECT_EQ(land->randomTerrain->heights, land->heights);
    // Creating the landscape prepares the generator but doesn't run it, so the ground is still
    // flat.
    EXPECT_EQ(h(4, 16), 0) << "the image's pixels are not used";
    CM_TerrainDestroy(land);

    capture.take();
    land = CM_CreateLandscape(BoxInfo("\\heightMap\\terrain/none").c_str(), 1, 1);
    ASSERT_NE(land, nullptr);
    EXPECT_NE(capture.text().find("Couldn't read terrain/none -- dataimage load failed"), std::string::npos);
    EXPECT_EQ(h(4, 16), 0);
    CM_TerrainDestroy(land);
}
