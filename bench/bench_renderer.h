// What the benchmarks that bring up the renderer share: a silent print and a
// still clock for its imports, and solid TGA textures for their game roots.
#pragma once

#include "core/cvar.h"
#include "renderer/tr_public.h"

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

// Binds the renderer in a 640x480 window (the core services and the file
// system must be up) and starts its registration into *config; null when it
// does not bind.
inline const rendererExports_t *BenchStartRenderer(displayConfig_t *config, bool smp = false) {
    Cvar_SetForced("r_fullscreen", "0");
    Cvar_SetForced("r_mode", "3");
    Cvar_SetForced("r_swapInterval", "0");
    Cvar_SetForced("r_smp", smp ? "1" : "0");
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    imports.Print = BenchQuietPrint;
    imports.Milliseconds = BenchMilliseconds;
    const rendererExports_t *re = R_GetRendererInterface(REF_API_VERSION, &imports);
    if (re) {
        re->StartRegistration(config);
    }
    return re;
}
