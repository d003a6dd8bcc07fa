// The back end: the OpenGL state cache, the execution of a render command
// list, the 2D pictures, raw video frames, the vision overlays and the swap.
// It runs on the main thread, or with r_smp on the render thread while that
// thread holds the context.
//
// [SECTION] state cache
// [SECTION] 2D batch
// [SECTION] command execution
// [SECTION] pictures
// [SECTION] draw surfaces
// [SECTION] swap and overlays
// [SECTION] raw frames
// [SECTION] vision modes
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/image/tr_image.h"
#include "renderer/scene/tr_weather.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tr_local.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// The back end's own clock for its timings (the host's is not its to call).
int32_t RB_MillisecondsSince(std::chrono::steady_clock::time_point start) {
    // The cast truncates, so a span of 1.9 ms counts as 1. The steady clock cannot step backwards,
    // so the difference is never negative.
    return int32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// [SECTION] state cache

void GL_Bind(textureImage_t *image) {
    // A null image is replaced by the default image after a warning. Without a default image
    // nothing is bound, and the unit keeps the texture it had.
    if (!image) {
        R_Printf(PRINT_WARNING, "GL_Bind: NULL image\n");
        image = R_DefaultImage();
        if (!image) {
            return;
        }
    }
    // Under nobind the unit gets the dynamic-light texture, but the use below is still credited to
    // the image the caller asked for, so the texel figures do not change with that setting.
    GLuint texnum = GLuint(image->glTextureNumber);
    if (backEnd.settings.nobind && R_DynamicLightImage()) {
        texnum = GLuint(R_DynamicLightImage()->glTextureNumber);
    }
    // Every bind counts as a use in this frame, also when the texture is
    // still bound from an earlier one: the texel figures count what a frame draws.
    image->lastFrameUsed = backEnd.frameCount;
    // The cache holds one texture number per unit, and glBindTexture acts on GL's active unit.
    // Units must therefore be switched through GL_SelectTexture, or the cache would describe the
    // wrong unit.
    if (glState.currentTextures[glState.currentTextureUnit] != texnum) {
        glState.currentTextures[glState.currentTextureUnit] = texnum;
        dgl.glBindTexture(GL_TEXTURE_2D, texnum);
    }
}

// Switches the server-side and client-side unit together, so that binds, environment calls and
// texture coordinate pointers all reach the same unit. Units 0 and 1 are accepted; any other
// number is a drop error.
void GL_SelectTexture(int32_t unit) {
    if (glState.currentTextureUnit == unit) {
        return;
    }
    constexpr GLenum TEXTURE0 = 0x84C0, TEXTURE1 = 0x84C1;  // GL_TEXTURE0_ARB, GL_TEXTURE1_ARB
    if (unit == 0) {
        dglActiveTextureARB(TEXTURE0);
        GLimp_WriteLogComment("glActiveTextureARB( GL_TEXTURE0_ARB )\n");
        dglClientActiveTextureARB(TEXTURE0);
        GLimp_WriteLogComment("glClientActiveTextureARB( GL_TEXTURE0_ARB )\n");
    } else if (unit == 1) {
        dglActiveTextureARB(TEXTURE1);
        GLimp_WriteLogComment("glActiveTextureARB( GL_TEXTURE1_ARB )\n");
        dglClientActiveTextureARB(TEXTURE1);
        GLimp_WriteLogComment("glClientActiveTextureARB( GL_TEXTURE1_ARB )\n");
    } else {
        R_Error(ERR_DROP, "GL_SelectTexture: unit = %i", unit);
    }
    glState.currentTextureUnit = unit;
}

// The cache compares the cull mode alone, not the mirror flag that also decides which face is
// culled. A view that may change the flag has to invalidate the cache first, as
// RB_RenderDrawSurfaces does by storing -1.
void GL_SetCullMode(int32_t cullMode) {
    if (glState.faceCulling == cullMode) {
        return;
    }
    glState.faceCulling = cullMode;
    if (cullMode == CT_TWO_SIDED) {
        dgl.glDisable(GL_CULL_FACE);
        return;
    }
    dgl.glEnable(GL_CULL_FACE);
    // A mirrored view reverses the winding of triangles on screen, so the culled face swaps.
    // CT_FRONT_SIDED culls GL_FRONT in a normal view; in a mirror the comparison is true != true,
    // and GL_BACK is culled.
    const bool front = (cullMode == CT_FRONT_SIDED) != bool(backEnd.view.isMirror);
    dgl.glCullFace(front ? GL_FRONT : GL_BACK);
}

// The environment mode belongs to a texture unit, so the cache is kept per unit and the call
// affects only the one selected by GL_SelectTexture.
void GL_TexEnv(int32_t env) {
    if (env == glState.texEnv[glState.currentTextureUnit]) {
        return;
    }
    glState.texEnv[glState.currentTextureUnit] = env;
    switch (env) {
    case GL_MODULATE:
    case GL_REPLACE:
    case GL_DECAL:
    case GL_ADD:
        dgl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLfloat(env));
        break;
    default:
        R_Error(ERR_DROP, "GL_TexEnv: invalid env '%d' passed\n", env);
    }
}

