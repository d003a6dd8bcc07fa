// The renderer's boundary: the two function tables the client exchanges with
// it for interface version 8, and the few functions other subsystems call
// directly.
#pragma once

#include "core/shared.h"
#include "core/zone.h"
#include "modules/render_shared.h"
#include "renderer/tr_display.h"

struct consoleVar_t;
struct cmPlane_t;

constexpr int REF_API_VERSION = 8;

// 33 services owned by the client. The renderer keeps a byte-for-byte copy
// made when it is bound and calls only through that copy. An empty slot is
// a service the host does not offer (a dedicated server fills few).
struct rendererImports_t {
    void (*Print)(int32_t level, const char *fmt, ...);        // 0: 0 plain, 1 developer, 2 warning
    void (*Error)(int32_t level, const char *fmt, ...);        // 1: never returns
    int32_t (*Milliseconds)();                                 // 2
    void *(*Hunk_Alloc)(int32_t size, int32_t preference);      // 3
    void *(*Hunk_AllocateTempMemory)(int32_t size);             // 4
    void (*Hunk_FreeTempMemory)(void *block);                   // 5
    void *(*Z_Malloc)(int32_t size, zoneTag_t tag, bool zeroFill);  // 6
    void (*Z_Free)(void *block);                                // 7
    consoleVar_t *(*Cvar_Get)(const char *name, const char *defaultText, int32_t flags, float rangeMin,
                              float rangeMax);                  // 8
    consoleVar_t *(*Cvar_SetForced)(const char *name, const char *text);  // 9
    void (*Cvar_CopyTextOf)(const char *name, char *buffer, int size);   // 10
    void (*Cmd_AddCommand)(const char *name, void (*handler)());          // 11
    void (*Cmd_DeleteCommand)(const char *name);                          // 12
    void (*Cmd_ArgsJoinedCopy)(char *buffer, int size);                   // 13
    int32_t (*Cmd_ArgCount)();                                            // 14
    const char *(*Cmd_Arg)(unsigned index);                               // 15
    void (*Cbuf_ExecuteText)(int32_t when, const char *text);             // 16
    void (*CM_DrawDebugSurface)(void (*drawPoly)(int32_t colour, int32_t pointCount, float *points));  // 17
    int (*FS_FindInPaks)(const char *name, int32_t *pureChecksum);        // 18
    int32_t (*FS_ReadFile)(const char *name, void **buffer);              // 19
    void (*FS_FreeFile)(void *buffer);                                    // 20
    char **(*FS_ListDirectory)(const char *path, const char *extension, int *count);  // 21
    void (*FS_ReleaseFileList)(char **list);                              // 22
    void (*FS_WriteFile)(const char *name, const void *buffer, int length);  // 23
    int (*FS_DiskFileExists)(const char *name);                           // 24
    void *CIN_UploadFrame;  // 25-27: video playback, typed by its own interface
    void *CIN_Play;
    void *CIN_Advance;
    void *(*CM_AddTerrain)(const char *info, int32_t flag);               // 28
    void (*CM_DropTerrainRef)(int32_t landscapeId);                       // 29
    void (*CM_ForEachTerrainPatch)(void *landscape, void (*callback)(void *patch, void *user), void *user);  // 30
    int32_t (*CM_ContentsAtPoint)(const vec3_t point, int32_t clipModel); // 31
    bool (*CM_BoxOutsideFrustum)(const cmPlane_t *sides, const vec3_t mins, const vec3_t maxs);  // 32
};
static_assert(sizeof(rendererImports_t) == 33 * sizeof(void *), "33 import slots");

