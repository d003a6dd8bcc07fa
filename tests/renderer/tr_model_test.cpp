// Models: MD3 and MD4 files from the model writer registered and read back,
// levels of detail, the name hash, the model-file cache across levels, tags
// and bounds, damaged files, and skins.
#include "tests/renderer/shader_fixture.h"

#include "core/print.h"
#include "renderer/model/tr_model.h"
#include "renderer/model/tr_model_draw.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "tests/support/server_root.h"
#include "tools/model_writer.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Builds small models from a modelDesc_t, writes them as MD3 or MD4 files into the test's
// directory, registers them by name and compares what the renderer holds with the description.
// Expected positions, tags and bounds are worked out from that description, mostly TwoSurfaces().
// The damage tests take a good file's bytes, cut them short or overwrite a field by byte offset,
// and expect handle 0. The model table, the file cache and the printed text are shared state,
// which the fixture resets before each of its tests. The token and description parsers are tested
// without the fixture.
class ModelTest : public ShaderRegistryTest {
protected:
    void SetUp() override {
        ShaderRegistryTest::SetUp();
        R_CreateDefaultSkin();
        R_InitModels();
        // The file cache outlives the model table, so a file of an earlier test could be found
        // under the same name, such as models/two.md3, and would upset the cache counts. The
        // printed text is dropped last, so a test sees only messages from after the setup.
        RE_RegisterModels_DumpNonPure("", 2);
        Printed();
    }
    void TearDown() override {
        RE_RegisterModels_DumpNonPure("", 2);
        Cvar_SetForced("r_lodbias", "0");
        ShaderRegistryTest::TearDown();
    }
    void Write(const std::string &path, const std::string &bytes) { dir.write("base/" + path, bytes); }
};

// Two surfaces (a box named as a LOD surface, a sphere), three frames in
// which the box moves, and a tag that moves and turns.
modelDesc_t TwoSurfaces() {
    modelDesc_t d;
    d.frames = 3;
    modelSurfaceDesc_t box;
    box.name = "Head_1";
    box.shader = "textures/base/wall";
    Model_AddBox(box, {-8, -8, 0}, {8, 8, 16});
    // One offset for each of the three frames. In frame 2 the box covers x 12 to 28 and z 5 to 21.
    box.frameOffsets = {{0, 0, 0}, {10, 0, 0}, {20, 0, 5}};
    modelSurfaceDesc_t ball;
    ball.name = "ball";
    ball.shader = "textures/none";
    Model_AddSphere(ball, {0, 0, 32}, 4, 4);
    d.surfaces = {box, ball};
    d.tags.push_back({"tag_hand", {{1, 2, 3}, {5, 2, 3}, {9, 2, 3}}, {0, 90, 180}});
    return d;
}

// Surfaces vary in size and follow one another, each giving the distance to the next from its own
// start, so reaching surface n means stepping over the n before it. There is no range check: n
// must be below numSurfaces.
const md3Surface_t *SurfaceOf(const md3Header_t *md3, int n) {
    const auto *p = reinterpret_cast<const uint8_t *>(md3) + md3->ofsSurfaces;
    for (int i = 0; i < n; ++i) {
        p += reinterpret_cast<const md3Surface_t *>(p)->ofsEnd;
    }
    return reinterpret_cast<const md3Surface_t *>(p);
}

