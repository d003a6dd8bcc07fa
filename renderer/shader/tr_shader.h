// Shader records and the shader registry: how a surface is drawn (up to
// eight stages with their textures, colour, alpha and texture-coordinate
// generation and GL state bits), the registry that turns a name and a
// lightmap set into a shared record and a handle, the text cache of the
// ".shader" scripts, the final processing of a built shader, the built-in
// shaders, remapping and the terrain blend shaders.
#pragma once

#include "renderer/image/tr_image.h"

#include <cstdint>

constexpr int MAX_SHADERS = 2048;
constexpr int MAX_SHADER_PATH = 128;
constexpr int MAX_SHADER_STAGES = 8;
constexpr int NUM_TEXTURE_BUNDLES = 2;
constexpr int MAX_IMAGE_ANIMATIONS = 8;
constexpr int TR_MAX_TEXMODS = 4;
constexpr int MAX_SHADER_DEFORMS = 3;
constexpr int SHADER_HASH_SIZE = 1024;
constexpr int SCRIPT_INDEX_SIZE = 2048;
constexpr int MAX_SHADER_FILES = 4096;
constexpr int MAX_HIT_LOCATIONS = 1000;
constexpr int GORE_SHADER_COUNT = 40;

// Lightmap indexes.
enum : int32_t {
    LIGHTMAP_NONE = -1,
    LIGHTMAP_WHITEIMAGE = -2,  // full-bright
    LIGHTMAP_BY_VERTEX = -3,
    LIGHTMAP_2D = -4,
};
constexpr uint8_t LS_NORMAL = 0;
constexpr uint8_t LS_LSNONE = 255;
constexpr uint8_t LS_STYLES_END = 254;

// The four shared lightmap sets and the default style set. Passing one of
// these arrays itself (not an equal copy) names the shared set.
extern const int32_t lightmapsNone[4];
extern const int32_t lightmaps2d[4];
extern const int32_t lightmapsVertex[4];
extern const int32_t lightmapsFullBright[4];
extern const uint8_t stylesDefault[4];

enum shaderSort_t : int32_t {
    SS_BAD = 0,
    SS_PORTAL = 1,
    SS_ENVIRONMENT = 2,  // sky
    SS_OPAQUE = 3,
    SS_DECAL = 4,
    SS_SEE_THROUGH = 5,
    SS_BANNER = 6,
    SS_INSIDE = 7,
    SS_MID_INSIDE = 8,
    SS_MIDDLE = 9,
    SS_MID_OUTSIDE = 10,
    SS_OUTSIDE = 11,
    SS_FOG = 12,
    SS_UNDERWATER = 13,
    SS_BLEND0 = 14,
    SS_BLEND1 = 15,
    SS_STENCIL_SHADOW = 19,
    SS_NEAREST = 21,
};

enum colourGen_t : int32_t {
    CGEN_BAD = 0,
    CGEN_IDENTITY_LIGHTING = 1,
    CGEN_IDENTITY = 2,
    CGEN_ENTITY = 3,
    CGEN_ONE_MINUS_ENTITY = 4,
    CGEN_EXACT_VERTEX = 5,
    CGEN_VERTEX = 6,
    CGEN_ONE_MINUS_VERTEX = 7,
    CGEN_WAVEFORM = 8,
    CGEN_LIGHTING_DIFFUSE = 9,
    CGEN_FOG = 10,
    CGEN_CONST = 11,
    CGEN_LIGHTMAPSTYLE = 12,  // + style 1..3
    CGEN_HEAT = 16,
    CGEN_VISION_GREY = 17,
};

enum alphaGen_t : int32_t {
    AGEN_IDENTITY = 0,
    AGEN_SKIP = 1,
    AGEN_ENTITY = 2,
    AGEN_ONE_MINUS_ENTITY = 3,
    AGEN_VERTEX = 4,
    AGEN_ONE_MINUS_VERTEX = 5,
    AGEN_LIGHTING_SPECULAR = 6,
    AGEN_WAVEFORM = 7,
    AGEN_PORTAL = 8,
    AGEN_CONST = 9,
    AGEN_BLEND = 10,
};

