// The screen refresh: what each connection state draws, the wide-screen
// clear, the 2D routines on the virtual screen, the debug graph and nested
// redraws.
#include "tests/client/screen_recorder.h"

namespace {

using Screen = ScreenTest;

std::vector<std::string> Kinds() {
    std::vector<std::string> out;
    for (const drawCall_t &c : ScreenRecorder().calls) {
        out.push_back(c.kind);
    }
    return out;
}

TEST_F(Screen, WithoutAUserInterfaceOnlyTheFrameIsBegunAndFinished) {
    Cvar_SetForced("developer", "1");
    for (int32_t state : {CA_DISCONNECTED, CA_CONNECTING, CA_LOADING, CA_ACTIVE}) {
        cls.state = state;
        ScreenRecorder().calls.clear();
        print.take();
        SCR_UpdateScreen(0);
        EXPECT_EQ(Kinds(), (std::vector<std::string>{"BeginFrame", "SetDrawColor", "Pic", "SetDrawColor",
                                                     "FinishFrame"}))
            << "only the clear: " << state;
        EXPECT_EQ(print.take(), "draw screen without UI loaded\n");
    }
}

TEST_F(Screen, NothingBeforeTheRendererStarts) {
    cls.rendererStarted = 0;
    SCR_UpdateScreen(0);
    EXPECT_TRUE(ScreenRecorder().calls.empty());
}

TEST_F(Screen, EachStateCallsItsExportsInOrder) {
    fakeModule_t ui, cgame;
    FakeModule_Install<0>(&ui);
    FakeModule_Install<1>(&cgame);
    const struct {
        int32_t state;
        int32_t catchers;
        intptr_t fullScreen;  // what export 6 answers
        std::vector<std::string> uiCalls;
        int cgameFrames;
    } cases[] = {
        {CA_DISCONNECTED, 0, 0, {"6", "7"}, 0},
        {CA_CONNECTING, 0, 0, {"6", "5", "9"}, 0},
        {CA_CHALLENGING, 0, 0, {"6", "5", "9"}, 0},
        {CA_CONNECTED, 0, 0, {"6", "5", "9"}, 0},
        {CA_LOADING, 0, 0, {"6", "5", "9"}, 1},
        {CA_PRIMED, 0, 0, {"6", "5", "9"}, 1},
        {CA_ACTIVE, 0, 0, {"6"}, 1},
        // The menus over the game, once, after its frame.
        {CA_ACTIVE, KEYCATCH_UI, 0, {"6", "5"}, 1},
        // A full-screen menu hides the game view.
        {CA_ACTIVE, KEYCATCH_UI, 1, {"6", "5"}, 0},
        {CA_CINEMATIC, 0, 0, {"6"}, 0},
    };
    for (const auto &c : cases) {
        ui.calls.clear();
        cgame.calls.clear();
        ui.results[6] = c.fullScreen;
        cls.state = c.state;
        cls.keyCatchers = c.catchers;
        SCR_UpdateScreen(0);
        EXPECT_EQ(ui.callNames(), c.uiCalls) << "state " << c.state << " catchers " << c.catchers;
        EXPECT_EQ(int(cgame.callsOf(3).size()), c.cgameFrames) << "state " << c.state;
    }
    // The arguments: the connection screen alone or over the loading view.
    cls.keyCatchers = 0;
    ui.calls.clear();
    cls.state = CA_CONNECTED;
    SCR_UpdateScreen(0);
    cls.state = CA_PRIMED;
    SCR_UpdateScreen(0);
    EXPECT_EQ(ui.callsOf(9), (std::vector<std::string>{"0 0", "1 0"}));
    cls.state = CA_DISCONNECTED;
    ui.calls.clear();
    SCR_UpdateScreen(0);
    EXPECT_EQ(ui.callsOf(7), (std::vector<std::string>{"1 0"}));
    // User-interface only: refresh and export 12.
    ui.calls.clear();
    SCR_UpdateScreen(1);
    EXPECT_EQ(ui.callNames(), (std::vector<std::string>{"5", "12"}));
}

// Only a world view clears the frame itself: every other frame is cleared
// whole, whatever the screen's shape, so the console's slide and old menus
// leave nothing behind.
TEST_F(Screen, FramesWithoutAWorldViewAreClearedWhole) {
    fakeModule_t ui;
    fakeModule_t cgame;
    FakeModule_Install<0>(&ui);
    FakeModule_Install<1>(&cgame);
    const struct {
        int32_t width, height, state;
        intptr_t fullScreenMenu;  // what export 6 answers
        bool cleared;
    } cases[] = {
        {1280, 1024, CA_DISCONNECTED, 1, true},  // 5:4
        {640, 480, CA_DISCONNECTED, 1, true},
        {640, 480, CA_DISCONNECTED, 0, true},
        {1280, 720, CA_DISCONNECTED, 1, true},
        {1280, 720, CA_CONNECTED, 0, true},
        {640, 480, CA_LOADING, 0, true},
        {1280, 720, CA_ACTIVE, 0, false},  // the game's world view
        {640, 480, CA_ACTIVE, 1, true},    // hidden by a full-screen menu
    };
    for (const auto &c : cases) {
        startRenderer(c.width, c.height);
        cls.state = c.state;
        ui.results[6] = c.fullScreenMenu;
        ScreenRecorder().calls.clear();
        SCR_UpdateScreen(0);
        bool cleared = false;
        for (const drawCall_t &p : ScreenRecorder().pics()) {
            cleared |= p.x == 0 && p.y == 0 && p.w == float(c.width) && p.h == float(c.height) &&
                       p.shader == cls.whiteShader;
        }
        EXPECT_EQ(cleared, c.cleared) << c.width << "x" << c.height << " state " << c.state << " menu "
                                      << c.fullScreenMenu;
    }
    cls.state = CA_DISCONNECTED;
}

TEST_F(Screen, VirtualScreenScalesToTheRealOne) {
    startRenderer(1280, 960);
    SCR_FillBox(10, 20, 30, 40, conColourTable[4]);
    SCR_DrawShaderBox(1, 2, 3, 4, 77);
    SCR_DrawGlyph(100, 100, 8, 'A');  // 'A' = 65: column 1, row 4
    SCR_DrawGlyph(100, -9, 8, 'A');   // above the screen: nothing
    SCR_DrawPixelGlyph(5, 6, ' ');    // blanks are not drawn
    const std::vector<drawCall_t> pics = ScreenRecorder().pics();
    ASSERT_EQ(pics.size(), 3u);
    EXPECT_EQ(pics[0].x, 20);
    EXPECT_EQ(pics[0].y, 40);
    EXPECT_EQ(pics[0].w, 60);
    EXPECT_EQ(pics[0].h, 80);
    EXPECT_EQ(pics[0].s2, 0) << "the white shader with texture coordinates 0";
    EXPECT_EQ(pics[1].shader, 77);
    EXPECT_EQ(pics[1].s2, 1);
    EXPECT_EQ(pics[1].t2, 1);
    EXPECT_EQ(pics[2].w, 16);
    EXPECT_FLOAT_EQ(pics[2].s1, 1.0f / 16);
    EXPECT_FLOAT_EQ(pics[2].t1, 4.0f / 16);
    EXPECT_FLOAT_EQ(pics[2].s2, 2.0f / 16);
    for (const drawCall_t &p : pics) {
        EXPECT_FALSE(p.hasColour) << "the colour goes through SetDrawColor alone";
    }
    // FillBox: colour, picture, colour cleared.
    ASSERT_GE(ScreenRecorder().calls.size(), 3u);
    EXPECT_TRUE(ScreenRecorder().calls[0].hasColour);
    EXPECT_FALSE(ScreenRecorder().calls[2].hasColour);
}

TEST_F(Screen, OutlinedTextDrawsFourBlackPassesThenTheColouredText) {
    const float colour[4] = {1, 1, 1, 0.5f};
    SCR_DrawOutlinedText(0, 0, 8, "a^1b", colour, 0);
    int pics = 0;
    std::vector<std::vector<float>> colours;
    for (const drawCall_t &c : ScreenRecorder().calls) {
        pics += c.kind == "Pic";
        if (c.kind == "SetDrawColor" && c.hasColour) {
            colours.push_back({c.colour[0], c.colour[1], c.colour[2], c.colour[3]});
        }
    }
    EXPECT_EQ(pics, 4 * 2 + 2) << "the colour code pair is not drawn";
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[0], (std::vector<float>{0, 0, 0, 0.5f}));
    EXPECT_EQ(colours[1], (std::vector<float>{1, 1, 1, 0.5f}));
    EXPECT_EQ(colours[2], (std::vector<float>{1, 0.1f, 0.1f, 0.5f})) << "table entry 1 with the text's alpha";
    ScreenRecorder().calls.clear();
    SCR_DrawLargeTextColored(0, 0, "^1x", colour);
    int switches = 0;
    for (const drawCall_t &c : ScreenRecorder().calls) {
        switches += c.kind == "SetDrawColor" && c.hasColour;
    }
    EXPECT_EQ(switches, 2) << "forced: the code does not switch";
}

