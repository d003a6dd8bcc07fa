// Surface tessellation by surface type over the recording GL driver:
// polygons, triangle soups, faces, grids, MD3 surfaces and the entity shapes.
#include "tests/renderer/tess_fixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test hands a surface to the function that RB_SurfaceTable holds for its type, then checks
// what arrived in tess or which calls recordingGl logged. The set-up supplies a shader with one
// stage and no lightmaps, and makes entity the current entity. A test changes shader, rbScene or
// entity, calls Start to open an empty batch, and then calls Tess. Several tests add vertexes of
// their own first, so that indexes not offset by the batch's vertex count are caught.
class SurfaceTest : public TessTest {
protected:
    void SetUp() override {
        TessTest::SetUp();
        Util_strncpyz(shader.name, "textures/test/surface", sizeof(shader.name));
        shader.wantsNormals = 1;
        for (int &n : shader.lightmapNumbers) {
            n = LIGHTMAP_NONE;
        }
        memcpy(shader.styles, stylesDefault, 4);
        AddStage();
        // An SF_ENTITY surface is nothing but its type number, so the shape to draw comes from the
        // current entity.
        rbScene.currentEntity = &entity;
    }
    // The first int32_t of every surface is its type and serves as the index into the table, so
    // any surface passed here must begin with it.
    void Tess(void *surface) { RB_SurfaceTable[*static_cast<int32_t *>(surface)](surface); }
    // Vertexes drawn so far, in ended batches and in the open one.
    int VertexesDrawn() const { return backEnd.pc.vertexes + tess.vertexCount; }
    void Axes(const float angles[3]) { Util_AxesFromAngles(angles, rbScene.viewAxis); }
    renderEntityState_t entity{};
};

// A face block: header, positions, four colour sets, four lightmap sets,
// base coordinates, then the indexes at a 32-byte boundary.
struct faceBlock_t {
    std::vector<uint8_t> bytes;
    faceSurface_t *face() { return reinterpret_cast<faceSurface_t *>(bytes.data()); }
    // Positions take 16 bytes a point, the four colour sets 16 together, the four lightmap sets 32
    // and the base coordinates 8. With 3 points the parts start at bytes 64, 112, 160 and 256.
    float *position(int i) { return reinterpret_cast<float *>(bytes.data() + 64) + i * 4; }
    uint8_t *colour(int set, int i) { return bytes.data() + 64 + 16 * points + (set * points + i) * 4; }
    float *lightmap(int set, int i) {
        return reinterpret_cast<float *>(bytes.data() + 64 + 32 * points) + (set * points + i) * 2;
    }
    float *st(int i) { return reinterpret_cast<float *>(bytes.data() + 64 + 64 * points) + i * 2; }
    // The offset is read from the header, so ofsIndices has to be set before this is called.
    int32_t *indexes() { return reinterpret_cast<int32_t *>(bytes.data() + face()->ofsIndices); }
    // The accessors behind the positions work out their offsets from this count, so it must match
    // the count the block was sized for.
    int points = 0;
};

faceBlock_t MakeFace(int points, const std::vector<int32_t> &indexes) {
    faceBlock_t f;
    f.points = points;
    // Rounds up to a multiple of 32: 3 points end at 64 + 216 = 280, so the indexes start at 288.
    const int ofsIndices = (64 + 72 * points + 31) & ~31;
    // The zero fill gives every field that a test does not set a known value.
    f.bytes.assign(size_t(ofsIndices) + indexes.size() * 4, 0);
    faceSurface_t *face = f.face();
    face->surfaceType = SF_FACE;
    face->numPoints = points;
    face->numIndices = int32_t(indexes.size());
    face->ofsIndices = ofsIndices;
    memcpy(f.indexes(), indexes.data(), indexes.size() * 4);
    return f;
}

}  // namespace

// [SECTION] world surfaces

