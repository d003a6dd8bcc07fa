// The shader script language: each keyword against the record it builds,
// the warnings of unknown and malformed keywords, a definition with every
// keyword at once; and the sky's geometry (polygon clipping onto the cube,
// the grid points, the cloud layer's coordinates).
#include "tests/renderer/shader_fixture.h"

#include "core/print.h"
#include "renderer/shader/tr_shader_parse.h"
#include "renderer/shader/tr_sky.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Feeds small script texts to the shader registry and compares the resulting records and printed
// warnings with expected values, then drives the sky routines with known polygons and grid points.
// Script tests write the needed images first, because building a script writes it to disk,
// restarts the registry and looks the shader up at once. Most scripts sit in one table whose
// entries carry their own check, while drop errors and longer scripts have separate tests. The sky
// tests work directly on renderer globals such as the bounds and the far distance, so each sets
// what it depends on before measuring. The last test runs the generator of the sample data and
// loads its shaders through the same registry.
class ShaderScriptTest : public ShaderRegistryTest {
protected:
    // The shader "test/s" built from a script body (the braced block).
    // Keywords that read to the end of their line need the line breaks a
    // shader file has: " ; " in a body stands for one.
    const renderShader_t *Build(const std::string &body) {
        // Work on a copy, since the table's body text is passed in by const reference.
        std::string text = body;
        // The search restarts from the beginning after each replacement and ends because the
        // inserted line break contains no separator. "{ ; { map textures/a ; } ; }" becomes four
        // lines. Two separators in a row need their own spaces: " ; ; " would turn into a line
        // break followed by a stray "; ".
        for (size_t at; (at = text.find(" ; ")) != std::string::npos;) {
            text.replace(at, 3, "\n");
        }
        // The same file is written on every call, so a later Build in one test replaces the script
        // of the earlier one. The shader name stands on a line of its own ahead of the braced
        // block.
        dir.write("base/shaders/test.shader", "test/s\n" + text + "\n");
        // The restart has to follow the write, as the lookup below must find the script just
        // written.
        StartRegistry();
        return R_FindOrLoadShader("test/s", lightmaps2d, stylesDefault, 1);
    }
};

// Gives a value-initialised record when the stage pointer is null, so a check on a shader that
// lost its stage reports a wrong value instead of dereferencing null. The index is not checked and
// must stay within the stages array.
const stageRecord_t &Stage(const renderShader_t *sh, int i = 0) {
    static const stageRecord_t none{};
    return sh->stages[i] ? *sh->stages[i] : none;
}

// One row of the keyword table. The check receives the shader together with the printed text,
// because many malformed keywords are visible only through their warning.
struct scriptCase_t {
    const char *name;
    const char *body;
    std::function<void(const renderShader_t *, const std::string &printed)> check;
};

