// The image registry over the recording OpenGL driver, with the texture entry
// points replaced by recorders that keep what each upload sent.
#include "renderer/image/tr_image.h"

#include "core/hunk.h"
#include "core/zone.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/renderer_fixture.h"
#include "tests/support/game_roots.h"
#include "tests/support/temp_dir.h"

#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

using pixels_t = std::vector<uint8_t>;

// One glTexImage2D call as a recorder saw it. The registry under test calls the driver table, the
// recorders write what arrives into the log below, and the tests read that log and clear it
// between steps. The pixels are a copy, so they still show what was sent if the sender reuses its
// buffer.
struct upload_t {
    GLuint texture;
    int level, internalFormat, width, height;
    pixels_t pixels;
};

// Shared by the recorders and the tests, and replaced with an empty log in SetUp.
struct textureLog_t {
    // The upload and parameter calls don't say which texture they are for. As in OpenGL, they
    // apply to the one bound last, so the recorders take its number from here.
    GLuint bound = 0;
    std::vector<upload_t> uploads;
    std::map<GLuint, std::map<GLenum, float>> parameters;  // last value per texture and name
    std::vector<GLuint> deleted;
    // Filled by each glTexParameterfv call, whatever its parameter name, with the four values it
    // passes.
    std::map<GLuint, std::vector<float>> borders;
} textures;

void Rec_BindTexture(GLenum, GLuint texture) {
    textures.bound = texture;
}
void Rec_TexImage2D(GLenum, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint, GLenum, GLenum,
                    const void *pixels) {
    const auto *p = static_cast<const uint8_t *>(pixels);
    // Reads four bytes per texel whatever the format arguments say, so uploads must be RGBA with a
    // pixel pointer that isn't null.
    textures.uploads.push_back({textures.bound, level, internalFormat, width, height,
                                pixels_t(p, p + size_t(width) * height * 4)});
}
void Rec_TexParameterf(GLenum, GLenum name, GLfloat value) {
    textures.parameters[textures.bound][name] = value;
}
void Rec_TexParameterfv(GLenum, GLenum, const GLfloat *values) {
    textures.borders[textures.bound].assign(values, values + 4);
}
void Rec_DeleteTextures(GLsizei count, const GLuint *list) {
    // Appends, so the total over several calls can be counted.
    textures.deleted.insert(textures.deleted.end(), list, list + count);
}

