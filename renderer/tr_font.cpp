// Font registration from ".fontdat" files, text measuring and text drawing
// through the glyph picture commands.
#include "renderer/tr_font.h"

#include "core/str.h"
#include "renderer/tr_local.h"
#include "renderer/shader/tr_shader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The 256 glyph records of 28 bytes fill bytes 0 to 7167, so the tail begins here; its 12 bytes
// hold both 16-bit fields.
constexpr int32_t POINT_SIZE_OFFSET = 7168;
constexpr int32_t BASELINE_OFFSET = 7172;
constexpr unsigned char DOT = '.';
constexpr unsigned char BLANK = ' ';
constexpr int32_t HANDLE_BITS = 0xFFFFFF;

// Owns the records. A handle is an index into this list, so entries are only appended until
// R_ShutdownFonts empties it.
std::vector<fontData_t *> fontList;
// Holds only names whose file gave a usable font.
std::map<std::string, int32_t> fontNameMap;

// Built byte by byte, so neither host byte order nor alignment matters; bytes FF FF give -1.
int16_t ReadInt16(const uint8_t *p) {
    return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

int32_t ReadInt32(const uint8_t *p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more never shifts into the
    // sign of an int.
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

float ReadFloat(const uint8_t *p) {
    const int32_t bits = ReadInt32(p);
    float value;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0.
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// A float taken to an integer pixel count. The scale comes from the caller:
// a value that is not a number or lies outside the integers gives 0 or the
// nearest end rather than an undefined conversion.
int32_t ToPixels(float v) {
    // Only a NaN differs from itself.
    if (!(v == v)) {
        return 0;
    }
    // 2147483520 is the largest float below 2^31; the next one up no longer fits an int32_t.
    if (v >= 2147483520.0f) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0f) {
        return INT32_MIN;
    }
    // Truncates towards zero, so 2.9 gives 2 and -2.9 gives -2.
    return int32_t(v);
}

// A position moved by one pixel, held at the ends of the integers.
int32_t Shifted(int32_t v, int d) {
    const int64_t moved = int64_t(v) + d;
    return moved > INT32_MAX ? INT32_MAX : moved < INT32_MIN ? INT32_MIN : int32_t(moved);
}

int32_t Nearest(float v) {
    // Halves round upwards: 2.5 gives 3, but -2.5 gives -2.
    return ToPixels(floorf(v + 0.5f));
}

const fontGlyph_t &GlyphOrDot(const fontData_t &font, unsigned char c) {
    return font.glyphs[c].width ? font.glyphs[c] : font.glyphs[DOT];
}

// Ends the text after this character when the limit says so.
bool LimitReached(int32_t *limit) {
    // A limit of 0 means no limit. A limit of 3 goes to 2, then 1, and ends the text after the
    // third character.
    if (*limit == 0) {
        return false;
    }
    if (*limit == 1) {
        return true;
    }
    --*limit;
    return false;
}

}  // namespace

// [SECTION] registry

bool R_ParseFontFile(const uint8_t *bytes, int32_t length, fontData_t *font, const char **why) {
    *font = fontData_t{};
    // Every offset read below lies inside exactly this many bytes, so the check must come before
    // the first read.
    if (length != FONT_FILE_SIZE) {
        *why = "not 7180 bytes long";
        return false;
    }
    // Parsed into a local record, so a file rejected halfway leaves the caller's record zeroed.
    fontData_t read{};
    for (int i = 0; i < GLYPH_COUNT; ++i) {
        const uint8_t *p = bytes + i * int(sizeof(fontGlyph_t));
        fontGlyph_t &g = read.glyphs[i];
        g.width = ReadInt16(p);
        g.height = ReadInt16(p + 2);
        g.horizAdvance = ReadInt16(p + 4);
        g.horizOffset = ReadInt16(p + 6);
        g.baseline = ReadInt32(p + 8);
        g.s = ReadFloat(p + 12);
        g.t = ReadFloat(p + 16);
        g.s2 = ReadFloat(p + 20);
        g.t2 = ReadFloat(p + 24);
        if (g.width < 0 || g.height < 0) {
            *why = "a glyph has a negative size";
            return false;
        }
        if (g.baseline < INT16_MIN || g.baseline > INT16_MAX) {
            *why = "a glyph's baseline lies outside the picture range";
            return false;
        }
        for (const float coordinate : {g.s, g.t, g.s2, g.t2}) {
            if (!std::isfinite(coordinate)) {
                *why = "a glyph's rectangle is not a number";
                return false;
            }
        }
    }
    // Taken as unsigned, so a stored size above 32767 does not turn negative.
    read.pointSize = uint16_t(ReadInt16(bytes + POINT_SIZE_OFFSET));
    read.baselineOffset = uint16_t(ReadInt16(bytes + BASELINE_OFFSET));
    if (read.pointSize == 0) {
        *why = "its point size is 0";
        return false;
    }
    *font = read;
    return true;
}

void R_ShutdownFonts() {
    for (fontData_t *font : fontList) {
        delete font;
    }
    // List and map are emptied together: a name left in the map would return an index to a deleted
    // record. Earlier handles and font pointers are invalid from here on.
    fontList.clear();
    fontNameMap.clear();
}

void R_InitFonts() {
    // A start without a shutdown before it must not keep the old records.
    R_ShutdownFonts();
}

int32_t R_FontCount() {
    return int32_t(fontList.size());
}

const fontData_t *R_FontOfHandle(int32_t handle) {
    // The mask also makes a negative handle non-negative, so checking the upper bound is enough.
    const int32_t index = handle & HANDLE_BITS;
    return index < int32_t(fontList.size()) ? fontList[size_t(index)] : nullptr;
}

// Returns a new or known index even when loading fails. The failed record has point size 0 and
// all-zero glyphs, so drawing and measuring still work on it.
int32_t RE_RegisterFontFile(const char *name) {
    if (!name) {
        name = "";
    }
    const auto known = fontNameMap.find(name);
    if (known != fontNameMap.end()) {
        return known->second;
    }
    auto *font = new fontData_t{};
    char path[64];
    // A name whose path does not fit names no file (rather than a cut-off one).
    const int written = snprintf(path, sizeof(path), "fonts/%s.fontdat", name);
    // snprintf returns the length the full path needs. The fixed parts take 14 characters, so
    // names of up to 49 fit with the terminator.
    if (written > 0 && written < int(sizeof(path))) {
        void *buffer = nullptr;
        // This call passes no buffer and serves only to learn the length; the second one fetches
        // the bytes.
        const int32_t length = ri.FS_ReadFile(path, nullptr);
        if (length > 0) {
            const int32_t read = ri.FS_ReadFile(path, &buffer);
            if (buffer) {
                const char *why = "";
                if (R_ParseFontFile(static_cast<const uint8_t *>(buffer), read, font, &why)) {
                    font->shader = RE_RegisterShaderNoMipmaps(path);
                } else {
                    R_Printf(PRINT_WARNING, "RE_RegisterFontFile: %s is not a usable font: %s\n", path, why);
                }
                ri.FS_FreeFile(buffer);
            }
        }
    }
    const auto index = int32_t(fontList.size());
    fontList.push_back(font);
    // A failed name stays out of the map, so registering it again tries the file again under a new
    // handle.
    if (font->pointSize) {
        fontNameMap[name] = index;
    }
    return index;
}

// [SECTION] measuring

int32_t RE_FontTextWidth(const char *text, int32_t fontHandle, float scale, int32_t limit) {
    const fontData_t *font = R_FontOfHandle(fontHandle);
    if (!font || !text) {
        return 0;
    }
    float sum = 0;
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        // The blank is read directly because it may have width 0, which would otherwise select the
        // dot's advance.
        if (*p == BLANK) {
            sum += font->glyphs[BLANK].horizAdvance;
        } else if (*p == '^') {
            // Skips the caret and the character after it. A caret at the end must stop the loop,
            // or the next step would pass the terminator.
            if (!*++p) {
                break;
            }
        } else {
            sum += GlyphOrDot(*font, *p).horizAdvance;
        }
        if (LimitReached(&limit)) {
            break;
        }
    }
    // Scaled and rounded once for the whole text: advances 7 and 8 at scale 0.5 give 7.5, so 8.
    return Nearest(sum * scale);
}

