// Font files for the tests: 256 glyph records, the point size and the
// baseline offset, laid out as the renderer reads them.
#pragma once

#include "renderer/tr_font.h"

#include <array>
#include <cstring>
#include <string>

namespace fontfiles {

using glyphs_t = std::array<fontGlyph_t, GLYPH_COUNT>;

inline std::string FontFile(const glyphs_t &glyphs, int16_t pointSize, int16_t baselineOffset) {
    std::string bytes(FONT_FILE_SIZE, '\0');
    memcpy(&bytes[0], glyphs.data(), sizeof(fontGlyph_t) * GLYPH_COUNT);  // little-endian host
    memcpy(&bytes[7168], &pointSize, 2);
    memcpy(&bytes[7172], &baselineOffset, 2);
    return bytes;
}

// One solid block per glyph: 'A' 10 x 12 moving the pen 14, 'B' 8 x 12
// moving it 10, '.' 2 x 2 moving it 4, a blank of width 0 moving it 6, and
// '|' 2 x 14 (the cursor). Lines are 16 high with the baseline 12 down.
inline glyphs_t BlockGlyphs() {
    glyphs_t g{};
    g['A'] = {10, 12, 14, 1, 12, 0.0f, 0.0f, 0.5f, 0.5f};
    g['B'] = {8, 12, 10, 0, 12, 0.5f, 0.0f, 1.0f, 0.5f};
    g['.'] = {2, 2, 4, 0, 2, 0.0f, 0.5f, 0.25f, 0.75f};
    g[' '] = {0, 0, 6, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f};
    g['|'] = {2, 14, 0, 0, 13, 0.5f, 0.5f, 0.75f, 1.0f};
    return g;
}

inline std::string BlockFont() {
    return FontFile(BlockGlyphs(), 16, 12);
}

}  // namespace fontfiles