// The two images are written once and serve all rows. An ASSERT inside a row's check returns from
// that lambda only, so the loop goes on to the next row after a failure.
TEST_F(ShaderScriptTest, EachKeywordBuildsItsPartOfTheRecord) {
    WriteImage("textures/a.tga", 8, 8, 100);
    WriteImage("textures/b.tga", 8, 8, 150);
    const scriptCase_t cases[] = {
        {"a stage of one image", "{ ; { map textures/a ; } ; }",
         [](const renderShader_t *sh, const std::string &) {
             EXPECT_FALSE(sh->defaultShader);
             EXPECT_TRUE(sh->fromScript);
             ASSERT_EQ(sh->stageCount, 1);
             ASSERT_NE(Stage(sh).bundle[0].image[0], nullptr);
             EXPECT_STREQ(Stage(sh).bundle[0].image[0]->name, "textures/a");
             EXPECT_EQ(Stage(sh).rgbGen, CGEN_IDENTITY) << "no blend: identity";
             EXPECT_EQ(Stage(sh).stateBits, GLS_DEPTH_WRITE);
             EXPECT_EQ(sh->sort, float(SS_OPAQUE));
         }},
        {"general keywords without a stage", "{ cull none nomipmaps }",
         [](const renderShader_t *sh, const std::string &) { EXPECT_TRUE(sh->defaultShader); }},
        {"a fog volume needs no stage", "{ surfaceparm fog ; fogparms ( 1 0.5 0.25 ) 512 ; }",
         [](const renderShader_t *sh, const std::string &) {
             // Fog is an exception to the rule of the row above, where a script without a stage
             // ends as the default shader.
             EXPECT_FALSE(sh->defaultShader);
             EXPECT_TRUE(sh->contentFlags & 0x8);
             EXPECT_FLOAT_EQ(sh->fogDepthForOpaque, 512);
             // The script's colour is scaled by the identity light: the green value 0.5 is stored
             // as 0.5 times tr.identityLight, not as 0.5.
             EXPECT_FLOAT_EQ(sh->fogColor[1], 0.5f * tr.identityLight);
         }},
        {"GL_ONE GL_ZERO is opaque with depth write", "{ ; { map textures/a blendfunc GL_ONE GL_ZERO ; } ; }",
         [](const renderShader_t *sh, const std::string &) {
             // This factor pair leaves no blend bits in the state, so the bits equal those of a
             // stage without blendfunc. The keyword still shows in rgbGen, which is identity
             // lighting here and plain identity there.
             EXPECT_EQ(Stage(sh).stateBits, GLS_DEPTH_WRITE);
             EXPECT_EQ(Stage(sh).rgbGen, CGEN_IDENTITY_LIGHTING) << "a source factor of one";
         }},
        {"add turns depth write off", "{ ; { map textures/a blendfunc add ; } ; }",
         [](const renderShader_t *sh, const std::string &) {
             // The lowest hex digit is the source factor and the next one the destination factor.
             // Add is one plus one, giving 0x2 and 0x20, and the depth write bit 0x100 is gone.
             EXPECT_EQ(Stage(sh).stateBits, 0x22u);
             EXPECT_EQ(sh->sort, float(SS_BLEND0));
         }},
        {"depthwrite before add keeps it", "{ ; { map textures/a depthwrite blendfunc add ; } ; }",
         [](const renderShader_t *sh, const std::string &) {
             // An explicit depthwrite survives a later blendfunc: 0x22 for add plus 0x100 for
             // depth write. The same bit moves the sort from SS_BLEND0 to SS_SEE_THROUGH, so
             // keyword effects reach beyond the stage itself.
             EXPECT_EQ(Stage(sh).stateBits, 0x122u);
             EXPECT_EQ(sh->sort, float(SS_SEE_THROUGH));
         }},
        {"depthwrite after blend turns it on again", "{ ; { map textures/a blendfunc blend depthwrite ; } ; }",
         [](const renderShader_t *sh, const std::string &) { EXPECT_EQ(Stage(sh).stateBits, 0x165u); }},
        {"named factors, an unknown one is one",
         "{ { map textures/a blendfunc GL_DST_COLOR GL_BOGUS } }",
         [](const renderShader_t *sh, const std::string &printed) {
             // The destination colour as source is 0x3, and the unknown destination falls back to
             // GL_ONE, 0x20. The warning does not stop the stage from being built.
             EXPECT_EQ(Stage(sh).stateBits, 0x23u);
             EXPECT_NE(printed.find("WARNING: unknown blend mode 'GL_BOGUS' in shader 'test/s', substituting "
                                    "GL_ONE"),
                       std::string::npos);
         }},
        {"rgbGen vertex gives alphaGen vertex", "{ ; { map textures/a rgbGen vertex ; } ; }",
         [](const renderShader_t *sh, const std::string &) {
             EXPECT_EQ(Stage(sh).rgbGen, CGEN_VERTEX);
             EXPECT_EQ(Stage(sh).alphaGen, AGEN_VERTEX);
         }},
        {"alphaGen entity with rgbGen identity is skip",
         "{ { map textures/a rgbGen identity alphaGen entity } }",
         [](const renderShader_t *sh, const std::string &) { EXPECT_EQ(Stage(sh).alphaGen, AGEN_SKIP); }},
        {"constant colours", "{ ; { map textures/a rgbGen const ( 1 0.5 0 ) alphaGen const 0.25 ; } ; }",
         [](const renderShader_t *sh, const std::string &) {
             EXPECT_EQ(Stage(sh).rgbGen, CGEN_CONST);
             EXPECT_EQ(Stage(sh).alphaGen, AGEN_CONST);
             EXPECT_EQ(Stage(sh).constantColor[0], 255);
             // Floats become bytes by cutting off the fraction: 0.5 * 255 = 127.5 is stored as
             // 127, and 0.25 * 255 = 63.75 as 63. Rounding would give 128 and 64 and fail here.
             EXPECT_EQ(Stage(sh).constantColor[1], 127);
             EXPECT_EQ(Stage(sh).constantColor[2], 0);
             EXPECT_EQ(Stage(sh).constantColor[3], 63);
         }},
        {"waves", "{ ; { map textures/a rgbGen wave triangle 0.5 0.25 0.1 2 alphaGen wave bogus 1 2 3 4 ; } ; }",
         [](const renderShader_t *sh, const std::string &printed) {
             // The numbers after the function name are read in the order base, amplitude, phase,
             // frequency, so "0.5 0.25 0.1 2" has a frequency of 2.
             const waveParams_t &w = Stage(sh).rgbWave;
             EXPECT_EQ(Stage(sh).rgbGen, CGEN_WAVEFORM);
             EXPECT_EQ(w.func, GF_TRIANGLE);
             EXPECT_FLOAT_EQ(w.base, 0.5f);
             EXPECT_FLOAT_EQ(w.amplitude, 0.25f);
             EXPECT_FLOAT_EQ(w.phase, 0.1f);
             EXPECT_FLOAT_EQ(w.frequency, 2.0f);
             EXPECT_EQ(Stage(sh).alphaWave.func, GF_SIN) << "an unknown function is sin";
             EXPECT_NE(printed.find("invalid genfunc name 'bogus'"), std::string::npos);
         }},
        {"alphaGen portal without a range", "{ ; { map textures/a alphaGen portal ; } ; }",
         [](const renderShader_t *sh, const std::string &printed) {
             EXPECT_EQ(Stage(sh).alphaGen, AGEN_PORTAL);
             // The range is kept on the shader, not on the stage that names the generator.
             EXPECT_FLOAT_EQ(sh->portalRange, 256);
             EXPECT_NE(printed.find("missing range parameter for alphaGen portal in shader 'test/s', defaulting "
                                    "to 256"),
                       std::string::npos);
         }},
        {"texture-coordinate generators", "{ ; { map textures/a tcGen vector ( 1 0 0 ) ( 0 0.5 0 ) ; } ; }",
         [](const renderShader_t *sh, const std::string &) {
             EXPECT_EQ(Stage(sh).bundle[0].tcGen, TCGEN_VECTOR);
             // The first index picks the vector and the second its component, so this is the 0.5
             // of "( 0 0.5 0 )".
             EXPECT_FLOAT_EQ(Stage(sh).bundle[0].tcGenVectors[1][1], 0.5f);
         }},
        {"every modifier kind",
         "{ { map textures/a\n tcMod scroll 0.5 -1\n tcMod rotate 30\n tcMod scale 2 3\n"
         " tcMod turb 0 0.1 0.2 0.3\n } }",
         [](const renderShader_t *sh, const std::string &) {
             const stageTexture_t &b = Stage(sh).bundle[0];
             // Modifiers take the rest of their line, which is why the body has a real line break
             // after each. Four is also the most a bundle accepts; a fifth raises a drop error,
             // tested further down.
             ASSERT_EQ(b.numTexMods, 4);
             EXPECT_EQ(b.texMods[0].kind, 3);
             EXPECT_FLOAT_EQ(b.texMods[0].scroll[1], -1);
             EXPECT_EQ(b.texMods[1].kind, 6);
             EXPECT_FLOAT_EQ(b.texMods[1].rotateSpeed, 30);
             EXPECT_EQ(b.texMods[2].kind, 4);
             EXPECT_FLOAT_EQ(b.texMods[2].scale[1], 3);
             EXPECT_EQ(b.texMods[3].kind, 2);
             // Turb names no wave function. Its numbers are base, amplitude, phase and frequency,
             // so the fourth one, 0.3, is the frequency.
             EXPECT_FLOAT_EQ(b.texMods[3].wave.frequency, 0.3f);
         }},
        {"a broken modifier keeps an empty slot",
         "{ { map textures/a\n tcMod scroll 1\n tcMod stretch sin 1 0.5 0 1\n tcMod transform 1 0 0 1 0.5 0.5\n } }",
         [](const renderShader_t *sh, const std::string &printed) {
             const stageTexture_t &b = Stage(sh).bundle[0];
             // The failed scroll is still counted, giving three slots and not two, and the valid
             // modifiers after it keep the indices 1 and 2. The line break keeps scroll from
             // taking its missing number from the next line.
             ASSERT_EQ(b.numTexMods, 3);
             EXPECT_EQ(b.texMods[0].kind, 0) << "the kind-0 slot ends the list when drawing";
             EXPECT_EQ(b.texMods[1].kind, 5);
             EXPECT_EQ(b.texMods[2].kind, 1);
             // Transform reads four matrix numbers before the translation, so translate[0] is the
             // fifth value.
             EXPECT_FLOAT_EQ(b.texMods[2].translate[0], 0.5f);
             EXPECT_NE(printed.find("WARNING: missing scale scroll parms in shader 'test/s'"), std::string::npos);
         }},
        {"deformations",
         "{ deformVertexes wave 0 sin 0 1 0 1\n deformVertexes bulge 1 2 3\n deformVertexes text3\n"
         " deformVertexes autosprite\n { map textures/a } }",
         [](const renderShader_t *sh, const std::string &printed) {
             // The script holds four deformations. The fourth is dropped with a warning and the
             // first three stay, unlike surplus texture modifiers, which raise an error.
             ASSERT_EQ(sh->numDeforms, 3);
             EXPECT_EQ(sh->deforms[0].kind, 1);
             // Spread is the reciprocal of the script's div value; a div of 10 gives 0.1 in the
             // test of all keywords. Zero has no reciprocal, so 100 is stored along with the
             // warning.
             EXPECT_FLOAT_EQ(sh->deforms[0].spread, 100);
             EXPECT_NE(printed.find("illegal div value of 0 in deformVertexes command for shader 'test/s'"),
                       std::string::npos);
             EXPECT_EQ(sh->deforms[1].kind, 3);
             EXPECT_FLOAT_EQ(sh->deforms[1].bulgeSpeed, 3);
             EXPECT_EQ(sh->deforms[2].kind, 11);
             EXPECT_NE(printed.find("WARNING: MAX_SHADER_DEFORMS in 'test/s'"), std::string::npos);
         }},
        {"move and normal", "{ deform move 1 2 3 sin 0 4 0 1\n deform normal 0.5 2\n { map textures/a } }",
         [](const renderShader_t *sh, const std::string &) {
             // The short form "deform" is accepted as well as "deformVertexes".
             EXPECT_EQ(sh->deforms[0].kind, 4);
             EXPECT_FLOAT_EQ(sh->deforms[0].moveVector[2], 3);
             // Move reads its three vector components first and then a whole wave, so the 4 after
             // "sin 0" is the amplitude.
             EXPECT_FLOAT_EQ(sh->deforms[0].wave.amplitude, 4);
             EXPECT_EQ(sh->deforms[1].kind, 2);
             // Normal takes just two numbers, amplitude and then frequency, with no function name.
             EXPECT_FLOAT_EQ(sh->deforms[1].wave.frequency, 2);
         }},
        {"surface parameters and materials",
         "{ surfaceparm nonsolid\n surfaceparm water\n surfaceparm nodamage\n surfaceparm bogus\n"
         " material concrete\n { map textures/a } }",
         [](const renderShader_t *sh, const std::string &) {
             // The mask 0x5 covers both bits at once: the solid bit 0x1 must be off and the water
             // bit 0x4 on.
             EXPECT_EQ(sh->contentFlags & 0x5, 0x4) << "nonsolid cleared the solid bit, water set its own";
             EXPECT_EQ(sh->surfaceFlags & 0x40000, 0x40000);
             // The material is a number in the low five bits of the surface flags, not a flag of
             // its own, so it has to be masked with 0x1f and compared as a whole.
             EXPECT_EQ(sh->surfaceFlags & 0x1f, 11) << "concrete is material 11";
         }},
        {"cull and sort", "{ cull twosided\n sort additive\n { map textures/a } }",
         [](const renderShader_t *sh, const std::string &) {
             // The modes are 0 for the default, 1 for back and 2 for two-sided. An unusable name,
             // as in the next row, leaves 0.
             EXPECT_EQ(sh->cullMode, 2);
             EXPECT_EQ(sh->sort, float(SS_BLEND1));
         }},
        {"a bad cull and a numeric sort", "{ cull sideways\n sort 7.5\n { map textures/a } }",
         [](const renderShader_t *sh, const std::string &printed) {
             EXPECT_EQ(sh->cullMode, 0);
             // A sort may be a plain number and keeps its fraction, which is why sort is a float
             // and the named constants are cast in these checks.
             EXPECT_FLOAT_EQ(sh->sort, 7.5f);
             EXPECT_NE(printed.find("WARNING: invalid cull parm 'sideways' in shader 'test/s'"), std::string::npos);
         }},
        {"an unknown general keyword fails", "{ wobble 3\n { map textures/a } }",
         [](const renderShader_t *sh, const std::string &printed) {
             // One unknown keyword discards the whole shader, even though a valid stage follows
             // it.
             EXPECT_TRUE(sh->defaultShader);
             EXPECT_NE(printed.find("WARNING: unknown general shader parameter 'wobble' in 'test/s'"),
                       std::string::npos);
         }},
        {"an unknown stage keyword fails", "{ ; { map textures/a wobble ; } ; }",
         [](const renderShader_t *sh, const std::string &printed) {
             EXPECT_TRUE(sh->defaultShader);
             EXPECT_NE(printed.find("WARNING: unknown parameter 'wobble' in shader 'test/s'"), std::string::npos);
         }},
        {"a missing image fails", "{ ; { map textures/none ; } ; }",
         [](const renderShader_t *sh, const std::string &printed) {
             EXPECT_TRUE(sh->defaultShader);
             EXPECT_NE(printed.find("WARNING: R_FindImageFile could not find 'textures/none' in shader 'test/s'"),
                       std::string::npos);
         }},
        {"no opening brace", "wobble { }",
         [](const renderShader_t *sh, const std::string &printed) {
             EXPECT_TRUE(sh->defaultShader);
             EXPECT_NE(printed.find("WARNING: expecting '{', found 'wobble' instead in shader 'test/s'"),
                       std::string::npos);
         }},
        {"no closing brace", "{ ; { map textures/a }",
         [](const renderShader_t *sh, const std::string &printed) {
             EXPECT_TRUE(sh->defaultShader);
             EXPECT_NE(printed.find("WARNING: no concluding '}' in shader test/s"), std::string::npos);
         }},
        {"a stage without its closing brace", "{ ; { map textures/a",
         [](const renderShader_t *sh, const std::string &printed) {
             EXPECT_TRUE(sh->defaultShader);
             EXPECT_NE(printed.find("WARNING: no matching '}' found"), std::string::npos);
         }},
        {"nine stages are refused", "{ {map textures/a} {map textures/a} {map textures/a} {map textures/a} "
                                    "{map textures/a} {map textures/a} {map textures/a} {map textures/a} "
                                    "{map textures/a} }",
         [](const renderShader_t *sh, const std::string &) { EXPECT_TRUE(sh->defaultShader); }},
        {"animation images, the ninth ignored",
         "{ { animMap 4 textures/a textures/b textures/a textures/b textures/a textures/b textures/a textures/b "
         "textures/a ; } }",
         [](const renderShader_t *sh, const std::string &) {
             // The number after animMap is the speed, so nine names follow it and the count stops
             // at 8.
             EXPECT_EQ(Stage(sh).bundle[0].numImageAnimations, 8);
             EXPECT_FLOAT_EQ(Stage(sh).bundle[0].imageAnimationSpeed, 4);
             EXPECT_STREQ(Stage(sh).bundle[0].image[1]->name, "textures/b");
         }},
        {"alpha tests and depth functions",
         "{ { map textures/a alphaFunc GE128 depthFunc equal } { map textures/b alphaFunc GT1 depthfunc nope } }",
         [](const renderShader_t *sh, const std::string &printed) {
             // The state word combines three fields: 0x40000000 for the GE128 alpha test, 0x20000
             // for the equal depth function, and depth write.
             EXPECT_EQ(Stage(sh).stateBits, 0x40000000u | 0x20000u | GLS_DEPTH_WRITE);
             // The mask covers the alpha test and depth function bits. Both names in the second
             // stage are unknown, so each warns and leaves its field at zero.
             EXPECT_EQ(Stage(sh, 1).stateBits & 0xF0030000u, 0u);
             EXPECT_NE(printed.find("WARNING: invalid alphaFunc name 'GT1' in shader 'test/s'"), std::string::npos);
             EXPECT_NE(printed.find("WARNING: unknown depthfunc 'nope' in shader 'test/s'"), std::string::npos);
         }},
        {"the white image and the lightmap", "{ ; { map $whiteimage } { map $lightmap blendfunc filter ; } ; }",
         [](const renderShader_t *sh, const std::string &) {
             EXPECT_EQ(Stage(sh).bundle[0].image[0], trImages.whiteImage);
             // The lightmap mark stays set although the image falls back to the white one, so code
             // reading the record can still tell the stage apart from an ordinary image stage.
             EXPECT_TRUE(Stage(sh, 1).bundle[0].isLightmap);
             EXPECT_EQ(Stage(sh, 1).bundle[0].image[0], trImages.whiteImage) << "no world lightmap";
         }},
        {"editor lines and ignored keywords are skipped",
         "{ qer_editorimage textures/x.tga 1 2\n light 300\n tesssize 64\n damageshader a b\n"
         " dzmap_nonsolid\n { map textures/a } }",
         [](const renderShader_t *sh, const std::string &) {
             // The arguments have to be skipped along with the keywords. A leftover "300" or "b"
             // would be read as an unknown general keyword and turn the shader into the default
             // one.
             EXPECT_FALSE(sh->defaultShader);
             EXPECT_EQ(sh->stageCount, 1);
         }},
    };
    for (const scriptCase_t &c : cases) {
        // Adds the row's name to any failure below, since the checks themselves cannot tell which
        // script was being read.
        SCOPED_TRACE(c.name);
        const renderShader_t *sh = Build(c.body);
        // The printed text is fetched after Build has returned, so it includes the warnings of
        // this row's parse.
        c.check(sh, RendererPrinted());
    }
}

