// The render command list between the front end and the back end, the frame
// buffers that hold it, the render thread, and the back end's OpenGL state
// cache and command execution.
#pragma once

#include "renderer/gl/gl_binding.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/tess/tr_surfacesprites.h"

#include <atomic>
#include <cstdint>

struct consoleVar_t;

// [SECTION] pictures and their images
//
// A 2D command names the shader record it draws with. The images are the
// image registry's (its built-in "*default", "*white", "*dlight",
// "*tempimage0" and "*scratch%d" among them), so "imagelist" shows what is
// drawn. While no shader registry exists (the back end's own tests), two
// picture shaders stand in for "<default>" and "*white".

struct textureImage_t;

struct rbShader_t {
    char name[64];
    int32_t index;           // the handle
    textureImage_t *image;   // the first stage's image, or null
    uint32_t stateBits;      // the first stage's GL_State word
};

constexpr int MAX_VIDEO_HANDLES = 16;

// Handle 0 is "<default>"; an unknown handle gives the default shader.
rbShader_t *R_GetPictureShader(int32_t handle);
// The handle of a built-in picture shader ("<default>", "*white"), or 0.
int32_t R_FindPictureShader(const char *name);
// The registry's built-in images (null before R_StartImages).
textureImage_t *R_DefaultImage();
textureImage_t *R_WhiteImage();
textureImage_t *R_DynamicLightImage();
textureImage_t *R_TempImage0();
// Scratch image n (0..31) of the video handles; null outside that range.
textureImage_t *R_ScratchImage(int32_t index);
// The stand-in picture shaders over the registry's built-in images
// (R_StartImages ran), and their end.
void R_StartPictureShaders();
void R_ClearPictureShaders();
// Replaces an image's pixels with an RGBA block of width x height (no
// mipmaps; the stored size follows).
void R_UploadImagePixels(textureImage_t *image, const uint8_t *rgba, int32_t width, int32_t height, bool repeat,
                         bool nearest, GLint internalFormat);

// [SECTION] command list

enum renderCommandId_t : int32_t {
    RCMD_END = 0,
    RCMD_COLOR = 1,
    RCMD_PIC = 2,
    RCMD_GLYPH_PIC = 3,
    RCMD_ROTATED_PIC = 4,
    RCMD_CENTERED_PIC = 5,
    RCMD_SURFACES = 6,
    RCMD_DRAW_BUFFER = 7,
    RCMD_SWAP = 8,
    RCMD_VISION = 9,
};

constexpr int32_t MAX_RENDER_COMMANDS = 262144;

// The bytes a record takes in the list: its size rounded up to 8, so that
// every record (some hold pointers) starts aligned.
constexpr int32_t R_CommandSize(size_t size) {
    return int32_t((size + 7) & ~size_t(7));
}

struct renderCmdList_t {
    alignas(8) uint8_t cmds[MAX_RENDER_COMMANDS];
    int32_t used;
};

struct setColorCommand_t {
    int32_t commandId;
    float colour[4];
};

struct stretchPicCommand_t {
    int32_t commandId;
    rbShader_t *shader;
    float x, y, w, h;
    float s1, t1, s2, t2;
};

struct rotatedPicCommand_t {
    int32_t commandId;
    rbShader_t *shader;
    float x, y, w, h;
    float s1, t1, s2, t2;
    float angle;
};

struct drawSurfsCommand_t {
    int32_t commandId;
    sceneState_t scene;
    viewParams_t view;
    drawSurface_t *drawSurfs;
    int32_t numDrawSurfs;
    int32_t listIndex;
};

struct drawBufferCommand_t {
    int32_t commandId;
    int32_t buffer;
};

struct swapBuffersCommand_t {
    int32_t commandId;
};

struct visionCommand_t {
    int32_t commandId;
    int32_t mode;
    float value1, value2;
};

// One per frame buffer: the draw-surface lists, the scene records of the
// frame and its command list. The polygon arrays (maxPolys polygons, then
// maxPolyVerts vertexes) live in the same block, behind the record.
struct backEndFrame_t {
    drawSurface_t drawSurfs[2][MAX_DRAWSURFS];
    dynamicLight_t dlights[MAX_DLIGHTS];
    renderEntityState_t entities[MAX_REFENTITIES];
    miniRefEntity_t miniEntities[MAX_MINI_ENTITIES];
    scenePoly_t *polys;
    polyVertex_t *polyVerts;
    renderCmdList_t commands;
};

// The frame buffers: [1] exists only with r_smp.
extern backEndFrame_t *backEndFrames[2];