enum texCoordGen_t : int32_t {
    TCGEN_BAD = 0,
    TCGEN_LIGHTMAP = 2,  // + style 1..3
    TCGEN_TEXTURE = 6,
    TCGEN_ENVIRONMENT_MAPPED = 7,
    TCGEN_VECTOR = 9,
};

enum waveFunc_t : int32_t {
    GF_NONE = 0,
    GF_SIN = 1,
    GF_SQUARE = 2,
    GF_TRIANGLE = 3,
    GF_SAWTOOTH = 4,
    GF_INVERSE_SAWTOOTH = 5,
    GF_NOISE = 6,
    GF_RAND = 7,
};

// GL texture environments of a collapsed stage 0.
constexpr int32_t GL_ENV_ADD = 0x104;
constexpr int32_t GL_ENV_MODULATE = 0x2100;
constexpr int32_t GL_ENV_DECAL = 0x2101;

// Blend and depth bits of a stage's GL_State word.
constexpr uint32_t GLS_BLEND_BITS = 0xFFu;
constexpr uint32_t GLS_DEPTH_WRITE = 0x100u;
constexpr uint32_t GLS_NO_DEPTH_TEST = 0x10000u;

struct waveParams_t {
    int32_t func;
    float base, amplitude, phase, frequency;
};

struct texCoordMod_t {
    int32_t kind;
    waveParams_t wave;
    float matrix[2][2];
    float translate[2];
    float scale[2];
    float scroll[2];
    float rotateSpeed;
};

struct vertexDeform_t {
    int32_t kind;
    float moveVector[3];
    waveParams_t wave;
    float spread;
    float bulgeWidth, bulgeHeight, bulgeSpeed;
};

struct surfaceSpriteParams_t {
    uint32_t kind;  // 0 none, 1 vertical, 2 oriented, 3 effect, 4 weather effect
    float width, height, density, wind, windIdle, fadeDist, fadeMax, fadeScale, fxAlphaStart, fxAlphaEnd,
        fxDuration, vertSkew, varianceWidth, varianceHeight, fxGrowWidth, fxGrowHeight;
    uint32_t facing;
    uint8_t isGore;
    uint8_t goreUsesScale;
    float goreScaleSquared;
    float goreScaleInverseSquared;
    uint8_t goreEnabled;
    float spurtA;
    float spurtB;
    uint8_t goreNotFx;
    uint8_t noOffset;
};

struct stageTexture_t {
    textureImage_t *image[MAX_IMAGE_ANIMATIONS];
    int32_t numImageAnimations;
    float imageAnimationSpeed;
    int32_t tcGen;
    float tcGenVectors[2][3];
    int32_t numTexMods;
    texCoordMod_t *texMods;
    int32_t videoMapHandle;
    int32_t isLightmap;
    int32_t isVideoMap;
};

struct stageRecord_t {
    int32_t active;
    uint8_t index;
    uint8_t lightmapStyle;
    stageTexture_t bundle[NUM_TEXTURE_BUNDLES];
    waveParams_t rgbWave;
    int32_t rgbGen;
    waveParams_t alphaWave;
    int32_t alphaGen;
    uint8_t constantColor[4];
    uint32_t stateBits;
    int32_t adjustColorsForFog;
    int32_t glFogColor;
    int32_t isDetail;
    surfaceSpriteParams_t surfaceSprite;
};

