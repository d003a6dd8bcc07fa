// The window layer's own types and steps, shared with its tests.
#pragma once

#include "core/shared.h"

struct SDL_Window;
#include <SDL_video.h>

// A framebuffer format as the choice sees it (the fields of the Windows pixel
// format descriptor that the choice reads, and the channel sizes the window
// is created with).
struct glwPixelFormat_t {
    int32_t flags;      // PFD_* below
    int32_t pixelType;  // PFD_TYPE_RGBA or PFD_TYPE_COLORINDEX
    int32_t colourBits;
    int32_t redBits, greenBits, blueBits, alphaBits;
    int32_t depthBits;
    int32_t stencilBits;
};

enum glwPixelFormatFlags_t : int32_t {
    PFD_DOUBLEBUFFER = 0x1,
    PFD_STEREO = 0x2,
    PFD_DRAW_TO_WINDOW = 0x4,
    PFD_SUPPORT_OPENGL = 0x20,
    PFD_GENERIC_FORMAT = 0x40,       // a software format
    PFD_GENERIC_ACCELERATED = 0x1000,
};
enum glwPixelType_t : int32_t { PFD_TYPE_RGBA = 0, PFD_TYPE_COLORINDEX = 1 };

constexpr int GLW_MAX_PFDS = 256;

// Results of GLW_ApplyVideoMode and GLW_SetPixelFormatAndContext.
enum glwModeResult_t { GLW_MODE_OK = 0, GLW_MODE_NO_FULLSCREEN = 1, GLW_MODE_INVALID = 2 };
enum glwPfdResult_t { GLW_PFD_OK = 0, GLW_PFD_NONE = 1, GLW_PFD_FAILED_HARD = 2 };

// Fills a request: draw-to-window, OpenGL, double buffer, stereo when asked
// (which sets the display configuration's stereo flag), RGBA, the given bits.
void GLW_FillPixelFormatRequest(glwPixelFormat_t *request, int32_t colourBits, int32_t depthBits,
                                int32_t stencilBits, bool stereo);
// Chooses among formats 1..count; the request is replaced by the chosen one.
// Returns its index, or 0 when none is acceptable.
int GLW_ChoosePFD(const glwPixelFormat_t *formats, int count, glwPixelFormat_t *request);
// The X server's framebuffer configurations as formats; 0 when the driver or
// the display cannot list them. Counts beyond max are counted, not described.
int GLW_DescribePixelFormats(glwPixelFormat_t *out, int max);
int GLW_SetPixelFormatAndContext(glwPixelFormat_t *request);
bool GLW_CreateWindow(const char *name, int32_t width, int32_t height, int32_t colourBits, bool fullscreen,
                      const SDL_DisplayMode *displayMode);

// The game window while it exists.
SDL_Window *GLimp_Window();
// Sets the hardware gamma ramp; false when the hardware gamma is not in use.
bool GLimp_ApplyGammaRamp(const uint16_t ramp[3][256]);
