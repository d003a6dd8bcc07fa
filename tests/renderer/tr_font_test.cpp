// Fonts: registration from font files, measuring, and the glyph picture
// commands that drawing queues.
#include "renderer/tr_font.h"

#include "tests/renderer/font_files.h"
#include "tests/renderer/shader_fixture.h"

#include "core/str.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace fontfiles;

// A queued glyph picture with the colour record before it.
struct glyphCall_t {
    // The rectangle's top left corner and size on the screen, then the two corners of the glyph in
    // the font's image.
    float x, y, w, h, s1, t1, s2, t2;
    // Copied from the colour record just before the picture; all zero if there was none.
    float colour[4];
    const rbShader_t *shader;
};

// Gives each test a single usable font, "blocks", with its 8 x 8 image, and an empty font
// registry. Drawing only queues commands, so the tests check text by decoding the command list,
// without a window.
class FontTest : public ShaderRegistryTest {
protected:
    void SetUp() override {
        ShaderRegistryTest::SetUp();
        dir.write("base/fonts/blocks.fontdat", BlockFont());
        WriteImage("fonts/blocks.tga", 8, 8, 255);
        R_InitFonts();
        // A clock frozen at 0 keeps the cursor in the visible half of its blink, whatever time the
        // test runs at.
        ri.Milliseconds = [] { return int32_t(0); };
    }
    void TearDown() override {
        // Fonts go before the shader registry, the reverse of the order in SetUp.
        R_ShutdownFonts();
        ri.Milliseconds = Test_Milliseconds;
        ShaderRegistryTest::TearDown();
    }
    int32_t Blocks() { return RE_RegisterFontFile("blocks"); }
    // The glyph pictures of the current list, and how many colour records
    // stand alone (not right before a glyph picture).
    static std::vector<glyphCall_t> Glyphs(int *loneColours = nullptr) {
        std::vector<glyphCall_t> glyphs;
        // Walks the raw command bytes. Each record starts with a 32-bit id, which decides how the
        // rest is read and how far the next record lies.
        const uint8_t *p = List().cmds;
        const uint8_t *end = p + List().used;
        const setColorCommand_t *colour = nullptr;
        int lone = 0;
        while (p < end) {
            int32_t id;
            memcpy(&id, p, 4);
            if (id == RCMD_COLOR) {
                // A colour still waiting when another arrives was never followed by a glyph, so it
                // stands alone.
                if (colour) {
                    ++lone;
                }
                colour = reinterpret_cast<const setColorCommand_t *>(p);
            } else if (id == RCMD_GLYPH_PIC) {
                // A glyph picture has the same record layout as a stretched picture; only the id
                // differs.
                const auto &cmd = *reinterpret_cast<const stretchPicCommand_t *>(p);
                glyphCall_t g{cmd.x, cmd.y, cmd.w, cmd.h, cmd.s1, cmd.t1, cmd.s2, cmd.t2, {}, cmd.shader};
                // EXPECT reports a failure but carries on, hence the separate test before the
                // copy.
                EXPECT_NE(colour, nullptr) << "a glyph picture follows its colour";
                if (colour) {
                    memcpy(g.colour, colour->colour, sizeof(g.colour));
                }
                // A colour serves one glyph only. Clearing it makes the next picture fail unless
                // it brings its own record.
                colour = nullptr;
                glyphs.push_back(g);
            }
            // Steps by the size the record takes up in the list, as R_CommandSize gives it, not by
            // its bare struct size. Records of other kinds are passed over the same way.
            p += R_CommandSize(RecordSize(id));
        }
        // A colour at the very end of the list has no glyph after it either.
        if (colour) {
            ++lone;
        }
        if (loneColours) {
            *loneColours = lone;
        }
        return glyphs;
    }
    // Rewinds the list so that the next Glyphs() sees only what is drawn from here on.
    static void Clear() { List().used = 0; }
    static std::vector<float> Rect(const glyphCall_t &g) { return {g.x, g.y, g.w, g.h}; }
    static std::vector<float> Colour(const glyphCall_t &g) { return {g.colour[0], g.colour[1], g.colour[2], g.colour[3]}; }
};

}  // namespace

