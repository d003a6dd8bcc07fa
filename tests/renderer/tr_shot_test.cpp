// Screenshots on the real driver: the files decode, with an independent
// reader (Python's imaging library), to the window's pixels; the numbered
// paths count up and stop; named shots stay in the screenshots folder.
#include "tests/renderer/renderer_fixture.h"

#include "core/cmd.h"
#include "renderer/scene/tr_scene.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test draws a known picture, runs a console line that takes a screenshot, decodes the file
// outside the program and compares it with pixels read back from the front buffer. Start has to
// come first, because the drawing, the read-back and the comparison take their size from out.
// DrawQuarters follows, then Run, then the checks on the printed text and the file.
class ScreenshotTest : public WindowedRendererTest {
protected:
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        // Window() reads GL_FRONT, so the picture has to be drawn there for the comparison to mean
        // anything.
        DrawToTheFrontBuffer();
        // Numbered shots count on from the last number used. Without a reset the expected names,
        // such as shot0003.jpg, would depend on which tests ran before.
        R_ResetScreenshotCounters();
    }
    void TearDown() override {
        // One test forces r_mode to -1, so the mode is put back here even when that test stops at
        // a failed assertion.
        Cvar_SetForced("r_mode", "3");
        WindowedRendererTest::TearDown();
    }
    void Start() {
        re->StartRegistration(&out);
        ASSERT_GT(out.videoWidth, 0);
    }
    // Quarters of known colours, so a file that is flipped or shifted fails.
    void DrawQuarters() {
        const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
        const float w = float(out.videoWidth) / 2, h = float(out.videoHeight) / 2;
        re->BeginFrame(0);
        // i % 2 picks the column and i / 2 the row: red top left, green top right, blue bottom
        // left, yellow bottom right. For i = 2 the corner is (0, h).
        for (int i = 0; i < 4; ++i) {
            re->DrawStretchedPic(float(i % 2) * w, float(i / 2) * h, w, h, 0, 0, 1, 1, colours[i],
                                 R_FindPictureShader("*white"));
        }
        re->FinishFrame(nullptr, nullptr);
        // The frame must be finished before any pixels are read back.
        R_WaitRenderThread();
    }
    // The window as RGB rows from the top.
    std::vector<uint8_t> Window() {
        std::vector<uint8_t> bottomUp(size_t(out.videoWidth) * out.videoHeight * 3);
        dgl.glFinish();
        dgl.glReadBuffer(GL_FRONT);
        // GL pads rows to 4 bytes by default. At width 1366 a row is 4098 bytes and would take
        // 4100, more than the tightly sized vector holds.
        dgl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        dgl.glReadPixels(0, 0, out.videoWidth, out.videoHeight, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
        std::vector<uint8_t> topDown(bottomUp.size());
        const size_t row = size_t(out.videoWidth) * 3;
        for (int y = 0; y < out.videoHeight; ++y) {
            // GL hands back the bottom row first, while the decoded file starts at the top, so row
            // y comes from row height - 1 - y.
            memcpy(&topDown[size_t(y) * row], &bottomUp[size_t(out.videoHeight - 1 - y) * row], row);
        }
        return topDown;
    }
    // The file's pixels as the imaging library decodes them (RGB rows from the
    // top), with its size; empty when it cannot read the file.
    static std::vector<uint8_t> Decode(const std::string &path, int *width, int *height) {
        const std::string raw = path + ".rgb";
        // The script writes the raw pixels to a second file and only then prints the size, so the
        // pipe carries nothing but two numbers.
        const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                    "im = Image.open(sys.argv[1]).convert('RGB'); "
                                    "open(sys.argv[2], 'wb').write(im.tobytes()); print(im.size[0], im.size[1])\" '" +
                                    path + "' '" + raw + "'";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe) {
            return {};
        }
        *width = *height = 0;
        const int read = fscanf(pipe, "%d %d", width, height);
        // pclose waits for the script to exit, so the raw file is complete before it is opened
        // below.
        pclose(pipe);
        // Two numbers prove that the script got past decoding and writing, since the print is its
        // last step.
        if (read != 2) {
            return {};
        }
        std::ifstream in(raw, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void Run(const std::string &line) {
        Cmd_RunLine(line.c_str());
    }
    // Where the file system writes: the home path's game folder.
    std::string Shot(const std::string &name) const { return dir.file("base/MP/screenshots/" + name); }
    void Touch(const std::string &name) {
        // An empty name gives the folder itself, and creating a folder that exists already is no
        // error.
        fs::create_directories(Shot(""));
        std::ofstream(Shot(name)) << "x";
    }
    // The mean channel difference between the file and the window.
    double MeanDifference(const std::string &name) {
        int w = 0, h = 0;
        const std::vector<uint8_t> file = Decode(Shot(name), &w, &h);
        EXPECT_EQ(w, out.videoWidth) << name;
        EXPECT_EQ(h, out.videoHeight) << name;
        const std::vector<uint8_t> window = Window();
        if (file.size() != window.size()) {
            ADD_FAILURE() << name << ": " << file.size() << " bytes, the window has " << window.size();
            // No real mean can exceed 255, so 256 also fails whatever bound the caller checks.
            return 256;
        }
        double sum = 0;
        for (size_t i = 0; i < file.size(); ++i) {
            sum += std::abs(int(file[i]) - int(window[i]));
        }
        // The top-left quarter is red.
        EXPECT_GT(file[0], 200) << name;
        // Two black pictures would differ by nothing. The red corner shows that the quarters were
        // really drawn and are the right way up.
        EXPECT_LT(file[1], 50) << name;
        return sum / double(file.size());
    }
};

TEST_F(ScreenshotTest, TgaAndJpegFilesHoldTheWindowsPixels) {
    Start();
    DrawQuarters();
    // Drops what start-up printed, so that the next check sees only the command's message.
    Printed();
    Run("screenshot_TGA mypic");
    EXPECT_EQ(Printed(), "Wrote screenshots/mypic.tga\n");
    // TGA has to match to the byte, while the JPEG below is lossy and gets a small allowance.
    EXPECT_EQ(MeanDifference("mypic.tga"), 0);
    Run("screenshot mypic");
    EXPECT_EQ(Printed(), "Wrote screenshots/mypic.jpg\n");
    EXPECT_LE(MeanDifference("mypic.jpg"), 2) << "quality 95 keeps flat colours close";
}

TEST_F(ScreenshotTest, AWidthWithUnalignedRowsReadsBackWithoutOverrun) {
    // Mode -1 takes the size from the two custom cvars, and all three must be set before Start
    // opens the window.
    Cvar_SetForced("r_mode", "-1");
    Cvar_SetForced("r_customwidth", "1366");
    Cvar_SetForced("r_customheight", "200");
    Start();
    // Should another size come up, the rows might be aligned and the test would prove nothing.
    ASSERT_EQ(out.videoWidth, 1366);
    DrawQuarters();
    Run("screenshot_TGA wide");
    EXPECT_EQ(MeanDifference("wide.tga"), 0);
    Run("screenshot wide");
    EXPECT_LE(MeanDifference("wide.jpg"), 2);
    Cvar_SetForced("r_customwidth", "1600");
    Cvar_SetForced("r_customheight", "1024");
}

TEST_F(ScreenshotTest, NumberedShotsTakeTheFirstFreeNumberAndCountOn) {
    Start();
    DrawQuarters();
    for (const char *name : {"shot0000.jpg", "shot0001.jpg", "shot0002.jpg"}) {
        Touch(name);
    }
    Printed();
    Run("screenshot");
    EXPECT_EQ(Printed(), "Wrote screenshots/shot0003.jpg\n");
    EXPECT_GT(fs::file_size(Shot("shot0003.jpg")), 100u);
    // This opens a gap below the last number used. The next shot must still become 4 and leave
    // number 1 free.
    fs::remove(Shot("shot0001.jpg"));
    Run("screenshot silent");  // from 4 on, without looking back
    EXPECT_EQ(Printed(), "");
    EXPECT_TRUE(fs::exists(Shot("shot0004.jpg")));
    EXPECT_FALSE(fs::exists(Shot("shot0001.jpg")));
    // The other format keeps its own count.
    Run("screenshot_TGA");
    EXPECT_EQ(Printed(), "Wrote screenshots/shot0000.tga\n");
}

TEST_F(ScreenshotTest, TgaNumbersStopAt9998WhileJpegStillTakes9999) {
    Start();
    DrawQuarters();
    char name[32];
    // Both formats get files 0 to 9998, which leaves 9999 as the one free number for each.
    for (int n = 0; n <= 9998; ++n) {
        snprintf(name, sizeof(name), "shot%04d.tga", n);
        Touch(name);
        snprintf(name, sizeof(name), "shot%04d.jpg", n);
        Touch(name);
    }
    Printed();
    Run("screenshot_TGA");
    EXPECT_EQ(Printed(), "ScreenShot: Couldn't create a file\n");
    EXPECT_FALSE(fs::exists(Shot("shot9999.tga")));
    Run("screenshot");
    EXPECT_EQ(Printed(), "Wrote screenshots/shot9999.jpg\n");
    // With 9999 now taken, JPEG has run out as well and reports the same error.
    Run("screenshot");
    EXPECT_EQ(Printed(), "ScreenShot: Couldn't create a file\n");
}

TEST_F(ScreenshotTest, NamedShotsThatWouldLeaveTheFolderAreRefused) {
    Start();
    DrawQuarters();
    Printed();
    // One name for each reason to refuse: a parent path, a slash, a backslash, a colon, a bare
    // parent folder and 80 characters.
    const std::vector<std::string> names = {"../escape", "sub/dir", "back\\slash", "c:drive", "..", std::string(80, 'a')};
    for (const std::string &name : names) {
        Run("screenshot_TGA \"" + name + "\"");
        EXPECT_EQ(Printed(), "ScreenShot: Couldn't create a file\n") << name;
    }
    EXPECT_FALSE(fs::exists(dir.file("base/MP/escape.tga")));
    EXPECT_FALSE(fs::exists(Shot("sub")));
    // Without a world there is no level shot.
    Run("screenshot levelshot");
    EXPECT_EQ(Printed(), "");
    EXPECT_FALSE(fs::exists(dir.file("base/MP/levelshots")));
}

}  // namespace
