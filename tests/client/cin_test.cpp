// Video playback over videos made with the Theora encoder, on a test clock,
// with a recording stand-in for the two renderer functions it calls.
#include "client/cl_cin.h"
#include "core/hunk.h"
#include "tests/client/theora_writer.h"
#include "tests/support/game_roots.h"

#include <string>
#include <vector>

namespace {

// The videos' clock in milliseconds. It stands still until a test adds to it, so frame changes
// fall on exact milliseconds.
int32_t testNow;
int32_t TestClock() {
    return testNow;
}

// One call to a renderer function, kept for later checks. An upload has no screen position, so
// RecordUpload stores 0 for x and y.
struct rawCall_t {
    int32_t x, y, w, h, columns, rows, client, dirty;
    uint8_t firstPixel[4];
};
std::vector<rawCall_t> draws, uploads;

void RecordDraw(int32_t x, int32_t y, int32_t w, int32_t h, int32_t columns, int32_t rows, const uint8_t *data,
                int32_t client, int32_t dirty) {
    // The first pixel's bytes are copied out instead of keeping the pointer, so a record still
    // shows what was passed after the next frame has been decoded.
    draws.push_back({x, y, w, h, columns, rows, client, dirty, {data[0], data[1], data[2], data[3]}});
}

void RecordUpload(int32_t w, int32_t h, int32_t columns, int32_t rows, const uint8_t *data, int32_t client,
                  int32_t dirty) {
    uploads.push_back({0, 0, w, h, columns, rows, client, dirty, {data[0], data[1], data[2], data[3]}});
}

class VideoTest : public GameRootsTest {
protected:
    void SetUp() override {
        GameRootsTest::SetUp();
        start();
        // The clock starts at 1000 and not at 0, so frame times have to be counted from the start
        // of the video and not from the clock's own zero.
        testNow = 1000;
        CIN_SetClock(TestClock);
        const cinRenderer_t renderer{RecordDraw, RecordUpload};
        CIN_SetRenderer(&renderer);
        draws.clear();
        uploads.clear();
    }
    void TearDown() override {
        // The videos close first, while the clock, the renderer functions and the file system they
        // were opened with are still in place.
        CIN_CloseAllVideos();
        CIN_SetClock(nullptr);
        CIN_SetRenderer(nullptr);
        stop();
        GameRootsTest::TearDown();
    }
    // Five frames at 10 a second, each lighter than the one before.
    void PutTestVideo(const std::string &name = "video/test.ogv") {
        put("base", "base/" + name, TheoraWriter_Make(64, 48, 10, {40, 80, 120, 160, 200}));
    }
    // The first byte of the current frame, which is enough to tell the evenly grey test frames
    // apart, or -1 when the slot has no frame.
    int32_t Grey(int32_t handle) {
        int32_t columns = 0, rows = 0;
        const uint8_t *frame = CIN_CurrentFrame(handle, &columns, &rows);
        return frame ? frame[0] : -1;
    }
};

}  // namespace

// At 10 frames a second a frame lasts 100 ms. With the start at 1000, frame 1 holds to 1099, frame
// 2 begins at 1100, 1350 lies in frame 4 and 1450 in frame 5. At 1550 the 500 ms of video are over
// and the status becomes FMV_EOF.
TEST_F(VideoTest, FramesAdvanceWithTimeAndTheLastEndsTheVideo) {
    PutTestVideo();
    const int32_t handle = CIN_PlayCinematic("test", 0, 0, 640, 480, CIN_system);
    ASSERT_GE(handle, 0);
    ASSERT_LT(handle, MAX_CINEMATICS);
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_PLAY);
    EXPECT_EQ(CIN_FrameNumber(handle), 1);
    const int32_t first = Grey(handle);
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_PLAY);
    EXPECT_EQ(CIN_FrameNumber(handle), 1) << "no time passed";
    testNow += 99;
    CIN_RunCinematic(handle);
    EXPECT_EQ(CIN_FrameNumber(handle), 1);
    testNow += 1;
    CIN_RunCinematic(handle);
    EXPECT_EQ(CIN_FrameNumber(handle), 2);
    EXPECT_GT(Grey(handle), first + 20) << "the second frame is lighter";
    testNow += 250;
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_PLAY);
    EXPECT_EQ(CIN_FrameNumber(handle), 4) << "frames the clock passed are decoded, not shown";
    testNow += 100;
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_PLAY);
    EXPECT_EQ(CIN_FrameNumber(handle), 5);
    const int32_t last = Grey(handle);
    EXPECT_GT(last, 180);
    testNow += 100;
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_EOF) << "past the last frame";
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_EOF);
    EXPECT_EQ(Grey(handle), last) << "the last frame stays until the video is stopped";
    // Reaching the end does not free the slot: the status stays FMV_EOF and the picture stays
    // readable until this call, after which the handle reports FMV_IDLE.
    CIN_StopCinematic(handle);
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_IDLE);
}