TEST_F(ModelTest, AnMd3FromTheWriterLoadsWithItsSurfacesFramesTagsAndBounds) {
    const modelDesc_t desc = TwoSurfaces();
    Write("models/two.md3", Model_WriteMD3(desc, "models/two.md3"));
    const int32_t handle = RE_RegisterModel("models/two.md3", 0);
    ASSERT_GT(handle, 0) << Printed();
    const renderModel_t *model = R_ModelForHandle(handle);
    EXPECT_EQ(model->type, MOD_MD3);
    EXPECT_EQ(model->numLods, 1) << "no files of the lower levels";
    EXPECT_EQ(model->md3[1], nullptr);
    const md3Header_t *md3 = model->md3[0];
    ASSERT_EQ(md3->numSurfaces, 2);
    EXPECT_EQ(md3->numFrames, 3);
    const md3Surface_t *head = SurfaceOf(md3, 0);
    EXPECT_EQ(head->ident, SF_MD3_SURFACE);
    EXPECT_STREQ(head->name, "head") << "lower-cased, the LOD suffix cut";
    EXPECT_EQ(head->numVerts, int32_t(desc.surfaces[0].vertices.size()));
    // ofsShaders counts from the surface and not from the file header.
    const auto *shader = reinterpret_cast<const md3Shader_t *>(reinterpret_cast<const uint8_t *>(head) + head->ofsShaders);
    EXPECT_EQ(shader->shaderIndex, R_FindOrLoadShader("textures/base/wall", lightmapsNone, nullptr, 1)->index);
    const md3Surface_t *ball = SurfaceOf(md3, 1);
    const auto *ballShader = reinterpret_cast<const md3Shader_t *>(reinterpret_cast<const uint8_t *>(ball) + ball->ofsShaders);
    EXPECT_EQ(ballShader->shaderIndex, 0) << "a missing shader is handle 0";

    float mins[3], maxs[3];
    // The box now spans x 12 to 28 and the ball x -4 to 4, so the two x bounds come from different
    // surfaces and the result must cover both.
    R_ModelFrameBounds(handle, 2, mins, maxs);
    EXPECT_FLOAT_EQ(maxs[0], 28) << "frame 2 moved the box by 20";
    EXPECT_FLOAT_EQ(mins[0], -4) << "the ball stays";
    EXPECT_FLOAT_EQ(maxs[2], 36) << "the ball's top";
    R_GetModelBounds(handle, mins, maxs);
    EXPECT_FLOAT_EQ(mins[0], -8) << "frame 0";
    R_ModelFrameBounds(handle, 99, mins, maxs);
    EXPECT_FLOAT_EQ(maxs[0], 28) << "a frame past the end is the last";
}

TEST_F(ModelTest, TagsInterpolateBetweenFrames) {
    Write("models/two.md3", Model_WriteMD3(TwoSurfaces(), "models/two.md3"));
    const int32_t handle = RE_RegisterModel("models/two.md3", 0);
    ASSERT_GT(handle, 0);
    // The last two cases step outside frames 0 to 2: -3 is held at 0 and 7 at 2, so {2, 7} blends
    // frame 2 with itself.
    struct {
        int start, end;
        float fraction;
    } cases[] = {{0, 1, 0.25f}, {1, 2, 0.5f}, {0, 2, 1.0f}, {-3, 1, 0.5f}, {2, 7, 0.5f}};
    for (const auto &c : cases) {
        tagOrientation_t o;
        ASSERT_EQ(R_InterpolateTag(&o, handle, c.start, c.end, c.fraction, "tag_hand"), 1);
        // The tag of the description: x = 1 + 4 f, yaw = 90 f degrees.
        const auto clamp = [](int f) { return f < 0 ? 0 : (f > 2 ? 2 : f); };
        const float s = float(clamp(c.start)), e = float(clamp(c.end));
        // For {1, 2, 0.5} this is 0.5 x 5 + 0.5 x 9 = 7.
        const float x = (1 - c.fraction) * (1 + 4 * s) + c.fraction * (1 + 4 * e);
        EXPECT_NEAR(o.origin[0], x, 1e-5f) << c.start << " " << c.end;
        // Forward axis: the normalised blend of the two frames' forward axes.
        const float a0 = s * 90 * float(M_PI) / 180, a1 = e * 90 * float(M_PI) / 180;
        // Axes are blended as vectors, which differs from blending angles: {0, 1, 0.25} gives
        // (0.75, 0.25), about 18.4 degrees, and not 22.5.
        float fx = (1 - c.fraction) * std::cos(a0) + c.fraction * std::cos(a1);
        float fy = (1 - c.fraction) * std::sin(a0) + c.fraction * std::sin(a1);
        const float length = std::sqrt(fx * fx + fy * fy);
        // Two opposite axes blended half and half cancel out, and a zero length has no direction
        // to compare.
        if (length > 1e-6f) {
            EXPECT_NEAR(o.axis[0][0], fx / length, 1e-5f);
            EXPECT_NEAR(o.axis[0][1], fy / length, 1e-5f);
        }
    }
    tagOrientation_t o;
    EXPECT_EQ(R_InterpolateTag(&o, handle, 0, 1, 0.5f, "tag_none"), 0);
    EXPECT_FLOAT_EQ(o.axis[1][1], 1) << "cleared to the identity";
    EXPECT_EQ(R_InterpolateTag(&o, 0, 0, 1, 0.5f, "tag_hand"), 0) << "model 0 has no tags";
}

