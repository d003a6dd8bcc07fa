// The image registry and texture upload.
//
// [SECTION] state  [SECTION] tables  [SECTION] texture formats and modes
// [SECTION] colour and fog tables  [SECTION] resampling and halving
// [SECTION] upload  [SECTION] registry  [SECTION] built-in images
// [SECTION] purging  [SECTION] listing
#include "renderer/image/tr_image.h"

#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/gl/glw_local.h"
#include "renderer/image/tr_image_load.h"
#include "renderer/tr_local.h"

#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

// The texture mode's filters start as GL_LINEAR_MIPMAP_NEAREST / GL_LINEAR and
// outlive renderer restarts.
imageGlobals_t trImages = [] {
    // Every other field starts at zero, so the gamma, intensity and fog tables hold nothing useful
    // until R_StartImages has built them.
    imageGlobals_t globals{};
    globals.textureMinFilter = GL_LINEAR_MIPMAP_NEAREST;
    globals.textureMagFilter = GL_LINEAR;
    return globals;
}();

// [SECTION] state

namespace {

// The unit enums are consecutive, so adding 0 or 1 to this base names the unit for the ARB calls.
constexpr GLenum TEXTURE_UNIT0 = 0x84C0;  // GL_TEXTURE0_ARB
// Counts twice in a texture number: the counter starts here and R_CreateImage adds it again, so
// the first image gets 2048, the next 2049.
constexpr int32_t FIRST_TEXTURE_COUNTER = 1024;

// Ordered by plain byte comparison of the normalised names.
std::map<std::string, textureImage_t *> registry;
// The one position shared by R_FirstImage and R_NextImage. Map iterators survive insertions and
// the removal of other entries, so only deleting the very entry it stands on needs care, and
// DeleteImage handles that.
std::map<std::string, textureImage_t *>::iterator cursor = registry.end();
// Texture numbers are handed out from here rather than by glGenTextures. The counter only rises
// until R_DeleteAllImages resets it, so two live images cannot share a number.
int32_t textureCounter = FIRST_TEXTURE_COUNTER;
// Goes up by one for each record freed. An unchanged value between two reads means no image
// pointer taken in between has been deleted.
uint32_t imageGeneration;

// What each texture unit has bound, as far as the registry knows (-1: nothing).
int32_t boundTexture[2] = {-1, -1};

// The dedicated server's placeholder, cleared on every request.
textureImage_t dedicatedPlaceholder;

// The fourth value is the blend weight out of 255, not an alpha to store. Row 0 tints nothing; the
// following rows cycle red, green, blue by mip level.
const uint8_t mipTints[16][4] = {
    {0, 0, 0, 0},       {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128},   {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128},   {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128},
};

// A renderer cvar by name, registered with its row's default when missing.
consoleVar_t *ImageCvar(const char *name) {
    // Registering from the table keeps default, flags and range the same whichever code asks for
    // the cvar first.
    for (const rendererCvar_t &row : rendererCvars) {
        if (!strcmp(row.name, name)) {
            return ri.Cvar_Get(row.name, row.defaultText, row.flags, row.rangeMin, row.rangeMax);
        }
    }
    // A name without a table row still yields a usable cvar, reading as 0 unless it has been set.
    return ri.Cvar_Get(name, "0", 0, 0, 0);
}

// The name is looked up again on each call, so a change takes effect at once. The price is a run
// of string compares, which is why callers read it per image or per level and not per pixel.
int32_t CvarInt(const char *name) {
    return ImageCvar(name)->integer;
}

// The entry point doubles as the capability flag: null means one texture unit, and unit changes
// are then skipped.
bool Multitexture() {
    return dglActiveTextureARB != nullptr;
}

// Unit changes and binds go through the back end's state cache, or it would
// skip a bind it believes is already in place after an upload bound another:
// its current unit is the one truth about which unit is active.
void SelectUnit(int32_t unit) {
    // Without multitexture the cached unit never changes here, so the record arrays stay indexed
    // by whatever unit the back end holds.
    if (Multitexture() && unit != glState.currentTextureUnit) {
        dglActiveTextureARB(TEXTURE_UNIT0 + GLenum(unit));
        // The client-side unit moves along with the server-side one, or later texture coordinate
        // arrays would go to a different unit than the binds.
        if (dglClientActiveTextureARB) {
            dglClientActiveTextureARB(TEXTURE_UNIT0 + GLenum(unit));
        }
        glState.currentTextureUnit = unit;
    }
}

// Binds without asking the cache first and then updates both records. The mask keeps the index
// inside the two-element arrays. Uploads and parameter calls that follow act on this texture.
void BindTexture(int32_t texture) {
    dgl.glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    boundTexture[glState.currentTextureUnit & 1] = texture;
    glState.currentTextures[glState.currentTextureUnit & 1] = GLuint(texture);
}

// Both units back to nothing bound, the way every removal leaves them.
void UnbindAll() {
    // The two records mark "nothing" differently: -1 here, 0 in the back end's cache. Both are
    // cleared before the early return, so they are right even when the OpenGL entry points are
    // already gone.
    boundTexture[0] = boundTexture[1] = -1;
    glState.currentTextures[0] = glState.currentTextures[1] = 0;
    if (!dgl.glBindTexture) {
        return;
    }
    // Unit 1 is cleared first and unit 0 selected after it, so the last bind clears unit 0 and
    // leaves that unit active.
    if (Multitexture()) {
        SelectUnit(1);
        dgl.glBindTexture(GL_TEXTURE_2D, 0);
        SelectUnit(0);
    }
    dgl.glBindTexture(GL_TEXTURE_2D, 0);
}

// A temporary hunk block for one scope. A drop error raised while it is held
// may clear the hunk before the scope unwinds: the block is then gone with
// every other, and freeing it would free some block of the new hunk.
struct tempBuffer_t {
    uint8_t *bytes;
    // Members are initialised in declaration order, so this must stay below bytes: the generation
    // is then read after the allocation it belongs to.
    uint32_t generation;
    // The size is 64-bit so that callers can multiply sides without overflow, but the allocator
    // takes 32 bits: the product itself must fit in an int32_t.
    explicit tempBuffer_t(int64_t size)
        : bytes(static_cast<uint8_t *>(ri.Hunk_AllocateTempMemory(int32_t(size)))),
          generation(Hunk_TempGeneration()) {}
    ~tempBuffer_t() {
        // Equal generations mean the hunk's temporary memory has not been cleared since the
        // allocation, so the block still exists and is ours to free.
        if (generation == Hunk_TempGeneration()) {
            ri.Hunk_FreeTempMemory(bytes);
        }
    }
    // A copy would free the same block a second time.
    tempBuffer_t(const tempBuffer_t &) = delete;
    tempBuffer_t &operator=(const tempBuffer_t &) = delete;
};

// The temporary memory an upload can still get (no limit while the
// temporary memory is the zone's).
int64_t TempRoom() {
    // The largest 64-bit value stands for "no limit", so the size comparisons in the upload need
    // no special case.
    return Hunk_Exists() ? int64_t(Hunk_FreeBytes()) : INT64_MAX;
}

// A power of two has one bit set, and subtracting 1 flips it and all bits below: 64 & 63 is 0,
// while 48 & 47 is 32. Zero would pass the bit test, hence the check for a positive value.
bool IsPowerOfTwo(int32_t v) {
    return v > 0 && !(v & (v - 1));
}

}  // namespace

// [SECTION] tables

