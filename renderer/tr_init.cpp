// The renderer's outer shell: binding to the client through the two function
// tables, start-up (R_Init), registration passes, shutdown, light styles, the
// OpenGL default state and error check, and the dedicated server's reduced
// start.
//
// The steps of R_Init and RE_Shutdown that belong to renderer parts not built
// yet (frame buffers and render thread, images, shaders, skins, terrain,
// fonts, models, decals, flares, skeletal models) are marked where they go.
//
// [SECTION] state
// [SECTION] binding
// [SECTION] start-up
// [SECTION] registration and shutdown
// [SECTION] light styles
// [SECTION] OpenGL state and errors
// [SECTION] dedicated server
#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/zone.h"
#include "renderer/image/tr_image.h"
#include "renderer/model/tr_model.h"
#include "renderer/model/tr_model_draw.h"
#include "renderer/tr_font.h"
#include "renderer/scene/tr_marks.h"
#include "renderer/tr_local.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/shader/tr_sky.h"
#include "renderer/shader/tr_shade_calc.h"
#include "renderer/tess/tr_tess.h"
#include "skeletal/vesk_public.h"
#include "world/cm_public.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// [SECTION] state

rendererImports_t ri;
// Not cleared by R_Init. A videoWidth other than 0 tells it that a window already exists and must
// be kept.
displayConfig_t glConfig;
// R_Init and R_InitDedicated replace this record and backEnd with zeroed ones, so nothing stored
// in them survives a new registration.
frontEndState_t tr;
backEndContext_t backEnd;
// Shadows the driver's state; GL_ApplyInitialState sets both sides together so that they agree.
glStateCache_t glState;
waveTables_t waveTables;
int32_t maxPolys;
int32_t maxPolyVerts;

namespace {

// The one table handed to the client. A later R_GetRendererInterface call clears and refills this
// same record, so an earlier pointer sees the change.
rendererExports_t exports;
// Set once start-up has finished and cleared by RE_Shutdown; it decides whether those calls wait
// for the render thread.
bool registered;
collisionScratch_t *collisionScratch;
// Raised by RE_Shutdown and lowered by whoever takes it. Two shutdowns before one take are seen as
// one.
std::atomic<bool> rendererWentDown;
std::atomic<bool> rendererWentUp;

// 256 * 1024 bytes.
constexpr int32_t COLLISION_SCRATCH_SIZE = 262144;

// Creating the arena also frees every module's skeletal models: lists built
// against the previous one must not outlive it. An arena that already exists
// is kept, and so are the lists.
void R_CreateCollisionScratch() {
    if (collisionScratch) {
        return;
    }
    V2API_FreeModuleModels(VESK_MODULE_ALL);
    collisionScratch = new collisionScratch_t;
    collisionScratch->start = static_cast<uint8_t *>(malloc(COLLISION_SCRATCH_SIZE));
    // R_Error does not return, so the arena is never set up around a null block.
    if (!collisionScratch->start) {
        R_Error(ERR_FATAL, "R_CreateCollisionScratch: out of memory");
    }
    collisionScratch->cursor = collisionScratch->start;
    collisionScratch->size = COLLISION_SCRATCH_SIZE;
}

void R_FreeCollisionScratch() {
    if (collisionScratch) {
        free(collisionScratch->start);
        delete collisionScratch;
        // Cleared so that a second call does nothing and the next R_CreateCollisionScratch builds
        // a new arena.
        collisionScratch = nullptr;
    }
}

}  // namespace

