// The world walk: leaves marked through the visibility rows and the area
// mask, the frustum walk, the surface tests and the light split, compared
// with a brute-force reference computed here from the loaded leaves.
#include "tests/renderer/world_fixture.h"
#include "renderer/scene/tr_scene.h"
#include "world/cm_public.h"

#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace {

// Three rooms in a row along x, one area (and cluster) each, their brushes
// clear of the area borders; cluster 0 sees 0 and 1, cluster 1 all three,
// cluster 2 sees 1 and 2.
mapDesc_t ThreeRooms() {
    mapDesc_t d;
    d.renderData = true;
    d.shaders = {{"textures/base/floor", 0, 1}, {"textures/base/wallx", 0, 1}, {"textures/base/wally", 0, 1}};
    // The rooms span x = 8..248, 264..504 and 520..760. The 16-unit gaps between them have no
    // wall, so the three form one open hall, and what is hidden from view comes from the
    // visibility rows alone.
    for (int a = 0; a < 3; ++a) {
        const float x0 = 256.0f * a + 8, x1 = x0 + 240;
        d.brushes.push_back(MapBox(x0, -16, -16, x1, 272, 0, 0));
        d.brushes.push_back(MapBox(x0, -16, 128, x1, 272, 144, 0));
        d.brushes.push_back(MapBox(x0, -16, 0, x1, 0, 128, 2));
        d.brushes.push_back(MapBox(x0, 256, 0, x1, 272, 128, 2));
        // Areas meet at x = 256 and x = 512, in the middle of the gaps: for a = 1, x0 - 8 = 256
        // and x1 + 8 = 512. The first and last areas reach 32 units past the hall so that they
        // also take in the end walls.
        d.areas.push_back({{a == 0 ? -32.0f : x0 - 8, -32, -32}, {a == 2 ? x1 + 32 : x1 + 8, 288, 160}});
    }
    d.brushes.push_back(MapBox(-8, -16, 0, 8, 272, 128, 1));
    d.brushes.push_back(MapBox(760, -16, 0, 776, 272, 128, 1));
    // A curved patch on the floor of room 1.
    mapPatch_t p;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The middle column is raised to z = 40 and the outer two stay at z = 1, which makes
            // an arch over x = 320..384, y = 64..128, just clear of the floor.
            p.points.push_back({float(320 + 32 * c), float(64 + 32 * r), float(c == 1 ? 40 : 1)});
        }
    }
    p.shader = 0;
    d.patches.push_back(p);
    // Row i holds what cluster i sees. Reference() reads these rows straight from here, so its
    // answer does not depend on how the rows were packed into the map or unpacked by the loader.
    d.visibility = {{true, true, false}, {true, true, true}, {false, true, true}};
    d.entities = "{ \"classname\" \"worldspawn\" }";
    return d;
}

struct view_t {
    float origin[3];
    float yaw;  // degrees, 0 looks along +x
};

// A 90-degree frustum whose planes face inwards.
void Frustum(const view_t &v, worldPlane_t out[4]) {
    const float yaw = v.yaw * 3.14159265f / 180;
    const float forward[3] = {std::cos(yaw), std::sin(yaw), 0}, right[3] = {std::sin(yaw), -std::cos(yaw), 0};
    const float up[3] = {0, 0, 1};
    const float *side[4] = {right, right, up, up};
    const float sign[4] = {1, -1, 1, -1};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Forward and side are perpendicular unit vectors, so their sum has length sqrt(2) and
            // the division makes the normal a unit vector, 45 degrees from forward. With yaw 0,
            // plane 0 gets about (0.707, -0.707, 0), which cuts off what lies too far to the left.
            out[i].normal[k] = (forward[k] + sign[i] * side[i][k]) / std::sqrt(2.0f);
        }
        // Each plane passes through the view origin. There is no near or far plane, so distance
        // along the view never hides anything here.
        out[i].dist = Util_VectorDot(out[i].normal, v.origin);
        out[i].type = PLANE_NON_AXIAL;
        out[i].signBits = Util_SignBitsForNormal(out[i].normal);
    }
}

