// Random mission files: the course, the weighted choice, placement of
// instances, defenses and bridges, and the spawn.
//
// [SECTION] construction and files
// [SECTION] the course
// [SECTION] placement
// [SECTION] spawn
#include "world/rm_mission.h"

#include <cmath>
#include <cstring>

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "fs/files.h"
#include "world/cm_automap.h"
#include "world/cm_terrain.h"
#include "world/cm_terrain_random.h"
#include "world/rm_automap_symbol.h"
#include "world/rm_terrain_area.h"
#include "world/rm_text.h"

// [SECTION] construction and files

std::unique_ptr<rmgMission_t> RMG_MissionConstruct(randomTerrain_t *terrain) {
    // Terrain and landscape may both be null: the bounds are then zero and RMG_MissionSpawn does
    // nothing.
    auto mission = std::make_unique<rmgMission_t>();
    mission->terrain = terrain;
    cmLandscape_t *land = terrain ? terrain->landscape : nullptr;
    mission->landscape = land;
    mission->instanceFile.landscape = land;
    vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
    if (land) {
        for (int axis = 0; axis < 3; ++axis) {
            // Areas get bounds drawn in by a tenth of the size on each side, height included:
            // -1000 to 1000 has a tenth of 200 and gives -800 to 800.
            const float tenth = 0.1f * (land->maxs[axis] - land->mins[axis]);
            mins[axis] = land->mins[axis] + tenth;
            maxs[axis] = land->maxs[axis] - tenth;
        }
    }
    RMG_AreaManagerInit(&mission->areaManager, land, mins, maxs);
    RMG_PathManagerInit(&mission->pathManager, land, terrain);
    return mission;
}

namespace {

// The parsed mission text: its "mission" group, or null (with the message).
const textGroup_t *RMG_MissionGroup(textParser_t *parser, const char *name) {
    const textGroup_t *group = parser->root.children;
    if (!group || Util_CompareNoCase(group->name, "mission")) {
        Com_PrintMessage("ERROR: '%s' is not a valid mission file\n", name);
        return nullptr;
    }
    return group;
}

bool RMG_MissionLoadParsed(rmgMission_t *mission, const textGroup_t *group, const char *course) {
    mission->description = RMG_Text(group, "description", "<MISSION DESCRIPTION MISSING>");
    mission->exitScreen = RMG_Text(group, "exitScreen", "<EXIT SCREEN MISSING>");
    mission->timeExpiredScreen = RMG_Text(group, "TimeExpiredScreen", "<TIME EXPIRED SCREEN MISSING>");
    // A course that is not in the file is no error: nothing is placed, but the terrain is still
    // generated and the load succeeds.
    if (const textGroup_t *courseGroup = TextGroup_FindChildGroup(group, course)) {
        RMG_MissionParse(mission, courseGroup);
    }
    // Comes after the parse, which sets `symmetric` and fills the paths and rivers. Only whether
    // the mission is symmetric is passed on, not which of the two values was drawn.
    if (mission->terrain) {
        CM_GenerateRandomTerrain(mission->terrain, mission->symmetric != 0);
    }
    return true;
}

// Loads a text file from ext_data/rmg, else ext_data/tarsine; false when
// neither has it.
bool RMG_LoadDataText(const char *name, const char *extension, textParser_t *parser) {
    char path[MAX_QPATH];
    for (const char *folder : {"ext_data/rmg", "ext_data/tarsine"}) {
        Com_sprintf(path, sizeof path, "%s/%s.%s", folder, name, extension);
        void *buffer = nullptr;
        if (FS_ReadFile(path, &buffer) >= 0 && buffer) {
            const char *cursor = static_cast<const char *>(buffer);
            TextParser_Parse(parser, &cursor, true, false);
            FS_FreeFile(buffer);
            return true;
        }
    }
    return false;
}

}  // namespace

