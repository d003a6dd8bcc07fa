// Terrain decoration: the ".miscents" definitions, the density map, and the
// placement of models over each patch with the landscape's generator.
#include "world/cm_terrain_models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/image_services.h"
#include "core/print.h"
#include "core/str.h"
#include "core/text_parser.h"
#include "core/zone.h"
#include "fs/files.h"
#include "world/cm_terrain.h"

// Fills the ground of a landscape with decorative models. CG_TerrainSpawnModels builds a set for
// one landscape: definitions are sorted into slots by ground height, a density byte is stored per
// patch, then every patch is visited and models are tried for the heights at its corners. Random
// choices come from the landscape's own generator, so the order and number of draws are part of
// the result, and adding, removing or moving one changes every later placement. Drawing, tracing
// and model lookup go through the host's callbacks.
int32_t (*CG_TerrainAreaType)(const cmTerrainArea_t *area) = nullptr;

namespace {

// Owns the sets, indexed by landscape id; an entry is null until CG_TerrainSpawnModels fills it.
terrainModelSet_t *modelSets[TERRAIN_MODEL_SETS];

// The density bytes come from the zone and the set from new, so each is released its own way. The
// landscape is only borrowed and is left alone.
void FreeSet(terrainModelSet_t *set) {
    if (set) {
        Z_Free(set->density);
        delete set;
    }
}

const char *PairText(const textPair_t *pair) {
    return pair->values && pair->values->text ? pair->values->text : "";
}

// Adds the model to each height from height up to but not including maxHeight: 10 and 20 fill
// slots 10 to 19, and the default top of 255 leaves slot 255 out.
void AddModel(terrainModelSet_t *set, const terrainModelDef_t &def, int32_t height, int32_t maxHeight) {
    // Slots run 0..255: heights from a file outside them name no slot.
    const int32_t first = std::max(height, 0), end = std::min(maxHeight, 256);
    for (int32_t h = first; h < end; ++h) {
        terrainModelSlot_t &slot = set->slots[h];
        // A full slot is skipped before its total is touched, so totalFrequency covers only models
        // the slot really holds.
        if (slot.count >= TERRAIN_MODELS_PER_SLOT) {
            continue;
        }
        // The total is cut to a whole number after each addition: two models of 2.5 give 2, then
        // 4.
        slot.totalFrequency = int32_t(float(slot.totalFrequency) + def.frequency);
        slot.models[slot.count++] = def;
    }
}

// Tries one directory, then the other; if neither has the file, no models are added and the caller
// carries on.
void LoadModelDefs(terrainModelSet_t *set, const char *info) {
    char name[64];
    Util_strncpyz(name, Info_ValueForKey(info, "miscentDef"), sizeof(name));
    Com_DevPrint("CG_Terrain: Loading and parsing miscentDef %s.....\n", name);
    char path[64];
    void *buffer = nullptr;
    Com_sprintf(path, int(sizeof(path)), "ext_data/RMG/%s.miscents", name);
    if (FS_ReadFile(path, &buffer) < 0 || !buffer) {
        buffer = nullptr;
        Com_sprintf(path, int(sizeof(path)), "ext_data/tarsine/%s.miscents", name);
        if (FS_ReadFile(path, &buffer) < 0 || !buffer) {
            Com_PrintMessage("Could not open %s\n", path);
            return;
        }
    }
    CG_TerrainParseModelDefs(set, static_cast<const char *>(buffer));
    // The text can go now because the definitions were copied by value into the slots.
    FS_FreeFile(buffer);
}

// The density image of a "density_" map drawn afresh: rims of high ground
// next to lower ground, thinned out around the landscape's flatten areas.
void GenerateDensity(cmLandscape_t *land, uint8_t *image, int32_t w, int32_t h) {
    // The loaded pixels are discarded; only the image's size and buffer are reused.
    memset(image, 0, size_t(w) * size_t(h));
    const int32_t W = land->width + 1, H = land->height + 1;
    for (int32_t i = 0; i < h; ++i) {
        for (int32_t j = 0; j < w; ++j) {
            const int32_t x = int32_t(int64_t(W) * j / w);
            // Image rows run from the top while grid rows run from the lowest y, so row 0 reads
            // grid row H - 1. The 64-bit products keep large images from overflowing.
            const int32_t y = H - int32_t(int64_t(H) * i / h) - 1;
            if (land->heights[CM_TerrainIndex(land, x, y)] < 150) {
                continue;
            }
            // Searches up to four grid points away on each side, clipped to the grid. The two
            // limits overlap: a point at 160 next to another at 160 is marked, as 160 is below
            // 190, while a point at 200 with all neighbours at 190 or more stays 0.
            bool lower = false;
            for (int32_t dy = -4; dy <= 4 && !lower; ++dy) {
                for (int32_t dx = -4; dx <= 4 && !lower; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    if ((dx || dy) && nx >= 0 && ny >= 0 && nx < W && ny < H &&
                        land->heights[CM_TerrainIndex(land, nx, ny)] < 190) {
                        lower = true;
                    }
                }
            }
            if (lower) {
                image[size_t(i) * w + j] = 205;
            }
        }
    }
    struct thin_t {
        cmLandscape_t *land;
    } thin{land};
    const float px = land->size[0] / float(w), py = land->size[1] / float(w);
    for (cmTerrainArea_t *area = CM_TerrainFirstArea(land); area; area = CM_TerrainNextArea(land)) {
        if (CG_TerrainAreaType && CG_TerrainAreaType(area) == 4) {
            continue;
        }
        const int32_t column = int32_t((area->position[0] - land->mins[0]) / px);
        const int32_t row = h - int32_t((area->position[1] - land->mins[1]) / py);
        const int32_t rings = int32_t(std::ceil(area->radius / py));
        // Circles of shrinking radius overlap, so pixels near the centre are lowered by several of
        // them and those at the edge by few. The clamp keeps a visited pixel at 1 or more.
        for (int32_t n = rings; n >= 1; --n) {
            CM_TerrainForEachInCircle(image, w, h, column, row, 0, float(n), &thin,
                                      [](uint8_t *pixel, float, void *user) {
                                          auto *t = static_cast<thin_t *>(user);
                                          // One draw per visited pixel, taken before any model is
                                          // placed, so image size and area radii shift the
                                          // sequence that placement sees.
                                          const int32_t d = CM_TerrainRandomInt(t->land, 2, 5);
                                          *pixel = uint8_t(std::clamp(int32_t(*pixel) - d, 1, 255));
                                      });
        }
    }
}

// Runs once per corner, not once per distinct height: corners 40, 40, 40 and 90 give slot 40 three
// passes. The user pointer must be the exact pair type that CG_TerrainSpawnModels passes.
void SpawnForPatch(cmLandscapePatch_t *patch, void *user) {
    auto *context = static_cast<std::pair<terrainModelSet_t *, const terrainDecorationHost_t *> *>(user);
    for (const uint8_t corner : patch->cornerHeights) {
        if (context->first->slots[corner].count > 0) {
            CG_TerrainSpawnForSlot(context->first, patch, corner, *context->second);
        }
    }
}

}  // namespace

