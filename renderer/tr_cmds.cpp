// The front end's side of the render command list: the frame buffers, the
// queuing of 2D and frame commands, submission, and the render thread that
// runs the back end beside the main thread with r_smp.
//
// [SECTION] frame buffers
// [SECTION] queuing
// [SECTION] frames
// [SECTION] submission
// [SECTION] render thread
// [SECTION] frame counters
#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tr_local.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// [SECTION] frame buffers

backEndFrame_t *backEndFrames[2];
std::atomic<bool> renderThreadBusy;
std::atomic<int32_t> backEndListMsec;

void R_FreeFrameBuffers() {
    for (backEndFrame_t *&frame : backEndFrames) {
        free(frame);
        frame = nullptr;
    }
}

// The buffers come from the heap rather than the hunk: without the client's
// hunk clear between registrations each restart would leave a pair behind.
void R_InitFrameBuffers() {
    R_FreeFrameBuffers();
    const int count = r_smp->integer ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        // One block: the record, then maxPolys polygons, then maxPolyVerts vertexes.
        const size_t bytes = sizeof(backEndFrame_t) + sizeof(scenePoly_t) * size_t(maxPolys) +
                             sizeof(polyVertex_t) * size_t(maxPolyVerts);
        uint8_t *block = static_cast<uint8_t *>(calloc(1, bytes));
        if (!block) {
            R_Error(ERR_FATAL, "R_InitFrameBuffers: out of memory");
        }
        backEndFrame_t *frame = reinterpret_cast<backEndFrame_t *>(block);
        frame->polys = reinterpret_cast<scenePoly_t *>(block + sizeof(backEndFrame_t));
        frame->polyVerts = reinterpret_cast<polyVertex_t *>(block + sizeof(backEndFrame_t) +
                                                            sizeof(scenePoly_t) * size_t(maxPolys));
        backEndFrames[i] = frame;
    }
    tr.smpFrame = 0;
    R_SwapSmpFrame();
}

namespace {

renderCmdList_t *R_CurrentCommandList() {
    backEndFrame_t *frame = backEndFrames[tr.smpFrame];
    return frame ? &frame->commands : nullptr;
}

// Room kept back in every list for the frame's closing swap record, so that a
// list filled to the brim still submits and the next frame starts empty.
constexpr int32_t SWAP_RESERVE = R_CommandSize(sizeof(swapBuffersCommand_t));

void *R_ReserveCommand(int32_t bytes, int32_t keep) {
    renderCmdList_t *list = R_CurrentCommandList();
    if (!list) {
        return nullptr;
    }
    if (bytes > MAX_RENDER_COMMANDS - 4) {
        R_Error(ERR_FATAL, "R_GetCommandBuffer: bad size %i", bytes);
    }
    if (list->used + bytes + 4 + keep > MAX_RENDER_COMMANDS) {
        return nullptr;
    }
    void *record = list->cmds + list->used;
    list->used += bytes;
    return record;
}

template <typename T>
T *R_QueueCommand(renderCommandId_t id) {
    T *record = static_cast<T *>(R_GetCommandBuffer(R_CommandSize(sizeof(T))));
    if (record) {
        record->commandId = id;
    }
    return record;
}

}  // namespace

void *R_GetCommandBuffer(int32_t bytes) {
    // A request as big as the whole list cannot leave the swap its room; it
    // is still honoured on an empty list, and the frame then ends unswapped.
    renderCmdList_t *list = R_CurrentCommandList();
    const int32_t keep = list && list->used == 0 ? 0 : SWAP_RESERVE;
    return R_ReserveCommand(bytes, keep);
}

// [SECTION] queuing

namespace {

void R_QueueColour(const float *rgba) {
    auto *cmd = R_QueueCommand<setColorCommand_t>(RCMD_COLOR);
    if (!cmd) {
        return;
    }
    static const float white[4] = {1, 1, 1, 1};
    memcpy(cmd->colour, rgba ? rgba : white, sizeof(cmd->colour));
}

// The rectangle, texture corners and shader every picture record carries.
template <typename picCommand_t>
void R_FillPic(picCommand_t *cmd, float x, float y, float w, float h, float s1, float t1, float s2, float t2,
               int32_t shader) {
    cmd->shader = R_GetPictureShader(shader);
    cmd->x = x;
    cmd->y = y;
    cmd->w = w;
    cmd->h = h;
    cmd->s1 = s1;
    cmd->t1 = t1;
    cmd->s2 = s2;
    cmd->t2 = t2;
}

void R_QueuePic(renderCommandId_t id, float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                int32_t shader) {
    if (auto *cmd = R_QueueCommand<stretchPicCommand_t>(id)) {
        R_FillPic(cmd, x, y, w, h, s1, t1, s2, t2, shader);
    }
}

void R_QueueRotatedPic(renderCommandId_t id, float x, float y, float w, float h, float s1, float t1, float s2,
                       float t2, float angle, int32_t shader) {
    if (auto *cmd = R_QueueCommand<rotatedPicCommand_t>(id)) {
        R_FillPic(cmd, x, y, w, h, s1, t1, s2, t2, shader);
        cmd->angle = angle;
    }
}

}  // namespace