TEST_F(SurfaceTest, PolygonsFanOutFromTheirFirstVertex) {
    polyVertex_t verts[5]{};
    for (int i = 0; i < 5; ++i) {
        Util_VectorSet(verts[i].xyz, float(i), float(i * 2), 3);
        verts[i].st[0] = 0.1f * i;
        memset(verts[i].modulate, 40 + i, 4);
    }
    scenePoly_t poly{SF_POLY, 0, 0, 2, verts};
    Start();
    // One vertex comes first, so the polygon's own numbering and the batch's differ.
    AddVertex(9, 9, 9);
    Tess(&poly);
    EXPECT_EQ(tess.vertexCount, 3);  // two vertexes: no triangle
    EXPECT_EQ(tess.indexCount, 0);
    poly.numVerts = 5;
    Tess(&poly);
    ASSERT_EQ(tess.indexCount, 9);
    // The earlier vertex and the two-vertex polygon take 0 to 2, so the fan starts at 3. Five
    // vertexes give 5 - 2 = 3 triangles, all sharing vertex 3.
    const int32_t expected[9] = {3, 4, 5, 3, 5, 6, 3, 6, 7};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(tess.indexes[i], expected[i]) << i;
    }
    // Vertex 7 is the polygon's vertex 4, hence y = 4 * 2, s = 0.4 and colour 40 + 4.
    EXPECT_EQ(tess.xyz[7][1], 8.0f);
    EXPECT_EQ(tess.texCoords[0][7][0], 0.4f);
    EXPECT_EQ(tess.vertexColors[7][0], 44);
}

// The limit itself is already too many: a batch has to stay below 1000 vertexes, and the message
// shows the equal counts.
TEST_F(SurfaceTest, APolygonOfAThousandVertexesIsTheOverflowError) {
    std::vector<polyVertex_t> verts(1000);
    scenePoly_t poly{SF_POLY, 0, 0, 1000, verts.data()};
    Start();
    try {
        Tess(&poly);
        // Reached only when nothing was thrown, which would otherwise let the test pass without a
        // check.
        ADD_FAILURE() << "no error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.text, "RB_CheckOverflow: verts > MAX (1000 > 1000)");
    }
}

TEST_F(SurfaceTest, VertexLitSoupsSumTheirStylesAndClamp) {
    tr.lightStyles[0] = 0xFFFFFFFFu;
    const uint8_t style3[4] = {128, 255, 0, 255};
    memcpy(&tr.lightStyles[3], style3, 4);
    mapVertex_t verts[3]{};
    for (int i = 0; i < 3; ++i) {
        Util_VectorSet(verts[i].xyz, float(i), 0, 0);
        Util_VectorSet(verts[i].normal, 0, 1, 0);
        // c0 is weighted by the first style in the shader's list and c1 by the second. Alpha is
        // not weighted: 77 from c0 comes through in every case.
        const uint8_t c0[4] = {200, 100, 10, 77}, c1[4] = {200, 50, 255, 1};
        memcpy(verts[i].colour[0], c0, 4);
        memcpy(verts[i].colour[1], c1, 4);
        verts[i].lightmap[0][0] = 0.5f;
        // The second set differs from the first, so taking coordinates from the wrong set would
        // show.
        verts[i].lightmap[1][1] = 0.25f;
    }
    int32_t indexes[3] = {0, 2, 1};
    triangleSoupSurface_t soup{};
    soup.surfaceType = SF_TRIANGLES;
    soup.dlightBits[0] = 4;
    soup.indexCount = 3;
    soup.indexes = indexes;
    soup.numVerts = 3;
    soup.verts = verts;

    struct {
        const char *name;
        int32_t lightmap0;
        // 255 marks an unused slot. Style 0 alone gives 200 * 255 >> 8 = 199, one less than the
        // input, because the sum is shifted by 8 bits and not divided by 255.
        uint8_t styles[4];
        uint8_t expected[4];
    } cases[] = {
        // red 200 x 255 + 200 x 128 and blue 10 x 255 + 255 x 0 ... over 255: clamped.
        {"styles 0, 3", LIGHTMAP_BY_VERTEX, {0, 3, 255, 255}, {255, (100 * 255 + 50 * 255) >> 8, (10 * 255) >> 8, 77}},
        {"style 0 alone", LIGHTMAP_BY_VERTEX, {0, 255, 255, 255}, {199, 99, 9, 77}},
        {"lightmapped", 0, {0, 3, 255, 255}, {255, 255, 255, 77}},
    };
    for (const auto &c : cases) {
        shader.lightmapNumbers[0] = c.lightmap0;
        memcpy(shader.styles, c.styles, 4);
        Start();
        AddVertex(0, 0, 0);
        Tess(&soup);
        ASSERT_EQ(tess.vertexCount, 4) << c.name;
        for (int k = 0; k < 4; ++k) {
            // Vertex 2 of the batch is the soup's vertex 1, after the one added by hand.
            EXPECT_EQ(int(tess.vertexColors[2][k]), int(c.expected[k])) << c.name << " channel " << k;
        }
        EXPECT_EQ(tess.indexes[1], 3);  // the soup's index 2 after one vertex
        EXPECT_EQ(tess.dlightBits, 4);
        // The surface's light bits go to the batch as a whole and to each of its vertexes.
        EXPECT_EQ(tess.vertexDlightBits[3], 4);
        EXPECT_EQ(tess.normal[3][1], 1.0f);
        // Lightmap coordinates only while the shader has lightmaps.
        EXPECT_EQ(tess.texCoords[1][3][0], c.lightmap0 >= 0 ? 0.5f : 0.0f) << c.name;
    }
}

