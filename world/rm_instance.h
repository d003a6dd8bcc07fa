// Random mission instances: the placeable things of a mission, described in
// an ".instance" file. A building is a model spawned as a "misc_bsp" entity;
// a group places several instances around one spot; a random instance picks
// one of several by weight; a void only keeps other things away while they
// are placed. The mission creates instances by name, gives each an area, and
// drives them through flattening (pre-spawn) and spawn.
//
// Limits: entity text values ("file", "filter", "teamfilter") holding '"',
// '{', '}' or a line break are refused with a warning (a building whose model
// name is refused is not created); the entity text is built in
// RMG_ENTITY_TEXT_SIZE bytes. Groups and random instances nest at most
// RMG_MAX_INSTANCE_NESTING deep, and one file creates at most
// RMG_MAX_INSTANCES instances for a mission.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/shared.h"
#include "core/text_parser.h"

struct cmLandscape_t;
struct rmgArea_t;
struct rmgAreaManager_t;
struct collisionTrace_t;

constexpr int32_t RMG_FILTER_SIZE = 64;
constexpr int32_t RMG_ENTITY_TEXT_SIZE = 1024;
constexpr int32_t RMG_RANDOM_INSTANCE_SLOTS = 64;
constexpr int32_t RMG_MAX_INSTANCE_NESTING = 16;
constexpr int32_t RMG_MAX_INSTANCES = 512;

enum rmgAutomapSymbol_t {
    RMG_SYMBOL_NONE = 0,
    RMG_SYMBOL_BUILDING = 1,
    RMG_SYMBOL_OBJECTIVE = 2,
    RMG_SYMBOL_START = 3,
    RMG_SYMBOL_END = 4,
    RMG_SYMBOL_ENEMY = 5,
    RMG_SYMBOL_FRIEND = 6,
    RMG_SYMBOL_WALL = 7,
};

// What only the server does for a building: hand its entity text to the
// server game, and trace down to the ground. Set by the server; null on a
// client-only program.
struct rmgServerServices_t {
    void (*spawnEntities)(const char *entityText);
    void (*trace)(collisionTrace_t *result, const vec3_t start, const vec3_t end, int32_t contentMask);
    void (*setConfigstring)(int32_t index, const char *text);
};
extern rmgServerServices_t rmgServerServices;

// The open ".instance" file of a mission and what creation needs.
struct rmgInstanceFile_t {
    textParser_t parser;
    bool loaded = false;
    const textGroup_t *first = nullptr;  // the first definition
    cmLandscape_t *landscape = nullptr;  // random draws, bounds
    int32_t padding = 0;                 // the mission's padding: a group's default
    int32_t created = 0;                 // instances made for this mission
    int32_t nesting = 0;                 // definitions being made, one inside the other

    rmgInstanceFile_t() { TextParser_Construct(&parser); }
    ~rmgInstanceFile_t() { TextParser_Destruct(&parser); }
    rmgInstanceFile_t(const rmgInstanceFile_t &) = delete;
    rmgInstanceFile_t &operator=(const rmgInstanceFile_t &) = delete;
};

struct rmgInstance_t {
    char filter[RMG_FILTER_SIZE] = "";
    char teamFilter[RMG_FILTER_SIZE] = "";
    rmgArea_t *area = nullptr;  // owned by the area manager
    std::string objectiveMessage, objectiveDescription, objectiveInfo;
    float spacing = 0;
    float flatten = 0;  // radius of the flattened ground; 0 none
    int32_t spacingLine = 0;
    uint8_t lockOrigin = 0;
    uint8_t surfaceSprites = 1;
    int32_t automapSymbol = 0;
    int32_t side = 0;  // 0 none, 1 blue, 2 red
    int32_t mirror = 0;
    int32_t flattenHeight = 66;

    virtual ~rmgInstance_t() = default;
    virtual bool IsValid() const { return true; }
    virtual bool PreSpawn(cmLandscape_t *land, bool serverSide);
    virtual bool Spawn(cmLandscape_t *land, bool serverSide);
    virtual bool SpawnObjective(cmLandscape_t *, bool) { return true; }
    virtual void PlayerNear(float, float) {}
    virtual void SetArea(rmgAreaManager_t *manager, rmgArea_t *newArea);
    virtual void SetFilter(const char *text);
    virtual void SetTeamFilter(const char *text);
    virtual void SetMirror(int32_t flag) { mirror = flag; }
    virtual bool GetSurfaceSprites() const { return surfaceSprites != 0; }
    virtual bool GetLockOrigin() const { return lockOrigin != 0; }
    virtual int32_t GetSpacingLine() const { return spacingLine; }
    virtual uint32_t GetPreviewColor() const { return 0; }
    virtual float GetSpacing() const { return spacing; }
    virtual float GetFlatten() const { return flatten; }
};

