// The navigation and AI parts of a library that has no navigation data:
// the set-ups succeed with nothing loaded, the map load finds no navigation
// file it can use, every area query answers "none" (area 0, no areas, no
// reachability) and every AI slot its neutral 0. The map-entity reader is
// whole: it serves the weapon-jump marking and the game module.
//
// The map's entity text is outside input: at most MAX_MAP_ENTITIES entities
// with MAX_ENTITY_PAIRS pairs each are kept; a text that breaks off ends the
// list where it breaks.
//
// [SECTION] map entities
// [SECTION] navigation
// [SECTION] AI
#include "server/botlib/botlib_local.h"

#include "core/str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// [SECTION] map entities

namespace {

// Parses the map's entity text into one list in memory, answers key lookups on it, and fills the
// navigation and AI tables with stubs that return fixed answers. AAS_LoadMap refills the list
// before it looks for the navigation file, so entity queries work although the load itself reports
// an error. The value readers share one lookup, MapEntityPair, and differ only in how they convert
// the text found. AAS_Shutdown empties the list.
constexpr int MAX_MAP_ENTITIES = 4096;
constexpr int MAX_ENTITY_PAIRS = 256;

using mapEntity_t = std::vector<std::pair<std::string, std::string>>;
// An entity's number is its position here, which follows the order of the text.
std::vector<mapEntity_t> mapEntities;

// Searches the pairs in text order with an exact, case-sensitive compare, so the first of two
// equal keys wins. The pointer returned goes stale once the list is cleared or loaded again.
const std::string *MapEntityPair(int ent, const char *key) {
    if (ent < 0 || ent >= int(mapEntities.size()) || !key) {
        return nullptr;
    }
    for (const auto &pair : mapEntities[size_t(ent)]) {
        if (pair.first == key) {
            return &pair.second;
        }
    }
    return nullptr;
}

}  // namespace

// Replaces the whole list; a null text just leaves it empty.
void AAS_LoadMapEntities(const char *text) {
    mapEntities.clear();
    const char *cursor = text;
    while (cursor && int(mapEntities.size()) < MAX_MAP_ENTITIES) {
        const std::string open = Util_ParseNextToken(&cursor);
        // Anything but an opening brace ends the parse, including the empty token read at the end
        // of the text.
        if (open != "{") {
            break;
        }
        mapEntity_t entity;
        bool closed = false;
        while (cursor) {
            const std::string key = Util_ParseNextToken(&cursor);
            if (key == "}") {
                closed = true;
                break;
            }
            // A null cursor means no value can follow this key. The test comes after the one for
            // the brace, so a closing brace that is the very last token still completes its
            // entity.
            if (!cursor) {
                break;
            }
            const std::string value = Util_ParseNextToken(&cursor);
            // Pairs over the limit are read and dropped rather than left in the text, which keeps
            // the cursor in step with the closing brace.
            if (int(entity.size()) < MAX_ENTITY_PAIRS) {
                entity.emplace_back(key, value);
            }
        }
        // An entity without its closing brace is dropped whole; those completed before it stay.
        if (!closed) {
            break;
        }
        mapEntities.push_back(std::move(entity));
    }
}

void AAS_FreeMapEntities() {
    mapEntities.clear();
}

// Zero doubles as the start value and the end mark: with three entities the calls give 0 to 1, 1
// to 2, 2 to 0. A loop that starts from 0 therefore never visits entity 0, and a negative or too
// large number also ends it.
int AAS_NextMapEntity(int ent) {
    if (ent >= 0 && ent + 1 < int(mapEntities.size())) {
        return ent + 1;
    }
    return 0;
}

int AAS_MapEntityValue(int ent, const char *key, char *value, int size) {
    if (value && size > 0) {
        // Emptied before the lookup, so a missing key leaves an empty string and not the caller's
        // old bytes.
        value[0] = '\0';
    }
    const std::string *text = MapEntityPair(ent, key);
    if (!text) {
        return 0;
    }
    // Without a usable buffer the call still returns 1 for a key that exists, so it can serve as a
    // plain existence test.
    if (value && size > 0) {
        Util_strncpyz(value, text->c_str(), size);
    }
    return 1;
}

int AAS_MapEntityVector(int ent, const char *key, float *v) {
    // Components the text lacks stay zero: "10 20" reads as 10, 20, 0. A missing key writes three
    // zeros and returns 0.
    float read[3] = {0, 0, 0};
    const std::string *text = MapEntityPair(ent, key);
    if (text) {
        sscanf(text->c_str(), "%f %f %f", &read[0], &read[1], &read[2]);
    }
    if (v) {
        memcpy(v, read, sizeof read);
    }
    return text ? 1 : 0;
}

int AAS_MapEntityFloat(int ent, const char *key, float *value) {
    // A missing key and text that is no number both store 0; only the return value tells them
    // apart.
    const std::string *text = MapEntityPair(ent, key);
    if (value) {
        *value = text ? float(atof(text->c_str())) : 0.0f;
    }
    return text ? 1 : 0;
}

int AAS_MapEntityInt(int ent, const char *key, int *value) {
    // As with the float reader, the result says whether the key exists, not whether its text was a
    // number; atoi reads "12abc" as 12.
    const std::string *text = MapEntityPair(ent, key);
    if (value) {
        *value = text ? atoi(text->c_str()) : 0;
    }
    return text ? 1 : 0;
}