// The instance file is opened before the course is parsed, since parsing already creates instances
// from it, and stays open because RMG_PlaceBridges creates more during the spawn. The mission text
// is dropped on return, so the mission must not keep pointers to its groups.
bool RMG_MissionLoad(rmgMission_t *mission, const char *missionName, const char *instanceName, const char *course) {
    textParser_t parser;
    TextParser_Construct(&parser);
    bool ok = false;
    if (!RMG_LoadDataText(missionName, "mission", &parser)) {
        Com_PrintMessage("ERROR: Failed to open mission file '%s'\n", missionName);
    } else if (const textGroup_t *group = RMG_MissionGroup(&parser, missionName)) {
        mission->instanceFile.padding = 0;
        if (!RMG_OpenInstanceFile(&mission->instanceFile, instanceName)) {
            Com_PrintMessage("ERROR: Could not open instance file '%s'\n", instanceName);
        } else {
            ok = RMG_MissionLoadParsed(mission, group, course);
        }
    }
    TextParser_Destruct(&parser);
    return ok;
}

// The result of opening the instance text is not checked here, so only a missing "mission" group
// makes the load fail.
bool RMG_MissionLoadText(rmgMission_t *mission, const char *missionText, const char *instanceText,
                         const char *course) {
    textParser_t parser;
    TextParser_Construct(&parser);
    const char *cursor = missionText;
    TextParser_Parse(&parser, &cursor, true, false);
    bool ok = false;
    if (const textGroup_t *group = RMG_MissionGroup(&parser, "(text)")) {
        RMG_OpenInstanceText(&mission->instanceFile, instanceText);
        ok = RMG_MissionLoadParsed(mission, group, course);
    }
    TextParser_Destruct(&parser);
    return ok;
}

// [SECTION] the course

const textGroup_t *RMG_RandomChoice(cmLandscape_t *land, const textGroup_t *group) {
    // The group itself is the answer when it has no "random_choice" child with a weight above
    // zero, so callers can pass plain and random sections alike. A null group gives null.
    if (!group || !group->children) {
        return group;
    }
    const textGroup_t *slots[RMG_CHOICE_SLOTS];
    int32_t count = 0;
    bool full = false;
    for (const textGroup_t *child = group->children; child; child = child->next) {
        if (Util_CompareNoCase(child->name, "random_choice")) {
            continue;
        }
        // Each choice takes as many slots as it weighs, and one slot is then drawn. Weights 3 and
        // 1 fill four slots, so a draw of 0, 1 or 2 gives the first choice and 3 the second. A
        // missing weight counts as 1; zero or less leaves the choice out.
        for (int32_t w = RMG_Int(child, "random_weight", "1"); w > 0; --w) {
            if (count == RMG_CHOICE_SLOTS) {
                full = true;
                break;
            }
            slots[count++] = child;
        }
    }
    if (full) {
        Com_PrintMessage("WARNING: RMG random choice '%s' weighs more than %d; the rest is left out\n", group->name,
                         RMG_CHOICE_SLOTS);
    }
    if (!count) {
        return group;
    }
    return slots[CM_TerrainRandomInt(land, 0, count - 1)];
}

namespace {

// Each call on a section with random choices makes a new draw, even when the caller only tests
// that the section exists. Server and client have to make the same calls in the same order to stay
// in step.
const textGroup_t *RMG_Section(const rmgMission_t *mission, const textGroup_t *course, const char *name) {
    return RMG_RandomChoice(mission->landscape, TextGroup_FindChildGroup(course, name));
}

void RMG_ParseObjectives(rmgMission_t *mission, const textGroup_t *section) {
    for (const textGroup_t *child = section->children; child; child = child->next) {
        rmgObjective_t objective;
        objective.priority = RMG_Int(child, "priority", "0");
        // Priority 0, also the default, makes an objective active from the start. The others start
        // inactive, and RMG_MissionSpawn may activate one of them.
        objective.active = objective.priority == 0 ? 1 : 0;
        char text[64];
        Com_sprintf(text, sizeof text, "Objective %i Completed", objective.priority);
        objective.message = RMG_Text(child, "message", text);
        Com_sprintf(text, sizeof text, "Objective %i", objective.priority);
        objective.description = RMG_Text(child, "description", text);
        Com_sprintf(text, sizeof text, "Info %i", objective.priority);
        objective.info = RMG_Text(child, "info", text);
        objective.trigger = RMG_Text(child, "trigger", "");
        objective.name = child->name;
        mission->objectives.push_back(std::move(objective));
    }
    mission->objectivesParsed = 1;
}

}  // namespace

