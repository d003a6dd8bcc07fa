// The random mission's automap steps. The automap itself (its picture, icons
// and markers) is not part of this build yet: until it is, a mission builds
// no automap, draws no symbols and saves no picture, and these functions are
// where it joins (RMG_InstanceSymbolDraw already says what each symbol draws).
#include "world/rm_automap_steps.h"

#include "core/cvar.h"
#include "world/rm_area.h"
#include "world/rm_automap_symbol.h"
#include "world/rm_instance.h"
#include "world/rm_text.h"

rmgSymbolDraw_t RMG_InstanceSymbolDraw(const rmgInstance_t *instance) {
    rmgSymbolDraw_t draw;
    draw.symbol = instance->automapSymbol;
    if (instance->area) {
        draw.x = RMG_ToInt(instance->area->position[0]);
        draw.y = RMG_ToInt(instance->area->position[1]);
    }
    draw.side = instance->side;
    switch (instance->automapSymbol) {
        case RMG_SYMBOL_BUILDING:
        case RMG_SYMBOL_OBJECTIVE:
        case RMG_SYMBOL_START:
        case RMG_SYMBOL_END:
            draw.kind = RMG_DRAW_ICON;
            break;
        case RMG_SYMBOL_ENEMY:
        case RMG_SYMBOL_FRIEND:
            if (Cvar_IntOf("rmg_automapshowall") == 1) {
                draw.kind = RMG_DRAW_MARKER;
                draw.flag = instance->automapSymbol == RMG_SYMBOL_FRIEND ? 1 : 0;
            }
            break;
        case RMG_SYMBOL_WALL:
            draw.kind = RMG_DRAW_WALL;
            break;
        default:
            break;  // none, and values outside 1..7
    }
    return draw;
}

void RMG_DrawInstanceSymbol(const rmgInstance_t *instance) {
    // The automap draws RMG_InstanceSymbolDraw(instance) here.
    (void)instance;
}

void RMG_AutomapBuild(cmLandscape_t *land) {
    // The automap of the landscape is built here.
    (void)land;
}

void RMG_AutomapSave(const char *terrain, const char *mission, const char *seed) {
    // The automap is saved here as "save/%s_%s_%s.png" (terrain, mission, seed).
    (void)terrain;
    (void)mission;
    (void)seed;
}

void RMG_AutomapFree() {
    // The automap is released here.
}