void RE_SetDrawColor(const float *rgba) {
    R_QueueColour(rgba);
}

void RE_DrawStretchedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                         const float *rgba, int32_t shader) {
    if (rgba) {
        R_QueueColour(rgba);
    }
    R_QueuePic(RCMD_PIC, x, y, w, h, s1, t1, s2, t2, shader);
}

void RE_DrawGlyphPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, const float *rgba,
                     int32_t shader) {
    R_QueueColour(rgba);
    R_QueuePic(RCMD_GLYPH_PIC, x, y, w, h, s1, t1, s2, t2, shader);
}

void RE_DrawRotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, float angle,
                       int32_t shader) {
    R_QueueRotatedPic(RCMD_ROTATED_PIC, x, y, w, h, s1, t1, s2, t2, angle, shader);
}

void RE_DrawRotatedPicCentered(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                               float angle, int32_t shader) {
    R_QueueRotatedPic(RCMD_CENTERED_PIC, x, y, w, h, s1, t1, s2, t2, angle, shader);
}

void RE_SetVisionMode(int32_t mode, int32_t immediate, float value1, float value2) {
    tr.visionMode = mode;
    tr.visionValue1 = value1;
    tr.visionValue2 = value2;
    if (immediate) {
        tr.visionGlobalFog = mode == 1 || mode == 2;
        tr.visionWhiteLightmap = mode == 1;
        return;
    }
    auto *cmd = R_QueueCommand<visionCommand_t>(RCMD_VISION);
    if (cmd) {
        cmd->mode = mode;
        cmd->value1 = value1;
        cmd->value2 = value2;
    }
}

void R_QueueDrawSurfaces(drawSurface_t *drawSurfs, int32_t count, int32_t listIndex) {
    auto *cmd = R_QueueCommand<drawSurfsCommand_t>(RCMD_SURFACES);
    if (!cmd) {
        return;
    }
    cmd->scene = tr.scene;
    cmd->view = tr.viewParms;
    cmd->drawSurfs = drawSurfs;
    cmd->numDrawSurfs = count;
    cmd->listIndex = listIndex;
}

// [SECTION] frames

namespace {

// Runs everything queued so far, so that the caller may touch OpenGL.
void R_SyncRenderThread() {
    R_SubmitCommandList(false);
    if (glConfig.renderThreadActive) {
        GLimp_WaitForRenderThreadIdle();
    }
}

}  // namespace

