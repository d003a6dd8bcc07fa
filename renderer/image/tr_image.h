// The image registry: every texture the renderer draws with, by normalised
// name, with its OpenGL texture, the texture-format and filter tables, the
// gamma, intensity and fog tables, the upload of RGBA buffers with their
// mipmaps, the built-in images and the per-level purge.
#pragma once

#include "core/image_services.h"
#include "core/shared.h"

#include <cstdint>

constexpr int MAX_IMAGE_NAME = 128;
constexpr int NUM_SCRATCH_IMAGES = 32;
constexpr int FOG_TABLE_SIZE = 256;

struct textureImage_t {
    char name[MAX_IMAGE_NAME];  // normalised: lower case, '/' separators, cut before the first '.'
    int32_t width, height;              // as passed at creation
    int32_t storedWidth, storedHeight;  // of mip level 0 as uploaded
    int32_t glTextureNumber;
    int32_t lastFrameUsed;              // front-end frame count of the last bind
    int32_t internalFormat;             // OpenGL internal format of level 0
    int32_t TMU;                        // 1 for lightmaps with multitexture, else 0
    int32_t mipmap;
    int32_t allowPicmip;
    int32_t glWrapClampMode;            // GL_REPEAT, GL_CLAMP or GL_CLAMP_TO_EDGE
    int32_t levelUsed;                  // media level of the last creation or lookup
};

// The built-in images and the colour tables other parts read.
struct imageGlobals_t {
    textureImage_t *defaultImage;
    textureImage_t *whiteImage;
    textureImage_t *tempImages[2];
    textureImage_t *identityLightImage;
    textureImage_t *scratchImages[NUM_SCRATCH_IMAGES];
    textureImage_t *dlightImage;
    textureImage_t *fogImage;
    uint8_t gammaTable[256];
    uint8_t intensityTable[256];
    int32_t overbrightBits;    // 0 or 1
    float identityLight;       // 1 / 2^overbrightBits
    int32_t identityLightByte; // 255 x identityLight, truncated
    int32_t fogTable[FOG_TABLE_SIZE];
    int32_t textureMinFilter, textureMagFilter;  // the current pair of the texture mode
};
extern imageGlobals_t trImages;

// The texture-format table and its selection.
constexpr int TEXTURE_FORMAT_COUNT = 17;
struct textureFormatDef_t {
    const char *name;
    int32_t internalFormat;
    const char *extension1;  // null: always available
    const char *extension2;  // null: the first alone decides
};
extern const textureFormatDef_t textureFormats[TEXTURE_FORMAT_COUNT];
// The row of the name (case-insensitive), or the fallback row after a message
// when the name is unknown or needs an extension the driver lacks.
int TextureFormat(const char *name, int fallbackRow);
// Resolves the six r_tf_ cvars, stores their formats in the display
// configuration and forces each cvar to its row's name.
void R_ApplyTextureFormatCvars();
// The filters of a texture mode, applied to every mipmapped image.
void R_SetTextureMode(const char *name);

// Colour and fog tables.
void R_BuildGammaTables();
void R_BuildFogTable();
int32_t R_FogTableFactor(float s, float t);
void R_ApplyGammaToBuffer(uint8_t *bytes, int32_t count);

// Creates and uploads an image, or returns the registered one of that name
// (the automap is uploaded again). A name of 128 characters or more is a drop
// error; a side that is not a power of two is fatal.
textureImage_t *R_CreateImage(const char *name, const uint8_t *pixels, int32_t width, int32_t height, int mipmap,
                              int allowPicmip, int allowCompression, int glWrapClampMode);
// R_CreateImageExternal (core/image_services.h) is the same for callers outside the renderer.
// The registered image, else the file loaded and created; null when nothing
// loads or its sides are not powers of two.
textureImage_t *R_FindOrLoadImage(const char *name, int mipmap, int allowPicmip, int allowCompression,
                                  int glWrapClampMode);
// Registry lookup, warning when the parameters differ from the stored ones.
textureImage_t *R_LookupImage(const char *name, int mipmap, int allowPicmip, int allowCompression,
                              int glWrapClampMode);
// Uploads the pixels into the bound texture with the size rules, the format
// choice and the mipmaps.
void R_UploadImage(const uint8_t *pixels, int32_t width, int32_t height, int mipmap, int allowPicmip,
                   int isLightmap, int allowCompression, int32_t *internalFormat, int32_t *storedWidth,
                   int32_t *storedHeight);
// Whether the temporary memory can hold the work of an upload of an image
// of this size, at least at half its size.
bool R_ImageFitsTempMemory(int32_t width, int32_t height);
// Halves an RGBA buffer in place (sides not below 1).
void R_HalveImage(uint8_t *pixels, int32_t width, int32_t height);
void R_ScaleImageLight(uint8_t *pixels, int32_t width, int32_t height, bool onlyGamma);
// The box-filtered resample of the upload (exposed for tests).
void R_ResampleTexture(const uint8_t *in, int32_t inWidth, int32_t inHeight, uint8_t *out, int32_t outWidth,
                       int32_t outHeight);
// The name as the registry stores it.
void R_NormaliseImageName(const char *name, char *out, int outSize);

// Start-up and removal.
void R_CreateStandardImages();
void R_StartImages();
void R_DeleteAllImages();
void R_DeleteLightmapImages();
void RE_RegisterImages_LevelLoadEnd();

// Counts the deletions of images, so that a copy of an image pointer knows
// when to look again.
uint32_t R_ImageRegistryGeneration();

// Iteration in name order.
int R_FirstImage();
textureImage_t *R_NextImage();
// storedWidth x storedHeight summed over images last bound at frameCount - 1.
int64_t R_TexelsUsedLastFrame(int32_t frameCount);

void R_ListImages_f();
void R_ImageCacheInfo_f();