const textureFormatDef_t textureFormats[TEXTURE_FORMAT_COUNT] = {
    {"GL_SOLID_FORMAT", 3, nullptr, nullptr},
    {"GL_ALPHA_FORMAT", 4, nullptr, nullptr},
    {"GL_RGB", GL_RGB, nullptr, nullptr},
    {"GL_RGB5", GL_RGB5, nullptr, nullptr},
    {"GL_RGB8", GL_RGB8, nullptr, nullptr},
    {"GL_RGB16", GL_RGB16, nullptr, nullptr},
    {"GL_RGBA", GL_RGBA, nullptr, nullptr},
    {"GL_RGBA4", GL_RGBA4, nullptr, nullptr},
    {"GL_RGBA8", GL_RGBA8, nullptr, nullptr},
    {"GL_RGBA16", GL_RGBA16, nullptr, nullptr},
    {"GL_LUMINANCE8", GL_LUMINANCE8, nullptr, nullptr},
    {"GL_INTENSITY8", GL_INTENSITY8, nullptr, nullptr},
    {"GL_ALPHA8", GL_ALPHA8, nullptr, nullptr},
    {"GL_RGB4_S3TC", 0x83A1, "GL_S3_s3tc", nullptr},
    {"GL_COMPRESSED_RGB_DXT1", 0x83F0, "ARB_texture_compression", "EXT_texture_compression_s3tc"},
    {"GL_COMPRESSED_RGBA_DXT5", 0x83F3, "ARB_texture_compression", "EXT_texture_compression_s3tc"},
    {"GL_COMPRESSED_RGB_FXT1", 0x86B0, "ARB_texture_compression", "3DFX_texture_compression_FXT1"},
};

namespace {

// One row maps a filter name, as typed by the user, to its OpenGL pair. The magnification filter
// has no mipmap form, so it is GL_NEAREST or GL_LINEAR.
struct textureModeDef_t {
    const char *name;
    int32_t minimize, maximize;
};

// The order matters: R_SetTextureMode refers to row 5 (trilinear) and row 3 (its replacement) by
// index.
const textureModeDef_t textureModes[6] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// The six format cvars: name, fallback row and where the format goes.
struct formatCvar_t {
    const char *name;
    // A row index into textureFormats, not an OpenGL enum: 0 is the plain three-component format
    // and 1 the four-component one. Neither row needs an extension, so the fallback itself cannot
    // be refused.
    int fallback;
    // A pointer to member lets one loop fill six different fields of glConfig.
    int32_t displayConfig_t::*format;
};
// The two alpha cvars fall back to row 1 so that a bad value does not cost textures their alpha
// channel; the others fall back to row 0.
const formatCvar_t formatCvars[6] = {
    {"r_tf_solid_compressed", 0, &displayConfig_t::solidCompressedFormat},
    {"r_tf_alpha_compressed", 1, &displayConfig_t::alphaCompressedFormat},
    {"r_tf_solid_uncompressed", 0, &displayConfig_t::solidFormat},
    {"r_tf_alpha_uncompressed", 1, &displayConfig_t::alphaFormat},
    {"r_tf_lightmap", 0, &displayConfig_t::lightmapFormat},
    {"r_tf_cinematic", 0, &displayConfig_t::cinematicFormat},
};

}  // namespace

// [SECTION] texture formats and modes

int TextureFormat(const char *name, int fallbackRow) {
    // The result is a row index, and it is valid for any input as long as fallbackRow is, so
    // callers can index textureFormats with it unchecked.
    for (int row = 0; row < TEXTURE_FORMAT_COUNT; ++row) {
        const textureFormatDef_t &f = textureFormats[row];
        // The compare returns nonzero for different names, so this skips the rows that do not
        // match.
        if (Util_CompareNoCase(f.name, name)) {
            continue;
        }
        if (!f.extension1) {
            return row;
        }
        // Where a row names two extensions, both must be listed: the general compression interface
        // alone does not promise a particular compressed format.
        if (GLimp_ExtensionListed(f.extension1) && (!f.extension2 || GLimp_ExtensionListed(f.extension2))) {
            return row;
        }
        R_Printf(PRINT_ALL, "^1TextureFormat: Unsupported extended texture format %s\n", name);
        return fallbackRow;
    }
    R_Printf(PRINT_ALL, "^1TextureFormat: Unknown texture format %s\n", name);
    return fallbackRow;
}

// Runs before the first upload, because R_UploadImage reads these fields for each image. Textures
// already uploaded keep the format they were made with.
void R_ApplyTextureFormatCvars() {
    for (const formatCvar_t &c : formatCvars) {
        consoleVar_t *var = ImageCvar(c.name);
        const int row = TextureFormat(var->text, c.fallback);
        glConfig.*c.format = textureFormats[row].internalFormat;
        // The accepted name is written back, so the cvar shows what is in use: an unknown name in
        // r_tf_alpha_compressed turns into GL_ALPHA_FORMAT.
        ri.Cvar_SetForced(c.name, textureFormats[row].name);
    }
}

// Sets the filters for later uploads and also changes the mipmapped textures that already exist.
// An unknown name changes neither.
void R_SetTextureMode(const char *name) {
    int found = -1;
    for (int i = 0; i < 6; ++i) {
        if (!Util_CompareNoCase(textureModes[i].name, name)) {
            found = i;
            break;
        }
    }
    // Trilinear is swapped for GL_LINEAR_MIPMAP_NEAREST on this hardware kind, so the request
    // still has an effect instead of being rejected.
    if (found == 5 && glConfig.hardwareKind == GLHW_3DFX_2D3D) {
        R_Printf(PRINT_ALL, "Refusing to set trilinear on a voodoo.\n");
        found = 3;
    }
    if (found < 0) {
        R_Printf(PRINT_ALL, "bad filter name\n");
        return;
    }
    trImages.textureMinFilter = textureModes[found].minimize;
    trImages.textureMagFilter = textureModes[found].maximize;
    // 1.0 is the OpenGL default, so writing it switches anisotropic filtering off again on
    // textures that were uploaded with 2.0.
    const float anisotropy = CvarInt("r_ext_texture_filter_anisotropic") ? 2.0f : 1.0f;
    for (auto &[key, image] : registry) {
        // Images without mipmaps keep the GL_LINEAR set by the upload. A mipmap minification
        // filter on a texture with a single level would leave it incomplete.
        if (!image->mipmap) {
            continue;
        }
        // Filter parameters belong to the bound texture, so each image is bound in turn. The last
        // one stays bound, and BindTexture has recorded that for the back end.
        BindTexture(image->glTextureNumber);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLfloat(trImages.textureMinFilter));
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLfloat(trImages.textureMagFilter));
        if (glConfig.anisotropyAvailable) {
            dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
        }
    }
}

// [SECTION] colour and fog tables

