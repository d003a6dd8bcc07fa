// The font file check on arbitrary bytes. The input patches a valid font file
// (its first two bytes give the offset, the third whether the length stays
// 7180) so that most inputs reach the glyph checks. Invariants: a success
// holds a point size and glyphs whose sizes are not negative, whose
// rectangles are numbers and whose pictures stay within the 2D range at any
// sensible scale; a failure keeps nothing of the file.
#include "renderer/tr_font.h"
#include "tests/renderer/font_files.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

static void Fuzz_Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 16384) {
        return 0;
    }
    std::string file = fontfiles::BlockFont();
    const size_t offset = (size_t(data[0]) | (size_t(data[1]) << 8)) % file.size();
    const size_t keep = data[2] & 1 ? file.size() : offset + (size - 3);
    file.resize(std::max(file.size(), offset + (size - 3)));
    memcpy(&file[offset], data + 3, size - 3);
    file.resize(keep);

    fontData_t font;
    const char *why = nullptr;
    const bool ok = R_ParseFontFile(reinterpret_cast<const uint8_t *>(file.data()), int32_t(file.size()), &font, &why);
    if (!ok) {
        Fuzz_Check(why != nullptr && why[0] != '\0');
        static const fontData_t empty{};
        Fuzz_Check(!memcmp(&font, &empty, sizeof(font)));
        return 0;
    }
    Fuzz_Check(file.size() == size_t(FONT_FILE_SIZE) && font.pointSize != 0);
    for (const fontGlyph_t &g : font.glyphs) {
        Fuzz_Check(g.width >= 0 && g.height >= 0);
        Fuzz_Check(std::isfinite(g.s) && std::isfinite(g.t) && std::isfinite(g.s2) && std::isfinite(g.t2));
        // The cursor's rounded picture at scale 4 stays inside a 32-bit value.
        const float y = 65535.0f * 4 - float(g.baseline) * 4;
        Fuzz_Check(std::fabs(y) < 2.0e9f);
    }
    return 0;
}