// True as soon as the box lies wholly behind one plane. A box near a corner of the frustum can be
// outside it and still be behind no single plane; it then counts as reached. TestCullBox and
// Reference() share this function, so both treat such boxes alike.
bool BoxOutside(const worldPlane_t frustum[4], const float mins[3], const float maxs[3]) {
    for (int i = 0; i < 4; ++i) {
        if (Util_BoxPlaneSides(mins, maxs, &frustum[i]) == 2) {
            return true;
        }
    }
    return false;
}

// What the callbacks need and what they gather, reached through the walk's user pointer. The index
// is filled once in SetUp, the frustum is replaced by each Walk(), and the two result sets must be
// cleared before a walk, since the callbacks only insert.
struct collected_t {
    worldPlane_t frustum[4];
    std::map<const int32_t *, int32_t> index;  // surface record -> surface number
    std::set<int32_t> added;
    std::set<int32_t> lit;
};

// Compares the signed distance to each plane with the radius. For radius 10, a centre 11 behind a
// plane is out, one from 10 behind to 10 in front is clipped, and a sphere counts as inside only
// if its centre is more than 10 in front of all four planes.
int32_t TestCullSphere(void *user, const float origin[3], float radius) {
    const collected_t &c = *static_cast<collected_t *>(user);
    bool clipped = false;
    for (const worldPlane_t &p : c.frustum) {
        const float d = Util_VectorDot(origin, p.normal) - p.dist;
        if (d < -radius) {
            return WORLD_CULL_OUT;
        }
        clipped = clipped || d <= radius;
    }
    return clipped ? WORLD_CULL_CLIP : WORLD_CULL_IN;
}

// Reports a box that is wholly inside as clipped too; no case here returns WORLD_CULL_IN.
int32_t TestCullBox(void *user, const float bounds[2][3]) {
    const collected_t &c = *static_cast<collected_t *>(user);
    return BoxOutside(c.frustum, bounds[0], bounds[1]) ? WORLD_CULL_OUT : WORLD_CULL_CLIP;
}

void TestAddSurface(void *user, int32_t *surface, renderShader_t *, int32_t, int32_t dlightMap) {
    collected_t &c = *static_cast<collected_t *>(user);
    // at() throws for a record that SetUp did not index, so a pointer that is not one of the
    // loaded surfaces ends the test instead of being counted.
    const int32_t n = c.index.at(surface);
    // A surface can be listed in several leaves, yet one walk must hand it over once; the failed
    // insert is what exposes a second time.
    EXPECT_TRUE(c.added.insert(n).second) << "surface " << n << " added twice";
    if (dlightMap) {
        c.lit.insert(n);
    }
}

class TraversalTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // Forced before every test because the tests below change some of these switches and leave
        // them changed.
        for (const char *name : {"r_lockpvs", "r_novis", "r_nocull", "r_nocurves", "r_showcluster"}) {
            Cvar_SetForced(name, "0");
        }
        Cvar_SetForced("r_facePlaneCull", "1");
        built = MapWrite(ThreeRooms());
        // The collision model reads the map first and hands its image on.
        CM_LoadMapFromMemory("maps/test.bsp", built.bytes.data(), int32_t(built.bytes.size()), 0, nullptr);
        RE_LoadMainWorld("maps/test.bsp");
        w = &trWorld.mainWorld;
        for (int32_t i = 0; i < w->numSurfaces; ++i) {
            // The walk passes surface records, not numbers, so the record's address is the key
            // back to the number. The index holds for this load of the map only.
            c.index[w->surfaces[i].data] = i;
        }
    }
    void TearDown() override {
        CM_ClearAllMaps();
        WorldTest::TearDown();
    }
    // Builds the walk without running it, so a test can add lights or call a single surface
    // function. The caller must keep the area mask alive until the walk is done.
    worldWalk_t Walk(const view_t &v, const uint8_t *areaMask = nullptr, bool maskModified = false) {
        worldWalk_t walk{};
        Frustum(v, walk.frustum);
        // The cull callbacks receive only the user pointer, so they need their own copy of the
        // planes this walk uses.
        memcpy(c.frustum, walk.frustum, sizeof(walk.frustum));
        Util_VectorAssign(v.origin, walk.pvsOrigin);
        Util_VectorAssign(v.origin, walk.viewOrigin);
        walk.areaMask = areaMask;
        walk.areaMaskModified = maskModified;
        // A fresh number for each walk lets surfaces drawn by an earlier walk be added again; with
        // a repeated number they would be taken as already added.
        walk.viewCount = ++viewCount;
        walk.user = &c;
        walk.cullSphere = TestCullSphere;
        walk.cullBox = TestCullBox;
        walk.addSurface = TestAddSurface;
        return walk;
    }
    std::set<int32_t> Run(const view_t &v, const uint8_t *areaMask = nullptr, bool maskModified = false) {
        c.added.clear();
        c.lit.clear();
        worldWalk_t walk = Walk(v, areaMask, maskModified);
        R_WalkWorld(w, walk);
        return c.added;
    }
    // What a view must draw: the surfaces of every leaf whose cluster the
    // marking cluster's row holds and whose area the mask shows (every leaf
    // for cluster -1 or without visibility), whose box the frustum reaches,
    // less the faces seen from behind and the grids outside the frustum.
    std::set<int32_t> Reference(const view_t &v, int32_t markCluster, const uint8_t *areaMask, bool allLeaves) {
        worldPlane_t frustum[4];
        Frustum(v, frustum);
        std::set<int32_t> out;
        // The nodes array holds the decision nodes first and the leaves after them, so going over
        // the second part visits every leaf without descending the tree.
        for (int32_t i = w->numDecisionNodes; i < w->numNodes; ++i) {
            const worldNode_t &leaf = w->nodes[i];
            if (!allLeaves && markCluster >= 0) {
                const int32_t cl = leaf.cluster;
                if (cl < 0 || !built.bytes.size() || !ThreeRooms().visibility[size_t(markCluster)][size_t(cl)]) {
                    continue;
                }
                // A set bit hides the area. Area 1 is byte 1 >> 3 = 0, bit 1 << 1 = 0x02, the
                // value the hidden-area cases use.
                if (areaMask && leaf.area >= 0 && (areaMask[leaf.area >> 3] & (1 << (leaf.area & 7)))) {
                    continue;
                }
            }
            if (BoxOutside(frustum, leaf.mins, leaf.maxs)) {
                continue;
            }
            for (int32_t k = 0; k < leaf.numMarkSurfaces; ++k) {
                // The leaf's list holds pointers into the surfaces array, so the difference is the
                // surface number. A surface met again through another leaf falls together in the
                // set.
                const int32_t n = int32_t(leaf.firstMarkSurface[k] - w->surfaces);
                const int32_t *data = w->surfaces[n].data;
                // Each surface record starts with its type as an int32, which decides the struct
                // it may be read as.
                if (*data == SF_FACE) {
                    const faceSurface_t *face = reinterpret_cast<const faceSurface_t *>(data);
                    // The view may be up to 8 units behind the face before it is dropped. This
                    // matches front-sided shaders only; back-sided and two-sided ones are tried
                    // separately in the culling test.
                    if (Util_VectorDot(v.origin, face->plane.normal) < face->plane.dist - 8) {
                        continue;
                    }
                } else if (*data == SF_GRID) {
                    const gridSurface_t *grid = reinterpret_cast<const gridSurface_t *>(data);
                    if (BoxOutside(frustum, grid->meshBounds[0], grid->meshBounds[1])) {
                        continue;
                    }
                }
                out.insert(n);
            }
        }
        return out;
    }
    int32_t ClusterOf(const float *p) { return R_PointInLeaf(p)->cluster; }

    mapBuilt_t built;
    worldMap_t *w = nullptr;
    collected_t c;
    int32_t viewCount = 0;
};

