/*
 * Tests how a pixel format is picked from those on offer. GLW_FillPixelFormatRequest builds the
 * wanted format, then GLW_ChoosePFD goes through the list and returns the number of the best one,
 * counted from 1, or 0 if none will do. The request is input and output at once, as the chosen
 * format is written over it, so Choose fills it afresh for each call.
 */
#include "tests/renderer/renderer_fixture.h"

#include <vector>

#include "renderer/gl/glw_local.h"

namespace {

// What Format uses by default, so a row spells out its flags only when they are what it tests.
constexpr int32_t WINDOW_GL_DOUBLE = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;

glwPixelFormat_t Format(int32_t colour, int32_t depth, int32_t stencil, int32_t flags = WINDOW_GL_DOUBLE,
                        int32_t type = PFD_TYPE_RGBA) {
    glwPixelFormat_t f{};
    f.flags = flags;
    f.pixelType = type;
    f.colourBits = colour;
    f.depthBits = depth;
    f.stencilBits = stencil;
    return f;
}

class PixelFormatTest : public RendererTest {
protected:
    int Choose(const std::vector<glwPixelFormat_t> &formats, int32_t colour, int32_t depth, int32_t stencil,
               bool stereo = false) {
        GLW_FillPixelFormatRequest(&request, colour, depth, stencil, stereo);
        return GLW_ChoosePFD(formats.data(), int(formats.size()), &request);
    }
    // Kept as a member so that a test can look at what GLW_ChoosePFD wrote into it.
    glwPixelFormat_t request{};
};

}  // namespace

TEST_F(PixelFormatTest, TheRequestAsksForAWindowAndStereoOnlyWhenWanted) {
    GLW_FillPixelFormatRequest(&request, 32, 24, 8, false);
    // Drawing to a window is 0x04, OpenGL support 0x20 and double buffering 0x01, together 0x25;
    // stereo adds 0x02. Filling the request also records the stereo choice in glConfig.
    EXPECT_EQ(request.flags, 0x25);
    EXPECT_EQ(glConfig.stereo, 0);
    GLW_FillPixelFormatRequest(&request, 32, 24, 8, true);
    EXPECT_EQ(request.flags, 0x27);
    EXPECT_EQ(glConfig.stereo, 1);
    EXPECT_NE(Printed().find("...attempting to use stereo\n"), std::string::npos);
}

TEST_F(PixelFormatTest, ChoosesByStereoThenColourThenDepthThenStencil) {
    const glwPixelFormat_t stereo = Format(16, 16, 0, WINDOW_GL_DOUBLE | PFD_STEREO);
    // Some formats are dropped before any ranking. In "too little depth" the 32-bit format would
    // win on colour, which ranks above depth, but its 8 bits of depth rule it out when 24 are
    // asked, while 16 bits still pass. Stencil works alike: 2 bits are refused when 8 are asked, 4
    // are taken, and with 0 asked a format without stencil is fine.
    const struct {
        const char *scenario;
        std::vector<glwPixelFormat_t> formats;
        int32_t colour, depth, stencil;
        bool stereo;
        int expected;
    } cases[] = {
        {"first acceptable", {Format(32, 24, 8)}, 32, 24, 8, false, 1},
        {"exact colour wins", {Format(16, 24, 8), Format(32, 24, 8)}, 32, 24, 8, false, 2},
        {"more colour wins while not exact", {Format(16, 24, 8), Format(24, 24, 8)}, 32, 24, 8, false, 2},
        {"an exact best stays", {Format(32, 24, 8), Format(32, 32, 8)}, 32, 24, 8, false, 1},
        {"exact depth wins", {Format(32, 16, 8), Format(32, 24, 8)}, 32, 24, 8, false, 2},
        {"exact stencil wins", {Format(32, 24, 4), Format(32, 24, 8)}, 32, 24, 8, false, 2},
        {"more stencil wins while asked", {Format(32, 24, 4), Format(32, 24, 6)}, 32, 24, 8, false, 2},
        {"stereo beats a better colour", {Format(32, 24, 0), stereo}, 32, 24, 0, true, 2},
        {"no stereo never replaces stereo", {stereo, Format(32, 24, 0)}, 32, 24, 0, true, 1},
        {"too little depth", {Format(32, 8, 8), Format(16, 16, 8)}, 32, 24, 8, false, 2},
        {"too little stencil while asked", {Format(32, 24, 2), Format(16, 16, 8)}, 32, 24, 8, false, 2},
        {"stencil not needed", {Format(32, 24, 0)}, 32, 24, 0, false, 1},
        {"not RGBA", {Format(32, 24, 8, WINDOW_GL_DOUBLE, PFD_TYPE_COLORINDEX)}, 32, 24, 8, false, 0},
        {"single buffered", {Format(32, 24, 8, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL)}, 32, 24, 8, false, 0},
        {"software refused", {Format(32, 24, 8, WINDOW_GL_DOUBLE | PFD_GENERIC_FORMAT)}, 32, 24, 8, false, 0},
        {"none at all", {}, 32, 24, 8, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Choose(c.formats, c.colour, c.depth, c.stencil, c.stereo), c.expected) << c.scenario;
        if (c.expected) {
            // The result counts from 1, hence the subtraction; a row expecting 0 has no format to
            // compare with.
            EXPECT_EQ(request.colourBits, c.formats[size_t(c.expected - 1)].colourBits)
                << c.scenario << ": the request becomes the chosen format";
        }
    }
}

TEST_F(PixelFormatTest, SoftwareFormatsNeedTheirCvar) {
    const std::vector<glwPixelFormat_t> software = {Format(32, 24, 8, WINDOW_GL_DOUBLE | PFD_GENERIC_FORMAT)};
    Cvar_SetForced("r_allowSoftwareGL", "1");
    EXPECT_EQ(Choose(software, 32, 24, 8), 1);
    EXPECT_NE(Printed().find("...using software emulation\n"), std::string::npos);
    Cvar_SetForced("r_allowSoftwareGL", "0");
    // Switched on for the rejection message checked below, and back to 0 at the end so that the
    // setting does not linger.
    Cvar_SetForced("r_verbose", "1");
    EXPECT_EQ(Choose(software, 32, 24, 8), 0);
    EXPECT_NE(Printed().find("...PFD 1 rejected, software acceleration\n"), std::string::npos);
    Cvar_SetForced("r_verbose", "0");
}

TEST_F(PixelFormatTest, MoreThan256FormatsAreCutWithAWarning) {
    // The filler formats have no stencil while 8 bits are asked, so none of them is acceptable.
    // Index 280 would come back as 281 if the search got that far; a result of 0 therefore proves
    // the cut at 256.
    std::vector<glwPixelFormat_t> formats(300, Format(16, 16, 0));
    formats[280] = Format(32, 24, 8);  // beyond the first 256: never seen
    EXPECT_EQ(Choose(formats, 32, 24, 8), 0) << "every format within 256 lacks stencil";
    const std::string printed = Printed();
    EXPECT_NE(printed.find("^3...numPFDs > MAX_PFDS (300 > 256)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("...256 PFDs found\n"), std::string::npos) << printed;
}
