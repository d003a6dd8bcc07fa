// Text drawn through the renderer's table on a real window and read back: a
// font of solid blocks lights exactly its glyphs' rectangles, in the colours
// the colour codes select. Needs a display (the suite runs it under Xvfb).
#include "renderer/tr_font.h"

#include "core/hunk.h"
#include "core/str.h"
#include "tests/renderer/font_files.h"
#include "tests/renderer/image_files.h"
#include "tests/renderer/renderer_fixture.h"
#include "tests/support/game_roots.h"
#include "tests/support/temp_dir.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

struct rect_t {
    int x0, y0, x1, y1;  // x1, y1 exclusive
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

class TextReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override {
        dir.write("base/fonts/blocks.fontdat", fontfiles::BlockFont());
        dir.write("base/fonts/blocks.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, std::vector<uint8_t>(8 * 8 * 4, 255)));
    }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        Cvar_SetForced("r_smp", "0");
        DrawToTheFrontBuffer();
        re->StartRegistration(&out);
        font = re->RegisterFontFile("blocks");
        ASSERT_EQ(re->FontTextHeight(font, 1), 16) << "the font file loaded";
    }
    // One frame with the text at (100, 50), read back with the origin top left.
    std::vector<uint8_t> DrawAndRead(const char *text) {
        const float white[4] = {1, 1, 1, 1};
        re->BeginFrame(0);
        re->DrawText(100, 50, font, 1, white, text, 0, 0);
        re->FinishFrame(nullptr, nullptr);
        std::vector<uint8_t> pixels(size_t(out.videoWidth) * out.videoHeight * 4);
        dgl.glFinish();
        dgl.glReadBuffer(GL_FRONT);
        dgl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        dgl.glReadPixels(0, 0, out.videoWidth, out.videoHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    const uint8_t *At(const std::vector<uint8_t> &pixels, int x, int y) const {
        return &pixels[(size_t(out.videoHeight - 1 - y) * out.videoWidth + x) * 4];
    }
    static bool Near(const uint8_t *p, const float colour[3]) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int(p[c]) - int(lroundf(colour[c] * 255))) > 2) {
                return false;
            }
        }
        return true;
    }
    // Every pixel inside a rectangle has its colour; every other one the clear colour.
    void ExpectOnly(const std::vector<uint8_t> &pixels, const std::vector<rect_t> &rects,
                    const std::vector<const float *> &colours) {
        static const float cleared[3] = {1, 0, 128.0f / 255};
        int wrong = 0;
        for (int y = 0; y < out.videoHeight; ++y) {
            for (int x = 0; x < out.videoWidth; ++x) {
                const float *want = cleared;
                for (size_t r = 0; r < rects.size(); ++r) {
                    if (rects[r].contains(x, y)) {
                        want = colours[r];
                    }
                }
                if (!Near(At(pixels, x, y), want) && wrong++ < 5) {
                    const uint8_t *p = At(pixels, x, y);
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1]) << " "
                                  << int(p[2]);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    int32_t font = -1;
};

// 'A' is 10 x 12 one pixel right of the pen, 'B' 8 x 12 at the pen 14 further
// on; both hang from the baseline 12 below y.
const rect_t glyphA{101, 50, 111, 62};
const rect_t glyphB{114, 50, 122, 62};

}  // namespace

TEST_F(TextReadbackTest, DrawingABLightsExactlyItsTwoRectangles) {
    static const float white[3] = {1, 1, 1};
    ExpectOnly(DrawAndRead("AB"), {glyphA, glyphB}, {white, white});
    EXPECT_EQ(dgl.glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextReadbackTest, ColourCodesChangeTheColour) {
    ExpectOnly(DrawAndRead("^1A^2B"), {glyphA, glyphB}, {textColourTable[1], textColourTable[2]});
}