// A few settings come from the parent group, the rest from the course. This course's nodes, paths
// and rivers are read before the inherited course's, so they win; its objectives and instances
// follow after. Nodes and paths must be ready before the instances, which are placed by node and
// along paths.
void RMG_MissionParse(rmgMission_t *mission, const textGroup_t *course) {
    const textGroup_t *parent = course->parent;
    cmLandscape_t *land = mission->landscape;
    mission->symmetric = RMG_Int(parent, "symmetric", "0");
    mission->backupPath = RMG_Int(parent, "backuppath", "0");
    mission->padding = RMG_Int(parent, "padding", "0");
    mission->instanceFile.padding = mission->padding;
    if (mission->symmetric) {
        // Any nonzero value in the file only switches symmetry on; the value kept is drawn, 1 or
        // 2.
        mission->symmetric = CM_TerrainRandomInt(land, 0, 1) == 1 ? 2 : 1;
    }
    rmgPathManager_t *pm = &mission->pathManager;
    // The section is looked up before the flag is tested, so a random choice in an inherited
    // course's nodes is drawn even when this course's nodes stand. Testing the flag first would
    // shift the later draws.
    if (const textGroup_t *nodes = RMG_Section(mission, course, "nodes"); nodes && !mission->nodesParsed) {
        RMG_ParseNodes(pm, nodes);
        mission->nodesParsed = 1;
    }
    if (const textGroup_t *paths = RMG_Section(mission, course, "paths"); paths && !mission->pathsParsed) {
        RMG_ParsePaths(pm, paths, mission->symmetric, mission->backupPath);
        mission->pathsParsed = 1;
    }
    if (const textGroup_t *rivers = RMG_Section(mission, course, "rivers"); rivers && !mission->riversParsed) {
        if (RMG_ParseRivers(pm, rivers)) {
            mission->riversParsed = 1;
        }
    }
    const char *inherit = RMG_Text(course, "inherit", "");
    // The base is looked up beside this course, in the same parent. A course that names itself, or
    // two that name each other, recurse until the depth reaches RMG_MAX_INHERIT and then stop with
    // the warning.
    if (const textGroup_t *base = inherit[0] ? TextGroup_FindChildGroup(parent, inherit) : nullptr) {
        if (mission->inheritDepth >= RMG_MAX_INHERIT) {
            Com_PrintMessage("WARNING: RMG course '%s' inherits more than %d deep; '%s' is left out\n", course->name,
                             RMG_MAX_INHERIT, inherit);
        } else {
            ++mission->inheritDepth;
            RMG_MissionParse(mission, base);
            --mission->inheritDepth;
        }
    }
    if (!RMG_Section(mission, course, "outfit")) {
        if (RMG_Section(mission, course, "weapons")) {
            mission->weaponsSeen = 1;
        }
        if (RMG_Section(mission, course, "ammo")) {
            mission->ammoSeen = 1;
        }
    }
    if (const textGroup_t *objectives = RMG_Section(mission, course, "objectives")) {
        RMG_ParseObjectives(mission, objectives);
    }
    // Written after the inherited course has been parsed, so the values left are this course's, or
    // the defaults where it gives none.
    Cvar_SetForced("mi_health", RMG_Text(course, "health", "100"));
    Cvar_SetForced("mi_armor", RMG_Text(course, "armor", "0"));
    mission->timeLimit = RMG_Int(course, "timelimit", "0");
    mission->npcAccuracy = RMG_Float(course, "npcaccuracy", "1");
    mission->npcHealth = RMG_Float(course, "npchealth", "1");
    mission->pickupHealth = RMG_Float(course, "pickup_health", "1");
    mission->pickupArmor = RMG_Float(course, "pickup_armor", "1");
    mission->pickupAmmo = RMG_Float(course, "pickup_ammo", "1");
    mission->pickupWeapon = RMG_Float(course, "pickup_weapon", "1");
    mission->pickupEquipment = RMG_Float(course, "pickup_equipment", "1");
    if (const textGroup_t *instances = RMG_Section(mission, course, "instances")) {
        for (const textGroup_t *child = instances->children; child; child = child->next) {
            RMG_PlaceInstance(mission, child);
        }
    }
}

// [SECTION] placement

