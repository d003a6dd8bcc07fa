// The tesselator and the shading back end: batches, the stage iterator,
// multitexture, dynamic-light and fog passes, the element-drawing modes and
// the debug overlays.
//
// [SECTION] buffer and settings
// [SECTION] batches
// [SECTION] images
// [SECTION] elements
// [SECTION] passes
// [SECTION] stage iterator
//
// Vertex data is written once into the fixed arrays and drawn with vertex
// arrays (locked when the compiled-vertex-array extension is there); the
// colour and texture-coordinate arrays are set once for single-pass shaders.
#include "renderer/tess/tr_tess.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/image/tr_image.h"
#include "renderer/shader/tr_shade_calc.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Collects surfaces that share a shader and a fog in the one buffer tess and draws them as a
// batch. RB_StartSurface picks the stages and the iterator and empties the buffer,
// RB_CheckOverflow makes room before more is appended, and RB_EndSurface runs the iterator and
// then the debug overlays. The generic iterator deforms the vertexes once, then computes, binds
// and draws stage by stage, followed by the dynamic lights, the fog and last the surface sprites.
// Stages and fog pass share tess's colour and coordinate arrays, so their order matters.
tessBuffer_t tess;
tessSceneInputs_t rbScene;
void (*RB_SkyStageIteratorHook)();
void (*RB_SurfaceSpriteHook)(stageRecord_t *stage);

// [SECTION] buffer and settings

void RB_InitTesselator() {
    // Zeroing also clears the last vertex and index slots, which RB_EndSurface checks for a stray
    // value.
    memset(&tess, 0, sizeof(tess));
    memset(tess.constantColor255, 255, sizeof(tess.constantColor255));
    if (reinterpret_cast<uintptr_t>(tess.xyz) & 15) {
        R_Printf(PRINT_WARNING, "WARNING: tess.xyz not 16 byte aligned\n");
    }
    rbScene.currentEntity = &rbScene.worldEntity;
    RB_SeedFractalLines(1001);
}

namespace {

// Takes default, flags and range from the renderer's own table, so that a cvar first asked for
// here is created with the table's values; a name that is not in the table gets the default "0".
consoleVar_t *SettingCvar(const char *name) {
    for (const rendererCvar_t &row : rendererCvars) {
        if (!strcmp(row.name, name)) {
            return ri.Cvar_Get(row.name, row.defaultText, row.flags, row.rangeMin, row.rangeMax);
        }
    }
    return ri.Cvar_Get(name, "0", 0, 0, 0);
}

}  // namespace

// Copies the values out as plain numbers, so passes that read the copy see the same settings even
// if a cvar changes after it.
void RB_CopyTessSettings(tessSettings_t *out) {
    tessSettings_t &s = *out;
    s.primitives = SettingCvar("r_primitives")->integer;
    s.showTris = SettingCvar("r_showtris")->integer;
    s.showNormals = SettingCvar("r_shownormals")->integer;
    s.debugSort = SettingCvar("r_debugSort")->integer;
    s.drawFog = SettingCvar("r_drawfog")->integer;
    s.lightmap = SettingCvar("r_lightmap")->integer;
    s.fullbright = SettingCvar("r_fullbright")->integer;
    s.logFile = SettingCvar("r_logFile")->integer;
    s.surfaceSprites = SettingCvar("r_surfaceSprites")->integer;
    s.developer = SettingCvar("developer")->integer;
    s.lodCurveError = SettingCvar("r_lodCurveError")->value;
    s.offsetFactor = SettingCvar("r_offsetfactor")->value;
    s.offsetUnits = SettingCvar("r_offsetunits")->value;
}

// [SECTION] batches

namespace {

// The fog volume of a fog number, or null for none or a number past the
// world's records (the vision fog sits at numFogs).
const worldFog_t *FogRecord(int32_t fogNum) {
    if (fogNum <= 0 || !rbScene.fogs || fogNum > rbScene.numFogs) {
        return nullptr;
    }
    return &rbScene.fogs[fogNum];
}

bool IsGlobalFog(int32_t fogNum) {
    return rbScene.globalFog > 0 && fogNum == rbScene.globalFog;
}

bool IsGlobalOrVisionFog(int32_t fogNum) {
    return IsGlobalFog(fogNum) || (rbScene.fogs && fogNum == rbScene.numFogs);
}

}  // namespace