TEST_F(TraversalTest, VisibleSurfacesEqualTheBruteForceReference) {
    uint8_t hideArea1[WORLD_AREA_MASK_BYTES] = {0x02};
    struct walkCase_t {
        const char *what;
        view_t view;
        const uint8_t *mask;
    } cases[] = {
        {"room 0 looking down the hall", {{128, 128, 64}, 0}, nullptr},
        {"room 0 looking at its end wall", {{128, 128, 64}, 180}, nullptr},
        {"room 1 looking back", {{384, 128, 64}, 180}, nullptr},
        {"room 1 looking at the patch", {{300, 20, 64}, 45}, nullptr},
        {"room 2 looking sideways", {{640, 40, 64}, 90}, nullptr},
        {"room 2 with area 1 hidden", {{640, 128, 64}, 180}, hideArea1},
        {"room 1 with its own area hidden", {{384, 128, 64}, 0}, hideArea1},
    };
    bool someHidden = false;
    for (const walkCase_t &wc : cases) {
        const int32_t cluster = ClusterOf(wc.view.origin);
        ASSERT_GE(cluster, 0) << wc.what;
        // The mask is flagged as modified for every case, since neighbouring cases can share a
        // cluster and differ only in the mask: the two views from room 2 would otherwise keep the
        // first one's marks.
        const std::set<int32_t> got = Run(wc.view, wc.mask, true);
        EXPECT_EQ(got, Reference(wc.view, cluster, wc.mask, false)) << wc.what;
        EXPECT_FALSE(got.empty()) << wc.what;
        // At least one case must leave out more than 10 surfaces; otherwise a walk that draws the
        // whole map could agree with a reference that hides nothing.
        someHidden = someHidden || got.size() + 10 < size_t(w->numSurfaces);
    }
    EXPECT_TRUE(someHidden) << "the cases must hide something";
}

TEST_F(TraversalTest, LeavesAreMarkedAgainOnlyWhenTheClusterOrTheMaskChanges) {
    const view_t a{{128, 128, 64}, 0}, b{{100, 100, 64}, 30}, far{{640, 128, 64}, 180};
    Run(a);
    const int32_t marked = trWorld.visCount;
    // Moves and turns the view inside cluster 0. Only the frustum changes, so the marks can be
    // reused.
    Run(b);
    EXPECT_EQ(trWorld.visCount, marked) << "same cluster, same mask";
    Run(b, nullptr, true);
    EXPECT_EQ(trWorld.visCount, marked + 1) << "the mask changed";
    Run(far);
    EXPECT_EQ(trWorld.visCount, marked + 2) << "another cluster";
    EXPECT_EQ(trWorld.viewCluster, 2);
}

TEST_F(TraversalTest, LockedMarksStayWhileTheViewMoves) {
    const view_t room0{{128, 128, 64}, 0}, room2{{640, 128, 64}, 180};
    Run(room0);
    Cvar_SetForced("r_lockpvs", "1");
    // The marks come from cluster 0 while the frustum and the facing tests come from the view in
    // room 2, hence the mismatched view and cluster given to Reference().
    EXPECT_EQ(Run(room2), Reference(room2, 0, nullptr, false)) << "cluster 0's marks";
    Cvar_SetForced("r_lockpvs", "0");
    // No modified flag is needed here: once unlocked, the view's cluster 2 differs from the marked
    // cluster 0, which is enough to mark again.
    EXPECT_EQ(Run(room2), Reference(room2, 2, nullptr, false));
}

TEST_F(TraversalTest, NoVisAndClusterMinusOneWalkEveryLeafWithinTheFrustum) {
    const view_t room0{{128, 128, 64}, 0};
    Cvar_SetForced("r_novis", "1");
    const std::set<int32_t> all = Run(room0);
    EXPECT_EQ(all, Reference(room0, 0, nullptr, true));
    Cvar_SetForced("r_novis", "0");
    // The switch alone does not mark again: the cluster and mask stand.
    EXPECT_EQ(Run(room0), all);
    EXPECT_LT(Run(room0, nullptr, true).size(), all.size()) << "room 2 is hidden from room 0";
    // Far outside the map the view is in cluster -1.
    const view_t outside{{-5000, 128, 64}, 0};
    ASSERT_EQ(ClusterOf(outside.origin), -1);
    EXPECT_EQ(Run(outside), Reference(outside, -1, nullptr, true));
}