// The error leaves Build as an exception, so no shader comes back and the checks are made on the
// error's level and its exact text, line break included.
TEST_F(ShaderScriptTest, AFifthTextureModifierIsADropError) {
    WriteImage("textures/a.tga", 8, 8, 100);
    try {
        Build("{ { map textures/a\n tcMod scroll 1 1\n tcMod scroll 1 1\n tcMod scroll 1 1\n tcMod scroll 1 1\n"
              " tcMod scroll 1 1\n } }");
        // Reached only if Build returns normally, which would mean the fifth modifier was
        // accepted.
        FAIL() << "no drop error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, ERR_DROP);
        EXPECT_EQ(e.text, "ERROR: too many tcMod stages in shader 'test/s'\n");
    }
}

// Covers options given before and after the surfaceSprites line, and options that do not fit the
// sprite's kind.
TEST_F(ShaderScriptTest, SurfaceSpritesAndTheirOptions) {
    WriteImage("textures/a.tga", 8, 8, 100);
    const renderShader_t *sh = Build(
        "{ { map textures/a\n ssVertskew 2\n surfaceSprites vertical 16 32 64 100\n ssFademax 100\n"
        " ssWind 3\n ssFaceup\n ssHangdown\n ssVariance 1 2\n ssFXWeather\n } }");
    // The reference points into the shader of the first Build; the checks through it are all done
    // before the script is built again.
    const surfaceSpriteParams_t &ss = Stage(sh).surfaceSprite;
    EXPECT_EQ(ss.kind, 1u);
    EXPECT_FLOAT_EQ(ss.width, 16);
    EXPECT_FLOAT_EQ(ss.fadeDist, 100);
    // The maximum has to be greater than the fade distance of 100, so "ssFademax 100" is refused
    // and the value 133 stays.
    EXPECT_FLOAT_EQ(ss.fadeMax, 133) << "a fade maximum equal to the distance is refused";
    EXPECT_FLOAT_EQ(ss.vertSkew, 2) << "an earlier vertskew is kept";
    EXPECT_FLOAT_EQ(ss.wind, 3);
    // The script gives no idle wind, so the wind value of 3 is used for it too.
    EXPECT_FLOAT_EQ(ss.windIdle, 3);
    EXPECT_EQ(ss.facing, 1u) << "the first facing holds";
    // "ssVariance 1 2" gives width first and height second.
    EXPECT_FLOAT_EQ(ss.varianceHeight, 2);
    EXPECT_FLOAT_EQ(ss.fxDuration, 1000);
    const std::string printed = RendererPrinted();
    EXPECT_NE(printed.find("WARNING: invalid surfacesprite fademax in shader 'test/s'"), std::string::npos);
    EXPECT_NE(printed.find("WARNING: Hangdown facing overrides previous facing in shader 'test/s'"),
              std::string::npos);
    EXPECT_NE(printed.find("WARNING: weather applied to non-effect surfacesprite in shader 'test/s'"),
              std::string::npos);

    sh = Build("{ { map textures/a\n surfaceSprites effect 16 32 64 31\n } }");
    // The refused line leaves kind 0, that is, no sprite at all. A distance of 40 in the next
    // script is accepted.
    EXPECT_EQ(Stage(sh).surfaceSprite.kind, 0u) << "a fade distance of 31 is refused";
    EXPECT_NE(RendererPrinted().find("WARNING: invalid fadedist in shader 'test/s'"), std::string::npos);
    sh = Build("{ { map textures/a\n surfaceSprites effect 16 32 64 40\n ssFXWeather\n ssGoreCentral 0.001\n } }");
    EXPECT_EQ(Stage(sh).surfaceSprite.kind, 4u);
    // The scale is stored squared and limited first: 0.001 becomes 0.01, and 0.01 * 0.01 = 0.0001.
    EXPECT_FLOAT_EQ(Stage(sh).surfaceSprite.goreScaleSquared, 0.0001f) << "a scale below 0.01 counts as 0.01";
}