void RB_StartSurface(renderShader_t *shader, int32_t fogNum) {
    // The remap is followed one step and happens first, so the stages, the sky choice and the
    // times below all come from the replacement.
    if (shader->remappedShader) {
        shader = shader->remappedShader;
    }
    const worldFog_t *fog = FogRecord(fogNum);
    // A fog without an opaque distance would divide by zero: none at all.
    if (!fog || fog->depthForOpaque <= 0.0f) {
        fogNum = 0;
    }
    tess.shader = shader;
    tess.fogNum = fogNum;
    // Light bits start empty, so they have to be set after this call, also when RB_CheckOverflow
    // restarted the batch.
    tess.dlightBits = 0;
    tess.indexCount = 0;
    tess.vertexCount = 0;
    tess.stages = shader->stages;
    tess.numPasses = shader->stageCount;
    tess.stageIterator = shader->isSky && RB_SkyStageIteratorHook ? RB_SkyStageIteratorHook : RB_StageIteratorGeneric;
    tess.surfaceTime = backEnd.floatTime - shader->timeOffset;
    // With a floatTime of 12, an offset of 2 and a clampTime of 4 the surface time is 10 and is
    // held at 4; a clampTime of 0 means no limit.
    if (shader->clampTime != 0.0f && tess.surfaceTime >= shader->clampTime) {
        tess.surfaceTime = shader->clampTime;
    }
    ++tess.surfaceSerial;
}

void RB_CheckOverflow(int32_t vertexes, int32_t indexes) {
    // The strict comparison leaves the last slot of both arrays unused, which the checks in
    // RB_EndSurface rely on.
    if (tess.vertexCount + vertexes < SHADER_MAX_VERTEXES && tess.indexCount + indexes < SHADER_MAX_INDEXES) {
        return;
    }
    // What has been gathered is drawn before the size checks, which fail just for a single request
    // too large for an empty batch.
    RB_EndSurface();
    if (vertexes >= SHADER_MAX_VERTEXES) {
        R_Error(ERR_DROP, "RB_CheckOverflow: verts > MAX (%d > %d)", vertexes, SHADER_MAX_VERTEXES);
    }
    if (indexes >= SHADER_MAX_INDEXES) {
        R_Error(ERR_DROP, "RB_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
    }
    RB_StartSurface(tess.shader, tess.fogNum);
}

namespace {

// Depth range 0..0 makes the lines show through nearer surfaces, and the colour and coordinate
// arrays are off so that the constant white applies.
void RB_ShowTris() {
    GL_Bind(trImages.whiteImage);
    dgl.glColor3f(1, 1, 1);
    GL_State(GLS_POLYMODE_LINE);
    dgl.glDepthRange(0, 0);
    dgl.glDisableClientState(GL_COLOR_ARRAY);
    dgl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    dgl.glVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    if (dglLockArraysEXT) {
        dglLockArraysEXT(0, tess.vertexCount);
        GLimp_WriteLogComment("glLockArraysEXT\n");
    }
    dgl.glDrawElements(GL_TRIANGLES, tess.indexCount, GL_UNSIGNED_INT, tess.indexes);
    if (dglUnlockArraysEXT) {
        dglUnlockArraysEXT();
        GLimp_WriteLogComment("glUnlockArraysEXT\n");
    }
    dgl.glDepthRange(0, 1);
}

void RB_ShowNormals() {
    GL_Bind(trImages.whiteImage);
    dgl.glColor3f(1, 1, 1);
    dgl.glDepthRange(0, 0);
    GL_State(GLS_POLYMODE_LINE);
    dgl.glBegin(GL_LINES);
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        float end[3];
        Util_VectorAddScaled(tess.xyz[i], 2.0f, tess.normal[i], end);
        dgl.glVertex3fv(tess.xyz[i]);
        dgl.glVertex3fv(end);
    }
    dgl.glEnd();
    dgl.glDepthRange(0, 1);
}

}  // namespace