struct rmgBspInstance_t : rmgInstance_t {
    char bspModel[64] = "";
    float angleVariance = 0, baseAngle = 0, angleDiff = 0;  // radians
    float hole = 0;
    bool modelRefused = false;

    bool IsValid() const override { return !modelRefused; }
    bool Spawn(cmLandscape_t *land, bool serverSide) override;
    uint32_t GetPreviewColor() const override { return 0xff0000ffu; }
    float GetHole() const { return hole; }
};

struct rmgGroupInstance_t : rmgInstance_t {
    std::vector<std::unique_ptr<rmgInstance_t>> children;  // creation order
    float confineRadius = 0;
    float padding = 0;

    bool PreSpawn(cmLandscape_t *land, bool serverSide) override;
    bool Spawn(cmLandscape_t *land, bool serverSide) override;
    void PlayerNear(float x, float y) override;
    void SetArea(rmgAreaManager_t *manager, rmgArea_t *newArea) override;
    void SetFilter(const char *text) override;
    void SetTeamFilter(const char *text) override;
    void SetMirror(int32_t flag) override;
    uint32_t GetPreviewColor() const override { return 0xff00ff00u; }
    float GetSpacing() const override { return 0; }
    float GetFlatten() const override { return 0; }
};

struct rmgRandomInstance_t : rmgInstance_t {
    std::unique_ptr<rmgInstance_t> chosen;

    bool IsValid() const override { return chosen != nullptr; }
    bool PreSpawn(cmLandscape_t *land, bool serverSide) override;
    bool Spawn(cmLandscape_t *land, bool serverSide) override;
    void SetArea(rmgAreaManager_t *manager, rmgArea_t *newArea) override;
    void SetFilter(const char *text) override;
    void SetTeamFilter(const char *text) override;
    void SetMirror(int32_t flag) override;
    bool GetLockOrigin() const override { return chosen->GetLockOrigin(); }
    int32_t GetSpacingLine() const override { return chosen->GetSpacingLine(); }
    uint32_t GetPreviewColor() const override { return chosen->GetPreviewColor(); }
    float GetSpacing() const override { return chosen->GetSpacing(); }
    float GetFlatten() const override { return chosen->GetFlatten(); }
};

struct rmgVoidInstance_t : rmgInstance_t {
    bool Spawn(cmLandscape_t *, bool) override { return false; }
    void SetArea(rmgAreaManager_t *manager, rmgArea_t *newArea) override;
};

// Loads "ext_data/rmg/<name>.instance", else "ext_data/tarsine/<name>.instance".
bool RMG_OpenInstanceFile(rmgInstanceFile_t *file, const char *name);
// The same from text already in memory (the parser keeps its own copy).
bool RMG_OpenInstanceText(rmgInstanceFile_t *file, const char *text);
void RMG_CloseInstanceFile(rmgInstanceFile_t *file);
// A new instance from the first definition of that name whose type is known;
// null (with a warning) when there is none or it is not valid.
std::unique_ptr<rmgInstance_t> RMG_CreateInstance(rmgInstanceFile_t *file, const char *name);

// The automap symbol of an "automap_symbol" word; `knowsWall` is false for groups.
int32_t RMG_AutomapSymbolValue(const char *word, bool knowsWall);
// True when the value may stand inside a quoted entity text value.
bool RMG_EntityValueAllowed(const char *value);
// Builds a building's entity text; false when it does not fit the buffer.
bool RMG_FormatBspEntity(char *buffer, int32_t size, const char *model, const vec3_t origin, float yaw,
                         const char *filter, const char *teamFilter, int32_t spacing, int32_t flatten);
// Snaps a world x, y to the landscape's height grid.
void RMG_SnapToGrid(const cmLandscape_t *land, float *x, float *y);
// Mirrors a world x, y through the landscape's centre.
void RMG_MirrorPoint(const cmLandscape_t *land, float *x, float *y);