TEST_F(TraversalTest, FacesSeenFromBehindAreCulledPastEightUnits) {
    // The top face of room 0's floor: z = 0, facing up.
    int32_t floorFace = -1;
    for (int32_t i = 0; i < w->numSurfaces && floorFace < 0; ++i) {
        const faceSurface_t *face = Face(*w, i);
        // Floor tops of all three rooms lie in the plane z = 0. The bound on x picks room 0, whose
        // floor ends at 248, while room 1's starts at 264.
        if (face && face->plane.normal[2] == 1 && face->plane.dist == 0 && face->bounds[1][0] <= 256) {
            floorFace = i;
        }
    }
    ASSERT_GE(floorFace, 0);
    worldSurface_t &s = w->surfaces[floorFace];
    struct cullCase_t {
        float viewZ;
        int32_t cullMode;
        const char *facePlaneCull;
        bool drawn;
    } cases[] = {
        {-7, CT_FRONT_SIDED, "1", true},  {-9, CT_FRONT_SIDED, "1", false}, {-9, CT_FRONT_SIDED, "0", true},
        {-9, CT_TWO_SIDED, "1", true},    {7, CT_BACK_SIDED, "1", true},    {9, CT_BACK_SIDED, "1", false},
        {100, CT_FRONT_SIDED, "1", true},
    };
    renderShader_t *shader = s.shader;
    const int32_t savedCull = shader->cullMode;
    for (const cullCase_t &cc : cases) {
        Cvar_SetForced("r_facePlaneCull", cc.facePlaneCull);
        // Changes the shader in place, and other surfaces may use the same one, so its cull mode
        // is saved before the loop and put back after it.
        shader->cullMode = cc.cullMode;
        c.added.clear();
        worldWalk_t walk = Walk({{128, 128, cc.viewZ}, 0});
        R_AddWorldSurface(&s, 0, walk, true);
        EXPECT_EQ(c.added.count(floorFace), cc.drawn ? 1u : 0u) << cc.viewZ << " " << cc.cullMode;
        // The same view does not add it twice.
        R_AddWorldSurface(&s, 0, walk, true);
    }
    shader->cullMode = savedCull;
}

TEST_F(TraversalTest, DynamicLightsReachOnlyTheSurfacesNearThem) {
    const view_t v{{128, 128, 64}, 0};
    struct lightCase_t {
        float origin[3];
        float radius;
        bool floorLit;
    } cases[] = {
        {{128, 128, 40}, 500, true},   // reaches every leaf of room 0
        {{-3000, 128, 40}, 100, false},  // far outside: split away at the root
    };
    for (const lightCase_t &lc : cases) {
        // Run() builds its own walk and has no way to pass lights, so the walk is filled here and
        // the result sets are cleared by hand.
        worldWalk_t walk = Walk(v);
        walk.numDlights = 1;
        Util_VectorAssign(lc.origin, walk.dlightOrigins[0]);
        walk.dlightRadii[0] = lc.radius;
        c.added.clear();
        c.lit.clear();
        R_WalkWorld(w, walk);
        bool floorLit = false;
        for (int32_t n : c.lit) {
            const faceSurface_t *face = Face(*w, n);
            // A grid has no single plane to measure from, so its bounds are checked against the
            // box around the light instead.
            if (!face) {
                const gridSurface_t *grid = Grid(*w, n);
                ASSERT_NE(grid, nullptr);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_LE(grid->meshBounds[0][k], lc.origin[k] + lc.radius);
                    EXPECT_GE(grid->meshBounds[1][k], lc.origin[k] - lc.radius);
                }
                continue;
            }
            const float d = Util_VectorDot(lc.origin, face->plane.normal) - face->plane.dist;
            EXPECT_LE(std::fabs(d), lc.radius) << n;
            EXPECT_EQ(face->dlightBits, 1);
            floorLit = floorLit || (face->plane.normal[2] == 1 && face->plane.dist == 0 && face->bounds[0][0] < 128);
        }
        EXPECT_EQ(floorLit, lc.floorLit);
    }
    // A face keeps the lights within their radius of its plane.
    worldWalk_t walk = Walk(v);
    walk.numDlights = 2;
    // With radius 12, light 0 at z = 10 touches the plane z = 0 and light 1 at z = 30 does not, so
    // the mask 3 is reduced to 1. The same is expected of the floors in all three rooms, however
    // far sideways, because only the distance to the plane counts.
    Util_VectorSet(walk.dlightOrigins[0], 100, 100, 10);
    walk.dlightRadii[0] = 12;
    Util_VectorSet(walk.dlightOrigins[1], 100, 100, 30);
    walk.dlightRadii[1] = 12;
    for (int32_t i = 0; i < w->numSurfaces; ++i) {
        faceSurface_t *face = Face(*w, i);
        if (face && face->plane.normal[2] == 1 && face->plane.dist == 0) {
            EXPECT_EQ(R_CullFaceLights(face, 3, walk), 1);
            EXPECT_EQ(face->dlightBits, 1);
        }
    }
}

