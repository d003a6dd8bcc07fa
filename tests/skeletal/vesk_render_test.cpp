// Skeletal models as the renderer and the hit tests see them: skinned
// vertexes against a direct evaluation of the fixture's poses, the level of
// detail's limits, rays against a brute-force test over the skinned
// triangles, and gore marks projected onto the skinned surfaces.
#include "tests/skeletal/skeletal_fixture.h"

#include "renderer/model/tr_skeletal.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tr_public.h"
#include "skeletal/vesk_collision.h"
#include "skeletal/vesk_gore.h"
#include "tests/support/drop_error.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using vec_t = std::array<float, 3>;

vec_t Place(const mat34_t &m, const vec_t &p) {
    vec_t out;
    for (int r = 0; r < 3; ++r) {
        out[size_t(r)] = m[size_t(r * 4)] * p[0] + m[size_t(r * 4 + 1)] * p[1] + m[size_t(r * 4 + 2)] * p[2] +
                         m[size_t(r * 4 + 3)];
    }
    return out;
}

class SkeletalRenderTest : public SkeletalTest {
protected:
    void SetUp() override {
        SkeletalTest::SetUp();
        desc = TwoBones();
        WriteModel(desc, "models/arm/arm.vkm");
        ASSERT_EQ(V2API_AddModelFromFile(&list, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0)
            << Printed();
        arena.start = arenaBytes.data();
        arena.cursor = arena.start;
        arena.size = int32_t(arenaBytes.size());
        V2_ClearGore();
    }
    void TearDown() override {
        V2_ClearGore();
        Cvar_SetForced("r_lodbias", "0");
        SkeletalTest::TearDown();
    }
    // Frame 1 of the fixture on every bone, built at `time`.
    void Pose(int32_t time) {
        Slot(list, 0).baseFrame = 1;
        R_BuildSkeletonTransforms(list, time, nullptr, false, zero, zero, zero, false);
    }
    const mdxmHeader_t *Mesh() { return V2_MeshForHandle(Slot(list, 0).meshHandle); }

    // Where a vertex of the fixture's surface stands at frame 1, from the
    // poses worked out here and the weights of the description.
    vec_t Expected(int surface, int vertex) const {
        const mat34_t root = Mat34TurnAbout({0, 90, 0}, {0, 0, 0});
        const mat34_t bones[3] = {root, Mat34Multiply(root, Mat34TurnAbout({90, 0, 0}, {0, 0, 10})),
                                  Mat34Multiply(root, Mat34TurnAbout({90, 0, 0}, {0, 0, 10}))};
        const skeletalVertexDesc_t &v = desc.surfaces[size_t(surface)].vertices[size_t(vertex)];
        vec_t sum{};
        for (const auto &[bone, weight] : v.weights) {
            const vec_t p = Place(bones[bone], v.xyz);
            for (int k = 0; k < 3; ++k) {
                sum[size_t(k)] += weight * p[size_t(k)];
            }
        }
        return sum;
    }

    skeletalDesc_t desc;
    int32_t list = 0;
    const float zero[3] = {0, 0, 0};
    std::vector<uint8_t> arenaBytes = std::vector<uint8_t>(262144);
    collisionScratch_t arena{};
};

TEST_F(SkeletalRenderTest, TheBackEndSkinsEachVertexFromTheBoneCache) {
    Pose(100);
    const veskModel_t &model = Slot(list, 0);
    const struct {
        veskSkinMode_t mode;
        bool firstBoneOnly;
    } modes[] = {{VESK_SKIN_FAST_NORMALS, false}, {VESK_SKIN_FULL, false}, {VESK_SKIN_FIRST_BONE, true},
                 {VESK_SKIN_FIRST_BONE_FLAT, true}};
    for (const auto &m : modes) {
        veskRenderSurface_t s{};
        s.ident = SF_SKELETAL;
        s.boneCache = model.boneCache.data();
        s.surface = V2_MeshLodSurface(Mesh(), 0, 1);  // "upper": a quarter on the root, the rest on the arm
        s.skinMode = m.mode;
        s.texScale = s.alpha = 1;
        tess.vertexCount = tess.indexCount = 0;
        tess.shader = nullptr;
        RB_SkinSkeletalSurface(&s);
        const skeletalSurfaceDesc_t &upper = desc.surfaces[1];
        ASSERT_EQ(tess.vertexCount, int32_t(upper.vertices.size()));
        ASSERT_EQ(tess.indexCount, int32_t(upper.triangles.size() * 3));
        const mat34_t root = Mat34TurnAbout({0, 90, 0}, {0, 0, 0});
        for (int i = 0; i < tess.vertexCount; ++i) {
            const vec_t want = m.firstBoneOnly ? Place(root, upper.vertices[size_t(i)].xyz) : Expected(1, i);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(tess.xyz[i][k], want[size_t(k)], 0.05f) << "mode " << int(m.mode) << " vertex " << i;
            }
            EXPECT_NEAR(tess.texCoords[0][i][0], upper.vertices[size_t(i)].st[0], 1e-5f);
        }
        if (m.mode == VESK_SKIN_FIRST_BONE_FLAT) {
            EXPECT_FLOAT_EQ(tess.normal[0][0], 0.7f);
            EXPECT_FLOAT_EQ(tess.normal[0][2], 0.7f);
        } else {
            // The normal (0 0 1) of a top vertex turns with the root (yaw only).
            float length = 0;
            for (int k = 0; k < 3; ++k) {
                length += tess.normal[0][k] * tess.normal[0][k];
            }
            EXPECT_GT(length, 0.2f);
        }
    }
    tess.vertexCount = tess.indexCount = 0;
}