TEST_F(SurfaceTest, FacesCopyTheirBlockAndColourByStyle) {
    faceBlock_t f = MakeFace(3, {0, 1, 2});
    Util_VectorSet(f.face()->plane.normal, 0, 0, 1);
    f.face()->plane.dist = 12;
    f.face()->dlightBits = 1;
    for (int i = 0; i < 3; ++i) {
        Util_VectorSet(f.position(i), 10.0f * i, 5, 12);
        const uint8_t c[4] = {100, 200, 40, 90};
        memcpy(f.colour(0, i), c, 4);
        memset(f.colour(1, i), 128, 4);
        f.lightmap(0, i)[0] = 0.125f * i;
        f.lightmap(1, i)[1] = 0.75f;
        f.st(i)[0] = 2.0f + i;
    }
    tr.lightStyles[0] = 0xFFFFFFFFu;
    // Half strength, 128, in each colour channel, whichever end the bytes are read from.
    tr.lightStyles[2] = 0xFF808080u;
    struct {
        const char *name;
        int32_t lightmap0;
        uint8_t styles[4];
        // Style 0 alone copies 100 as 100, unlike the soup's 99. Style 2 gives 100 * 128 >> 8 =
        // 50. Two styles give (25500 + 16384) >> 8 = 163 for red, while green reaches 263 and is
        // clamped. Alpha stays 90 throughout.
        uint8_t expected[4];
    } cases[] = {
        {"style 0 alone copies", LIGHTMAP_BY_VERTEX, {0, 255, 255, 255}, {100, 200, 40, 90}},
        {"one other style scales", LIGHTMAP_BY_VERTEX, {2, 255, 255, 255}, {50, 100, 20, 90}},
        {"no style is dark", LIGHTMAP_BY_VERTEX, {255, 255, 255, 255}, {0, 0, 0, 90}},
        {"two styles sum", LIGHTMAP_BY_VERTEX, {0, 2, 255, 255},
         {(100 * 255 + 128 * 128) >> 8, 255, (40 * 255 + 128 * 128) >> 8, 90}},
        {"not vertex lit", 0, {0, 255, 255, 255}, {255, 255, 255, 90}},
    };
    for (const auto &c : cases) {
        shader.lightmapNumbers[0] = c.lightmap0;
        // Both numbers change together because two lightmap coordinate sets are checked after the
        // loop.
        shader.lightmapNumbers[1] = c.lightmap0;
        memcpy(shader.styles, c.styles, 4);
        Start();
        AddVertex(0, 0, 0);
        AddVertex(0, 0, 0);
        Tess(f.face());
        ASSERT_EQ(tess.vertexCount, 5) << c.name;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(int(tess.vertexColors[3][k]), int(c.expected[k])) << c.name << " channel " << k;
        }
    }
    // These checks see the batch of the last case, the one with lightmaps, so its coordinate sets
    // are filled. Two vertexes were added first, which turns the face's index 2 into 4.
    EXPECT_EQ(tess.indexes[2], 4);
    EXPECT_EQ(tess.xyz[4][0], 20.0f);
    EXPECT_EQ(tess.normal[3][2], 1.0f);
    EXPECT_EQ(tess.normal[3][3], 12.0f);  // the plane's distance rides along
    EXPECT_EQ(tess.texCoords[0][4][0], 4.0f);
    EXPECT_EQ(tess.texCoords[1][3][0], 0.125f);
    EXPECT_EQ(tess.texCoords[2][3][1], 0.75f);
    EXPECT_EQ(tess.dlightBits, 1);
}

