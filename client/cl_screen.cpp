// The screen refresh: one frame of the client drawn in the order its
// connection state asks for (user interface, client game, video, console),
// the 2D routines on a virtual 640x480 screen scaled to the real one, and the
// debug graph.
//
// A module that asks for a redraw while the frame is being drawn gets one
// nested frame; a call nested deeper returns at once.
//
// [SECTION] virtual screen and 2D drawing
// [SECTION] debug graph
// [SECTION] frame
#include "client/cl_local.h"

#include "core/common.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "sound/snd_public.h"
#include "vm/vm.h"

#include <cstdio>
#include <cstring>

namespace {

bool screenReady;
int32_t updatesInProgress;

struct graphSample_t {
    float value;
    int32_t colour;
};
graphSample_t graphSamples[SCR_GRAPH_SAMPLES];
int32_t graphCount;

float SCR_HorizontalScale() {
    return float(cls.displayConfig.videoWidth) * 0.0015625f;
}

float SCR_VerticalScale() {
    return float(cls.displayConfig.videoHeight) / 480.0f;
}

// One glyph of the character set, in screen pixels.
void SCR_StretchGlyph(float x, float y, float w, float h, int32_t character) {
    const float column = float(character & 15) * 0.0625f;
    const float row = float((character >> 4) & 15) * 0.0625f;
    re.DrawStretchedPic(x, y, w, h, column, row, column + 0.0625f, row + 0.0625f, nullptr, cls.charSetShader);
}

// A colour code inside a text: table entry (code & 7) with the text's alpha,
// unless the text's own colour is forced.
void SCR_TakeColourCode(char code, const float *colour, int32_t forceColour) {
    if (forceColour) {
        return;
    }
    float switched[4];
    memcpy(switched, conColourTable[code & 7], sizeof switched);
    switched[3] = colour[3];
    re.SetDrawColor(switched);
}

}  // namespace

// [SECTION] virtual screen and 2D drawing

void SCR_RegisterCvars() {
    Cvar_Get("timegraph", "0", CVAR_CHEAT);
    Cvar_Get("debuggraph", "0", CVAR_CHEAT);
    Cvar_Get("graphheight", "32", CVAR_CHEAT);
    Cvar_Get("graphscale", "1", CVAR_CHEAT);
    Cvar_Get("graphshift", "0", CVAR_CHEAT);
    screenReady = true;
}

void SCR_ScaleFrom640x480(float *x, float *y, float *w, float *h) {
    const float horizontal = SCR_HorizontalScale();
    const float vertical = SCR_VerticalScale();
    if (x) {
        *x *= horizontal;
    }
    if (y) {
        *y *= vertical;
    }
    if (w) {
        *w *= horizontal;
    }
    if (h) {
        *h *= vertical;
    }
}

void SCR_FillBox(float x, float y, float w, float h, const float *colour) {
    re.SetDrawColor(colour);
    SCR_ScaleFrom640x480(&x, &y, &w, &h);
    re.DrawStretchedPic(x, y, w, h, 0, 0, 0, 0, nullptr, cls.whiteShader);
    re.SetDrawColor(nullptr);
}

void SCR_DrawShaderBox(float x, float y, float w, float h, int32_t shader) {
    SCR_ScaleFrom640x480(&x, &y, &w, &h);
    re.DrawStretchedPic(x, y, w, h, 0, 0, 1, 1, nullptr, shader);
}

void SCR_DrawShaderByName(float x, float y, float w, float h, const char *name) {
    SCR_DrawShaderBox(x, y, w, h, re.RegisterShaderByName ? re.RegisterShaderByName(name) : 0);
}

void SCR_DrawGlyph(float x, float y, float size, int32_t character) {
    character &= 255;
    if (character == ' ' || y < -size) {
        return;
    }
    float w = size;
    float h = size;
    SCR_ScaleFrom640x480(&x, &y, &w, &h);
    SCR_StretchGlyph(x, y, w, h, character);
}

void SCR_DrawPixelGlyph(int32_t x, int32_t y, int32_t character) {
    character &= 255;
    if (character == ' ' || y < -16) {
        return;
    }
    SCR_StretchGlyph(float(x), float(y), 8, 16, character);
}

