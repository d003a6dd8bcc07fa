// The media level shared by the renderer's images and model files and the
// sound system's sounds: each stamps a used item with it, and the purge at
// the end of a level load keeps what carries the current stamp.
#include "core/str.h"
#include "renderer/tr_public.h"

#include <atomic>

namespace {

std::atomic<int32_t> mediaLevel;
char lastMapName[64];

}  // namespace

int32_t RE_RegisterMedia_GetLevel() {
    return mediaLevel;
}

void RE_RegisterMedia_SetLevel(int32_t level) {
    mediaLevel = level;
}

void R_AdvanceMediaLevel(const char *mapName) {
    if (!mapName) {
        mapName = "";
    }
    if (!Util_CompareNoCaseN(mapName, lastMapName, int(sizeof(lastMapName)) - 1)) {
        return;  // the same map again keeps its level
    }
    Util_strncpyz(lastMapName, mapName, int(sizeof(lastMapName)));
    ++mediaLevel;
}