TEST_F(ShaderScriptTest, SkyParmsLoadTheBoxesAndMakeASky) {
    // Five of the six sides are written, in the order of their box slots, so slot 5 is left to
    // show what a missing side does.
    for (const char *side : {"rt", "bk", "lf", "ft", "up"}) {
        WriteImage(std::string("env/day_") + side + ".tga", 8, 8, 90);
    }
    const renderShader_t *sh = Build("{ skyparms env/day 0 -\n surfaceparm nolightmap }");
    EXPECT_FALSE(sh->defaultShader) << "a sky needs no stage";
    EXPECT_TRUE(sh->isSky);
    EXPECT_FLOAT_EQ(sh->cloudHeight, 512) << "0 means 512";
    ASSERT_NE(sh->outerBox[0], nullptr);
    EXPECT_STREQ(sh->outerBox[0]->name, "env/day_rt");
    // A missing sky side is replaced by the default image and the shader stays valid, whereas a
    // missing stage image fails the shader.
    EXPECT_EQ(sh->outerBox[5], trImages.defaultImage) << "the missing side";
    EXPECT_EQ(sh->innerBox[0], nullptr) << "\"-\" loads nothing";

    // The line break after 128 ends the arguments, so the inner box is missing, which differs from
    // the "-" that asks for none.
    sh = Build("{ skyparms env/day 128\n { map $whiteimage } }");
    EXPECT_FALSE(sh->isSky) << "without an inner box it is not a sky";
    EXPECT_NE(RendererPrinted().find("WARNING: 'skyParms' missing parameter in shader 'test/s'"), std::string::npos);
}

