// Random mission instances on the automap: what each symbol draws, drawn.

#include "core/cvar.h"
#include "world/cm_automap.h"
#include "world/rm_area.h"
#include "world/rm_automap_symbol.h"
#include "world/rm_instance.h"
#include "world/rm_text.h"

// Decides what an instance shows on the automap and then draws it. RMG_InstanceSymbolDraw only
// fills in a description from the instance and a cvar, and RMG_DrawInstanceSymbol passes that to
// the matching CM_Automap call. The position is the area's at the moment of the call, so a caller
// that moves the area for drawing must restore it afterwards.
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
            // With the cvar at another value the kind stays RMG_DRAW_NOTHING.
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
    using iconFn = void (*)(int32_t x, int32_t y, int32_t side);
    // Indexed by the symbol value, so the order must follow the symbol numbers. The null in slot 0
    // is not reached, because only the four icon symbols get RMG_DRAW_ICON.
    static const iconFn icons[RMG_SYMBOL_END + 1] = {nullptr, CM_AutomapAddBuilding, CM_AutomapAddObjective,
                                                     CM_AutomapAddStart, CM_AutomapAddEnd};
    const rmgSymbolDraw_t draw = RMG_InstanceSymbolDraw(instance);
    switch (draw.kind) {
        case RMG_DRAW_ICON:
            icons[draw.symbol](draw.x, draw.y, draw.side);
            break;
        case RMG_DRAW_MARKER:
            CM_AutomapAddMarker(draw.x, draw.y, draw.flag);
            break;
        case RMG_DRAW_WALL:
            CM_AutomapAddWall(draw.x, draw.y, draw.side);
            break;
        case RMG_DRAW_NOTHING:
            break;
    }
}