class ImageRegistryTest : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        Services_StartHunk();
        LoadRecordingDriver();
        // The recording driver is loaded first, and five of its entries are then replaced, so the
        // rest of the table keeps that driver's functions.
        dgl.glBindTexture = Rec_BindTexture;
        dgl.glTexImage2D = Rec_TexImage2D;
        dgl.glTexParameterf = Rec_TexParameterf;
        dgl.glTexParameterfv = Rec_TexParameterfv;
        dgl.glDeleteTextures = Rec_DeleteTextures;
        // Cleared before the images start, so that the filters and borders set for the built-in
        // images stay in the log for the tests.
        textures = textureLog_t{};
        glConfig.maxTextureDim = 2048;
        // Images created from here on are stamped with level 1. Tests raise the number to tell
        // newer use from older.
        RE_RegisterMedia_SetLevel(1);
        // Cvars outlive a single test, so these are put back to the defaults from the renderer's
        // own table before the three special values are forced below.
        for (const char *name : {"r_picmip", "r_roundImagesDown", "r_simpleMipMaps", "r_colorMipLevels",
                                 "r_ext_compressed_textures", "r_force_compressed_textures", "r_gamma",
                                 "r_intensity", "r_overBrightBits"}) {
            for (const rendererCvar_t &row : rendererCvars) {
                if (!strcmp(row.name, name)) {
                    Cvar_SetForced(name, row.defaultText);
                }
            }
        }
        Cvar_SetForced("r_picmip", "0");
        Cvar_SetForced("r_force_compressed_textures", "0");
        Cvar_SetForced("r_tf_solid_compressed", "GL_COMPRESSED_RGBA_DXT5");
        // Comes after the cvars and the texture limit, so the built-in images are created under
        // the settings chosen above.
        R_StartImages();
        // Drops the uploads of the built-in images, so a test counts its own. Filters and borders
        // are kept.
        textures.uploads.clear();
        // Printed() hands over the text gathered so far and empties it, so messages from the start
        // don't reach a test's comparison.
        Printed();
    }
    void TearDown() override {
        // The images go first, while the driver table they are deleted through is still in place.
        R_DeleteAllImages();
        RendererTest::TearDown();
    }
    // Sets the bytes to the value first and then overwrites each fourth one with the alpha.
    // Constant pictures are useful here because resampling and halving must leave them unchanged.
    static pixels_t Solid(int w, int h, uint8_t value, uint8_t alpha = 255) {
        pixels_t p(size_t(w) * h * 4, value);
        for (size_t i = 3; i < p.size(); i += 4) {
            p[i] = alpha;
        }
        return p;
    }
    // The pixels live only for the length of this call, so the registry must have read them before
    // it returns.
    textureImage_t *create(const char *name, int w, int h, int mipmap = 0, int picmip = 0, int wrap = GL_REPEAT) {
        const pixels_t pixels = Solid(w, h, 100);
        return R_CreateImage(name, pixels.data(), w, h, mipmap, picmip, 0, wrap);
    }
    // R_FirstImage starts the walk over and R_NextImage returns null at its end. The space after
    // each name lets a search for "textures/a " match the whole name.
    static std::string Names() {
        std::string out;
        R_FirstImage();
        while (textureImage_t *image = R_NextImage()) {
            out += std::string(image->name) + " ";
        }
        return out;
    }
};

