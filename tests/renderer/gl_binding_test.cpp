/*
 * Tests how the GL entry points are bound, released and logged. A load fills two tables: dgl,
 * which callers go through, and dglDriver, which keeps the driver's own pointers. While the call
 * log is on, dgl points to wrappers that write a line and pass the call on. The cvar r_logFile is
 * both the switch and a countdown of frames, and changing it has no effect until
 * DGL_SetCallLogging runs. The log tests therefore take that step by hand and read gl.log back
 * from a temporary folder.
 */
#include "tests/renderer/renderer_fixture.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// A newline at the very end adds no empty entry, so back() gives the last line written. An empty
// text gives an empty vector, on which back() must not be called.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(DriverPath, SystemNameAbsolutePathsAndBareNames) {
    const struct {
        const char *name;
        bool allowed;
        const char *path;
    } cases[] = {
        {"opengl32", true, "libGL.so.1"},
        {"libOSMesa.so.8", true, "libOSMesa.so.8"},       // bare: the system's library search
        {"/bin/sh", true, "/bin/sh"},                     // absolute and existing
        {"/nonexistent/libGL.so.1", false, ""},           // absolute, missing
        {"drivers/libGL.so.1", false, ""},                // relative with a folder
        {"../libGL.so.1", false, ""},
        {"/tmp", false, ""},                              // not a file
        {"", false, ""},
    };
    for (const auto &c : cases) {
        char path[256] = "";
        EXPECT_EQ(DGL_DriverPath(c.name, path, sizeof(path)), c.allowed) << c.name;
        // The buffer is compared for accepted names only, so the test demands nothing of its
        // content after a refusal.
        if (c.allowed) {
            EXPECT_STREQ(path, c.path) << c.name;
        }
    }
}

TEST_F(RendererTest, LoadFillsBothPointersAndLeavesUnexportedNamesNull) {
    LoadRecordingDriver();
    EXPECT_NE(dgl.glClear, nullptr);
    EXPECT_EQ(dgl.glClear, dglDriver.glClear);
    EXPECT_EQ(dgl.glRectf, nullptr) << "the recording driver does not export it";
    EXPECT_NE(dglSystem.getProcAddress, nullptr);
    EXPECT_EQ(dglActiveTextureARB, nullptr) << "extension entry points are cleared by every load";

    // Unloading clears the active table and the system entry points but not dglDriver, so a
    // pointer there that isn't null does not prove that a driver is loaded.
    DGL_Unload();
    EXPECT_EQ(dgl.glClear, nullptr);
    EXPECT_NE(dglDriver.glClear, nullptr) << "driver pointers keep their values";
    EXPECT_EQ(dglSystem.getProcAddress, nullptr);
}

TEST_F(RendererTest, The3dfxDriverWithoutGlideFailsBeforeTheLibrary) {
    EXPECT_FALSE(DGL_Load("3dfxvgl"));
    EXPECT_FALSE(DGL_Loaded());
    const std::string printed = Printed();
    EXPECT_NE(printed.find("...WARNING: missing Glide installation, assuming no 3Dfx available\n"),
              std::string::npos) << printed;
    // No trace of dlopen may show up in the output: the Glide check has to end the load before a
    // library is tried.
    EXPECT_EQ(printed.find("dlopen"), std::string::npos) << printed;
}

// Starts each test with the driver loaded and the log off. The cvars are set before the load
// because the load applies the log switch itself, and fs_basepath sends gl.log into this test's
// own folder.
class CallLogTest : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        Cvar_SetForced("fs_basepath", dir.path().c_str());
        Cvar_SetForced("r_logFile", "0");
        LoadRecordingDriver();
    }
    // The switch's step that every frame's submission takes.
    static void FrameEnd() { DGL_SetCallLogging(r_logFile->integer); }
    // One frame: a clear, then the step.
    void Frame() {
        // The call comes before the step, so the frame that brings the countdown to 0 still gets
        // its line into the file.
        dgl.glClear(GL_COLOR_BUFFER_BIT);
        FrameEnd();
    }
    std::string Log() const { return dir.read("gl.log"); }
    TempDir dir;
};

TEST_F(CallLogTest, CountsDownAndClosesWithItsLastLine) {
    for (int request : {1, 3}) {
        Cvar_SetForced("r_logFile", std::to_string(request).c_str());
        // Opening the file uses up no frame: with a request of 3 the cvar reads 2, 1 and 0 after
        // the three frames that follow, and the log closes at 0.
        FrameEnd();  // turns the log on
        ASSERT_TRUE(DGL_LogFileOpen());
        std::vector<int> seen;
        // The limit of 10 ends the loop if the log never closes, so a broken countdown fails in
        // the comparison below instead of hanging the test.
        while (DGL_LogFileOpen() && seen.size() < 10) {
            Frame();
            seen.push_back(r_logFile->integer);
        }
        std::vector<int> expected;
        for (int v = request - 1; v >= 0; --v) {
            expected.push_back(v);
        }
        EXPECT_EQ(seen, expected) << "request " << request;

        const std::vector<std::string> lines = Lines(Log());
        // Date, blank line and closing line make three; the assert also protects the indexing that
        // follows.
        ASSERT_GE(lines.size(), 3u);
        // A date in the form of asctime has 24 characters before its newline.
        EXPECT_EQ(lines[0].size(), 24u) << "the date line: " << lines[0];
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines.back(), "*** CLOSING LOG ***");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "glClear( 0x4000 = GL_COLOR_BUFFER_BIT )"), request);
        EXPECT_EQ(dgl.glClear, dglDriver.glClear) << "the active pointers go back to the driver";
    }
}