void RB_EndSurface() {
    if (tess.indexCount == 0) {
        return;
    }
    // Batches end below the last slot, so a non-zero value there means something wrote past the
    // room it asked for.
    if (tess.indexes[SHADER_MAX_INDEXES - 1] != 0) {
        R_Error(ERR_DROP, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
    }
    if (tess.xyz[SHADER_MAX_VERTEXES - 1][0] != 0.0f) {
        R_Error(ERR_DROP, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
    }
    renderShader_t *shader = tess.shader;
    // With debugSort 3, shaders whose sort is above 3 are not drawn; the counts stay as they are
    // until the next RB_StartSurface.
    if (backEnd.settings.tess.debugSort && float(backEnd.settings.tess.debugSort) < shader->sort) {
        return;
    }
    if (!(backEnd.settings.showlimits && backEnd.projection2D)) {
        backEnd.pc.vertexes += tess.vertexCount;
        ++backEnd.pc.shaders;
        backEnd.pc.totalIndexes += tess.indexCount * tess.numPasses;
        backEnd.pc.indexes += tess.indexCount;
        if (tess.fogNum && (shader->fogPassMode == 1 || shader->fogPassMode == 2) && backEnd.settings.tess.drawFog == 1 &&
            !IsGlobalFog(tess.fogNum)) {
            backEnd.pc.totalIndexes += tess.indexCount;
        }
    }

    // The counters come first because an iterator may replace the batch, as the sky's does with
    // its clouds; the overlays after it show what it left.
    tess.stageIterator();

    if (backEnd.settings.tess.developer && (!backEnd.projection2D || backEnd.settings.tess.showTris == 2)) {
        if (backEnd.settings.tess.showTris) {
            RB_ShowTris();
        }
        if (backEnd.settings.tess.showNormals) {
            RB_ShowNormals();
        }
    }
    tess.indexCount = 0;
    tess.vertexCount = 0;
    GLimp_WriteLogComment("----------\n");
}

// [SECTION] images

void RB_BindStageImage(const stageTexture_t *bundle) {
    if ((backEnd.settings.tess.fullbright || rbScene.visionWhiteLightmap) && bundle->isLightmap) {
        GL_Bind(trImages.whiteImage);
        return;
    }
    // A video bundle shows its scratch image, whose frames the video layer
    // uploads; without the video layer it keeps the last frame.
    if (bundle->numImageAnimations > 1) {
        // Scaling by 1024 and shifting back rounds down to whole frames: time 2.5 at speed 4 gives
        // 10240 >> 10 = 10, and with 8 images that shows image 2. A negative frame is raised to 0,
        // or the modulo would index before the array.
        int32_t frame = R_RoundToInt(tess.surfaceTime * bundle->imageAnimationSpeed * 1024.0f) >> 10;
        if (frame < 0) {
            frame = 0;
        }
        GL_Bind(bundle->image[frame % bundle->numImageAnimations]);
        return;
    }
    GL_Bind(bundle->image[0]);
}

// [SECTION] elements

namespace {

int32_t stripBegins;    // strips begun
int32_t stripElements;  // elements emitted by the strip modes

}  // namespace

// Turns a triangle list into strips by joining a triangle to the one before it when they share the
// right edge in the right order; the list itself is not reordered. A positive count must be at
// least 3, as the first triangle is read without a check.
void RB_DrawStripElements(int32_t count, const int32_t *indexes, void (*element)(GLint)) {
    ++stripBegins;
    if (count <= 0) {
        return;
    }
    auto emit = [element](int32_t i) {
        element(GLint(i));
        ++stripElements;
    };
    dgl.glBegin(GL_TRIANGLE_STRIP);
    emit(indexes[0]);
    emit(indexes[1]);
    emit(indexes[2]);
    int32_t last[3] = {indexes[0], indexes[1], indexes[2]};
    // A strip alternates its winding; the flag says which edge of the last
    // triangle the next one must share to continue it.
    bool even = false;
    for (int32_t i = 3; i + 2 < count; i += 3) {
        const int32_t a = indexes[i], b = indexes[i + 1], c = indexes[i + 2];
        // The list 0 1 2, 2 1 3, 2 3 4 becomes the single strip 0 1 2 3 4: the second triangle
        // matches here with a = 2 and b = 1, the third in the even case with a = 2 and b = 3.
        if (!even && a == last[2] && b == last[1]) {
            emit(c);
            even = true;
        } else if (even && a == last[0] && b == last[2]) {
            emit(c);
            even = false;
        } else {
            dgl.glEnd();
            dgl.glBegin(GL_TRIANGLE_STRIP);
            ++stripBegins;
            emit(a);
            emit(b);
            emit(c);
            even = false;
        }
        last[0] = a;
        last[1] = b;
        last[2] = c;
    }
    dgl.glEnd();
}

void RB_EmitVertexImmediate(GLint index) {
    dgl.glColor4ubv(tess.stageColors[index]);
    if (glState.currentTextureUnit == 1 && dglMultiTexCoord2fARB) {
        constexpr GLenum TEXTURE0 = 0x84C0, TEXTURE1 = 0x84C1;
        dglMultiTexCoord2fARB(TEXTURE0, tess.stageTexCoords[0][index][0], tess.stageTexCoords[0][index][1]);
        dglMultiTexCoord2fARB(TEXTURE1, tess.stageTexCoords[1][index][0], tess.stageTexCoords[1][index][1]);
    } else {
        dgl.glTexCoord2fv(tess.stageTexCoords[0][index]);
    }
    // The vertex call comes last, because it takes the colour and texture coordinates current at
    // that moment.
    dgl.glVertex3fv(tess.xyz[index]);
}

namespace {

void ArrayElement(GLint i) {
    dgl.glArrayElement(i);
}

}  // namespace

void RB_DrawElements(int32_t count, const int32_t *indexes) {
    switch (backEnd.settings.tess.primitives) {
    case 0:
        if (dglLockArraysEXT) {
            dgl.glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indexes);
        } else {
            RB_DrawStripElements(count, indexes, ArrayElement);
        }
        break;
    case 1: RB_DrawStripElements(count, indexes, ArrayElement); break;
    case 2: dgl.glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indexes); break;
    case 3: RB_DrawStripElements(count, indexes, RB_EmitVertexImmediate); break;
    default: break;  // any other value draws nothing
    }
}