void RE_BeginFrame(int32_t stereoFrame) {
    if (!R_Registered()) {
        return;
    }
    ++tr.frameCount;
    // The state cache's finish mark is the back end's: the frame's draw-buffer
    // command clears it on the thread that runs the list.
    tr.frameSceneNum = 0;

    if (r_measureOverdraw->integer) {
        if (glConfig.stencilBits < 4) {
            R_Printf(PRINT_ALL, "Warning: not enough stencil bits to measure overdraw: %d\n", glConfig.stencilBits);
            ri.Cvar_SetForced("r_measureOverdraw", "0");
            r_measureOverdraw->modified = 0;
        } else {
            R_SyncRenderThread();
            dgl.glEnable(GL_STENCIL_TEST);
            dgl.glStencilMask(~0u);
            dgl.glClearStencil(0);
            dgl.glStencilFunc(GL_ALWAYS, 0, ~0u);
            dgl.glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
            r_measureOverdraw->modified = 0;
        }
    } else if (r_measureOverdraw->modified) {
        R_SyncRenderThread();
        dgl.glDisable(GL_STENCIL_TEST);
        r_measureOverdraw->modified = 0;
    }

    if (r_textureMode->modified || r_ext_texture_filter_anisotropic->modified) {
        R_SyncRenderThread();
        // The image registry applies r_textureMode to every image here.
        r_textureMode->modified = 0;
        r_ext_texture_filter_anisotropic->modified = 0;
    }

    if (r_gamma->modified) {
        r_gamma->modified = 0;
        R_SyncRenderThread();
        // The image registry rebuilds the gamma tables here.
    }

    if (!r_ignoreGLErrors->integer) {
        R_SyncRenderThread();
        const GLenum error = dgl.glGetError();
        if (error != GL_NO_ERROR) {
            R_Error(ERR_FATAL, "RE_BeginFrame() - glGetError() failed (0x%x)!\n", error);
        }
    }

    int32_t buffer;
    if (glConfig.stereo) {
        if (stereoFrame == 1) {
            buffer = GL_BACK_LEFT;
        } else if (stereoFrame == 2) {
            buffer = GL_BACK_RIGHT;
        } else {
            R_Error(ERR_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
        }
    } else {
        if (stereoFrame != 0) {
            R_Error(ERR_FATAL, "RE_BeginFrame: Stereo is disabled, but stereoFrame was %i", stereoFrame);
        }
        buffer = Util_CompareNoCase(r_drawBuffer->text, "GL_FRONT") ? GL_BACK : GL_FRONT;
    }
    auto *cmd = R_QueueCommand<drawBufferCommand_t>(RCMD_DRAW_BUFFER);
    if (cmd) {
        cmd->buffer = buffer;
    }
}

void RE_FinishFrame(int32_t *frontEndMsec, int32_t *backEndMsec) {
    if (!R_Registered()) {
        return;
    }
    // The swap may take the room every list keeps back for it.
    auto *cmd = static_cast<swapBuffersCommand_t *>(R_ReserveCommand(SWAP_RESERVE, 0));
    if (!cmd) {
        return;
    }
    cmd->commandId = RCMD_SWAP;
    R_SubmitCommandList(true);
    R_SwapSmpFrame();
    if (frontEndMsec) {
        *frontEndMsec = tr.pc.msec;
    }
    tr.pc.msec = 0;
    const int32_t backMsec = backEndListMsec.exchange(0);
    if (backEndMsec) {
        *backEndMsec = backMsec;
    }
}

void R_SwapSmpFrame() {
    tr.smpFrame = r_smp->integer ? tr.smpFrame ^ 1 : 0;
    if (backEndFrames[tr.smpFrame]) {
        backEndFrames[tr.smpFrame]->commands.used = 0;
    }
    R_ClearSceneCounts();
}

// [SECTION] submission

void R_SubmitCommandList(bool runCounters) {
    renderCmdList_t *list = R_CurrentCommandList();
    if (!list) {
        return;
    }
    *reinterpret_cast<int32_t *>(list->cmds + list->used) = RCMD_END;
    list->used = 0;

    if (glConfig.renderThreadActive) {
        const bool busy = renderThreadBusy.load();
        if (busy) {
            ++backEnd.blockedOnRender;
        } else {
            ++backEnd.blockedOnMain;
        }
        if (r_showSmp->integer) {
            R_Printf(PRINT_ALL, busy ? "R" : ".");
        }
        GLimp_WaitForRenderThreadIdle();
    }
    // The render thread is idle here: the back end's record is the main thread's.
    backEnd.frameCount = tr.frameCount;
    RB_CopyTessSettings();
    if (runCounters) {
        R_PrintFrameCounters();
    }
    if (r_skipBackEnd->integer) {
        return;
    }
    if (glConfig.renderThreadActive) {
        GLimp_HandOffToRenderThread(list->cmds);
    } else {
        RB_RunCommandList(list->cmds);
    }
}

void R_WaitRenderThread() {
    if (!R_Registered()) {
        return;
    }
    R_SyncRenderThread();
}

// [SECTION] render thread

namespace {

// A manual-reset event: stays signalled until reset. It also counts its
// Sets, so that a waiter can wait for a Set after a given moment even when
// the event was reset again before the waiter woke.
class renderEvent_t {
public:
    void Set() {
        std::lock_guard<std::mutex> hold(mutex_);
        signalled_ = true;
        ++sets_;
        changed_.notify_all();
    }
    uint64_t Sets() {
        std::lock_guard<std::mutex> hold(mutex_);
        return sets_;
    }
    void WaitForSetAfter(uint64_t sets) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this, sets] { return sets_ > sets; });
    }
    void Reset() {
        std::lock_guard<std::mutex> hold(mutex_);
        signalled_ = false;
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return signalled_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
    uint64_t sets_ = 0;
};

struct renderThread_t {
    renderEvent_t commandsReady, idle, active;
    void (*function)() = nullptr;
    void *list = nullptr;  // written before commands-ready is set, read after it
    std::thread thread;
};

renderThread_t *renderThread;

void GLimp_RenderThreadEntry() {
    renderThread->function();
    GLimp_MakeCurrent(false);
    GLimp_ReleaseThreadState();
}

}  // namespace

bool GLimp_StartRenderThread(void (*function)()) {
    renderThread = new renderThread_t;
    renderThread->function = function;
    try {
        renderThread->thread = std::thread(GLimp_RenderThreadEntry);
    } catch (const std::system_error &) {
        delete renderThread;
        renderThread = nullptr;
        return false;
    }
    return true;
}

void *GLimp_RenderThreadWait() {
    GLimp_MakeCurrent(false);
    renderThread->active.Reset();
    renderThread->idle.Set();
    renderThread->commandsReady.Wait();
    GLimp_MakeCurrent(true);
    renderThread->idle.Reset();
    renderThread->commandsReady.Reset();
    void *list = renderThread->list;
    renderThread->active.Set();
    return list;
}

