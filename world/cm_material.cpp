// Surface materials (see cm_material.h).
//
// The material file holds a top-level group "default" and one top-level group
// per material name (names found without regard to case). A group holds the
// material's keys ("density", "friction", "damage", "toughness", "loudness",
// "visibility") and sub-groups, each one event:
//
//   "footstep"   the footstep event, with the footstep's "duration",
//                "fadetime" and "latency"
//   "ammoTypes"  each of its sub-groups is the event of one ammunition type
//   any other    an event of the sub-group's name
//
// An event's keys are "sound", "decal", "decalScale", "effect", "effectwait",
// "debris" and "debrisScale"; which of them a sub-group sets depends on its
// kind and on whether it sits in "default" or in a material's own group (the
// table below). Names longer than 63 characters are cut; a set key that is
// missing gives "" (names), 1.0 (scales) or 0 (the wait). The "default"
// group's events are given to every material that has a group of its own,
// before that group is read; a material without a group keeps no events.
//
// [SECTION] names
// [SECTION] reading
// [SECTION] media
// [SECTION] queries
#include "world/cm_material.h"

#include "core/print.h"
#include "core/str.h"
#include "core/text_parser.h"
#include "fs/files.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

materialProperties_t cmMaterials[CM_MATERIAL_COUNT];

// [SECTION] names

namespace {

const char *const materialNames[CM_MATERIAL_COUNT] = {
    "none",        "solidwood",    "hollowwood", "solidmetal", "hollowmetal", "shortgrass", "longgrass", "dirt",
    "sand",        "gravel",       "glass",      "concrete",   "marble",      "water",      "snow",      "ice",
    "flesh",       "mud",          "bpglass",    "dryleaves",  "greenleaves", "fabric",     "canvas",    "rock",
    "rubber",      "plastic",      "tiles",      "carpet",     "plaster",     "shatterglass", "armor",   "computer",
};

}  // namespace

const char *CM_MaterialName(int32_t material) {
    return material >= 0 && material < CM_MATERIAL_COUNT ? materialNames[material] : nullptr;
}

int32_t CM_MaterialForName(const char *name) {
    for (int32_t m = 0; name && m < CM_MATERIAL_COUNT; ++m) {
        if (!Util_CompareNoCase(name, materialNames[m])) {
            return m;
        }
    }
    return -1;
}

// [SECTION] reading