void R_BuildGammaTables() {
    // Works out the overbright shift first, since the identity light and the gamma table both
    // depend on it, then fills the tables and finally the display ramp. Must run before images are
    // uploaded, because R_ScaleImageLight bakes these tables into the pixels.
    int32_t bits = CvarInt("r_overBrightBits");
    // Overbright makes the tables brighten by a shift, which is used only while a hardware ramp
    // covers a full-screen display; otherwise the shift is dropped.
    if (!glConfig.hardwareGamma || !glConfig.fullscreen) {
        bits = 0;
    }
    bits = bits < 0 ? 0 : bits > 1 ? 1 : bits;
    trImages.overbrightBits = bits;
    // One overbright bit gives an identity light of 0.5 and a byte of int(127.5) = 127; no bits
    // give 1.0 and 255.
    trImages.identityLight = 1.0f / float(1 << bits);
    trImages.identityLightByte = int32_t(255.0f * trImages.identityLight);
    // The renderer's own globals carry copies, which have to change together with those in
    // trImages.
    tr.overbrightBits = bits;
    tr.identityLight = trImages.identityLight;

    consoleVar_t *intensity = ImageCvar("r_intensity");
    // Intensity can only brighten. With a factor of at least 1 the table below never goes negative
    // and needs only an upper clamp.
    if (intensity->value < 1.0f) {
        intensity = ri.Cvar_SetForced("r_intensity", "1");
    }
    consoleVar_t *gamma = ImageCvar("r_gamma");
    // The limits also keep the exponent 1 / g finite, since g can never be 0 past this point.
    if (gamma->value < 0.5f) {
        gamma = ri.Cvar_SetForced("r_gamma", "0.5");
    } else if (gamma->value > 3.0f) {
        gamma = ri.Cvar_SetForced("r_gamma", "3.0");
    }
    const float g = gamma->value;
    const float scale = intensity->value;
    for (int i = 0; i < 256; ++i) {
        int v = i;
        if (g != 1.0f) {
            // Example with gamma 2: entry 64 becomes 255 * sqrt(64 / 255) + 0.5 = 128.25, stored
            // as 128. With one overbright bit it is then doubled to 256 and clamped to 255.
            v = int(255.0 * pow(double(i) / 255.0, 1.0 / double(g)) + 0.5);
        }
        v <<= bits;
        trImages.gammaTable[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        // Truncated, then capped: at an intensity of 1.5, 100 becomes 150 and 200 becomes 300,
        // stored as 255.
        const int s = int(float(i) * scale);
        trImages.intensityTable[i] = uint8_t(s > 255 ? 255 : s);
    }
    if (glConfig.hardwareGamma) {
        uint16_t ramp[3][256];
        for (int i = 0; i < 256; ++i) {
            // The ramp takes 16-bit levels. Putting the byte in both halves spreads it over the
            // full range: 0x80 becomes 0x8080 and 255 becomes 65535, which a plain shift would
            // miss.
            ramp[0][i] = ramp[1][i] = ramp[2][i] = uint16_t(trImages.gammaTable[i] << 8 | trImages.gammaTable[i]);
        }
        GLimp_ApplyGammaRamp(ramp);
    }
}

// A square-root curve that rises fast near zero: entry 64 is int(256 * 0.50098) = 128. Entry 255
// is 256, one more than a byte holds, so a user storing it as a byte has to clamp.
void R_BuildFogTable() {
    for (int i = 0; i < FOG_TABLE_SIZE; ++i) {
        trImages.fogTable[i] = int32_t(256.0 * sqrt(double(i) / 255.0));
    }
}

// Turns a fog coordinate pair into a table value. s is the distance term and t fades it in; the
// result runs from 0 to 256. R_BuildFogTable must have run.
int32_t R_FogTableFactor(float s, float t) {
    // Half a texel of the 256-wide fog image: the centre of its first column lies at 1/512, so
    // that column gives exactly 0.
    s -= 1.0f / 512.0f;
    // The cut on t clears the first of the 32 rows, whose centre is at 1/64.
    if (s < 0.0f || t < 1.0f / 32.0f) {
        return 0;
    }
    if (t < 31.0f / 32.0f) {
        // The span from 1/32 to 31/32 is 30/32, and 1.0666667 is its inverse, so the factor climbs
        // from 0 to 1 and meets the unscaled last row without a step.
        s *= (t - 1.0f / 32.0f) * 1.0666667f;
    }
    // Fog saturates after an eighth of the s range. For s = 1/16 at full t this gives 0.5, index
    // 127 and a table value of 180.
    s *= 8.0f;
    // The clamp also keeps the index at 255 or below, whatever s the caller passes.
    if (s > 1.0f) {
        s = 1.0f;
    }
    return trImages.fogTable[int(s * 255.0f)];
}

// Every byte goes through the table in place, an alpha byte included, and hardware gamma is not
// considered. For RGBA pixels that must keep their alpha, R_ScaleImageLight is the one to use.
void R_ApplyGammaToBuffer(uint8_t *bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        bytes[i] = trImages.gammaTable[bytes[i]];
    }
}

// Bakes intensity and gamma into RGBA pixels in place. Which tables apply depends on two things:
// whether the caller wants gamma only, and whether the display ramp already applies gamma. Calling
// it twice on the same pixels would apply the tables twice.
void R_ScaleImageLight(uint8_t *pixels, int32_t width, int32_t height, bool onlyGamma) {
    const int64_t count = int64_t(width) * height;
    const bool hardware = glConfig.hardwareGamma != 0;
    // The ramp set by R_BuildGammaTables does the gamma at display time, so nothing is left to
    // bake in.
    if (onlyGamma && hardware) {
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        uint8_t *p = pixels + i * 4;
        // Only the three colour channels; alpha is coverage, not light.
        for (int c = 0; c < 3; ++c) {
            if (onlyGamma) {
                p[c] = trImages.gammaTable[p[c]];
            } else if (hardware) {
                p[c] = trImages.intensityTable[p[c]];
            } else {
                // Intensity comes first, so that gamma acts on the brightened value. Swapping the
                // tables would give different colours.
                p[c] = trImages.gammaTable[trImages.intensityTable[p[c]]];
            }
        }
    }
}

// [SECTION] resampling and halving

void R_ResampleTexture(const uint8_t *in, int32_t inWidth, int32_t inHeight, uint8_t *out, int32_t outWidth,
                       int32_t outHeight) {
    // Source columns per output column in 16.16 fixed point. From 3 columns to 4 it is 49152,
    // three quarters. The product is taken in 64 bits because a width of 32768 would already
    // overflow 32.
    const uint32_t step = uint32_t((int64_t(inWidth) * 65536) / outWidth);
    const uint32_t quarter = step >> 2;
    // Two source columns per output column, a quarter and three quarters into its span.
    tempBuffer_t columns(int64_t(outWidth) * 2 * 4);
    // One block holds both column lists, outWidth entries of four bytes each.
    uint32_t *p1 = reinterpret_cast<uint32_t *>(columns.bytes);
    uint32_t *p2 = p1 + outWidth;
    for (int32_t j = 0; j < outWidth; ++j) {
        // For 3 columns to 4, output column 1 samples (12288 + 49152) >> 16 = 0 and (36864 +
        // 49152) >> 16 = 1, so it blends the first two source columns.
        uint32_t a = uint32_t((quarter + uint64_t(j) * step) >> 16);
        uint32_t b = uint32_t((3 * uint64_t(quarter) + uint64_t(j) * step) >> 16);
        // Stored as byte offsets, four per pixel, and held at the last column so that no sample
        // leaves the row.
        p1[j] = 4 * (a < uint32_t(inWidth) ? a : uint32_t(inWidth - 1));
        p2[j] = 4 * (b < uint32_t(inWidth) ? b : uint32_t(inWidth - 1));
    }
    for (int32_t i = 0; i < outHeight; ++i) {
        // Rows follow the same quarter and three-quarter rule, in floating point. With 3 rows to
        // 4, output row 1 takes rows int(0.9375) = 0 and int(1.3125) = 1.
        int32_t r1 = int32_t(double(inHeight) * (i + 0.25) / outHeight);
        int32_t r2 = int32_t(double(inHeight) * (i + 0.75) / outHeight);
        r1 = r1 < inHeight ? r1 : inHeight - 1;
        r2 = r2 < inHeight ? r2 : inHeight - 1;
        const uint8_t *row1 = in + size_t(r1) * inWidth * 4;
        const uint8_t *row2 = in + size_t(r2) * inWidth * 4;
        uint8_t *o = out + size_t(i) * outWidth * 4;
        for (int32_t j = 0; j < outWidth; ++j, o += 4) {
            for (int c = 0; c < 4; ++c) {
                // A truncated mean of four samples per channel; the sum is at most 1020. When
                // shrinking by more than half, some source pixels are not sampled at all.
                o[c] = uint8_t((row1[p1[j] + c] + row1[p2[j] + c] + row2[p1[j] + c] + row2[p2[j] + c]) >> 2);
            }
        }
    }
}