namespace {

// Owns the arrays that grid points into. Moving the fixture keeps those pointers good, because
// moved vectors keep their storage; a copy would still point into the original.
struct gridFixture_t {
    std::vector<mapVertex_t> verts;
    std::vector<float> widthErrors, heightErrors;
    gridSurface_t grid{};
};

// A flat grid of w x h vertexes at x = 1000 (ahead of the viewer), with
// inner errors that a flat patch has: none that must be shown close up.
gridFixture_t MakeGrid(int w, int h, float innerError) {
    gridFixture_t g;
    g.verts.resize(size_t(w) * h);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            mapVertex_t &v = g.verts[size_t(r) * w + c];
            // Columns run along y and rows along z, 8 units apart. A 5 x 3 grid spans y 0 to 32
            // and z 0 to 16.
            Util_VectorSet(v.xyz, 1000, float(c * 8), float(r * 8));
            v.st[0] = float(c);
            v.st[1] = float(r);
        }
    }
    g.widthErrors.assign(w, innerError);
    g.heightErrors.assign(h, innerError);
    g.grid.surfaceType = SF_GRID;
    g.grid.width = w;
    g.grid.height = h;
    g.grid.widthLodError = g.widthErrors.data();
    g.grid.heightLodError = g.heightErrors.data();
    g.grid.verts = g.verts.data();
    // The centre of a 5 x 3 grid. Its corners lie about 17.9 units away, within the radius of 20.
    Util_VectorSet(g.grid.lodOrigin, 1000, 16, 8);
    g.grid.lodRadius = 20;
    return g;
}

}  // namespace

TEST_F(SurfaceTest, GridsDropInnerRowsAndColumnsWithDistance) {
    gridFixture_t g = MakeGrid(5, 3, 2.0f);
    struct {
        const char *name;
        float viewX, curveError;
        // The full grid has 5 * 3 = 15 vertexes and 4 * 2 cells of 6 indexes, 48. The corners
        // alone make one cell: 4 vertexes and 6 indexes.
        int vertexes, indexes;
    } cases[] = {
        {"from far, only the first and last column and row", -10000, 250, 4, 6},
        {"at the eye, every one", 995, 250, 15, 48},
        {"negative error allowance, none inner", 995, -1, 4, 6},
    };
    for (const auto &c : cases) {
        Util_VectorSet(rbScene.viewOrigin, c.viewX, 16, 8);
        backEnd.settings.tess.lodCurveError = c.curveError;
        Start();
        Tess(&g.grid);
        EXPECT_EQ(tess.vertexCount, c.vertexes) << c.name;
        EXPECT_EQ(tess.indexCount, c.indexes) << c.name;
    }
    // Far: the four corners, two triangles (a - 1, b, a) and (a, b, b + 1).
    Util_VectorSet(rbScene.viewOrigin, -10000, 16, 8);
    backEnd.settings.tess.lodCurveError = 250;
    Start();
    Tess(&g.grid);
    // With two columns left, vertex 1 is the end of the first row and vertex 2 the start of the
    // last one.
    EXPECT_EQ(tess.xyz[1][1], 32.0f);
    EXPECT_EQ(tess.xyz[2][2], 16.0f);
    const int32_t expected[6] = {0, 2, 1, 1, 2, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tess.indexes[i], expected[i]) << i;
    }
}

TEST_F(SurfaceTest, LargeGridsGoOutInChunksThatShareTheirLastRow) {
    // 65 * 65 is 4225 vertexes. At fewer than 1000 to a batch that takes at least five batches,
    // hence the check for more than four draws.
    gridFixture_t g = MakeGrid(65, 65, 0.0f);
    Util_VectorSet(rbScene.viewOrigin, 995, 16, 8);
    backEnd.settings.tess.lodCurveError = 250;
    Start();
    Tess(&g.grid);
    // The last chunk is still open after Tess. Without this call its indexes would be missing from
    // the sum.
    RB_EndSurface();
    int indexes = 0;
    for (int count : recordingGl.drawnIndexCounts) {
        EXPECT_LT(count, SHADER_MAX_INDEXES);
        indexes += count;
    }
    EXPECT_GT(recordingGl.drawnIndexCounts.size(), 4u);
    // Chunks have to repeat their border row as vertexes, but a repeated or lost row of cells
    // would change this total of 24576.
    EXPECT_EQ(indexes, 64 * 64 * 6);  // every cell once: no row lost between chunks
}