// Checks that the keywords get along in one definition. The spellings mix letter case, such as
// surfaceParm and fogParms, which the table writes in lower case, so matching must ignore case.
TEST_F(ShaderScriptTest, EveryKeywordAtOnce) {
    WriteImage("textures/a.tga", 8, 8, 100);
    WriteImage("env/all_rt.tga", 8, 8, 90);
    Cvar_SetForced("r_detailtextures", "1");  // else the detail stage is dropped
    const renderShader_t *sh = Build(
        "{\n qer_editorimage x\n material rock\n sun 1 1 1 2 90 0\n surfacelight 300\n lightColor ( 1 0.5 0 )\n"
        " deformVertexes wave 10 sin 0 1 0 1\n tesssize 8\n clampTime 2\n dzmap_x y\n aliasShader z\n"
        " surfaceParm trans\n nomipmaps\n nopicmip\n noglfog\n polygonOffset\n noTC\n entityMergable\n"
        " fogParms ( 0 0 0 ) 100\n portal\n skyparms env/all 64 -\n light 1\n cull back\n sort banner\n"
        " hitMaterial metal\n damageshader a 1\n"
        " { clampmap textures/a\n blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA\n rgbGen lightingDiffuse\n"
        "   alphaGen lightingSpecular\n tcGen environment\n tcMod entityTranslate\n depthWrite\n detail\n"
        "   alphaFunc LT128\n depthfunc disable\n }\n"
        "}");
    EXPECT_FALSE(sh->defaultShader) << RendererPrinted();
    ASSERT_EQ(sh->stageCount, 1) << RendererPrinted();
    EXPECT_EQ(sh->surfaceFlags & 0x1f, 23);
    // The sun colour is normalised before it is scaled by the intensity: (1, 1, 1) has length
    // sqrt(3), and the intensity is 2, so each channel is 2 / sqrt(3), about 1.155.
    EXPECT_FLOAT_EQ(trShaders.sunLight[0], 2 / std::sqrt(3.0f));
    // The last two sun numbers are angles in degrees. Direction 90 at elevation 0 points along +y;
    // the tolerance allows for the rounding of the sine and cosine.
    EXPECT_NEAR(trShaders.sunDirection[1], 1.0f, 1e-6f);
    // The later "light 1" is an ignored keyword and must not overwrite the 300 of surfacelight.
    EXPECT_EQ(sh->surfaceLight, 300);
    EXPECT_FLOAT_EQ(sh->lightColor[1], 0.5f);
    EXPECT_FLOAT_EQ(sh->deforms[0].spread, 0.1f);
    EXPECT_FLOAT_EQ(sh->clampTime, 2);
    EXPECT_TRUE(uint32_t(sh->contentFlags) & 0x80000000u);
    EXPECT_TRUE(sh->noMipMaps && sh->noPicMip && sh->noTC && sh->polygonOffset && sh->entityMergable);
    EXPECT_TRUE(sh->isSky);
    EXPECT_EQ(sh->cullMode, 1);
    EXPECT_FLOAT_EQ(sh->sort, float(SS_ENVIRONMENT)) << "a sky sorts as the sky, whatever the script said";
    const stageRecord_t &st = Stage(sh);
    EXPECT_EQ(st.bundle[0].image[0]->glWrapClampMode, 0x2900) << "clamped";
    EXPECT_EQ(st.rgbGen, CGEN_LIGHTING_DIFFUSE);
    EXPECT_EQ(st.alphaGen, AGEN_LIGHTING_SPECULAR);
    EXPECT_EQ(st.bundle[0].tcGen, TCGEN_ENVIRONMENT_MAPPED);
    EXPECT_EQ(st.bundle[0].texMods[0].kind, 7);
    EXPECT_TRUE(st.isDetail);
    // Sums up the stage's keywords: the LT128 alpha test 0x20000000, the disabled depth test, the
    // blend factors 0x65, and depth write, which the blendfunc cleared and the later depthWrite
    // restored.
    EXPECT_EQ(st.stateBits, 0x20000000u | GLS_NO_DEPTH_TEST | 0x65u | GLS_DEPTH_WRITE);
    // Covers the keywords without a check of their own, such as noglfog or aliasShader: one that
    // was not recognised would print an "unknown" warning.
    EXPECT_EQ(RendererPrinted().find("unknown"), std::string::npos) << RendererPrinted();
}