// Records a field's name, byte offset and size, so code can walk the configuration as data without
// knowing the member types.
#define DISPLAY_FIELD(f) {#f, offsetof(displayConfig_t, f), sizeof(displayConfig_t::f)}
const displayConfigField_t displayConfigFields[] = {
    DISPLAY_FIELD(rendererName), DISPLAY_FIELD(vendorName), DISPLAY_FIELD(versionText),
    DISPLAY_FIELD(extensionList), DISPLAY_FIELD(maxTextureDim), DISPLAY_FIELD(textureUnitCount),
    DISPLAY_FIELD(solidCompressedFormat), DISPLAY_FIELD(solidCompressedTexelSize),
    DISPLAY_FIELD(alphaCompressedFormat), DISPLAY_FIELD(alphaCompressedTexelSize), DISPLAY_FIELD(solidFormat),
    DISPLAY_FIELD(solidTexelSize), DISPLAY_FIELD(alphaFormat), DISPLAY_FIELD(alphaTexelSize),
    DISPLAY_FIELD(lightmapFormat), DISPLAY_FIELD(lightmapTexelSize), DISPLAY_FIELD(cinematicFormat),
    DISPLAY_FIELD(cinematicTexelSize), DISPLAY_FIELD(colourBits), DISPLAY_FIELD(depthBits),
    DISPLAY_FIELD(stencilBits), DISPLAY_FIELD(driverKind), DISPLAY_FIELD(hardwareKind),
    DISPLAY_FIELD(hardwareGamma), DISPLAY_FIELD(textureEnvAddAvailable), DISPLAY_FIELD(anisotropyAvailable),
    DISPLAY_FIELD(edgeClampAvailable), DISPLAY_FIELD(videoWidth), DISPLAY_FIELD(videoHeight),
    DISPLAY_FIELD(windowAspect), DISPLAY_FIELD(refreshRate), DISPLAY_FIELD(fullscreen), DISPLAY_FIELD(stereo),
    DISPLAY_FIELD(renderThreadActive),
};
#undef DISPLAY_FIELD
const int displayConfigFieldCount = int(sizeof(displayConfigFields) / sizeof(displayConfigFields[0]));

const displayConfig_t &R_DisplayConfig() {
    return glConfig;
}

bool R_Registered() {
    return registered;
}

collisionScratch_t *R_CollisionScratch() {
    return collisionScratch;
}

bool R_TakeRendererShutdownFlag() {
    // Reads and clears in one atomic step, so a flag raised at the same moment is either returned
    // now or kept for the next call.
    return rendererWentDown.exchange(false);
}

bool R_TakeRendererStartFlag() {
    // Returns true once after a first registration; registering again over a running renderer does
    // not raise the flag.
    return rendererWentUp.exchange(false);
}

// [SECTION] binding

namespace {

// Declared ahead so that the export table can take their addresses before the definitions further
// down.
void RE_StartRegistration(displayConfig_t *out);
void RE_FinishRegistration();
void RE_Shutdown(int32_t destroyWindow);
void RE_GetLightStyle(int32_t style, uint8_t *out);
void RE_SetLightStyle(int32_t style, int32_t rgba);

// The export slot takes a name only, so this adapter supplies 0 as the second argument.
int32_t RE_RegisterModelDefault(const char *name) {
    return RE_RegisterModel(name, 0);
}

// The export passes the orientation as an untyped pointer; it must point to a tagOrientation_t,
// which the cast takes for granted.
int32_t RE_InterpolateTagExport(void *orientation, int32_t model, int32_t startFrame, int32_t endFrame,
                                float fraction, const char *tagName) {
    return R_InterpolateTag(static_cast<tagOrientation_t *>(orientation), model, startFrame, endFrame, fraction,
                            tagName);
}

}  // namespace