TEST_F(SurfaceTest, Md3SurfacesBlendTheirFrames) {
    // One triangle, two frames: a header, the triangle, st pairs, then the
    // frames' packed positions and normals.
    struct md3Block_t {
        int32_t header[27];
        int32_t triangle[3];
        float st[3][2];
        int16_t xyzNormals[2][3][4];
    } block{};
    // Field i of the header lies at byte 4 * i, and the three offsets set below count from the
    // start of the block.
    block.header[0] = SF_MD3;
    block.header[18] = 2;  // numFrames at byte 72
    block.header[20] = 3;  // numVerts at 80
    block.header[21] = 1;  // numTriangles at 84
    block.header[22] = offsetof(md3Block_t, triangle);
    block.header[24] = offsetof(md3Block_t, st);
    block.header[25] = offsetof(md3Block_t, xyzNormals);
    block.triangle[0] = 0;
    block.triangle[1] = 2;
    block.triangle[2] = 1;
    for (int v = 0; v < 3; ++v) {
        block.st[v][0] = 0.5f * v;
        // Packed positions are in 1/64 units, so 64 stands for 1.0.
        block.xyzNormals[0][v][0] = int16_t(64 * v);      // frame 0: x = v
        block.xyzNormals[1][v][0] = int16_t(64 * v + 256);  // frame 1: x = v + 4
        block.xyzNormals[0][v][3] = 0;                    // straight up
        block.xyzNormals[1][v][3] = 0;
    }
    entity.e.frame = 1;
    entity.e.previousFrame = 0;
    // The weight belongs to the previous frame, so the current one counts for 0.75.
    entity.e.previousWeight = 0.25f;
    Start();
    AddVertex(0, 0, 0);
    Tess(&block);
    ASSERT_EQ(tess.vertexCount, 4);
    EXPECT_EQ(tess.indexes[1], 3);
    // Vertex 2 has x = 2 in frame 0 and 6 in frame 1: 0.25 * 2 + 0.75 * 6 = 5.
    EXPECT_NEAR(tess.xyz[3][0], 2 + 4 * 0.75f, 1e-5);
    EXPECT_NEAR(tess.normal[3][2], 1.0f, 3e-3);
    EXPECT_EQ(tess.texCoords[0][3][0], 1.0f);
    // The same frame twice: no blend.
    entity.e.previousFrame = 1;
    Start();
    Tess(&block);
    // The weight is still 0.25, yet the result is frame 1 unchanged: (128 + 256) / 64 = 6.
    EXPECT_NEAR(tess.xyz[2][0], 6.0f, 1e-5);
}

TEST_F(SurfaceTest, BadSurfacesPrintAndSkipAndFlareSurfacesDrawNothing) {
    Start();
    // The type number is all that is read here, so a bare integer can stand for the surface.
    int32_t bad = SF_BAD;
    Tess(&bad);
    EXPECT_EQ(Printed(), "Bad surface tesselated.\n");
    flareSurface_t flare{};
    flare.surfaceType = SF_FLARE;
    int32_t skip = SF_SKIP;
    Tess(&flare);
    Tess(&skip);
    EXPECT_EQ(tess.vertexCount, 0);
    // Checked before the display list below, which is the one surface here that calls GL.
    EXPECT_TRUE(Calls().empty());
    // The number after the type is the list to call.
    int32_t list[2] = {SF_DISPLAY_LIST, 7};
    Tess(list);
    EXPECT_EQ(recordingGl.count("glCallList"), 1);
}

// [SECTION] entity shapes

TEST_F(SurfaceTest, SpritesFaceTheViewAndTurnByTheirRotation) {
    entity.e.reType = RT_SPRITE;
    entity.e.radius = 10;
    Util_VectorSet(entity.e.origin, 100, 50, 20);
    memset(entity.e.colourRGBA, 66, 4);
    // A turned view keeps the view axes apart from the world axes, so a sprite built along the
    // world's axes fails.
    const float angles[3] = {20, 45, 0};
    Axes(angles);
    struct {
        float rotation;
        int mirror;
        // At 90 degrees left becomes -10 view up and up becomes 10 view left, so vertex 0 lies at
        // (10, -10). A mirror flips left only, which gives (-10, 10).
        float left[2], up[2];  // as multiples of (view left, view up)
    } cases[] = {
        {0, 0, {10, 0}, {0, 10}},
        {90, 0, {0, -10}, {10, 0}},
        {0, 1, {-10, 0}, {0, 10}},
    };
    for (const auto &c : cases) {
        entity.e.rotation = c.rotation;
        rbScene.isMirror = c.mirror;
        Start();
        int32_t surface = SF_ENTITY;
        Tess(&surface);
        ASSERT_EQ(tess.vertexCount, 4);
        // Vertex 0 is origin + left + up.
        float d[3];
        Util_VectorSub(tess.xyz[0], entity.e.origin, d);
        EXPECT_NEAR(Util_VectorDot(d, rbScene.viewAxis[1]), c.left[0] + c.up[0], 1e-3) << c.rotation;
        EXPECT_NEAR(Util_VectorDot(d, rbScene.viewAxis[2]), c.left[1] + c.up[1], 1e-3) << c.rotation;
        // Nothing along the view direction: the sprite lies flat to the viewer.
        EXPECT_NEAR(Util_VectorDot(d, rbScene.viewAxis[0]), 0, 1e-3);
        EXPECT_EQ(tess.vertexColors[3][2], 66);
    }
}

