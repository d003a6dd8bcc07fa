// Curved patches: subdivision into grids, their normals and orientation, and
// the stitching and LOD-error sharing between grids of one LOD group.
#include "renderer/world/tr_world.h"
#include "tests/renderer/renderer_fixture.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {

using pointFn_t = std::function<void(int column, int row, float xyz[3])>;

std::vector<mapVertex_t> ControlPoints(int width, int height, const pointFn_t &at) {
    std::vector<mapVertex_t> points(size_t(width) * size_t(height));
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            mapVertex_t &v = points[size_t(j * width + i)];
            v = mapVertex_t{};
            at(i, j, v.xyz);
            v.st[0] = float(i);
            v.st[1] = float(j);
            for (int s = 0; s < 4; ++s) {
                v.colour[s][0] = uint8_t(40 * i);
                v.colour[s][3] = 255;
            }
        }
    }
    return points;
}

class PatchTest : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        Cvar_SetForced("r_subdivisions", "4");
    }
    void TearDown() override {
        for (gridSurface_t *g : grids) {
            R_FreeGridSurface(g);
        }
        RendererTest::TearDown();
    }
    gridSurface_t *Keep(gridSurface_t *g) {
        grids.push_back(g);
        return g;
    }
    // A world whose surfaces are the given grids, all of one LOD group.
    void MakeWorld(const std::vector<gridSurface_t *> &list) {
        surfaces.assign(list.size(), worldSurface_t{});
        for (size_t i = 0; i < list.size(); ++i) {
            Util_VectorSet(list[i]->lodOrigin, 1, 2, 3);
            list[i]->lodRadius = 100;
            surfaces[i].data = R_SurfaceData(list[i]);
        }
        world = worldMap_t{};
        world.surfaces = surfaces.data();
        world.numSurfaces = int32_t(surfaces.size());
    }
    // The grids of the world after stitching replaced some.
    void TakeGridsBack() {
        grids.clear();
        for (worldSurface_t &s : surfaces) {
            grids.push_back(reinterpret_cast<gridSurface_t *>(s.data));
        }
    }
    // A flat grid (z = 0) with its given vertex columns x and rows y.
    gridSurface_t *FlatGrid(const std::vector<float> &xs, const std::vector<float> &ys, float error = 0) {
        std::vector<mapVertex_t> verts;
        for (float y : ys) {
            for (float x : xs) {
                mapVertex_t v{};
                Util_VectorSet(v.xyz, x, y, 0);
                verts.push_back(v);
            }
        }
        std::vector<float> widthErrors(xs.size(), error), heightErrors(ys.size(), error);
        return R_BuildGridSurface(int32_t(xs.size()), int32_t(ys.size()), verts.data(), widthErrors.data(),
                                  heightErrors.data());
    }
    static const mapVertex_t &At(const gridSurface_t *g, int column, int row) {
        return g->verts[row * g->width + column];
    }
    std::vector<gridSurface_t *> grids;
    std::vector<worldSurface_t> surfaces;
    worldMap_t world{};
};

TEST_F(PatchTest, AFlatPatchBecomesTwoByTwoWithUpwardNormals) {
    const auto points = ControlPoints(3, 3, [](int i, int j, float *p) { Util_VectorSet(p, 32.0f * i, 32.0f * j, 0); });
    const gridSurface_t *g = Keep(R_PatchToGrid(3, 3, points.data()));
    ASSERT_EQ(g->width, 2);
    ASSERT_EQ(g->height, 2);
    EXPECT_EQ(g->surfaceType, SF_GRID);
    EXPECT_FLOAT_EQ(At(g, 1, 1).xyz[0], 64);
    EXPECT_FLOAT_EQ(At(g, 1, 1).xyz[1], 64);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(g->verts[k].normal[2], 1, 1e-5f);
    }
    EXPECT_FLOAT_EQ(g->meshBounds[1][0], 64);
    EXPECT_FLOAT_EQ(g->localOrigin[0], 32);
    EXPECT_NEAR(g->meshRadius, std::sqrt(32.0f * 32 * 2), 1e-4f);
    EXPECT_EQ(g->lodRadius, g->meshRadius);
}

TEST_F(PatchTest, ACurveInOneDirectionIsSubdividedOntoTheCurveAndKeepsTwoRows) {
    // Along the columns z rises to 32 at the middle control point: the curve
    // is z = 64 t (1 - t) at x = 64 t.
    const auto points = ControlPoints(3, 3, [](int i, int j, float *p) {
        Util_VectorSet(p, 32.0f * i, 48.0f * j, i == 1 ? 32.0f : 0.0f);
    });
    const gridSurface_t *g = Keep(R_PatchToGrid(3, 3, points.data()));
    EXPECT_EQ(g->height, 2) << "the straight direction";
    EXPECT_GT(g->width, 3) << "the curved direction is subdivided";
    EXPECT_EQ(g->width % 2, 1);
    for (int j = 0; j < g->height; ++j) {
        for (int i = 0; i < g->width; ++i) {
            const float t = At(g, i, j).xyz[0] / 64;
            EXPECT_NEAR(At(g, i, j).xyz[2], 64 * t * (1 - t), 0.01f) << i << "," << j;
        }
    }
    // Every inner column's error is under the tolerance's inverse, and the
    // columns added last have the finest ones.
    for (int i = 1; i < g->width - 1; ++i) {
        EXPECT_GT(g->widthLodError[i], 0) << i;
        EXPECT_LT(g->widthLodError[i], 999) << i;
    }
    // Colours and texture coordinates follow the same subdivision.
    EXPECT_FLOAT_EQ(At(g, g->width - 1, 0).st[0], 2);
    EXPECT_EQ(At(g, g->width - 1, 0).colour[0][0], 80);
}