TEST_F(ImageRegistryTest, StartsWithTheBuiltInImagesAndNumbersFrom2048) {
    // R_FirstImage also returns the number of images: 32 scratch images and seven others.
    EXPECT_EQ(R_FirstImage(), 39);
    EXPECT_EQ(trImages.defaultImage->glTextureNumber, 2048);
    EXPECT_STREQ(trImages.fogImage->name, "*fog");
    // Still visible because SetUp clears the uploads and not the borders.
    EXPECT_EQ(textures.borders[GLuint(trImages.fogImage->glTextureNumber)], (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(trImages.scratchImages[31]->glWrapClampMode, GL_CLAMP);
    R_DeleteAllImages();
    EXPECT_EQ(R_FirstImage(), 0);
    EXPECT_EQ(textures.deleted.size(), 39u);
    // Numbering goes back to its start once the registry is empty, so the first image created
    // takes the number the default image had.
    EXPECT_EQ(create("*again", 8, 8)->glTextureNumber, 2048) << "numbers restart after deleting all";
}

TEST_F(ImageRegistryTest, NamesAreNormalisedAndLookupsStampTheLevel) {
    // Backslashes become slashes, letters become lower case and the extension is dropped. Both
    // spellings therefore name the same image, and .tga and .jpg can't be registered side by side.
    textureImage_t *first = create("Textures\\A.tga", 4, 4);
    RE_RegisterMedia_SetLevel(5);
    textureImage_t *second = create("textures/a.jpg", 4, 4);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first->name, "textures/a");
    // Asking again for an existing image moves its stamp from 1 to 5, which is what the purge at
    // the end of a level goes by.
    EXPECT_EQ(first->levelUsed, 5);
    EXPECT_EQ(Printed(), "");
    // Three differing settings give three warnings, in this order, but no new image and no error.
    create("textures/a", 4, 4, 1, 1, GL_CLAMP);
    EXPECT_EQ(Printed(),
              "WARNING: reused image textures/a with mixed mipmap parm\n"
              "WARNING: reused image textures/a with mixed allowPicmip parm\n"
              "WARNING: reused image textures/a with mixed glWrapClampMode parm\n");
    // Name order is plain byte order.
    create("textures/B", 4, 4);
    // "textures/B" is listed as textures/b. The built-in names come first because * sorts before
    // letters.
    const std::string names = Names();
    EXPECT_LT(names.find("textures/a "), names.find("textures/b ")) << names;
    EXPECT_LT(names.find("*white"), names.find("textures/a")) << names;
}

TEST_F(ImageRegistryTest, RefusedSizesAndNames) {
    try {
        create("bad", 100, 50);
        // Reached only if nothing was thrown; without it a missing error would let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const rendererError_t &e) {
        // The two refusals use different error levels: 0 for the dimensions here and 1 for the
        // name below.
        EXPECT_EQ(e.level, 0);
        EXPECT_EQ(e.text, "R_CreateImage: bad dimensions (100 x 50) not power of 2!\n");
    }
    const std::string longName(128, 'n');
    try {
        create(longName.c_str(), 4, 4);
        ADD_FAILURE() << "no error";
    } catch (const rendererError_t &e) {
        EXPECT_EQ(e.level, 1);
        // The message repeats the 128-character name in full.
        EXPECT_EQ(e.text, "R_CreateImage: \"" + longName + "\" is too long\n");
    }
}

// The stored size: rounding, picmip, the driver's limit.
TEST_F(ImageRegistryTest, UploadSizeRules) {
    // Worked through: 96 rounds down to 64 or up to 128. A picmip of 2 shifts 256 to 64, unless
    // the image doesn't allow picmip. A side of 2 shifted by 2 would be 0 and is kept at 1. With a
    // limit of 256, 1024 x 512 is halved twice on both sides to 256 x 128, so the shape stays the
    // same.
    struct {
        int width, height, roundDown, picmip, allowPicmip, maxTexture, storedWidth, storedHeight;
    } cases[] = {
        {96, 96, 1, 0, 1, 2048, 64, 64},    {96, 96, 0, 0, 1, 2048, 128, 128}, {256, 256, 1, 2, 1, 2048, 64, 64},
        {256, 256, 1, 2, 0, 2048, 256, 256}, {2, 2, 1, 2, 1, 2048, 1, 1},       {1024, 512, 1, 0, 0, 256, 256, 128},
        {8, 2, 1, 2, 1, 2048, 2, 1},
    };
    for (const auto &c : cases) {
        Cvar_SetForced("r_roundImagesDown", std::to_string(c.roundDown).c_str());
        Cvar_SetForced("r_picmip", std::to_string(c.picmip).c_str());
        glConfig.maxTextureDim = c.maxTexture;
        const pixels_t pixels = Solid(c.width, c.height, 77);
        int32_t format = 0, w = 0, h = 0;
        textures.uploads.clear();
        // Mipmaps are off, so exactly one upload is expected. The stored size comes back through
        // the last two arguments and must match what the driver was sent.
        R_UploadImage(pixels.data(), c.width, c.height, 0, c.allowPicmip, 0, 0, &format, &w, &h);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " round " << c.roundDown << " picmip "
                                        << c.picmip << " max " << c.maxTexture);
        EXPECT_EQ(w, c.storedWidth);
        EXPECT_EQ(h, c.storedHeight);
        ASSERT_EQ(textures.uploads.size(), 1u);
        EXPECT_EQ(textures.uploads[0].width, c.storedWidth);
        EXPECT_EQ(textures.uploads[0].pixels, Solid(c.storedWidth, c.storedHeight, 77))
            << "resampling and halving keep a constant image constant";
    }
}

