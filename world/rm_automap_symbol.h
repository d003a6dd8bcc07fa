// What an instance's automap symbol draws: an icon, a marker ring or a wall
// square at the instance's area, or nothing.
#pragma once

#include <cstdint>

struct rmgInstance_t;

enum rmgSymbolKind_t {
    RMG_DRAW_NOTHING,
    RMG_DRAW_ICON,    // building, objective, start or end icon
    RMG_DRAW_MARKER,  // enemy (flag 0, red ring) or friend (flag 1, green ring)
    RMG_DRAW_WALL,
};

struct rmgSymbolDraw_t {
    rmgSymbolKind_t kind = RMG_DRAW_NOTHING;
    int32_t symbol = 0;
    int32_t x = 0, y = 0;  // the area's position, truncated
    int32_t side = 0;      // icons and walls
    int32_t flag = 0;      // markers
};

// Markers are drawn only while `rmg_automapshowall` is 1.
rmgSymbolDraw_t RMG_InstanceSymbolDraw(const rmgInstance_t *instance);
// Draws the instance's symbol on the landscape's automap.
void RMG_DrawInstanceSymbol(const rmgInstance_t *instance);
