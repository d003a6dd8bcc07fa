// The OpenGL binding layer: the renderer never links against OpenGL. The
// driver library that r_glDriver names is opened at run time and every GL 1.1
// entry point is reached through a table of pointers filled from it.
//
// Each entry point has a driver pointer (`dglDriver`, what the library
// exports) and an active pointer (`dgl`, through which all renderer code
// calls). The call log points every active pointer at a wrapper that writes
// one line per call into "gl.log" and then calls the driver pointer.
#pragma once

#include "core/shared.h"

#include <GL/gl.h>

struct dglTable_t {
#define DGL_ENTRY(ret, name, params, args) ret (*name) params;
#include "renderer/gl/gl_entry_points.h"
#undef DGL_ENTRY
};

constexpr int DGL_ENTRY_COUNT = 336;
static_assert(sizeof(dglTable_t) == DGL_ENTRY_COUNT * sizeof(void *), "one pointer per GL 1.1 entry point");

// Active pointers: every GL call of the renderer goes through these.
extern dglTable_t dgl;
// What the loaded library exports; kept after an unload until the next load.
extern dglTable_t dglDriver;

// The window-system entry points resolved from the same library (the GLX
// counterparts of the Windows ones). Never logged; null when unresolved.
struct dglWindowSystem_t {
    void *(*getProcAddress)(const GLubyte *name);            // glXGetProcAddressARB
    void *(*getCurrentContext)();                             // glXGetCurrentContext
    void **(*getFBConfigs)(void *display, int screen, int *count);      // glXGetFBConfigs
    int (*getFBConfigAttrib)(void *display, void *config, int attribute, int *value);  // glXGetFBConfigAttrib
    int (*makeCurrent)(void *display, unsigned long drawable, void *context);           // glXMakeCurrent
};
extern dglWindowSystem_t dglSystem;

// The extension entry points, beside the table. DGL_Load clears them; the
// window bring-up sets the ones the driver offers and the renderer decides
// by them whether an extension is in use.
extern void (*dglSwapIntervalEXT)(int interval);
extern void (*dglMultiTexCoord2fARB)(GLenum texture, GLfloat s, GLfloat t);
extern void (*dglActiveTextureARB)(GLenum texture);
extern void (*dglClientActiveTextureARB)(GLenum texture);
extern void (*dglLockArraysEXT)(GLint first, GLsizei count);
extern void (*dglUnlockArraysEXT)();
extern void (*dglPointParameterfEXT)(GLenum pname, GLfloat param);
extern void (*dglPointParameterfvEXT)(GLenum pname, const GLfloat *params);
extern int (*dglGetDeviceGammaRamp3DFX)(void *ramp);
extern int (*dglSetDeviceGammaRamp3DFX)(void *ramp);

// The library file a driver name stands for, or false when the name is
// refused: "opengl32" is the system's "libGL.so.1"; a name holding '/' must
// be an absolute path to an existing file; any other name goes to the
// system's library search as it stands.
bool DGL_DriverPath(const char *name, char *path, int size);

// Opens the driver (name already lower case), resolves every entry point,
// clears the extension pointers and applies the call-log switch with
// r_logFile. False (after its messages) when the library does not load.
bool DGL_Load(const char *name);
// Frees the library; clears the handle, every active pointer and every
// window-system pointer. The driver pointers keep their values.
void DGL_Unload();
// True while a driver is loaded.
bool DGL_Loaded();

// The call-log switch, applied once per frame with r_logFile: a request of N
// logs N frame ends' worth of calls, counting r_logFile down to 0.
void DGL_SetCallLogging(int32_t request);
// True while the log file is open.
bool DGL_LogFileOpen();
// Closes the log file without its closing line and without touching the switch.
void DGL_CloseLogFile();
// Writes text into the log file while it is open (no newline added).
void GLimp_WriteLogComment(const char *text);

// The test seam: with a lookup set, DGL_Load resolves every name through it
// instead of opening a library (nullptr goes back to real libraries).
void DGL_UseTestDriver(void *(*lookup)(const char *name));
bool DGL_UsingTestDriver();

// Names of the log's argument texts ("0x%x" for values outside the tables).
const char *DGL_PrimitiveName(GLenum mode);