int32_t RE_FontTextHeight(int32_t fontHandle, float scale) {
    const fontData_t *font = R_FontOfHandle(fontHandle);
    return font ? Nearest(float(font->pointSize) * scale) : 0;
}

// [SECTION] drawing

namespace {

void DrawCursor(const fontData_t &font, float penX, int64_t y, float scale, int32_t cursorChar, const float *colour) {
    const fontGlyph_t &g = font.glyphs[uint8_t(cursorChar)];
    RE_DrawGlyphPic(penX + float(Nearest(float(g.horizOffset) * scale)), float(Nearest(float(y) - float(g.baseline) * scale)),
                    float(Nearest(float(g.width) * scale)), float(Nearest(float(g.height) * scale)), g.s, g.t, g.s2,
                    g.t2, colour, font.shader);
}

}  // namespace

void RE_DrawTextWithCursor(int32_t x, int32_t y, int32_t fontHandle, float scale, const float *colour,
                           const char *text, int32_t limit, int32_t style, int32_t cursorPosition,
                           int32_t cursorChar) {
    static const float white[4] = {1, 1, 1, 1};
    if (!colour) {
        colour = white;
    }
    if (!text) {
        text = "";
    }
    float working[4];
    // Colour codes overwrite this copy, so the caller's colour stays unchanged.
    memcpy(working, colour, sizeof(working));

    // Four black copies go under the text, one per diagonal. They keep the shadow bit, so with
    // both styles the text is drawn ten times: 4 * 2 for the outline, one shadow, one final pass.
    if (style & STYLE_OUTLINE) {
        const float black[4] = {0, 0, 0, colour[3]};
        const int offsets[4][2] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
        for (const auto &o : offsets) {
            RE_DrawTextWithCursor(Shifted(x, o[0]), Shifted(y, o[1]), fontHandle, scale, black, text, limit,
                                  (style & ~STYLE_OUTLINE) | STYLE_NO_COLOUR_CODES, cursorPosition, cursorChar);
        }
        style &= ~STYLE_OUTLINE;
    }
    if (style & STYLE_DROP_SHADOW) {
        static const float shadow[4] = {0, 0, 0, 1};
        RE_DrawTextWithCursor(Shifted(x, 1), Shifted(y, 1), fontHandle, scale, shadow, text, limit,
                              style & ~(STYLE_OUTLINE | STYLE_DROP_SHADOW), cursorPosition, cursorChar);
        style &= ~STYLE_DROP_SHADOW;
    }

    // Set after the nested passes, because a finished pass resets the draw colour.
    RE_SetDrawColor(working);
    const fontData_t *font = R_FontOfHandle(fontHandle);
    if (!font) {
        return;
    }
    // The baseline of the current line, in 64 bits so that added line heights do not overflow.
    int64_t lineY = int64_t(y) + ToPixels(float(font->baselineOffset) * scale);
    float penX = float(x);
    // Bit 128 of the millisecond clock shows the cursor for 128 ms and hides it for 128 ms;
    // without a clock it stays on.
    const bool blinkOn = !ri.Milliseconds || !(ri.Milliseconds() & 128);
    // Counts down to the cursor: position 2 in "abcd" reaches 0 before the 'c'. It stops at -1, so
    // the cursor is drawn at most once.
    int32_t remaining = cursorPosition;
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (remaining == 0 && blinkOn) {
            DrawCursor(*font, penX, lineY, scale, cursorChar, working);
        }
        if (remaining >= 0) {
            --remaining;
        }
        if (*p == '\n') {
            penX = float(x);
            lineY += Nearest(float(font->pointSize) * scale);
        } else if (*p == '\r') {
        } else if (*p == BLANK) {
            penX += float(font->glyphs[BLANK].horizAdvance) * scale;
        } else if (*p == '^') {
            if (!*++p) {
                break;
            }
            if (!(style & STYLE_NO_COLOUR_CODES)) {
                // The low three bits choose the colour, so '1' and '9' both give entry 1. Only
                // three floats are copied, which keeps the alpha.
                memcpy(working, textColourTable[*p & 7], 3 * sizeof(float));
            }
        } else {
            const fontGlyph_t &g = GlyphOrDot(*font, *p);
            RE_DrawGlyphPic(penX + float(g.horizOffset) * scale, float(lineY) - float(g.baseline) * scale,
                            float(g.width) * scale, float(g.height) * scale, g.s, g.t, g.s2, g.t2, working,
                            font->shader);
            penX += float(g.horizAdvance) * scale;
        }
        if (LimitReached(&limit)) {
            break;
        }
    }
    // Reached when the cursor stands after the last character drawn, or at position 0 of an empty
    // text.
    if (remaining == 0 && blinkOn) {
        DrawCursor(*font, penX, lineY, scale, cursorChar, working);
    }
    RE_SetDrawColor(nullptr);
}

void RE_DrawText(int32_t x, int32_t y, int32_t font, float scale, const float *colour, const char *text,
                 int32_t limit, int32_t style) {
    // Cursor position -1 never counts to 0, so no cursor appears.
    RE_DrawTextWithCursor(x, y, font, scale, colour, text, limit, style, -1, 0);
}