// Allocates the frame buffers for this start (two with r_smp) and empties
// the current one; R_FreeFrameBuffers gives them back.
void R_InitFrameBuffers();
void R_FreeFrameBuffers();

// A record of bytes in the current list, or null when it does not fit (and
// null, doing nothing, before the frame buffers exist).
void *R_GetCommandBuffer(int32_t bytes);
void R_SubmitCommandList(bool runCounters);
void R_WaitRenderThread();
void R_SwapSmpFrame();
void R_QueueDrawSurfaces(drawSurface_t *drawSurfs, int32_t count, int32_t listIndex);
void R_InitRenderThread();
void R_StopRenderThread();
void R_PrintFrameCounters();

// The exported 2D and frame functions (slots 19 to 27).
void RE_SetVisionMode(int32_t mode, int32_t immediate, float value1, float value2);
void RE_SetDrawColor(const float *rgba);
void RE_DrawStretchedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                         const float *rgba, int32_t shader);
void RE_DrawGlyphPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, const float *rgba,
                     int32_t shader);
void RE_DrawRotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, float angle,
                       int32_t shader);
void RE_DrawRotatedPicCentered(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                               float angle, int32_t shader);
void Draw_StretchRaw(int32_t x, int32_t y, int32_t w, int32_t h, int32_t columns, int32_t rows,
                     const uint8_t *data, int32_t client, int32_t dirty);
void RE_UploadCinematicFrame(int32_t w, int32_t h, int32_t columns, int32_t rows, const uint8_t *data,
                             int32_t client, int32_t dirty);
void RE_BeginFrame(int32_t stereoFrame);
void RE_FinishFrame(int32_t *frontEndMsec, int32_t *backEndMsec);

// [SECTION] render thread

// With r_smp: the thread's start, the hand-off and the wait (main thread),
// and the wait for work (render thread). The OpenGL context is current on
// exactly one thread at a time; it stays where it was last used.
bool GLimp_StartRenderThread(void (*function)());
void *GLimp_RenderThreadWait();
// Waits until the render thread has run the list it was handed, prints what
// it printed meanwhile and raises the error it ended that list with.
void GLimp_WaitForRenderThreadIdle();
// Makes the context current on the main thread (the render thread idle).
void GLimp_TakeContextFromRenderThread();
void GLimp_HandOffToRenderThread(void *list);
// Makes the window's context current on the calling thread, or releases it.
void GLimp_MakeCurrent(bool current);
// Frees what the window layer keeps for the calling thread (the render thread, as it ends).
void GLimp_ReleaseThreadState();

// [SECTION] back-end rules
//
// Everything reached from RB_RunCommandList may run on the render thread
// (r_smp 1) while the main thread goes on with the game, so back-end code
// never calls a host service (cvars, zone, hunk, console, clock, commands,
// files, the shared random seed):
//  - settings: read backEnd.settings, never a consoleVar_t. Each field is a
//    copy R_CopyBackEndSettings takes on the main thread at the sync point,
//    while the render thread is idle. A setting the back end needs is one
//    field in backEndSettings_t and one line in R_CopyBackEndSettings.
//  - printing: R_Printf may be called anywhere. On the render thread the
//    text is queued, and the main thread prints it at its next sync point.
//  - errors: R_Error may be called anywhere. On the render thread it ends the
//    list; the main thread raises the same error at its next sync point.
//  - memory: fixed buffers or the C heap, never the zone or the hunk.
//  - time and chance: backEnd.settings.milliseconds (the clock at the sync
//    point) and RB_RandomInt / RB_RandomFloat.
// The front end writes what the back end reads only after a sync point
// (R_WaitRenderThread, or a submission).

// What the tesselator reads (renderer/tess/), copied by RB_CopyTessSettings.
struct tessSettings_t {
    int32_t primitives;      // r_primitives
    int32_t showTris;        // r_showtris
    int32_t showNormals;     // r_shownormals
    int32_t debugSort;       // r_debugSort
    int32_t drawFog;         // r_drawfog
    int32_t lightmap;        // r_lightmap
    int32_t fullbright;      // r_fullbright
    int32_t logFile;         // r_logFile
    int32_t surfaceSprites;  // r_surfaceSprites
    int32_t developer;       // developer
    float lodCurveError;     // r_lodCurveError
    float offsetFactor;      // r_offsetfactor
    float offsetUnits;       // r_offsetunits
};