// Expects "model" groups inside "miscent" groups inside top-level groups of any name; groups with
// other names at the inner two levels are ignored.
void CG_TerrainParseModelDefs(terrainModelSet_t *set, const char *text) {
    textParser_t parser;
    TextParser_Construct(&parser);
    const char *cursor = text;
    TextParser_Parse(&parser, &cursor, true, false);
    char zero[] = "0";
    char top[] = "255";
    for (const textGroup_t *group = parser.root.children; group; group = group->next) {
        for (const textGroup_t *miscent = group->children; miscent; miscent = miscent->next) {
            if (Util_CompareNoCase(miscent->name, "miscent")) {
                continue;
            }
            const char *heightText = TextGroup_LookupValue(miscent, "height", zero);
            const char *maxText = TextGroup_LookupValue(miscent, "maxheight", top);
            const long height = strtol(heightText ? heightText : "0", nullptr, 10);
            const long maxHeight = strtol(maxText ? maxText : "255", nullptr, 10);
            // Clamped while still long, so a huge number in the file cannot wrap when narrowed;
            // AddModel then trims to real slots.
            const int32_t first = int32_t(std::clamp(height, -1L, 256L));
            const int32_t end = int32_t(std::clamp(maxHeight, -1L, 256L));
            for (const textGroup_t *model = miscent->children; model; model = model->next) {
                if (Util_CompareNoCase(model->name, "model")) {
                    continue;
                }
                terrainModelDef_t def;
                // The name a model keeps when its group has no "name" pair.
                snprintf(def.name, sizeof(def.name), ".md3");
                for (const textPair_t *pair = model->pairs; pair; pair = pair->next) {
                    const char *value = PairText(pair);
                    if (!Util_CompareNoCase(pair->name, "name")) {
                        Util_strncpyz(def.name, Util_TempFormat("%s.md3", value), sizeof(def.name));
                    } else if (!Util_CompareNoCase(pair->name, "frequency")) {
                        def.frequency = float(atof(value));
                    } else if (!Util_CompareNoCase(pair->name, "minscale")) {
                        def.minScale = float(atof(value));
                    } else if (!Util_CompareNoCase(pair->name, "maxscale")) {
                        def.maxScale = float(atof(value));
                    }
                }
                AddModel(set, def, first, end);
            }
        }
    }
    TextParser_Destruct(&parser);
}