namespace {

// One halving of src (width x height) into dst, which holds the half size
// (each side halved, not below 1).
void HalveImageInto(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst) {
    // A single pixel has no smaller size, so it is passed on unchanged.
    if (width <= 1 && height <= 1) {
        memcpy(dst, src, 4);
        return;
    }
    // An image one pixel wide or high is a single contiguous run either way, so neighbours are
    // averaged in pairs. Each write lands at or before the bytes it reads, which is what allows
    // src and dst to be the same.
    if (width == 1 || height == 1) {
        const int32_t length = width * height;
        for (int32_t i = 0; i < length / 2; ++i) {
            for (int c = 0; c < 4; ++c) {
                dst[i * 4 + c] = uint8_t((src[i * 8 + c] + src[i * 8 + 4 + c]) >> 1);
            }
        }
        return;
    }
    // Both sides are at least 2 from here on, so neither half is zero.
    const int32_t outWidth = width >> 1, outHeight = height >> 1;
    if (CvarInt("r_simpleMipMaps")) {
        uint8_t *out = dst;
        for (int32_t y = 0; y < outHeight; ++y) {
            // Each output row starts two source rows further on; width * 4 below is the byte step
            // to the pixel underneath.
            const uint8_t *row = src + size_t(y) * 2 * width * 4;
            for (int32_t x = 0; x < outWidth; ++x, out += 4) {
                const uint8_t *p = row + x * 8;
                for (int c = 0; c < 4; ++c) {
                    out[c] = uint8_t((p[c] + p[4 + c] + p[width * 4 + c] + p[width * 4 + 4 + c]) >> 2);
                }
            }
        }
        return;
    }
    // The 4 x 4 filter around each 2 x 2 block, wrapping at the edges:
    // weights 1 2 2 1 on the outer rows and 2 4 4 2 on the inner ones (sum 36).
    static const int weights[4][4] = {{1, 2, 2, 1}, {2, 4, 4, 2}, {2, 4, 4, 2}, {1, 2, 2, 1}};
    for (int32_t y = 0; y < outHeight; ++y) {
        for (int32_t x = 0; x < outWidth; ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 4; ++dy) {
                // Adding the height keeps the remainder non-negative: with 8 rows, y = 0 and dy =
                // 0 give (-1 + 8) % 8 = 7. At the far end y = 3 and dy = 3 give 8 + 8, which wraps
                // to row 0.
                const int32_t sy = (2 * y - 1 + dy + height) % height;
                for (int dx = 0; dx < 4; ++dx) {
                    const int32_t sx = (2 * x - 1 + dx + width) % width;
                    const uint8_t *p = src + (size_t(sy) * width + sx) * 4;
                    for (int c = 0; c < 4; ++c) {
                        sum[c] += weights[dy][dx] * p[c];
                    }
                }
            }
            uint8_t *o = dst + (size_t(y) * outWidth + x) * 4;
            for (int c = 0; c < 4; ++c) {
                // The weights add up to 36, so a uniform area keeps its value and 255 stays 255
                // without a clamp.
                o[c] = uint8_t(sum[c] / 36);
            }
        }
    }
}

}  // namespace

// Leaves the smaller image at the front of the same buffer. The caller has to halve its own width
// and height by the same rule, each shifted right by one and not below 1, before using the buffer
// again.
void R_HalveImage(uint8_t *pixels, int32_t width, int32_t height) {
    if (width <= 1 && height <= 1) {
        return;
    }
    // Lines and the 2 x 2 average read only what lies ahead of what they
    // write; the 4 x 4 filter reads around it, so it goes through a copy.
    if (width == 1 || height == 1 || CvarInt("r_simpleMipMaps")) {
        HalveImageInto(pixels, width, height, pixels);
        return;
    }
    const int32_t outWidth = width >> 1, outHeight = height >> 1;
    // The copy is a quarter of the image it halves, which is the extra quarter UploadTempBytes
    // allows for.
    tempBuffer_t work(int64_t(outWidth) * outHeight * 4);
    HalveImageInto(pixels, width, height, work.bytes);
    memcpy(pixels, work.bytes, size_t(outWidth) * outHeight * 4);
}

namespace {

// The temporary memory an upload of a source of sourceWidth x sourceHeight
// at width x height needs at most: its work image (a first halving of the
// source when the source is larger) and the copy the 4 x 4 filter halves
// through, a quarter of it, with the blocks' headers.
int64_t UploadTempBytes(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) {
    // A source of 1024 x 1024 uploaded at 512 x 512 needs 1048576 bytes of work, a quarter more
    // for the filter copy and 64 for headers: 1310784. At its full size it needs 5242944, so a
    // smaller target is cheaper.
    const bool larger = sourceWidth > width || sourceHeight > height;
    const int64_t work = larger ? int64_t(sourceWidth > 1 ? sourceWidth >> 1 : 1) *
                                      int64_t(sourceHeight > 1 ? sourceHeight >> 1 : 1) * 4
                                : int64_t(width) * height * 4;
    return work + work / 4 + 64;
}

}  // namespace

// Tells a loader beforehand whether R_UploadImage can handle the picture, at full size or shrunk.
// The resampling buffer is not counted, so this is meant for sides that are already powers of two.
bool R_ImageFitsTempMemory(int32_t width, int32_t height) {
    // Once the target is smaller than the source the estimate depends only on the source, so half
    // size costs as little as any smaller target.
    const int32_t halfWidth = width > 1 ? width >> 1 : 1, halfHeight = height > 1 ? height >> 1 : 1;
    return UploadTempBytes(width, height, halfWidth, halfHeight) <= TempRoom() ||
           UploadTempBytes(width, height, width, height) <= TempRoom();
}

// [SECTION] upload