rendererExports_t *R_GetRendererInterface(int32_t apiVersion, const rendererImports_t *imports) {
    // Copied before the version check, because the mismatch message itself prints through the
    // imports.
    memcpy(&ri, imports, sizeof(ri));
    exports = rendererExports_t{};
    // A mismatch returns null, but by then the imports are replaced and the export table is empty.
    if (apiVersion != REF_API_VERSION) {
        R_Printf(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, apiVersion);
        return nullptr;
    }
    exports.Shutdown = RE_Shutdown;
    exports.StartRegistration = RE_StartRegistration;
    exports.FinishRegistration = RE_FinishRegistration;
    exports.ResetScene = RE_ResetScene;
    exports.FlushDecals = RE_FlushDecals;
    exports.AddRefEntityToScene = RE_AddRefEntityToScene;
    exports.AddMiniRefEntityToScene = RE_AddMiniRefEntityToScene;
    exports.AddPolyToScene = RE_AddPolyToScene;
    exports.AddDecalToScene = RE_AddDecalToScene;
    exports.SampleLightAtPoint = RE_SampleLightAtPoint;
    exports.AddSceneLight = RE_AddSceneLight;
    exports.AddAdditiveSceneLight = RE_AddAdditiveSceneLight;
    exports.RenderScene = RE_RenderScene;
    exports.ProjectMarkFragments = R_ProjectMarkFragments;
    exports.RegisterModel = RE_RegisterModelDefault;
    exports.RegisterSkin = RE_RegisterSkin;
    exports.InterpolateTag = RE_InterpolateTagExport;
    exports.GetModelBounds = R_GetModelBounds;
    exports.RegisterShaderByName = RE_RegisterShaderByName;
    exports.RegisterShaderNoMipmaps = RE_RegisterShaderNoMipmaps;
    exports.RegisterFontFile = RE_RegisterFontFile;
    exports.FontTextWidth = RE_FontTextWidth;
    exports.FontTextHeight = RE_FontTextHeight;
    exports.DrawText = RE_DrawText;
    exports.DrawTextWithCursor = RE_DrawTextWithCursor;
    exports.RemapShader = R_RemapShader;
    exports.LoadWorld = RE_LoadMainWorld;
    exports.SetWorldVisData = RE_SetSharedVisData;
    exports.GetEntityToken = RE_NextEntityToken;
    exports.inPVS = R_ArePointsInPVS;
    exports.SetVisionMode = RE_SetVisionMode;
    exports.SetDrawColor = RE_SetDrawColor;
    exports.DrawStretchedPic = RE_DrawStretchedPic;
    exports.DrawRotatedPic = RE_DrawRotatedPic;
    exports.DrawRotatedPicCentered = RE_DrawRotatedPicCentered;
    exports.DrawStretchRaw = Draw_StretchRaw;
    exports.UploadCinematicFrame = RE_UploadCinematicFrame;
    exports.BeginFrame = RE_BeginFrame;
    exports.FinishFrame = RE_FinishFrame;
    exports.GetLightStyle = RE_GetLightStyle;
    exports.SetLightStyle = RE_SetLightStyle;
    return &exports;
}

// Only assigns the slots listed here. Others, such as Print, keep what the record held, so the
// caller must fill or zero them itself.
void R_FillHostImports(rendererImports_t *imports) {
    imports->Error = Com_RaiseError;
    imports->Hunk_Alloc = Hunk_Alloc;
    imports->Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    imports->Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    imports->Z_Malloc = Z_Malloc;
    imports->Z_Free = Z_Free;
    // A lambda without captures converts to the plain function pointer that the slot holds; it
    // passes the five arguments on unchanged.
    imports->Cvar_Get = [](const char *name, const char *defaultText, int32_t flags, float rangeMin,
                           float rangeMax) { return Cvar_Get(name, defaultText, flags, rangeMin, rangeMax); };
    imports->Cvar_SetForced = Cvar_SetForced;
    imports->Cvar_CopyTextOf = Cvar_CopyTextOf;
    imports->Cmd_AddCommand = Cmd_AddCommand;
    imports->Cmd_DeleteCommand = Cmd_DeleteCommand;
    imports->Cmd_ArgsJoinedCopy = Cmd_ArgsJoinedCopy;
    imports->Cmd_ArgCount = Cmd_ArgCount;
    imports->Cmd_Arg = Cmd_Arg;
    imports->Cbuf_ExecuteText = Cbuf_ExecuteText;
    imports->FS_FindInPaks = FS_FindInPaks;
    imports->FS_ReadFile = FS_ReadFile;
    imports->FS_FreeFile = FS_FreeFile;
    imports->FS_ListDirectory = FS_ListDirectory;
    imports->FS_ReleaseFileList = FS_ReleaseFileList;
    imports->FS_WriteFile = FS_WriteFile;
    imports->FS_DiskFileExists = FS_DiskFileExists;
    imports->CM_ContentsAtPoint = CM_ContentsAtPoint;
    imports->CM_BoxOutsideFrustum = CM_BoxOutsideFrustum;
    // Slots 17 (patch debug drawing), 25-27 (video playback) and 28-30
    // (terrain landscapes) stay empty until those services exist.
}

// [SECTION] start-up