TEST_F(ModelTest, NamesHandlesAndLevelsOfDetail) {
    const modelDesc_t desc = TwoSurfaces();
    Write("models/x/head.md3", Model_WriteMD3(desc, "head"));
    // A lower level of detail is a file of its own, with _1 or _2 put before the extension.
    Write("models/x/head_1.md3", Model_WriteMD3(desc, "head_1"));
    const int32_t a = RE_RegisterModel("models/x/head.md3", 0);
    ASSERT_GT(a, 0);
    EXPECT_EQ(RE_RegisterModel("models/x/head.md3", 0), a);
    EXPECT_EQ(RE_RegisterModel("MODELS/X/HEAD.MD3", 0), a) << "the hash and the comparison ignore case";
    EXPECT_EQ(R_ModelNameBucket("models\\x\\head.md3"), R_ModelNameBucket("models/x/head.md3"));
    const renderModel_t *model = R_ModelForHandle(a);
    EXPECT_EQ(model->numLods, 2);
    EXPECT_NE(model->md3[1], nullptr);
    EXPECT_EQ(model->md3[2], nullptr) << "no head_2.md3";
    // R_ModelCount() is one past the last handle in use. Handles outside the table come back as
    // model 0, of type MOD_BAD, and not as null.
    for (int32_t h : {0, -1, R_ModelCount()}) {
        EXPECT_EQ(R_ModelForHandle(h), R_ModelForHandle(0)) << h;
        EXPECT_EQ(R_ModelForHandle(h)->type, MOD_BAD);
    }

    Write("models/y/head_2.md3", Model_WriteMD3(desc, "head_2"));
    Write("models/y/head_1.md3", Model_WriteMD3(desc, "head_1"));
    Write("models/y/head.md3", Model_WriteMD3(desc, "head"));
    // All three files are on disk, so the shared pointer below comes from the bias and not from a
    // missing file. Slot 0 points at level 1's data, and numLods still counts all three slots.
    Cvar_SetForced("r_lodbias", "1");
    const renderModel_t *biased = R_ModelForHandle(RE_RegisterModel("models/y/head.md3", 0));
    EXPECT_EQ(biased->md3[0], biased->md3[1]) << "loading stopped at LOD 1";
    EXPECT_EQ(biased->numLods, 3);

    EXPECT_EQ(RE_RegisterModel("", 0), 0);
    EXPECT_NE(Printed().find("RE_RegisterModel: NULL name\n"), std::string::npos);
    EXPECT_EQ(RE_RegisterModel(std::string(64, 'a').c_str(), 0), 0);
    EXPECT_EQ(RE_RegisterModel("*3", 0), 0) << "inline models come from the map";
    EXPECT_EQ(RE_RegisterModel("models/absent.md3", 0), 0);
    Write("models/odd.md3", "ABCD-not-a-model");
    EXPECT_EQ(RE_RegisterModel("models/odd.md3", 0), 0);
    EXPECT_NE(Printed().find("RE_RegisterModel: unknown fileid for models/odd.md3"), std::string::npos);
}

TEST_F(ModelTest, TheFileCacheKeepsImagesAcrossLevelsWithinItsBudget) {
    Write("models/two.md3", Model_WriteMD3(TwoSurfaces(), "two"));
    Write("models/other.md3", Model_WriteMD3(TwoSurfaces(), "other"));
    Cvar_SetForced("developer", "1");
    ASSERT_GT(RE_RegisterModel("models/two.md3", 0), 0);
    ASSERT_GT(RE_RegisterModel("models/other.md3", 0), 0);
    EXPECT_EQ(RE_RegisterModels_CacheCount(), 2);
    // A new level: the table starts over, the files stay.
    RE_RegisterModels_DumpNonPure("nextmap", 0);
    R_InitModels();
    // Drops the messages of the first loads, or the search for Disk-loading would find those.
    Printed();
    // Only two.md3 is registered in this level; other.md3 stays in the cache unused and is the one
    // to go once the budget is 0.
    const int32_t again = RE_RegisterModel("models/two.md3", 0);
    ASSERT_GT(again, 0);
    EXPECT_EQ(Printed().find("Disk-loading \"models/two.md3\""), std::string::npos) << "taken from the cache";
    const md3Surface_t *head = SurfaceOf(R_ModelForHandle(again)->md3[0], 0);
    const auto *shader = reinterpret_cast<const md3Shader_t *>(reinterpret_cast<const uint8_t *>(head) + head->ofsShaders);
    EXPECT_EQ(shader->shaderIndex, R_FindOrLoadShader("textures/base/wall", lightmapsNone, nullptr, 1)->index);
    // Within budget nothing goes; with none, what this level did not use goes.
    RE_RegisterModels_LevelLoadEnd();
    EXPECT_EQ(RE_RegisterModels_CacheCount(), 2);
    // A file used in the current level is kept even over budget, so one of the two remains.
    Cvar_SetForced("r_modelpoolmegs", "0");
    RE_RegisterModels_LevelLoadEnd();
    EXPECT_EQ(RE_RegisterModels_CacheCount(), 1);
    EXPECT_NE(Printed().find("Dumping \"models/other.md3\""), std::string::npos);
    Cvar_SetForced("r_modelpoolmegs", "10");
    Cvar_SetForced("developer", "0");
}