void R_UploadImage(const uint8_t *pixels, int32_t width, int32_t height, int mipmap, int allowPicmip,
                   int isLightmap, int allowCompression, int32_t *internalFormat, int32_t *storedWidth,
                   int32_t *storedHeight) {
    // The caller or the force cvar may ask for compression, but r_ext_compressed_textures has to
    // be on in either case.
    const bool compress =
        (allowCompression || CvarInt("r_force_compressed_textures")) && CvarInt("r_ext_compressed_textures");

    // Finds the power of two at or above each side: 100 gives 128. With r_roundImagesDown it is
    // stepped back to 64, while a side that is already a power of two stays as it is.
    int32_t scaledWidth = 1, scaledHeight = 1;
    while (scaledWidth < width) {
        scaledWidth <<= 1;
    }
    while (scaledHeight < height) {
        scaledHeight <<= 1;
    }
    if (CvarInt("r_roundImagesDown")) {
        if (scaledWidth > width) {
            scaledWidth >>= 1;
        }
        if (scaledHeight > height) {
            scaledHeight >>= 1;
        }
    }

    // Temporary buffers are released in reverse order by their scopes.
    const uint8_t *source = pixels;
    int32_t sourceWidth = width, sourceHeight = height;
    // Declared in the outer scope because source may point into it until the function returns.
    // When no resampling is needed it is a four-byte dummy.
    tempBuffer_t resampled(scaledWidth != width || scaledHeight != height ? int64_t(scaledWidth) * scaledHeight * 4 : 4);
    if (scaledWidth != width || scaledHeight != height) {
        R_ResampleTexture(pixels, width, height, resampled.bytes, scaledWidth, scaledHeight);
        source = resampled.bytes;
        sourceWidth = scaledWidth;
        sourceHeight = scaledHeight;
    }

    if (allowPicmip) {
        const int32_t picmip = CvarInt("r_picmip");
        // Bounding the shift keeps it defined for any cvar value; 16 is enough to take any side
        // below 65536 down to 0.
        const int32_t shift = picmip < 0 ? 0 : picmip > 16 ? 16 : picmip;
        scaledWidth >>= shift;
        scaledHeight >>= shift;
    }
    // The picmip shift can reach 0: 256 x 2 at picmip 2 gives 64 x 0, which becomes 64 x 1.
    scaledWidth = scaledWidth < 1 ? 1 : scaledWidth;
    scaledHeight = scaledHeight < 1 ? 1 : scaledHeight;
    const int32_t maxSide = glConfig.maxTextureDim;
    // Both sides shrink together to keep the proportions: 4096 x 1024 with a limit of 2048 becomes
    // 2048 x 512. A limit of 0 counts as unknown and skips the loop.
    while (maxSide > 0 && (scaledWidth > maxSide || scaledHeight > maxSide)) {
        scaledWidth = scaledWidth > 1 ? scaledWidth >> 1 : 1;
        scaledHeight = scaledHeight > 1 ? scaledHeight >> 1 : 1;
    }
    // A texture whose work images the temporary memory cannot hold is made
    // smaller first, rather than fail in the middle of its upload.
    const int32_t wantedWidth = scaledWidth, wantedHeight = scaledHeight;
    // A direct upload hands the source straight to OpenGL and uses no work memory, so it is exempt
    // from the shrinking below.
    const bool direct = sourceWidth == scaledWidth && sourceHeight == scaledHeight && !mipmap;
    // The room is measured while the resampled copy is held, so that memory is already accounted
    // for.
    while (!direct && UploadTempBytes(sourceWidth, sourceHeight, scaledWidth, scaledHeight) > TempRoom() &&
           (scaledWidth > 1 || scaledHeight > 1)) {
        scaledWidth = scaledWidth > 1 ? scaledWidth >> 1 : 1;
        scaledHeight = scaledHeight > 1 ? scaledHeight >> 1 : 1;
    }
    if (scaledWidth != wantedWidth || scaledHeight != wantedHeight) {
        R_Printf(PRINT_WARNING, "R_UploadImage: %dx%d uploaded as %dx%d to fit the temporary memory\n", wantedWidth,
                 wantedHeight, scaledWidth, scaledHeight);
    }

    // Lightmaps take their own format whatever their alpha bytes hold, so the scan below is left
    // out for them.
    int32_t format = glConfig.lightmapFormat;
    if (!isLightmap) {
        bool alpha = false;
        const int64_t count = int64_t(sourceWidth) * sourceHeight;
        // One pixel with alpha below 255 is enough to choose an alpha format, and the scan stops
        // there. A fully opaque image is read to the end.
        for (int64_t i = 0; i < count && !alpha; ++i) {
            alpha = source[i * 4 + 3] != 255;
        }
        format = alpha ? (compress ? glConfig.alphaCompressedFormat : glConfig.alphaFormat)
                       : (compress ? glConfig.solidCompressedFormat : glConfig.solidFormat);
    }
    // A format left unset (no format cvars applied) lets the driver choose.
    if (!format) {
        format = 4;
    }
    *internalFormat = format;

    // No work buffer, no halving and no R_ScaleImageLight on this path: the pixels are stored as
    // they came.
    if (sourceWidth == scaledWidth && sourceHeight == scaledHeight && !mipmap) {
        dgl.glTexImage2D(GL_TEXTURE_2D, 0, format, scaledWidth, scaledHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, source);
        *storedWidth = scaledWidth;
        *storedHeight = scaledHeight;
        // OpenGL's default minification filter expects mipmaps, so a single-level texture must be
        // given a plain one.
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        GL_CheckErrors();
        return;
    }

    // The work image: a larger source halved once into it and then in place
    // down to the scaled size, else a copy of the source.
    const bool larger = sourceWidth > scaledWidth || sourceHeight > scaledHeight;
    const int32_t halfWidth = sourceWidth > 1 ? sourceWidth >> 1 : 1;
    const int32_t halfHeight = sourceHeight > 1 ? sourceHeight >> 1 : 1;
    // Sized for the largest image it will hold: the first halving when shrinking, the full source
    // otherwise. Later halvings only get smaller.
    tempBuffer_t work(larger ? int64_t(halfWidth) * halfHeight * 4 : int64_t(scaledWidth) * scaledHeight * 4);
    if (larger) {
        // Halving the source into the work image leaves the caller's pixels untouched and saves a
        // full-size copy.
        HalveImageInto(source, sourceWidth, sourceHeight, work.bytes);
        sourceWidth = halfWidth;
        sourceHeight = halfHeight;
        // The target was reached from the source by halving both sides with a floor of 1, so this
        // loop arrives at exactly that size: 256 x 2 goes to 128 x 1 and then 64 x 1.
        while (sourceWidth > scaledWidth || sourceHeight > scaledHeight) {
            R_HalveImage(work.bytes, sourceWidth, sourceHeight);
            sourceWidth = sourceWidth > 1 ? sourceWidth >> 1 : 1;
            sourceHeight = sourceHeight > 1 ? sourceHeight >> 1 : 1;
        }
    } else {
        // The light tables and the mip chain overwrite the work image, so the source has to be
        // copied even at equal size.
        memcpy(work.bytes, source, size_t(scaledWidth) * scaledHeight * 4);
    }
    // Mipmapped images get intensity as well as gamma, others gamma only. It runs once, before
    // level 0 is uploaded, and the smaller levels inherit it by being halved from these pixels.
    R_ScaleImageLight(work.bytes, scaledWidth, scaledHeight, !mipmap);
    *storedWidth = scaledWidth;
    *storedHeight = scaledHeight;
    dgl.glTexImage2D(GL_TEXTURE_2D, 0, format, scaledWidth, scaledHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, work.bytes);

    if (mipmap) {
        const bool tint = CvarInt("r_colorMipLevels") != 0;
        int32_t w = scaledWidth, h = scaledHeight, level = 0;
        // The chain has to run down to 1 x 1 to be complete: 64 x 16 gives 32 x 8, 16 x 4, 8 x 2,
        // 4 x 1, 2 x 1 and 1 x 1, levels 1 to 6.
        while (w > 1 || h > 1) {
            R_HalveImage(work.bytes, w, h);
            w = w > 1 ? w >> 1 : 1;
            h = h > 1 ? h >> 1 : 1;
            ++level;
            if (tint) {
                const uint8_t *row = mipTints[level & 15];
                const int a = row[3];
                for (int64_t i = 0; i < int64_t(w) * h; ++i) {
                    uint8_t *p = work.bytes + i * 4;
                    for (int c = 0; c < 3; ++c) {
                        // The two weights sum to 255 and the shift divides by 512, so tinted
                        // levels are also darker: 200 blended with 255 at weight 128 gives 58040
                        // >> 9 = 113. The tinted pixels feed the next halving, so earlier tints
                        // carry over.
                        p[c] = uint8_t((p[c] * (255 - a) + row[c] * a) >> 9);
                    }
                }
            }
            dgl.glTexImage2D(GL_TEXTURE_2D, level, format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, work.bytes);
        }
        // These are the filters R_SetTextureMode keeps up to date for mipmapped images.
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLfloat(trImages.textureMinFilter));
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLfloat(trImages.textureMagFilter));
        if (CvarInt("r_ext_texture_filter_anisotropic") && glConfig.anisotropyAvailable) {
            dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 2.0f);
        }
    } else {
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    GL_CheckErrors();
}