namespace {

// The source field counts from 1, leaving 0 to mean that no factor is given: a field of 5 reads
// factors[4], GL_SRC_ALPHA. On false the output is left untouched.
bool GL_SourceFactor(uint32_t bits, GLenum *factor) {
    static const GLenum factors[] = {GL_ZERO, GL_ONE, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
                                     GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                     GL_SRC_ALPHA_SATURATE};
    const uint32_t n = bits & GLS_SRCBLEND_BITS;
    if (n < 1 || n > 9) {
        return false;
    }
    *factor = factors[n - 1];
    return true;
}

// The destination field sits four bits higher and also counts from 1. After the shift, 6 reads
// factors[5], GL_ONE_MINUS_SRC_ALPHA. The table differs from the source one: it has the source
// colours in place of the destination colours and no saturate entry.
bool GL_DestinationFactor(uint32_t bits, GLenum *factor) {
    static const GLenum factors[] = {GL_ZERO,      GL_ONE,           GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                     GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
    const uint32_t n = (bits & GLS_DSTBLEND_BITS) >> 4;
    if (n < 1 || n > 8) {
        return false;
    }
    *factor = factors[n - 1];
    return true;
}

}  // namespace

// The XOR marks the bits that differ from the last state set, and each block below sends GL calls
// only when its own bits differ. This holds only while these states are changed through here; a
// direct glEnable elsewhere would leave the cache wrong.
void GL_State(uint32_t bits) {
    const uint32_t diff = bits ^ glState.glStateBits;
    if (!diff) {
        return;
    }
    if (diff & GLS_DEPTHFUNC_EQUAL) {
        dgl.glDepthFunc((bits & GLS_DEPTHFUNC_EQUAL) ? GL_EQUAL : GL_LEQUAL);
    }
    // glBlendFunc takes both factors at once, so a change in either field sends both again.
    // Blending is off only when both fields are 0; one field set without the other is a drop
    // error, because 0 is not a valid factor.
    if (diff & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
        if (bits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
            GLenum source = GL_ONE, destination = GL_ZERO;
            if (!GL_SourceFactor(bits, &source)) {
                R_Error(ERR_DROP, "GL_State: invalid src blend state bits\n");
            }
            if (!GL_DestinationFactor(bits, &destination)) {
                R_Error(ERR_DROP, "GL_State: invalid dst blend state bits\n");
            }
            dgl.glEnable(GL_BLEND);
            dgl.glBlendFunc(source, destination);
        } else {
            dgl.glDisable(GL_BLEND);
        }
    }
    if (diff & GLS_DEPTHMASK_TRUE) {
        dgl.glDepthMask((bits & GLS_DEPTHMASK_TRUE) ? GL_TRUE : GL_FALSE);
    }
    if (diff & GLS_POLYMODE_LINE) {
        dgl.glPolygonMode(GL_FRONT_AND_BACK, (bits & GLS_POLYMODE_LINE) ? GL_LINE : GL_FILL);
    }
    if (diff & GLS_DEPTHTEST_DISABLE) {
        if (bits & GLS_DEPTHTEST_DISABLE) {
            dgl.glDisable(GL_DEPTH_TEST);
        } else {
            dgl.glEnable(GL_DEPTH_TEST);
        }
    }
    if (diff & GLS_ATEST_BITS) {
        // The alpha test field is a choice between whole values and not a set of flags, hence the
        // switch on exact patterns. With 0x40000000 a texel of alpha 0.5 passes, while with
        // 0x20000000 it fails.
        switch (bits & GLS_ATEST_BITS) {
        case 0:
            dgl.glDisable(GL_ALPHA_TEST);
            break;
        case 0x10000000u:
            dgl.glEnable(GL_ALPHA_TEST);
            dgl.glAlphaFunc(GL_GREATER, 0.0f);
            break;
        case 0x20000000u:
            dgl.glEnable(GL_ALPHA_TEST);
            dgl.glAlphaFunc(GL_LESS, 0.5f);
            break;
        case 0x40000000u:
            dgl.glEnable(GL_ALPHA_TEST);
            dgl.glAlphaFunc(GL_GEQUAL, 0.5f);
            break;
        case 0x80000000u:
            dgl.glEnable(GL_ALPHA_TEST);
            dgl.glAlphaFunc(GL_GEQUAL, 0.75f);
            break;
        default:
            break;  // not a listed combination: the alpha test stays as it was
        }
    }
    glState.glStateBits = bits;
}

// [SECTION] 2D batch
//
// The stretched pictures gather here, one shader at a time, the way the
// tesselator will gather them once it exists; the batch is drawn when the
// shader changes, before other commands and at the swap.

namespace {

// A picture takes 4 vertexes and 6 indexes, so the vertex limit is reached first: 250 pictures
// fill 1000 vertexes with only 1500 indexes used.
constexpr int BATCH_MAX_VERTEXES = 1000;
constexpr int BATCH_MAX_INDEXES = 6000;

// The arrays are handed to GL as client pointers. The batch has static storage, so those pointers
// stay valid after the draw.
struct batch2D_t {
    rbShader_t *shader;
    float xyz[BATCH_MAX_VERTEXES][3];
    float st[BATCH_MAX_VERTEXES][2];
    uint8_t colours[BATCH_MAX_VERTEXES][4];
    GLuint indexes[BATCH_MAX_INDEXES];
    int numVertexes, numIndexes;
};

batch2D_t batch;

// Whatever the batch still holds is dropped here, so the caller must flush before it starts
// another shader.
void RB_Begin2D(rbShader_t *shader) {
    batch.shader = shader;
    batch.numVertexes = 0;
    batch.numIndexes = 0;
}

}  // namespace

// Draws under the matrices in force at the time of the call and does not enter 2D mode itself. It
// must therefore run before anything changes the projection, or the waiting pictures would be
// drawn in the wrong space.
void RB_Flush2D() {
    if (!batch.numIndexes) {
        return;
    }
    rbShader_t *shader = batch.shader;
    // A missing shader, or one without an image, draws with the white image, so the picture shows
    // as a plain rectangle in its vertex colours.
    GL_Bind(shader && shader->image ? shader->image : R_WhiteImage());
    GL_State(shader ? shader->stateBits : GLS_2D);
    // The vertex array itself is not enabled here; the code counts on it being on already. The two
    // arrays switched on here go off again after the draw, so that later immediate-mode quads and
    // other draws do not start with them enabled.
    dgl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    dgl.glEnableClientState(GL_COLOR_ARRAY);
    dgl.glVertexPointer(3, GL_FLOAT, 0, batch.xyz);
    dgl.glTexCoordPointer(2, GL_FLOAT, 0, batch.st);
    dgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, batch.colours);
    dgl.glDrawElements(GL_TRIANGLES, batch.numIndexes, GL_UNSIGNED_INT, batch.indexes);
    dgl.glDisableClientState(GL_COLOR_ARRAY);
    dgl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    ++backEnd.pc.shaders;
    backEnd.pc.vertexes += batch.numVertexes;
    backEnd.pc.indexes += batch.numIndexes;
    backEnd.pc.totalIndexes += batch.numIndexes;
    // glDrawElements has read the arrays by the time it returns, so they can be refilled at once.
    // The shader is kept, which lets a batch that was flushed because it was full go on with the
    // same shader.
    batch.numVertexes = 0;
    batch.numIndexes = 0;
}