namespace {

// Which keys a sub-group sets on its event.
enum eventKey_t : uint32_t {
    KEY_SOUND = 1,
    KEY_DECAL = 2,
    KEY_DECAL_SCALE = 4,
    KEY_EFFECT = 8,
    KEY_EFFECT_WAIT = 16,
    KEY_DEBRIS = 32,
    KEY_DEBRIS_SCALE = 64,
    KEY_ALL = 127,
};

enum eventKind_t { KIND_FOOTSTEP, KIND_AMMO, KIND_OTHER };

// The key table: rows "default", then a material's own group.
constexpr uint32_t keysOf[2][3] = {
    {KEY_SOUND | KEY_DECAL | KEY_EFFECT, KEY_SOUND | KEY_DECAL | KEY_EFFECT | KEY_DEBRIS,
     KEY_SOUND | KEY_DECAL | KEY_DECAL_SCALE | KEY_EFFECT | KEY_DEBRIS | KEY_DEBRIS_SCALE},
    {KEY_SOUND | KEY_DECAL | KEY_EFFECT | KEY_EFFECT_WAIT, KEY_ALL, KEY_ALL},
};

const char *Lookup(const textGroup_t *group, const char *key, const char *fallback) {
    const char *value = TextGroup_LookupValue(group, key, const_cast<char *>(fallback));
    return value ? value : "";
}

void ReadName(const textGroup_t *group, const char *key, char *field) {
    Util_strncpyz(field, Lookup(group, key, ""), CM_MATERIAL_FIELD_CHARS);
}

float ReadFloat(const textGroup_t *group, const char *key, const char *fallback) {
    return float(atof(Lookup(group, key, fallback)));
}

int32_t ReadInt(const textGroup_t *group, const char *key, const char *fallback) {
    return int32_t(strtol(Lookup(group, key, fallback), nullptr, 10));
}

void ReadEventKeys(const textGroup_t *group, materialEvent_t *event, uint32_t keys) {
    if (keys & KEY_SOUND) {
        ReadName(group, "sound", event->soundName);
    }
    if (keys & KEY_DECAL) {
        ReadName(group, "decal", event->decalName);
    }
    if (keys & KEY_DECAL_SCALE) {
        event->decalScale = ReadFloat(group, "decalScale", "1.0f");
    }
    if (keys & KEY_EFFECT) {
        ReadName(group, "effect", event->effectName);
    }
    if (keys & KEY_EFFECT_WAIT) {
        event->effectWait = ReadFloat(group, "effectwait", "0");
    }
    if (keys & KEY_DEBRIS) {
        ReadName(group, "debris", event->debrisName);
    }
    if (keys & KEY_DEBRIS_SCALE) {
        event->debrisScale = ReadFloat(group, "debrisScale", "1.0f");
    }
}

std::string Lowered(const char *name) {
    std::string out(name ? name : "");
    for (char &c : out) {
        c = char(tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The event of that name: from "default" a new one always replaces an old
// one; from a material's own group an existing one is kept.
materialEvent_t *EventFor(materialProperties_t &material, const std::string &name, bool replace) {
    auto found = material.events.find(name);
    if (found != material.events.end()) {
        if (!replace) {
            return found->second;
        }
        delete found->second;
        found->second = new materialEvent_t;
        return found->second;
    }
    materialEvent_t *event = new materialEvent_t;
    material.events[name] = event;
    return event;
}

void ReadNumericKeys(const textGroup_t *group, materialProperties_t &material) {
    material.density = ReadFloat(group, "density", "1.0");
    material.friction = ReadFloat(group, "friction", "1.0");
    material.damage = ReadInt(group, "damage", "0");
    material.toughness = ReadInt(group, "toughness", "0");
    material.loudness = ReadFloat(group, "loudness", "1.0");
    material.visibility = ReadFloat(group, "visibility", "1.0");
}

// Gives a group's events to a material: "default" (own false) or the
// material's own group (own true, which also reads the numeric keys).
void CM_ParseMaterialEvents(const textGroup_t *group, materialProperties_t &material, bool own) {
    const int row = own ? 1 : 0;
    materialEvent_t *&footstep = material.events["footstep"];
    if (!footstep) {
        footstep = new materialEvent_t;
    }
    if (const textGroup_t *sub = TextGroup_FindChildGroup(group, "footstep")) {
        ReadEventKeys(sub, footstep, keysOf[row][KIND_FOOTSTEP]);
        material.footstepDuration = ReadInt(sub, "duration", "10000");
        material.footstepFadeTime = ReadInt(sub, "fadetime", "1000");
        material.footstepLatency = ReadInt(sub, "latency", "0");
    }
    if (own) {
        ReadNumericKeys(group, material);
    }
    for (const textGroup_t *sub = group->children; sub; sub = sub->next) {
        if (!Util_CompareNoCase(sub->name, "footstep")) {
            continue;
        }
        if (!Util_CompareNoCase(sub->name, "ammoTypes")) {
            for (const textGroup_t *ammo = sub->children; ammo; ammo = ammo->next) {
                ReadEventKeys(ammo, EventFor(material, Lowered(ammo->name), !own), keysOf[row][KIND_AMMO]);
            }
            continue;
        }
        ReadEventKeys(sub, EventFor(material, Lowered(sub->name), !own), keysOf[row][KIND_OTHER]);
    }
}

// Every field but loudness and visibility back to its default; the events go.
void ResetMaterial(materialProperties_t &material) {
    const float loudness = material.loudness, visibility = material.visibility;
    for (auto &entry : material.events) {
        delete entry.second;
    }
    material.events.clear();
    material = materialProperties_t{};
    material.loudness = loudness;
    material.visibility = visibility;
}

void ApplyMaterialFile(const textParser_t &parser) {
    const textGroup_t *defaults = TextGroup_FindChildGroup(&parser.root, "default");
    int32_t described = 0;
    for (int32_t m = 0; m < CM_MATERIAL_COUNT; ++m) {
        materialProperties_t &material = cmMaterials[m];
        ResetMaterial(material);
        const textGroup_t *group = TextGroup_FindChildGroup(&parser.root, materialNames[m]);
        if (!group) {
            Com_PrintMessage("Warning: No properties for material %s\n", materialNames[m]);
            continue;
        }
        ++described;
        if (defaults) {
            CM_ParseMaterialEvents(defaults, material, false);
        }
        CM_ParseMaterialEvents(group, material, true);
    }
    // The count is of the materials the file described, not of the table.
    Com_PrintMessage("%d material definitions loaded.\n", described);
    Com_PrintMessage("------------------------------------------\n");
}

}  // namespace

void CM_LoadMaterialsFromText(const char *text) {
    textParser_t parser;
    TextParser_Construct(&parser);
    const char *cursor = text;
    TextParser_Parse(&parser, &cursor, true, false);
    ApplyMaterialFile(parser);
    TextParser_Destruct(&parser);
}

void CM_LoadMaterials() {
    Com_PrintMessage("----------- Loading MATERIALS ------------\n");
    textParser_t parser;
    TextParser_Construct(&parser);
    if (!TP_LoadFileInto(CM_MATERIAL_FILE, &parser, true)) {
        Com_PrintMessage("Could not open %s\n", CM_MATERIAL_FILE);
        TextParser_Destruct(&parser);
        return;
    }
    ApplyMaterialFile(parser);
    TextParser_Destruct(&parser);
}

void CM_FreeMaterials() {
    for (materialProperties_t &material : cmMaterials) {
        for (auto &entry : material.events) {
            delete entry.second;
        }
        material.events.clear();
    }
}

// [SECTION] media

void CM_RegisterMaterialMedia(const cmMaterialMedia_t &media) {
    char path[CM_MATERIAL_FIELD_CHARS + 8];
    for (materialProperties_t &material : cmMaterials) {
        for (auto &entry : material.events) {
            materialEvent_t *event = entry.second;
            if (event->soundName[0]) {
                Com_sprintf(path, sizeof(path), "%s.wav", event->soundName);
                bool exists = media.fileExists(path);
                if (!exists) {
                    Com_sprintf(path, sizeof(path), "%s.mp3", event->soundName);
                    exists = media.fileExists(path);
                }
                if (exists) {
                    event->soundHandles[0] = media.registerSound(event->soundName);
                }
                // No file of the name itself: two variants, "name0" and "name1".
                if (!event->soundHandles[0]) {
                    for (int i = 0; i < 2; ++i) {
                        Com_sprintf(path, sizeof(path), "%s%d", event->soundName, i);
                        event->soundHandles[i] = media.registerSound(path);
                    }
                }
            }
            if (event->decalName[0]) {
                event->decalShader = media.registerShader(event->decalName);
            }
            if (event->effectName[0]) {
                event->effectId = media.registerEffect(event->effectName);
            }
            if (event->debrisName[0]) {
                event->debrisEffectId = media.registerEffect(event->debrisName);
            }
        }
    }
}

void CM_ResetMaterialTimers() {
    for (materialProperties_t &material : cmMaterials) {
        for (auto &entry : material.events) {
            entry.second->nextEffectTime = 0.0f;
        }
    }
}

// [SECTION] queries

namespace {

// Material numbers come from modules: outside the table there is no event.
materialEvent_t *FindEvent(const char *event, int32_t material) {
    if (!event || material < 0 || material >= CM_MATERIAL_COUNT) {
        return nullptr;
    }
    const auto &events = cmMaterials[material].events;
    const auto found = events.find(event);
    return found == events.end() ? nullptr : found->second;
}

// One field of the event, or the query's "nothing" when there is no event.
template <typename T>
T EventField(const char *event, int32_t material, T materialEvent_t::*field, T missing) {
    const materialEvent_t *e = FindEvent(event, material);
    return e ? e->*field : missing;
}

}  // namespace

int32_t CM_MaterialEventSound(const char *event, int32_t material) {
    materialEvent_t *e = FindEvent(event, material);
    if (!e) {
        return 0;
    }
    if (!e->soundHandles[1]) {
        return e->soundHandles[0];
    }
    e->soundVariant = (e->soundVariant + 1) % 2;
    return e->soundHandles[e->soundVariant];
}

int32_t CM_MaterialEventDecal(const char *event, int32_t material) {
    return EventField(event, material, &materialEvent_t::decalShader, 0);
}

float CM_MaterialEventDecalScale(const char *event, int32_t material) {
    return EventField(event, material, &materialEvent_t::decalScale, 1.0f);
}

int32_t CM_MaterialEventEffect(const char *event, int32_t material, int32_t realTime) {
    materialEvent_t *e = FindEvent(event, material);
    if (!e || float(realTime) < e->nextEffectTime) {
        return 0;
    }
    e->nextEffectTime = float(realTime) + e->effectWait;
    return e->effectId;
}

int32_t CM_MaterialEventDebris(const char *event, int32_t material) {
    return EventField(event, material, &materialEvent_t::debrisEffectId, 0);
}

float CM_MaterialEventDebrisScale(const char *event, int32_t material) {
    return EventField(event, material, &materialEvent_t::debrisScale, 1.0f);
}
