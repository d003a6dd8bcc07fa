// A random mission: the mission file's course (nodes, paths, rivers,
// objectives, values and instances), the weighted random choice the file
// uses throughout, the placement of instances, defenses and bridges, and the
// spawn that flattens the ground and hands the buildings to the game.
//
// Limits: one random choice holds at most RMG_CHOICE_SLOTS slots (weights
// beyond are left out with a warning); courses inherit at most
// RMG_MAX_INHERIT deep; at most RMG_MAX_BRIDGES bridges are placed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "world/rm_area.h"
#include "world/rm_instance.h"
#include "world/rm_path.h"

struct cmLandscape_t;
struct randomTerrain_t;
struct textGroup_t;

constexpr int32_t RMG_CHOICE_SLOTS = 100;
constexpr int32_t RMG_MAX_INHERIT = 8;
constexpr int32_t RMG_MAX_BRIDGES = 3;

struct rmgObjective_t {
    uint8_t completed = 0;
    uint8_t active = 0;
    int32_t priority = 0;
    std::string message, description, info, name, trigger;
};

struct rmgMission_t {
    std::vector<rmgObjective_t> objectives;  // file order
    int32_t currentObjective = -1;           // index, chosen at spawn
    std::vector<std::unique_ptr<rmgInstance_t>> instances;  // placement order
    rmgInstanceFile_t instanceFile;
    uint8_t nodesParsed = 0, pathsParsed = 0, riversParsed = 0;
    uint8_t weaponsSeen = 0, ammoSeen = 0, objectivesParsed = 0;
    int32_t timeLimit = 0;
    float npcAccuracy = 1, npcHealth = 1, pickupHealth = 1, pickupArmor = 1, pickupAmmo = 1, pickupWeapon = 1,
          pickupEquipment = 1;
    std::string description, exitScreen, timeExpiredScreen;
    int32_t symmetric = 0;  // 0 none; 1 or 2 the mirrored half
    int32_t backupPath = 0;
    int32_t padding = 0;
    rmgAreaManager_t areaManager;
    rmgPathManager_t pathManager;
    randomTerrain_t *terrain = nullptr;
    cmLandscape_t *landscape = nullptr;
    int32_t inheritDepth = 0;
};

// An empty mission over the terrain generator's landscape.
std::unique_ptr<rmgMission_t> RMG_MissionConstruct(randomTerrain_t *terrain);
// Reads the mission file (ext_data/rmg, else ext_data/tarsine) and the
// instance file, parses the course and generates the terrain. False, with a
// message, for a missing or wrong mission file or a missing instance file.
bool RMG_MissionLoad(rmgMission_t *mission, const char *missionName, const char *instanceName, const char *course);
// The same from texts in memory.
bool RMG_MissionLoadText(rmgMission_t *mission, const char *missionText, const char *instanceText,
                         const char *course);
// One course group (and what it inherits).
void RMG_MissionParse(rmgMission_t *mission, const textGroup_t *course);
// The group itself without children, else one "random_choice" child by
// weight, else the group itself when no child has a weight above 0.
const textGroup_t *RMG_RandomChoice(cmLandscape_t *land, const textGroup_t *group);
void RMG_PlaceInstance(rmgMission_t *mission, const textGroup_t *group);
void RMG_PlaceDefenses(rmgMission_t *mission, const textGroup_t *group);
void RMG_PlaceBridges(rmgMission_t *mission);
// Flattening, bridges, the automap, patches, the buildings, the objective and
// the areas handed to the landscape; closes the instance file.
void RMG_MissionSpawn(rmgMission_t *mission, bool serverSide);
