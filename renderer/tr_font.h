// Bitmap fonts: 256 glyphs cut out of one font image, registered by name
// from "fonts/<name>.fontdat", measured, and drawn as one glyph picture
// command per visible character.
#pragma once

#include <cstdint>

constexpr int GLYPH_COUNT = 256;
constexpr int32_t FONT_FILE_SIZE = 7180;

// One glyph, as the font file stores it (28 bytes, little-endian).
struct fontGlyph_t {
    int16_t width;         // 0: no glyph, the '.' glyph stands in
    int16_t height;
    int16_t horizAdvance;  // how far the pen moves
    int16_t horizOffset;   // x offset of the picture from the pen
    int32_t baseline;      // from the picture's top down to the baseline
    float s, t, s2, t2;    // the glyph's rectangle in the font image
};
static_assert(sizeof(fontGlyph_t) == 28, "the font file's glyph record");

struct fontData_t {
    fontGlyph_t glyphs[GLYPH_COUNT];
    uint16_t pointSize;       // line height at scale 1; 0 for an unusable file
    uint16_t baselineOffset;  // top of a line down to its baseline
    int32_t shader;
};

// Text style bits.
enum : int32_t {
    STYLE_NO_COLOUR_CODES = 1,
    STYLE_OUTLINE = 2,
    STYLE_DROP_SHADOW = 4,
};

void R_InitFonts();
void R_ShutdownFonts();
int32_t R_FontCount();
// The registered font of a handle's low 24 bits, or null.
const fontData_t *R_FontOfHandle(int32_t handle);

// Export slots 31 to 35.
int32_t RE_RegisterFontFile(const char *name);
int32_t RE_FontTextWidth(const char *text, int32_t font, float scale, int32_t limit);
int32_t RE_FontTextHeight(int32_t font, float scale);
void RE_DrawText(int32_t x, int32_t y, int32_t font, float scale, const float *colour, const char *text,
                 int32_t limit, int32_t style);
void RE_DrawTextWithCursor(int32_t x, int32_t y, int32_t font, float scale, const float *colour, const char *text,
                           int32_t limit, int32_t style, int32_t cursorPosition, int32_t cursorChar);

// Checks a font file's bytes and fills a record from them; false (with the
// reason in `why`) when the file is not a usable font.
bool R_ParseFontFile(const uint8_t *bytes, int32_t length, fontData_t *font, const char **why);