// Handles count up from 0 in order of registration, so 0 is a real font and can't be used to mean
// failure. A name that loaded gives its old handle again, while one that failed takes a new handle
// on every call.
TEST_F(FontTest, RegistrationByNameAndHandleBits) {
    const int32_t blocks = Blocks();
    EXPECT_EQ(blocks, 0) << "the first font is handle 0";
    EXPECT_EQ(Blocks(), blocks);
    EXPECT_EQ(R_FontCount(), 1);
    const fontData_t *font = R_FontOfHandle(blocks);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->pointSize, 16);
    EXPECT_EQ(font->baselineOffset, 12);
    EXPECT_EQ(font->glyphs['A'].horizAdvance, 14);
    EXPECT_NE(font->shader, 0);
    EXPECT_STREQ(R_GetShaderByHandle(font->shader)->name, "fonts/blocks");
    EXPECT_EQ(R_FontOfHandle(blocks | 0x7F000000), font) << "only the low 24 bits name the font";
    EXPECT_EQ(R_FontOfHandle(1), nullptr);

    EXPECT_EQ(RE_RegisterFontFile("Blocks"), 1) << "names differing in case are different fonts";
    EXPECT_EQ(RE_RegisterFontFile("Blocks"), 1);

    // No file under this name: a new, empty record each time.
    const int32_t absent = RE_RegisterFontFile("absent");
    EXPECT_EQ(absent, 2);
    EXPECT_EQ(RE_RegisterFontFile("absent"), 3);
    EXPECT_EQ(R_FontOfHandle(absent)->pointSize, 0);
    EXPECT_EQ(R_FontOfHandle(absent)->shader, 0);
    EXPECT_EQ(RE_FontTextWidth("AB", absent, 1, 0), 0);
    EXPECT_EQ(RE_FontTextHeight(absent, 1), 0);
    // The path would be "fonts/" + 60 letters + ".fontdat", 74 characters in all. The call still
    // uses up a handle.
    EXPECT_EQ(RE_RegisterFontFile(std::string(60, 'n').c_str()), 4) << "a path past 63 characters names no file";

    R_ShutdownFonts();
    EXPECT_EQ(R_FontCount(), 0);
    EXPECT_EQ(Blocks(), 0) << "handles start again after a shutdown";
}

// Each row breaks one rule in an otherwise good font. A refused file still yields a handle, but to
// an empty record, so callers can measure and draw with it and get nothing.
TEST_F(FontTest, BadFontFilesRegisterNothingAndSaySo) {
    struct row_t {
        const char *what;
        std::string bytes;
        const char *why;
    };
    glyphs_t negative = BlockGlyphs();
    negative['B'].height = -3;
    glyphs_t notANumber = BlockGlyphs();
    notANumber['A'].s2 = std::numeric_limits<float>::quiet_NaN();
    glyphs_t deep = BlockGlyphs();
    // A baseline of 2^30 still fits the integer field, so it is the range check that has to refuse
    // it, not the parsing.
    deep['A'].baseline = 1 << 30;
    const row_t rows[] = {
        {"short", BlockFont().substr(0, 7179), "not 7180 bytes long"},
        {"long", BlockFont() + "x", "not 7180 bytes long"},
        {"negative size", FontFile(negative, 16, 12), "a glyph has a negative size"},
        {"NaN rectangle", FontFile(notANumber, 16, 12), "a glyph's rectangle is not a number"},
        {"deep baseline", FontFile(deep, 16, 12), "a glyph's baseline lies outside the picture range"},
        {"no point size", FontFile(BlockGlyphs(), 0, 12), "its point size is 0"},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        // Every row overwrites the same file. That works because a refused font isn't entered by
        // name, so the next registration reads the file afresh.
        dir.write("base/fonts/bad.fontdat", row.bytes);
        // Drops earlier output, including the warning from the second registration at the end of
        // the previous row, so the comparison below sees one message.
        Printed();
        const int32_t handle = RE_RegisterFontFile("bad");
        EXPECT_EQ(Printed(), std::string("^3RE_RegisterFontFile: fonts/bad.fontdat is not a usable font: ") +
                                 row.why + "\n");
        const fontData_t *font = R_FontOfHandle(handle);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->pointSize, 0);
        EXPECT_EQ(font->shader, 0);
        EXPECT_EQ(font->glyphs['A'].width, 0) << "nothing of the file is kept";
        EXPECT_NE(RE_RegisterFontFile("bad"), handle) << "not entered by name";
    }
}