TEST_F(Screen, DebugGraphWrapsNegativeValuesIntoItsHeight) {
    Cvar_SetForced("debuggraph", "1");
    Cvar_SetForced("graphshift", "-40");
    Cvar_SetForced("graphheight", "32");
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    ui.results[6] = 1;
    // The newest sample is drawn at the right edge.
    const float values[] = {0, 8, 50, 3};  // oldest first: v = -40, -32, 10, -37
    for (float v : values) {
        SCR_AddGraphSample(v, 5);
    }
    SCR_UpdateScreen(0);
    std::vector<drawCall_t> bars;
    for (const drawCall_t &p : ScreenRecorder().pics()) {
        if (p.w == 1) {
            bars.push_back(p);
        }
    }
    ASSERT_EQ(bars.size(), 640u);
    const float expected[] = {27, 10, 0, 24};  // newest first
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bars[size_t(i)].x, float(639 - i));
        EXPECT_EQ(bars[size_t(i)].h, expected[i]) << "column " << i;
        EXPECT_EQ(bars[size_t(i)].y, 480 - expected[i]);
        EXPECT_GE(bars[size_t(i)].h, 0);
    }
    // A height below 1 counts as 1.
    Cvar_SetForced("graphheight", "0");
    ScreenRecorder().calls.clear();
    SCR_UpdateScreen(0);
    for (const drawCall_t &p : ScreenRecorder().pics()) {
        if (p.w == 1) {
            EXPECT_EQ(p.h, 0);
        }
    }
    Cvar_SetForced("debuggraph", "0");
    Cvar_SetForced("graphshift", "0");
    Cvar_SetForced("graphheight", "32");
}