struct backEndSettings_t {
    int32_t milliseconds;   // the host clock when the list was handed over
    int32_t smp;            // r_smp
    int32_t nobind;         // r_nobind
    int32_t finish;         // r_finish
    int32_t clear;          // r_clear
    int32_t measureOverdraw;
    int32_t fastsky;
    int32_t showsky;  // r_showsky: the sky drawn in front of everything
    int32_t showImages;
    int32_t showlimits;
    int32_t speeds;
    int32_t flares;         // r_flares
    float flareSize;        // r_flareSize
    float flareFade;        // r_flareFade
    tessSettings_t tess;
    spriteSettings_t sprites;
    bool frontBuffer;          // r_drawBuffer is "GL_FRONT": no swap
    int32_t swapInterval;      // r_swapInterval
    bool swapIntervalChanged;  // set by the copy, cleared by the swap that applies it
};

// Takes the copy (main thread, render thread idle).
void R_CopyBackEndSettings();
// True on the render thread.
bool R_OnRenderThread();
// The back end's own generators: the shared generator's formulas on a seed
// only the back end advances.
int RB_RandomInt(int min, int max);
float RB_RandomFloat(float min, float max);

// [SECTION] back end

// The vision fog record a vision mode fills (the world's fog past its last;
// the back end's own while no world is loaded).
struct worldFog_t;

struct backEndCounters_t {
    int32_t surfaces, shaders, vertexes, indexes, totalIndexes;
    float overdraw;
    int32_t dlightVertexes, dlightIndexes;
    int32_t flareAdds, flareTests, flareRenders;
};

struct frontEndCounters_t {
    int32_t leafs;
    int32_t sphereIn, sphereClip, sphereOut, boxIn, boxClip, boxOut;      // patches
    int32_t md3SphereIn, md3SphereClip, md3SphereOut, md3BoxIn, md3BoxClip, md3BoxOut;
    int32_t viewCluster;
    int32_t dlightSurfaces, dlightCulled;
    float zFar;
    int32_t msec;
};

struct backEndContext_t {
    int32_t smpFrame;  // the frame buffer of the list being run
    sceneState_t scene;
    viewParams_t view;
    backEndCounters_t pc;
    bool isHyperspace;
    bool skyRenderedThisView;
    bool projection2D;
    uint8_t colour2D[4];
    int32_t listIndex;
    float visionNoiseTime;
    bool visionBrightNoise;
    int32_t previousVisionMode;
    int32_t blockedOnRender, blockedOnMain;
    int32_t frameCount;  // the front end's frame count when the list was handed over
    int32_t sceneTime;   // milliseconds, restored after each entity
    float floatTime;
    backEndSettings_t settings;
    uint32_t randomSeed;  // RB_RandomInt's
};

struct glStateCache_t {
    GLuint currentTextures[2];
    int32_t currentTextureUnit;
    int32_t finishCalled;
    int32_t texEnv[2];
    int32_t faceCulling;  // 0 front, 1 back, 2 none, -1 not yet set
    uint32_t glStateBits;
};

// GL_State words.
enum glStateBits_t : uint32_t {
    GLS_SRCBLEND_BITS = 0x0000000Fu,
    GLS_DSTBLEND_BITS = 0x000000F0u,
    GLS_DEPTHMASK_TRUE = 0x00000100u,
    GLS_POLYMODE_LINE = 0x00001000u,
    GLS_DEPTHTEST_DISABLE = 0x00010000u,
    GLS_DEPTHFUNC_EQUAL = 0x00020000u,
    GLS_ATEST_BITS = 0xF0000000u,
    GLS_2D = 0x00010065u,         // depth test off, SRC_ALPHA / ONE_MINUS_SRC_ALPHA
    GLS_VISION = 0x00010033u,     // depth test off, DST_COLOR / SRC_COLOR
    GLS_DEFAULT = 0x00010100u,
};

enum cullType_t : int32_t { CT_FRONT_SIDED = 0, CT_BACK_SIDED = 1, CT_TWO_SIDED = 2 };

// Set while the render thread runs a list (read by the main thread).
extern std::atomic<bool> renderThreadBusy;
// The milliseconds of the last list the back end ran.
extern std::atomic<int32_t> backEndListMsec;

// Binds the image (the default image for null) and records its use in this frame.
void GL_Bind(textureImage_t *image);
void GL_SelectTexture(int32_t unit);
void GL_SetCullMode(int32_t cullMode);
void GL_TexEnv(int32_t env);
void GL_State(uint32_t bits);

void RB_RunCommandList(const void *list);
void RB_RenderThreadMain();
void RB_Enter2DMode();
// Draws what the 2D batch holds and empties it.
void RB_Flush2D();

// [SECTION] cvars read here
extern consoleVar_t *r_measureOverdraw, *r_gamma, *r_showSmp, *r_skipBackEnd, *r_speeds, *r_clear,
    *r_showImages, *r_showlimits, *r_nobind, *r_fastsky, *r_tf_cinematic;