TEST_F(SurfaceTest, CylindersHaveFewerSidesFarAway) {
    entity.e.reType = RT_CYLINDER;
    Util_VectorSet(entity.e.axis[0], 0, 0, 1);
    Util_VectorSet(entity.e.origin, 0, 0, 0);
    Util_VectorSet(entity.e.secondOrigin, 0, 0, 64);
    entity.e.rotation = 4;  // radius at the origin
    entity.e.radius = 8;    // at the second origin
    struct {
        float distance;
        int sides;
    } cases[] = {{0, 32}, {512, 16}, {1024, 8}, {5000, 8}};
    for (const auto &c : cases) {
        // Moves the viewer out sideways at half the cylinder's height.
        Util_VectorSet(rbScene.viewOrigin, c.distance, 0, 32);
        Start();
        int32_t surface = SF_ENTITY;
        Tess(&surface);
        // Each side is a quad with four vertexes of its own; neighbours share none.
        EXPECT_EQ(tess.vertexCount, c.sides * 4) << "at " << c.distance;
        EXPECT_EQ(tess.indexCount, c.sides * 6);
    }
    // The rings: radius 4 at the origin, 8 at the second origin.
    EXPECT_NEAR(Util_VectorLength(tess.xyz[0]), 4, 1e-4);
    EXPECT_NEAR(sqrtf(tess.xyz[1][0] * tess.xyz[1][0] + tess.xyz[1][1] * tess.xyz[1][1]), 8, 1e-4);
    EXPECT_EQ(tess.xyz[1][2], 64.0f);
    EXPECT_EQ(tess.texCoords[0][1][1], 0.0f);
    EXPECT_EQ(tess.texCoords[0][0][1], 1.0f);
}

TEST_F(SurfaceTest, ElectricBoltsWalkInTwentyUnitSegmentsToTheEnd) {
    entity.e.reType = RT_ELECTRICITY;
    entity.e.radius = 2;
    entity.e.frame = 12345;
    entity.e.axis[0][0] = 1;  // deviation
    Util_VectorSet(rbScene.viewOrigin, 0, -500, 0);
    struct {
        float length;
        int segments;
    } cases[] = {{19.5f, 0}, {20, 1}, {100, 5}, {101, 5}};
    for (const auto &c : cases) {
        Util_VectorSet(entity.e.secondOrigin, c.length, 0, 0);
        Start();
        int32_t surface = SF_ENTITY;
        Tess(&surface);
        // A segment is 27 quads of four vertexes, 108 in all. Five segments make 540 and still fit
        // in one batch.
        EXPECT_EQ(tess.vertexCount, c.segments * 27 * 4) << "length " << c.length;
    }
    // The last segment starts its first quad exactly at the end point.
    Util_VectorSet(entity.e.secondOrigin, 100, 0, 0);
    const int32_t seed = entity.e.frame;
    Start();
    int32_t surface = SF_ENTITY;
    Tess(&surface);
    // 4 * 108 = 432 is the first vertex of the fifth segment. It and the next lie on either side
    // of the path, so their midpoint is the path's own point, here without deviation.
    const float *v = tess.xyz[4 * 27 * 4];
    const float *w = tess.xyz[4 * 27 * 4 + 1];
    EXPECT_NEAR((v[0] + w[0]) * 0.5f, 100, 1e-3);
    EXPECT_NEAR((v[1] + w[1]) * 0.5f, 0, 1e-3);
    EXPECT_NEAR((v[2] + w[2]) * 0.5f, 0, 1e-3);
    EXPECT_NE(entity.e.frame, seed);  // each bolt moves the seed on
}