TEST_F(Screen, TimeGraphTakesAQuarterOfEachFrame) {
    Cvar_SetForced("timegraph", "1");
    Cvar_SetForced("graphheight", "100");
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    ui.results[6] = 1;
    CL_RunFrame(40);
    float newest = -1;
    for (const drawCall_t &p : ScreenRecorder().pics()) {
        if (p.w == 1 && p.x == 639) {
            newest = p.h;
        }
    }
    EXPECT_EQ(newest, 10);
    Cvar_SetForced("timegraph", "0");
    Cvar_SetForced("graphheight", "32");
}

// A module that asks for a redraw from inside its drawing gets one nested frame.
TEST_F(Screen, ARedrawFromInsideTheDrawingGetsOneNestedFrame) {
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    ui.results[6] = 1;
    ui.during = [](int command) {
        if (command == 5) {
            SCR_UpdateScreen(0);
        }
    };
    cls.keyCatchers = KEYCATCH_UI;
    cls.state = CA_ACTIVE;
    SCR_UpdateScreen(0);
    EXPECT_EQ(ScreenRecorder().count("BeginFrame"), 2);
    EXPECT_EQ(ScreenRecorder().count("FinishFrame"), 2);
    EXPECT_EQ(ui.callsOf(5).size(), 2u) << "the nested frame's own redraw request returned at once";
    // The count is back: the next frame draws again.
    ui.during = nullptr;
    ScreenRecorder().calls.clear();
    SCR_UpdateScreen(0);
    EXPECT_EQ(ScreenRecorder().count("BeginFrame"), 1);
}

TEST_F(Screen, StereoDrawsBothFrames) {
    cls.displayConfig.stereo = 1;
    SCR_UpdateScreen(0);
    std::vector<int32_t> frames;
    for (const drawCall_t &c : ScreenRecorder().calls) {
        if (c.kind == "BeginFrame") {
            frames.push_back(c.frame);
        }
    }
    EXPECT_EQ(frames, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(ScreenRecorder().count("FinishFrame"), 1);
}

TEST_F(Screen, AnImpossibleStateIsFatal) {
    // The fatal path ends the process; its message is what the test sees.
    // The child runs this case alone in a fresh process: forked from this
    // one, its shutdown would write into the display connection it shares
    // with the cases that follow in the same process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    cls.state = 42;
    EXPECT_DEATH(SCR_UpdateScreen(0), "SCR_DrawScreenField: bad cls.state");
    GTEST_FLAG_SET(death_test_style, "fast");
    cls.state = CA_DISCONNECTED;
}

// A demo being recorded shows its name and size over the game; a
// single-player demo records quietly.
TEST_F(Screen, ARecordingShowsItsNameAndSizeOverTheGame) {
    fakeModule_t ui, cgame;
    FakeModule_Install<0>(&ui);
    FakeModule_Install<1>(&cgame);
    cls.state = CA_ACTIVE;
    const fileHandle_t file = FS_FOpenFileWrite("demos/banner.dm_2002");
    ASSERT_NE(file, 0);
    const std::string bytes(3000, 'x');
    FS_Write(bytes.data(), int32_t(bytes.size()), file);
    FS_FlushHandle(file);
    clc.demoFile = file;
    Util_strncpyz(clc.demoName, "banner", sizeof clc.demoName);
    const struct {
        int32_t recording, singlePlayer;
        bool banner;
    } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}};
    for (const auto &c : cases) {
        clc.demoRecording = c.recording;
        clc.spDemoRecording = c.singlePlayer;
        ScreenRecorder().calls.clear();
        SCR_UpdateScreen(0);
        const std::string drawn = ScreenRecorder().glyphs();
        EXPECT_EQ(drawn.find("RECORDINGbanner:2k") != std::string::npos, c.banner)
            << c.recording << c.singlePlayer << " drew " << drawn;
    }
    clc.demoRecording = 0;
    clc.spDemoRecording = 0;
    clc.demoFile = 0;
    FS_CloseFile(file);
}

}  // namespace
