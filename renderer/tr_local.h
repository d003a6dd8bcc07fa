// The renderer's shared internal state: the imports copy, the display
// configuration, the front-end and back-end records and the cvars that the
// code of this folder reads.
#pragma once

#include "renderer/gl/gl_binding.h"
#include "renderer/tr_backend.h"
#include "renderer/tr_public.h"
#include "renderer/world/tr_world.h"

#include <cstdint>

enum printLevel_t : int32_t { PRINT_ALL = 0, PRINT_DEVELOPER = 1, PRINT_WARNING = 2 };

// The renderer's copy of the client's imports; every host call goes through it.
extern rendererImports_t ri;
// Module-wide display configuration (copied out by RE_StartRegistration).
extern displayConfig_t glConfig;

constexpr int MAX_LIGHT_STYLES = 64;
constexpr int FUNCTABLE_SIZE = 1024;

// The front end's record. The scene, view and frame-buffer fields arrive with
// the parts that fill them.
struct frontEndState_t {
    uint32_t lightStyles[MAX_LIGHT_STYLES];  // packed RGBA, byte order R, G, B, A in memory
    int32_t smpFrame;                        // frame buffer being filled, 0 or 1
    int32_t overbrightBits;                  // the overbright shift in use
    float identityLight;                     // 1 / (1 << overbrightBits)
    bool worldLoaded;
    worldFog_t *globalFog;                   // the loaded world's global fog, or null
    worldFog_t *visionFog;                   // the world's fog record past its last, or null
    int32_t frameCount;                      // frames begun
    int32_t frameSceneNum;                   // scenes of this frame
    // The vision mode: RE_SetVisionMode stores it, RE_ResetScene clears it.
    int32_t visionMode;
    float visionValue1, visionValue2;
    bool visionGlobalFog;                    // surfaces take the vision fog
    bool visionWhiteLightmap;                // lightmaps count as white
    frontEndCounters_t pc;
    // The scene and view being built (filled by the scene and view parts).
    sceneState_t scene;
    viewParams_t viewParms;
};

// Tables built at every start-up and read by the shader calculations.
struct waveTables_t {
    float sine[FUNCTABLE_SIZE];
    float square[FUNCTABLE_SIZE];
    float sawtooth[FUNCTABLE_SIZE];
    float inverseSawtooth[FUNCTABLE_SIZE];
    float triangle[FUNCTABLE_SIZE];
};

extern frontEndState_t tr;
extern backEndContext_t backEnd;
extern glStateCache_t glState;
extern waveTables_t waveTables;

// The polygon limits R_Init computed from r_maxpolys and r_maxpolyverts.
extern int32_t maxPolys;
extern int32_t maxPolyVerts;

// Cvars read in this folder (all 127 are registered by R_RegisterCvarsAndCommands).
extern consoleVar_t *r_glDriver, *r_allowExtensions, *r_ext_gamma_control, *r_ext_multitexture,
    *r_ext_compiled_vertex_array, *r_ext_texture_env_add, *r_ext_texture_filter_anisotropic, *r_picmip,
    *r_texturebits, *r_texturebitslm, *r_colorbits, *r_stereo, *r_stencilbits, *r_depthbits, *r_overBrightBits,
    *r_ignorehwgamma, *r_mode, *r_fullscreen, *r_customwidth, *r_customheight, *r_customaspect, *r_vertexLight,
    *r_smp, *r_displayRefresh, *r_znear, *r_ignoreGLErrors, *r_finish, *r_textureMode, *r_swapInterval,
    *r_primitives, *r_verbose, *r_logFile, *r_drawBuffer, *r_maxpolys, *r_maxpolyverts;
extern consoleVar_t *r_fullbright, *r_flares, *r_dynamiclight, *r_markcount, *r_ambientScale, *r_directedScale,
    *r_debuglight, *r_portalOnly, *r_flareSize, *r_flareFade, *r_norefresh, *r_drawentities, *r_nocull,
    *r_debugSurface, *r_noportals;

// The registration mark (the back-end tests run frames without a window).
void R_SetRegistered(bool on);

// Prints through import slot 0 (level 0 plain, 1 developer, 2 warning). On
// the render thread the text waits in a queue for the main thread's next
// sync point (the back-end rules in tr_backend.h).
void R_Printf(int32_t level, const char *fmt, ...) DZ_PRINTF(2, 3);
// Raises an error through import slot 1 (never returns). On the render
// thread the error ends the list being run and the main thread raises it at
// its next sync point.
[[noreturn]] void R_Error(int32_t level, const char *fmt, ...) DZ_PRINTF(2, 3);

// Fatal unless r_ignoreGLErrors is set: the driver's error as its name.
void GL_CheckErrors();
// The OpenGL state the renderer assumes after every start.
void GL_ApplyInitialState();
// The text GL_CheckErrors reports for an error code.
const char *GL_ErrorName(uint32_t code, char *buffer, int size);

// The video-mode table and its lookup: 1 and the mode's size and aspect,
// or 0 (writing nothing) for a mode outside -1..11.
int R_LookupVideoMode(int32_t *width, int32_t *height, float *windowAspect, int32_t mode);
constexpr int VIDEO_MODE_COUNT = 12;
struct videoMode_t {
    const char *description;
    int32_t width, height;
    float pixelAspect;
};
extern const videoMode_t videoModes[VIDEO_MODE_COUNT];

// Forces a cvar into [min, max], to its integer value first when integral.
void R_ClampCvarRange(consoleVar_t *var, float min, float max, bool integral);
// The commands R_RegisterCvarsAndCommands adds (RE_Shutdown removes them).
struct rendererCommand_t {
    const char *name;
    void (*handler)();  // null while the part that owns the command is not built
};
constexpr int RENDERER_COMMAND_COUNT = 13;
extern const rendererCommand_t rendererCommands[RENDERER_COMMAND_COUNT];
void R_RemoveCommands();

// The registration table of the renderer's cvars, in registration order.
struct rendererCvar_t {
    consoleVar_t **slot;  // null when nothing in this folder reads it
    const char *name;
    const char *defaultText;
    int32_t flags;
    float rangeMin, rangeMax;  // with CVAR_RANGE in flags
};
constexpr int RENDERER_CVAR_COUNT = 127;
extern const rendererCvar_t rendererCvars[RENDERER_CVAR_COUNT];

void R_PrintModeTable_f();
void R_PrintDisplayInfo_f();
void R_FogDistance_f();
void R_FogColor_f();

// The OpenGL window (glw_*.cpp).
void GLimp_Init();
void GLimp_EndFrame();
void GLimp_Teardown();
bool GLimp_ExtensionListed(const char *name);
// Steps of GLimp_Init that work on the driver's strings alone.
void GLimp_ReadDriverStrings();
void GLimp_ApplyHardwarePresets(consoleVar_t *lastValidRenderer);
void GLW_InitExtensions();
// The platform gamma: probe at the end of start-up, restore at teardown.
void GLimp_ProbeHardwareGamma();
void GLimp_RestoreDesktopGamma();