// [SECTION] sky geometry

class SkyGeometry : public RendererTest {};

TEST_F(SkyGeometry, ATriangleOverheadMarksOnlyTheUpSide) {
    // The bounds gather polygons until they are cleared, so without this call the sides marked by
    // an earlier polygon would still count.
    R_ClearSkyBounds();
    const float up[3][3] = {{-10, -10, 100}, {10, -10, 100}, {0, 10, 100}};
    ClipSkyPolygon(3, up, 0);
    for (int side = 0; side < 6; ++side) {
        int s0, s1, t0, t1;
        // The range query returns whether the side was touched at all; the ranges themselves are
        // not examined here.
        EXPECT_EQ(R_SkySideRange(side, &s0, &s1, &t0, &t1), side == 4) << side;
    }
    // (s, t) on the up side: s = -y / z, t = -x / z.
    EXPECT_FLOAT_EQ(skyBounds.mins[0][4], -0.1f);
    // The first index is the axis, 0 for s and 1 for t, and the second the side. The points have y
    // from -10 to 10 at z = 100, so s runs from -0.1 to 0.1.
    EXPECT_FLOAT_EQ(skyBounds.maxs[0][4], 0.1f);
    EXPECT_FLOAT_EQ(skyBounds.mins[1][4], -0.1f);
    EXPECT_FLOAT_EQ(skyBounds.maxs[1][4], 0.1f);
}

