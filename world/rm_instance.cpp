// Random mission instances: definitions read from the ".instance" file,
// flattening under them, and the buildings' "misc_bsp" entities.
//
// [SECTION] values and entity text
// [SECTION] instance operations
// [SECTION] the instance file and creation
#include "world/rm_instance.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "fs/files.h"
#include "world/cm_public.h"
#include "world/cm_terrain.h"
#include "world/rm_area.h"
#include "world/rm_automap_symbol.h"
#include "world/rm_text.h"
#include "world/rm_terrain_area.h"

// Turns the definitions of an instance file into a tree of instances and puts them on the
// landscape. Opening a file parses its text; RMG_CreateInstance looks a name up and builds the
// instance, and is called again for what groups and random instances name. An instance then goes
// through SetArea, PreSpawn and Spawn in that order, because PreSpawn flattens the ground whose
// height Spawn reads. Groups and random instances hand these steps, the filters and the mirror
// flag down. Calls to the server go through the shared rmgServerServices, whose entries may be
// null.
rmgServerServices_t rmgServerServices;

// [SECTION] values and entity text

int32_t RMG_AutomapSymbolValue(const char *word, bool knowsWall) {
    static const char *const words[] = {"none", "building", "objective", "start", "end", "enemy", "friend", "wall"};
    for (int32_t i = 0; i < 8; ++i) {
        if ((i != RMG_SYMBOL_WALL || knowsWall) && !Util_CompareNoCase(word, words[i])) {
            return i;
        }
    }
    return int32_t(strtol(word, nullptr, 10));
}

// RMG_FormatBspEntity puts text values between quotes without escaping them, so they have to pass
// this test before they are stored. The empty string passes.
bool RMG_EntityValueAllowed(const char *value) {
    return !strpbrk(value, "\"{}\r\n");
}

bool RMG_FormatBspEntity(char *buffer, int32_t size, const char *model, const vec3_t origin, float yaw,
                         const char *filter, const char *teamFilter, int32_t spacing, int32_t flatten) {
    const int written = snprintf(buffer, size_t(size),
                                 "{\n\"classname\"   \"misc_bsp\"\n\"bspmodel\"    \"%s\"\n\"origin\"      \"%f %f %f\"\n"
                                 "\"angles\"      \"0 %f 0\"\n\"filter\"      \"%s\"\n\"teamfilter\"  \"%s\"\n"
                                 "\"spacing\"\t \"%d\"\n\"flatten\"\t \"%d\"\n}\n",
                                 model, double(origin[0]), double(origin[1]), double(origin[2]), double(yaw), filter,
                                 teamFilter, spacing, flatten);
    // snprintf returns the length the whole text needs, without the terminator. A text of exactly
    // size characters is therefore cut and gives false, and the buffer must then not be used.
    return written >= 0 && written < size;
}

void RMG_SnapToGrid(const cmLandscape_t *land, float *x, float *y) {
    float *v[2] = {x, y};
    for (int axis = 0; axis < 2; ++axis) {
        const float step = land->terxelSize[axis];
        // Half a step is added before the truncation, which rounds to the nearest grid line. With
        // mins -1000 and a step of 64, x = -890 gives (110 + 32) / 64 = 2.2, so n is 2 and x
        // becomes -872.
        const int32_t n = RMG_ToInt((*v[axis] - land->mins[axis] + step / 2) / step);
        *v[axis] = float(n) * step + land->mins[axis];
    }
}

// A half turn about the centre of the landscape: with bounds -1000 to 3000, 500 becomes 1500.
// Doing it twice gives the first point back.
void RMG_MirrorPoint(const cmLandscape_t *land, float *x, float *y) {
    *x = land->maxs[0] + land->mins[0] - *x;
    *y = land->maxs[1] + land->mins[1] - *y;
}

