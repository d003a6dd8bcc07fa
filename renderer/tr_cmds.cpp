// The front end's side of the render command list: the frame buffers, the
// queuing of 2D and frame commands, submission, and the render thread that
// runs the back end beside the main thread with r_smp.
//
// [SECTION] frame buffers
// [SECTION] queuing
// [SECTION] frames
// [SECTION] submission
// [SECTION] render-thread prints and errors
// [SECTION] render thread
// [SECTION] frame counters
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/image/tr_image.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tr_local.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

void R_SyncRenderThread();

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
        R_SetTextureMode(r_textureMode->text);
        r_textureMode->modified = 0;
        r_ext_texture_filter_anisotropic->modified = 0;
    }

    if (r_gamma->modified) {
        r_gamma->modified = 0;
        R_SyncRenderThread();
        R_BuildGammaTables();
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
    // The swap may take the room every list keeps back for it. Only a first
    // record as large as the whole list leaves none: the frame then goes
    // without its swap, so that the next one starts on an empty list.
    auto *cmd = static_cast<swapBuffersCommand_t *>(R_ReserveCommand(SWAP_RESERVE, 0));
    if (cmd) {
        cmd->commandId = RCMD_SWAP;
    }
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

void R_CopyBackEndSettings() {
    backEndSettings_t &s = backEnd.settings;
    s.milliseconds = ri.Milliseconds ? ri.Milliseconds() : 0;
    s.smp = r_smp->integer;
    s.nobind = r_nobind->integer;
    s.finish = r_finish->integer;
    s.clear = r_clear->integer;
    s.measureOverdraw = r_measureOverdraw->integer;
    s.fastsky = r_fastsky->integer;
    s.showsky = Cvar_IntOf("r_showsky");
    s.showImages = r_showImages->integer;
    s.showlimits = r_showlimits->integer;
    s.speeds = r_speeds->integer;
    s.flares = r_flares->integer;
    s.flareSize = r_flareSize->value;
    s.flareFade = r_flareFade->value;
    RB_CopyTessSettings(&s.tess);
    RB_CopySpriteSettings(&s.sprites);
    s.frontBuffer = !Util_CompareNoCase(r_drawBuffer->text, "GL_FRONT");
    if (r_swapInterval->modified) {
        r_swapInterval->modified = 0;
        s.swapInterval = r_swapInterval->integer;
        s.swapIntervalChanged = true;
    }
    if (!backEnd.randomSeed) {
        backEnd.randomSeed = Util_RandomSeed() | 1u;
    }
}

namespace {

// The shared generator's step, on the back end's own seed.
uint32_t RB_NextRandom() {
    backEnd.randomSeed = backEnd.randomSeed * 214013u + 2531011u;
    return backEnd.randomSeed >> 17;
}

}  // namespace

int RB_RandomInt(int min, int max) {
    const uint32_t product = (uint32_t(max) - uint32_t(min) + 1u) * RB_NextRandom();
    return min + (int32_t(product) >> 15);
}

float RB_RandomFloat(float min, float max) {
    return min + float(RB_NextRandom()) * (max - min) / 32768.0f;
}

void R_SubmitCommandList(bool runCounters) {
    renderCmdList_t *list = R_CurrentCommandList();
    if (!list) {
        return;
    }
    const bool empty = list->used == 0;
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
    // The render thread is idle here: the back end's record is the main
    // thread's until the hand-off.
    backEnd.frameCount = tr.frameCount;
    R_CopyBackEndSettings();
    if (runCounters) {
        R_PrintFrameCounters();
        // The call log's countdown is a frame's: r_logFile N logs N frames.
        DGL_SetCallLogging(r_logFile->integer);
    }
    if (r_skipBackEnd->integer) {
        return;
    }
    if (glConfig.renderThreadActive) {
        // A list with nothing in it is not worth waking the thread for.
        if (!empty) {
            GLimp_HandOffToRenderThread(list->cmds);
        }
    } else {
        RB_RunCommandList(list->cmds);
    }
}

namespace {

// Runs everything queued so far and takes the OpenGL context back, so that
// the caller may call OpenGL.
void R_SyncRenderThread() {
    R_SubmitCommandList(false);
    if (glConfig.renderThreadActive) {
        GLimp_WaitForRenderThreadIdle();
        GLimp_TakeContextFromRenderThread();
    }
}

}  // namespace

void R_WaitRenderThread() {
    if (!R_Registered()) {
        return;
    }
    R_SyncRenderThread();
}

// [SECTION] render-thread prints and errors

namespace {

thread_local bool onRenderThread;

// What the render thread printed since the main thread's last sync point.
// The queue has a bound, so that a back end printing every surface cannot
// eat the memory while the main thread is away.
struct queuedPrint_t {
    int32_t level;
    std::string text;
};
std::mutex printMutex;
std::vector<queuedPrint_t> queuedPrints;
size_t queuedBytes;
bool printsCut;
constexpr size_t MAX_QUEUED_PRINT_BYTES = 65536;

// What R_Error throws on the render thread; RB_RenderThreadMain catches it.
struct renderThreadError_t {
    int32_t level;
    char text[1024];
};

// The error the last list ended with: written by the render thread before
// it signals idle, read by the main thread after it saw idle.
struct pendingError_t {
    bool raised;
    int32_t level;
    char text[1024];
} pendingError;

void R_FlushRenderThreadPrints() {
    std::vector<queuedPrint_t> prints;
    bool cut;
    {
        std::lock_guard<std::mutex> hold(printMutex);
        prints.swap(queuedPrints);
        queuedBytes = 0;
        cut = printsCut;
        printsCut = false;
    }
    for (const queuedPrint_t &p : prints) {
        ri.Print(p.level, "%s", p.text.c_str());
    }
    if (cut) {
        ri.Print(PRINT_WARNING, "WARNING: the render thread printed more than %d bytes between frames\n",
                 int(MAX_QUEUED_PRINT_BYTES));
    }
}

}  // namespace

bool R_OnRenderThread() {
    return onRenderThread;
}

void R_Printf(int32_t level, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (!onRenderThread) {
        // Before the renderer is bound (a server's map start runs the model
        // purge first) the host prints directly.
        if (ri.Print) {
            ri.Print(level, "%s", text);
        } else {
            R_HostPrint(level, "%s", text);
        }
        return;
    }
    std::lock_guard<std::mutex> hold(printMutex);
    const size_t length = strlen(text);
    if (queuedBytes + length > MAX_QUEUED_PRINT_BYTES) {
        printsCut = true;
        return;
    }
    queuedBytes += length;
    queuedPrints.push_back({level, text});
}

void R_Error(int32_t level, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (onRenderThread) {
        renderThreadError_t error{level, {}};
        Util_strncpyz(error.text, text, int(sizeof(error.text)));
        throw error;
    }
    if (ri.Error) {
        ri.Error(level, "%s", text);
    } else {
        Com_RaiseError(level, "%s", text);
    }
    abort();  // the error import never returns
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

// The context stays with the thread that used it last: moving it costs a
// flush of the driver's work each way, so the render thread keeps it from
// list to list and gives it up only when the main thread asks for it
// (GLimp_TakeContextFromRenderThread).
struct renderThread_t {
    renderEvent_t commandsReady, idle, active;
    void (*function)() = nullptr;
    void *list = nullptr;  // written before commands-ready is set, read after it
    std::thread thread;
    // Written by the render thread after it took a hand-off, read by the
    // main thread once the render thread is idle again.
    bool renderThreadHasContext = false;
};

renderThread_t *renderThread;
// The main thread's own knowledge of whether it has the context current.
bool mainThreadHasContext = true;

// The hand-off that asks the render thread to release the context.
uint8_t releaseContextRequest;

void GLimp_RenderThreadEntry() {
    onRenderThread = true;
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
    for (;;) {
        renderThread->active.Reset();
        renderThread->idle.Set();
        renderThread->commandsReady.Wait();
        renderThread->idle.Reset();
        renderThread->commandsReady.Reset();
        void *list = renderThread->list;
        if (list == &releaseContextRequest) {
            if (renderThread->renderThreadHasContext) {
                GLimp_MakeCurrent(false);
                renderThread->renderThreadHasContext = false;
            }
            renderThread->active.Set();
            continue;
        }
        if (list && !renderThread->renderThreadHasContext) {
            GLimp_MakeCurrent(true);
            renderThread->renderThreadHasContext = true;
        }
        renderThread->active.Set();
        return list;
    }
}

void GLimp_WaitForRenderThreadIdle() {
    if (!renderThread) {
        return;
    }
    renderThread->idle.Wait();
    R_FlushRenderThreadPrints();
    if (pendingError.raised) {
        pendingError.raised = false;
        R_Error(pendingError.level, "%s", pendingError.text);
    }
}

void GLimp_TakeContextFromRenderThread() {
    if (renderThread && renderThread->renderThreadHasContext) {
        GLimp_HandOffToRenderThread(&releaseContextRequest);
        renderThread->idle.Wait();
    }
    if (!mainThreadHasContext) {
        GLimp_MakeCurrent(true);
        mainThreadHasContext = true;
    }
}

void GLimp_HandOffToRenderThread(void *list) {
    if (!renderThread) {
        return;
    }
    renderThread->list = list;
    if (list != &releaseContextRequest && mainThreadHasContext) {
        GLimp_MakeCurrent(false);
        mainThreadHasContext = false;
    }
    // A short list may be run, and active reset, before this thread wakes:
    // wait for the Set that answers this hand-off, not for the state.
    const uint64_t activeSets = renderThread->active.Sets();
    renderThread->commandsReady.Set();
    renderThread->active.WaitForSetAfter(activeSets);
    if (!list) {
        // The thread ends on a null list (releasing the context as it goes):
        // join it and take the context back.
        renderThread->thread.join();
        delete renderThread;
        renderThread = nullptr;
        GLimp_MakeCurrent(true);
        mainThreadHasContext = true;
    }
}

void RB_RenderThreadMain() {
    for (;;) {
        const void *list = GLimp_RenderThreadWait();
        if (!list) {
            return;
        }
        renderThreadBusy = true;
        // An error ends this list only: the main thread raises it at its
        // next sync point, and the thread waits for the next list.
        try {
            RB_RunCommandList(list);
        } catch (const renderThreadError_t &error) {
            pendingError.raised = true;
            pendingError.level = error.level;
            Util_strncpyz(pendingError.text, error.text, int(sizeof(pendingError.text)));
        } catch (const std::exception &error) {
            pendingError.raised = true;
            pendingError.level = ERR_FATAL;
            snprintf(pendingError.text, sizeof(pendingError.text), "RB_RenderThreadMain: %s", error.what());
        }
        renderThreadBusy = false;
    }
}

void R_InitRenderThread() {
    glConfig.renderThreadActive = 0;
    if (!r_smp->integer) {
        return;
    }
    R_Printf(PRINT_ALL, "Trying SMP acceleration...\n");
    // The context is the main thread's as the thread starts: the thread
    // takes it with its first list.
    mainThreadHasContext = true;
    if (GLimp_StartRenderThread(RB_RenderThreadMain)) {
        R_Printf(PRINT_ALL, "...succeeded.\n");
        glConfig.renderThreadActive = 1;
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
        R_Printf(PRINT_ALL, "%i/%i shdrs/srfs %i leafs %i vrts %i/%i tris %.2f mtex %.2f dc\n", b.shaders,
                 b.surfaces, f.leafs, b.vertexes, b.indexes / 3, b.totalIndexes / 3,
                 double(R_TexelsUsedLastFrame(tr.frameCount)) * 0.000001,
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
        const int32_t bits = r_texturebits->integer ? r_texturebits->integer : glConfig.colourBits;
        const double textures = double(R_TexelsUsedLastFrame(tr.frameCount)) * bits / 8 / 1048576;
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