// [SECTION] command execution

void RB_Enter2DMode() {
    // The flag lets a run of pictures set this state once. RB_RenderDrawSurfaces and
    // RB_SwapBuffers clear it, so the first picture after either comes back here.
    backEnd.projection2D = true;
    dgl.glViewport(0, 0, glConfig.videoWidth, glConfig.videoHeight);
    dgl.glScissor(0, 0, glConfig.videoWidth, glConfig.videoHeight);
    dgl.glMatrixMode(GL_PROJECTION);
    dgl.glLoadIdentity();
    // Bottom is the video height and top is 0, so pixel (0, 0) is the upper left corner and y
    // grows downwards.
    dgl.glOrtho(0, glConfig.videoWidth, glConfig.videoHeight, 0, 0, 1);
    dgl.glMatrixMode(GL_MODELVIEW);
    dgl.glLoadIdentity();
    GL_State(GLS_2D);
    // With culling off, a picture shows whichever way its corners wind, also when a negative width
    // or height mirrors it.
    GL_SetCullMode(CT_TWO_SIDED);
    // A portal view leaves its clip plane enabled, and it would cut the pictures too.
    dgl.glDisable(GL_CLIP_PLANE0);
    // Pictures run on the frame's clock and not on the time of the last scene; 2500 ms becomes a
    // floatTime of 2.5 seconds.
    backEnd.sceneTime = backEnd.settings.milliseconds;
    backEnd.floatTime = float(backEnd.sceneTime) * 0.001f;
}

namespace {

void RB_ExecStretchPic(const stretchPicCommand_t &cmd);
void RB_RotatedPic(const rotatedPicCommand_t &cmd, bool centred);
void RB_RenderDrawSurfaces(const drawSurfsCommand_t &cmd);
void RB_SwapBuffers();
void RB_VisionModeEffect(const visionCommand_t &cmd);

}  // namespace