TEST_F(SurfaceTest, GrowingBoltsWriteTheirVisibleEndBack) {
    entity.e.reType = RT_ELECTRICITY;
    entity.e.renderFlags = RF_GROW;
    entity.e.radius = 2;
    Util_VectorSet(entity.e.secondOrigin, 200, 0, 0);
    entity.e.axis[0][1] = 1000;  // grows over a second
    entity.e.axis[0][2] = 5000;  // until 5000 ms
    Util_VectorSet(rbScene.viewOrigin, 0, -500, 0);
    backEnd.scene.time = 4750;
    Start();
    int32_t surface = SF_ENTITY;
    Tess(&surface);
    // At 4750 ms there are 250 of the 1000 ms to go, so three quarters of the 200 units are
    // visible.
    EXPECT_NEAR(entity.e.secondOrigin[0], 150, 1e-3);
    EXPECT_EQ(tess.vertexCount, 7 * 27 * 4);  // 150 units: seven segments
}

TEST_F(SurfaceTest, BranchingBoltsOverTwoThousandUnitsEnd) {
    entity.e.reType = RT_ELECTRICITY;
    entity.e.renderFlags = RF_FORKED;
    entity.e.radius = 40;
    entity.e.axis[0][0] = 3;
    Util_VectorSet(entity.e.secondOrigin, 2000, 0, 0);
    Util_VectorSet(rbScene.viewOrigin, 0, -3000, 0);
    std::vector<float> first;
    for (int run = 0; run < 2; ++run) {
        for (int32_t seed : {1, 99, 424242, -7}) {
            // The entity's frame is the bolt's seed and drawing changes it, so it is set again for
            // every bolt.
            entity.e.frame = seed;
            Util_VectorSet(entity.e.secondOrigin, 2000, 0, 0);
            // VertexesDrawn adds this counter, which would otherwise still hold the bolts drawn
            // before.
            backEnd.pc = backEndCounters_t{};
            // The fractal lines have a seed of their own. Both seeds must be set again for the
            // second run to repeat the first.
            RB_SeedFractalLines(1001);
            Start();
            int32_t surface = SF_ENTITY;
            Tess(&surface);
            const int drawn = VertexesDrawn();
            // 2000 units are 100 segments, or 10800 vertexes. That is more than one batch, so
            // tess.vertexCount would not do here.
            EXPECT_GE(drawn, 100 * 27 * 4) << "seed " << seed;  // the whole trunk
            EXPECT_LE(drawn, (100 + 256) * 27 * 4) << "seed " << seed;  // the trunk and the branches' share
            if (seed == 99) {
                // Compares the batch that is still open at the end, four floats to a vertex. A
                // difference earlier in the bolt would shift the later random values too.
                const std::vector<float> now(&tess.xyz[0][0], &tess.xyz[0][0] + 4 * tess.vertexCount);
                if (run == 0) {
                    first = now;
                } else {
                    EXPECT_EQ(now, first);  // the same seeds draw the same bolt
                }
            }
        }
    }
}

TEST_F(SurfaceTest, FractalLinesMakeThreeToTheDepthQuads) {
    entity.e.reType = RT_LINE;
    const float a[3] = {0, 0, 0}, b[3] = {90, 0, 0}, up[3] = {0, 0, 1};
    for (int depth : {0, 1, 2, 3}) {
        Start();
        RB_TessFractalLine(a, b, up, 1, depth);
        // Each level splits a line into three, so depths 0 to 3 give 1, 3, 9 and 27 quads of four
        // vertexes.
        EXPECT_EQ(tess.vertexCount, int(std::pow(3, depth)) * 4) << depth;
    }
}

