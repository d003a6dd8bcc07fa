// The render thread (r_smp 1) over the recording driver, which counts every
// GL call made by a thread that does not hold the context. The suite also
// runs these under ThreadSanitizer (test.sh).
#include "core/print.h"
#include "core/zone.h"
#include "tests/renderer/backend_fixture.h"

#include <string>
#include <vector>

namespace {

class RenderThreadTest : public BackEndTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        LoadRecordingDriver();
        StartBackEnd(true);
    }
    void Frame(int n) {
        RE_BeginFrame(0);
        const float colour[4] = {float(n % 7) / 7.0f, 0.5f, 0.75f, 1};
        RE_DrawStretchedPic(float(n % 100), 64, 64, 64, 0, 0, 1, 1, colour, white());
        RE_DrawRotatedPicCentered(100, 100, 32, 32, 0, 0, 1, 1, float(n), white());
        RE_SetVisionMode(n % 3, 0, 100, 50);
        RE_FinishFrame(nullptr, nullptr);
    }
};

}  // namespace

TEST_F(RenderThreadTest, ThousandsOfFramesCallGLOnlyFromTheContextHolder) {
    ASSERT_EQ(glConfig.renderThreadActive, 1);
    ASSERT_NE(backEndFrames[1], nullptr) << "two frame buffers with r_smp";
    constexpr int FRAMES = 3000;
    for (int n = 0; n < FRAMES; ++n) {
        ASSERT_EQ(tr.smpFrame, (n + 1) % 2) << "the front end alternates buffers, starting on the second";
        Frame(n);
        // Front-end GL work takes the context back first.
        if (n % 500 == 0) {
            R_WaitRenderThread();
            ASSERT_TRUE(RecordingGl_CurrentOnThisThread());
            dgl.glFinish();
        }
    }
    R_WaitRenderThread();
    EXPECT_TRUE(RecordingGl_CurrentOnThisThread());
    EXPECT_EQ(RecordingGl_WrongThreadCalls(), 0);
    // Every frame's list ran: one draw buffer, one batch and one rotated quad each.
    EXPECT_EQ(recordingGl.count("glDrawBuffer"), FRAMES);
    EXPECT_EQ(recordingGl.count("glDrawElements"), FRAMES);
    EXPECT_EQ(recordingGl.count("glRotatef"), FRAMES);
    // Each submission counted once as blocked on one side or the other
    // (frames, the 6 waits, and the waits' own empty submissions).
    EXPECT_GE(backEnd.blockedOnRender + backEnd.blockedOnMain, FRAMES);
}

TEST_F(RenderThreadTest, AGLCallWithoutTheContextIsCaught) {
    Frame(0);  // the list went to the render thread, and the context with it
    EXPECT_FALSE(RecordingGl_CurrentOnThisThread());
    dgl.glFinish();
    EXPECT_EQ(RecordingGl_WrongThreadCalls(), 1) << "the recording driver sees the wrong thread";
    RecordingGl_CheckThreads(true);  // clears the count for the tear-down
}

TEST_F(RenderThreadTest, StoppingTheThreadGivesTheContextBack) {
    Frame(0);
    R_WaitRenderThread();
    R_StopRenderThread();
    EXPECT_EQ(glConfig.renderThreadActive, 0);
    EXPECT_TRUE(RecordingGl_CurrentOnThisThread());
    // Without the thread, frames run on the main thread; r_smp keeps two buffers.
    Frame(1);
    EXPECT_TRUE(RecordingGl_CurrentOnThisThread());
    EXPECT_EQ(recordingGl.count("glDrawBuffer"), 2);
    EXPECT_EQ(RecordingGl_WrongThreadCalls(), 0);
}

TEST_F(RenderThreadTest, SkippedBackEndStillAlternatesBuffers) {
    Cvar_SetForced("r_skipBackEnd", "1");
    for (int n = 0; n < 4; ++n) {
        Frame(n);
    }
    Cvar_SetForced("r_skipBackEnd", "0");
    R_WaitRenderThread();
    EXPECT_EQ(recordingGl.count("glDrawBuffer"), 0);
    EXPECT_EQ(tr.smpFrame, 1) << "four swaps from the second buffer";
    EXPECT_EQ(RecordingGl_WrongThreadCalls(), 0);
}

namespace {

size_t Occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

}  // namespace