TEST_F(FontTest, MeasuringWidthsAndHeights) {
    const int32_t font = Blocks();
    struct row_t {
        const char *text;
        float scale;
        int32_t limit;
        int32_t width;
    };
    // The widths add up the pen's advances: A 14, B 10, a blank 6 and '.' 4. A line break has no
    // glyph and counts as '.', so "A\nB" is 14 + 4 + 10 = 28. A limit of 0 means no limit.
    const row_t rows[] = {
        {"AB", 1, 0, 24},
        {"^1AB", 1, 0, 24},      // a colour code has no width
        {"^1AB", 1, 2, 14},      // it counts against the limit: only A
        {"AB", 1, 1, 14},
        {"A B", 1, 0, 30},       // a blank moves the pen 6 though its width is 0
        {"xz", 1, 0, 8},         // missing glyphs measure as '.'
        {"A\nB", 1, 0, 28},      // a line break measures as any other character
        {"AB^", 1, 0, 24},       // a caret that ends the text ends it
        {"AB", 0.5f, 0, 12},
        {"A", 0.75f, 0, 11},     // 10.5 to the nearest pixel
        {"", 1, 0, 0},
    };
    for (const row_t &row : rows) {
        EXPECT_EQ(RE_FontTextWidth(row.text, font, row.scale, row.limit), row.width)
            << row.text << " at " << row.scale << " limit " << row.limit;
    }
    EXPECT_EQ(RE_FontTextWidth("AB", 7, 1, 0), 0) << "no such font";
    EXPECT_EQ(RE_FontTextHeight(font, 1), 16);
    // The height is the point size times the scale, to the nearest pixel: 16 * 0.7 = 11.2 gives
    // 11.
    EXPECT_EQ(RE_FontTextHeight(font, 0.7f), 11);
    EXPECT_EQ(RE_FontTextHeight(font, 0.75f), 12);
    EXPECT_EQ(RE_FontTextHeight(9, 1), 0);
}

TEST_F(FontTest, DrawingQueuesOneGlyphPicturePerVisibleCharacter) {
    const int32_t font = Blocks();
    const float white[4] = {1, 1, 1, 0.5f};
    // The pen starts at 100 and moves by 14, 6 and 10. A is drawn 1 right of the pen at 101, B at
    // 100 + 14 + 6 = 120 and the dot at 130. The dot reaches only 2 above the baseline at 62, so
    // its top is 60.
    RE_DrawText(100, 50, font, 1, white, "A B.", 0, 0);
    int lone = 0;
    const std::vector<glyphCall_t> glyphs = Glyphs(&lone);
    ASSERT_EQ(glyphs.size(), 3u) << "the blank draws nothing";
    // Baseline at 50 + 12; each glyph hangs its baseline distance above it.
    EXPECT_EQ(Rect(glyphs[0]), (std::vector<float>{101, 50, 10, 12}));
    EXPECT_EQ(Rect(glyphs[1]), (std::vector<float>{120, 50, 8, 12}));
    EXPECT_EQ(Rect(glyphs[2]), (std::vector<float>{130, 60, 2, 2}));
    // B's picture is the upper right quarter of the font image.
    EXPECT_EQ(std::vector<float>({glyphs[1].s1, glyphs[1].t1, glyphs[1].s2, glyphs[1].t2}),
              std::vector<float>({0.5f, 0, 1, 0.5f}));
    EXPECT_STREQ(glyphs[0].shader->name, "fonts/blocks");
    EXPECT_EQ(Colour(glyphs[0]), (std::vector<float>{1, 1, 1, 0.5f}));
    EXPECT_EQ(lone, 2) << "the draw colour before the text and its reset after it";
    // The last record is found by stepping back one colour record from the end of the list. It
    // must be opaque white, so that the text's colour doesn't carry over to later drawing.
    const setColorCommand_t &last =
        *reinterpret_cast<const setColorCommand_t *>(List().cmds + List().used - R_CommandSize(sizeof(setColorCommand_t)));
    EXPECT_EQ(std::vector<float>(last.colour, last.colour + 4), (std::vector<float>{1, 1, 1, 1}));

    Clear();
    // Scale 0.5 halves everything, including A's offset of 1, which gives x 10.5. The line step is
    // the scaled height, 16 * 0.5 = 8.
    RE_DrawText(10, 20, font, 0.5f, white, "A\nB", 0, 0);
    const std::vector<glyphCall_t> lines = Glyphs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Rect(lines[0]), (std::vector<float>{10.5f, 20, 5, 6})) << "baseline 20 + 6, the pen at 10";
    EXPECT_EQ(Rect(lines[1]), (std::vector<float>{10, 28, 4, 6})) << "back to x 10, down 8";

    Clear();
    RE_DrawText(0, 0, font, 1, white, "ABAB", 3, 0);
    EXPECT_EQ(Glyphs().size(), 3u) << "the limit";

    Clear();
    // The draw colour is queued before the font is looked up, so it appears even for an unknown
    // handle, but the closing reset doesn't.
    RE_DrawText(0, 0, 12, 1, white, "AB", 0, 0);
    EXPECT_EQ(QueuedIds(), std::vector<int32_t>{RCMD_COLOR}) << "no font: only the draw colour";
}