TEST_F(ImageRegistryTest, MipmapsGoDownToOneTexel) {
    // Both filters must give the same sizes and leave a constant picture unchanged, alpha
    // included.
    for (const char *simple : {"1", "0"}) {
        Cvar_SetForced("r_simpleMipMaps", simple);
        const pixels_t pixels = Solid(8, 4, 90, 200);
        int32_t format = 0, w = 0, h = 0;
        textures.uploads.clear();
        R_UploadImage(pixels.data(), 8, 4, 1, 0, 0, 0, &format, &w, &h);
        ASSERT_EQ(textures.uploads.size(), 4u) << "simple " << simple;
        // Each side is halved until it reaches 1 and then stays there, so 2 x 1 is followed by 1 x
        // 1. An 8 x 4 image thus has four levels.
        const int sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
        for (int level = 0; level < 4; ++level) {
            EXPECT_EQ(textures.uploads[size_t(level)].level, level);
            EXPECT_EQ(textures.uploads[size_t(level)].width, sizes[level][0]);
            EXPECT_EQ(textures.uploads[size_t(level)].height, sizes[level][1]);
            EXPECT_EQ(textures.uploads[size_t(level)].pixels, Solid(sizes[level][0], sizes[level][1], 90, 200))
                << "level " << level << " simple " << simple;
        }
    }
    // The 4 x 4 filter weights: a single bright texel spreads 4/36 of itself to its block's texel.
    Cvar_SetForced("r_simpleMipMaps", "0");
    pixels_t spot = Solid(4, 4, 0, 0);
    // Sets the first channel of the texel in row 1, column 1. It lies inside the block of the
    // first result texel, and just outside that of the second, which still reaches it.
    spot[(1 * 4 + 1) * 4] = 180;
    // Halves in place: the smaller picture is written over the start of the same buffer.
    R_HalveImage(spot.data(), 4, 4);
    // Along each axis the weights are 1, 2, 2, 1, which gives a total of 36. The bright texel has
    // 2 * 2 = 4 in the first block, so 180 becomes 20. In the second it has 2 * 1 = 2, which gives
    // 10.
    EXPECT_EQ(spot[0], 180 * 4 / 36);
    EXPECT_EQ(spot[4], 180 * 2 / 36);
    // Tinted mip levels: level 1 blends towards red with alpha 128.
    Cvar_SetForced("r_colorMipLevels", "1");
    Cvar_SetForced("r_simpleMipMaps", "1");
    const pixels_t grey = Solid(2, 2, 100);
    int32_t format = 0, w = 0, h = 0;
    textures.uploads.clear();
    R_UploadImage(grey.data(), 2, 2, 1, 0, 0, 0, &format, &w, &h);
    ASSERT_EQ(textures.uploads.size(), 2u);
    // In numbers, red is (12700 + 32640) >> 9 = 88 and the other two channels are 12700 >> 9 = 24.
    // Level 0 is left untinted, and alpha is 255.
    EXPECT_EQ(textures.uploads[1].pixels, (pixels_t{uint8_t((100 * 127 + 255 * 128) >> 9), uint8_t((100 * 127) >> 9),
                                                    uint8_t((100 * 127) >> 9), 255}));
}