// [SECTION] registry

void R_NormaliseImageName(const char *name, char *out, int outSize) {
    // Names that differ only in case, slash direction or extension share one image. Copying ends
    // at the first dot anywhere in the name, and a name that is too long is cut to outSize - 1
    // characters.
    int n = 0;
    for (const char *p = name; *p && *p != '.' && n < outSize - 1; ++p) {
        const char c = *p == '\\' ? '/' : *p;
        out[n++] = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    out[n] = '\0';
}

// Finding an image also marks it as used by the current level, which is what keeps it through
// RE_RegisterImages_LevelLoadEnd. Gives null for a null or unknown name.
textureImage_t *R_LookupImage(const char *name, int mipmap, int allowPicmip, int allowCompression,
                              int glWrapClampMode) {
    (void)allowCompression;  // not compared: the same picture may be asked for both ways
    if (!name) {
        return nullptr;
    }
    char key[MAX_IMAGE_NAME];
    R_NormaliseImageName(name, key, sizeof(key));
    const auto found = registry.find(key);
    if (found == registry.end()) {
        return nullptr;
    }
    textureImage_t *image = found->second;
    // Differing parameters only produce a warning, and the image comes back as first created.
    // These two names are exempt from the check.
    if (strcmp(key, "*white") && strcmp(key, "*automap")) {
        if (image->mipmap != mipmap) {
            R_Printf(PRINT_ALL, "WARNING: reused image %s with mixed mipmap parm\n", name);
        }
        if (image->allowPicmip != allowPicmip) {
            R_Printf(PRINT_ALL, "WARNING: reused image %s with mixed allowPicmip parm\n", name);
        }
        if (image->glWrapClampMode != glWrapClampMode) {
            R_Printf(PRINT_ALL, "WARNING: reused image %s with mixed glWrapClampMode parm\n", name);
        }
    }
    image->levelUsed = RE_RegisterMedia_GetLevel();
    return image;
}

// Returns the registered image of that name or makes a new one and uploads it. The caller keeps
// ownership of pixels, which are not needed after the return.
textureImage_t *R_CreateImage(const char *name, const uint8_t *pixels, int32_t width, int32_t height, int mipmap,
                              int allowPicmip, int allowCompression, int glWrapClampMode) {
    // Checked before the name is shortened to a key; cutting long names silently could make two of
    // them share an image.
    if (strlen(name) >= size_t(MAX_IMAGE_NAME)) {
        R_Error(ERR_DROP, "R_CreateImage: \"%s\" is too long\n", name);
    }
    // Done before the lookup, since the record stores the replaced mode and would otherwise differ
    // from the request each time.
    if (glConfig.edgeClampAvailable && glWrapClampMode == GL_CLAMP) {
        glWrapClampMode = GL_CLAMP_TO_EDGE;
    }
    bool lightmap = false, automap = false;
    if (name[0] == '*') {
        const char *tail = strrchr(name, '/');
        // The part after the last slash must start with "lightmap". Without a slash the comparison
        // starts at the star and fails.
        lightmap = !strncmp(tail ? tail + 1 : name, "lightmap", 8);
        automap = !strncmp(name, "*automap", 8);
    }
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) {
        R_Error(ERR_FATAL, "R_CreateImage: %s dimensions (%i x %i) not power of 2!\n", name, width, height);
    }
    textureImage_t *image = R_LookupImage(name, mipmap, allowPicmip, allowCompression, glWrapClampMode);
    // For an existing image the pixels are ignored; only names starting with "*automap" are
    // uploaded again into the same texture.
    if (image && !automap) {
        return image;
    }
    // The upload needs the OpenGL context, which the render thread may hold.
    if (glConfig.renderThreadActive) {
        R_WaitRenderThread();
    }
    if (!image) {
        image = static_cast<textureImage_t *>(ri.Z_Malloc(int32_t(sizeof(textureImage_t)), TAG_IMAGE_T, true));
        // No glGenTextures call is needed: binding an unused number creates the texture object.
        image->glTextureNumber = textureCounter + FIRST_TEXTURE_COUNTER;
        ++textureCounter;
        image->levelUsed = RE_RegisterMedia_GetLevel();
        image->mipmap = mipmap;
        image->allowPicmip = allowPicmip;
        image->width = width;
        image->height = height;
        image->glWrapClampMode = glWrapClampMode;
        // Lightmaps are bound on the second unit where there is one, so they can be combined with
        // a base texture on the first.
        image->TMU = Multitexture() && lightmap ? 1 : 0;
        // The record holds the normalised name, the same text as its key, so later tests on
        // image->name see lower case and no extension.
        R_NormaliseImageName(name, image->name, sizeof(image->name));
        registry[image->name] = image;
    } else {
        // The automap again: the upload reads the picture at the size passed
        // now, never at the size of an earlier one.
        image->width = width;
        image->height = height;
    }
    if (Multitexture()) {
        // A binding belongs to the active unit, so the unit is chosen before the bind.
        SelectUnit(image->TMU);
    }
    BindTexture(image->glTextureNumber);
    // The mipmap flag comes from the record, while picmip and compression are taken from this
    // call.
    R_UploadImage(pixels, image->width, image->height, image->mipmap, allowPicmip, lightmap, allowCompression,
                  &image->internalFormat, &image->storedWidth, &image->storedHeight);
    dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLfloat(glWrapClampMode));
    dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLfloat(glWrapClampMode));
    // Bound by hand rather than through BindTexture, which would note texture 0 where the
    // registry's own mark for nothing is -1.
    dgl.glBindTexture(GL_TEXTURE_2D, 0);
    boundTexture[glState.currentTextureUnit & 1] = -1;
    glState.currentTextures[glState.currentTextureUnit & 1] = 0;
    // Unit 0 is made active again after a lightmap, so that code which follows does not bind on
    // unit 1 by accident.
    if (image->TMU == 1) {
        SelectUnit(0);
    }
    return image;
}

// The same contract as R_CreateImage, with every argument passed straight on.
textureImage_t *R_CreateImageExternal(const char *name, const uint8_t *pixels, int32_t width, int32_t height,
                                      int mipmap, int allowPicmip, int allowCompression, int glWrapClampMode) {
    return R_CreateImage(name, pixels, width, height, mipmap, allowPicmip, allowCompression, glWrapClampMode);
}