namespace {

// Copies a value into a 64-character field; a value that could break out of
// its quotes in the entity text is refused and the field left as it was.
void RMG_SetEntityValue(char *field, const char *text, const char *what) {
    if (!RMG_EntityValueAllowed(text)) {
        Com_PrintMessage("WARNING: RMG %s \"%s\" holds a quote, brace or line break; ignored\n", what, text);
        return;
    }
    Util_strncpyz(field, text, RMG_FILTER_SIZE);
}

}  // namespace

// [SECTION] instance operations

bool rmgInstance_t::PreSpawn(cmLandscape_t *land, bool) {
    if (!area) {
        return true;
    }
    // Mirror and snap work on copies, in the same order as in rmgBspInstance_t::Spawn, so the
    // flattened circle lies where the building will stand while the area keeps its unmirrored
    // position.
    float x = area->position[0], y = area->position[1];
    if (mirror) {
        RMG_MirrorPoint(land, &x, &y);
    }
    RMG_SnapToGrid(land, &x, &y);
    if (GetFlatten() != 0) {
        rmgTerrainArea_t circle;
        Util_VectorSet(circle.position, x, y, area->position[2]);
        circle.radius = GetFlatten();
        const int32_t height = flattenHeight | (GetSurfaceSprites() ? 0 : 0x80);
        CM_TerrainFlattenCircle(land, &circle, height, false, true, true);
    }
    return true;
}

bool rmgInstance_t::Spawn(cmLandscape_t *, bool) {
    return false;
}

void rmgInstance_t::SetArea(rmgAreaManager_t *, rmgArea_t *newArea) {
    area = newArea;
}

void rmgInstance_t::SetFilter(const char *text) {
    RMG_SetEntityValue(filter, text, "filter");
}

void rmgInstance_t::SetTeamFilter(const char *text) {
    RMG_SetEntityValue(teamFilter, text, "teamfilter");
}

bool rmgBspInstance_t::Spawn(cmLandscape_t *land, bool serverSide) {
    if (!area || !area->active) {
        return false;
    }
    // The area itself is moved to the mirrored, snapped spot during this call. Each return below
    // has to put saved back, or a second call would start from the mirrored position and turn it
    // back.
    vec3_t saved;
    Util_VectorAssign(area->position, saved);
    float *pos = area->position;
    if (mirror) {
        RMG_MirrorPoint(land, &pos[0], &pos[1]);
    }
    RMG_SnapToGrid(land, &pos[0], &pos[1]);
    // Up to the top of the landscape, the building takes the ground height. Above it, a flattened
    // building gets the height plus 5 and others are traced for on the server. Children of a group
    // start at z 2500, which is above the top of a lower landscape.
    if (pos[2] <= land->maxs[2]) {
        CM_TerrainHeightAtPoint(land, pos, true);
    } else if (GetFlatten() != 0) {
        CM_TerrainHeightAtPoint(land, pos, false);
        pos[2] += 5;
    } else if (serverSide) {
        // Whatever stands on the terrain below the top of the landscape.
        collisionTrace_t trace{};
        // Preset to a miss, so that without a trace service the building is refused below.
        trace.fraction = 1;
        const vec3_t start = {pos[0], pos[1], land->maxs[2] - 1};
        const vec3_t end = {pos[0], pos[1], -65536};
        if (rmgServerServices.trace) {
            rmgServerServices.trace(&trace, start, end, CONTENTS_SOLID | CONTENTS_TERRAIN);
        }
        if (trace.fraction >= 1 || !(trace.contents & CONTENTS_TERRAIN)) {
            Util_VectorAssign(saved, area->position);
            return false;
        }
        pos[2] = trace.endPos[2] - 16;
    }
    if (pos[2] < land->waterHeight) {
        Util_VectorAssign(saved, area->position);
        return false;
    }
    if (mirror) {
        bool changed = false;
        // In filter, the text from the first "blue" on becomes "red"; teamFilter is replaced
        // whole. These changes and side outlast the call, so a later call finds no "blue" left to
        // change.
        if (char *blue = strstr(filter, "blue")) {
            Util_strncpyz(blue, "red", int32_t(sizeof filter - size_t(blue - filter)));
            changed = true;
        }
        if (strstr(teamFilter, "blue")) {
            Util_strncpyz(teamFilter, "red", sizeof teamFilter);
            changed = true;
        }
        if (changed) {
            side = 2;
        }
    }
    // Both angles are in radians. An area angle of pi/2 with a base angle of 0 gives 90 degrees,
    // and 270 when mirrored, since the mirror is a half turn.
    float yaw = (area->angle + baseAngle) * 180.0f * float(1.0 / M_PI);
    if (mirror) {
        yaw += 180;
    }
    yaw = Util_AngleWrap(yaw);
    char text[RMG_ENTITY_TEXT_SIZE];
    if (!RMG_FormatBspEntity(text, sizeof text, bspModel, pos, yaw, filter, teamFilter, RMG_ToInt(GetSpacing()),
                             RMG_ToInt(GetFlatten()))) {
        Com_PrintMessage("WARNING: RMG building '%s' does not fit its entity text\n", bspModel);
        Util_VectorAssign(saved, area->position);
        return false;
    }
    if (serverSide && rmgServerServices.spawnEntities) {
        rmgServerServices.spawnEntities(text);
    }
    // Has to run before saved goes back, because the symbol is drawn at area->position, which
    // still holds the mirrored, snapped spot. Without serverSide no entity is spawned, but the
    // symbol is drawn all the same.
    RMG_DrawInstanceSymbol(this);
    Com_DevPrint("RMG:  Building '%s' spawned at (%f %f %f)\n", bspModel, double(pos[0]), double(pos[1]),
                 double(pos[2]));
    Util_VectorAssign(saved, area->position);
    return true;
}