TEST_F(ImageRegistryTest, FormatFollowsAlphaAndTheFormatCvars) {
    EXPECT_EQ(glConfig.solidFormat, GL_RGB8);
    EXPECT_EQ(glConfig.alphaFormat, GL_RGBA8);
    pixels_t pixels = Solid(4, 4, 10);
    int32_t format = 0, w = 0, h = 0;
    R_UploadImage(pixels.data(), 4, 4, 0, 0, 0, 0, &format, &w, &h);
    EXPECT_EQ(format, GL_RGB8);
    // A single texel whose alpha is below 255 is enough to move the whole image to the format with
    // alpha.
    pixels[7 * 4 + 3] = 254;
    R_UploadImage(pixels.data(), 4, 4, 0, 0, 0, 0, &format, &w, &h);
    EXPECT_EQ(format, GL_RGBA8);
    // The lightmap argument wins over the alpha test: these pixels still hold the 254.
    R_UploadImage(pixels.data(), 4, 4, 0, 0, 1, 0, &format, &w, &h);
    EXPECT_EQ(format, glConfig.lightmapFormat);
    // Compression forced: the compressed rows, here fallen back to the driver's choice (4 components).
    Cvar_SetForced("r_force_compressed_textures", "1");
    R_UploadImage(pixels.data(), 4, 4, 0, 0, 0, 0, &format, &w, &h);
    EXPECT_EQ(format, 4);
    Cvar_SetForced("r_ext_compressed_textures", "0");
    // The final argument is set here too, and the format is RGBA8 although compression is still
    // forced.
    R_UploadImage(pixels.data(), 4, 4, 0, 0, 0, 1, &format, &w, &h);
    EXPECT_EQ(format, GL_RGBA8) << "never compressed without the extension switch";

    // Without the s3tc extension the compressed row falls back to row 0, and the cvar says so.
    Cvar_SetForced("r_tf_solid_compressed", "GL_COMPRESSED_RGB_DXT1");
    // Besides printing, this writes the fallback's name into the cvar, so the cvar shows the
    // format really in use.
    R_ApplyTextureFormatCvars();
    EXPECT_EQ(Printed(), "^1TextureFormat: Unsupported extended texture format GL_COMPRESSED_RGB_DXT1\n");
    EXPECT_STREQ(Cvar_TextOf("r_tf_solid_compressed"), "GL_SOLID_FORMAT");
    EXPECT_STREQ(Cvar_TextOf("r_tf_alpha_compressed"), "GL_ALPHA_FORMAT");
    EXPECT_EQ(glConfig.solidCompressedFormat, 3);
    // With both extensions listed the row is used; an unknown name falls back.
    strcpy(glConfig.extensionList, "GL_ARB_texture_compression GL_EXT_texture_compression_s3tc");
    EXPECT_EQ(TextureFormat("gl_compressed_rgb_dxt1", 0), 14);
    EXPECT_EQ(TextureFormat("GL_NOTHING", 1), 1);
    EXPECT_EQ(Printed(), "^1TextureFormat: Unknown texture format GL_NOTHING\n");
}

TEST_F(ImageRegistryTest, TextureModeAppliesToMipmappedImages) {
    EXPECT_EQ(trImages.textureMinFilter, GL_LINEAR_MIPMAP_NEAREST) << "the pair's start";
    textureImage_t *mipped = create("mipped", 4, 4, 1);
    textureImage_t *flat = create("flat", 4, 4, 0);
    // Changes the images that already exist, and the name may be in lower case. The image without
    // mipmaps keeps GL_LINEAR, since it has no levels to choose from.
    R_SetTextureMode("gl_nearest");
    EXPECT_EQ(textures.parameters[GLuint(mipped->glTextureNumber)][GL_TEXTURE_MIN_FILTER], float(GL_NEAREST));
    EXPECT_EQ(textures.parameters[GLuint(flat->glTextureNumber)][GL_TEXTURE_MIN_FILTER], float(GL_LINEAR));
    // An unknown name prints a message and leaves the current filter as it was.
    R_SetTextureMode("GL_BOGUS");
    EXPECT_EQ(Printed(), "bad filter name\n");
    EXPECT_EQ(trImages.textureMinFilter, GL_NEAREST);
    glConfig.hardwareKind = GLHW_3DFX_2D3D;
    R_SetTextureMode("GL_LINEAR_MIPMAP_LINEAR");
    EXPECT_EQ(Printed(), "Refusing to set trilinear on a voodoo.\n");
    // The refused mode is replaced by the bilinear one, so the earlier GL_NEAREST isn't kept.
    EXPECT_EQ(trImages.textureMinFilter, GL_LINEAR_MIPMAP_NEAREST);
    glConfig.hardwareKind = GLHW_GENERIC;
    R_DeleteAllImages();
    // The mode is chosen while no images exist, so the new default image can have it only if
    // R_StartImages applies the stored filter.
    R_SetTextureMode("GL_NEAREST");
    R_StartImages();
    EXPECT_EQ(trImages.textureMinFilter, GL_NEAREST) << "a restart keeps the texture mode";
    EXPECT_EQ(textures.parameters[GLuint(trImages.defaultImage->glTextureNumber)][GL_TEXTURE_MIN_FILTER],
              float(GL_NEAREST));
    // The mode survives R_StartImages and would reach later tests, whose SetUp doesn't reset it.
    // The first check of this test relies on the starting pair.
    R_SetTextureMode("GL_LINEAR_MIPMAP_NEAREST");
}