void SCR_DrawOutlinedText(float x, float y, float size, const char *text, const float *colour, int32_t forceColour) {
    static const float offsets[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const float black[4] = {0, 0, 0, colour[3]};
    re.SetDrawColor(black);
    for (const auto &offset : offsets) {
        float xx = x;
        for (const char *p = text; *p; ++p) {
            if (Util_IsColorCode(p)) {
                ++p;
                continue;
            }
            SCR_DrawGlyph(xx + offset[0], y + offset[1], size, static_cast<unsigned char>(*p));
            xx += size;
        }
    }
    re.SetDrawColor(colour);
    float xx = x;
    for (const char *p = text; *p; ++p) {
        if (Util_IsColorCode(p)) {
            SCR_TakeColourCode(p[1], colour, forceColour);
            ++p;
            continue;
        }
        SCR_DrawGlyph(xx, y, size, static_cast<unsigned char>(*p));
        xx += size;
    }
    re.SetDrawColor(nullptr);
}

void SCR_DrawLargeText(float x, float y, const char *text, float alpha) {
    const float colour[4] = {1, 1, 1, alpha};
    SCR_DrawOutlinedText(x, y, 12, text, colour, 0);
}

void SCR_DrawLargeTextColored(float x, float y, const char *text, const float *colour) {
    SCR_DrawOutlinedText(x, y, 12, text, colour, 1);
}

void SCR_DrawPixelText(int32_t x, int32_t y, const char *text, const float *colour, int32_t forceColour) {
    re.SetDrawColor(colour);
    int32_t xx = x;
    for (const char *p = text; *p; ++p) {
        if (Util_IsColorCode(p)) {
            SCR_TakeColourCode(p[1], colour, forceColour);
            ++p;
            continue;
        }
        SCR_DrawPixelGlyph(xx, y, static_cast<unsigned char>(*p));
        xx += 8;
    }
    re.SetDrawColor(nullptr);
}

// [SECTION] debug graph

void SCR_AddGraphSample(float value, int32_t colour) {
    graphSamples[graphCount & (SCR_GRAPH_SAMPLES - 1)] = graphSample_t{value, colour};
    graphCount++;
}

int32_t SCR_GraphSampleCount() {
    return graphCount;
}

float SCR_NewestGraphSample() {
    return graphSamples[(graphCount - 1) & (SCR_GRAPH_SAMPLES - 1)].value;
}

namespace {

void SCR_DrawDebugGraph() {
    const int32_t w = cls.displayConfig.videoWidth;
    const int32_t h = cls.displayConfig.videoHeight;
    int32_t g = Cvar_IntOf("graphheight");
    if (g < 1) {
        g = 1;  // the modulo below needs a positive height
    }
    re.SetDrawColor(conColourTable[0]);
    re.DrawStretchedPic(0, float(h - g), float(w), float(g), 0, 0, 0, 0, nullptr, cls.whiteShader);
    re.SetDrawColor(nullptr);
    const float scale = Cvar_ValueOf("graphscale");
    const float shift = Cvar_ValueOf("graphshift");
    for (int32_t i = 0; i < w; ++i) {
        float v = graphSamples[(graphCount - i - 1) & (SCR_GRAPH_SAMPLES - 1)].value * scale + shift;
        if (v < 0) {
            v += float(g) * (1.0f + float(int32_t(-v / float(g))));
        }
        const int32_t bar = int32_t(v) % g;
        re.DrawStretchedPic(float(w - i - 1), float(h - bar), 1, float(bar), 0, 0, 0, 0, nullptr, cls.whiteShader);
    }
}

// The client-game module's view of the frame.
// While a demo other than a single-player one records: its name and size.
void SCR_DrawRecordingBanner() {
    if (!clc.demoRecording || clc.spDemoRecording) {
        return;
    }
    char text[128];
    snprintf(text, sizeof text, "RECORDING %s: %ik", clc.demoName, FS_Tell(clc.demoFile) / 1024);
    static const float white[4] = {1, 1, 1, 1};
    SCR_DrawOutlinedText(float((80 - int(strlen(text))) * 4), 20, 8, text, white, 1);
}

}  // namespace

// [SECTION] frame

namespace {

// Black over the whole screen: only a world view clears the frame itself, so
// a frame without one starts from black, and what the menus and the console
// do not cover (their slide, the sides of a wide screen) shows no old pixels.
void SCR_ClearWholeScreen() {
    re.SetDrawColor(conColourTable[0]);
    re.DrawStretchedPic(0, 0, float(cls.displayConfig.videoWidth), float(cls.displayConfig.videoHeight), 0, 0, 0,
                        0, nullptr, cls.whiteShader);
    re.SetDrawColor(nullptr);
}

}  // namespace

void SCR_DrawScreenField(int32_t stereoFrame, int32_t uiOnly) {
    re.BeginFrame(stereoFrame);
    // In a level the game's view is the world's, unless the menu hides it (below).
    if (cls.state != CA_ACTIVE || uiOnly || !uivm) {
        SCR_ClearWholeScreen();
    }
    if (!uivm) {
        Com_DevPrint("draw screen without UI loaded\n");
        return;
    }
    if (uiOnly) {
        VM_Call(uivm, 5, cls.realTime);
        VM_Call(uivm, 12);
        return;
    }
    if (VM_Call(uivm, 6)) {
        if (cls.state == CA_ACTIVE) {
            SCR_ClearWholeScreen();  // a full-screen menu hides the game's view
        }
    } else {
        switch (cls.state) {
        case CA_DISCONNECTED:
            S_StopAllChannels();
            VM_Call(uivm, 7, 1);  // the main menu
            break;
        case CA_CONNECTING:
        case CA_CHALLENGING:
        case CA_CONNECTED:
            VM_Call(uivm, 5, cls.realTime);
            VM_Call(uivm, 9, 0);  // the connection screen on its own
            break;
        case CA_LOADING:
        case CA_PRIMED:
            CL_DrawCGameFrame(stereoFrame);
            VM_Call(uivm, 5, cls.realTime);
            VM_Call(uivm, 9, 1);  // the connection screen over the loading view
            break;
        case CA_ACTIVE:
            CL_DrawCGameFrame(stereoFrame);
            SCR_DrawRecordingBanner();
            break;
        case CA_CINEMATIC:
            CL_DrawFullScreenVideo();
            break;
        default:
            Com_RaiseError(ERR_FATAL, "SCR_DrawScreenField: bad cls.state");
        }
    }
    if (cls.keyCatchers & KEYCATCH_UI) {
        VM_Call(uivm, 5, cls.realTime);  // the menus over the game
    }
    Con_DrawFrame();
    if (Cvar_IntOf("debuggraph") || Cvar_IntOf("timegraph") || Cvar_IntOf("cl_debugMove")) {
        SCR_DrawDebugGraph();
    }
}

void SCR_UpdateScreen(int32_t uiOnly) {
    // Nothing before the screen cvars exist, nor while the renderer is not
    // started or lacks the frame and 2D calls.
    if (!screenReady || !cls.rendererStarted || !re.BeginFrame || !re.FinishFrame || !re.SetDrawColor ||
        !re.DrawStretchedPic) {
        return;
    }
    if (updatesInProgress > 1) {
        return;  // a redraw asked for inside the nested frame
    }
    // Counted down on every way out, a drop error from inside the drawing too.
    struct updateCount_t {
        updateCount_t() { ++updatesInProgress; }
        ~updateCount_t() { --updatesInProgress; }
    } counting;
    if (cls.displayConfig.stereo) {
        SCR_DrawScreenField(1, uiOnly);
        SCR_DrawScreenField(2, uiOnly);
    } else {
        SCR_DrawScreenField(0, uiOnly);
    }
    if (Cvar_IntOf("com_speeds")) {
        static int32_t frontEndMsec;
        static int32_t backEndMsec;
        re.FinishFrame(&frontEndMsec, &backEndMsec);
    } else {
        re.FinishFrame(nullptr, nullptr);
    }
}