namespace {

// The side a team filter names: red 2, else blue 1, else unchanged.
void RMG_SideFromTeamFilter(rmgInstance_t *instance) {
    // Red is tested first, so a filter holding both names gives 2. The match is case-sensitive and
    // also finds the word inside a longer one.
    if (strstr(instance->teamFilter, "red")) {
        instance->side = 2;
    } else if (strstr(instance->teamFilter, "blue")) {
        instance->side = 1;
    }
}

void RMG_WorldPathPoint(rmgMission_t *mission, int32_t path, float t, vec3_t out) {
    float unit[2];
    RMG_PathPoint(&mission->pathManager, path, t, unit);
    const vec3_t u = {unit[0], unit[1], 0};
    RMG_UnitToWorld(mission->landscape, u, out);
}

const vec3_t rmgNoPoint = {0, 0, 0};

}  // namespace

void RMG_PlaceInstance(rmgMission_t *mission, const textGroup_t *group) {
    // The group's own name picks the definition. When no instance can be made, the group's
    // defenses are left out too.
    std::unique_ptr<rmgInstance_t> instance = RMG_CreateInstance(&mission->instanceFile, group->name);
    if (!instance) {
        return;
    }
    cmLandscape_t *land = mission->landscape;
    if (const float spacing = RMG_Float(group, "spacing", "0"); spacing != 0) {
        instance->spacing = spacing;
    }
    instance->SetFilter(RMG_Text(group, "filter", ""));
    instance->SetTeamFilter(RMG_Text(group, "teamfilter", ""));
    RMG_SideFromTeamFilter(instance.get());
    vec3_t unit, unitLookAt, position, lookAt;
    int32_t flattenHeight;
    RMG_NodePosition(&mission->pathManager, TextGroup_FindChildGroup(group, "origin"), unit, unitLookAt,
                     &flattenHeight);
    RMG_UnitToWorld(land, unit, position);
    RMG_UnitToWorld(land, unitLookAt, lookAt);
    if (!RMG_Int(group, "nodrop", "0")) {
        // Starts 100 units above the landscape's top, at 2100 for a top of 2000, leaving the
        // ground to be found later; "nodrop" keeps the node's height.
        position[2] = land->maxs[2] + 100;
    }
    // The getters are used in place of the fields because they are virtual: a random instance
    // answers with its chosen child's values, a group with 0 for spacing and flatten. The area
    // stays the manager's; the instance only points to it.
    rmgArea_t *area = RMG_CreateArea(&mission->areaManager, position, instance->GetSpacing(),
                                     instance->GetSpacingLine(), float(mission->padding), 0, rmgNoPoint, lookAt,
                                     instance->GetFlatten() != 0, true, instance->GetLockOrigin(), mission->symmetric);
    instance->SetArea(&mission->areaManager, area);
    instance->flattenHeight = flattenHeight;
    mission->instances.push_back(std::move(instance));
    RMG_PlaceDefenses(mission, group);
}