// While the render thread draws a frame, the main thread changes cvars (their
// texts are freed and allocated again), allocates zone memory and prints; the
// back end prints every frame and the call log counts frames down. Nothing of
// the host's may be touched from the render thread: its prints arrive on the
// main thread, and the countdown is the main thread's.
TEST_F(RenderThreadTest, HostServicesOnTheMainThreadWhileTheRenderThreadDraws) {
    TempDir home;
    Cvar_SetForced("fs_basepath", home.path().c_str());
    Cvar_SetForced("r_showImages", "1");  // the back end prints "%i msec to draw all images" at each swap
    constexpr int LOGGED = 40;
    constexpr int FRAMES = 300;
    Cvar_SetForced("r_logFile", std::to_string(LOGGED).c_str());
    for (int n = 0; n < FRAMES; ++n) {
        Frame(n);
        // The render thread now runs frame n.
        Cvar_SetForced("r_nobind", n % 2 ? "1" : "0");
        Cvar_SetForced("r_clear", n % 3 ? "1" : "0");
        Cvar_SetForced("r_drawBuffer", n % 2 ? "GL_BACK" : "GL_FRONT");
        Cvar_SetForced("r_swapInterval", std::to_string(n % 2).c_str());
        void *block = Z_Malloc(64 + n, TAG_GENERAL, true);
        if (n % 50 == 0) {
            Com_PrintMessage("frame %d\n", n);
        }
        Z_Free(block);
    }
    for (const char *name : {"r_showImages", "r_nobind", "r_clear", "r_swapInterval"}) {
        Cvar_SetForced(name, "0");
    }
    Cvar_SetForced("r_drawBuffer", "GL_BACK");
    R_WaitRenderThread();
    EXPECT_EQ(RecordingGl_WrongThreadCalls(), 0);
    EXPECT_EQ(Occurrences(Printed(), "msec to draw all images\n"), size_t(FRAMES))
        << "every print of the render thread reached the main thread's print";
    EXPECT_EQ(r_logFile->integer, 0) << "the countdown ran out";
    EXPECT_EQ(Occurrences(home.read("gl.log"), "RB_SwapBuffers"), size_t(LOGGED));
}

// An error raised while the render thread runs a list ends that list; the
// main thread raises it at its next sync point, and later frames draw.
TEST_F(RenderThreadTest, AnErrorOnTheRenderThreadIsRaisedAgainOnTheMainThread) {
    rbShader_t broken = *R_GetPictureShader(white());
    broken.stateBits = 0x5;  // a source blend factor without a destination factor
    RE_BeginFrame(0);
    auto *cmd = static_cast<rotatedPicCommand_t *>(R_GetCommandBuffer(R_CommandSize(sizeof(rotatedPicCommand_t))));
    ASSERT_NE(cmd, nullptr);
    *cmd = rotatedPicCommand_t{RCMD_CENTERED_PIC, &broken, 10, 10, 32, 32, 0, 0, 1, 1, 45};
    RE_FinishFrame(nullptr, nullptr);
    try {
        R_WaitRenderThread();
        ADD_FAILURE() << "no error at the sync point";
    } catch (const rendererError_t &error) {
        EXPECT_EQ(error.level, ERR_DROP);
        EXPECT_EQ(error.text, "GL_State: invalid dst blend state bits\n");
    }
    EXPECT_EQ(recordingGl.count("glDrawBuffer"), 1);
    EXPECT_EQ(recordingGl.count("glRotatef"), 0) << "the list ended at the error";

    recordingGl.calls.clear();
    Frame(1);
    Frame(2);
    R_WaitRenderThread();  // raised once only
    EXPECT_EQ(recordingGl.count("glDrawBuffer"), 2);
    EXPECT_EQ(recordingGl.count("glRotatef"), 2);
    EXPECT_EQ(RecordingGl_WrongThreadCalls(), 0);
}

// The purge at the end of a level load deletes textures: it takes the
// context back from the render thread first.
TEST_F(RenderThreadTest, TheLevelPurgeDeletesTexturesWithTheContext) {
    const std::vector<uint8_t> pixels(8 * 8 * 4, 9);
    RE_RegisterMedia_SetLevel(5);
    ASSERT_NE(R_CreateImage("textures/old/wall", pixels.data(), 8, 8, 0, 0, 0, GL_REPEAT), nullptr);
    RE_RegisterMedia_SetLevel(6);
    Frame(0);  // the render thread holds the context again
    GLimp_WaitForRenderThreadIdle();  // it ran the frame and keeps the context
    recordingGl.calls.clear();
    RE_RegisterImages_LevelLoadEnd();
    EXPECT_EQ(recordingGl.count("glDeleteTextures"), 1);
    EXPECT_EQ(RecordingGl_WrongThreadCalls(), 0);
}