TEST_F(VideoTest, FramesReachTheRendererAsPowerOfTwoRGBA) {
    PutTestVideo();
    const int32_t handle = CIN_PlayCinematic("test", 8, 16, 320, 240, CIN_system);
    ASSERT_GE(handle, 0);
    CIN_DrawCinematic(handle);
    EXPECT_TRUE(draws.empty()) << "nothing decoded yet";
    CIN_RunCinematic(handle);
    CIN_DrawCinematic(handle);
    CIN_DrawCinematic(handle);
    ASSERT_EQ(draws.size(), 2u);
    const rawCall_t &d = draws[0];
    // The 64x48 picture arrives as 64 columns by 64 rows, because 48 is raised to the next power
    // of two. The rectangle is passed on as it was given to CIN_PlayCinematic.
    EXPECT_EQ(std::vector<int32_t>({d.x, d.y, d.w, d.h, d.columns, d.rows, d.client, d.dirty}),
              std::vector<int32_t>({8, 16, 320, 240, 64, 64, handle, 1}));
    EXPECT_EQ(draws[1].dirty, 0) << "the same frame again";
    EXPECT_EQ(d.firstPixel[3], 255);
    EXPECT_EQ(d.firstPixel[0], d.firstPixel[1]) << "grey";
    // The second draw had dirty 0. After 100 ms a new frame is decoded, so the upload must carry
    // dirty 1 again or the renderer would keep showing the old picture.
    testNow += 100;
    CIN_RunCinematic(handle);
    CIN_UploadCinematic(handle);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].dirty, 1);
    EXPECT_EQ(uploads[0].columns, 64);
    EXPECT_EQ(uploads[0].client, handle);
}

// The modules move a video's rectangle between draws; a free slot ignores it.
TEST_F(VideoTest, ANewRectangleTakesEffectAtTheNextDraw) {
    PutTestVideo();
    const int32_t handle = CIN_PlayCinematic("test", 8, 16, 320, 240, 0);
    ASSERT_GE(handle, 0);
    CIN_RunCinematic(handle);
    CIN_DrawCinematic(handle);
    CIN_SetVideoRect(handle, 100, 50, 64, 48);
    // No video was opened in the slot after this one. Setting its rectangle must neither disturb
    // the open video nor make the free slot look used, which the FMV_IDLE check at the end
    // confirms.
    CIN_SetVideoRect(handle + 1, 1, 2, 3, 4);
    CIN_DrawCinematic(handle);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(std::vector<int32_t>({draws[0].x, draws[0].y, draws[0].w, draws[0].h}),
              std::vector<int32_t>({8, 16, 320, 240}));
    EXPECT_EQ(std::vector<int32_t>({draws[1].x, draws[1].y, draws[1].w, draws[1].h}),
              std::vector<int32_t>({100, 50, 64, 48}));
    EXPECT_EQ(CIN_RunCinematic(handle + 1), FMV_IDLE) << "the free slot stays free";
}

TEST_F(VideoTest, AHunkClearClosesEveryVideo) {
    PutTestVideo();
    const int32_t first = CIN_PlayCinematic("test", 0, 0, 64, 48, 0);
    const int32_t second = CIN_PlayCinematic("test", 0, 0, 64, 48, CIN_loop);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(CIN_RunCinematic(first), FMV_PLAY);
    // The clear itself has to close the videos: no CIN_StopCinematic comes before the handles are
    // asked again.
    Hunk_Clear();
    EXPECT_EQ(CIN_RunCinematic(first), FMV_IDLE);
    EXPECT_EQ(CIN_RunCinematic(second), FMV_IDLE);
}

TEST_F(VideoTest, ALoopingVideoStartsOver) {
    PutTestVideo();
    const int32_t handle = CIN_PlayCinematic("test", 0, 0, 256, 256, CIN_loop | CIN_silent | CIN_shader);
    ASSERT_GE(handle, 0);
    CIN_RunCinematic(handle);
    const int32_t first = Grey(handle);
    // 450 ms is inside the fifth frame (400 to 499). The next 100 ms pass the end at 500, which a
    // looping video reports once as FMV_LOOPED before it plays on from frame 1.
    testNow += 450;
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_PLAY);
    EXPECT_EQ(CIN_FrameNumber(handle), 5);
    testNow += 100;
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_LOOPED);
    EXPECT_EQ(CIN_RunCinematic(handle), FMV_PLAY);
    EXPECT_EQ(CIN_FrameNumber(handle), 1);
    EXPECT_EQ(Grey(handle), first);
}