// [SECTION] passes

void RB_DrawMultitextured(const stageRecord_t *stage) {
    GL_State(stage->stateBits);
    if (rbScene.isPortal) {
        dgl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    GL_SelectTexture(0);
    dgl.glTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
    RB_BindStageImage(&stage->bundle[0]);

    GL_SelectTexture(1);
    dgl.glEnable(GL_TEXTURE_2D);
    dgl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // In lightmap mode GL_REPLACE lets the second image hide the first.
    GL_TexEnv(backEnd.settings.tess.lightmap ? GL_REPLACE : tess.shader->multitextureEnv);
    dgl.glTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[1]);
    RB_BindStageImage(&stage->bundle[1]);

    RB_DrawElements(tess.indexCount, tess.indexes);

    // Unit 1 is switched off and unit 0 made current again, because the single-texture stages and
    // passes that follow rely on both.
    dgl.glDisable(GL_TEXTURE_2D);
    GL_SelectTexture(0);
}

// Draws the lit triangles again for each light, with the light image projected straight along z: x
// and y offsets become texture coordinates and the z offset fades the colour. The scratch arrays
// are static and refilled per light, so two threads must not run this at once.
void RB_ProjectDynamicLights() {
    static float texCoords[SHADER_MAX_VERTEXES][2];
    static uint8_t colours[SHADER_MAX_VERTEXES][4];
    static uint8_t clipBits[SHADER_MAX_VERTEXES];
    static int32_t hitIndexes[SHADER_MAX_INDEXES];

    for (int32_t l = 0; l < rbScene.numDlights && l < 32; ++l) {
        if (!(tess.dlightBits & (1 << l))) {
            continue;
        }
        const dynamicLight_t &dl = rbScene.dlights[l];
        const float radius = dl.radius;
        if (radius <= 0.0f) {
            continue;
        }
        const float scale = 1.0f / radius;
        const float colour[3] = {dl.colour[0] * 255.0f, dl.colour[1] * 255.0f, dl.colour[2] * 255.0f};
        for (int32_t i = 0; i < tess.vertexCount; ++i) {
            float d[3];
            Util_VectorSub(dl.transformed, tess.xyz[i], d);
            // With radius 200 and d = (50, -100, 150), s = 50/200 + 0.5 = 0.75 and t = -100/200 +
            // 0.5 = 0.
            const float s = d[0] * scale + 0.5f;
            const float t = d[1] * scale + 0.5f;
            texCoords[i][0] = s;
            texCoords[i][1] = t;
            uint8_t clip = 0;
            clip |= s < 0.0f ? 1 : 0;
            clip |= s > 1.0f ? 2 : 0;
            clip |= t < 0.0f ? 4 : 0;
            clip |= t > 1.0f ? 8 : 0;
            float modulate;
            if (d[2] > radius) {
                clip |= 16;
                modulate = 0.0f;
            } else if (d[2] < -radius) {
                clip |= 32;
                modulate = 0.0f;
            } else {
                const float dz = fabsf(d[2]);
                // Full strength up to half the radius, then a straight fall to zero at the radius:
                // dz 150 of 200 gives 50 * 0.005 * 2 = 0.5.
                modulate = dz < radius * 0.5f ? 1.0f : (radius - dz) * scale * 2.0f;
            }
            clipBits[i] = clip;
            for (int k = 0; k < 3; ++k) {
                colours[i][k] = uint8_t(Util_ClampInt(0, 255, R_RoundToInt(colour[k] * modulate)));
            }
            colours[i][3] = 255;
            ++backEnd.pc.dlightVertexes;
        }
        int32_t hits = 0;
        for (int32_t i = 0; i + 2 < tess.indexCount; i += 3) {
            const int32_t a = tess.indexes[i], b = tess.indexes[i + 1], c = tess.indexes[i + 2];
            // A shared bit means that all three corners are beyond the same edge. Bits 1, 5 and 1
            // share 1 and are skipped; 1, 2 and 4 share none and stay, as the triangle may still
            // cross the light.
            if (clipBits[a] & clipBits[b] & clipBits[c]) {
                continue;  // the whole triangle lies outside one side of the light
            }
            hitIndexes[hits++] = a;
            hitIndexes[hits++] = b;
            hitIndexes[hits++] = c;
        }
        if (!hits) {
            continue;
        }
        dgl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        dgl.glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
        dgl.glEnableClientState(GL_COLOR_ARRAY);
        dgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
        GL_Bind(trImages.dlightImage);
        GL_State(dl.additive ? 0x20022u : 0x20023u);
        RB_DrawElements(hits, hitIndexes);
        backEnd.pc.totalIndexes += hits;
        backEnd.pc.dlightIndexes += hits;
    }
}