// Walks the list by reading an id, handling its record and stepping over it by R_CommandSize of
// that record's type. The step must match the size the list was written with, or the next id is
// read from the middle of a record. An id outside the cases ends the walk.
void RB_RunCommandList(const void *list) {
    // The second frame's buffer is told apart by its address. Without r_smp, or before that buffer
    // exists, the index is 0.
    backEnd.smpFrame = (backEnd.settings.smp && backEndFrames[1] && list == backEndFrames[1]->commands.cmds) ? 1 : 0;
    const auto start = std::chrono::steady_clock::now();
    const uint8_t *cursor = static_cast<const uint8_t *>(list);
    for (;;) {
        int32_t id;
        memcpy(&id, cursor, sizeof(id));
        switch (id) {
        case RCMD_COLOR: {
            const auto &cmd = *reinterpret_cast<const setColorCommand_t *>(cursor);
            for (int i = 0; i < 4; ++i) {
                // The colour stays in force for the pictures that follow until the next colour
                // command. Values are clamped and then truncated: 0.5 gives 127.5 and is stored as
                // 127, and 1.2 is held at 255.
                const float c = cmd.colour[i] * 255.0f;
                backEnd.colour2D[i] = uint8_t(c < 0 ? 0 : c > 255 ? 255 : c);
            }
            cursor += R_CommandSize(sizeof(cmd));
            break;
        }
        case RCMD_PIC:
        case RCMD_GLYPH_PIC: {
            const auto &cmd = *reinterpret_cast<const stretchPicCommand_t *>(cursor);
            RB_ExecStretchPic(cmd);
            cursor += R_CommandSize(sizeof(cmd));
            break;
        }
        case RCMD_ROTATED_PIC:
        case RCMD_CENTERED_PIC: {
            const auto &cmd = *reinterpret_cast<const rotatedPicCommand_t *>(cursor);
            RB_RotatedPic(cmd, id == RCMD_CENTERED_PIC);
            cursor += R_CommandSize(sizeof(cmd));
            break;
        }
        case RCMD_SURFACES: {
            const auto &cmd = *reinterpret_cast<const drawSurfsCommand_t *>(cursor);
            // The waiting pictures were placed for the 2D projection and come before the scene in
            // the list, so they are drawn before the view replaces the matrices.
            RB_Flush2D();
            backEnd.scene = cmd.scene;
            backEnd.view = cmd.view;
            RB_RenderDrawSurfaces(cmd);
            cursor += R_CommandSize(sizeof(cmd));
            break;
        }
        case RCMD_DRAW_BUFFER: {
            const auto &cmd = *reinterpret_cast<const drawBufferCommand_t *>(cursor);
            glState.finishCalled = 0;  // a new frame
            dgl.glDrawBuffer(GLenum(cmd.buffer));
            if (backEnd.settings.clear) {
                // A loud pink makes pixels that nothing draws over easy to see.
                dgl.glClearColor(1, 0, 0.5f, 1);
                dgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            cursor += R_CommandSize(sizeof(cmd));
            break;
        }
        case RCMD_SWAP:
            RB_SwapBuffers();
            cursor += R_CommandSize(sizeof(swapBuffersCommand_t));
            break;
        case RCMD_VISION: {
            const auto &cmd = *reinterpret_cast<const visionCommand_t *>(cursor);
            // The record carries the mode and its values but no view, so the effect works with the
            // scene and view that the last surfaces command left in backEnd.
            RB_VisionModeEffect(cmd);
            cursor += R_CommandSize(sizeof(cmd));
            break;
        }
        default:
            // The end of the list: draw what the batch still holds.
            RB_Flush2D();
            backEndListMsec = RB_MillisecondsSince(start);
            return;
        }
    }
}

// [SECTION] pictures

namespace {

// Adds one picture to the batch. Drawing is put off until the shader changes, the arrays are full
// or another command flushes, so neighbouring pictures of one shader cost a single draw call.
void RB_ExecStretchPic(const stretchPicCommand_t &cmd) {
    if (!backEnd.projection2D) {
        RB_Enter2DMode();
    }
    if (cmd.shader != batch.shader) {
        RB_Flush2D();
        RB_Begin2D(cmd.shader);
    }
    // The check comes before anything is written, so a quad is never split between two batches.
    // The flush leaves both counts at 0 and the shader as it was.
    if (batch.numVertexes + 4 > BATCH_MAX_VERTEXES || batch.numIndexes + 6 > BATCH_MAX_INDEXES) {
        RB_Flush2D();
    }
    const GLuint v = GLuint(batch.numVertexes);
    // The corners run from the upper left through the upper right and lower right to the lower
    // left. With v = 4 the triangles are 7, 4, 6 and 6, 4, 5, sharing the diagonal from 4 to 6.
    const GLuint quad[6] = {v + 3, v, v + 2, v + 2, v, v + 1};
    memcpy(batch.indexes + batch.numIndexes, quad, sizeof(quad));
    batch.numIndexes += 6;
    const float corners[4][4] = {
        {cmd.x, cmd.y, cmd.s1, cmd.t1},
        {cmd.x + cmd.w, cmd.y, cmd.s2, cmd.t1},
        {cmd.x + cmd.w, cmd.y + cmd.h, cmd.s2, cmd.t2},
        {cmd.x, cmd.y + cmd.h, cmd.s1, cmd.t2},
    };
    for (const auto &c : corners) {
        const int n = batch.numVertexes++;
        batch.xyz[n][0] = c[0];
        batch.xyz[n][1] = c[1];
        batch.xyz[n][2] = 0;
        batch.st[n][0] = c[2];
        batch.st[n][1] = c[3];
        // Each vertex takes the current colour along, so a colour command between two pictures
        // does not force a flush.
        memcpy(batch.colours[n], backEnd.colour2D, 4);
    }
}

// One textured quad in the current matrix, corners given as (s, t, x, y).
void RB_Quad(const float corners[4][4]) {
    // The caller sets the texture, colour and state. The corners must go round the outline in
    // order, since GL_QUADS would fold a quad given crosswise.
    dgl.glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        dgl.glTexCoord2f(corners[i][0], corners[i][1]);
        dgl.glVertex2f(corners[i][2], corners[i][3]);
    }
    dgl.glEnd();
}

// Rotated pictures bypass the batch, because each has its own matrix. One without a shader or
// image is skipped, where a stretched picture would fall back to white.
void RB_RotatedPic(const rotatedPicCommand_t &cmd, bool centred) {
    if (!cmd.shader || !cmd.shader->image) {
        return;
    }
    // Earlier pictures still in the batch must reach the screen first, or they would cover this
    // one.
    RB_Flush2D();
    if (!backEnd.projection2D) {
        RB_Enter2DMode();
    }
    // Only the centred form applies the shader's own state and goes back to GLS_2D afterwards; the
    // other form draws in the state already in force.
    if (centred) {
        GL_State(cmd.shader->stateBits);
    }
    dgl.glColor4ubv(backEnd.colour2D);
    dgl.glPushMatrix();
    // The pivot is the centre of the centred form and the upper right corner of the other. With x
    // = 100, w = 40 and no angle, the first covers 80 to 120; the second turns about 140 and
    // covers 100 to 140. As y grows downwards, a positive angle turns clockwise on screen.
    dgl.glTranslatef(centred ? cmd.x : cmd.x + cmd.w, cmd.y, 0);
    dgl.glRotatef(cmd.angle, 0, 0, 1);
    GL_Bind(cmd.shader->image);
    const float w = cmd.w, h = cmd.h;
    if (centred) {
        const float corners[4][4] = {{cmd.s1, cmd.t1, -w / 2, -h / 2},
                                     {cmd.s2, cmd.t1, w / 2, -h / 2},
                                     {cmd.s2, cmd.t2, w / 2, h / 2},
                                     {cmd.s1, cmd.t2, -w / 2, h / 2}};
        RB_Quad(corners);
    } else {
        const float corners[4][4] = {
            {cmd.s1, cmd.t1, -w, 0}, {cmd.s2, cmd.t1, 0, 0}, {cmd.s2, cmd.t2, 0, h}, {cmd.s1, cmd.t2, -w, h}};
        RB_Quad(corners);
    }
    dgl.glPopMatrix();
    if (centred) {
        GL_State(GLS_2D);
    }
}

// [SECTION] draw surfaces

void RB_ApplyViewport() {
    // Leaves the modelview matrix selected but not loaded; the portal code's glLoadMatrixf relies
    // on that selection.
    dgl.glMatrixMode(GL_PROJECTION);
    dgl.glLoadMatrixf(backEnd.view.projectionMatrix);
    dgl.glMatrixMode(GL_MODELVIEW);
    const viewParams_t &v = backEnd.view;
    dgl.glViewport(v.viewportX, v.viewportY, v.viewportWidth, v.viewportHeight);
    dgl.glScissor(v.viewportX, v.viewportY, v.viewportWidth, v.viewportHeight);
}

void RB_RenderDrawSurfaces(const drawSurfsCommand_t &cmd) {
    // finishCalled means that no further glFinish is wanted this frame. With r_finish at 1 the
    // first view finishes and later ones do not; at 0 the flag is set without finishing, which
    // also keeps RB_SwapBuffers from doing it.
    if (backEnd.settings.finish == 1 && !glState.finishCalled) {
        dgl.glFinish();
        glState.finishCalled = 1;
    } else if (backEnd.settings.finish == 0) {
        glState.finishCalled = 1;
    }
    backEnd.projection2D = false;
    backEnd.listIndex = cmd.listIndex;
    RB_ApplyViewport();
    // glClear obeys the depth mask, so depth writes must be on before the clear below, or the old
    // depth values would survive it.
    GL_State(GLS_DEPTHMASK_TRUE);

    GLbitfield mask = GL_DEPTH_BUFFER_BIT;
    if (backEnd.settings.measureOverdraw) {
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    const bool drawsWorld = !(backEnd.scene.renderFlags & RDF_NOWORLDMODEL);
    // Only the first list of a frame may clear the colour; later ones draw over what is there.
    // With a world loaded the order of choice is the vision fog, then a global fog with an opaque
    // depth, then black for fastsky. Otherwise the colour buffer is kept.
    if (cmd.listIndex == 0) {
        if (!tr.worldLoaded) {
            if (backEnd.settings.fastsky && drawsWorld) {
                mask |= GL_COLOR_BUFFER_BIT;
                dgl.glClearColor(0, 0, 0, 1);
            }
        } else if (backEnd.scene.visionGlobalFog && drawsWorld && tr.visionFog) {
            const float scale = backEnd.scene.visionMode == 1 ? 0.9f : 1.0f;
            const float *c = tr.visionFog->colour;
            mask |= GL_COLOR_BUFFER_BIT;
            dgl.glClearColor(c[0] * scale, c[1] * scale, c[2] * scale, 1);
        } else if (tr.globalFog && tr.globalFog->depthForOpaque > 0 && drawsWorld) {
            const uint32_t packed = tr.globalFog->colourInt;
            // The packed colour is read byte by byte in memory order as red, green, blue and
            // alpha, so the host's byte order does not matter.
            const uint8_t *b = reinterpret_cast<const uint8_t *>(&packed);
            mask |= GL_COLOR_BUFFER_BIT;
            dgl.glClearColor(b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f);
        } else if (backEnd.settings.fastsky && drawsWorld) {
            mask |= GL_COLOR_BUFFER_BIT;
            dgl.glClearColor(0, 0, 0, 1);
        }
    }
    dgl.glClear(mask);

    if (backEnd.scene.renderFlags & RDF_HYPERSPACE) {
        // The grey climbs with the low eight bits of the time and starts again every 256 ms: time
        // 1000 leaves 232, a grey of about 0.91. No surface of the list is drawn in such a view.
        const float grey = float(backEnd.scene.time & 255) / 255.0f;
        dgl.glClearColor(grey, grey, grey, 1);
        dgl.glClear(GL_COLOR_BUFFER_BIT);
        backEnd.isHyperspace = true;
        return;
    }
    backEnd.isHyperspace = false;
    // No cull mode equals -1, so the next GL_SetCullMode call goes through and takes this view's
    // mirror flag into account.
    glState.faceCulling = -1;
    backEnd.skyRenderedThisView = false;
    if (backEnd.view.isPortal) {
        // Column by column this sends x to -z, y to -x and z to y: the view's forward, left and up
        // become GL's eye axes. glClipPlane transforms its plane by the current modelview matrix,
        // so this has to be loaded before the call.
        static const float flip[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
        dgl.glLoadMatrixf(flip);
        const viewParams_t &v = backEnd.view;
        GLdouble plane[4];
        const float *normal = v.portalPlane.normal;
        const float *origin = v.orientation.origin;
        for (int i = 0; i < 3; ++i) {
            const float *axis = v.orientation.axis[i];
            // The plane is rewritten in the view's own axes: its normal is projected on each axis,
            // and its last term is the viewer's distance from it. For normal (1, 0, 0), dist 10
            // and a viewer at x = 30 that term is 20; GL keeps the side where the sum is not
            // negative, so the viewer's side stays.
            plane[i] = double(axis[0] * normal[0] + axis[1] * normal[1] + axis[2] * normal[2]);
        }
        plane[3] = double(normal[0] * origin[0] + normal[1] * origin[1] + normal[2] * origin[2] -
                          v.portalPlane.dist);
        dgl.glClipPlane(GL_CLIP_PLANE0, plane);
        dgl.glEnable(GL_CLIP_PLANE0);
    } else {
        dgl.glDisable(GL_CLIP_PLANE0);
    }

    // The walk ends in the world's space, where the flares are drawn.
    RB_DrawSurfaceList(cmd.drawSurfs, cmd.numDrawSurfs);
    RB_DrawFlares(cmd.drawSurfs, cmd.numDrawSurfs);
}

// [SECTION] swap and overlays

void RB_DrawImageOverview() {
    RB_Enter2DMode();
    dgl.glClear(GL_COLOR_BUFFER_BIT);
    // Finishing before the clock starts and again before it is read keeps earlier drawing out of
    // the figure and all the image drawing in it.
    dgl.glFinish();
    const auto start = std::chrono::steady_clock::now();
    // The division is done in integers: a 1024 pixel wide screen gives cells of 25 pixels and
    // leaves a strip at the right unused.
    const float cellW = float(glConfig.videoWidth / 40), cellH = float(glConfig.videoHeight / 20);
    // R_FirstImage begins the walk that R_NextImage continues and gives the count. The loop also
    // stops at a null image, in case the walk ends sooner.
    const int count = R_FirstImage();
    for (int i = 0; i < count; ++i) {
        textureImage_t *image = R_NextImage();
        if (!image) {
            break;
        }
        float w = cellW, h = cellH;
        // At 2 a cell shows relative size, with 512 texels filling it: an image stored 256 wide
        // covers half the cell's width.
        if (backEnd.settings.showImages == 2) {
            w *= float(image->storedWidth) / 512.0f;
            h *= float(image->storedHeight) / 512.0f;
        }
        // Forty images fill a row, so image 45 goes to column 5 of row 1.
        const float x = float(i % 40) * cellW, y = float(i / 40) * cellH;
        GL_Bind(image);
        const float corners[4][4] = {{0, 0, x, y}, {1, 0, x + w, y}, {1, 1, x + w, y + h}, {0, 1, x, y + h}};
        RB_Quad(corners);
    }
    dgl.glFinish();
    R_Printf(PRINT_ALL, "%i msec to draw all images\n", RB_MillisecondsSince(start));
}

// Tints the last view by how far the frame is over its budgets: red for vertexes, green for
// triangles, blue for texels. A frame within all of them returns before any GL state is touched.
void RB_DrawLimits() {
    float colour[4] = {0, 0, 0, 0};
    // Red starts above 7000 vertexes and is full at 10000, so 8500 gives 0.5. Green does the same
    // between 10000 and 16000 triangles.
    if (backEnd.pc.vertexes > 7000) {
        colour[0] = float(backEnd.pc.vertexes - 7000) / 3000.0f;
    }
    if (backEnd.pc.totalIndexes / 3 > 10000) {
        colour[1] = float(backEnd.pc.totalIndexes / 3 - 10000) / 6000.0f;
    }
    // The images this frame has bound so far.
    const double megaTexels = double(R_TexelsUsedLastFrame(backEnd.frameCount + 1)) * 6.4 / 1048576.0;
    // Blue starts above 20 and is full at 28; 24 gives 0.5.
    if (megaTexels > 20) {
        colour[2] = float((megaTexels - 20) * 0.125);
    }
    float alpha = 0;
    for (int i = 0; i < 3; ++i) {
        // Each channel is held at 1 before it counts towards the opacity, and the total is held at
        // 0.8 so that the picture stays visible under the tint.
        colour[i] = colour[i] > 1 ? 1 : colour[i];
        alpha += colour[i];
    }
    colour[3] = alpha > 0.8f ? 0.8f : alpha;
    if (colour[3] <= 0) {
        return;
    }
    RB_Enter2DMode();
    GL_State(GLS_2D);
    dgl.glColor4fv(colour);
    GL_Bind(R_WhiteImage());
    const viewParams_t &v = backEnd.view;
    const float x = float(v.viewportX), y = float(v.viewportY);
    const float w = float(v.viewportWidth), h = float(v.viewportHeight);
    const float corners[4][4] = {{0, 0, x, y}, {1, 0, x + w, y}, {1, 1, x + w, y + h}, {0, 1, x, y + h}};
    RB_Quad(corners);
}

// Ends the frame. The waiting pictures go first, so that the overlays lie on top of them, and
// GLimp_EndFrame comes after everything that draws or reads the frame.
void RB_SwapBuffers() {
    RB_Flush2D();
    if (backEnd.settings.showImages) {
        RB_DrawImageOverview();
    }
    R_DrawWeather();
    if (backEnd.settings.measureOverdraw && glConfig.videoWidth > 0 && glConfig.videoHeight > 0) {
        // Both factors are widened before the multiplication, so that the product is not formed in
        // 32 bits.
        const size_t size = size_t(glConfig.videoWidth) * size_t(glConfig.videoHeight);
        // The heap, not the hunk: this may run on the render thread.
        uint8_t *stencil = static_cast<uint8_t *>(malloc(size));
        if (stencil) {
            dgl.glReadPixels(0, 0, glConfig.videoWidth, glConfig.videoHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                             stencil);
            // A 1920 by 1080 screen can sum to over 500 million, far beyond the 16777216 up to
            // which a float counts exactly, so the sum is kept in a double and narrowed once. If
            // the allocation fails, the frame just adds nothing.
            double sum = 0;
            for (size_t i = 0; i < size; ++i) {
                sum += stencil[i];
            }
            backEnd.pc.overdraw += float(sum);
            free(stencil);
        }
    }
    if (backEnd.settings.showlimits) {
        RB_DrawLimits();
    }
    if (!glState.finishCalled) {
        dgl.glFinish();
    }
    GLimp_WriteLogComment("***************** RB_SwapBuffers *****************\n\n\n");
    GLimp_EndFrame();
    backEnd.projection2D = false;
}

}  // namespace

// [SECTION] raw frames

namespace {

bool R_PowerOfTwo(int32_t n) {
    // A power of two has one bit set, which n - 1 clears: 64 & 63 is 0, while 96 & 95 leaves 64.
    // Zero and negative sizes are refused first.
    return n > 0 && (n & (n - 1)) == 0;
}

// The r_tf_cinematic format the image registry resolved at start-up.
GLint R_CinematicFormat() {
    return glConfig.cinematicFormat ? GLint(glConfig.cinematicFormat) : GLint(GL_RGB8);
}

// The bind and upload of a raw frame into a scratch image; false (after a
// warning) when the frame cannot be a texture.
bool R_UploadRawFrame(const char *caller, int32_t columns, int32_t rows, const uint8_t *data, int32_t client,
                      int32_t dirty) {
    // All checks come before the bind, so a refused frame leaves both the bound texture and the
    // image's recorded size as they were.
    textureImage_t *image = R_ScratchImage(client);
    if (!image || !data) {
        R_Printf(PRINT_WARNING, "%s: no scratch image %i\n", caller, client);
        return false;
    }
    if (!R_PowerOfTwo(columns) || !R_PowerOfTwo(rows)) {
        R_Printf(PRINT_WARNING, "%s: size not a power of 2: %i by %i\n", caller, columns, rows);
        return false;
    }
    // A limit of 0 or less means that none is known, and the check is skipped.
    const int32_t limit = glConfig.maxTextureDim;
    if (limit > 0 && (columns > limit || rows > limit)) {
        R_Printf(PRINT_WARNING, "%s: size %i by %i is over the texture limit %i\n", caller, columns, rows, limit);
        return false;
    }
    GL_Bind(image);
    // A new size needs new storage, so the pixels are uploaded whether or not the frame is marked
    // dirty. Recording the size sends the next frame of the same size to the cheaper
    // glTexSubImage2D, and then only when it is dirty.
    if (image->width != columns || image->height != rows) {
        image->width = image->storedWidth = columns;
        image->height = image->storedHeight = rows;
        dgl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, columns, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    } else if (dirty) {
        dgl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, columns, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
    }
    // On success the image is still bound, and Draw_StretchRaw draws its quad with it without
    // binding again.
    return true;
}

}  // namespace

void Draw_StretchRaw(int32_t x, int32_t y, int32_t w, int32_t h, int32_t columns, int32_t rows,
                     const uint8_t *data, int32_t client, int32_t dirty) {
    if (!R_Registered()) {
        return;
    }
    // The GL calls below are made directly and not through the command list, so the render thread
    // must be done with its work first.
    R_WaitRenderThread();
    dgl.glFinish();
    const int32_t start = r_speeds->integer ? ri.Milliseconds() : 0;
    if (!R_UploadRawFrame("Draw_StretchRaw", columns, rows, data, client, dirty)) {
        return;
    }
    if (r_speeds->integer) {
        R_Printf(PRINT_ALL, "dglTexSubImage2D %i, %i: %i msec\n", columns, rows, ri.Milliseconds() - start);
    }
    RB_Enter2DMode();
    const float light = tr.identityLight;
    dgl.glColor3f(light, light, light);
    // The coordinates stop half a texel inside the edges, at the centres of the outer texels, so
    // linear filtering does not blend past the border. For 256 columns they run from 0.5 / 256 to
    // 255.5 / 256.
    const float s1 = 0.5f / float(columns), s2 = (float(columns) - 0.5f) / float(columns);
    const float t1 = 0.5f / float(rows), t2 = (float(rows) - 0.5f) / float(rows);
    const float x1 = float(x), y1 = float(y), x2 = float(x + w), y2 = float(y + h);
    const float corners[4][4] = {{s1, t1, x1, y1}, {s2, t1, x2, y1}, {s2, t2, x2, y2}, {s1, t2, x1, y2}};
    RB_Quad(corners);
}

void RE_UploadCinematicFrame(int32_t, int32_t, int32_t columns, int32_t rows, const uint8_t *data, int32_t client,
                             int32_t dirty) {
    // Only uploads. A refused frame leaves its warning in the log and is not reported to the
    // caller.
    R_UploadRawFrame("RE_UploadCinematicFrame", columns, rows, data, client, dirty);
}

// [SECTION] vision modes

namespace {

worldFog_t fallbackVisionFog;  // while no world supplies its record

uint8_t R_ClampByte(float v) {
    // Rounds to nearest where the colour command truncates: 127.5 becomes 128. Values out of range
    // are held at 0 and 255.
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f);
}

// The reference keeps the dimensions in the type, so a buffer of any size other than 64 by 64 RGBA
// does not compile.
void RB_UploadNoise(const uint8_t (&noise)[64][64][4], bool nearest) {
    textureImage_t *image = R_TempImage0();
    if (image) {
        R_UploadImagePixels(image, &noise[0][0][0], 64, 64, true, nearest, R_CinematicFormat());
    }
}

void RB_AmplifiedNoise(bool fresh) {
    static uint8_t noise[64][64][4];
    if (fresh) {
        // Switching the mode on restarts the two-second warm-up that this timer drives.
        backEnd.visionNoiseTime = 0;
    }
    const float timer = backEnd.visionNoiseTime;
    // New noise is made throughout the warm-up, and after it only when the draw falls below 2. A
    // bright texture is always replaced at the next pass, so a flash does not linger.
    if (RB_RandomInt(0, 10) >= 2 && timer >= 2.0f && !backEnd.visionBrightNoise) {
        return;  // the previous texture stays
    }
    backEnd.visionBrightNoise = RB_RandomInt(0, 10) == 0;
    // The warm-up brightens past normal and then settles: the factor is 0.5 at half a second,
    // peaks at 1.5, and is back to 1 at two seconds, where scaling stops without a jump.
    const float ramp = timer <= 1.5f ? timer : 3.0f - timer;
    for (auto &row : noise) {
        for (auto &texel : row) {
            int g, rb;
            if (backEnd.visionBrightNoise) {
                g = RB_RandomInt(230, 255);
                rb = 0;
            } else {
                g = RB_RandomInt(190, 220);
                rb = 40;
            }
            if (timer < 2.0f) {
                g = int(float(g) * ramp);
                rb = int(float(rb) * ramp);
                // At the peak a green of 200 becomes 300, which would wrap in a byte, so it is
                // drawn again from the bright range. Red and blue need no such check: 40 times 1.5
                // is 60.
                if (g > 255) {
                    g = RB_RandomInt(230, 255);
                }
            }
            texel[0] = uint8_t(rb);
            texel[1] = uint8_t(g);
            texel[2] = uint8_t(rb);
            texel[3] = 255;
        }
    }
    // frameTime is in milliseconds and the timer in seconds. The early return above is not taken
    // during the warm-up, so no pass is missed.
    if (timer < 2.0f) {
        backEnd.visionNoiseTime += float(backEnd.scene.frameTime) * 0.001f;
    }
    RB_UploadNoise(noise, true);
}

void RB_ThermalNoise(bool fresh) {
    static uint8_t noise[64][64][4];
    if (!fresh && RB_RandomInt(0, 10) >= 2) {
        return;
    }
    // The upper 32 rows form a band that brightens downwards, and the lower 32 stay at half
    // strength. The red and green factor is 0.5 at row 0, 1.5 at row 16 and about 2.44 at row 31;
    // blue rises only to about 0.98.
    for (int row = 0; row < 64; ++row) {
        const float rg = row < 32 ? 0.5f + float(row) / 16.0f : 0.5f;
        const float b = row < 32 ? 0.5f + float(row) / 64.0f : 0.5f;
        for (auto &texel : noise[row]) {
            const uint8_t v = R_ClampByte(float(RB_RandomInt(64, 96)) * rg);
            texel[0] = v;
            texel[1] = v;
            texel[2] = R_ClampByte(float(RB_RandomInt(160, 200)) * b);
            texel[3] = 255;
        }
    }
    RB_UploadNoise(noise, false);
}

// Fills the vision fog's record, refreshes the noise texture and stretches it over the last view.
// The record's colour also serves RB_RenderDrawSurfaces as clear colour when vision fog is on.
void RB_VisionModeEffect(const visionCommand_t &cmd) {
    RB_Flush2D();
    if (backEnd.scene.renderFlags & RDF_NOWORLDMODEL) {
        return;
    }
    // The mode comes with the command: the front end may already be setting
    // the next frame's mode while this list runs.
    const int32_t mode = cmd.mode;
    // The mode is recorded even when it is neither 1 nor 2, so switching the vision off and on
    // again counts as fresh and restarts the noise.
    const bool fresh = backEnd.previousVisionMode != mode;
    backEnd.previousVisionMode = mode;
    worldFog_t *fog = tr.visionFog ? tr.visionFog : &fallbackVisionFog;
    const float light = tr.identityLight;
    float s1, s2, t1, t2;
    if (mode == 1) {
        float ambient[3], directed[3];
        R_VisionLightAt(backEnd.view.orientation.origin, ambient, directed);
        // The weights add up to 1, so equal channels pass through unchanged. Ambient plus directed
        // light of 85 in each channel gives 85 / 255 * 1.5 = 0.5; anything above 1 is held there.
        float brightness = (0.298f * (ambient[0] + directed[0]) + 0.588f * (ambient[1] + directed[1]) +
                            0.114f * (ambient[2] + directed[2])) /
                           255.0f * 1.5f;
        brightness = brightness > 1 ? 1 : brightness;
        uint8_t packed[4];
        for (int i = 0; i < 3; ++i) {
            fog->colour[i] = brightness * light;
            packed[i] = R_ClampByte(fog->colour[i] * 255.0f);
        }
        packed[3] = 255;
        // The bytes are stored in red, green, blue, alpha order, as the fog clear reads a packed
        // colour.
        memcpy(&fog->colourInt, packed, 4);
        fog->depthForOpaque = cmd.value1;
        // A distance of 1000 gives a scale of 1 / 8000. A distance of 0 gives 0 and avoids the
        // division.
        fog->tcScale = cmd.value1 != 0 ? 1.0f / (cmd.value1 * 8.0f) : 0;
        RB_AmplifiedNoise(fresh);
        // The corners are drawn anew each time, so the pattern jumps and changes size even when
        // the texture is kept. Between 2 and 4 texture widths span the view.
        s1 = RB_RandomFloat(-2, -1);
        t1 = RB_RandomFloat(-2, -1);
        s2 = RB_RandomFloat(1, 2);
        t2 = RB_RandomFloat(1, 2);
    } else if (mode == 2) {
        for (float &c : fog->colour) {
            c = 0;
        }
        const uint8_t packed[4] = {0, 0, 0, 255};
        memcpy(&fog->colourInt, packed, 4);
        fog->depthForOpaque = cmd.value2;
        fog->tcScale = cmd.value2 != 0 ? 1.0f / (cmd.value2 * 8.0f) : 0;
        RB_ThermalNoise(fresh);
        s1 = RB_RandomFloat(-2, -1);
        s2 = RB_RandomFloat(1, 2);
        // The noise scrolls by one texture height every two seconds. Time 2500 leaves 500, a
        // scroll of 0.25, so t runs from -0.25 to 0.75. The restart falls on a whole texture
        // height, so a repeating texture shows no jump.
        const float scroll = float(backEnd.scene.time % 2000) * 0.0005f;
        t1 = -scroll;
        t2 = 1.0f - scroll;
    } else {
        return;
    }
    // The matrices may still be those of the 3D view when no picture came between the scene and
    // this command.
    if (!backEnd.projection2D) {
        RB_Enter2DMode();
    }
    GL_State(GLS_VISION);
    const uint8_t lightByte = R_ClampByte(light * 255.0f);
    const uint8_t colour[4] = {lightByte, lightByte, lightByte, 255};
    dgl.glColor4ubv(colour);
    GL_Bind(R_TempImage0());
    const viewParams_t &v = backEnd.view;
    const float x = float(v.viewportX), y = float(v.viewportY);
    const float w = float(v.viewportWidth), h = float(v.viewportHeight);
    const float corners[4][4] = {{s1, t1, x, y}, {s2, t1, x + w, y}, {s2, t2, x + w, y + h}, {s1, t2, x, y + h}};
    RB_Quad(corners);
}

}  // namespace