TEST_F(SkyGeometry, AWideTriangleIsSplitAcrossTheSidesItCovers) {
    R_ClearSkyBounds();
    // A triangle around the eye's horizon in front: it reaches the front
    // (+x), left (+y) and right (-y) sides.
    const float wide[3][3] = {{100, -150, 0}, {100, 150, 0}, {100, 0, 20}};
    // The corners at y = -150 and 150 lie beyond the diagonals y = -x and y = x, so the polygon is
    // cut there. The middle piece goes to the front side and the ends to its two neighbours.
    ClipSkyPolygon(3, wide, 0);
    int s0, s1, t0, t1;
    EXPECT_TRUE(R_SkySideRange(0, &s0, &s1, &t0, &t1));
    EXPECT_TRUE(R_SkySideRange(2, &s0, &s1, &t0, &t1));
    EXPECT_TRUE(R_SkySideRange(3, &s0, &s1, &t0, &t1));
    EXPECT_FALSE(R_SkySideRange(1, &s0, &s1, &t0, &t1)) << "nothing behind";
    // On the front side the bounds reach its edges at s = +-1.
    EXPECT_NEAR(skyBounds.mins[0][0], -1.0f, 1e-4f);
    // The tolerance is needed because the edge points come out of the cutting arithmetic and are
    // not input points.
    EXPECT_NEAR(skyBounds.maxs[0][0], 1.0f, 1e-4f);
}

TEST_F(SkyGeometry, TooManyPointsIsADropError) {
    // All points are zero, as only their number matters for this error.
    float many[63][3] = {};
    try {
        ClipSkyPolygon(63, many, 0);
        FAIL() << "no drop error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, ERR_DROP);
        EXPECT_EQ(e.text, "ClipSkyPolygon: MAX_CLIP_VERTS");
    }
}

