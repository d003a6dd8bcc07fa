// The loaders and the upload on the real driver: a 2x2 checker in each file
// format, stretched over 128x128 with nearest filtering, reads back its four
// colours. Needs a display (the suite runs it under Xvfb); skips without one.
#include "tests/renderer/renderer_fixture.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hunk.h"
#include "renderer/image/tr_image.h"
#include "tests/renderer/image_files.h"
#include "tests/support/game_roots.h"
#include "tests/support/temp_dir.h"

namespace {

using pixels_t = std::vector<uint8_t>;
using namespace imagefiles;

// Red, green on the top row; blue, white below.
const pixels_t kChecker = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

class ImageReadbackTest : public WindowedRendererTest {
protected:
    void WriteGameFiles() override {
        pixels_t palette(768, 0);
        for (int i = 0; i < 4; ++i) {
            memcpy(&palette[size_t(i) * 3], &kChecker[size_t(i) * 4], 3);
        }
        dir.write("base/checker/c.tga", Tga(2, 2, 2, 32, 0, kChecker));
        dir.write("base/checker/c.bmp", Bmp(2, 2, 24, kChecker));
        dir.write("base/checker/c.pcx", Pcx(2, 2, {0, 1, 2, 3}, palette));
        dir.write("base/checker/c.jpg", Jpeg(kChecker, 2, 2, 4, JCS_EXT_RGBX));
        pngOptions_t options;
        options.filters = {4};
        dir.write("base/checker/c.png", Png(options, kChecker));
    }
    void SetUp() override {
        WindowedRendererTest::SetUp();
        if (Stopped()) {
            return;
        }
        Cvar_SetForced("r_picmip", "0");
        // Compressed formats would blend four colours in one block.
        Cvar_SetForced("r_force_compressed_textures", "0");
        re->StartRegistration(&out);
        ASSERT_TRUE(R_Registered());
    }
    // Draws the image over the 128x128 square at the window's lower left and
    // reads the centre of each quarter, top left first.
    std::vector<pixels_t> drawAndRead(const textureImage_t *image) {
        dgl.glViewport(0, 0, out.videoWidth, out.videoHeight);
        dgl.glDisable(GL_SCISSOR_TEST);
        dgl.glDisable(GL_DEPTH_TEST);
        dgl.glDisable(GL_BLEND);
        dgl.glDisable(GL_CULL_FACE);
        dgl.glMatrixMode(GL_PROJECTION);
        dgl.glLoadIdentity();
        dgl.glOrtho(0, out.videoWidth, 0, out.videoHeight, -1, 1);
        dgl.glMatrixMode(GL_MODELVIEW);
        dgl.glLoadIdentity();
        dgl.glClearColor(0.5f, 0.5f, 0.5f, 1);
        dgl.glClear(GL_COLOR_BUFFER_BIT);
        dgl.glEnable(GL_TEXTURE_2D);
        dgl.glBindTexture(GL_TEXTURE_2D, GLuint(image->glTextureNumber));
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        dgl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        dgl.glColor4f(1, 1, 1, 1);
        // The image's first row (t = 0) goes to the top of the square.
        dgl.glBegin(GL_QUADS);
        dgl.glTexCoord2f(0, 0);
        dgl.glVertex2f(0, 128);
        dgl.glTexCoord2f(1, 0);
        dgl.glVertex2f(128, 128);
        dgl.glTexCoord2f(1, 1);
        dgl.glVertex2f(128, 0);
        dgl.glTexCoord2f(0, 1);
        dgl.glVertex2f(0, 0);
        dgl.glEnd();
        dgl.glFinish();
        std::vector<pixels_t> quarters;
        for (const auto &[x, y] : {std::pair{32, 96}, std::pair{96, 96}, std::pair{32, 32}, std::pair{96, 32}}) {
            pixels_t texel(4);
            dgl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
            quarters.push_back(texel);
        }
        return quarters;
    }
};

}  // namespace

TEST_F(ImageReadbackTest, CheckerReadsBackItsFourColoursFromEveryFormat) {
    struct {
        const char *name;
        int tolerance;
    } cases[] = {
        {"checker/c.tga", 0}, {"checker/c.bmp", 0}, {"checker/c.pcx", 0}, {"checker/c.jpg", 16}, {"checker/c.png", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each format under its own registry name, since names are cut at the extension.
        R_DeleteAllImages();
        R_StartImages();
        const textureImage_t *image = R_FindOrLoadImage(c.name, 0, 0, 0, GL_CLAMP);
        ASSERT_NE(image, nullptr) << RendererPrinted();
        EXPECT_EQ(image->storedWidth, 2);
        const std::vector<pixels_t> quarters = drawAndRead(image);
        for (size_t q = 0; q < 4; ++q) {
            for (size_t channel = 0; channel < 3; ++channel) {
                const int want = kChecker[q * 4 + channel], got = quarters[q][channel];
                EXPECT_LE(abs(want - got), c.tolerance)
                    << "quarter " << q << " channel " << channel << ": expected " << want << ", read " << got;
            }
        }
    }
}