// Damage applied to a valid MD3 file: each gives a warning and handle 0.
struct damage_t {
    const char *name;
    std::function<void(std::string &)> apply;
};

// Copies the four bytes with memcpy, as the offset into the string need not be aligned for an
// int32_t. The byte order is the machine's own, and at + 4 must not pass the end of the file.
void SetAt(std::string &file, size_t at, int32_t value) {
    memcpy(&file[at], &value, 4);
}
int32_t GetAt(const std::string &file, size_t at) {
    int32_t v;
    memcpy(&v, &file[at], 4);
    return v;
}

TEST_F(ModelTest, DamagedFilesAreWarningsAndBadModels) {
    const std::string good = Model_WriteMD3(TwoSurfaces(), "m");
    const size_t surf = size_t(GetAt(good, 100));
    // Plain numbers are offsets from the start of the file, surf + n offsets within the first
    // surface. At surf + 80 is the vertex count and at surf + 88 the distance to the triangles, so
    // writing the count as an index gives the first value out of range. A surface end of 0 matters
    // because a walk that adds it, as SurfaceOf does, would never move on.
    const damage_t damages[] = {
        {"cut short", [](std::string &f) { f.resize(f.size() / 2); }},
        {"shorter than its header", [](std::string &f) { f.resize(60); }},
        {"end past the file", [](std::string &f) { SetAt(f, 104, int32_t(f.size()) + 100); }},
        {"frames past the end", [](std::string &f) { SetAt(f, 92, int32_t(f.size()) - 8); }},
        {"huge frame count", [](std::string &f) { SetAt(f, 76, 0x7fffffff); }},
        {"huge tag count", [](std::string &f) { SetAt(f, 80, 0x40000000); }},
        {"negative surface count", [](std::string &f) { SetAt(f, 84, -1); }},
        {"misaligned frames", [](std::string &f) { SetAt(f, 92, GetAt(f, 92) + 1); }},
        {"surface end of 0", [surf](std::string &f) { SetAt(f, surf + 104, 0); }},
        {"surface frame count differs", [surf](std::string &f) { SetAt(f, surf + 72, 2); }},
        {"vertexes past the surface", [surf](std::string &f) { SetAt(f, surf + 80, 100000); }},
        {"triangles before the file", [surf](std::string &f) { SetAt(f, surf + 88, -4000); }},
        {"a triangle index past the vertexes",
         [surf](std::string &f) { SetAt(f, surf + size_t(GetAt(f, surf + 88)) + 4, GetAt(f, surf + 80)); }},
        {"a negative triangle index", [surf](std::string &f) { SetAt(f, surf + size_t(GetAt(f, surf + 88)), -1); }},
        {"wrong version", [](std::string &f) { SetAt(f, 4, 14); }},
        {"no frames", [](std::string &f) { SetAt(f, 76, 0); }},
    };
    int n = 0;
    for (const damage_t &d : damages) {
        std::string file = good;
        d.apply(file);
        // A new name for each damage, so that no earlier registration can answer for it.
        const std::string name = "models/bad" + std::to_string(n++) + ".md3";
        Write(name, file);
        EXPECT_EQ(RE_RegisterModel(name.c_str(), 0), 0) << d.name;
        // Handle 0 alone would also come from a file that was not found; the warning shows that
        // the MD3 loader refused it. ^3 is the colour code for yellow.
        EXPECT_NE(Printed().find("^3R_LoadMD3: " + name), std::string::npos) << d.name;
    }
}