namespace {

void R_Init() {
    R_Printf(PRINT_ALL, "----- R_Init -----\n");
    // A registration over a running one (a new level) first ends its render
    // thread: the frame buffers it may be reading are about to be replaced.
    if (glConfig.renderThreadActive) {
        // The thread must be idle before it is stopped, so that no list is left half run.
        GLimp_WaitForRenderThreadIdle();
        R_StopRenderThread();
    }
    // Done only after the render thread has ended, since these records are shared with it.
    tr = frontEndState_t{};
    backEnd = backEndContext_t{};
    // tr.visionMode starts at 0, so -1 makes the previous mode differ from it at the start.
    backEnd.previousVisionMode = -1;
    // The shift was zeroed just above, which makes this 1 / 1 = 1.0; a shift of 1 would give 0.5.
    tr.identityLight = 1.0f / float(1 << tr.overbrightBits);
    RB_InitTesselator();
    RB_InstallSky();
    RB_InstallSurfaceSprites();
    RB_InstallMd4Skinning();

    R_BuildWaveTables();
    R_InitNoise();

    // Has to run before the cvar pointers are read, starting with r_maxpolys just below.
    R_RegisterCvarsAndCommands();

    // The cvars can raise the limits but not take them below 800 polygons and 4000 vertices: a
    // setting of 500 gives 800, one of 1000 stays 1000.
    maxPolys = r_maxpolys->integer < 800 ? 800 : r_maxpolys->integer;
    maxPolyVerts = r_maxpolyverts->integer < 4000 ? 4000 : r_maxpolyverts->integer;
    R_InitFrameBuffers();

    // All 64 styles start as opaque white, since the wipe above left them at 0, until
    // RE_SetLightStyle changes them.
    for (uint32_t &style : tr.lightStyles) {
        style = 0xFFFFFFFFu;
    }

    // Runs only when no window exists. A level change keeps the window and its texture limit and
    // rebuilds just the rest.
    if (glConfig.videoWidth == 0) {
        GLimp_Init();
        // Starts at 0 so that a query which writes nothing still leaves a defined value.
        GLint maxTexture = 0;
        dgl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
        glConfig.maxTextureDim = maxTexture > 0 ? maxTexture : 0;
    }
    R_InitRenderThread();

    R_PrintDisplayInfo_f();
    // Makes OpenGL calls, so it has to follow the window; it also resets the state cache before
    // the images are started.
    GL_ApplyInitialState();
    R_StartImages();
    R_StartPictureShaders();
    // Old shader records go before the built-in ones are made. Fonts store shader handles, so
    // R_InitFonts below drops their records in the same start.
    R_ClearShaders();
    R_SetupShaders();
    R_CreateDefaultSkin();
    // Terrain starts here.
    R_InitFonts();
    R_InitModels();
    R_ResetDecals();

    R_CreateCollisionScratch();

    // Takes one pending error from the steps above and only prints it, where GL_CheckErrors would
    // raise a fatal error.
    const GLenum error = dgl.glGetError();
    if (error != GL_NO_ERROR) {
        R_Printf(PRINT_ALL, "glGetError() = 0x%x\n", error);
    }
    R_Printf(PRINT_ALL, "----- finished R_Init -----\n");
}

// [SECTION] registration and shutdown

void RE_StartRegistration(displayConfig_t *out) {
    // The face blocks, the previous world and its traversal marks go.
    R_ClearWorld();
    // Remembered before the mark is set below, to tell a first start from a registration over a
    // running renderer.
    const bool wasRegistered = registered;
    R_Init();
    // Copied after R_Init, which may have opened the window and filled the configuration. The
    // caller gets a snapshot that does not follow later changes.
    memcpy(out, &glConfig, sizeof(*out));
    R_WaitRenderThread();
    R_ResetFlares();
    registered = true;
    RE_ResetScene();
    if (!wasRegistered) {
        rendererWentUp = true;  // the server tells its game module at its next frame
    }
    // Position and size are 0, so the picture covers no pixels.
    RE_DrawStretchedPic(0, 0, 0, 0, 0, 0, 1, 1, nullptr, 0);
}

void RE_FinishRegistration() {
    // Does nothing before a registration or after a shutdown, when there is no render thread to
    // wait for.
    if (registered) {
        R_WaitRenderThread();
    }
}

// Ends the renderer in dependency order: render thread first, then the data it could be reading,
// then the window if asked. Without destroyWindow the window stays and the next R_Init can go on
// using it.
void RE_Shutdown(int32_t destroyWindow) {
    R_Printf(PRINT_ALL, "RE_Shutdown( %i )\n", destroyWindow);
    R_RemoveCommands();
    if (registered) {
        // The thread must finish its work before the world, fonts and images are freed below, or
        // it could read released memory.
        R_WaitRenderThread();
        R_StopRenderThread();
        // With destroyWindow the image registry deletes every texture here.
    }
    R_ClearWorld();
    RE_RegisterModels_DumpNonPure("", 2);
    // Terrain shuts down here.
    R_ShutdownFonts();
    if (destroyWindow) {
        // Textures are deleted while the OpenGL context still exists, so this has to stay ahead of
        // the teardown.
        R_DeleteAllImages();
        GLimp_Teardown();
    }
    registered = false;
    R_FreeFrameBuffers();
    R_ClearPictureShaders();
    // The shader records live on the hunk, which the client clears after a
    // shutdown, and with destroyWindow their images are gone already: none
    // may outlive the renderer. The next registration builds them again.
    R_ClearShaders();
    // With the arena gone, the next start creates a new one and in doing so frees the modules'
    // skeletal models.
    R_FreeCollisionScratch();
    // Raised even if nothing was registered; R_TakeRendererShutdownFlag reports and lowers it.
    rendererWentDown = true;
}

// [SECTION] light styles

void RE_GetLightStyle(int32_t style, uint8_t *out) {
    // Valid styles are 0 to 63. R_Error does not return, so a bad index never reaches the copy.
    if (style < 0 || style >= MAX_LIGHT_STYLES) {
        // A module's bad style ends the game, not the process.
        R_Error(ERR_DROP, "RE_GetLightStyle: %d is out of range", style);
    }
    // Copies the four bytes in memory order R, G, B, A; the caller must provide room for them.
    memcpy(out, &tr.lightStyles[style], 4);
}

void RE_SetLightStyle(int32_t style, int32_t rgba) {
    if (style < 0 || style >= MAX_LIGHT_STYLES) {
        R_Error(ERR_DROP, "RE_SetLightStyle: %d is out of range", style);
    }
    // The cast keeps the bit pattern, so an argument of -1 stores 0xFFFFFFFF, opaque white.
    tr.lightStyles[style] = uint32_t(rgba);
}

}  // namespace