// flattenHeight is set on each child before its PreSpawn, which reads it; a nested group passes it
// further down. The group's own circle is flattened after those of its children.
bool rmgGroupInstance_t::PreSpawn(cmLandscape_t *land, bool serverSide) {
    for (auto &child : children) {
        child->flattenHeight = flattenHeight;
        child->PreSpawn(land, serverSide);
    }
    return rmgInstance_t::PreSpawn(land, serverSide);
}

// A child that fails to spawn does not stop the others, and the group still returns true.
bool rmgGroupInstance_t::Spawn(cmLandscape_t *land, bool serverSide) {
    for (auto &child : children) {
        child->side = side;
        child->Spawn(land, serverSide);
    }
    RMG_DrawInstanceSymbol(this);
    return true;
}

void rmgGroupInstance_t::PlayerNear(float x, float y) {
    for (auto &child : children) {
        child->PlayerNear(x, y);
    }
}

// newArea must not be null. Its active state is saved before it is cleared, because the children's
// areas take it over; left active, the parent's circle would be pushed about by them. The children
// all start at its centre, and the moves in RMG_CreateArea spread them out.
void rmgGroupInstance_t::SetArea(rmgAreaManager_t *manager, rmgArea_t *newArea) {
    const bool active = newArea->active != 0;
    newArea->active = 0;  // the children stand on their own areas
    area = newArea;
    const vec3_t at = {newArea->position[0], newArea->position[1], 2500};
    for (auto &child : children) {
        rmgArea_t *childArea = RMG_CreateArea(manager, at, child->GetSpacing(), child->GetSpacingLine(), padding,
                                              confineRadius, newArea->position, newArea->position,
                                              child->GetFlatten() != 0, active, child->GetLockOrigin(),
                                              newArea->symmetric);
        child->SetArea(manager, childArea);
    }
}

// The buildings among the children write the entity text, so a filter kept only on the group would
// not reach it.
void rmgGroupInstance_t::SetFilter(const char *text) {
    rmgInstance_t::SetFilter(text);
    for (auto &child : children) {
        child->SetFilter(text);
    }
}

void rmgGroupInstance_t::SetTeamFilter(const char *text) {
    rmgInstance_t::SetTeamFilter(text);
    for (auto &child : children) {
        child->SetTeamFilter(text);
    }
}