void CG_TerrainLoadDensity(terrainModelSet_t *set, const char *info) {
    cmLandscape_t *land = set->landscape;
    const int32_t count = land->patchesX * land->patchesY;
    // Set first, so the early returns below leave every patch at the normal density.
    memset(set->density, TERRAIN_DENSITY_NORMAL, size_t(count));
    char name[64];
    Util_strncpyz(name, Info_ValueForKey(info, "densityMap"), sizeof(name));
    if (!name[0]) {
        return;
    }
    Com_DevPrint("CG_Terrain: Loading density map %s.....\n", name);
    uint8_t *image = nullptr;
    int32_t w = 0, h = 0;
    R_LoadDataImage(name, &image, &w, &h);
    if (!image || w < 1 || h < 1) {
        Z_Free(image);
        return;
    }
    if (strstr(name, "density_")) {
        GenerateDensity(land, image, w, h);
    }
    // Shrinks or stretches the image to one byte per patch, then flips it so that row 0 is the
    // patch row with the lowest y, as the lookup in CG_TerrainSpawnForSlot expects.
    R_ResampleImageLanczos(image, w, h, set->density, land->patchesX, land->patchesY, 1);
    R_FlipImageVertically(set->density, land->patchesX, land->patchesY, 1);
    Z_Free(image);
}

// Walks the models, subtracting each frequency from r until it reaches 0 or less. With frequencies
// 50 and 30, r = 60 leaves 10 and then -20, so the second is picked. Returns null if r outlasts
// them all; the result points into the slot.
const terrainModelDef_t *CG_TerrainPickModel(const terrainModelSlot_t &slot, int32_t r) {
    for (int32_t m = 0; m < slot.count; ++m) {
        r = int32_t(float(r) - slot.models[m].frequency);
        if (r <= 0) {
            return &slot.models[m];
        }
    }
    return nullptr;
}

// Each 24 steps of density above normal double the count and each 24 below halve it. An average
// frequency of 50 on a patch diagonal of 1000 gives 50 attempts at normal density and 100 at 24
// above. The average is a whole-number division, so a total of 7 over 2 models counts as 3.
int32_t CG_TerrainModelAttempts(int32_t density, const terrainModelSlot_t &slot, float patchDiagonal) {
    if (slot.count < 1) {
        return 0;
    }
    const int32_t d = density - TERRAIN_DENSITY_NORMAL;
    const double n = std::floor(std::pow(2.0, double(d) / 24.0) * double(slot.totalFrequency / slot.count) *
                                    double(patchDiagonal) * 0.001 +
                                0.5);
    // A corrupt frequency cannot keep the client placing models for ever.
    return n > 0 ? int32_t(std::min(n, 100000.0)) : 0;
}