// Each matching child places a drawn number of instances on every path that leaves the group's
// node. Filters and "nodrop" come from the group; counts, positions and spacing come from the
// child.
void RMG_PlaceDefenses(rmgMission_t *mission, const textGroup_t *group) {
    cmLandscape_t *land = mission->landscape;
    rmgPathManager_t *pm = &mission->pathManager;
    for (const textGroup_t *child = group->children; child; child = child->next) {
        if (Util_CompareNoCase(child->name, "defenses") && Util_CompareNoCase(child->name, "instanceonpath")) {
            continue;
        }
        const char *name = RMG_Text(child, "instance", "");
        if (!name[0]) {
            return;
        }
        const float minPosition = RMG_Float(child, "minposition", "0.5");
        const float maxPosition = RMG_Float(child, "maxposition", "0.5");
        const int32_t minCount = RMG_Int(child, "mincount", "1");
        const int32_t maxCount = RMG_Int(child, "maxcount", "1");
        const textGroup_t *origin = TextGroup_FindChildGroup(group, "origin");
        if (!origin) {
            return;
        }
        rmgPathCell_t *cell = RMG_FindCell(pm, RMG_Text(origin, "node", ""));
        if (!cell) {
            continue;
        }
        for (int32_t d = 0; d < RMG_DIRECTIONS; ++d) {
            const int32_t path = cell->paths[d];
            if (path == -1) {
                continue;
            }
            int32_t count = CM_TerrainRandomInt(land, minCount, maxCount);
            // Bounds the loop against negative or huge counts in the file. Zero is skipped because
            // the step below divides by the count.
            count = count < 0 ? 0 : count > RMG_MAX_INSTANCES ? RMG_MAX_INSTANCES : count;
            if (!count) {
                continue;
            }
            // The stretch is cut into equal slices, with one instance at a random spot in each.
            // From 0.2 to 0.8 with three instances the step is 0.2, so the slices start at 0.2,
            // 0.4 and 0.6. With the default 0.5 for both ends the step is 0 and all stand at 0.5.
            const float step = (maxPosition - minPosition) / float(count);
            for (int32_t j = 0; j < count; ++j) {
                std::unique_ptr<rmgInstance_t> instance = RMG_CreateInstance(&mission->instanceFile, name);
                if (!instance) {
                    continue;
                }
                if (const float spacing = RMG_Float(child, "spacing", "0"); spacing != 0) {
                    instance->spacing = spacing;
                }
                instance->SetFilter(RMG_Text(group, "filter", ""));
                instance->SetTeamFilter(RMG_Text(group, "teamfilter", ""));
                RMG_SideFromTeamFilter(instance.get());
                const float t = CM_TerrainRandomFloat(land, minPosition + float(j) * step,
                                                      minPosition + float(j + 1) * step);
                const float align = RMG_Float(child, "pathalign", "1");
                vec3_t position, lookAt;
                RMG_WorldPathPoint(mission, path, t, position);
                position[2] = land->mins[2];
                RMG_WorldPathPoint(mission, path, align, lookAt);
                lookAt[2] = 0;
                if (!RMG_Int(group, "nodrop", "0")) {
                    position[2] = land->maxs[2] + 100;
                }
                rmgArea_t *area = RMG_CreateArea(&mission->areaManager, position, instance->GetSpacing(),
                                                 instance->GetSpacingLine(), float(mission->padding), 0, rmgNoPoint,
                                                 lookAt, instance->GetFlatten() != 0, true, instance->GetLockOrigin(),
                                                 mission->symmetric);
                area->lookAt = 0;
                // -1 marks a height not yet drawn. The first defense at the node draws one from 66
                // to 106 and the node keeps it, so its later defenses share the same flatten
                // height.
                if (cell->flattenHeight == -1) {
                    cell->flattenHeight = 66 + CM_TerrainRandomInt(land, 0, 40);
                }
                instance->flattenHeight = cell->flattenHeight;
                instance->SetArea(&mission->areaManager, area);
                mission->instances.push_back(std::move(instance));
            }
        }
    }
}

// Walks every path in steps of a twentieth, from 0 to 0.95, looking for where the ground starts to
// rise again under water. It reads ground heights, so it has to run after the flattening.
void RMG_PlaceBridges(rmgMission_t *mission) {
    rmgPathManager_t *pm = &mission->pathManager;
    if (!mission->riversParsed || pm->bridge.empty()) {
        return;
    }
    cmLandscape_t *land = mission->landscape;
    const float water = land->waterHeight;
    int32_t bridges = 0;
    for (int32_t n = 0; n < pm->pathCount; ++n) {
        vec3_t prev, cur;
        RMG_WorldPathPoint(mission, n, 0, prev);
        CM_TerrainHeightAtPoint(land, prev, true);
        bool above = true;
        for (int32_t step = 1; step < 20; ++step) {
            RMG_WorldPathPoint(mission, n, float(step) * 0.05f, cur);
            CM_TerrainHeightAtPoint(land, cur, true);
            // With water at 100 and heights 120, 90, 70, 80, 110 along the path, the test first
            // holds between 70 and 80, so the bridge stands at the 70 point. `above` then blocks
            // more bridges until a point over the water, here 110, ends the crossing.
            if (above && prev[2] < water && cur[2] < water && cur[2] > prev[2]) {
                if (bridges < RMG_MAX_BRIDGES) {
                    ++bridges;
                    // The bridge's height comes from `pathDepth`, not from the river bed: a
                    // landscape from 0 to 1000 with 0.3 gives 300. `prev` may be overwritten
                    // because the end of the loop sets it again.
                    prev[2] = land->mins[2] + (land->maxs[2] - land->mins[2]) * pm->pathDepth;
                    std::unique_ptr<rmgInstance_t> bridge = RMG_CreateInstance(&mission->instanceFile,
                                                                               pm->bridge.c_str());
                    if (bridge) {
                        rmgArea_t *area = RMG_CreateArea(&mission->areaManager, prev, bridge->GetSpacing(),
                                                         bridge->GetSpacingLine(), float(mission->padding), 0,
                                                         rmgNoPoint, cur, bridge->GetFlatten() != 0, false,
                                                         bridge->GetLockOrigin(), 0);
                        area->lookAt = 0;
                        bridge->SetArea(&mission->areaManager, area);
                        // Joins the list after the pre-spawn pass, so a bridge is spawned without
                        // having been pre-spawned.
                        mission->instances.push_back(std::move(bridge));
                    }
                }
                above = false;
            } else if (cur[2] > water) {
                above = true;
            }
            Util_VectorAssign(cur, prev);
        }
    }
}