void GLimp_WaitForRenderThreadIdle() {
    if (!renderThread) {
        return;
    }
    renderThread->idle.Wait();
    GLimp_MakeCurrent(true);
}

void GLimp_HandOffToRenderThread(void *list) {
    if (!renderThread) {
        return;
    }
    renderThread->list = list;
    GLimp_MakeCurrent(false);
    // A short list may be run, and active reset, before this thread wakes:
    // wait for the Set that answers this hand-off, not for the state.
    const uint64_t activeSets = renderThread->active.Sets();
    renderThread->commandsReady.Set();
    renderThread->active.WaitForSetAfter(activeSets);
    if (!list) {
        // The thread ends on a null list: join it and take the context back.
        renderThread->thread.join();
        delete renderThread;
        renderThread = nullptr;
        GLimp_MakeCurrent(true);
    }
}

void RB_RenderThreadMain() {
    for (;;) {
        const void *list = GLimp_RenderThreadWait();
        if (!list) {
            return;
        }
        renderThreadBusy = true;
        RB_RunCommandList(list);
        renderThreadBusy = false;
    }
}

void R_InitRenderThread() {
    glConfig.renderThreadActive = 0;
    if (!r_smp->integer) {
        return;
    }
    R_Printf(PRINT_ALL, "Trying SMP acceleration...\n");
    if (GLimp_StartRenderThread(RB_RenderThreadMain)) {
        R_Printf(PRINT_ALL, "...succeeded.\n");
        glConfig.renderThreadActive = 1;
        // The new thread takes the context for its first wait and gives it
        // back idle; the main thread takes it again before any GL work.
        GLimp_WaitForRenderThreadIdle();
    } else {
        R_Printf(PRINT_ALL, "...failed.\n");
    }
}

void R_StopRenderThread() {
    if (glConfig.renderThreadActive) {
        GLimp_HandOffToRenderThread(nullptr);
        glConfig.renderThreadActive = 0;
    }
}

// [SECTION] frame counters

void R_PrintFrameCounters() {
    const backEndCounters_t &b = backEnd.pc;
    const frontEndCounters_t &f = tr.pc;
    switch (r_speeds->integer) {
    case 1: {
        const float pixels = float(glConfig.videoWidth) * float(glConfig.videoHeight);
        // The image registry's texel count of the previous frame joins this line.
        R_Printf(PRINT_ALL, "%i/%i shdrs/srfs %i leafs %i vrts %i/%i tris %.2f mtex %.2f dc\n", b.shaders,
                 b.surfaces, f.leafs, b.vertexes, b.indexes / 3, b.totalIndexes / 3, 0.0,
                 pixels > 0 ? double(b.overdraw / pixels) : 0.0);
        break;
    }
    case 2:
        R_Printf(PRINT_ALL, "(patch) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.sphereIn, f.sphereClip,
                 f.sphereOut, f.boxIn, f.boxClip, f.boxOut);
        R_Printf(PRINT_ALL, "(md3) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.md3SphereIn,
                 f.md3SphereClip, f.md3SphereOut, f.md3BoxIn, f.md3BoxClip, f.md3BoxOut);
        break;
    case 3:
        R_Printf(PRINT_ALL, "viewcluster: %i\n", f.viewCluster);
        break;
    case 4:
        if (b.dlightVertexes) {
            R_Printf(PRINT_ALL, "dlight srf:%i  culled:%i  verts:%i  tris:%i\n", f.dlightSurfaces, f.dlightCulled,
                     b.dlightVertexes, b.dlightIndexes / 3);
        }
        break;
    case 5:
        R_Printf(PRINT_ALL, "zFar: %.0f\n", double(f.zFar));
        break;
    case 6:
        R_Printf(PRINT_ALL, "flare adds:%i tests:%i renders:%i\n", b.flareAdds, b.flareTests, b.flareRenders);
        break;
    case 7: {
        const double buffers = double(glConfig.videoWidth) * glConfig.videoHeight *
                               (2.0 * glConfig.colourBits + glConfig.depthBits + glConfig.stencilBits) / 8 /
                               1048576;
        const double textures = 0;  // the image registry's texel count joins here
        R_Printf(PRINT_ALL, "approx Tex MB %.2f + buffers %.2f MB = Total %.2fMB\n", textures, buffers,
                 textures + buffers);
        break;
    }
    default:
        break;
    }
    // The front end's milliseconds are kept for RE_FinishFrame to report.
    const int32_t frontMsec = tr.pc.msec;
    tr.pc = frontEndCounters_t{};
    tr.pc.msec = frontMsec;
    backEnd.pc = backEndCounters_t{};
}