TEST_F(FontTest, ColourCodesTintTheTextUnlessTheStyleIgnoresThem) {
    const int32_t font = Blocks();
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.25f};
    // A code replaces red, green and blue only; the alpha of 0.25 stays the caller's for every
    // glyph.
    RE_DrawText(0, 0, font, 1, grey, "^1A^2B^9A^0B", 0, 0);
    std::vector<glyphCall_t> glyphs = Glyphs();
    ASSERT_EQ(glyphs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const int entry = i == 0 ? 1 : i == 1 ? 2 : i == 2 ? 1 : 0;  // '9' has the low bits of 1
        EXPECT_EQ(Colour(glyphs[size_t(i)]), (std::vector<float>{textColourTable[entry][0], textColourTable[entry][1],
                                                                 textColourTable[entry][2], 0.25f}))
            << "glyph " << i;
    }
    EXPECT_EQ(glyphs[1].x, 14) << "colour codes do not move the pen";

    Clear();
    // The style ignores the code's colour but still skips its two characters: one glyph comes out,
    // not three.
    RE_DrawText(0, 0, font, 1, grey, "^1A", 0, STYLE_NO_COLOUR_CODES);
    glyphs = Glyphs();
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_EQ(Colour(glyphs[0]), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.25f}));
}

TEST_F(FontTest, OutlineAndShadowPasses) {
    const int32_t font = Blocks();
    const float colour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    struct row_t {
        int32_t style;
        std::vector<std::pair<int, int>> offsets;  // each pass's (dx, dy) from the text's own place
    };
    // The passes run back to front, so the text itself comes last and lies on top. With both
    // styles, each of the five outline passes is preceded by its own shadow one pixel right and
    // down: (-1, -1) follows (0, 0), (1, 1) follows (2, 2), and so on, ten in all.
    const row_t rows[] = {
        {0, {{0, 0}}},
        {STYLE_DROP_SHADOW, {{1, 1}, {0, 0}}},
        {STYLE_OUTLINE, {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}, {0, 0}}},
        {STYLE_OUTLINE | STYLE_DROP_SHADOW,
         {{0, 0}, {-1, -1}, {2, 2}, {1, 1}, {0, 2}, {-1, 1}, {2, 0}, {1, -1}, {1, 1}, {0, 0}}},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.style);
        Clear();
        RE_DrawText(100, 50, font, 1, colour, "A", 0, row.style);
        const std::vector<glyphCall_t> glyphs = Glyphs();
        ASSERT_EQ(glyphs.size(), row.offsets.size());
        for (size_t i = 0; i < glyphs.size(); ++i) {
            // The base x is 101 because A sits 1 right of the pen at 100.
            EXPECT_EQ(glyphs[i].x, 101 + row.offsets[i].first) << "pass " << i;
            EXPECT_EQ(glyphs[i].y, 50 + row.offsets[i].second) << "pass " << i;
        }
        EXPECT_EQ(Colour(glyphs.back()), (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f}));
        if (row.style == STYLE_OUTLINE) {
            EXPECT_EQ(Colour(glyphs[0]), (std::vector<float>{0, 0, 0, 0.8f})) << "outlines keep the alpha";
        }
        if (row.style == STYLE_DROP_SHADOW) {
            EXPECT_EQ(Colour(glyphs[0]), (std::vector<float>{0, 0, 0, 1})) << "the shadow is opaque";
        }
    }
    Clear();
    // A colour code in the text overrides the black of the shadow pass as well.
    RE_DrawText(0, 0, font, 1, colour, "^1A", 0, STYLE_DROP_SHADOW);
    const std::vector<glyphCall_t> shadowed = Glyphs();
    ASSERT_EQ(shadowed.size(), 2u);
    EXPECT_EQ(shadowed[0].colour[0], textColourTable[1][0]) << "colour codes tint the shadow";
}