TEST_F(ModelTest, Md4FilesLoadAndDamagedOnesAreRefused) {
    modelDesc_t desc = TwoSurfaces();
    desc.bones = 2;
    desc.surfaces[1].bone = 1;
    const std::string good = Model_WriteMD4(desc, "m");
    Write("models/ok.md4", good);
    const int32_t handle = RE_RegisterModel("models/ok.md4", 0);
    ASSERT_GT(handle, 0) << Printed();
    const renderModel_t *model = R_ModelForHandle(handle);
    EXPECT_EQ(model->type, MOD_MD4);
    EXPECT_EQ(model->numLods, 1);
    EXPECT_EQ(R_CheckMD4(good.data(), int32_t(good.size())), nullptr);

    // These follow the writer's layout: byte 88 of the header leads to the first LOD, whose
    // 12-byte header is followed by the first surface, and 168 bytes further on comes that
    // surface's first vertex. Within the vertex, byte 20 is the weight count and byte 24 the first
    // weight's bone.
    const size_t lod = size_t(GetAt(good, 88));
    const size_t surface = lod + 12;
    const size_t firstVertex = surface + 168;
    // The model has two bones, 0 and 1, so bone 7 does not exist. The field at surface + 136 is
    // the surface's way back to the file header, which -4 misses.
    const damage_t damages[] = {
        {"129 bones", [](std::string &f) { SetAt(f, 76, 129); }},
        {"a weight on a missing bone", [firstVertex](std::string &f) { SetAt(f, firstVertex + 24, 7); }},
        {"a huge weight count", [firstVertex](std::string &f) { SetAt(f, firstVertex + 20, 100000); }},
        {"a surface that does not lead back", [surface](std::string &f) { SetAt(f, surface + 136, -4); }},
        {"LODs past the end", [](std::string &f) { SetAt(f, 88, int32_t(f.size())); }},
        {"no LODs", [](std::string &f) { SetAt(f, 84, 0); }},
    };
    int n = 0;
    for (const damage_t &d : damages) {
        std::string file = good;
        d.apply(file);
        // The check is called directly as well as through registration, because handle 0 does not
        // tell which step refused the file.
        EXPECT_NE(R_CheckMD4(file.data(), int32_t(file.size())), nullptr) << d.name;
        const std::string name = "models/bad" + std::to_string(n++) + ".md4";
        Write(name, file);
        EXPECT_EQ(RE_RegisterModel(name.c_str(), 0), 0) << d.name;
    }
}

TEST_F(ModelTest, ASurfaceOverTheTesselatorsLimitIsADropError) {
    modelDesc_t desc;
    modelSurfaceDesc_t big;
    big.name = "big";
    big.shader = "textures/base/wall";
    Model_AddSphere(big, {0, 0, 0}, 10, 23);  // 24 x 47 = 1128 vertexes
    desc.surfaces = {big};
    Write("models/big.md3", Model_WriteMD3(desc, "big"));
    // Too many vertexes throw, where damaged data only warns and returns 0. FAIL() is reached only
    // if nothing was thrown.
    try {
        RE_RegisterModel("models/big.md3", 0);
        FAIL() << "no drop error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, ERR_DROP);
        EXPECT_EQ(e.text, "R_LoadMD3: models/big.md3 has more than 1000 verts on a surface (1128)");
    }
}