namespace {

// Draws the batch once more in the fog's colour with the fog image. It overwrites the stage
// colours and coordinates, so it has to run after the stages have been drawn.
void RB_FogPass() {
    const worldFog_t *fog = FogRecord(tess.fogNum);
    if (!fog) {
        return;
    }
    dgl.glEnableClientState(GL_COLOR_ARRAY);
    dgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.stageColors);
    dgl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    dgl.glTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
    for (int32_t i = 0; i < tess.vertexCount; ++i) {
        memcpy(tess.stageColors[i], &fog->colourInt, 4);
    }
    RB_TcFog(tess.stageTexCoords[0]);
    GL_Bind(trImages.fogImage);
    GL_State(tess.shader->fogPassMode == 1 ? 0x20065u : 0x65u);
    RB_DrawElements(tess.indexCount, tess.indexes);
}

void SetFogColour(const float rgb[3]) {
    const GLfloat colour[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    dgl.glFogfv(GL_FOG_COLOR, colour);
}

}  // namespace

// [SECTION] stage iterator

void RB_StageIteratorGeneric() {
    renderShader_t *shader = tess.shader;
    // Deforms must be finished before the positions are locked below, since GL may keep
    // transformed copies of locked vertexes.
    RB_ApplyDeforms();
    if (backEnd.settings.tess.logFile) {
        char line[MAX_SHADER_PATH + 40];
        Com_sprintf(line, sizeof(line), "--- RB_StageIteratorGeneric( %s ) ---\n", shader->name);
        GLimp_WriteLogComment(line);
    }

    GL_SetCullMode(shader->cullMode);
    if (shader->polygonOffset) {
        dgl.glEnable(GL_POLYGON_OFFSET_FILL);
        dgl.glPolygonOffset(backEnd.settings.tess.offsetFactor, backEnd.settings.tess.offsetUnits);
    }

    // One pass with one texture can set its pointers a single time. Otherwise the colour and
    // coordinate arrays are disabled during the lock, so that it covers positions alone: those
    // arrays are rewritten from stage to stage, the positions are not.
    const bool setArraysOnce = tess.numPasses < 2 && !shader->multitextureEnv;
    if (setArraysOnce) {
        dgl.glEnableClientState(GL_COLOR_ARRAY);
        dgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.stageColors);
        dgl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        dgl.glTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
    } else {
        dgl.glDisableClientState(GL_COLOR_ARRAY);
        dgl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    dgl.glVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    if (dglLockArraysEXT) {
        dglLockArraysEXT(0, tess.vertexCount);
        GLimp_WriteLogComment("glLockArraysEXT\n");
    }
    if (!setArraysOnce) {
        dgl.glEnableClientState(GL_COLOR_ARRAY);
        dgl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }

    // The GL's own fog stands in for the fog pass of the global fog.
    const worldFog_t *fog = FogRecord(tess.fogNum);
    // glFog implies a non-zero fogNum and fogPassMode, so the block after the lights is sure to
    // turn GL fog off again.
    const bool glFog = fog && shader->fogPassMode && IsGlobalOrVisionFog(tess.fogNum) && backEnd.settings.tess.drawFog == 2;
    if (glFog) {
        dgl.glFogi(GL_FOG_MODE, GL_EXP2);
        dgl.glFogf(GL_FOG_DENSITY, sqrtf(-logf(1.0f / 255.0f)) / fog->depthForOpaque);
        SetFogColour(fog->colour);
        dgl.glEnable(GL_FOG);
    }

    bool fogColourChanged = false;
    for (int32_t s = 0; s < MAX_SHADER_STAGES && s < tess.numPasses; ++s) {
        stageRecord_t *stage = tess.stages[s];
        if (!stage || !stage->active) {
            break;
        }
        if (s > 0 && backEnd.settings.tess.lightmap && !stage->bundle[0].isLightmap && !stage->bundle[1].isLightmap) {
            break;
        }
        // Sprite stages draw their own geometry through the hook at the end.
        if (stage->surfaceSprite.kind) {
            continue;
        }
        if (glFog) {
            // A stage may ask for black (1) or white (2) fog; the flag remembers this so that the
            // fog's own colour returns for the next ordinary stage or after the loop.
            if (stage->glFogColor == 1 || stage->glFogColor == 2) {
                static const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
                SetFogColour(stage->glFogColor == 1 ? black : white);
                fogColourChanged = true;
            } else if (fogColourChanged) {
                SetFogColour(fog->colour);
                fogColourChanged = false;
            }
        }

        // Both calls write into the shared stage arrays, so a stage must be drawn before the next
        // one is computed.
        RB_ComputeStageColors(stage);
        RB_ComputeStageTexCoords(stage);
        if (!setArraysOnce) {
            dgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.stageColors);
        }
        if (!stage->bundle[1].image[0]) {
            if (!setArraysOnce) {
                dgl.glTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
            }
            RB_BindStageImage(&stage->bundle[0]);
            GL_State(stage->stateBits);
            RB_DrawElements(tess.indexCount, tess.indexes);
        } else {
            RB_DrawMultitextured(stage);
        }
    }
    if (fogColourChanged) {
        SetFogColour(fog->colour);
    }

    // Lights go on before the fog pass so that fog covers them too, and are left out for shaders
    // sorted after opaque ones.
    if (tess.dlightBits && shader->sort <= float(SS_OPAQUE) && !(shader->surfaceFlags & (0x2000 | 0x800000))) {
        RB_ProjectDynamicLights();
    }

    if (tess.fogNum && shader->fogPassMode) {
        if (glFog) {
            dgl.glDisable(GL_FOG);
        } else if (backEnd.settings.tess.drawFog && shader->fogPassMode != 3) {
            RB_FogPass();
        }
    }

    // The unlock waits until the light and fog passes are done, as they draw from the same
    // positions.
    if (dglUnlockArraysEXT) {
        dglUnlockArraysEXT();
        GLimp_WriteLogComment("glUnlockArraysEXT\n");
    }
    if (shader->polygonOffset) {
        dgl.glDisable(GL_POLYGON_OFFSET_FILL);
    }

    // Sprites come after the unlock and with polygon offset off, since sprite drawing sets and may
    // lock arrays of its own. Stage 0 is not looked at.
    if (backEnd.settings.tess.surfaceSprites && RB_SurfaceSpriteHook) {
        for (int32_t s = 1; s < MAX_SHADER_STAGES && s < tess.numPasses; ++s) {
            stageRecord_t *stage = tess.stages[s];
            if (!stage) {
                break;
            }
            if (stage->surfaceSprite.kind) {
                RB_SurfaceSpriteHook(stage);
            }
        }
    }
}
