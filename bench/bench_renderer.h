// What the benchmarks that bring up the renderer share: a silent print and a
// still clock for its imports, and solid TGA textures for their game roots.
#pragma once

#include <cstdint>
#include <string>

inline void BenchQuietPrint(int32_t, const char *, ...) {}

inline int32_t BenchMilliseconds() {
    return 0;
}

// A solid 8x8 32-bit TGA, rows from the top.
inline std::string BenchSolidTga(uint8_t r, uint8_t g, uint8_t b) {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = tga[14] = 8;
    tga[16] = 32;
    tga[17] = 0x20;
    for (int i = 0; i < 64; ++i) {
        tga += char(b);
        tga += char(g);
        tga += char(r);
        tga += char(255);
    }
    return tga;
}