// Looks in the registry first and reads a file only on a miss. The result is null when there is no
// usable picture, so callers need a fallback.
textureImage_t *R_FindOrLoadImage(const char *name, int mipmap, int allowPicmip, int allowCompression,
                                  int glWrapClampMode) {
    // A dedicated server gets one shared record, zeroed on each request, before any OpenGL state
    // or file is touched. All callers hold the same pointer.
    if (Cvar_IntOf("dedicated")) {
        dedicatedPlaceholder = textureImage_t{};
        return &dedicatedPlaceholder;
    }
    if (!name) {
        return nullptr;
    }
    // The same replacement as in R_CreateImage, needed here too because the lookup compares wrap
    // modes.
    if (glConfig.edgeClampAvailable && glWrapClampMode == GL_CLAMP) {
        glWrapClampMode = GL_CLAMP_TO_EDGE;
    }
    if (textureImage_t *found = R_LookupImage(name, mipmap, allowPicmip, allowCompression, glWrapClampMode)) {
        return found;
    }
    uint8_t *pixels = nullptr;
    int32_t width = 0, height = 0;
    bool damaged = false;
    R_LoadImageFile(name, &pixels, &width, &height, &damaged);
    if (!pixels && damaged) {
        return nullptr;  // the file is there and its reader said why it is no image
    }
    if (!pixels) {
        char upper[MAX_QPATH];
        Util_strncpyz(upper, name, sizeof(upper));
        const int length = int(strlen(upper));
        // The second attempt upper-cases the last three characters, for file systems that tell
        // case apart: "gfx/wall.tga" is tried as "gfx/wall.TGA". A name of three characters or
        // fewer is changed whole.
        for (int i = length > 3 ? length - 3 : 0; i < length; ++i) {
            upper[i] = char(upper[i] >= 'a' && upper[i] <= 'z' ? upper[i] - 'a' + 'A' : upper[i]);
        }
        R_Printf(PRINT_DEVELOPER, "trying %s...\n", upper);
        R_LoadImageFile(upper, &pixels, &width, &height);
        if (!pixels) {
            return nullptr;
        }
    }
    // Turned away here with a message, because R_CreateImage treats such sides as a fatal error.
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) {
        R_Printf(PRINT_ALL, "Refusing to load non-power-2-dims(%d,%d) pic \"%s\"...\n", width, height, name);
        ri.Z_Free(pixels);
        return nullptr;
    }
    // The sides are powers of two by now, which the memory estimate relies on.
    if (!R_ImageFitsTempMemory(width, height)) {
        R_Printf(PRINT_WARNING, "Refusing to load %dx%d pic \"%s\": too large for the temporary memory\n", width,
                 height, name);
        ri.Z_Free(pixels);
        return nullptr;
    }
    textureImage_t *image =
        R_CreateImage(name, pixels, width, height, mipmap, allowPicmip, allowCompression, glWrapClampMode);
    // glTexImage2D has taken its own copy of the pixels, so the loader's block can go.
    ri.Z_Free(pixels);
    return image;
}

uint32_t R_ImageRegistryGeneration() {
    return imageGeneration;
}

// Rewinds the shared cursor and returns the image count. R_NextImage then walks in name order
// until it returns null; a second walk started in between would move the first.
int R_FirstImage() {
    cursor = registry.begin();
    return int(registry.size());
}

textureImage_t *R_NextImage() {
    if (cursor == registry.end()) {
        return nullptr;
    }
    // The cursor moves on before the image is handed out, so the caller may have that image
    // deleted without disturbing the walk.
    return (cursor++)->second;
}

// Adds up the images whose last use was the frame before frameCount, at their stored size after
// picmip and without their smaller mip levels.
int64_t R_TexelsUsedLastFrame(int32_t frameCount) {
    int64_t total = 0;
    for (const auto &[key, image] : registry) {
        if (image->lastFrameUsed == frameCount - 1) {
            total += int64_t(image->storedWidth) * image->storedHeight;
        }
    }
    return total;
}

// [SECTION] built-in images

void R_CreateStandardImages() {
    constexpr int D = 16;
    uint8_t data[D][D][4];

    // A dark square with a bright one-pixel frame, which makes the edges of a surface using this
    // image visible.
    memset(data, 32, sizeof(data));
    for (int i = 0; i < D; ++i) {
        for (int c = 0; c < 4; ++c) {
            data[0][i][c] = data[D - 1][i][c] = data[i][0][c] = data[i][D - 1][c] = 255;
        }
    }
    trImages.defaultImage = R_CreateImage("*default", &data[0][0][0], D, D, 1, 0, 0, GL_REPEAT);

    memset(data, 255, sizeof(data));
    // 8 x 8 pixels are read from the front of the 16 x 16 buffer. The row lengths differ, but with
    // one uniform value that makes no difference.
    trImages.whiteImage = R_CreateImage("*white", &data[0][0][0], 8, 8, 0, 0, 0, GL_REPEAT);

    {
        // The inner scope returns this block before the fog image asks for its own.
        tempBuffer_t temp(64 * 64 * 4);
        memset(temp.bytes, 0, 64 * 64 * 4);
        trImages.tempImages[0] = R_CreateImage("*tempimage0", temp.bytes, 64, 64, 0, 0, 0, GL_REPEAT);
        trImages.tempImages[1] = R_CreateImage("*tempimage1", temp.bytes, 64, 64, 0, 0, 0, GL_REPEAT);
    }

    // 127 with one overbright bit, 255 without: the level that counts as full light under the
    // current gamma setup.
    const uint8_t b = uint8_t(trImages.identityLightByte);
    for (int y = 0; y < D; ++y) {
        for (int x = 0; x < D; ++x) {
            data[y][x][0] = data[y][x][1] = data[y][x][2] = b;
            data[y][x][3] = 255;
        }
    }
    trImages.identityLightImage = R_CreateImage("*identityLight", &data[0][0][0], 8, 8, 0, 0, 0, GL_REPEAT);

    for (int i = 0; i < NUM_SCRATCH_IMAGES; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "*scratch%d", i);
        trImages.scratchImages[i] = R_CreateImage(name, &data[0][0][0], D, D, 0, 1, 0, GL_CLAMP);
    }

    for (int y = 0; y < D; ++y) {
        for (int x = 0; x < D; ++x) {
            // The centre falls between pixels, so the distance is never 0. The four middle pixels
            // give 4000 / 0.5 = 8000, capped at 255.
            const float dx = 7.5f - float(x), dy = 7.5f - float(y);
            int v = int(4000.0f / (dx * dx + dy * dy));
            // Values below 75 are cut to 0. On the border the squared distance is at least 56.25,
            // giving 71 or less, so the edge is black and clamping repeats only black beyond the
            // spot.
            v = v >= 256 ? 255 : v < 75 ? 0 : v;
            data[y][x][0] = data[y][x][1] = data[y][x][2] = uint8_t(v);
            data[y][x][3] = 255;
        }
    }
    trImages.dlightImage = R_CreateImage("*dlight", &data[0][0][0], D, D, 0, 0, 0, GL_CLAMP);

    constexpr int FOG_S = 256, FOG_T = 32;
    tempBuffer_t fog(FOG_S * FOG_T * 4);
    for (int y = 0; y < FOG_T; ++y) {
        for (int x = 0; x < FOG_S; ++x) {
            // Sampled at texel centres, to match the half-texel offset inside R_FogTableFactor.
            const int a = R_FogTableFactor((float(x) + 0.5f) / FOG_S, (float(y) + 0.5f) / FOG_T);
            uint8_t *p = fog.bytes + (size_t(y) * FOG_S + x) * 4;
            p[0] = p[1] = p[2] = 255;
            // The table's top value of 256 would wrap to 0 in a byte, making the thickest fog
            // vanish.
            p[3] = uint8_t(a > 255 ? 255 : a);
        }
    }
    trImages.fogImage = R_CreateImage("*fog", fog.bytes, FOG_S, FOG_T, 0, 0, 0, GL_CLAMP);
    static const GLfloat border[4] = {1, 1, 1, 1};
    // R_CreateImage left nothing bound, so the texture is bound again for its border colour and
    // released as before.
    BindTexture(trImages.fogImage->glTextureNumber);
    dgl.glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    dgl.glBindTexture(GL_TEXTURE_2D, 0);
    boundTexture[glState.currentTextureUnit & 1] = -1;
    glState.currentTextures[glState.currentTextureUnit & 1] = 0;
}