// [SECTION] navigation

int AAS_Setup() {
    return BLERR_NOERROR;
}

void AAS_Shutdown() {
    AAS_FreeMapEntities();
}

int AAS_StartFrame(float time) {
    // This is the time that CurrentTime hands back through the export table.
    botlibglobals.time = time;
    return BLERR_NOERROR;
}

// Both ways out return an error code; they differ in whether the file could be opened.
int AAS_LoadMap(const char *mapname) {
    AAS_LoadMapEntities(botimport.BSPEntityData());
    char fileName[MAX_QPATH];
    snprintf(fileName, sizeof fileName, "maps/%s.aas", mapname);
    // Starts at 0 so that an open which leaves the handle alone counts as a failure.
    fileHandle_t file = 0;
    botimport.FS_FOpenFile(fileName, &file, 0);
    if (!file) {
        botimport.Print(PRT_WARNING, "can't open %s: bots will not navigate\n", fileName);
        return BLERR_CANNOTOPENAASFILE;
    }
    // Closed before the error return, since nothing keeps the handle afterwards.
    botimport.FS_FCloseFile(file);
    botimport.Print(PRT_WARNING, "%s is not navigation data this library reads: bots will not navigate\n",
                    fileName);
    return BLERR_WRONGAASFILEID;
}

int AAS_UpdateEntity(int, const void *) {
    return BLERR_NOAASFILE;
}

namespace {

// The record behind the pointer is left unwritten, so a caller has to go by the returned 0.
int NoEntityInfo(int, void *) { return 0; }
int NotReady() { return 0; }

// Gives an empty box at the origin; either pointer may be null.
void PresenceBox(int, float *mins, float *maxs) {
    for (int i = 0; i < 3; ++i) {
        if (mins) {
            mins[i] = 0;
        }
        if (maxs) {
            maxs[i] = 0;
        }
    }
}

float CurrentTime() { return botlibglobals.time; }
// Shared by four slots with the same signature, where 0 reads as no area, no reachable area, no
// contents or not swimming.
int NoArea(const float *) { return 0; }
// A count of 0 tells the caller that the output arrays hold nothing; they are not touched.
int NoTraceAreas(const float *, const float *, int *, float (*)[3], int) { return 0; }
int NoAreasInBox(const float *, const float *, int *, int) { return 0; }
int NoAreaInfo(int, void *) { return 0; }
int NoReachability(int) { return 0; }
int NoTravelTime(int, const float *, int, int) { return 0; }
int NoRoutingArea(int, int) { return 0; }
int NoRoute(void *, int, const float *, int, int, int, int, int, int, int, int) { return 0; }
int NoAlternatives(const float *, int, const float *, int, int, void *, int, int) { return 0; }
int NoMotion(void *, int, const float *, int, int, const float *, const float *, int, int, float, int, int, int) {
    return 0;
}

}  // namespace

void AAS_FillExports(botlibNavigationExports_t *aas) {
    aas->AAS_EntityInfo = NoEntityInfo;
    aas->AAS_IsReady = NotReady;
    aas->AAS_PresenceTypeBoundingBox = PresenceBox;
    aas->AAS_CurrentTime = CurrentTime;
    aas->AAS_PointAreaNum = NoArea;
    aas->AAS_ReachableAreaIndexForPoint = NoArea;
    aas->AAS_TraceAreas = NoTraceAreas;
    aas->AAS_AreasInBox = NoAreasInBox;
    aas->AAS_AreaInfo = NoAreaInfo;
    aas->AAS_ContentsAtPoint = NoArea;
    // The five map-entity slots get the working readers, not stubs.
    aas->AAS_NextMapEntity = AAS_NextMapEntity;
    aas->AAS_MapEntityValue = AAS_MapEntityValue;
    aas->AAS_MapEntityVector = AAS_MapEntityVector;
    aas->AAS_MapEntityFloat = AAS_MapEntityFloat;
    aas->AAS_MapEntityInt = AAS_MapEntityInt;
    aas->AAS_AreaReachability = NoReachability;
    aas->AAS_TravelTimeToArea = NoTravelTime;
    aas->AAS_EnableRoutingArea = NoRoutingArea;
    aas->AAS_ForecastRoute = NoRoute;
    aas->AAS_FindAlternativeRoutes = NoAlternatives;
    aas->AAS_IsSwimming = NoArea;
    aas->AAS_PredictClientMotion = NoMotion;
}

// [SECTION] AI

int BotSetupWeaponAI() { return BLERR_NOERROR; }
int BotSetupGoalAI() { return BLERR_NOERROR; }
int BotSetupChatAI() { return BLERR_NOERROR; }
int BotSetupMoveAI() { return BLERR_NOERROR; }
void BotShutdownAI() {}

namespace {

// Never looks at its argument array, so one function can stand in every slot whatever arguments
// that slot takes.
intptr_t NeutralAiSlot(const intptr_t *) {
    return 0;
}

}  // namespace

// The array must have room for BOTLIB_AI_SLOTS entries; each is set, so no slot is left null.
void BotAI_FillExports(botAiSlot_t *ai) {
    for (int i = 0; i < BOTLIB_AI_SLOTS; ++i) {
        ai[i] = NeutralAiSlot;
    }
}