TEST_F(VideoTest, SixteenSlotsAndOneSlotPerVideo) {
    // One file more than there are slots, so the last one, v16, finds the table full.
    for (int i = 0; i < MAX_CINEMATICS + 1; ++i) {
        PutTestVideo("video/v" + std::to_string(i) + ".ogv");
    }
    for (int i = 0; i < MAX_CINEMATICS; ++i) {
        // Free slots are handed out from the lowest number up, so video i lands in slot i. The
        // checks on slots 3 and 5 below build on that.
        EXPECT_EQ(CIN_PlayCinematic(("v" + std::to_string(i)).c_str(), 0, 0, 256, 256, 26), i);
    }
    EXPECT_EQ(CIN_PlayCinematic("v3", 0, 0, 256, 256, 26), 3) << "an open video is shared";
    std::string text = printed([] { EXPECT_EQ(CIN_PlayCinematic("v16", 0, 0, 256, 256, 26), -1); });
    EXPECT_EQ(text, "^3WARNING: no free video slot for video/v16.ogv\n");
    CIN_StopCinematic(5);
    EXPECT_EQ(CIN_PlayCinematic("v16", 0, 0, 256, 256, 26), 5) << "a stopped slot is free again";
}

TEST_F(VideoTest, BrokenFilesAreRefusedOrEndTheVideo) {
    const std::string good = TheoraWriter_Make(64, 48, 10, {40, 80, 120, 160, 200});
    // A video written without frames has just its headers, so its size is the offset at which the
    // frames begin in the good file. The cases below cut and damage the file relative to that
    // offset.
    const size_t headers = TheoraWriter_Make(64, 48, 10, {}).size();
    ASSERT_GT(good.size(), headers + 100);
    EXPECT_EQ(printed([] { EXPECT_EQ(CIN_PlayCinematic("missing", 0, 0, 1, 1, 0), -1); }),
              "^3WARNING: video video/missing.ogv not found\n");
    struct {
        const char *what;
        std::string bytes;
        bool opens;
    } const cases[] = {
        {"not a container", std::string(5000, 'x'), false},
        {"headers cut short", good.substr(0, headers - 10), false},
        {"headers only", good.substr(0, headers), true},
        {"cut among the frames", good.substr(0, headers + (good.size() - headers) / 2), true},
        {"a damaged frame page", [&] {
             std::string b = good;
             // Flips bits in 50 bytes starting 40 bytes past the headers. XOR with a value other
             // than 0 changes each byte it touches, and the headers stay whole, so the file still
             // opens.
             for (size_t i = headers + 40; i < headers + 90; ++i) {
                 b[i] = char(b[i] ^ 0x5a);
             }
             return b;
         }(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put("base", "base/video/broken.ogv", c.bytes);
        const int32_t handle = CIN_PlayCinematic("broken", 0, 0, 64, 64, 0);
        if (!c.opens) {
            EXPECT_EQ(handle, -1);
            continue;
        }
        ASSERT_GE(handle, 0);
        int32_t status = FMV_PLAY;
        // Twenty steps of 100 ms are four times the length of the undamaged video. The cap turns a
        // broken file that never ends into a failed check instead of a hang.
        for (int step = 0; step < 20 && status != FMV_EOF; ++step) {
            testNow += 100;
            status = CIN_RunCinematic(handle);
        }
        EXPECT_EQ(status, FMV_EOF) << "the broken video ends";
        EXPECT_LE(CIN_FrameNumber(handle), 5);
        CIN_StopCinematic(handle);
    }
}

TEST_F(VideoTest, PicturesOutsideTheLimitsAreRefused) {
    // The width 2064 is 129 * 16, a whole number of Theora's 16-pixel blocks, so the encoder needs
    // no padding and the refusal concerns the size alone.
    put("base", "base/video/huge.ogv", TheoraWriter_Make(2064, 16, 10, {100}));
    const std::string text = printed([] { EXPECT_EQ(CIN_PlayCinematic("huge", 0, 0, 64, 64, 0), -1); });
    EXPECT_EQ(text, "^3WARNING: video video/huge.ogv cannot play: its picture size is out of range\n");
}