void R_SetRegistered(bool on) {
    // Changes the mark alone: no thread is started or stopped and the start flag is not raised.
    registered = on;
}

// [SECTION] OpenGL state and errors

const char *GL_ErrorName(uint32_t code, char *buffer, int size) {
    // Known codes return fixed strings and leave the buffer untouched. Other codes return the
    // buffer itself, so it must live as long as the result is used.
    switch (code) {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW:
        return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW:
        return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    default:
        // Unknown codes are written in decimal, so 0x506 reads as "1286".
        snprintf(buffer, size_t(size), "%i", int32_t(code));
        return buffer;
    }
}

void GL_CheckErrors() {
    // Read before the cvar is looked at, so the driver's error is taken off even when errors are
    // ignored.
    const GLenum error = dgl.glGetError();
    if (error == GL_NO_ERROR || r_ignoreGLErrors->integer) {
        return;
    }
    // Long enough for any 32-bit number: "-2147483648" needs 11 characters and the terminator.
    char number[16];
    R_Error(ERR_FATAL, "GL_CheckErrors: %s", GL_ErrorName(error, number, sizeof(number)));
}

namespace {

constexpr GLenum TEXTURE_UNIT0 = 0x84C0;  // GL_TEXTURE0_ARB

// Calls the extension without checking it, so callers must first know that dglActiveTextureARB is
// not null. Unit 1 becomes 0x84C1.
void GL_SelectTextureUnit(int32_t unit) {
    dglActiveTextureARB(TEXTURE_UNIT0 + GLenum(unit));
    glState.currentTextureUnit = unit;
}

}  // namespace

