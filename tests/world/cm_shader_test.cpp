/*
 * Checks how shader text becomes collision shader records holding surface and contents flags, sun,
 * fog, hit details and damage shaders. Text arrives either indexed straight from a string or read
 * from game files during a map load. A record takes its values when CM_FindOrCreateShader looks up
 * its name, or when a loaded map's lump names it. The indexed text outlives a map load, so the
 * fixture drops it around each test. Tests that check warnings open their PrintCapture before the
 * call that prints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/world/cm_fixture.h"

namespace {

class CollisionShaderTest : public CollisionTest {
protected:
    void SetUp() override {
        CollisionTest::SetUp();
        // Text left from an earlier test would count as already loaded, and a map load here would
        // then skip the shader files this test puts down.
        CM_FreeShaderText();
    }
    void TearDown() override {
        CM_FreeShaderText();
        CollisionTest::TearDown();
    }

    // Callers pass literals, so the string is a temporary that is gone once this returns. The
    // lookups later in a test rely on the index not pointing into it.
    static void Index(const std::string &text) { CM_IndexShaderBuffer(text.data(), int32_t(text.size())); }

    // Loads a one-brush map whose shader lump names `name` with these contents.
    static void LoadWithShader(const char *name, int32_t surfaceFlags, int32_t contents) {
        mapDesc_t d;
        d.shaders.push_back({name, surfaceFlags, contents});
        d.brushes.push_back(MapBox(0, 0, 0, 8, 8, 8));
        Load(MapWrite(d));
    }
};

}  // namespace

// A name without a map record starts as solid and opaque, as the textures/none row shows, and
// keywords then clear or add bits. So nonsolid leaves just opaque, and water swaps solid for its
// own bit but stays opaque. Keywords match in any case (surfaceParm), and an unknown material or
// parameter changes nothing. The 11 is what "material concrete" puts in the surface flags.
TEST_F(CollisionShaderTest, SurfaceParametersMaterialsAndTheirMasks) {
    Index("textures/a { surfaceparm nonsolid }\n"
          "textures/b { surfaceParm water\n surfaceparm sky }\n"
          "textures/c { surfaceparm detail }\n"
          "textures/d { material concrete }\n"
          "textures/e { material moonrock\n surfaceparm NOSUCHPARM }\n"
          "textures/f { surfaceparm nonopaque surfaceparm trans }\n");
    const struct {
        const char *name;
        int32_t surfaceFlags;
        uint32_t contents;
    } cases[] = {
        {"textures/a", 0, CONTENTS_OPAQUE},
        {"textures/b", SURF_SKY, CONTENTS_WATER | CONTENTS_OPAQUE},
        {"textures/c", 0, CONTENTS_SOLID | CONTENTS_OPAQUE | CONTENTS_DETAIL},
        {"textures/d", 11, CONTENTS_SOLID | CONTENTS_OPAQUE},
        {"textures/e", 0, CONTENTS_SOLID | CONTENTS_OPAQUE},
        {"textures/f", 0, CONTENTS_SOLID | CONTENTS_TRANSLUCENT},
        {"textures/none", 0, CONTENTS_SOLID | CONTENTS_OPAQUE},
    };
    for (const auto &c : cases) {
        const cmShader_t *s = CM_FindOrCreateShader(c.name);
        EXPECT_EQ(s->surfaceFlags, c.surfaceFlags) << c.name;
        EXPECT_EQ(uint32_t(s->contents), c.contents) << c.name;
        EXPECT_EQ(CM_FindOrCreateShader(c.name), s) << "a second lookup finds the same record";
    }
}

// The sun line reads as colour 2 0 0, intensity 3, angle 90, elevation 0. The colour is scaled to
// 1 0 0 before the intensity multiplies it, hence red 3 and not 6. The angle of 90 degrees turns
// the direction from x to y, with a tolerance because the cosine is not exactly zero in floating
// point. Words after the fog distance are passed over.
TEST_F(CollisionShaderTest, SunFogDamageAndHitKeywords) {
    Index("textures/sky {\n"
          "  dzmap_sun 2 0 0 3 90 0\n"
          "  fogParms ( 0.5 0.25 1 ) 800 extra words\n"
          "  { map $lightmap\n surfaceparm water }\n"  // a stage: skipped whole
          "  hitLocation legs\n hitMaterial metal\n"
          "  damageShader textures/broken 25\n"
          "}\n"
          "textures/broken { surfaceparm nonsolid }\n");
    const cmShader_t *s = CM_FindOrCreateShader("textures/sky");
    EXPECT_NEAR(s->sunColor[0], 3, 1e-5f);
    EXPECT_NEAR(s->sunColor[1], 0, 1e-5f);
    EXPECT_NEAR(s->sunDirection[0], 0, 1e-5f);
    EXPECT_NEAR(s->sunDirection[1], 1, 1e-5f);
    EXPECT_FLOAT_EQ(s->fogColor[1], 0.25f);
    EXPECT_FLOAT_EQ(s->fogDistance, 800);
    EXPECT_EQ(uint32_t(s->contents), CONTENTS_SOLID | CONTENTS_OPAQUE) << "the stage's keywords are skipped";
    EXPECT_STREQ(s->hitLocation, "legs");
    EXPECT_STREQ(s->hitMaterial, "metal");
    EXPECT_EQ(s->hitPoints, 25);
    const cmShader_t *broken = CM_FindOrCreateShader("textures/broken");
    EXPECT_EQ(uint32_t(broken->contents), CONTENTS_OPAQUE) << "the damage shader's text was parsed";
}

// Three kinds of damage, each with its own warning. Without an opening brace nothing is applied. A
// vector without its parenthesis ends the parse, so the lava before it counts and the water after
// it does not. A missing closing brace still keeps what came before the end of the text.
TEST_F(CollisionShaderTest, MalformedDefinitionsWarnAndKeepWhatWasParsed) {
    Index("textures/fog { surfaceparm lava fogParms 0.5 0.5 0.5 ) 100 surfaceparm water }\n"
          "textures/nobrace surfaceparm water\n");
    PrintCapture capture;
    LoadWithShader("textures/nobrace", 7, CONTENTS_SOLID);
    EXPECT_EQ(cmg.shaders[0].contents, CONTENTS_SOLID) << "left as the lump gave it";
    EXPECT_EQ(cmg.shaders[0].surfaceFlags, 7);
    EXPECT_NE(capture.text().find("^3WARNING: expecting '{', found 'surfaceparm' instead in shader "
                                  "'textures/nobrace'\n"),
              std::string::npos)
        << capture.text();

    const cmShader_t *fog = CM_FindOrCreateShader("textures/fog");
    EXPECT_EQ(uint32_t(fog->contents), CONTENTS_LAVA | CONTENTS_OPAQUE) << "the parse ends at the bad vector";
    EXPECT_NE(capture.text().find("^3WARNING: missing parenthesis in shader 'textures/fog'\n"), std::string::npos);

    Index("textures/open { surfaceparm water\n");
    const cmShader_t *open = CM_FindOrCreateShader("textures/open");
    EXPECT_EQ(uint32_t(open->contents), CONTENTS_WATER | CONTENTS_OPAQUE);
    EXPECT_NE(capture.text().find("^3WARNING: no concluding '}' in shader textures/open\n"), std::string::npos);
}

// Finding a shader also parses its damage shader, so a and b would otherwise call for each other
// without end. The cut must not cost the outer record its own number: a keeps 1, while the 2
// belongs to b.
TEST_F(CollisionShaderTest, DamageShadersThatLeadBackToThemselvesAreCut) {
    Index("textures/a { damageShader textures/b 1 }\n"
          "textures/b { damageShader textures/a 2 }\n"
          "textures/self { damageShader textures/self 3 }\n");
    PrintCapture capture;
    const cmShader_t *a = CM_FindOrCreateShader("textures/a");
    EXPECT_EQ(a->hitPoints, 1);
    const cmShader_t *self = CM_FindOrCreateShader("textures/self");
    EXPECT_EQ(self->hitPoints, 3);
    EXPECT_NE(capture.text().find("^3WARNING: damage shaders lead too deep"), std::string::npos);
}

TEST_F(CollisionShaderTest, MainMapShadersTakeTheirTextAndPointAtDamageShaders) {
    Index("textures/wall { material solidwood damageShader textures/hole 40 }\n"
          "textures/hole { surfaceparm nonsolid }\n");
    mapDesc_t d;
    d.shaders.push_back({"textures/wall", 0, CONTENTS_SOLID});
    d.shaders.push_back({"textures/hole", 0, CONTENTS_SOLID});
    d.brushes.push_back(MapBox(0, 0, 0, 8, 8, 8));
    Load(MapWrite(d));
    EXPECT_EQ(cmg.shaders[0].surfaceFlags, 1);
    // Within a map the damage shader is held as an index into cmg.shaders, and textures/hole is
    // the second lump entry.
    EXPECT_EQ(cmg.shaders[0].damageShader, 1);
    EXPECT_EQ(cmg.shaders[0].hitPoints, 40);
    // Parsing starts from the lump's plain CONTENTS_SOLID here, not from the solid and opaque
    // default, so nonsolid leaves nothing at all.
    EXPECT_EQ(cmg.shaders[1].contents, 0);
    // The lump's values stay on the brushes and sides.
    EXPECT_EQ(cmg.brushes[0].contents, CONTENTS_SOLID);
    // The lookup must return the map's own record, not create a second one under the same name.
    EXPECT_EQ(CM_FindOrCreateShader("textures/wall"), &cmg.shaders[0]);
}

// The four definitions counted are x from a.shader, x and y from b.shader, and z from the
// subdirectory. The second load would give contents 0 if it read the rewritten b.shader, so lava
// shows that the text in memory was used.
TEST_F(CollisionShaderTest, FilesAreReadOnceAndTheFirstReadDefinitionWins) {
    PutGameFile("shaders/a.shader", "textures/x { surfaceparm water }\n");
    PutGameFile("shaders/b.shader", "textures/x { surfaceparm lava }\ntextures/y { surfaceparm fog }\n");
    PutGameFile("shaders/test/c.shader", "textures/z { surfaceparm slick }\n");
    {
        PrintCapture capture;
        LoadWithShader("textures/x", 0, CONTENTS_SOLID);
        // Both definitions of textures/x are counted; the one read first is found.
        EXPECT_NE(capture.text().find("..... 4 shader definitions loaded\n"), std::string::npos)
            << capture.text();
    }
    // Listings come in descending order, so b.shader is read first and wins.
    EXPECT_EQ(cmg.shaders[0].contents, CONTENTS_LAVA);
    EXPECT_EQ(CM_FindOrCreateShader("textures/z")->surfaceFlags, SURF_SLICK);

    // A second map load keeps the text it has.
    PutGameFile("shaders/b.shader", "textures/x { surfaceparm nonsolid }\n");
    PrintCapture capture;
    LoadWithShader("textures/x", 0, CONTENTS_SOLID);
    EXPECT_EQ(cmg.shaders[0].contents, CONTENTS_LAVA);
    EXPECT_EQ(capture.text().find("Loading shader text"), std::string::npos);
}

TEST_F(CollisionShaderTest, AtMost1024FilesAreRead) {
    for (int i = 0; i < 1030; ++i) {
        char name[64];
        // Zero padding makes the order of file names match the order of numbers. The shader names
        // inside are not padded.
        snprintf(name, sizeof(name), "shaders/s%04d.shader", i);
        PutGameFile(name, "textures/s" + std::to_string(i) + " { surfaceparm water }\n");
    }
    LoadWithShader("textures/s0", 0, CONTENTS_SOLID);
    // The listing is in descending order: the six lowest names are left out.
    EXPECT_NE(CM_FindShaderText("textures/s1029"), nullptr);
    EXPECT_NE(CM_FindShaderText("textures/s6"), nullptr);
    EXPECT_EQ(CM_FindShaderText("textures/s5"), nullptr);
    EXPECT_EQ(CM_FindShaderText("textures/s0"), nullptr);
}

// With no text to apply, the record keeps the lump's contents and the load still completes.
TEST_F(CollisionShaderTest, NoShaderFilesOnlyWarns) {
    PrintCapture capture;
    LoadWithShader("textures/x", 0, CONTENTS_SOLID);
    EXPECT_NE(capture.text().find("^3WARNING: no shader files found\n"), std::string::npos);
    EXPECT_EQ(cmg.shaders[0].contents, CONTENTS_SOLID);
}