TEST_F(SkyGeometry, GridPointsLieOnTheBoxAndTheirCoordinatesAreClamped) {
    skyFarDistance = 1750;
    skyMinTexCoord = 0.25f;
    skyMaxTexCoord = 0.75f;
    float tc[2], p[3];
    R_SkyVertex(0, 0, 0, tc, p);
    // The half size follows from the far distance: 1750 / 1.75 = 1000.
    EXPECT_FLOAT_EQ(p[0], 1000) << "side 0 looks along +x at the box's half size";
    // The range -1 to 1 is mapped to 0 to 1, so s = 0 lands on 0.5, inside the limits set above.
    EXPECT_FLOAT_EQ(tc[0], 0.5f);
    R_SkyVertex(1, -1, 4, tc, p);
    EXPECT_FLOAT_EQ(p[2], 1000);
    EXPECT_FLOAT_EQ(p[1], -1000) << "s runs along -y on the up side";
    EXPECT_FLOAT_EQ(p[0], 1000) << "t runs along -x: t = -1 gives +x";
    EXPECT_FLOAT_EQ(tc[0], 0.75f) << "clamped";
    // The clamp comes before the flip of t: t = -1 maps to 0, is raised to 0.25 and then becomes 1
    // - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(tc[1], 1 - 0.25f);
    // The limits are globals, so the full range is put back for whatever runs next in this
    // process. The checks above are EXPECTs, which do not leave the function, so these lines are
    // reached even after a failure.
    skyMinTexCoord = 0;
    skyMaxTexCoord = 1;
}

TEST_F(SkyGeometry, CloudCoordinatesMeetTheCloudSphere) {
    const float height = 300;
    R_BuildCloudTexCoords(height);
    // The build sets the far distance itself. R_SkyVertex below depends on it, and the stored
    // parameters fit only the box of that same distance.
    EXPECT_FLOAT_EQ(skyFarDistance, 1024);
    // Each grid point's ray, scaled by its parameter and raised by the world
    // radius, ends on the sphere of radius (4096 + height).
    for (int side = 0; side < 5; ++side) {
        for (int ti = 0; ti < SKY_GRID; ++ti) {
            for (int si = 0; si < SKY_GRID; ++si) {
                float v[3];
                // Index 4 is the middle of the grid: 0 gives -1, 4 gives 0 and 8 gives 1. No
                // texture coordinates are wanted, so null is passed for them.
                R_SkyVertex(float(si - 4) / 4, float(ti - 4) / 4, side, nullptr, v);
                // The table is indexed with the t row before the s column, the reverse of the
                // argument order of R_SkyVertex.
                const double p = cloudParameters[side][ti][si];
                // The eye stands on top of a world of radius 4096, hence the raise in z. Straight
                // up, the scaled ray is (0, 0, 300), which ends at 4396 = 4096 + 300.
                const double w[3] = {v[0] * p, v[1] * p, v[2] * p + 4096.0};
                const double r = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
                ASSERT_NEAR(r, 4096.0 + height, 0.05) << side << " " << ti << " " << si;
            }
        }
    }
    // Straight up, the cloud coordinates are both a right angle.
    EXPECT_NEAR(cloudTexCoords[4][4][4][0], M_PI / 2, 1e-5);
    // Overhead, the hit point has no x or y part, and the arc cosine of 0 is half of pi.
    EXPECT_NEAR(cloudTexCoords[4][4][4][1], M_PI / 2, 1e-5);
}

}  // namespace

namespace {

// The sample data set's scripts (scripts/make_base.py writes them) read
// without a warning and build what their names promise.
TEST_F(ShaderScriptTest, TheSampleDataSetsScriptsRead) {
    // The paths are in single quotes so that spaces in them do not split the command. The script's
    // output is discarded, which leaves the exit status as the only sign of failure.
    const std::string command = std::string("/usr/bin/python3 '") + DOZIVE_SOURCE_DIR + "/scripts/make_base.py' '" +
                                dir.file("base") + "' >/dev/null 2>&1";
    // Fatal on purpose: without the generated files the lookups below would have nothing to find.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Called directly instead of through Build, because the scripts are already on disk and no
    // "test/s" is wanted. It must come after the generator has run.
    StartRegistry();
    const renderShader_t *sky = R_FindOrLoadShader("textures/sample/sky", lightmaps2d, stylesDefault, 1);
    EXPECT_FALSE(sky->defaultShader);
    EXPECT_TRUE(sky->isSky);
    ASSERT_NE(sky->outerBox[4], nullptr);
    EXPECT_STREQ(sky->outerBox[4]->name, "env/sample_sky_up");
    EXPECT_EQ(sky->stages[0]->bundle[0].texMods[0].kind, 3) << "a scrolling cloud layer";
    const renderShader_t *glow = R_FindOrLoadShader("textures/sample/stone_glow", lightmaps2d, stylesDefault, 1);
    EXPECT_EQ(glow->stageCount, 2);
    EXPECT_EQ(glow->stages[1]->rgbGen, CGEN_WAVEFORM) << "a pulsing stage";
    const renderShader_t *mark = R_FindOrLoadShader("textures/sample/decal", lightmaps2d, stylesDefault, 1);
    // The mask removes depth write and the other state, leaving source alpha 0x5 and one minus
    // source alpha 0x60.
    EXPECT_EQ(mark->stages[0]->stateBits & GLS_BLEND_BITS, 0x65u) << "a blended decal";
    EXPECT_EQ(mark->sort, float(SS_DECAL));
    // Comes last so that it covers the warnings of all three lookups.
    EXPECT_EQ(RendererPrinted().find("WARNING"), std::string::npos) << RendererPrinted();
}

}  // namespace