TEST_F(SkeletalRenderTest, TheLevelOfDetailMarksItsLimits) {
    // No view: the projected size is 0 and the level is the bias alone.
    mdxmHeader_t mesh{};
    const float origin[3] = {0, 0, 0};
    const struct {
        int32_t levels, bias;
        int32_t lod;
        uint8_t atLimit, beyond;
    } cases[] = {
        {3, 0, 0, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 1, 0}, {3, 5, 2, 1, 1},
        {2, 5, 1, 0, 0},  // two levels: the bias never reaches the limit marks
        {1, 5, 0, 7, 7},  // one level: the marks are left as they were
    };
    for (const auto &c : cases) {
        mesh.numLODs = c.levels;
        uint8_t atLimit = 7, beyond = 7;
        EXPECT_EQ(R_ComputeSkeletalLod(10, &mesh, origin, c.bias, &atLimit, &beyond), c.lod) << c.levels << c.bias;
        EXPECT_EQ(atLimit, c.atLimit) << c.levels << " " << c.bias;
        EXPECT_EQ(beyond, c.beyond) << c.levels << " " << c.bias;
    }
    EXPECT_EQ(R_SkeletalSkinMode(true, true, true), VESK_SKIN_FIRST_BONE_FLAT);
    EXPECT_EQ(R_SkeletalSkinMode(false, false, false), VESK_SKIN_FULL);
}

// [SECTION] rays

struct bruteHit_t {
    float distance;
    int surface, triangle;
};

// Every crossing of the segment with a skinned triangle of the visible
// surfaces, by a test of its own (Moller-Trumbore), nearest first.
std::vector<bruteHit_t> BruteForce(const skeletalDesc_t &desc,
                                   const std::function<vec_t(int, int)> &place, const vec_t &start, const vec_t &end) {
    std::vector<bruteHit_t> hits;
    const vec_t d = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int s : {0, 1}) {  // body and upper; the tag and the cap are not drawn
        const auto &tris = desc.surfaces[size_t(s)].triangles;
        for (size_t t = 0; t < tris.size(); ++t) {
            const vec_t a = place(s, tris[t][0]), b = place(s, tris[t][1]), c = place(s, tris[t][2]);
            const vec_t e1 = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2 = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const vec_t p = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
            const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
            if (std::fabs(det) < 1e-8f) {
                continue;
            }
            const vec_t tv = {start[0] - a[0], start[1] - a[1], start[2] - a[2]};
            const float u = (tv[0] * p[0] + tv[1] * p[1] + tv[2] * p[2]) / det;
            const vec_t q = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2],
                             tv[0] * e1[1] - tv[1] * e1[0]};
            const float v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
            const float along = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
            if (u < -1e-4f || v < -1e-4f || u + v > 1 + 1e-4f || along < 0 || along > 1) {
                continue;
            }
            hits.push_back({along * length, s, int(t)});
        }
    }
    std::sort(hits.begin(), hits.end(), [](const bruteHit_t &x, const bruteHit_t &y) { return x.distance < y.distance; });
    return hits;
}

