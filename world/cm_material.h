// Surface materials: what a surface of each of the 32 materials sounds,
// marks and sprays like. "ext_data/generic.material" is read at every
// main-map load into one record per material, holding named events (the
// footstep, one per ammunition type, and any others); the client-game module
// has their media registered and then asks for a material's event.
#pragma once

#include <cstdint>
#include <map>
#include <string>

constexpr int32_t CM_MATERIAL_COUNT = 32;
constexpr int32_t CM_MATERIAL_FIELD_CHARS = 64;  // each name field, its terminator included
constexpr char CM_MATERIAL_FILE[] = "ext_data/generic.material";

struct materialEvent_t {
    int32_t soundHandles[2] = {0, 0};
    char soundName[CM_MATERIAL_FIELD_CHARS] = "";
    int32_t decalShader = 0;
    char decalName[CM_MATERIAL_FIELD_CHARS] = "";
    float decalScale = 1.0f;
    int32_t effectId = 0;
    char effectName[CM_MATERIAL_FIELD_CHARS] = "";
    float effectWait = 0.0f;      // milliseconds between two effects
    float nextEffectTime = 0.0f;  // milliseconds of the client's real time
    int32_t debrisEffectId = 0;
    char debrisName[CM_MATERIAL_FIELD_CHARS] = "";
    float debrisScale = 1.0f;
    int32_t soundVariant = 0;     // which of the two sound handles played last
};

struct materialProperties_t {
    // Lower-case event names; the lookup compares them as given.
    std::map<std::string, materialEvent_t *> events;
    int32_t footstepDuration = 10000;
    int32_t footstepFadeTime = 1000;
    int32_t footstepLatency = 0;
    float density = 1.0f;
    float friction = 1.0f;
    int32_t damage = 0;
    int32_t toughness = 0;
    float loudness = 1.0f;    // set only for a material the file describes
    float visibility = 1.0f;  // likewise
};

extern materialProperties_t cmMaterials[CM_MATERIAL_COUNT];

// The material's name ("none" to "computer"); null outside 0..31.
const char *CM_MaterialName(int32_t material);
// The material of that name (any case); -1 when there is none.
int32_t CM_MaterialForName(const char *name);

// Reads the material file into the table (see the top of cm_material.cpp).
// A missing file prints a line and changes nothing.
void CM_LoadMaterials();
// The same over a text in memory (the fuzz target's entry).
void CM_LoadMaterialsFromText(const char *text);
// Deletes every event of every material.
void CM_FreeMaterials();

// The registrations the media step calls; each answers a handle (0: none).
struct cmMaterialMedia_t {
    int32_t (*registerSound)(const char *name);
    int32_t (*registerShader)(const char *name);
    int32_t (*registerEffect)(const char *name);
    bool (*fileExists)(const char *name);
};
// Registers the sound, decal, effect and debris of every event.
void CM_RegisterMaterialMedia(const cmMaterialMedia_t &media);
// Every event's next effect time becomes 0.
void CM_ResetMaterialTimers();

// The queries; a material outside 0..31, a null name or an event the
// material lacks gives 0 (1.0 for the scales).
int32_t CM_MaterialEventSound(const char *event, int32_t material);
int32_t CM_MaterialEventDecal(const char *event, int32_t material);
float CM_MaterialEventDecalScale(const char *event, int32_t material);
// The effect when realTime has reached the event's next effect time, which
// then moves on by the effect's wait; 0 before that.
int32_t CM_MaterialEventEffect(const char *event, int32_t material, int32_t realTime);
int32_t CM_MaterialEventDebris(const char *event, int32_t material);
float CM_MaterialEventDebrisScale(const char *event, int32_t material);