// Issues the calls and writes the cache in one go. A changed default needs changing on both sides,
// or the cache will describe a state the driver is not in.
void GL_ApplyInitialState() {
    dgl.glClearDepth(1.0);
    dgl.glCullFace(GL_FRONT);
    dgl.glColor4f(1, 1, 1, 1);
    R_SetTextureMode(r_textureMode->text);
    // Without the multitexture extension there is no second unit to set up. Unit 1 is handled
    // first so that unit 0 is the selected one for the texture calls that follow.
    if (dglActiveTextureARB) {
        GL_SelectTextureUnit(1);
        dgl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // Unit 1 ends with texturing off, while unit 0 has it turned on below.
        dgl.glDisable(GL_TEXTURE_2D);
        GL_SelectTextureUnit(0);
    }
    dgl.glEnable(GL_TEXTURE_2D);
    dgl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    dgl.glShadeModel(GL_SMOOTH);
    dgl.glDepthFunc(GL_LEQUAL);
    dgl.glEnableClientState(GL_VERTEX_ARRAY);
    glState.glStateBits = GLS_DEFAULT;
    glState.texEnv[0] = glState.texEnv[1] = GL_MODULATE;
    // Matches the disabled GL_CULL_FACE below; the glCullFace setting above only takes effect once
    // culling is enabled.
    glState.faceCulling = CT_TWO_SIDED;
    // Texture 0 stands for nothing bound, on both units.
    glState.currentTextures[0] = glState.currentTextures[1] = 0;
    dgl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    dgl.glDepthMask(GL_TRUE);
    dgl.glDisable(GL_DEPTH_TEST);
    dgl.glEnable(GL_SCISSOR_TEST);
    dgl.glDisable(GL_CULL_FACE);
    dgl.glDisable(GL_BLEND);
}

// [SECTION] dedicated server

void R_HostPrint(int32_t level, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    // Text beyond 4095 characters is cut off and still terminated.
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    // The finished text is passed as an argument to "%s", so a percent sign in it is not read as a
    // format again. A level other than these three prints nothing.
    if (level == PRINT_ALL) {
        Com_PrintMessage("%s", text);
    } else if (level == PRINT_DEVELOPER) {
        // The colour code in front marks developer text, as ^3 does for warnings.
        Com_DevPrint("^1%s", text);
    } else if (level == PRINT_WARNING) {
        Com_PrintMessage("^3%s", text);
    }
}

// Starts the parts that work without a window: cvars, shader records, models and the collision
// arena. No OpenGL call is made here, and the thread, image and font steps of R_Init are left out.
void R_InitDedicated(void (*print)(int32_t level, const char *fmt, ...)) {
    tr = frontEndState_t{};
    backEnd = backEndContext_t{};
    // Zeroed first, so slots not assigned below are null and code running on the server must not
    // call them unchecked.
    rendererImports_t imports{};
    // The caller's print function wins; null selects R_HostPrint, which writes to the console.
    imports.Print = print ? print : R_HostPrint;
    imports.Error = Com_RaiseError;
    imports.Hunk_Alloc = Hunk_Alloc;
    imports.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    imports.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    imports.Z_Malloc = Z_Malloc;  // the model-file cache
    imports.Z_Free = Z_Free;
    imports.Cvar_Get = [](const char *name, const char *defaultText, int32_t flags, float rangeMin,
                          float rangeMax) { return Cvar_Get(name, defaultText, flags, rangeMin, rangeMax); };
    imports.Cvar_SetForced = Cvar_SetForced;
    imports.Cvar_CopyTextOf = Cvar_CopyTextOf;
    imports.FS_FindInPaks = FS_FindInPaks;
    imports.FS_ReadFile = FS_ReadFile;
    imports.FS_FreeFile = FS_FreeFile;
    imports.FS_ListDirectory = FS_ListDirectory;
    imports.FS_ReleaseFileList = FS_ReleaseFileList;
    imports.FS_WriteFile = FS_WriteFile;
    imports.FS_DiskFileExists = FS_DiskFileExists;
    // Must come before the calls below, which reach the host through ri. It replaces the whole
    // table, including anything bound earlier.
    ri = imports;
    R_RegisterCvarsAndCommands();  // slot 11 is empty: cvars only
    R_ClearShaders();
    R_SetupShaders();  // the two built-in shaders and the script index
    R_InitModels();  // skeletal models load on the server too
    R_CreateCollisionScratch();
}