TEST_F(ModelTest, SkinsFromFilesAndShaderNames) {
    Write("models/a/a.skin", "HEAD,textures/base/wall\ntag_head,\n// a comment\n\"torso\",textures/base/wall\n");
    const int32_t skin = RE_RegisterSkin("models/a/a.skin");
    ASSERT_GT(skin, 0) << Printed();
    const renderSkin_t *s = R_SkinForHandle(skin);
    ASSERT_EQ(s->numSurfaces, 2) << "the tag line names no shader";
    EXPECT_STREQ(s->surfaces[0]->name, "head") << "surface names are lower-cased";
    EXPECT_STREQ(s->surfaces[0]->shader->name, "textures/base/wall");
    EXPECT_STREQ(s->surfaces[1]->name, "torso");
    EXPECT_EQ(RE_RegisterSkin("models/a/a.skin"), skin);

    // No such skin file is written: the name is taken as that of a shader, which gives a skin with
    // one unnamed surface.
    const int32_t one = RE_RegisterSkin("models/a/head.SKIN");
    ASSERT_GT(one, 0) << "the extension check is case-sensitive: a shader name";
    EXPECT_EQ(R_SkinForHandle(one)->numSurfaces, 1);
    EXPECT_STREQ(R_SkinForHandle(one)->surfaces[0]->name, "");

    EXPECT_EQ(RE_RegisterSkin("models/none.skin"), 0);
    EXPECT_EQ(RE_RegisterSkin("models/none.skin"), 0) << "a missing file stays missing";
    EXPECT_EQ(RE_RegisterSkin(""), 0);
    EXPECT_NE(Printed().find("Empty name passed to RE_RegisterSkin\n"), std::string::npos);
    for (int32_t h : {0, -1, R_SkinCount()}) {
        EXPECT_STREQ(R_SkinForHandle(h)->name, "<default skin>") << h;
    }

    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += "s" + std::to_string(i) + ",textures/base/wall\n";
    }
    Write("models/many.skin", many);
    EXPECT_EQ(R_SkinForHandle(RE_RegisterSkin("models/many.skin"))->numSurfaces, MAX_SKIN_SURFACES)
        << "entries past 32 are dropped";

    // The string lists surface and shader names in turn, here two pairs.
    const int32_t variation = RE_RegisterSkinVariation("var/one", 2, "Head textures/base/wall Legs textures/base/wall");
    ASSERT_GT(variation, 0);
    EXPECT_STREQ(R_SkinForHandle(variation)->surfaces[1]->name, "Legs") << "case kept";
}

TEST(SkinToken, QuotesCommasCommentsAndLongTokens) {
    // The parser moves the pointer past leading spaces, both comment styles and the token itself.
    // It leaves the pointer on the comma that follows, so the caller steps over that before asking
    // for the next token.
    const char *text = "  // line\n/* block */ \"a b\",c  d";
    EXPECT_STREQ(R_ParseSkinToken(&text), "a b");
    EXPECT_EQ(*text, ',');
    ++text;
    EXPECT_STREQ(R_ParseSkinToken(&text), "c");
    EXPECT_STREQ(R_ParseSkinToken(&text), "d");
    EXPECT_STREQ(R_ParseSkinToken(&text), "");
    const std::string longToken(1100, 'x');
    const char *p = longToken.c_str();
    EXPECT_STREQ(R_ParseSkinToken(&p), "") << "an unquoted token of 1024 or more characters is empty";
    EXPECT_STREQ(R_ParseSkinToken(nullptr), "");
}

TEST(ModelWriter, DescriptionsParseAndRefuseMistakes) {
    modelDesc_t desc;
    std::string error;
    // The frame count comes first because an offset must name a frame below it: with two frames, 1
    // is the last.
    ASSERT_TRUE(Model_ParseDescription("frames 2\nsurface body textures/a\nbox 0 0 0 1 1 1\noffset 1 0 0 4\n"
                                       "tag tag_top 0 0 1\ntagframe tag_top 1 0 0 2 90\n",
                                       &desc, &error))
        << error;
    EXPECT_EQ(desc.frames, 2);
    ASSERT_EQ(desc.surfaces.size(), 1u);
    // Six faces with four vertexes of their own each.
    EXPECT_EQ(desc.surfaces[0].vertices.size(), 24u);
    EXPECT_FLOAT_EQ(Model_FramePosition(desc.surfaces[0], 0, 1)[2], desc.surfaces[0].vertices[0].xyz[2] + 4);
    ASSERT_EQ(desc.tags.size(), 1u);
    // The tagframe statement gives frame 1 its own origin and yaw; frame 0 keeps those of the tag
    // statement.
    EXPECT_FLOAT_EQ(desc.tags[0].origins[1][2], 2);
    EXPECT_FLOAT_EQ(desc.tags[0].yaws[0], 0);
    struct {
        const char *text;
        const char *error;
    } bad[] = {{"box 0 0 0 1 1 1\n", "line 1: box before any surface"},
               {"surface a b\noffset 3 0 0 0\n", "line 2: offset FRAME DX DY DZ (a frame below the frame count)"},
               {"frames 0\n", "line 1: frames N (1 to 1024)"},
               {"wobble\n", "line 1: unknown statement wobble"}};
    for (const auto &b : bad) {
        EXPECT_FALSE(Model_ParseDescription(b.text, &desc, &error)) << b.text;
        EXPECT_EQ(error, b.error);
    }
}

}  // namespace

