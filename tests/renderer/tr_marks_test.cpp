// Mark fragments: polygon clipping, and projection onto a loaded room.
#include "tests/renderer/world_fixture.h"

#include "renderer/scene/tr_marks.h"
#include "core/str.h"
#include "world/cm_public.h"

#include <vector>

namespace {

// Checks the two steps of laying a mark: cutting a polygon by planes, and projecting a polygon
// onto the surfaces of a loaded world. The clipping test calls R_ClipMarkPolygon directly on a
// flat square. The projection tests load a room, then go through ProjectDown, which sizes the
// points and fragments buffers and leaves the results there to be read. A fragment names its run
// in the shared points buffer by firstPoint and numPoints. A plane is a normal and a distance, and
// the side where dot(normal, point) >= distance is kept.
TEST(ClipMarkPolygon, KeepsTheSideInFrontOfEachPlane) {
    const vec3_t square[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const struct {
        const char *name;
        std::vector<std::array<float, 4>> planes;
        int points;
        float maxX;
    } cases[] = {
        {"no planes", {}, 4, 10},
        {"x <= 5 cuts it in half", {{-1, 0, 0, -5}}, 4, 5},
        {"a corner cut adds a point", {{-1, -1, 0, -15}}, 5, 10},
        {"wholly behind", {{1, 0, 0, 20}}, 0, 0},
        {"a plane through an edge keeps it", {{1, 0, 0, 0}}, 4, 10},
    };
    // The corner cut keeps x + y <= 15, so (10, 10) is replaced by (10, 5) and (5, 10), which
    // makes five points. In the last case two corners lie exactly on the plane x = 0 and count as
    // kept.
    for (const auto &c : cases) {
        float planes[4][4];
        for (size_t i = 0; i < c.planes.size(); ++i) {
            memcpy(planes[i], c.planes[i].data(), sizeof(planes[i]));
        }
        vec3_t out[16];
        const int n = R_ClipMarkPolygon(square, 4, planes, int32_t(c.planes.size()), out, 16);
        EXPECT_EQ(n, c.points) << c.name;
        float maxX = 0;
        for (int i = 0; i < n; ++i) {
            maxX = std::max(maxX, out[i][0]);
        }
        EXPECT_NEAR(maxX, c.maxX, 1e-4) << c.name;
    }
    // An output that does not fit gives nothing rather than a cut polygon.
    vec3_t small[3];
    EXPECT_EQ(R_ClipMarkPolygon(square, 4, nullptr, 0, small, 3), 0);
}

class MarkTest : public WorldTest {
protected:
    // A 20-unit square over the floor at (x, y), projected straight down.
    int32_t ProjectDown(float x, float y, float height, int32_t maxPoints, int32_t maxFragments) {
        const vec3_t corners[4] = {{x - 10, y - 10, height}, {x + 10, y - 10, height},
                                   {x + 10, y + 10, height}, {x - 10, y + 10, height}};
        const float projection[3] = {0, 0, -20};
        // A limit of 0 still gets one element, so data() has storage behind it, while the call
        // below is given the real limit.
        points.assign(size_t(maxPoints > 0 ? maxPoints : 1), {0, 0, 0});
        fragments.assign(size_t(maxFragments > 0 ? maxFragments : 1), markFragment_t{});
        return R_ProjectMarkFragments(4, corners, projection, maxPoints,
                                      reinterpret_cast<vec3_t *>(points.data()), maxFragments, fragments.data());
    }
    std::vector<std::array<float, 3>> points;
    std::vector<markFragment_t> fragments;
};

TEST_F(MarkTest, AMarkLandsOnTheFloorInsideItsSquare) {
    LoadMain(MapWrite(WriterRoom()).bytes);
    // The square starts 4 above the floor and is carried 20 down, so the floor at z = 0 lies
    // within its reach.
    const int32_t n = ProjectDown(128, 128, 4, 384, 128);
    ASSERT_GE(n, 1);
    float area = 0;
    for (int32_t f = 0; f < n; ++f) {
        const markFragment_t &fragment = fragments[size_t(f)];
        ASSERT_GE(fragment.numPoints, 3);
        for (int32_t i = 0; i < fragment.numPoints; ++i) {
            const auto &p = points[size_t(fragment.firstPoint + i)];
            EXPECT_NEAR(p[2], 0, 1e-3) << "on the floor";
            EXPECT_GE(p[0], 118 - 1e-3);
            EXPECT_LE(p[0], 138 + 1e-3);
            EXPECT_GE(p[1], 118 - 1e-3);
            EXPECT_LE(p[1], 138 + 1e-3);
        }
        // Splits the fragment into triangles from its first point. Half the cross product in x and
        // y is the whole area, as the floor is flat.
        for (int32_t i = 1; i + 1 < fragment.numPoints; ++i) {  // fan area
            const auto &a = points[size_t(fragment.firstPoint)];
            const auto &b = points[size_t(fragment.firstPoint + i)];
            const auto &c = points[size_t(fragment.firstPoint + i + 1)];
            area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
        }
    }
    // 20 x 20 = 400: a gap between fragments would give less and an overlap more, which the bounds
    // checks above would not notice.
    EXPECT_NEAR(area, 400, 1) << "the fragments cover the whole square once";
}

TEST_F(MarkTest, MarksStopAtTheBuffersAndSkipNoMarkSurfaces) {
    LoadMain(MapWrite(WriterRoom()).bytes);
    // In a corner the square reaches the floor and two walls' depth, but the
    // walls stand along the projection and take nothing.
    EXPECT_GE(ProjectDown(5, 5, 4, 384, 128), 1);
    EXPECT_EQ(ProjectDown(128, 128, 4, 384, 0), 0);
    EXPECT_EQ(ProjectDown(128, 128, 4, 2, 128), 0) << "no room for one triangle's points";
    const int32_t one = ProjectDown(128, 128, 4, 384, 1);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(ProjectDown(128, 128, 200, 384, 128), 0) << "too far above the floor to reach it";

    // A shader with the nomarks or nodraw flag takes no marks.
    for (const int32_t flag : {int32_t(SURF_NOMARKS), int32_t(SURF_NODRAW)}) {
        renderShader_t *floor = R_FindOrLoadShader("textures/base/floor", lightmapsNone, stylesDefault, 1);
        for (int32_t i = 0; i < trWorld.world->numSurfaces; ++i) {
            renderShader_t *shader = trWorld.world->surfaces[i].shader;
            if (!Util_CompareNoCase(shader->name, floor->name)) {
                shader->surfaceFlags |= flag;
            }
        }
        EXPECT_EQ(ProjectDown(128, 128, 4, 384, 128), 0) << flag;
        // The flag is taken off again so that the next pass tests its own flag alone.
        for (int32_t i = 0; i < trWorld.world->numSurfaces; ++i) {
            trWorld.world->surfaces[i].shader->surfaceFlags &= ~flag;
        }
    }
}

TEST(ProjectMarkFragments, RefusesBadPolygonsAndWorksOnlyWithAWorld) {
    const vec3_t corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const float projection[3] = {0, 0, -1};
    vec3_t points[8];
    markFragment_t fragments[2];
    // Fewer than three corners make no polygon. For 65 the corner array has only four entries, so
    // the count must be refused before the corners are read.
    for (const int32_t count : {-1, 0, 2, 65}) {
        EXPECT_EQ(R_ProjectMarkFragments(count, corners, projection, 8, points, 2, fragments), 0) << count;
    }
    EXPECT_EQ(R_ProjectMarkFragments(4, corners, projection, 8, points, 2, fragments), 0) << "no world";
}

}  // namespace
