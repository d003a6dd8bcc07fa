// Flares: after a view's surfaces are drawn, each flare surface of the list
// is projected, its depth compared with the depth buffer at its centre, and a
// glow quad drawn additively over it. A flare fades in while its centre is
// visible and out while it is hidden, at r_flareFade per second; r_flares 0
// draws none. The switches are the back end's copy, taken when the list was
// handed over. The list of known flares is emptied at every registration.
//
// [SECTION] flare list
// [SECTION] drawing
#include "renderer/scene/tr_scene.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstring>

namespace {

// [SECTION] flare list

constexpr int32_t MAX_FLARES = 128;
constexpr int32_t SF_FLARE_TYPE = 10;

// The surface record of a world flare.
struct flareSurfaceRecord_t {
    int32_t surfaceType;
    float origin[3];
    float normal[3];
    float colour[3];
};

struct flare_t {
    const int32_t *surface;
    int32_t isPortal;  // a flare seen in a portal view fades on its own
    int32_t lastFrame;
    float intensity;   // 0..1
};

flare_t flares[MAX_FLARES];
int32_t numFlares;

flare_t *R_FlareFor(const int32_t *surface, int32_t isPortal) {
    for (int32_t i = 0; i < numFlares; ++i) {
        if (flares[i].surface == surface && flares[i].isPortal == isPortal) {
            return &flares[i];
        }
    }
    if (numFlares >= MAX_FLARES) {
        // Reuse the one seen longest ago.
        flare_t *oldest = &flares[0];
        for (flare_t &f : flares) {
            if (f.lastFrame < oldest->lastFrame) {
                oldest = &f;
            }
        }
        *oldest = flare_t{surface, isPortal, 0, 0};
        return oldest;
    }
    flares[numFlares] = flare_t{surface, isPortal, 0, 0};
    return &flares[numFlares++];
}

}  // namespace

void R_ResetFlares() {
    memset(flares, 0, sizeof(flares));
    numFlares = 0;
}

// [SECTION] drawing

namespace {

enum flareSight_t { FLARE_OFF_SCREEN, FLARE_HIDDEN, FLARE_VISIBLE };

// Depth test of one flare: its window position and whether its centre is in
// front of what the buffer holds there.
flareSight_t R_FlareSight(const flareSurfaceRecord_t &flare, float window[2]) {
    const viewParams_t &view = backEnd.view;
    float eye[4], clip[4], normalized[4];
    R_ModelToClip(flare.origin, view.world.modelMatrix, view.projectionMatrix, eye, clip);
    if (clip[3] <= 0) {
        return FLARE_OFF_SCREEN;
    }
    for (int i = 0; i < 3; ++i) {
        if (clip[i] < -clip[3] || clip[i] > clip[3]) {
            return FLARE_OFF_SCREEN;
        }
    }
    R_ClipToScreen(clip, view, normalized, window);
    if (window[0] < 0 || window[1] < 0 || window[0] >= float(view.viewportWidth) ||
        window[1] >= float(view.viewportHeight)) {
        return FLARE_OFF_SCREEN;
    }
    // Facing: a flare is seen only from its front side.
    vec3_t toViewer;
    Util_VectorSub(view.orientation.origin, flare.origin, toViewer);
    if (Util_VectorDot(toViewer, flare.normal) < 0 && Util_VectorLengthSquared(flare.normal) > 0) {
        return FLARE_HIDDEN;
    }
    ++backEnd.pc.flareTests;
    float depth = 1.0f;
    dgl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    dgl.glReadPixels(view.viewportX + int(window[0]), view.viewportY + int(window[1]), 1, 1, GL_DEPTH_COMPONENT,
                     GL_FLOAT, &depth);
    return normalized[2] <= depth + 0.0005f ? FLARE_VISIBLE : FLARE_HIDDEN;
}

void R_DrawFlareQuad(const flareSurfaceRecord_t &flare, const float window[2], float intensity) {
    const viewParams_t &view = backEnd.view;
    const float size = backEnd.settings.flareSize * float(view.viewportWidth) / 640.0f;
    const float x = float(view.viewportX) + window[0];
    const float y = float(view.viewportY) + window[1];
    dgl.glColor3f(flare.colour[0] * intensity, flare.colour[1] * intensity, flare.colour[2] * intensity);
    dgl.glBegin(GL_QUADS);
    dgl.glTexCoord2f(0, 0);
    dgl.glVertex2f(x - size, y - size);
    dgl.glTexCoord2f(1, 0);
    dgl.glVertex2f(x + size, y - size);
    dgl.glTexCoord2f(1, 1);
    dgl.glVertex2f(x + size, y + size);
    dgl.glTexCoord2f(0, 1);
    dgl.glVertex2f(x - size, y + size);
    dgl.glEnd();
}

}  // namespace

void RB_DrawFlares(const drawSurface_t *surfaces, int32_t count) {
    if (!backEnd.settings.flares || !surfaces) {
        return;
    }
    const viewParams_t &view = backEnd.view;
    const float fadeStep = backEnd.settings.flareFade * float(backEnd.scene.frameTime) * 0.001f;
    bool projectionSet = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t *surface = surfaces[i].surface;
        if (!surface || *surface != SF_FLARE_TYPE) {
            continue;
        }
        const auto &record = *reinterpret_cast<const flareSurfaceRecord_t *>(surface);
        ++backEnd.pc.flareAdds;
        flare_t *flare = R_FlareFor(surface, view.isPortal);
        float window[2] = {0, 0};
        const flareSight_t sight = R_FlareSight(record, window);
        const bool visible = sight == FLARE_VISIBLE;
        // A flare not seen for a frame starts from nothing again.
        if (flare->lastFrame != backEnd.frameCount - 1 && flare->lastFrame != backEnd.frameCount) {
            flare->intensity = 0;
        }
        flare->lastFrame = backEnd.frameCount;
        const float target = visible ? 1.0f : 0.0f;
        const float step = fadeStep > 0 ? fadeStep : 1.0f;
        if (flare->intensity < target) {
            flare->intensity = fminf(target, flare->intensity + step);
        } else {
            flare->intensity = fmaxf(target, flare->intensity - step);
        }
        if (flare->intensity <= 0 || sight == FLARE_OFF_SCREEN) {
            continue;
        }
        if (!projectionSet) {
            projectionSet = true;
            dgl.glMatrixMode(GL_PROJECTION);
            dgl.glPushMatrix();
            dgl.glLoadIdentity();
            dgl.glOrtho(view.viewportX, view.viewportX + view.viewportWidth, view.viewportY,
                        view.viewportY + view.viewportHeight, -1, 1);
            dgl.glMatrixMode(GL_MODELVIEW);
            dgl.glPushMatrix();
            dgl.glLoadIdentity();
            GL_Bind(R_DynamicLightImage() ? R_DynamicLightImage() : R_WhiteImage());
            GL_SetCullMode(CT_TWO_SIDED);
            GL_State(0x10022u);  // ONE / ONE, no depth test
        }
        ++backEnd.pc.flareRenders;
        R_DrawFlareQuad(record, window, flare->intensity);
    }
    if (projectionSet) {
        dgl.glMatrixMode(GL_PROJECTION);
        dgl.glPopMatrix();
        dgl.glMatrixMode(GL_MODELVIEW);
        dgl.glPopMatrix();
    }
}