// The renderer's 41 functions, in slot order. A slot whose function belongs to
// a part of the renderer that is not built yet stays empty (null).
struct rendererExports_t {
    void (*Shutdown)(int32_t destroyWindow);                    // 0
    void (*StartRegistration)(displayConfig_t *out);            // 1
    int32_t (*RegisterModel)(const char *name);                 // 2
    int32_t (*RegisterSkin)(const char *name);                  // 3
    int32_t (*RegisterShaderByName)(const char *name);          // 4
    int32_t (*RegisterShaderNoMipmaps)(const char *name);       // 5
    void (*LoadWorld)(const char *name);                        // 6
    void (*SetWorldVisData)(const uint8_t *rows);               // 7
    void (*FinishRegistration)();                               // 8
    void (*ResetScene)();                                       // 9
    void (*FlushDecals)();                                      // 10
    void (*AddRefEntityToScene)(const renderEntity_t *entity);  // 11
    void (*AddMiniRefEntityToScene)(const miniRefEntity_t *entity);  // 12: null closes a group
    void (*AddPolyToScene)(int32_t shader, int32_t numVerts, const polyVertex_t *verts, int32_t numPolys);  // 13
    void (*AddDecalToScene)(int32_t shader, const float *origin, const float *direction, float orientation,
                            float r, float g, float b, float a, int32_t alphaFade, float radius,
                            int32_t temporary);                 // 14
    int32_t (*SampleLightAtPoint)(const float *point, float *ambient, float *directed, float *direction);  // 15
    void (*AddSceneLight)(const float *origin, float intensity, float r, float g, float b);  // 16
    void (*AddAdditiveSceneLight)(const float *origin, float intensity, float r, float g, float b);  // 17
    void (*RenderScene)(const sceneView_t *view);               // 18
    void (*SetVisionMode)(int32_t mode, int32_t immediate, float value1, float value2);  // 19
    void (*SetDrawColor)(const float *rgba);                    // 20
    void (*DrawStretchedPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                             const float *rgba, int32_t shader);  // 21
    void (*DrawRotatedPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           float angle, int32_t shader);        // 22
    void (*DrawRotatedPicCentered)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                   float angle, int32_t shader);  // 23
    void (*DrawStretchRaw)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t columns, int32_t rows,
                           const uint8_t *data, int32_t client, int32_t dirty);  // 24
    void (*UploadCinematicFrame)(int32_t w, int32_t h, int32_t columns, int32_t rows, const uint8_t *data,
                                 int32_t client, int32_t dirty);  // 25
    void (*BeginFrame)(int32_t stereoFrame);                    // 26
    void (*FinishFrame)(int32_t *frontEndMsec, int32_t *backEndMsec);  // 27
    int32_t (*ProjectMarkFragments)(int32_t numPoints, const vec3_t *points, const float *projection,
                                    int32_t maxPoints, vec3_t *pointBuffer, int32_t maxFragments,
                                    markFragment_t *fragmentBuffer);  // 28
    int32_t (*InterpolateTag)(void *orientation, int32_t model, int32_t startFrame, int32_t endFrame,
                              float fraction, const char *tagName);  // 29
    void (*GetModelBounds)(int32_t model, float *mins, float *maxs);  // 30
    int32_t (*RegisterFontFile)(const char *name);              // 31
    int32_t (*FontTextWidth)(const char *text, int32_t font, float scale, int32_t limit);  // 32
    int32_t (*FontTextHeight)(int32_t font, float scale);      // 33
    void (*DrawText)(int32_t x, int32_t y, int32_t font, float scale, const float *colour, const char *text,
                     int32_t limit, int32_t style);             // 34
    void (*DrawTextWithCursor)(int32_t x, int32_t y, int32_t font, float scale, const float *colour,
                               const char *text, int32_t limit, int32_t style, int32_t cursorPosition,
                               int32_t cursorChar);             // 35
    void (*RemapShader)(const char *oldName, const char *newName, const char *timeOffset);  // 36
    int32_t (*GetEntityToken)(char *buffer, int32_t size);      // 37
    int32_t (*inPVS)(const float *p1, const float *p2);         // 38
    void (*GetLightStyle)(int32_t style, uint8_t *out);         // 39
    void (*SetLightStyle)(int32_t style, int32_t rgba);         // 40
};
static_assert(sizeof(rendererExports_t) == 41 * sizeof(void *), "41 export slots");

// Binds the renderer: copies the 33 imports and returns the filled exports, or
// null (after a message) when apiVersion is not 8.
rendererExports_t *R_GetRendererInterface(int32_t apiVersion, const rendererImports_t *imports);

// Fills the import slots that the host's own services serve (everything but
// the client's print and clock in slots 0 and 2, and the services that do not
// exist in this build: patch debug drawing, video playback, terrain).
void R_FillHostImports(rendererImports_t *imports);

// The host's print for import slot 0: level 0 as it stands, 1 with "^1" and
// only in developer mode, 2 with "^3" (a warning); other levels print nothing.
void R_HostPrint(int32_t level, const char *fmt, ...) DZ_PRINTF(2, 3);

// The renderer's reduced start on a dedicated server, run by the server's map
// start: its cvars (no commands), the collision scratch arena, no OpenGL.
// `print` is the server's print service (R_HostPrint when none is given).
void R_InitDedicated(void (*print)(int32_t level, const char *fmt, ...) = nullptr);

// Registers the renderer's cvars and, when the command import is set, its
// commands (R_Init and the dedicated start call it).
void R_RegisterCvarsAndCommands();

// The skeletal ray-collision scratch arena: one heap block of 262144 bytes,
// created by R_Init or the dedicated start when none exists, kept across
// registrations, freed by RE_Shutdown.
struct collisionScratch_t {
    uint8_t *start;
    uint8_t *cursor;
    int32_t size;
};
collisionScratch_t *R_CollisionScratch();

// The renderer-shutdown flag RE_Shutdown raises for the server: true once
// after each shutdown (reading clears it). The server frame tells the
// server-game module that renderer handles went stale.
bool R_TakeRendererShutdownFlag();
// Its counterpart: true once after each registration that started the
// renderer, so that the server frame tells the module new handles are due.
bool R_TakeRendererStartFlag();

// The renderer's copy of the display configuration.
const displayConfig_t &R_DisplayConfig();
// True between RE_StartRegistration and RE_Shutdown.
bool R_Registered();

// The media level: the stamp that images, cached model files and sounds
// record when a level uses them. 0 at process start.
int32_t RE_RegisterMedia_GetLevel();
// The media level's step at the end of the model-file cache dump that every
// map start and the renderer's shutdown run: a map name that differs (without
// regard to case) from the last one begins a new level.
void R_AdvanceMediaLevel(const char *mapName);
// Puts the media level at a given stamp (tests of the level purges).
void RE_RegisterMedia_SetLevel(int32_t level);

// The picture shader for a built-in name ("*white", "<default>") while the
// shader registry is not built; 0 when unknown.
int32_t R_FindPictureShader(const char *name);
