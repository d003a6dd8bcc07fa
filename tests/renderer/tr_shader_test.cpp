// The shader registry: lookup by name and lightmap set, implicit shaders,
// FinishShader's light styles and collapses, built-in shaders, remapping,
// blend shaders, the script text index and "shaderlist".
#include "tests/renderer/shader_fixture.h"

#include "core/cmd.h"
#include "core/print.h"
#include "core/str.h"
#include "tests/support/console_capture.h"

#include <filesystem>
#include <sstream>

#include <cstring>
#include <string>

namespace {

// With the defaults, a call that passes just a name looks for the 2D variant. Lightmap set and
// styles are both part of the registry key, so a test that wants another variant of the same name
// has to pass its own arrays.
renderShader_t *Find(const char *name, const int32_t *lightmaps = lightmaps2d, const uint8_t *styles = stylesDefault) {
    return R_FindOrLoadShader(name, lightmaps, styles, 1);
}

// R_PrintShaderList_f takes its argument from the tokenised command line, so the line has to go
// through Cmd_SplitLine first. The result is the renderer's captured output, which still holds
// earlier messages unless the test has called Printed() to drop them.
std::string ShaderList(const char *argument = nullptr) {
    std::string line = "shaderlist";
    if (argument) {
        line += std::string(" ") + argument;
    }
    Cmd_SplitLine(line.c_str());
    R_PrintShaderList_f();
    return RendererPrinted();
}

}  // namespace

TEST_F(ShaderRegistryTest, LookupStripsTheExtensionIgnoresCaseAndKeysOnTheLightmapSet) {
    renderShader_t *wall = Find("textures/base/wall");
    EXPECT_FALSE(wall->defaultShader);
    EXPECT_STREQ(wall->name, "textures/base/wall");
    EXPECT_EQ(Find("textures/base/wall.tga"), wall) << "the extension is not part of the name";
    EXPECT_EQ(Find("TEXTURES/Base/WALL.jpg"), wall) << "case";
    EXPECT_EQ(R_GetShaderByHandle(wall->index), wall);

    // The count is taken after the first variant exists, so the next lookup has to add exactly one
    // record: the same name under another lightmap set shares nothing with the 2D one.
    const int32_t before = R_ShaderCount();
    renderShader_t *vertexLit = Find("textures/base/wall", lightmapsVertex);
    EXPECT_NE(vertexLit, wall) << "another lightmap set is another record";
    EXPECT_EQ(R_ShaderCount(), before + 1);
    const uint8_t otherStyles[4] = {0, 3, 255, 255};
    EXPECT_NE(Find("textures/base/wall", lightmapsVertex, otherStyles), vertexLit) << "styles are part of the key";

    // No image has this name, so the registry stores a record of its own with defaultShader set.
    // That record is then found again under the same name.
    renderShader_t *missing = Find("textures/base/absent");
    EXPECT_TRUE(missing->defaultShader);
    EXPECT_NE(Printed().find("Couldn't find image for shader textures/base/absent"), std::string::npos);
    EXPECT_EQ(Find("textures/base/absent", lightmapsNone), missing) << "a default record serves every set";

    EXPECT_EQ(Find(""), trShaders.defaultShader);
    // The failed name does have a record with its own index, but registration hides it and hands
    // out 0, the handle of the built-in default shader. The pointer from Find and the handle from
    // registration therefore differ for a missing image.
    EXPECT_EQ(RE_RegisterShaderByName("textures/base/absent"), 0) << "a default result is handle 0";
    EXPECT_EQ(RE_RegisterShaderByName(std::string(128, 'a').c_str()), 0);
    EXPECT_NE(Printed().find("Shader name exceeds MAX_SHADER_PATH\n"), std::string::npos);
    EXPECT_EQ(RE_RegisterShaderByName("textures/base/wall"), wall->index);
    // Handles run from 0 to the count minus one, so the count itself is the first one out of
    // range. It yields the default shader and a warning, not a null pointer.
    EXPECT_EQ(R_GetShaderByHandle(R_ShaderCount()), trShaders.defaultShader);
    EXPECT_NE(Printed().find("R_GetShaderByHandle: out of range hShader"), std::string::npos);
}