namespace {

// A '#' name loads its map as the next sub-map instance every time: two
// registrations give two instances and the handles of their model 0.
TEST_F(ModelTest, SubMapInstancesLoadAsNewInstancesEachTime) {
    mapDesc_t sub = ServerRoot_SubRoom();
    sub.renderData = true;
    // The name "#sub" leads to the file maps/sub.bsp.
    Write("maps/sub.bsp", MapWrite(sub).bytes);
    const int32_t first = RE_RegisterModel("#sub", 0);
    const int32_t second = RE_RegisterModel("#sub", 0);
    ASSERT_GT(first, 0) << Printed();
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    // The name is * with the instance number, a dash and the model within that map. The number is
    // one higher than subMapInstance: *2-0 has the value 1 there.
    EXPECT_STREQ(R_ModelForHandle(first)->name, "*1-0");
    EXPECT_STREQ(R_ModelForHandle(second)->name, "*2-0");
    EXPECT_EQ(R_ModelForHandle(second)->type, MOD_INLINE);
    EXPECT_EQ(R_ModelForHandle(second)->subMapInstance, 1);
    float mins[3], maxs[3];
    R_GetModelBounds(first, mins, maxs);
    EXPECT_FLOAT_EQ(maxs[0], 64) << "an inline model's bounds";
    RE_RegisterModels_DumpNonPure("next", 0);
    R_InitModels();
    EXPECT_STREQ(R_ModelForHandle(RE_RegisterModel("#sub", 0))->name, "*1-0") << "a map start begins again at 1";
}

// MD4 skinning against a direct evaluation: each vertex on one bone moves
// with its bone's translation, blended between the entity's two frames.
TEST_F(ModelTest, Md4SurfacesAreSkinnedByTheirBonesBetweenFrames) {
    modelDesc_t desc = TwoSurfaces();
    desc.bones = 2;
    desc.surfaces[0].bone = 0;
    desc.surfaces[1].bone = 1;
    // Each surface has its own bone and its own movement, so a vertex skinned by the wrong bone
    // lands elsewhere.
    desc.surfaces[1].frameOffsets = {{0, 0, 0}, {0, 0, 0}, {0, -6, 2}};
    Write("models/skin.md4", Model_WriteMD4(desc, "skin"));
    const int32_t handle = RE_RegisterModel("models/skin.md4", 0);
    ASSERT_GT(handle, 0) << Printed();
    md4Header_t *md4 = R_ModelForHandle(handle)->md4;
    // Each offset counts from the structure that holds it: the LODs from the file header, the
    // surfaces from the LOD.
    auto *lod = reinterpret_cast<md4Lod_t *>(reinterpret_cast<uint8_t *>(md4) + md4->ofsLODs);
    auto *surface = reinterpret_cast<md4Surface_t *>(reinterpret_cast<uint8_t *>(lod) + lod->ofsSurfaces);
    for (int s = 0; s < 2; ++s) {
        // previousWeight is the share of the previous frame: with 0.25 the box is moved in x by
        // 0.75 x 20 + 0.25 x 10 = 17.5.
        renderEntityState_t entity{};
        entity.e.frame = 2;
        entity.e.previousFrame = 1;
        entity.e.previousWeight = 0.25f;
        rbScene.currentEntity = &entity;
        // Emptied for each surface, so that vertex v of the description is found at tess.xyz[v].
        tess.vertexCount = tess.indexCount = 0;
        RB_SkinMd4Surface(surface);
        const modelSurfaceDesc_t &d = desc.surfaces[size_t(s)];
        ASSERT_EQ(tess.vertexCount, int32_t(d.vertices.size()));
        for (size_t v = 0; v < d.vertices.size(); ++v) {
            const auto now = Model_FramePosition(d, int(v), 2);
            const auto before = Model_FramePosition(d, int(v), 1);
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(tess.xyz[v][k], 0.75f * now[k] + 0.25f * before[k], 1e-4f) << s << " " << v << " " << k;
            }
        }
        EXPECT_EQ(tess.indexCount, int32_t(d.triangles.size() * 3));
        surface = reinterpret_cast<md4Surface_t *>(reinterpret_cast<uint8_t *>(surface) + surface->ofsEnd);
    }
    tess.vertexCount = tess.indexCount = 0;
    // currentEntity pointed at a local of the loop above, which is gone by now, so it has to be
    // set back before anything else reads it.
    rbScene.currentEntity = &rbScene.worldEntity;
}

}  // namespace