// Makes the attempts for one height slot on one patch; c must be 0 to 255. An attempt dropped
// early uses fewer draws than one that goes through.
void CG_TerrainSpawnForSlot(terrainModelSet_t *set, const cmLandscapePatch_t *patch, int32_t c,
                            const terrainDecorationHost_t &host) {
    cmLandscape_t *land = set->landscape;
    const terrainModelSlot_t &slot = set->slots[c];
    if (slot.count < 1) {
        return;
    }
    // Corners are in cells, so dividing by the cells per patch side gives the patch: cell 24 with
    // 8 per side is column 3.
    const int32_t column = patch->cornerX / land->terxels, row = patch->cornerY / land->terxels;
    const int32_t n = CG_TerrainModelAttempts(set->density[column + land->patchesX * row], slot, land->patchDiagonal);
    for (int32_t k = 0; k < n; ++k) {
        // Only a draw of 0 goes on, so the attempt count is far above the number of models placed.
        if (CM_TerrainRandomInt(land, 0, 10) != 0) {
            continue;
        }
        const terrainModelDef_t *def = CG_TerrainPickModel(slot, CM_TerrainRandomInt(land, 0, slot.totalFrequency));
        if (!def) {
            continue;
        }
        const int32_t model = host.registerModel(def->name);
        vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
        host.modelBounds(model, mins, maxs);
        const float a = CM_TerrainRandomFloat(land, def->minScale, def->maxScale);
        const float b = CM_TerrainRandomFloat(land, def->minScale, def->maxScale);
        const float cc = CM_TerrainRandomFloat(land, def->minScale, def->maxScale);
        const float mean = ((a + b + cc) / 3) / 2;
        // Each axis works out as half its own draw plus the average of all three, which keeps
        // proportions closer than the raw draws: 1, 2 and 3 become 2.5, 3 and 3.5.
        const vec3_t scale = {a + (b + cc) / 2 - mean, b + (a + cc) / 2 - mean, cc + (a + b) / 2 - mean};
        const vec3_t angles = {0, CM_TerrainRandomFloat(land, -float(M_PI), float(M_PI)), 0};
        // The braces fix the order of the two draws, x before y; as function arguments their order
        // would be unspecified.
        vec3_t origin = {patch->worldCorner[0] + CM_TerrainRandomFloat(land, 0, land->patchSize[0]),
                         patch->worldCorner[1] + CM_TerrainRandomFloat(land, 0, land->patchSize[1]), 0};
        const float slope = CM_TerrainHeightAtPoint(land, origin, true);
        // Drops steep ground, ground below the water height, ground lower than the altitude of
        // height c, and anything under z 1280. The height test matters because the point may fall
        // anywhere in the patch, not just near the corner.
        if (slope > 1.33f || origin[2] < land->waterHeight ||
            origin[2] < float(c) * land->heightScale + land->mins[2] || origin[2] < 1280) {
            continue;
        }
        // Traced with the model's unscaled bounds, before the origin is shifted for its base.
        if (host.trace(origin, mins, maxs, -1, TERRAIN_MODEL_TRACE_MASK) & TERRAIN_MODEL_REFUSE_FLAG) {
            continue;
        }
        // Replaces the bilinear height used for the tests with the non-bilinear one for the final
        // placement.
        CM_TerrainHeightAtPoint(land, origin, false);
        // Puts the scaled model's base on the ground: mins z of -10 at scale 1.5 lifts the origin
        // by 15.
        origin[2] -= mins[2] * scale[2];
        // Then sinks it a little, between 2 units and a quarter of its unscaled height, so 2 to 20
        // for a model 80 high.
        origin[2] -= CM_TerrainRandomFloat(land, 2, (maxs[2] - mins[2]) / 4);
        host.addModel(def->name, origin, angles, scale);
        ++set->spawned;
    }
}

// The index names both the set and the landscape id. Returns null, leaving an existing set in
// place, when it is out of range or no landscape is registered under it.
terrainModelSet_t *CG_TerrainSpawnModels(int32_t index, const char *info, const terrainDecorationHost_t &host) {
    if (index < 0 || index >= TERRAIN_MODEL_SETS) {
        return nullptr;
    }
    cmLandscape_t *land = CM_LandscapeForId(index);
    if (!land) {
        return nullptr;
    }
    // A set replaced for the same landscape index is freed, not dropped.
    FreeSet(modelSets[index]);
    auto *set = new terrainModelSet_t();
    modelSets[index] = set;
    set->landscape = land;
    set->density = static_cast<uint8_t *>(Z_Malloc(land->patchesX * land->patchesY, TAG_TERRAIN, true));
    Com_DevPrint("CG_Terrain: Creating random models.....\n");
    // The landscape pointer and density buffer must be in place before these calls, and both loads
    // must finish before the patches are visited.
    LoadModelDefs(set, info);
    CG_TerrainLoadDensity(set, info);
    set->spawned = 0;
    std::pair<terrainModelSet_t *, const terrainDecorationHost_t *> context{set, &host};
    CM_ForEachTerrainPatch(land, SpawnForPatch, &context);
    Com_DevPrint(".....%d random client models spawned\n", set->spawned);
    return set;
}

// Only forgets the pointers and frees nothing, unlike CG_TerrainFreeModelSets.
void CG_TerrainResetModelSets() {
    for (terrainModelSet_t *&set : modelSets) {
        set = nullptr;
    }
}

void CG_TerrainFreeModelSets() {
    for (terrainModelSet_t *&set : modelSets) {
        FreeSet(set);
        set = nullptr;
    }
}

// Null for an index out of range as well as for one with no set.
terrainModelSet_t *CG_TerrainModelSet(int32_t index) {
    return index >= 0 && index < TERRAIN_MODEL_SETS ? modelSets[index] : nullptr;
}