TEST_F(ImageRegistryTest, AutomapIsUploadedAgainUnderItsNumber) {
    textureImage_t *first = create("*automap", 8, 8);
    const pixels_t second = Solid(8, 8, 200);
    textures.uploads.clear();
    // This name is uploaded again although the image exists. It keeps its record and texture
    // number, so pointers held elsewhere stay valid.
    textureImage_t *again = R_CreateImageExternal("*automap", second.data(), 8, 8, 0, 0, 0, GL_REPEAT);
    EXPECT_EQ(again, first);
    ASSERT_EQ(textures.uploads.size(), 1u);
    EXPECT_EQ(textures.uploads[0].texture, GLuint(first->glTextureNumber));
    EXPECT_EQ(textures.uploads[0].pixels, second);
}

TEST_F(ImageRegistryTest, AutomapIsUploadedAgainAtThePassedSize) {
    textureImage_t *first = create("*automap", 32, 32);
    const pixels_t smaller = Solid(8, 8, 90);
    textures.uploads.clear();
    // Sending the old size would read 32 * 32 * 4 = 4096 bytes from a picture of 256.
    EXPECT_EQ(R_CreateImageExternal("*automap", smaller.data(), 8, 8, 0, 0, 1, GL_CLAMP), first);
    ASSERT_EQ(textures.uploads.size(), 1u);
    EXPECT_EQ(textures.uploads[0].width, 8) << "the upload reads no more than the picture passed";
    EXPECT_EQ(textures.uploads[0].pixels, smaller);
    // The record takes over the new size as well, so it keeps matching the texture.
    EXPECT_EQ(first->width, 8);
}

TEST_F(ImageRegistryTest, LevelEndPurgesWhatTheLevelDidNotUse) {
    // A pointer that isn't null stands for multitexture support. It is global, so the test clears
    // it again at its end.
    dglActiveTextureARB = reinterpret_cast<void (*)(GLenum)>(RecordingGl_Lookup("glActiveTextureARB"));
    textureImage_t *lightmap = create("*maps/x/lightmap0", 4, 4);
    EXPECT_EQ(lightmap->TMU, 1) << "lightmaps go to unit 1 with multitexture";
    create("textures/old", 4, 4);
    create("textures/kept", 4, 4);
    // The number is noted now because the record is gone after the purge. Looking it up stamps it
    // with level 1 once more, which is below the level set next.
    const GLuint oldNumber = GLuint(R_LookupImage("textures/old", 0, 0, 0, GL_REPEAT)->glTextureNumber);
    RE_RegisterMedia_SetLevel(2);
    // This lookup alone marks the image as used by level 2.
    R_LookupImage("textures/kept", 0, 0, 0, GL_REPEAT);
    textures.deleted.clear();
    RE_RegisterImages_LevelLoadEnd();
    // 39 built-in images and three new ones, less the unused texture and the lightmap.
    EXPECT_EQ(R_FirstImage(), 40);
    EXPECT_NE(R_LookupImage("textures/kept", 0, 0, 0, GL_REPEAT), nullptr);
    EXPECT_EQ(R_LookupImage("textures/old", 0, 0, 0, GL_REPEAT), nullptr);
    // The star alone doesn't protect a name: the lightmap of the old level goes, while *white and
    // the scratch images stay.
    EXPECT_EQ(R_LookupImage("*maps/x/lightmap0", 0, 0, 0, GL_REPEAT), nullptr);
    EXPECT_NE(R_LookupImage("*white", 0, 0, 0, GL_REPEAT), nullptr);
    EXPECT_NE(R_LookupImage("*scratch5", 0, 1, 0, GL_CLAMP), nullptr);
    EXPECT_EQ(textures.deleted.size(), 2u);
    EXPECT_NE(std::find(textures.deleted.begin(), textures.deleted.end(), oldNumber), textures.deleted.end());
    // After deleting, texture 0 is left bound, so no deleted number remains current.
    EXPECT_EQ(textures.bound, 0u);

    // Stamped with the current level, so the purge by level would have kept it.
    // R_DeleteLightmapImages removes it all the same.
    create("*maps/y/lightmap3", 4, 4);
    R_DeleteLightmapImages();
    EXPECT_EQ(R_LookupImage("*maps/y/lightmap3", 0, 0, 0, GL_REPEAT), nullptr);
    dglActiveTextureARB = nullptr;
}