void rmgGroupInstance_t::SetMirror(int32_t flag) {
    mirror = flag;
    for (auto &child : children) {
        child->SetMirror(flag);
    }
}

// This and the methods below use chosen without a null test, so they need an instance for which
// RMG_MakeRandom could create one.
bool rmgRandomInstance_t::PreSpawn(cmLandscape_t *land, bool serverSide) {
    chosen->flattenHeight = flattenHeight;
    return chosen->PreSpawn(land, serverSide);
}

bool rmgRandomInstance_t::Spawn(cmLandscape_t *land, bool serverSide) {
    chosen->side = side;
    return chosen->Spawn(land, serverSide);
}

void rmgRandomInstance_t::SetArea(rmgAreaManager_t *manager, rmgArea_t *newArea) {
    area = newArea;
    chosen->SetArea(manager, newArea);
}

void rmgRandomInstance_t::SetFilter(const char *text) {
    rmgInstance_t::SetFilter(text);
    chosen->SetFilter(text);
}

void rmgRandomInstance_t::SetTeamFilter(const char *text) {
    rmgInstance_t::SetTeamFilter(text);
    chosen->SetTeamFilter(text);
}

void rmgRandomInstance_t::SetMirror(int32_t flag) {
    mirror = flag;
    chosen->SetMirror(flag);
}

void rmgVoidInstance_t::SetArea(rmgAreaManager_t *, rmgArea_t *newArea) {
    newArea->active = 0;  // it only keeps others away while they are placed
    area = newArea;
}

// [SECTION] the instance file and creation

