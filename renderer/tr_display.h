// The display configuration: the OpenGL driver, the display mode and the
// texture formats. Copied as one block to the client and, raw, to the
// client-game module, so its layout is an interface: the fields follow each
// other with no gaps, 11384 bytes, little-endian.
#pragma once

#include "core/shared.h"

#include <cstddef>

struct displayConfig_t {
    char rendererName[1024];       // GL_RENDERER
    char vendorName[1024];         // GL_VENDOR
    char versionText[1024];        // GL_VERSION
    char extensionList[8192];      // GL_EXTENSIONS, cut to 8191 characters
    int32_t maxTextureDim;         // GL_MAX_TEXTURE_SIZE, 0 when the driver reports 0 or less
    int32_t textureUnitCount;      // GL_MAX_ACTIVE_TEXTURES_ARB with multitexture
    int32_t solidCompressedFormat;  // GL internal formats and texel-size factors of the
    float solidCompressedTexelSize;  // texture-format table's rows
    int32_t alphaCompressedFormat;
    float alphaCompressedTexelSize;
    int32_t solidFormat;
    float solidTexelSize;
    int32_t alphaFormat;
    float alphaTexelSize;
    int32_t lightmapFormat;
    float lightmapTexelSize;
    int32_t cinematicFormat;
    float cinematicTexelSize;
    int32_t colourBits;            // of the pixel format in use
    int32_t depthBits;
    int32_t stencilBits;
    int32_t driverKind;            // 0 the system driver, 1 standalone, 2 the 3Dfx standalone driver
    int32_t hardwareKind;          // 0 generic, 1 Voodoo, 2 Riva 128, 3 Rage Pro, 4 Permedia 2
    int32_t hardwareGamma;         // 1 when the hardware gamma ramp may be used
    int32_t textureEnvAddAvailable;
    int32_t anisotropyAvailable;
    int32_t edgeClampAvailable;
    int32_t videoWidth;            // of the video mode; 0 while no window exists
    int32_t videoHeight;
    float windowAspect;
    int32_t refreshRate;           // of the desktop mode after the mode is set
    int32_t fullscreen;
    int32_t stereo;
    int32_t renderThreadActive;    // 1 while the render thread runs
};

enum driverKind_t : int32_t { GLDRV_ICD = 0, GLDRV_STANDALONE = 1, GLDRV_VOODOO = 2 };
enum hardwareKind_t : int32_t {
    GLHW_GENERIC = 0, GLHW_3DFX_2D3D = 1, GLHW_RIVA128 = 2, GLHW_RAGEPRO = 3, GLHW_PERMEDIA2 = 4
};

static_assert(sizeof(displayConfig_t) == 11384, "the client-game module reads this block raw");
static_assert(offsetof(displayConfig_t, vendorName) == 1024);
static_assert(offsetof(displayConfig_t, versionText) == 2048);
static_assert(offsetof(displayConfig_t, extensionList) == 3072);
static_assert(offsetof(displayConfig_t, maxTextureDim) == 11264);
static_assert(offsetof(displayConfig_t, textureUnitCount) == 11268);
static_assert(offsetof(displayConfig_t, solidCompressedFormat) == 11272);
static_assert(offsetof(displayConfig_t, cinematicTexelSize) == 11316);
static_assert(offsetof(displayConfig_t, colourBits) == 11320);
static_assert(offsetof(displayConfig_t, driverKind) == 11332);
static_assert(offsetof(displayConfig_t, hardwareKind) == 11336);
static_assert(offsetof(displayConfig_t, edgeClampAvailable) == 11352);
static_assert(offsetof(displayConfig_t, videoWidth) == 11356);
static_assert(offsetof(displayConfig_t, windowAspect) == 11364);
static_assert(offsetof(displayConfig_t, renderThreadActive) == 11380);

// Every field's name and byte offset, in record order (the table the layout
// test and the record's readers in other languages check against).
struct displayConfigField_t {
    const char *name;
    size_t offset;
    size_t size;
};
extern const displayConfigField_t displayConfigFields[];
extern const int displayConfigFieldCount;