TEST_F(PatchTest, ALongPatchIsWiderThanHighEitherWayItIsGiven) {
    const float bump[9] = {0, 30, 0, 10, 0, 50, 0, -20, 0};  // a different curve per segment
    // 9 columns curved along the rows: already wide, not flipped.
    const auto wide = ControlPoints(9, 3, [&](int i, int j, float *p) { Util_VectorSet(p, 32.0f * i, 32.0f * j, bump[i]); });
    const gridSurface_t *g1 = Keep(R_PatchToGrid(9, 3, wide.data()));
    EXPECT_EQ(g1->height, 2);
    EXPECT_GE(g1->width, 9);
    EXPECT_TRUE(Util_VectorEqual(g1->verts[0].xyz, wide[0].xyz)) << "not flipped";
    // 3 columns and 9 rows curved along the columns: flipped.
    const auto tall = ControlPoints(3, 9, [&](int i, int j, float *p) { Util_VectorSet(p, 32.0f * i, 32.0f * j, bump[j]); });
    const gridSurface_t *g2 = Keep(R_PatchToGrid(3, 9, tall.data()));
    EXPECT_EQ(g2->height, 2);
    EXPECT_EQ(g2->width, g1->width);
    EXPECT_TRUE(Util_VectorEqual(g2->verts[0].xyz, tall[8 * 3].xyz)) << "transposed, rows reversed";
    // The flipped grid's width errors are the original row errors reversed.
    for (int i = 0; i < g2->width; ++i) {
        EXPECT_FLOAT_EQ(g2->widthLodError[i], g1->widthLodError[g1->width - 1 - i]) << i;
    }
}

TEST_F(PatchTest, StitchingGivesANeighbourTheEdgeVerticesItLacks) {
    // Grid 0's top row has five vertices, grid 1's the same edge with three.
    gridSurface_t *fine = FlatGrid({0, 16, 32, 48, 64}, {0, -64}, 0.5f);
    gridSurface_t *coarse = FlatGrid({0, 32, 64}, {0, 64});
    fine->widthLodError[1] = 7;
    MakeWorld({fine, coarse});
    EXPECT_EQ(R_StitchAllGrids(&world), 2) << "one stitch per missing vertex";
    TakeGridsBack();
    const gridSurface_t *g = grids[1];
    ASSERT_EQ(g->width, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(Util_VectorEqual(At(g, i, 0).xyz, At(grids[0], i, 0).xyz)) << i;
    }
    // The new columns' other rows are the averages of their neighbours.
    EXPECT_FLOAT_EQ(At(g, 1, 1).xyz[0], 16);
    EXPECT_FLOAT_EQ(At(g, 3, 1).xyz[1], 64);
    EXPECT_FLOAT_EQ(g->widthLodError[1], 7) << "the inserted column takes grid 0's error";
    EXPECT_FLOAT_EQ(g->lodRadius, 100) << "the LOD group stays";
    EXPECT_EQ(R_StitchAllGrids(&world), 0) << "nothing more to stitch";

    // Grids of another LOD group are left alone.
    gridSurface_t *other = FlatGrid({0, 32, 64}, {0, 64});
    Util_VectorSet(other->lodOrigin, 9, 9, 9);
    surfaces.push_back(worldSurface_t{});
    surfaces.back().data = R_SurfaceData(other);
    world.surfaces = surfaces.data();
    world.numSurfaces = 3;
    EXPECT_EQ(R_StitchAllGrids(&world), 0);
    TakeGridsBack();
    EXPECT_EQ(grids[2]->width, 3);
}

TEST_F(PatchTest, AGridSixtyFiveWideIsNeverWidened) {
    std::vector<float> xs;
    for (int i = 0; i < 65; ++i) {
        xs.push_back(2.0f * i);
    }
    gridSurface_t *full = FlatGrid(xs, {0, 64});
    gridSurface_t *finer = FlatGrid({0, 1, 2}, {0, -64});
    MakeWorld({full, finer});
    EXPECT_EQ(R_StitchAllGrids(&world), 0);
    TakeGridsBack();
    EXPECT_EQ(grids[0]->width, 65);
    const float point[3] = {1, 0, 0};
    EXPECT_EQ(R_GridAddColumn(grids[0], 1, 0, point, 1), nullptr);
}

TEST_F(PatchTest, SharedEdgeVerticesTakeOneLodError) {
    gridSurface_t *a = FlatGrid({0, 16, 32}, {0, -64});
    gridSurface_t *b = FlatGrid({0, 16, 32}, {0, 64});
    a->widthLodError[1] = 5;
    b->widthLodError[1] = 9;
    gridSurface_t *apart = FlatGrid({100, 116, 132}, {0, 64});
    apart->widthLodError[1] = 9;
    MakeWorld({a, b, apart});
    R_ShareAllGridLodErrors(&world);
    EXPECT_FLOAT_EQ(b->widthLodError[1], 5);
    EXPECT_FLOAT_EQ(apart->widthLodError[1], 9) << "no shared vertex";
    EXPECT_EQ(a->lodFixed, 2);
    EXPECT_EQ(b->lodFixed, 2);
}

}  // namespace