TEST_F(SkeletalRenderTest, RaysMeetTheSkinnedTrianglesABruteForceTestFinds) {
    Slot(list, 0).baseFrame = 1;
    // The entity stands at (100 0 0) turned 90 degrees to the left: model
    // x is world y.
    const float angles[3] = {0, 90, 0}, position[3] = {100, 0, 0};
    const mat34_t world = Mat34Multiply(Mat34Translation(100, 0, 0), Mat34Axes({0, 90, 0}));
    const mat34_t toModel = [&] {
        mat34_t m = Mat34Axes({0, 90, 0});
        mat34_t t{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                t[size_t(r * 4 + c)] = m[size_t(c * 4 + r)];
            }
        }
        return Mat34Multiply(t, Mat34Translation(-100, 0, 0));
    }();
    // Model space at frame 1: the body box turned 90 about z (the same box),
    // the upper box swung along model +y at heights 8..12.
    const struct {
        const char *what;
        vec_t start, end;  // model space
        size_t hits;
    } rays[] = {
        {"through the body", {-20, 1, 3}, {20, 1, 3}, 2},
        {"down through both boxes", {0.5f, 3, 30}, {0.5f, 3, -30}, 4},
        {"grazing inside the body's side", {-20, 3.9f, 3}, {20, 3.9f, 3}, 2},
        {"grazing outside it", {-20, 4.1f, 3}, {20, 4.1f, 3}, 0},
        {"short of the body", {-20, 1, 3}, {-10, 1, 3}, 0},
        {"missing above", {-20, 1, 40}, {20, 1, 40}, 0},
        {"from inside the body", {0, 1, 3}, {20, 1, 3}, 1},
    };
    for (const auto &r : rays) {
        const vec_t ws = Place(world, r.start), we = Place(world, r.end);
        veskCollisionHit_t hits[VESK_MAX_HITS];
        hits[0].entityNum = -1;
        const float start[3] = {ws[0], ws[1], ws[2]}, end[3] = {we[0], we[1], we[2]};
        V2API_RayCollision(hits, list, angles, position, 300, 7, start, end, zero, &arena, 0, 0);
        const auto brute = BruteForce(desc, [&](int s, int v) { return Expected(s, v); }, r.start, r.end);
        size_t n = 0;
        while (n < VESK_MAX_HITS && hits[n].entityNum != -1) {
            ++n;
        }
        ASSERT_EQ(n, brute.size()) << r.what;
        EXPECT_EQ(n, r.hits) << r.what;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(hits[i].distance, brute[i].distance, 0.05f) << r.what << " hit " << i;
            EXPECT_EQ(hits[i].surface, brute[i].surface) << r.what;
            EXPECT_EQ(hits[i].entityNum, 7);
            EXPECT_EQ(hits[i].slot, 0);
            EXPECT_EQ(hits[i].material, 0) << "no hit images";
            EXPECT_EQ(hits[i].location, 0);
            // The point lies on the ray, in world space.
            const vec_t back = Place(toModel, {hits[i].point[0], hits[i].point[1], hits[i].point[2]});
            float gap = 0;
            const float t = brute[i].distance;
            vec_t d = {r.end[0] - r.start[0], r.end[1] - r.start[1], r.end[2] - r.start[2]};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int k = 0; k < 3; ++k) {
                gap += std::fabs(back[size_t(k)] - (r.start[size_t(k)] + d[size_t(k)] * t / len));
            }
            EXPECT_LT(gap, 0.1f) << r.what;
            const float wsum = hits[i].weights[0] + hits[i].weights[1];
            EXPECT_GE(hits[i].weights[0], -1e-4f);
            EXPECT_LE(wsum, 1.0001f);
        }
        if (n == 2) {
            EXPECT_EQ(hits[0].back, 0) << r.what << ": the near face is met from the front";
            EXPECT_EQ(hits[1].back, 1) << r.what << ": the far face from behind";
        }
    }
}