namespace {

void RMG_ReadObjectiveTexts(rmgInstance_t *instance, const textGroup_t *def) {
    instance->objectiveMessage = RMG_Text(def, "objective_message", "");
    instance->objectiveDescription = RMG_Text(def, "objective_description", "");
    instance->objectiveInfo = RMG_Text(def, "objective_info", "");
}

// Only the word yes, in upper or lower case, counts; "1" and "true" are a no.
bool RMG_Yes(const textGroup_t *def, const char *key) {
    return !Util_CompareNoCase(RMG_Text(def, key, "no"), "yes");
}

std::unique_ptr<rmgInstance_t> RMG_MakeBsp(rmgInstanceFile_t *file, const textGroup_t *def) {
    auto bsp = std::make_unique<rmgBspInstance_t>();
    const char *model = RMG_Text(def, "file", "");
    if (!RMG_EntityValueAllowed(model)) {
        Com_PrintMessage("WARNING: RMG building file \"%s\" holds a quote, brace or line break; refused\n", model);
        bsp->modelRefused = true;
    } else {
        Util_strncpyz(bsp->bspModel, model, sizeof bsp->bspModel);
    }
    // The file gives degrees, but Spawn adds baseAngle to the area's angle, which is in radians.
    const float toRadians = float(M_PI / 180.0);
    bsp->angleVariance = RMG_Float(def, "anglevariance", "0") * toRadians;
    bsp->baseAngle = RMG_Float(def, "baseangle", "0") * toRadians;
    bsp->angleDiff = RMG_Float(def, "anglediff", "0") * toRadians;
    bsp->spacing = RMG_Float(def, "spacing", "100");
    bsp->spacingLine = RMG_Int(def, "spacingline", "0");
    bsp->surfaceSprites = RMG_Yes(def, "surfacesprites") ? 1 : 0;
    bsp->lockOrigin = RMG_Yes(def, "lockorigin") ? 1 : 0;
    bsp->flatten = RMG_Float(def, "flatten", "0");
    bsp->hole = RMG_Float(def, "hole", "0");
    bsp->automapSymbol = RMG_AutomapSymbolValue(RMG_Text(def, "automap_symbol", "building"), true);
    RMG_ReadObjectiveTexts(bsp.get(), def);
    const int32_t turn = CM_TerrainRandomInt(file->landscape, 0, RMG_ToInt(bsp->angleVariance));
    bsp->baseAngle += float(turn) - bsp->angleVariance / 2;
    return bsp;
}

std::unique_ptr<rmgInstance_t> RMG_MakeGroup(rmgInstanceFile_t *file, const textGroup_t *def) {
    auto group = std::make_unique<rmgGroupInstance_t>();
    // RMG_Float takes its default as text, so the file's padding is printed first for groups that
    // set none.
    char padding[16];
    Com_sprintf(padding, sizeof padding, "%i", file->padding);
    group->padding = RMG_Float(def, "padding", padding);
    group->confineRadius = RMG_Float(def, "confine", "0");
    group->automapSymbol = RMG_AutomapSymbolValue(RMG_Text(def, "automap_symbol", "none"), false);
    RMG_ReadObjectiveTexts(group.get(), def);
    for (const textGroup_t *entry = def->children; entry; entry = entry->next) {
        const char *name = RMG_Text(entry, "name", "");
        const int32_t minCount = RMG_Int(entry, "mincount", "1");
        const int32_t maxCount = RMG_Int(entry, "maxcount", "1");
        int64_t count = minCount;
        // With mincount 2 and maxcount 5, a draw from 0 to 3 is added. A maxcount at or below
        // mincount gives mincount, with no draw.
        if (maxCount > minCount) {
            count += CM_TerrainRandomInt(file->landscape, 0, maxCount - minCount);
        }
        count = count < 0 ? 0 : count > RMG_MAX_INSTANCES ? RMG_MAX_INSTANCES : count;
        for (int64_t i = 0; i < count; ++i) {
            std::unique_ptr<rmgInstance_t> child = RMG_CreateInstance(file, name);
            if (!child) {
                if (file->created >= RMG_MAX_INSTANCES) {
                    break;  // the file's share is used up: the rest would fail too
                }
                continue;
            }
            child->SetFilter(group->filter);
            child->SetTeamFilter(group->teamFilter);
            group->children.push_back(std::move(child));
        }
    }
    return group;
}

std::unique_ptr<rmgInstance_t> RMG_MakeRandom(rmgInstanceFile_t *file, const textGroup_t *def) {
    auto random = std::make_unique<rmgRandomInstance_t>();
    const textGroup_t *slots[RMG_RANDOM_INSTANCE_SLOTS];
    int32_t count = 0;
    // An entry takes as many slots as its multiplier, so multipliers 3 and 1 fill four slots,
    // three of them with the first entry. Zero or less leaves an entry out, and once the slots are
    // full later entries cannot be picked.
    for (const textGroup_t *entry = def->children; entry && count < RMG_RANDOM_INSTANCE_SLOTS; entry = entry->next) {
        if (Util_CompareNoCase(entry->name, "instance")) {
            continue;
        }
        for (int32_t m = RMG_Int(entry, "multiplier", "1"); m > 0 && count < RMG_RANDOM_INSTANCE_SLOTS; --m) {
            slots[count++] = entry;
        }
    }
    if (!count) {
        Com_PrintMessage("WARNING: No sub instances specified for random instance '%s'\n",
                         RMG_Text(def, "name", "unknown"));
        return random;
    }
    const textGroup_t *pick = slots[CM_TerrainRandomInt(file->landscape, 0, count - 1)];
    random->chosen = RMG_CreateInstance(file, RMG_Text(pick, "name", ""));
    if (random->chosen) {
        random->chosen->SetFilter(random->filter);
        random->chosen->SetTeamFilter(random->teamFilter);
        // Copied so that code reading the outer instance sees the symbol and objective of the one
        // picked.
        random->automapSymbol = random->chosen->automapSymbol;
        random->objectiveMessage = random->chosen->objectiveMessage;
        random->objectiveDescription = random->chosen->objectiveDescription;
        random->objectiveInfo = random->chosen->objectiveInfo;
    }
    return random;
}

std::unique_ptr<rmgInstance_t> RMG_MakeVoid(const textGroup_t *def) {
    auto blank = std::make_unique<rmgVoidInstance_t>();
    blank->spacing = RMG_Float(def, "spacing", "0");
    blank->flatten = RMG_Float(def, "flatten", "0");
    return blank;
}

}  // namespace