TEST_F(ImageRegistryTest, ImageListShowsSizesAndFormats) {
    create("textures/wall", 64, 32, 1);
    // Creating the image may have printed something, and the heading must be the first text that
    // is compared.
    RendererPrinted().clear();
    Cmd_RunLine("imagelist");
    const std::string listed = Printed();
    EXPECT_EQ(listed.substr(0, 53), "\n      -w-- -h-- -mm- -TMU- -if-- wrap --name-------\n");
    // The wall has mipmaps, yet the totals below count only its 64 * 32 = 2048 base texels.
    EXPECT_NE(listed.find("  64   32  yes   0   RGB8rept  textures/wall\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("  16   16  no    0   RGB8clmp  *dlight\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" 40 total images\n\n"), std::string::npos) << listed;
    // 16x16 + 8x8 + 2x 64x64 + 8x8 + 32x 16x16 + 16x16 + 256x32 + 64x32
    EXPECT_NE(listed.find(" 27264 total texels (not including mipmaps)\n"), std::string::npos) << listed;
    Cmd_RunLine("imagecacheinfo");
    // The size in MB divides the texels by 1048576: 27264 gives 0.026, printed as 0.03.
    EXPECT_NE(Printed().find("40 Images. 27264 (0.03MB) texels total, (not including mipmaps)\n"),
              std::string::npos);
}

TEST_F(ImageRegistryTest, GammaIntensityAndFogTables) {
    // With the default settings the gamma table must change nothing.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(trImages.gammaTable[i], i);
    }
    Cvar_SetForced("r_gamma", "5");
    Cvar_SetForced("r_intensity", "0.5");
    // Values outside the range are corrected in the cvars themselves: a gamma of 5 becomes 3.0 and
    // an intensity of 0.5 becomes 1. The tables are then built from the corrected values.
    R_BuildGammaTables();
    EXPECT_STREQ(Cvar_TextOf("r_gamma"), "3.0");
    EXPECT_STREQ(Cvar_TextOf("r_intensity"), "1");
    EXPECT_EQ(trImages.intensityTable[200], 200);
    // For 64 this is 255 * 0.6308 + 0.5 = 161.35, so the entry is 161.
    EXPECT_EQ(trImages.gammaTable[64], int(255 * pow(64 / 255.0, 1 / 3.0) + 0.5));
    // Without hardware gamma a non-mipmapped upload goes through the gamma table only.
    pixels_t pixels = Solid(1, 1, 64);
    R_ScaleImageLight(pixels.data(), 1, 1, true);
    EXPECT_EQ(pixels[0], trImages.gammaTable[64]);
    // Alpha is coverage and not light, so it stays out of the tables.
    EXPECT_EQ(pixels[3], 255);
    pixels = Solid(1, 1, 64);
    R_ScaleImageLight(pixels.data(), 1, 1, false);
    // Intensity is applied first and gamma to its result. Swapping the lookups would matter as
    // soon as the intensity is above 1.
    EXPECT_EQ(pixels[0], trImages.gammaTable[trImages.intensityTable[64]]);

    // The entries follow 256 * sqrt(i / 255), cut to a whole number: entry 128 is 181.4, stored as
    // 181. The last entry is 256 and so doesn't fit a byte.
    EXPECT_EQ(trImages.fogTable[0], 0);
    EXPECT_EQ(trImages.fogTable[1], 16);
    EXPECT_EQ(trImages.fogTable[64], 128);
    EXPECT_EQ(trImages.fogTable[128], 181);
    EXPECT_EQ(trImages.fogTable[255], 256);
    // Halfway along both coordinates the fog is already full, while a value close to zero in
    // either one gives none.
    EXPECT_EQ(R_FogTableFactor(0.5f, 0.5f), 256);
    EXPECT_EQ(R_FogTableFactor(0.001f, 0.9f), 0);
    EXPECT_EQ(R_FogTableFactor(0.3f, 0.01f), 0);
    // The dynamic-light image: bright at the centre, dark in the corners.
    EXPECT_EQ(trImages.identityLightByte, 255);
}