struct renderShader_t {
    char name[MAX_SHADER_PATH];
    int32_t lightmapNumbers[4];
    uint8_t styles[4];
    int32_t index;
    int32_t sortPosition;
    float sort;
    int32_t defaultShader;
    int32_t fromScript;
    int32_t surfaceFlags;
    int32_t contentFlags;
    float lightColor[3];
    int32_t surfaceLight;
    int32_t entityMergable;
    int32_t isSky;
    float cloudHeight;
    textureImage_t *outerBox[6];
    textureImage_t *innerBox[6];
    float fogColor[3];
    float fogDepthForOpaque;
    float portalRange;
    int32_t multitextureEnv;
    int32_t cullMode;
    int32_t polygonOffset;
    int32_t noMipMaps;
    int32_t noPicMip;
    int32_t noTC;
    int32_t fogPassMode;  // while building: the fog-adjustment switch
    int32_t wantsNormals;
    int32_t hitMaterial;
    int32_t hitLocation;  // 1 + its entry in trShaders.hitLocations; 0 none
    int32_t numDeforms;
    vertexDeform_t deforms[MAX_SHADER_DEFORMS];
    int32_t stageCount;
    stageRecord_t *stages[MAX_SHADER_STAGES];
    float clampTime;
    float timeOffset;
    renderShader_t *remappedShader;
    renderShader_t *next;
};

struct hitLocationEntry_t {
    uint8_t *data;
    int32_t width;
    int32_t height;
    char name[64];
};

// The registry's handles of the built-in shaders and what other parts read.
struct shaderGlobals_t {
    renderShader_t *defaultShader;
    renderShader_t *infraredShader;
    renderShader_t *stencilShadowShader;
    renderShader_t *projectionShadowShader;
    renderShader_t *flareShader;
    renderShader_t *sunShader;
    int32_t goreShaders[GORE_SHADER_COUNT];
    float skyLightColor[3];  // a sky shader's lightColor
    int32_t skyLightValue;   // and its surfaceLight
    float sunLight[3];
    float sunDirection[3];
    hitLocationEntry_t hitLocations[MAX_HIT_LOCATIONS];
    int32_t hitLocationCount;
};
extern shaderGlobals_t trShaders;

// The loaded world's lightmaps (the world loader fills them; none without a world).
extern textureImage_t **worldLightmaps;
extern int32_t worldLightmapCount;

// The shader of a 0-based gore number, for the skeletal gore marks (0..39).
extern const char *const goreShaderNames[GORE_SHADER_COUNT];

// [SECTION] registry

// Starts the shader system (does nothing while shaders exist): the built-in
// shaders, the script text and, with a client, the gore and effect shaders.
void R_SetupShaders();
// Forgets every record (they live on the hunk): the renderer's start and shutdown.
void R_ClearShaders();
int32_t R_ShaderCount();
// Changes at every clear: a record is the same one only within one value, as
// a new registry may put a new record at an old one's address.
uint32_t R_ShaderRegistryGeneration();
// Never null: the default shader for an empty name or on failure.
renderShader_t *R_FindOrLoadShader(const char *name, const int32_t *lightmapIndexes, const uint8_t *styles,
                                   int mipmaps);
// Export slots 4 and 5: lightmap set 2D, default styles; 0 for a default result.
int32_t RE_RegisterShaderByName(const char *name);
int32_t RE_RegisterShaderNoMipmaps(const char *name);
// Out of range: a warning and the default shader.
renderShader_t *R_GetShaderByHandle(int32_t handle);
// The record of a handle in sort order position.
renderShader_t *R_ShaderInSortOrder(int32_t position);
// Export slot 36.
void R_RemapShader(const char *oldName, const char *newName, const char *timeOffset);
int32_t R_FindBlendedShader(int32_t a, int32_t b, int32_t c, int32_t surfaceSprites);
// The registry name of a shader built for a lightmap set and style set.
void R_ShaderNameWithLightmaps(char *out, int outSize, const char *name, const int32_t *lightmapIndexes,
                               const uint8_t *styles);
int32_t R_HashShaderName(const char *name, int32_t size);
// The "shaderlist" command.
void R_PrintShaderList_f();

// [SECTION] building
//
// The scratch record a shader is built in; FinishShader turns it into a
// permanent record. The script reader fills it too.
extern renderShader_t scratchShader;
extern stageRecord_t scratchStages[MAX_SHADER_STAGES];
renderShader_t *FinishShader();
// Empties the scratch records for a 2D shader of that name, as a lookup does
// before it reads a definition.
void R_ClearScratchShader(const char *name);
// The script definition of a name in the cached script text, or null.
const char *R_FindShaderText(const char *name);
