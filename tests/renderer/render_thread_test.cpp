// The render thread (r_smp 1) over the recording driver, which counts every
// GL call made by a thread that does not hold the context. The suite also
// runs these under ThreadSanitizer (test.sh).
#include "tests/renderer/backend_fixture.h"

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