void R_StartImages() {
    // The order is fixed: the fog table feeds the fog image, and formats and gamma tables must
    // stand before the first upload in R_CreateStandardImages.
    R_BuildFogTable();
    R_ApplyTextureFormatCvars();
    R_BuildGammaTables();
    R_CreateStandardImages();
}

// [SECTION] purging

namespace {

// Frees the texture, the registry entry and the record. The iterator and any pointer to the image
// are invalid afterwards; the bindings are left to the caller, which finishes with UnbindAll.
void DeleteImage(std::map<std::string, textureImage_t *>::iterator at) {
    ++imageGeneration;
    textureImage_t *image = at->second;
    const GLuint texture = GLuint(image->glTextureNumber);
    if (dgl.glDeleteTextures) {
        dgl.glDeleteTextures(1, &texture);
    }
    // Moved on before the erase, which would leave the cursor dangling in the middle of a walk.
    if (cursor == at) {
        ++cursor;
    }
    registry.erase(at);
    ri.Z_Free(image);
}

// "*white" is built in; a starred name with a slash, such as a map's lightmap, is not and can be
// purged.
bool IsBuiltIn(const char *name) {
    return name[0] == '*' && !strchr(name, '/');
}

}  // namespace

void RE_RegisterImages_LevelLoadEnd() {
    // The client calls it between frames: the render thread gives the
    // context back before textures are deleted.
    if (glConfig.renderThreadActive) {
        R_WaitRenderThread();
    }
    R_Printf(PRINT_DEVELOPER, "RE_RegisterImages_LevelLoadEnd():\n");
    const int32_t level = RE_RegisterMedia_GetLevel();
    for (auto at = registry.begin(); at != registry.end();) {
        // Taken before the deletion, since erasing an entry invalidates the iterator to it.
        auto next = std::next(at);
        // Images found or created during this level carry its number, so whatever still has an
        // older one was not asked for again.
        if (!IsBuiltIn(at->second->name) && at->second->levelUsed != level) {
            R_Printf(PRINT_DEVELOPER, "Dumping image \"%s\"\n", at->second->name);
            DeleteImage(at);
        }
        at = next;
    }
    R_Printf(PRINT_DEVELOPER, "RE_RegisterImages_LevelLoadEnd(): Ok\n");
    // Deleting a bound texture makes OpenGL fall back to texture 0, so the cached bindings can no
    // longer be relied on.
    UnbindAll();
}

void R_DeleteLightmapImages() {
    for (auto at = registry.begin(); at != registry.end();) {
        auto next = std::next(at);
        // Matches "lightmap" anywhere in a starred name and ignores the level, so lightmaps of the
        // current level go as well.
        if (at->second->name[0] == '*' && strstr(at->second->name, "lightmap")) {
            DeleteImage(at);
        }
        at = next;
    }
    UnbindAll();
}

void R_DeleteAllImages() {
    while (!registry.empty()) {
        DeleteImage(registry.begin());
    }
    cursor = registry.end();
    // Numbers can start again from the beginning only because every texture that used them is
    // gone.
    textureCounter = FIRST_TEXTURE_COUNTER;
    // The built-in records went with the registry; the tables stay.
    trImages.defaultImage = trImages.whiteImage = trImages.identityLightImage = nullptr;
    // These point at records just freed, so they are cleared until R_CreateStandardImages makes
    // new ones.
    trImages.tempImages[0] = trImages.tempImages[1] = nullptr;
    trImages.dlightImage = trImages.fogImage = nullptr;
    for (textureImage_t *&scratch : trImages.scratchImages) {
        scratch = nullptr;
    }
    UnbindAll();
}

// [SECTION] listing

namespace {

// 1 to 4 are the old component-count formats, which OpenGL accepts as internal formats; the
// fallback rows and the upload's default of 4 end up here. A format not in the list prints
// question marks.
const char *FormatLabel(int32_t format) {
    switch (format) {
    case 1: return "I    ";
    case 2: return "IA   ";
    case 3: return "RGB  ";
    case 4: return "RGBA ";
    case GL_RGB5: return "RGB5 ";
    case GL_RGB8: return "RGB8";
    case GL_RGBA4: return "RGBA4";
    case GL_RGBA8: return "RGBA8";
    case 0x83A1: return "S3TC ";
    default: return "???? ";
    }
}

}  // namespace

void R_ListImages_f() {
    R_Printf(PRINT_ALL, "\n      -w-- -h-- -mm- -TMU- -if-- wrap --name-------\n");
    int64_t texels = 0;
    int index = 0;
    // Rows come in name order, so an image's index shifts when others are added or removed.
    for (const auto &[key, image] : registry) {
        texels += int64_t(image->storedWidth) * image->storedHeight;
        R_Printf(PRINT_ALL, "%4i: %4i %4i  %s   %d   ", index, image->storedWidth, image->storedHeight,
                 image->mipmap ? "yes" : "no ", image->TMU);
        R_Printf(PRINT_ALL, "%s", FormatLabel(image->internalFormat));
        if (image->glWrapClampMode == GL_CLAMP) {
            R_Printf(PRINT_ALL, "clmp ");
        } else if (image->glWrapClampMode == GL_REPEAT) {
            R_Printf(PRINT_ALL, "rept ");
        } else {
            // Clamp-to-edge has no label and prints as its number. R_CreateImage swaps it in for
            // GL_CLAMP where available.
            R_Printf(PRINT_ALL, "%4i ", image->glWrapClampMode);
        }
        R_Printf(PRINT_ALL, " %s\n", image->name);
        ++index;
    }
    R_Printf(PRINT_ALL, " ---------\n");
    R_Printf(PRINT_ALL, " %lli total texels (not including mipmaps)\n", static_cast<long long>(texels));
    R_Printf(PRINT_ALL, " %i total images\n\n", index);
}

void R_ImageCacheInfo_f() {
    int64_t texels = 0;
    int index = 0;
    for (const auto &[key, image] : registry) {
        R_Printf(PRINT_ALL, "%d: (%4dx%4dy) \"%s\"", index, image->storedWidth, image->storedHeight, image->name);
        // Printed separately so that the level appears only in developer output, while the rest of
        // the line is shown to everyone.
        R_Printf(PRINT_DEVELOPER, ", levused %d", image->levelUsed);
        R_Printf(PRINT_ALL, "\n");
        texels += int64_t(image->storedWidth) * image->storedHeight;
        ++index;
    }
    R_Printf(PRINT_ALL, "%d Images. %lld (%.2fMB) texels total, (not including mipmaps)\n", index,
             static_cast<long long>(texels), double(texels) / 1048576.0);
    R_Printf(PRINT_DEVELOPER, "RE_RegisterMedia_GetLevel(): %d", RE_RegisterMedia_GetLevel());
}