TEST_F(SkeletalRenderTest, RayFlagsSwitchesAndTheArenaLimit) {
    Pose(100);
    const float start[3] = {-20, 1, 3}, end[3] = {20, 1, 3};
    auto run = [&](int32_t flags) {
        veskCollisionHit_t hits[VESK_MAX_HITS];
        hits[0].entityNum = -1;
        V2API_RayCollision(hits, list, zero, zero, 100, 1, start, end, zero, &arena, flags, 0);
        int n = 0;
        while (n < VESK_MAX_HITS && hits[n].entityNum != -1) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(run(0), 2);
    EXPECT_EQ(run(VESK_TRACE_FIRST_HIT), 1) << "the first hit ends the test";
    // A slot that does not collide is still transformed, not tested.
    Slot(list, 0).instanceFlags = VESK_INSTANCE_NOCOLLIDE;
    EXPECT_EQ(run(0), 0);
    EXPECT_NE(V2_TransformedSurface(Slot(list, 0), &arena, 0), nullptr);
    Slot(list, 0).instanceFlags = 0;
    // A surface switched off is neither transformed nor tested.
    ASSERT_EQ(V2API_SetSurfaceFlagsByName(list, 0, "body", VESK_SURF_OFF), 1);
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(V2_TransformedSurface(Slot(list, 0), &arena, 0), nullptr);
    EXPECT_NE(V2_TransformedSurface(Slot(list, 0), &arena, 1), nullptr);
    ASSERT_EQ(V2API_SetSurfaceFlagsByName(list, 0, "body", 0), 1);
    // An arena too small for the transformed vertexes is a drop error.
    arena.size = 256;
    EXPECT_EQ(DropErrorText([&] { run(0); }), "Ran out of transform space gameside for Vesk2 Models.\n");
}

TEST_F(SkeletalRenderTest, MoreHitsThanRecordsKeepTheFirstSixteen) {
    // Twenty slots of the same model: forty crossings, sixteen records, all
    // written inside the caller's array.
    for (int i = 1; i < 20; ++i) {
        ASSERT_GE(V2API_AddModelFromFile(&list, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0);
    }
    const float start[3] = {-20, 1, 3}, end[3] = {20, 1, 3};
    veskCollisionHit_t hits[VESK_MAX_HITS + 1];
    hits[VESK_MAX_HITS].entityNum = 12345;
    hits[0].entityNum = -1;
    V2API_RayCollision(hits, list, zero, zero, 100, 3, start, end, zero, &arena, 0, 0);
    for (int i = 0; i < VESK_MAX_HITS; ++i) {
        EXPECT_EQ(hits[i].entityNum, 3) << i;
        if (i > 0) {
            EXPECT_LE(hits[i - 1].distance, hits[i].distance) << "nearest first";
        }
    }
    EXPECT_EQ(hits[VESK_MAX_HITS].entityNum, 12345) << "nothing past the sixteen records";
}

// [SECTION] gore

class SkeletalGoreTest : public SkeletalRenderTest {
protected:
    void Mark(const veskGoreRequest_t &r) { V2API_AddGoreMark(list, r, &arena); }
    // A shot along +x at the body's middle height.
    veskGoreRequest_t Shot(float size = 4) const {
        veskGoreRequest_t r{};
        r.direction[0] = 1;
        r.hitPoint[0] = -4;
        r.hitPoint[2] = 5;
        r.size[0] = r.size[1] = size;
        r.growthTime = -1;
        r.initialSize = 1;
        r.markFront = r.markBack = 1;
        r.time = 100;
        return r;
    }
    const veskSharedSet_t *Set() { return V2_FindSharedSet(Slot(list, 0).sharedSetId); }
};

TEST_F(SkeletalGoreTest, AMarkCoversTheVertexesWithinItsSizeAcrossTheShot) {
    // Half-size 6 about (-4 0 5): the square spans y -6..6 and z -1..11,
    // which holds every corner of the body box on both its sides.
    Mark(Shot(6));
    ASSERT_NE(Set(), nullptr);
    ASSERT_EQ(Set()->marks.count(0), 1u) << "the body";
    const veskGoreRecord_t *record = V2_FindGoreRecord(Set()->marks.find(0)->second.key);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->blocks[0]) << "level 0";
    ASSERT_TRUE(record->blocks[1]) << "level 1";
    EXPECT_FALSE(record->blocks[2]) << "the mesh has two levels";
    const veskGoreBlock_t &block = *record->blocks[0];
    const auto &body = desc.surfaces[0].vertices;
    std::vector<int32_t> sources = block.source;
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources.size(), body.size()) << "every vertex, whatever its depth along the shot";
    for (size_t i = 0; i < block.source.size(); ++i) {
        const vec_t &p = body[size_t(block.source[i])].xyz;
        // The decal coordinates run across the shot: 0.5 at the hit, 1/12 a unit.
        const float s = block.texCoords[i * 2], t = block.texCoords[i * 2 + 1];
        const float across = std::fabs(s - 0.5f) + std::fabs(t - 0.5f);
        EXPECT_NEAR(across, (std::fabs(p[1]) + std::fabs(p[2] - 5)) / 12.0f, 1e-3f) << i;
    }
    for (int32_t index : block.triangles) {
        EXPECT_LT(size_t(index), block.source.size());
    }

    // Marks of one facing: every triangle kept has that facing.
    const size_t allTriangles = block.triangles.size();
    for (const bool front : {true, false}) {
        V2_ClearGore();
        Slot(list, 0).sharedSetId = 0;
        veskGoreRequest_t r = Shot(6);
        r.markFront = front;
        r.markBack = !front;
        Mark(r);
        ASSERT_NE(Set(), nullptr);
        const veskGoreBlock_t &one = *V2_FindGoreRecord(Set()->marks.find(0)->second.key)->blocks[0];
        ASSERT_FALSE(one.triangles.empty());
        EXPECT_LT(one.triangles.size(), allTriangles);
        for (size_t t = 0; t < one.triangles.size(); t += 3) {
            const vec_t &a = body[size_t(one.source[size_t(one.triangles[t])])].xyz;
            const vec_t &b = body[size_t(one.source[size_t(one.triangles[t + 1])])].xyz;
            const vec_t &c = body[size_t(one.source[size_t(one.triangles[t + 2])])].xyz;
            // N . (1 0 0) of N = (b - a) x (c - a)
            const float nx = (b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]);
            EXPECT_EQ(nx > 0, front) << t;
        }
    }
}