TEST_F(SurfaceTest, MiniEntityGroupsDrawEachMemberWithTheGroupsOtherFields) {
    renderEntity_t minis[3]{};
    for (int i = 0; i < 3; ++i) {
        minis[i].reType = RT_ORIENTEDLINE;
        Util_VectorSet(minis[i].origin, 0, float(i) * 100, 0);
        Util_VectorSet(minis[i].secondOrigin, 50, float(i) * 100, 0);
        // The axis has length 2, yet the width measured below is exactly 6, so only its direction
        // counts.
        Util_VectorSet(minis[i].axis[1], 0, 0, 2);
        memset(minis[i].colourRGBA, 10 * (i + 1), 4);
    }
    miniRefEntity_t packed[3];
    for (int i = 0; i < 3; ++i) {
        // A mini entity is the leading bytes of a full one, so both layouts must agree up to that
        // size.
        memcpy(&packed[i], &minis[i], MINI_REF_ENTITY_BYTES);
    }
    rbScene.miniEntities = packed;
    rbScene.numMiniEntities = 3;
    entity.e.reType = RT_ENT_CHAIN;
    entity.e.groupFirst = 0;
    entity.e.groupCount = 3;
    entity.e.lineWidth = 6;  // past the 108 bytes: the group's own
    Start();
    int32_t surface = SF_ENTITY;
    Tess(&surface);
    ASSERT_EQ(tess.vertexCount, 12);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(tess.xyz[i * 4][1], i * 100.0f, 1e-4);
        EXPECT_NEAR(tess.xyz[i * 4][2] - tess.xyz[i * 4 + 1][2], 6.0f, 1e-4) << i;  // width 6 about the line
        EXPECT_EQ(tess.vertexColors[i * 4][0], 10 * (i + 1));
    }
    // Members are drawn as the current entity in turn, so the group has to be put back for
    // whatever comes next.
    EXPECT_EQ(rbScene.currentEntity, &entity);

    // One member too many drops the whole group, the three valid ones included.
    entity.e.groupCount = 4;  // past the scene's mini entities: nothing
    Start();
    Tess(&surface);
    EXPECT_EQ(tess.vertexCount, 0);
}

TEST_F(SurfaceTest, KindsWithoutAShapeDrawTheAxes) {
    textureImage_t white{};
    trImages.whiteImage = &white;
    // 11 is passed as a bare number to show that a kind without a case of its own ends in the same
    // place.
    for (int kind : {int(RT_MODEL), int(RT_NOT_DRAWABLE), int(RT_PORTALSURFACE), 11}) {
        // The log adds up over the loop, so it is cleared for each kind.
        recordingGl.reset();
        entity.e.reType = kind;
        Start();
        int32_t surface = SF_ENTITY;
        Tess(&surface);
        // Three axis lines with two ends each. They go straight to GL, which is why tess stays
        // empty.
        EXPECT_EQ(recordingGl.count("glVertex3f"), 6) << kind;
        EXPECT_EQ(recordingGl.count("glLineWidth"), 2) << kind;
        EXPECT_EQ(tess.vertexCount, 0);
    }
}

TEST_F(SurfaceTest, BeamsDrawASixSidedStripAndNothingWithoutLength) {
    textureImage_t white{};
    trImages.whiteImage = &white;
    entity.e.reType = RT_BEAM;
    Util_VectorSet(entity.e.secondOrigin, 0, 0, 100);
    Start();
    int32_t surface = SF_ENTITY;
    Tess(&surface);
    EXPECT_EQ(recordingGl.count("glBegin"), 1);
    // Six sides need seven pairs of points, since the strip has to repeat its first pair to close:
    // 14 vertexes.
    EXPECT_EQ(recordingGl.count("glVertex3fv"), 14);
    recordingGl.reset();
    // Both ends now coincide. The log was cleared just before, so it must stay empty: not even
    // state is set.
    Util_VectorClear(entity.e.secondOrigin);
    Tess(&surface);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(SurfaceTest, LinesFaceTheViewerWithTheirShiftAsFarCoordinates) {
    entity.e.reType = RT_LINE;
    entity.e.radius = 3;
    entity.e.texCoordShift[0] = 2;
    entity.e.texCoordShift[1] = 5;
    Util_VectorSet(entity.e.secondOrigin, 100, 0, 0);
    Util_VectorSet(rbScene.viewOrigin, 50, -200, 0);
    Start();
    int32_t surface = SF_ENTITY;
    Tess(&surface);
    ASSERT_EQ(tess.vertexCount, 4);
    // Seen from -y, the width runs along z.
    EXPECT_NEAR(fabsf(tess.xyz[0][2] - tess.xyz[1][2]), 6, 1e-4);
    EXPECT_NEAR(tess.xyz[0][1], 0, 1e-4);
    // Vertex 3 is the far corner and takes both shifts, (2, 5), while vertex 1 keeps 0 in the
    // second coordinate.
    EXPECT_EQ(tess.texCoords[0][3][0], 2.0f);
    EXPECT_EQ(tess.texCoords[0][3][1], 5.0f);
    EXPECT_EQ(tess.texCoords[0][1][1], 0.0f);
}