// [SECTION] spawn

namespace {

// Pre-spawn, spawn and objective of every instance, twice in a symmetric
// mission (the second time mirrored).
template <typename Step>
void RMG_ForEachInstance(rmgMission_t *mission, Step step) {
    for (auto &instance : mission->instances) {
        // The mirror flag is back at 0 after each pair, so later code finds the instance
        // unmirrored. A step must not add to the list it is running over.
        step(instance.get());
        if (mission->symmetric) {
            instance->SetMirror(1);
            step(instance.get());
            instance->SetMirror(0);
        }
    }
}

}  // namespace

// The order matters: pre-spawn prepares the flattening, flattening changes the heights, bridges
// are placed by them, the patches are built, and only then do the instances spawn on the finished
// ground.
void RMG_MissionSpawn(rmgMission_t *mission, bool serverSide) {
    cmLandscape_t *land = mission->landscape;
    if (!land) {
        return;
    }
    RMG_ForEachInstance(mission, [&](rmgInstance_t *instance) { instance->PreSpawn(land, serverSide); });
    if (mission->terrain) {
        CM_ApplyTerrainFlattening(mission->terrain);
    }
    RMG_PlaceBridges(mission);
    if (!Cvar_IntOf("dedicated")) {
        CM_CreateAutomap(land);
    }
    CM_TerrainBuildPatches(land);
    RMG_ForEachInstance(mission, [&](rmgInstance_t *instance) {
        instance->Spawn(land, serverSide);
        instance->SpawnObjective(land, serverSide);
    });
    // Only writes the map picture: each instance is drawn once, unmirrored, and the drop error
    // then ends the start of the game.
    if (Cvar_IntOf("rmg_saveautomap") == 1) {
        for (auto &instance : mission->instances) {
            RMG_DrawInstanceSymbol(instance.get());
        }
        CM_AutomapSave(Cvar_TextOf("RMG_terrain"), Cvar_TextOf("RMG_mission"), Cvar_TextOf("RMG_seed"));
        Com_RaiseError(ERR_DROP, "RMG Automap written.");
    }
    int32_t current = -1;
    for (int32_t i = 0; i < int32_t(mission->objectives.size()); ++i) {
        const rmgObjective_t &objective = mission->objectives[size_t(i)];
        // The lowest priority number among the objectives not completed wins, and `<=` gives a tie
        // to the later one: priorities 2, 1, 1 pick the last. With none left, the index stays -1.
        if (!objective.completed &&
            (current < 0 || objective.priority <= mission->objectives[size_t(current)].priority)) {
            current = i;
        }
    }
    mission->currentObjective = current;
    if (current >= 0) {
        mission->objectives[size_t(current)].active = 1;
    }
    for (const auto &area : mission->areaManager.areas) {
        if (!area->active) {
            continue;
        }
        // In a symmetric mission an area is handed over twice, the second copy mirrored in x and y
        // with its height kept. Working on copies leaves the mission's own area unchanged.
        for (int copy = 0; copy < (mission->symmetric ? 2 : 1); ++copy) {
            auto *handed = new rmgTerrainArea_t();
            Util_VectorAssign(area->position, handed->position);
            if (copy) {
                RMG_MirrorPoint(land, &handed->position[0], &handed->position[1]);
            }
            handed->radius = area->radius;
            handed->type = area->flatten ? 1 : 0;
            CM_TerrainAddArea(land, handed);
        }
    }
    // Closed last, because RMG_PlaceBridges above still creates instances from it.
    RMG_CloseInstanceFile(&mission->instanceFile);
}