TEST_F(SkeletalGoreTest, MarksGrowAndFadeWithTheSceneTime) {
    // Growth over 1000 ms from half size; an end at 10500.
    veskGoreMark_t mark{};
    mark.startTime = 9000;
    mark.growEndTime = 10000;
    mark.growthRate = 0.5f / 1000;
    mark.initialSize = 0.5f;
    mark.endTime = 10500;
    const struct {
        int32_t time;
        float texScale, alpha;
    } cases[] = {
        {9000, 2.0f, 1.0f},     // half size: coordinates doubled
        {9500, 1 / 0.75f, 1.0f},
        {10000, 1.0f, 0.5f},    // grown; 500 ms before its end
        {10400, 1.0f, 0.1f},
        {9400, 1 / 0.7f, 1.0f},  // 1100 ms before the end: not fading yet
    };
    for (const auto &c : cases) {
        float texScale = 0, alpha = 0;
        R_GoreMarkLook(mark, c.time, &texScale, &alpha);
        EXPECT_NEAR(texScale, c.texScale, 1e-4f) << c.time;
        EXPECT_NEAR(alpha, c.alpha, 1e-4f) << c.time;
    }
    mark.endTime = 0;
    mark.growEndTime = -1;
    float texScale = 0, alpha = 0;
    R_GoreMarkLook(mark, 9000, &texScale, &alpha);
    EXPECT_EQ(texScale, 1.0f) << "a mark that does not grow";
    EXPECT_EQ(alpha, 1.0f) << "a mark without an end";
}