TEST_F(ShaderRegistryTest, ImplicitShadersFollowTheLightmapSet) {
    // One loaded lightmap makes index 0 valid. Without it the "lightmap 0" row would fall back to
    // the vertex-lit shader and have one stage instead of two.
    LoadLightmaps(1);
    const int32_t lightmapZero[4] = {0, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
    // One row describes the shader built for one lightmap set. rgbGen1 and state1 are compared
    // just for rows with two stages; the single-stage rows leave them at 0.
    struct row_t {
        const char *what;
        const int32_t *lightmaps;
        int stages;
        float sort;
        int rgbGen0, alphaGen0;
        uint32_t state0;
        int rgbGen1;
        uint32_t state1;
        bool firstIsLightmap, firstIsWhite;
    };
    // The first three sets give a single texture stage. The last two give a pair: stage 0 supplies
    // the light, from the white image or from lightmap 0, and stage 1 lays the wall texture over
    // it.
    const row_t rows[] = {
        {"none", lightmapsNone, 1, SS_OPAQUE, CGEN_LIGHTING_DIFFUSE, AGEN_IDENTITY, 0x100, 0, 0, false, false},
        {"vertex", lightmapsVertex, 1, SS_OPAQUE, CGEN_EXACT_VERTEX, AGEN_SKIP, 0x100, 0, 0, false, false},
        {"2d", lightmaps2d, 1, SS_BLEND0, CGEN_VERTEX, AGEN_VERTEX, 0x10065, 0, 0, false, false},
        {"full-bright", lightmapsFullBright, 2, SS_OPAQUE, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY, 0x100,
         CGEN_IDENTITY, 0x113, false, true},
        {"lightmap 0", lightmapZero, 2, SS_OPAQUE, CGEN_IDENTITY, AGEN_IDENTITY, 0x100, CGEN_IDENTITY, 0x113, true,
         false},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        const renderShader_t *sh = Find("textures/base/wall", row.lightmaps);
        ASSERT_FALSE(sh->defaultShader);
        EXPECT_EQ(sh->stageCount, row.stages);
        EXPECT_EQ(sh->sort, row.sort);
        EXPECT_EQ(sh->multitextureEnv, 0) << "no multitexture extension";
        ASSERT_NE(sh->stages[0], nullptr);
        const stageRecord_t &first = *sh->stages[0];
        EXPECT_EQ(first.rgbGen, row.rgbGen0);
        EXPECT_EQ(first.alphaGen, row.alphaGen0);
        EXPECT_EQ(first.stateBits, row.state0);
        EXPECT_EQ(first.bundle[0].isLightmap, row.firstIsLightmap ? 1 : 0);
        EXPECT_EQ(first.bundle[0].tcGen, row.firstIsLightmap ? TCGEN_LIGHTMAP : TCGEN_TEXTURE);
        if (row.firstIsLightmap) {
            EXPECT_EQ(first.bundle[0].image[0], lightmaps[0]);
        } else if (row.firstIsWhite) {
            EXPECT_EQ(first.bundle[0].image[0], trImages.whiteImage);
        } else {
            EXPECT_STREQ(first.bundle[0].image[0]->name, "textures/base/wall");
        }
        if (row.stages == 2) {
            ASSERT_NE(sh->stages[1], nullptr);
            EXPECT_EQ(sh->stages[1]->rgbGen, row.rgbGen1);
            EXPECT_EQ(sh->stages[1]->stateBits, row.state1);
            EXPECT_EQ(sh->stages[1]->index, 1);
            EXPECT_STREQ(sh->stages[1]->bundle[0].image[0]->name, "textures/base/wall");
        }
        // The stage pointers end with a null after the last used one, so a two-stage shader must
        // have stages[2] empty. A loop over the stages can stop there.
        EXPECT_EQ(sh->stages[row.stages], nullptr);
    }
}

TEST_F(ShaderRegistryTest, ALightmapIndexPastTheLoadedOnesGivesTheVertexLitShader) {
    LoadLightmaps(1);
    // With one lightmap loaded, index 0 is the last valid one and 5 lies past the end.
    const int32_t lightmapFive[4] = {5, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
    const renderShader_t *sh = Find("textures/base/wall", lightmapFive);
    EXPECT_EQ(sh, Find("textures/base/wall", lightmapsVertex));
    // The record stores the replaced set, not the one asked for. That is why the lookup with
    // lightmapsVertex above lands on the same record and no second copy is made.
    EXPECT_EQ(sh->lightmapNumbers[0], LIGHTMAP_BY_VERTEX);
    EXPECT_EQ(sh->stages[0]->rgbGen, CGEN_EXACT_VERTEX);
}

// A lightmap index below the four special ones names no lightmap either:
// any such entry of the set gives the vertex-lit shader.
TEST_F(ShaderRegistryTest, ALightmapIndexBelowTheSpecialOnesGivesTheVertexLitShader) {
    LoadLightmaps(2);
    // Two lightmaps are loaded, so 0 and 1 are valid. The last two sets start with a valid index
    // and carry the bad one in a later slot: -7 in the second, and 2, one past the loaded ones, in
    // the third. Checking the first entry alone would let both through.
    const int32_t sets[][4] = {
        {-5, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE},
        {-1000, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE},
        {0, -7, LIGHTMAP_NONE, LIGHTMAP_NONE},
        {1, LIGHTMAP_NONE, 2, LIGHTMAP_NONE},
    };
    for (const auto &set : sets) {
        SCOPED_TRACE(set[0]);
        const renderShader_t *sh = Find("textures/base/wall", set);
        EXPECT_EQ(sh, Find("textures/base/wall", lightmapsVertex));
        EXPECT_EQ(sh->stages[0]->rgbGen, CGEN_EXACT_VERTEX);
    }
}

TEST_F(ShaderRegistryTest, ExtraLightStylesAddAdditiveLightmapStages) {
    LoadLightmaps(2);
    // Slot by slot, style 0 goes with lightmap 0 and style 1 with lightmap 1; style 255 marks a
    // slot as unused.
    const int32_t set[4] = {0, 1, LIGHTMAP_NONE, LIGHTMAP_NONE};
    const uint8_t styles[4] = {0, 1, 255, 255};
    const renderShader_t *sh = Find("textures/base/wall", set, styles);
    // The added stage goes straight after the base lightmap and pushes the texture from stage 1 to
    // stage 2. Both lights are thus summed before the texture is laid over them; an addition after
    // the texture would come out untextured.
    ASSERT_EQ(sh->stageCount, 3);
    const stageRecord_t &copy = *sh->stages[1];
    EXPECT_EQ(copy.bundle[0].image[0], lightmaps[1]);
    EXPECT_EQ(copy.rgbGen, 13);
    EXPECT_EQ(copy.bundle[0].tcGen, 3);
    EXPECT_EQ(copy.stateBits & 0xFF, 0x22u);
    EXPECT_EQ(copy.lightmapStyle, 1);
    EXPECT_EQ(copy.glFogColor, 1);
    EXPECT_EQ(sh->stages[0]->lightmapStyle, 0);
    EXPECT_STREQ(sh->stages[2]->bundle[0].image[0]->name, "textures/base/wall");

    // Slot 1 still has style 1 here but no lightmap to go with it. That is a drop error, not a
    // fallback to vertex lighting.
    const int32_t noSecondLightmap[4] = {0, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
    // The renderer's drop error reaches the test as a thrown rendererError_t. ADD_FAILURE runs if
    // the lookup returns normally, so a lookup that raises nothing cannot pass unnoticed.
    try {
        Find("textures/base/wall", noSecondLightmap, styles);
        ADD_FAILURE() << "no error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, ERR_DROP);
        EXPECT_EQ(e.text, "FinishShader: light style with no light map for shader textures/base/wall");
    }
}

TEST_F(ShaderRegistryTest, MultitextureCollapsesTheLightmapIntoTheSecondBundle) {
    LoadLightmaps(1);
    // This has to come before the lookup: stages are collapsed when the record is built, and later
    // lookups return the stored record as it is.
    EnableMultitexture();
    const int32_t set[4] = {0, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
    const renderShader_t *sh = Find("textures/base/wall", set);
    ASSERT_EQ(sh->stageCount, 1);
    EXPECT_EQ(sh->multitextureEnv, GL_ENV_MODULATE);
    const stageRecord_t &stage = *sh->stages[0];
    // The bundles come out in the reverse of the stage order. The lightmap was stage 0 and the
    // texture stage 1, yet the texture takes bundle 0 and the lightmap bundle 1.
    EXPECT_STREQ(stage.bundle[0].image[0]->name, "textures/base/wall");
    EXPECT_EQ(stage.bundle[1].image[0], lightmaps[0]);
    // Uncollapsed, the texture stage has state 0x113. The modulate environment now combines the
    // two images, so the low byte, 0x13 before, must be clear.
    EXPECT_EQ(stage.stateBits & 0xFF, 0u);
    EXPECT_EQ(sh->stages[1], nullptr);
    EXPECT_EQ(sh->lightmapNumbers[0], 0) << "the lightmap stage survives in the second bundle";
    // The listing shows the count after the collapse, 1 instead of 2, and marks the modulate
    // environment with "(m)".
    EXPECT_NE(ShaderList().find("1 L MT(m)   : textures/base/wall\n"), std::string::npos);

    // Full-bright: stage 0 white with identity lighting, stage 1 identity: the
    // colour generations differ and the stages stay.
    const renderShader_t *bright = Find("textures/base/wall", lightmapsFullBright);
    EXPECT_EQ(bright->stageCount, 2);
    EXPECT_EQ(bright->multitextureEnv, 0);
}

TEST_F(ShaderRegistryTest, VertexLightingKeepsTheTextureStageOnly) {
    LoadLightmaps(1);
    // The setting has to be in place before the lookup, since it decides which stages the new
    // record keeps.
    Cvar_SetForced("r_vertexLight", "1");
    const int32_t set[4] = {0, LIGHTMAP_NONE, LIGHTMAP_NONE, LIGHTMAP_NONE};
    const renderShader_t *sh = Find("textures/base/wall", set);
    ASSERT_EQ(sh->stageCount, 1);
    // The texture stage moves from slot 1 to slot 0 and is rewritten for its new place. With no
    // lightmap under it, its colour comes from the vertices instead of identity, and its state
    // goes from 0x113 to 0x100, that of a first stage.
    const stageRecord_t &stage = *sh->stages[0];
    EXPECT_STREQ(stage.bundle[0].image[0]->name, "textures/base/wall");
    EXPECT_EQ(stage.rgbGen, CGEN_EXACT_VERTEX);
    EXPECT_EQ(stage.alphaGen, AGEN_SKIP);
    EXPECT_EQ(stage.stateBits, 0x100u);
    EXPECT_EQ(sh->lightmapNumbers[0], LIGHTMAP_NONE) << "no lightmap stage left: stored as unlit";
    EXPECT_EQ(sh->styles[1], 255);
}

TEST_F(ShaderRegistryTest, BuiltInShadersAndTheGoreTable) {
    // The gore table is filled while the registry starts, so the image has to be on disk before
    // StartRegistry. Of all the gore names this is the one expected to get a real handle.
    WriteImage("models/characters/gore/spurter.tga", 8, 8, 90);
    StartRegistry();
    const renderShader_t *def = R_GetShaderByHandle(0);
    EXPECT_EQ(def, trShaders.defaultShader);
    EXPECT_STREQ(def->name, "<default>");
    ASSERT_EQ(def->stageCount, 1);
    EXPECT_EQ(def->stages[0]->bundle[0].image[0], trImages.defaultImage);
    EXPECT_EQ(def->stages[0]->stateBits, 0x100u);
    EXPECT_EQ(def->sort, SS_OPAQUE);

    const renderShader_t *infrared = trShaders.infraredShader;
    EXPECT_EQ(infrared->index, 1);
    EXPECT_STREQ(infrared->name, "<infrared>");
    EXPECT_EQ(infrared->contentFlags, 0x8001);
    EXPECT_EQ(infrared->stages[0]->rgbGen, CGEN_HEAT);
    EXPECT_EQ(infrared->stages[0]->alphaGen, AGEN_SKIP);
    EXPECT_EQ(infrared->stages[0]->stateBits, 0x165u);
    EXPECT_EQ(infrared->stages[0]->bundle[0].image[0], trImages.whiteImage);
    EXPECT_EQ(infrared->stages[0]->adjustColorsForFog, 3) << "the built-in start adjusts blended stages for fog";
    EXPECT_EQ(infrared->sort, SS_SEE_THROUGH) << "a blended stage that writes depth";

    const renderShader_t *stencil = trShaders.stencilShadowShader;
    EXPECT_STREQ(stencil->name, "<stencil shadow>");
    EXPECT_EQ(stencil->sort, SS_STENCIL_SHADOW);
    EXPECT_EQ(stencil->stages[0]->rgbGen, CGEN_HEAT);

    // A gore name without an image leaves 0 in the table, which a caller can test as "no shader";
    // the table never holds the index of a defaulted record.
    for (int i = 0; i < GORE_SHADER_COUNT; ++i) {
        if (!strcmp(goreShaderNames[i], "models/characters/gore/spurter")) {
            EXPECT_NE(trShaders.goreShaders[i], 0);
            EXPECT_STREQ(R_GetShaderByHandle(trShaders.goreShaders[i])->name, goreShaderNames[i]);
        } else {
            EXPECT_EQ(trShaders.goreShaders[i], 0) << goreShaderNames[i];
        }
    }
    EXPECT_STREQ(trShaders.projectionShadowShader->name, "projectionShadow");
    EXPECT_STREQ(trShaders.flareShader->name, "flareShader");
    EXPECT_STREQ(trShaders.sunShader->name, "sun");
    // Three built-ins come first (default, infrared, stencil shadow), then one record for each
    // gore name, then projectionShadow, flareShader and sun. Gore names without an image count
    // too: they occupy a record although their table entry is 0.
    EXPECT_EQ(R_ShaderCount(), 3 + GORE_SHADER_COUNT + 3);

    // Without R_ClearShaders in between, a repeated set-up finds the registry already started and
    // adds no records.
    R_SetupShaders();
    EXPECT_EQ(R_ShaderCount(), 3 + GORE_SHADER_COUNT + 3) << "a second start changes nothing";
}

// The back end's view of a registry shader follows the registry, even when a
// registry started over without the back end puts its new record at the old
// one's address (the hunk was cleared under both): the picture draws with the
// new record's image, not the texture the old one had.
TEST_F(ShaderRegistryTest, APictureAfterTheRegistryStartsOverUsesTheNewRecordsImage) {
    // Shaders and images are dropped first and the hunk is cleared after them, because both live
    // in hunk memory. The back end is not told, so whatever it keeps about the old record outlives
    // that record.
    const auto startOver = [this] {
        R_ClearShaders();
        R_DeleteAllImages();
        Hunk_Clear();
        StartRegistry();
    };
    startOver();
    const int32_t pic = RE_RegisterShaderNoMipmaps("gfx/2d/pic");
    // After the next restart this pointer is stale. It is used there as an address to compare and
    // is not read through.
    const renderShader_t *old = R_GetShaderByHandle(pic);
    // This call also matters for the steps that follow: it makes the back end build its view of
    // the old record, which is what could later be mistaken for the new one.
    ASSERT_NE(R_GetPictureShader(pic)->image, nullptr);
    EXPECT_EQ(R_GetPictureShader(pic)->image->width, 8);

    // The new file is 16 pixels wide where the old one was 8, so the width tells which image the
    // picture ends up with.
    WriteImage("gfx/2d/pic.tga", 16, 16, 100);
    startOver();
    // Another image first: the picture's image gets another texture number.
    ASSERT_NE(R_FindOrLoadImage("textures/base/wall", 0, 0, 0, GL_REPEAT), nullptr);
    ASSERT_EQ(RE_RegisterShaderNoMipmaps("gfx/2d/pic"), pic);
    // This is a precondition, not the result under test. If the new record had another address, a
    // view matched by address alone would pass as well and the test would prove nothing.
    ASSERT_EQ(R_GetShaderByHandle(pic), old) << "the new record is at the old one's address";
    const textureImage_t *now = R_GetShaderByHandle(pic)->stages[0]->bundle[0].image[0];
    const textureImage_t *drawn = R_GetPictureShader(pic)->image;
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn, now);
    EXPECT_EQ(drawn->width, 16);
}

TEST_F(ShaderRegistryTest, TheSortOrderListKeepsCreationOrderWithinASort) {
    // The picture is created first although it sorts after the wall. Creation order and sort order
    // thus disagree, and a list that merely kept creation order would fail.
    const renderShader_t *pic = Find("gfx/2d/pic");        // sort 14
    const renderShader_t *wall = Find("textures/base/wall", lightmapsNone);  // sort 3
    ASSERT_EQ(pic->sort, SS_BLEND0);
    ASSERT_EQ(wall->sort, SS_OPAQUE);
    float last = 0;
    int lastIndexOfSort = -1;
    for (int position = 0; position < R_ShaderCount(); ++position) {
        const renderShader_t *sh = R_ShaderInSortOrder(position);
        EXPECT_EQ(sh->sortPosition, position);
        EXPECT_GE(sh->sort, last) << sh->name;
        // Within one sort value the indexes must rise, so new records go behind the equal ones. A
        // sort that did not keep the order of equals would break this.
        if (sh->sort == last) {
            EXPECT_GT(sh->index, lastIndexOfSort) << sh->name;
        }
        last = sh->sort;
        lastIndexOfSort = sh->index;
    }
    // The stencil shadow shader is created during the start, before both shaders of this test, yet
    // its sort value keeps it at the end.
    EXPECT_EQ(R_ShaderInSortOrder(R_ShaderCount() - 1), trShaders.stencilShadowShader);
    EXPECT_LT(wall->sortPosition, pic->sortPosition);
    EXPECT_GT(wall->index, pic->index);
}

TEST_F(ShaderRegistryTest, RemappingPointsEveryVariantAtTheNewShader) {
    WriteImage("textures/base/other.tga", 8, 8, 30);
    renderShader_t *wall2d = Find("textures/base/wall");
    renderShader_t *wallVertex = Find("textures/base/wall", lightmapsVertex);
    R_RemapShader("textures/base/wall", "textures/base/other", "0.5");
    // The remap loads the new shader itself. The record it points at is the one filed under
    // lightmapsNone, so a lookup with Find's 2D default would give a different pointer.
    renderShader_t *other = Find("textures/base/other", lightmapsNone);
    EXPECT_EQ(wall2d->remappedShader, other);
    EXPECT_EQ(wallVertex->remappedShader, other);
    EXPECT_FLOAT_EQ(other->timeOffset, 0.5f);

    // The third argument is the time offset as text, as in "0.5" above; null is accepted and means
    // none is given.
    R_RemapShader("textures/base/wall", "textures/base/nothing", nullptr);
    EXPECT_NE(Printed().find("WARNING: R_RemapShader: new shader textures/base/nothing not found\n"),
              std::string::npos);
    EXPECT_EQ(wall2d->remappedShader, other) << "a missing new shader leaves the remap as it was";
    R_RemapShader("textures/base/wall", "", nullptr);
    EXPECT_EQ(wall2d->remappedShader, other) << "nor does an empty name";
    R_RemapShader("textures/base/nothing", "textures/base/wall", nullptr);
    EXPECT_NE(Printed().find("WARNING: R_RemapShader: shader textures/base/nothing not found\n"),
              std::string::npos);

    // The new shader found by name is the newest variant: it is not remapped to itself.
    R_RemapShader("textures/base/wall", "textures/base/wall", nullptr);
    // wallVertex was created after wall2d and is therefore the newest variant. Its earlier remap
    // to the other shader is cleared, while the older variant now points at it. Had it been
    // pointed at itself, following the remaps would never end.
    EXPECT_EQ(wallVertex->remappedShader, nullptr);
    EXPECT_EQ(wall2d->remappedShader, wallVertex);
}

TEST_F(ShaderRegistryTest, TheRegistryIsFullAt2048Shaders) {
    char name[64];
    // No image exists under these names, but each still takes a record, which fills the registry
    // without writing files. Comparing the index with i shows that records are numbered without
    // gaps.
    for (int i = R_ShaderCount(); i < MAX_SHADERS; ++i) {
        snprintf(name, sizeof(name), "none/%d", i);
        ASSERT_EQ(Find(name)->index, i);
    }
    // Drops the pile of missing-image messages, so that the text checked below comes from the one
    // lookup past the limit.
    Printed();
    // The wall has an image and would load with room to spare. In a full registry the caller still
    // gets a usable pointer, the default shader, and the count stays at the maximum.
    EXPECT_EQ(Find("textures/base/wall"), trShaders.defaultShader);
    EXPECT_NE(Printed().find("WARNING: GeneratePermanentShader - MAX_SHADERS hit\n"), std::string::npos);
    EXPECT_EQ(R_ShaderCount(), MAX_SHADERS);
}

TEST_F(ShaderRegistryTest, NamesWithLightmaps) {
    const int32_t set[4] = {3, LIGHTMAP_NONE, LIGHTMAP_WHITEIMAGE, LIGHTMAP_BY_VERTEX};
    const int32_t same2d[4] = {LIGHTMAP_2D, LIGHTMAP_2D, LIGHTMAP_2D, LIGHTMAP_2D};
    const uint8_t styles[4] = {0, 2, 5, 7};
    // Style 255 ends the list: the 7 in the last slot is not reached, so the name stops after
    // style 2.
    const uint8_t twoStyles[4] = {0, 2, 255, 7};
    struct row_t {
        const int32_t *set;
        const uint8_t *styles;
        const char *expected;
    };
    // The short suffixes go with the four shared sets. same2d holds LIGHTMAP_2D in each slot and
    // still gets the long form, one "_style(style,lightmap)" for each used slot: styles 0, 2, 5, 7
    // over 3, none, white image and vertex give four parts. If either array is null, the bare name
    // is left.
    const row_t rows[] = {
        {lightmapsNone, stylesDefault, "a/b_nolightmap"},
        {lightmaps2d, stylesDefault, "a/b_2d"},
        {lightmapsVertex, stylesDefault, "a/b_vertex"},
        {lightmapsFullBright, stylesDefault, "a/b_fullbright"},
        {same2d, stylesDefault, "a/b_style(0,2d)"},
        {set, styles, "a/b_style(0,3)_style(2,none)_style(5,fb)_style(7,vert)"},
        {set, twoStyles, "a/b_style(0,3)_style(2,none)"},
        {nullptr, styles, "a/b"},
        {set, nullptr, "a/b"},
    };
    for (const row_t &row : rows) {
        char out[MAX_SHADER_PATH];
        // The name goes in with ".tga" in each row, so the expected strings also show that the
        // extension is cut before a suffix is added.
        R_ShaderNameWithLightmaps(out, int(sizeof(out)), "a/b.tga", row.set, row.styles);
        EXPECT_STREQ(out, row.expected);
    }
}

TEST_F(ShaderRegistryTest, BlendShadersTakeTheFirstStagesOfThree) {
    WriteImage("textures/t/a.tga", 8, 8, 10);
    WriteImage("textures/t/b.tga", 8, 8, 20);
    WriteImage("textures/t/c.tga", 8, 8, 30);
    const int32_t a = RE_RegisterShaderByName("textures/t/a");
    const int32_t b = RE_RegisterShaderByName("textures/t/b");
    const int32_t c = RE_RegisterShaderByName("textures/t/c");
    const int32_t blend = R_FindBlendedShader(a, b, c, 0);
    const renderShader_t *sh = R_GetShaderByHandle(blend);
    // The generated name holds the three handles and, for a last argument of 0, "noSS". It is how
    // the same combination is recognised again, so the handles have to be spelled out here as they
    // were handed out.
    EXPECT_EQ(std::string(sh->name), "blend(" + std::to_string(a) + "," + std::to_string(b) + "," +
                                         std::to_string(c) + ")noSS_vertex");
    ASSERT_EQ(sh->stageCount, 3);
    // The third shader goes to the bottom, and the first and second are blended over it in that
    // order. The bottom stage has its own state, 0x115, against 0x125 for the other two.
    const char *images[3] = {"textures/t/c", "textures/t/a", "textures/t/b"};
    const uint32_t states[3] = {0x115, 0x125, 0x125};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(sh->stages[i]->bundle[0].image[0]->name, images[i]);
        EXPECT_EQ(sh->stages[i]->stateBits, states[i]);
        EXPECT_EQ(sh->stages[i]->rgbGen, CGEN_EXACT_VERTEX);
        EXPECT_EQ(sh->stages[i]->alphaGen, AGEN_BLEND);
    }
    EXPECT_EQ(sh->sort, SS_SEE_THROUGH) << "blended stages that write depth";
    EXPECT_EQ(sh->contentFlags, 0x8001) << "the built-in clear's: a solid, fogged surface";
    // The same three handles with the same last argument return the stored shader; changing just
    // that argument builds another.
    EXPECT_EQ(R_FindBlendedShader(a, b, c, 0), blend);
    EXPECT_NE(R_FindBlendedShader(a, b, c, 1), blend);
}

TEST_F(ShaderRegistryTest, TheScriptTextIndexFindsEveryDefinition) {
    // The layouts differ on purpose: a comment before the name, a nested stage block, and a second
    // definition with its braces on one line. The index has to skip each body as a whole, or "map"
    // and "cull" would be taken for shader names.
    dir.write("base/shaders/one.shader", "// walls\ntextures/one/first\n{\n  { map $lightmap }\n}\n"
                                        "textures/one/second { cull none }\n");
    dir.write("base/shaders/two.shader", "textures/two/only\n{\n}\n");
    // Files in a subdirectory of shaders are indexed as well.
    dir.write("base/shaders/test/three.shader", "textures/three/x { }\n");
    // The index is built when the registry starts, so files written later would not be found.
    StartRegistry();
    for (const char *name : {"textures/one/first", "TEXTURES/one/Second", "textures/two/only", "textures/three/x"}) {
        const char *text = R_FindShaderText(name);
        ASSERT_NE(text, nullptr) << name;
        // The returned text begins at the definition's name, not at its opening brace, so the
        // first token read from it must be the name. The comparison ignores case because two names
        // are asked for in another case than the file has.
        const char *cursor = text;
        EXPECT_EQ(Util_CompareNoCase(Util_ParseNextToken(&cursor), name), 0) << name;
    }
    EXPECT_EQ(R_FindShaderText("textures/one/none"), nullptr);
    EXPECT_EQ(R_FindShaderText("{"), nullptr);
    // With an image of that name on disk, an implicit shader could be built. The script definition
    // still takes precedence, so the default result comes from the empty definition and not from a
    // missing image.
    WriteImage("textures/one/second.tga", 8, 8, 40);
    const renderShader_t *scripted = Find("textures/one/second");
    EXPECT_TRUE(scripted->defaultShader) << "the definition is read, and one without a stage is a default shader";

    dir.write("base/shaders/two.shader", "");
    std::filesystem::remove(dir.file("base/shaders/one.shader"));
    std::filesystem::remove(dir.file("base/shaders/two.shader"));
    // three.shader is still on disk, so the index is rebuilt from a smaller set of files and must
    // not keep entries of the removed ones.
    StartRegistry();
    EXPECT_EQ(R_FindShaderText("textures/one/first"), nullptr);
}

TEST_F(ShaderRegistryTest, NoShaderFilesIsAWarning) {
    // The registry has already been started, and a second set-up does nothing until it is cleared.
    R_ClearShaders();
    R_SetupShaders();
    const std::string printed = Printed();
    EXPECT_NE(printed.find("Initializing Shaders\n"), std::string::npos);
    EXPECT_NE(printed.find("^3WARNING: no shader files found\n"), std::string::npos);
}

TEST_F(ShaderRegistryTest, ShaderListPrintsStagesFlagsAndTheTotal) {
    Find("textures/base/absent");
    // Drops the missing-image message of the lookup above; the check below needs the list at the
    // very start of the output.
    Printed();
    const std::string list = ShaderList();
    // A backward search limited to position 0 can match just at the beginning, so this tests that
    // the output starts with the header and the default shader.
    EXPECT_EQ(list.rfind("-----------------------\n1           : <default>\n", 0), 0u) << list;
    // A defaulted record has no stages of its own, hence the 0, while the built-in default shader
    // above lists one stage.
    EXPECT_NE(list.find("\n0           : textures/base/absent (DEFAULTED)\n"), std::string::npos);
    EXPECT_NE(list.find("\n" + std::to_string(R_ShaderCount()) + " total shaders\n------------------\n"),
              std::string::npos);
    Printed();
    const std::string sorted = ShaderList("sort");
    EXPECT_NE(sorted.find(": <stencil shadow>\n" + std::to_string(R_ShaderCount()) + " total shaders\n"),
              std::string::npos)
        << "with an argument the list is in sort order, the stencil shadow last";
}

TEST_F(ShaderRegistryTest, ADedicatedServerBuildsOnlyTheTwoBuiltInShaders) {
    dir.write("base/shaders/one.shader", "textures/one/first { }\n");
    Cvar_SetForced("dedicated", "1");
    R_ClearShaders();
    R_SetupShaders();
    // The mode is read while the registry is set up, so putting it back here leaves the registry
    // just built unchanged.
    Cvar_SetForced("dedicated", "0");
    // The set-up stops after the default and infrared shaders: no stencil shadow, no gore names,
    // no shadow, flare or sun shader. Code that uses those pointers must expect null in this mode.
    EXPECT_EQ(R_ShaderCount(), 2);
    EXPECT_STREQ(R_GetShaderByHandle(0)->name, "<default>");
    EXPECT_STREQ(R_GetShaderByHandle(1)->name, "<infrared>");
    EXPECT_EQ(R_GetShaderByHandle(0)->stageCount, 1) << "the image placeholder stands in";
    EXPECT_EQ(trShaders.stencilShadowShader, nullptr);
    EXPECT_EQ(Printed().find("has a stage with no image"), std::string::npos);
    EXPECT_NE(R_FindShaderText("textures/one/first"), nullptr) << "the script index is built";
}

// A damaged image under a name the start-up registers, in any format the
// shaders load, is one message and the default shader: never an error that
// would end the start-up.
TEST_F(ShaderRegistryTest, ADamagedImageOfAnyFormatIsOneMessageAndTheDefaultShader) {
    std::vector<uint8_t> pixels(64 * 64 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = uint8_t(i * 7919 % 251);  // busy enough that no file is small
    }
    // Keeps the front half, so the signature and headers stay readable and the loader runs out of
    // data in the middle of the image.
    const auto Half = [](const std::string &file) { return file.substr(0, file.size() / 2); };
    imagefiles::pngOptions_t png;
    png.width = png.height = 64;
    // Each file fails at a different point. The first TGA needs 64 * 64 * 4 = 16384 bytes of
    // pixels but is cut at 3000. The second has all its 16 pixel bytes, but its header byte at
    // offset 1 is set to 1, which announces a colour map.
    struct {
        const char *file;
        std::string bytes;
    } const cases[] = {
        {"gfx/2d/bigchars.tga", imagefiles::Tga(2, 64, 64, 32, 0x20, pixels).substr(0, 3000)},
        {"gfx/2d/palette.tga", imagefiles::Tga(2, 2, 2, 32, 0x20, std::vector<uint8_t>(16, 1)).replace(1, 1, 1, '\1')},
        {"gfx/2d/cutpng.png", Half(imagefiles::Png(png, pixels))},
        {"gfx/2d/cutjpeg.jpg", imagefiles::Jpeg(pixels, 64, 64, 4, JCS_EXT_RGBX).substr(0, 100)},  // inside its headers
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        dir.write(std::string("base/") + c.file, c.bytes);
        // Drops the output of the previous case, so the count below belongs to this file alone.
        Printed();
        PrintCapture console;  // the readers print through the console
        EXPECT_EQ(RE_RegisterShaderNoMipmaps(c.file), 0) << "the default shader";
        // One message, naming the file (developer lines, "^1", aside).
        const std::string text = Printed() + console.take();
        std::istringstream printed(text);
        int messages = 0;
        for (std::string line; std::getline(printed, line);) {
            // Counts the lines that name the file and do not start with "^1". A failure reported
            // by both the reader and the registry would give 2, and a silent one 0; both fail the
            // check.
            messages += line.rfind("^1", 0) != 0 && line.find(c.file) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(messages, 1) << text;
    }
}

// A texture whose upload the temporary memory cannot hold at its size is
// made smaller, with a message, or refused when not even half of it fits:
// never a drop error in the middle of its upload.
TEST_F(ShaderRegistryTest, AnImageTooLargeForTheTemporaryMemoryIsMadeSmallerOrRefused) {
    // Small files of large images: JPEGs of one colour.
    const std::vector<uint8_t> grey(2048 * 2048 * 4, 77);
    dir.write("base/textures/big/huge.jpg", imagefiles::Jpeg(grey, 2048, 2048, 4, JCS_EXT_RGBX));
    dir.write("base/textures/big/huger.jpg", imagefiles::Jpeg(grey, 2048, 2048, 4, JCS_EXT_RGBX));
    // Permanent memory leaves the room (temporary blocks would go at the
    // file system's next release); the mark takes it back afterwards.
    constexpr int32_t MB = 1048576;
    // The mark must come before both permanent allocations, so that the reset at the end gives all
    // of that memory back.
    Hunk_MarkLevel();
    // Leaves 6 MB free. At four bytes a pixel the full size needs 16 MB and does not fit, while
    // 1024x1024 needs 4 MB and does.
    Hunk_Alloc(Hunk_FreeBytes() - 6 * MB, h_dontcare);
    Printed();
    const textureImage_t *image = R_FindOrLoadImage("textures/big/huge", 1, 0, 0, GL_REPEAT);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->storedWidth, 1024);
    EXPECT_EQ(image->storedHeight, 1024);
    EXPECT_NE(Printed().find("R_UploadImage: 2048x2048 uploaded as 1024x1024 to fit the temporary memory\n"),
              std::string::npos);

    // The free space is measured again, since the first load may have used some. With 2 MB left
    // even the 4 MB of the halved picture do not fit, so the load is refused with a null image.
    // The second file name keeps the lookup from returning the image already loaded.
    Hunk_Alloc(Hunk_FreeBytes() - 2 * MB, h_dontcare);
    EXPECT_EQ(R_FindOrLoadImage("textures/big/huger", 1, 0, 0, GL_REPEAT), nullptr);
    EXPECT_NE(Printed().find("Refusing to load 2048x2048 pic \"textures/big/huger\": too large for the temporary "
                             "memory\n"),
              std::string::npos);
    Hunk_ResetToMark();
}