// Files through R_FindOrLoadImage: loaded and created once, odd sizes refused.
TEST_F(ImageRegistryTest, FindOrLoadReadsFilesAndRefusesOddSizes) {
    TempDir dir;
    dir.write("base/textures/check.tga",
              imagefiles::Tga(2, 2, 2, 32, 0x20, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
    dir.write("base/textures/odd.tga", imagefiles::Tga(2, 100, 50, 24, 0, pixels_t(100 * 50 * 4, 9)));
    // Starts the file system over on the temporary folder, so the names below are found there.
    GameRoots_StartOver(dir.file("base"));
    textures.uploads.clear();
    textureImage_t *image = R_FindOrLoadImage("textures/check", 0, 0, 0, GL_REPEAT);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(textures.uploads.size(), 1u);
    EXPECT_EQ(textures.uploads[0].pixels, (pixels_t{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
    // The extension is dropped before the lookup, so this finds the first image. The unchanged
    // upload count shows that the file wasn't sent again.
    EXPECT_EQ(R_FindOrLoadImage("textures/check.tga", 0, 0, 0, GL_REPEAT), image);
    EXPECT_EQ(textures.uploads.size(), 1u);
    Printed();
    // A file with odd sizes gives null and a message, whereas R_CreateImage raises an error for
    // them. A missing file gives null as well.
    EXPECT_EQ(R_FindOrLoadImage("textures/odd.tga", 0, 0, 0, GL_REPEAT), nullptr);
    EXPECT_EQ(Printed(), "Refusing to load non-power-2-dims(100,50) pic \"textures/odd.tga\"...\n");
    EXPECT_EQ(R_FindOrLoadImage("textures/none", 0, 0, 0, GL_REPEAT), nullptr);
    Cvar_Get("dedicated", "0", 0, 0, 0);
    Cvar_SetForced("dedicated", "1");
    // With dedicated set, a record with texture number 0 comes back even though this image was
    // loaded above. The cvar is set back before the assertion, which could otherwise leave the
    // test with it still on.
    textureImage_t *placeholder = R_FindOrLoadImage("textures/check", 0, 0, 0, GL_REPEAT);
    Cvar_SetForced("dedicated", "0");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->glTextureNumber, 0);
}

TEST(ImageResample, BoxResampleKeepsConstantAndPicksQuarterSamples) {
    Services_StartHunk();
    rendererImports_t imports{};
    // This test has no fixture, so it hands the renderer its imports itself. The table is filled
    // first and the three test functions then replace its entries.
    R_FillHostImports(&imports);
    imports.Print = Test_RendererPrint;
    imports.Error = Test_RendererError;
    imports.Milliseconds = Test_Milliseconds;
    R_GetRendererInterface(REF_API_VERSION, &imports);
    const pixels_t in(3 * 5 * 4, 123);
    pixels_t out(4 * 8 * 4);
    R_ResampleTexture(in.data(), 3, 5, out.data(), 4, 8);
    EXPECT_EQ(out, pixels_t(out.size(), 123));
    // A 2-texel ramp to 4: columns 0,0,1,1 (rows the same).
    const pixels_t ramp = {0, 0, 0, 0, 200, 200, 200, 200};
    pixels_t wide(16);
    // Each target texel covers half a source texel and is sampled at a quarter and three quarters
    // of its width: 0.125 and 0.375 for the first, 1.125 and 1.375 for the third. Both samples
    // fall in the same source texel, so no blend of 0 and 200 appears.
    R_ResampleTexture(ramp.data(), 2, 1, wide.data(), 4, 1);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[4], 0);
    EXPECT_EQ(wide[8], 200);
    EXPECT_EQ(wide[12], 200);
}

}  // namespace