TEST_F(SkeletalGoreTest, RequestFieldsThatWouldBreakTheMarkAreHeld) {
    veskGoreRequest_t r = Shot();
    r.lifeTime = 1000;
    r.growthTime = 0;  // no growth rather than a division by zero
    r.initialSize = 0.5f;
    r.shader = 41;     // past the gore table: the default gore shader
    Mark(r);
    ASSERT_NE(Set(), nullptr);
    const veskGoreMark_t &mark = Set()->marks.find(0)->second;
    EXPECT_EQ(mark.endTime, mark.startTime + 1000);
    EXPECT_EQ(mark.growEndTime, -1);
    EXPECT_EQ(mark.shader, 0);
}

TEST_F(SkeletalGoreTest, RequestsThatMarkNothing) {
    const struct {
        const char *what;
        void (*change)(veskGoreRequest_t &);
    } cases[] = {
        {"a shot direction of length 0.05", [](veskGoreRequest_t &r) { r.direction[0] = 0.05f; }},
        {"a size of 0", [](veskGoreRequest_t &r) { r.size[1] = 0; }},
        {"a point far from the model", [](veskGoreRequest_t &r) { r.hitPoint[2] = 500; }},
    };
    for (const auto &c : cases) {
        veskGoreRequest_t r = Shot();
        c.change(r);
        Mark(r);
        EXPECT_EQ(Set(), nullptr) << c.what;
        EXPECT_EQ(V2_GoreRecordCount(), 0) << c.what;
    }
    // A slot that does not collide takes no marks either.
    Slot(list, 0).instanceFlags = VESK_INSTANCE_NOCOLLIDE;
    Mark(Shot());
    EXPECT_EQ(Set(), nullptr);
}

TEST_F(SkeletalGoreTest, TheBiasStartsTheLevelsAndCopiesShareTheSet) {
    Cvar_SetForced("r_lodbias", "1");
    Mark(Shot());
    ASSERT_NE(Set(), nullptr);
    const veskGoreRecord_t *record = V2_FindGoreRecord(Set()->marks.find(0)->second.key);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->blocks[0]);
    EXPECT_TRUE(record->blocks[1]);

    const int32_t id = Slot(list, 0).sharedSetId;
    int32_t copy = 0;
    V2API_CloneModelList(list, &copy, VESK_MODULE_CGAME);
    ASSERT_NE(copy, 0);
    EXPECT_EQ(Slot(copy, 0).sharedSetId, id);
    EXPECT_EQ(V2_FindSharedSet(id)->refCount, 2);
    V2API_CleanVesk2Models(&copy, VESK_MODULE_CGAME);
    ASSERT_NE(V2_FindSharedSet(id), nullptr) << "the original still holds it";
    EXPECT_EQ(V2_FindSharedSet(id)->refCount, 1);
    EXPECT_EQ(V2API_ReleaseSharedSets(list), 0);
    EXPECT_EQ(Slot(list, 0).sharedSetId, 0);
    EXPECT_EQ(V2_FindSharedSet(id), nullptr);
    EXPECT_EQ(V2_GoreRecordCount(), 0) << "its marks' records go with it";
}

TEST_F(SkeletalGoreTest, TheOldestRequestsArePurgedPastFiveHundredRecords) {
    // Each request marks one surface: one record a request.
    for (int i = 0; i < 501; ++i) {
        Mark(Shot());
    }
    ASSERT_EQ(V2_GoreRecordCount(), 501);
    const int32_t oldest = Set()->marks.find(0)->second.key;
    ASSERT_NE(V2_FindGoreRecord(oldest), nullptr);
    Mark(Shot());
    EXPECT_EQ(V2_FindGoreRecord(oldest), nullptr) << "the first request's records went";
    EXPECT_EQ(V2_GoreRecordCount(), 501);
}

}  // namespace