TEST_F(FontTest, TheCursorStandsBeforeItsCharacterAndBlinks) {
    const int32_t font = Blocks();
    const float white[4] = {1, 1, 1, 1};
    struct row_t {
        int32_t position;
        size_t cursorIndex;  // where the cursor's picture stands among the pictures
        float x;
    };
    // The cursor stands at the pen before its character: 100, then 100 + 14, then 114 + 10.
    // Position 2 equals the length of "AB" and still shows a cursor, after the last character.
    const row_t rows[] = {{0, 0, 100}, {1, 1, 114}, {2, 2, 124}};
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.position);
        Clear();
        RE_DrawTextWithCursor(100, 50, font, 1, white, "AB", 0, 0, row.position, '|');
        const std::vector<glyphCall_t> glyphs = Glyphs();
        ASSERT_EQ(glyphs.size(), 3u);
        // The cursor's glyph reaches 13 above the baseline at 62, so its top is 49, one pixel
        // above the letters.
        EXPECT_EQ(Rect(glyphs[row.cursorIndex]), (std::vector<float>{row.x, 49, 2, 14}));
    }
    Clear();
    RE_DrawTextWithCursor(100, 50, font, 1, white, "AB", 0, 0, -1, '|');
    EXPECT_EQ(Glyphs().size(), 2u) << "-1 is no cursor";
    Clear();
    RE_DrawTextWithCursor(100, 50, font, 1, white, "AB", 0, 0, 3, '|');
    EXPECT_EQ(Glyphs().size(), 2u) << "past the end";

    // At 896 ms the blink is in its dark half, unlike at the 0 set up by the fixture. TearDown
    // puts the usual clock back.
    ri.Milliseconds = [] { return int32_t(128 + 256 * 3); };
    Clear();
    RE_DrawTextWithCursor(100, 50, font, 1, white, "AB", 0, 0, 2, '|');
    EXPECT_EQ(Glyphs().size(), 2u) << "the blink's dark half";
}

TEST_F(FontTest, ScalesAndPlacesFromTheCallerStayDefined) {
    const int32_t font = Blocks();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting a float that is not a number or doesn't fit an int32_t is undefined in C++, so
    // these results pin the handling down: NaN gives 0 and the others stop at the type's limits.
    EXPECT_EQ(RE_FontTextWidth("AB", font, nan, 0), 0);
    EXPECT_EQ(RE_FontTextWidth("AB", font, 1e30f, 0), INT32_MAX);
    EXPECT_EQ(RE_FontTextHeight(font, -1e30f), INT32_MIN);
    // A null colour is accepted too. Both styles make ten passes, each with two glyphs, as the
    // line break draws nothing, and one cursor: 10 * 2 + 10 = 30 pictures.
    RE_DrawTextWithCursor(INT32_MAX, INT32_MIN, font, 1e30f, nullptr, "A\nB", 0, STYLE_OUTLINE | STYLE_DROP_SHADOW,
                          1, '|');
    EXPECT_EQ(Glyphs().size(), 10u * 2 + 10u) << "every pass queues its glyphs and its cursor";
}