TEST_F(CallLogTest, ZeroWhileLoggingStopsAtTheNextFrameEnd) {
    Cvar_SetForced("r_logFile", "5");
    FrameEnd();
    Frame();
    EXPECT_EQ(r_logFile->integer, 4);
    // The step at the end of the next frame finds 0 while the log is on and closes the file at
    // once, dropping the 4 frames still to go.
    Cvar_SetForced("r_logFile", "0");
    Frame();
    EXPECT_FALSE(DGL_LogFileOpen());
    EXPECT_EQ(Lines(Log()).back(), "*** CLOSING LOG ***");
}

// A teardown closes the file but leaves the switch on: the countdown runs on
// without a file, and only after it reached 0 can a new request open one.
TEST_F(CallLogTest, AfterATeardownTheCountdownFinishesWithoutAFile) {
    // The count runs through both halves of the test: opening leaves it at 3, the frame makes it
    // 2, the teardown does not touch it, the second load makes it 1 and the next step 0. Only then
    // is the 1 set further down taken as a new request.
    Cvar_SetForced("r_logFile", "3");
    FrameEnd();
    Frame();
    GLimp_Teardown();
    EXPECT_FALSE(DGL_LogFileOpen());
    const std::string closedLog = Log();
    EXPECT_EQ(closedLog.find("*** CLOSING LOG ***"), std::string::npos) << "no closing line at teardown";

    EXPECT_EQ(r_logFile->integer, 2);
    LoadRecordingDriver();  // the load applies the switch: the countdown goes on, no new file
    EXPECT_FALSE(DGL_LogFileOpen());
    EXPECT_EQ(r_logFile->integer, 1);
    FrameEnd();
    EXPECT_EQ(r_logFile->integer, 0);
    EXPECT_EQ(Log(), closedLog) << "nothing is written while no file is open";

    Cvar_SetForced("r_logFile", "1");
    FrameEnd();
    EXPECT_TRUE(DGL_LogFileOpen());
    EXPECT_NE(Log(), closedLog) << "a fresh file";
}

TEST_F(CallLogTest, ArgumentLinesNameTheirValues) {
    // The calls below go straight through dgl with no step between them, so they all fall into one
    // logged frame and the countdown cannot close the file early.
    Cvar_SetForced("r_logFile", "2");
    FrameEnd();
    // The lambdas capture nothing and so convert to plain function pointers. The text is what the
    // wrapper writes: a value it has no name for comes out in hex, such as 0xc11 for
    // GL_SCISSOR_TEST, and glAccum gives its bare name.
    const struct {
        void (*call)();
        const char *line;
    } cases[] = {
        {[] { dgl.glDepthMask(2); }, "glDepthMask( OUT OF RANGE FOR BOOLEAN )"},
        {[] { dgl.glDepthMask(GL_TRUE); }, "glDepthMask( GL_TRUE )"},
        {[] { dgl.glCullFace(GL_FRONT_AND_BACK); }, "glCullFace( GL_BACK )"},
        {[] { dgl.glCullFace(GL_FRONT); }, "glCullFace( GL_FRONT )"},
        {[] { dgl.glBlendFunc(GL_SRC_COLOR, GL_ONE); }, "glBlendFunc( 0x300, GL_ONE )"},
        {[] { dgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); },
         "glClear( 0x4100 = GL_COLOR_BUFFER_BIT GL_DEPTH_BUFFER_BIT )"},
        {[] { dgl.glEnable(GL_SCISSOR_TEST); }, "glEnable( 0xc11 )"},
        {[] { dgl.glDisable(GL_TEXTURE_COORD_ARRAY); }, "glDisable( GL_TEXTURE_COORD_ARRAY )"},
        {[] { dgl.glBegin(GL_QUADS); }, "glBegin( GL_QUADS )"},
        {[] { dgl.glBegin(0x42); }, "glBegin( 0x42 )"},
        {[] { dgl.glDepthFunc(0x1234); }, "glDepthFunc( !!! UNKNOWN !!! )"},
        {[] { dgl.glViewport(1, 2, 640, 480); }, "glViewport( 1, 2, 640, 480 )"},
        {[] { dgl.glAccum(GL_LOAD, 1.0f); }, "glAccum"},
    };
    for (const auto &c : cases) {
        c.call();
    }
    GLimp_WriteLogComment("*** a comment ***\n");
    // The log is closed before it is read, so the search does not depend on lines that might still
    // sit in a buffer.
    Cvar_SetForced("r_logFile", "0");
    FrameEnd();
    const std::vector<std::string> lines = Lines(Log());
    // Whole lines are compared, so extra text around a call fails the test; the order of the lines
    // is not checked.
    for (const auto &c : cases) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line << "\n" << Log();
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "*** a comment ***"), lines.end());
    // The wrappers reach the driver.
    EXPECT_EQ(recordingGl.count("glDepthMask"), 2);
    // Two rows call glDepthMask and one calls glAccum, whose arguments are missing from the log
    // while the call itself still gets through.
    EXPECT_EQ(recordingGl.count("glAccum"), 1);
}

TEST_F(CallLogTest, AnUnwritableFolderLeavesTheLogOff) {
    // Nothing creates these two folders, so gl.log cannot be opened there.
    Cvar_SetForced("fs_basepath", (dir.path() + "/missing/folder").c_str());
    Cvar_SetForced("r_logFile", "2");
    FrameEnd();
    EXPECT_FALSE(DGL_LogFileOpen());
    // A failed opening must not leave the wrappers in place, as they would have no file to write
    // to.
    EXPECT_EQ(dgl.glClear, dglDriver.glClear);
    EXPECT_NE(Printed().find("couldn't open"), std::string::npos);
    Frame();  // nothing to write into: the call reaches the driver
    EXPECT_EQ(recordingGl.count("glClear"), 1);
}
