// Frames drawn on the real driver and read back (the suite runs these under
// Xvfb with Mesa's software rasteriser; they skip without a display).
#include "tests/renderer/renderer_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>

#include "core/hunk.h"
#include "renderer/shader/tr_shader.h"
#include "tests/renderer/image_files.h"
#include "tests/support/game_roots.h"
#include "tests/support/temp_dir.h"

namespace {

struct pixel_t {
    int r, g, b;
};

class ReadbackTest : public WindowedRendererTest {
protected:
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (!Stopped()) {
            DrawToTheFrontBuffer();
        }
    }
    void Start(bool smp) {
        Cvar_SetForced("r_smp", smp ? "1" : "0");
        re->StartRegistration(&out);
        ASSERT_EQ(out.renderThreadActive, smp ? 1 : 0);
    }
    // Reads the frame after the last list ran, in the pictures' coordinates
    // (origin top left).
    std::vector<uint8_t> ReadFrame() {
        R_WaitRenderThread();
        std::vector<uint8_t> pixels(size_t(out.videoWidth) * out.videoHeight * 4);
        dgl.glFinish();
        dgl.glReadBuffer(GL_FRONT);
        dgl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        dgl.glReadPixels(0, 0, out.videoWidth, out.videoHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    pixel_t At(const std::vector<uint8_t> &pixels, int x, int y) const {
        const size_t i = (size_t(out.videoHeight - 1 - y) * out.videoWidth + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    void ExpectNear(const pixel_t &got, const pixel_t &want, const char *where) {
        EXPECT_NEAR(got.r, want.r, 2) << where;
        EXPECT_NEAR(got.g, want.g, 2) << where;
        EXPECT_NEAR(got.b, want.b, 2) << where;
    }
    // The frame of the check: a "*white" picture at (64, 64, 64, 64) in
    // (0.25, 0.5, 0.75, 1), and a rotated one elsewhere.
    void DrawFrames(int frames) {
        const float colour[4] = {0.25f, 0.5f, 0.75f, 1};
        const float green[4] = {0, 1, 0, 1};
        for (int n = 0; n < frames; ++n) {
            re->BeginFrame(0);
            re->DrawStretchedPic(64, 64, 64, 64, 0, 0, 1, 1, colour, R_FindPictureShader("*white"));
            re->SetDrawColor(green);
            re->DrawRotatedPicCentered(400, 300, 40, 40, 0, 0, 1, 1, 45, R_FindPictureShader("*white"));
            re->FinishFrame(nullptr, nullptr);
        }
    }
};

}  // namespace

TEST_F(ReadbackTest, APictureReadsBackItsColourInsideAndTheClearOutside) {
    std::vector<uint8_t> frames[2];
    for (int smp = 0; smp < 2; ++smp) {
        SCOPED_TRACE(smp ? "r_smp 1" : "r_smp 0");
        Start(smp == 1);
        DrawFrames(3);
        frames[smp] = ReadFrame();
        const pixel_t inside{64, 128, 191}, cleared{255, 0, 128};
        ExpectNear(At(frames[smp], 64, 64), inside, "top left corner");
        ExpectNear(At(frames[smp], 127, 127), inside, "bottom right corner");
        ExpectNear(At(frames[smp], 96, 96), inside, "middle");
        ExpectNear(At(frames[smp], 63, 96), cleared, "one left");
        ExpectNear(At(frames[smp], 128, 96), cleared, "one right");
        ExpectNear(At(frames[smp], 96, 63), cleared, "one above");
        ExpectNear(At(frames[smp], 96, 128), cleared, "one below");
        // The rotated square covers its centre and, turned by 45 degrees,
        // reaches past its unrotated corner's side along the axes.
        ExpectNear(At(frames[smp], 400, 300), {0, 255, 0}, "rotated centre");
        ExpectNear(At(frames[smp], 400, 300 - 26), {0, 255, 0}, "rotated tip");
        ExpectNear(At(frames[smp], 400 - 19, 300 - 19), {255, 0, 128}, "rotated corner cut");
        EXPECT_EQ(dgl.glGetError(), GLenum(GL_NO_ERROR));
        re->Shutdown(1);
    }
    EXPECT_TRUE(frames[0] == frames[1]) << "r_smp 0 and 1 draw the same pixels";
}

TEST_F(ReadbackTest, AStretchedRawFrameFillsItsRectangle) {
    Start(false);
    std::vector<uint8_t> raw(64 * 32 * 4);
    for (size_t i = 0; i < raw.size(); i += 4) {
        raw[i] = 10;
        raw[i + 1] = 200;
        raw[i + 2] = 30;
        raw[i + 3] = 255;
    }
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    re->DrawStretchRaw(200, 100, 128, 64, 64, 32, raw.data(), 0, 1);
    const std::vector<uint8_t> pixels = ReadFrame();
    ExpectNear(At(pixels, 201, 101), {10, 200, 30}, "inside");
    ExpectNear(At(pixels, 326, 162), {10, 200, 30}, "inside far corner");
    ExpectNear(At(pixels, 199, 120), {255, 0, 128}, "outside");
}

TEST_F(ReadbackTest, ARegistrationOverARunningOneKeepsOneRenderThread) {
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    Start(true);
    DrawFrames(2);
    const auto before = threads();
    re->StartRegistration(&out);  // a new level's registration, without a shutdown
    ASSERT_EQ(out.renderThreadActive, 1);
    EXPECT_EQ(threads(), before) << "the old render thread ended";
    DrawFrames(2);
    const std::vector<uint8_t> pixels = ReadFrame();
    ExpectNear(At(pixels, 96, 96), {64, 128, 191}, "middle");
}

TEST_F(ReadbackTest, GlyphAndStretchedPicturesDrawTheSamePixels) {
    Start(false);
    const float colour[4] = {0.9f, 0.3f, 0.1f, 1};
    std::vector<uint8_t> frames[2];
    for (int glyph = 0; glyph < 2; ++glyph) {
        re->BeginFrame(0);
        if (glyph) {
            RE_DrawGlyphPic(10.5f, 20.25f, 33, 17, 0, 0, 1, 1, colour, R_FindPictureShader("*white"));
        } else {
            re->DrawStretchedPic(10.5f, 20.25f, 33, 17, 0, 0, 1, 1, colour, R_FindPictureShader("*white"));
        }
        re->FinishFrame(nullptr, nullptr);
        frames[glyph] = ReadFrame();
    }
    ExpectNear(At(frames[0], 20, 30), {230, 76, 25}, "inside");
    EXPECT_TRUE(frames[0] == frames[1]);
}

// A restart in one process as "vid_restart" runs it: the shutdown takes the
// window, the textures and the shader records with it (the records live on
// the hunk that the client clears next), and the next registration draws the
// same picture name with the image its new registry loads.
TEST_F(ReadbackTest, ARestartDrawsPicturesWithTheNewRegistrysImages) {
    const auto writePicture = [this](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 8 * 8; ++i) {
            pixels.insert(pixels.end(), {r, g, b, 255});
        }
        dir.write("base/gfx/2d/pic.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, pixels));
    };
    const auto drawPicture = [this] {
        static const float white[4] = {1, 1, 1, 1};
        re->BeginFrame(0);
        re->DrawStretchedPic(64, 64, 64, 64, 0, 0, 1, 1, white, R_FindPictureShader("gfx/2d/pic"));
        re->FinishFrame(nullptr, nullptr);
        return At(ReadFrame(), 96, 96);
    };
    writePicture(255, 0, 0);
    Start(false);
    ExpectNear(drawPicture(), {255, 0, 0}, "before the restart");
    re->Shutdown(1);
    EXPECT_EQ(R_ShaderCount(), 0) << "the shader records went down with the renderer";
    EXPECT_EQ(R_FindPictureShader("gfx/2d/pic"), 0) << "no picture until the next registration";
    Hunk_Clear();
    writePicture(0, 0, 255);
    Start(false);
    ExpectNear(drawPicture(), {0, 0, 255}, "after the restart");
}