TEST_F(TraversalTest, CurvesAreCulledOutrightWithNoCurves) {
    const view_t v{{300, 20, 64}, 45};
    int32_t patch = -1;
    for (int32_t i = 0; i < w->numSurfaces; ++i) {
        // Keeps the last grid found; the map has just one patch.
        patch = Grid(*w, i) ? i : patch;
    }
    ASSERT_GE(patch, 0);
    EXPECT_EQ(Run(v).count(patch), 1u);
    Cvar_SetForced("r_nocurves", "1");
    EXPECT_EQ(Run(v).count(patch), 0u);
}

TEST_F(TraversalTest, PointsSeeEachOtherThroughTheVisibilityRows) {
    const float room0[3] = {128, 128, 64}, room0b[3] = {30, 200, 10}, room1[3] = {384, 128, 64},
                room2[3] = {640, 128, 64}, outside[3] = {-5000, 0, 0};
    // Pairs are asked in both orders because each order reads another cluster's row.
    EXPECT_EQ(R_ArePointsInPVS(room0, room0b), 1) << "one cluster";
    EXPECT_EQ(R_ArePointsInPVS(room0, room1), 1);
    EXPECT_EQ(R_ArePointsInPVS(room0, room2), 0);
    EXPECT_EQ(R_ArePointsInPVS(room2, room0), 0);
    EXPECT_EQ(R_ArePointsInPVS(room0, outside), 0) << "cluster -1 is seen by nothing";
    EXPECT_EQ(R_ArePointsInPVS(outside, room0), 0) << "and sees nothing";
}

}  // namespace

namespace {

TEST_F(TraversalTest, TheViewsWalkAddsTheSurfacesUnlessTheWorldIsSwitchedOff) {
    const view_t v{{128, 128, 64}, 0};
    worldPlane_t frustum[4];
    // R_AddWorldNodes() takes its view from tr.viewParms rather than from a worldWalk_t, so the
    // test frustum and origin are copied there first.
    Frustum(v, frustum);
    for (int i = 0; i < 4; ++i) {
        Util_VectorAssign(frustum[i].normal, tr.viewParms.frustum[i].normal);
        tr.viewParms.frustum[i].dist = frustum[i].dist;
        tr.viewParms.frustum[i].signBits = frustum[i].signBits;
    }
    Util_VectorAssign(v.origin, tr.viewParms.pvsOrigin);
    Util_VectorAssign(v.origin, tr.viewParms.orientation.origin);
    tr.scene = sceneState_t{};
    const size_t expected = Reference(v, 0, nullptr, false).size();
    ASSERT_GT(expected, 0u);
    struct switchCase_t {
        const char *cvar;
        const char *value;
        int32_t renderFlags;
        bool adds;
    } cases[] = {
        {"r_drawworld", "1", 0, true},
        {"r_drawworld", "0", 0, false},
        {"RMG", "1", 0, false},
        {"RMG", "0", RDF_NOWORLDMODEL, false},
    };
    for (const switchCase_t &sc : cases) {
        Cvar_SetForced(sc.cvar, sc.value);
        tr.scene.renderFlags = sc.renderFlags;
        // Without a new view number, surfaces added by one case would count as already added in
        // the next.
        ++trScene.viewCount;
        // The counter runs on across the cases, so only the difference around the call tells what
        // this case added.
        const int32_t before = R_SceneCounts().drawSurfs[0];
        R_AddWorldNodes();
        EXPECT_EQ(size_t(R_SceneCounts().drawSurfs[0] - before), sc.adds ? expected : 0u) << sc.cvar << " " << sc.value;
    }
    // Neither switch is among those this fixture's SetUp forces, so both are put back here.
    Cvar_SetForced("r_drawworld", "1");
    Cvar_SetForced("RMG", "0");
    EXPECT_EQ(trScene.currentEntityNum, WORLD_ENTITY_NUM);
    // The visible bounds hold the walked leaves: rooms 0 and 1, not room 2.
    EXPECT_LE(tr.viewParms.visBounds[0][0], 0);
    // Room 1's brushes end at x = 504 and its area at 512; room 2's brushes start at 520, so a
    // walked leaf of room 2 would push the bound past 512.
    EXPECT_GE(tr.viewParms.visBounds[1][0], 504);
    EXPECT_LE(tr.viewParms.visBounds[1][0], 512);
}

}  // namespace