// Replaces what was parsed before. first becomes the first definition inside the first top-level
// group, or null when there is none, and the result is true even then. created and nesting are
// left alone, so the instance limit runs on across files opened on the same struct.
bool RMG_OpenInstanceText(rmgInstanceFile_t *file, const char *text) {
    TextParser_Clean(&file->parser);
    const char *cursor = text;
    TextParser_Parse(&file->parser, &cursor, true, false);
    file->loaded = true;
    file->first = file->parser.root.children ? file->parser.root.children->children : nullptr;
    return true;
}

bool RMG_OpenInstanceFile(rmgInstanceFile_t *file, const char *name) {
    Com_PrintMessage("CM_Terrain: Loading and parsing instanceDef %s.....\n", name);
    char path[MAX_QPATH];
    void *buffer = nullptr;
    Com_sprintf(path, sizeof path, "ext_data/rmg/%s.instance", name);
    // The second folder is tried only when reading from the first fails. If both fail, file keeps
    // what it held before.
    if (FS_ReadFile(path, &buffer) < 0 || !buffer) {
        Com_sprintf(path, sizeof path, "ext_data/tarsine/%s.instance", name);
        if (FS_ReadFile(path, &buffer) < 0 || !buffer) {
            Com_PrintMessage("CM_Terrain: Could not open instance file '%s'\n", path);
            return false;
        }
    }
    RMG_OpenInstanceText(file, static_cast<const char *>(buffer));
    FS_FreeFile(buffer);
    return true;
}

void RMG_CloseInstanceFile(rmgInstanceFile_t *file) {
    TextParser_Clean(&file->parser);
    file->loaded = false;
    // first points into the parser's tree, which has just been cleaned. With it null,
    // RMG_CreateInstance finds no definitions.
    file->first = nullptr;
}

std::unique_ptr<rmgInstance_t> RMG_CreateInstance(rmgInstanceFile_t *file, const char *name) {
    // RMG_MakeGroup and RMG_MakeRandom call back into this function, so a group that names itself
    // would go ever deeper without this limit.
    if (file->nesting >= RMG_MAX_INSTANCE_NESTING) {
        Com_PrintMessage("WARNING: Instance '%s' nests more than %d deep; left out\n", name, RMG_MAX_INSTANCE_NESTING);
        return nullptr;
    }
    if (file->created >= RMG_MAX_INSTANCES) {
        Com_PrintMessage("WARNING: Instance '%s' left out: the mission has %d instances\n", name, RMG_MAX_INSTANCES);
        return nullptr;
    }
    for (const textGroup_t *def = file->first; def; def = def->next) {
        if (Util_CompareNoCase(RMG_Text(def, "name", ""), name)) {
            continue;
        }
        std::unique_ptr<rmgInstance_t> instance;
        ++file->nesting;
        // Counted before any children are made, so a group of three buildings uses four of the
        // limit. An instance dropped by the IsValid test stays counted.
        ++file->created;
        if (!Util_CompareNoCase(def->name, "bsp")) {
            instance = RMG_MakeBsp(file, def);
        } else if (!Util_CompareNoCase(def->name, "group")) {
            instance = RMG_MakeGroup(file, def);
        } else if (!Util_CompareNoCase(def->name, "random")) {
            instance = RMG_MakeRandom(file, def);
        } else if (!Util_CompareNoCase(def->name, "void")) {
            instance = RMG_MakeVoid(def);
        } else {
            --file->created;  // "npc" and unknown types are passed over
        }
        --file->nesting;
        if (!instance) {
            // An unknown type does not end the search, so a later definition of the same name can
            // still be used. An invalid instance does end it.
            continue;
        }
        if (!instance->IsValid()) {
            return nullptr;
        }
        return instance;
    }
    Com_PrintMessage("WARNING:  Instance '%s' was not found in the active instance file\n", name);
    return nullptr;
}
