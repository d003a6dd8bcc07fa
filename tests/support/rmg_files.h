// Writers of the random mission's data files for the tests: groups of the
// generic text parser (mission, instance, terrain definition and teams
// files), a small complete mission set, and a map with a random terrain
// entity ("random_" height image) for the whole-program runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/map_writer.h"

// One group: a name, its key/value lines and its subgroups, written as
//   name
//   {
//       key value
//       sub { ... }
//   }
struct rmgGroupText_t {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<rmgGroupText_t> children;

    explicit rmgGroupText_t(std::string groupName) : name(std::move(groupName)) {}
    rmgGroupText_t &set(const std::string &key, const std::string &value) {
        pairs.emplace_back(key, value);
        return *this;
    }
    rmgGroupText_t &add(const rmgGroupText_t &child) {
        children.push_back(child);
        return *this;
    }
    std::string text(int depth = 0) const;
};

// The sample set: mission "dm_small" with the course "standard" (a 3 x 3
// node grid with named start, middle and end nodes, paths, an objective, a
// time limit and instances on nodes and in rectangles), instance file
// "colombia" (huts, a tower behind an "npc" of the same name, a tent camp,
// a random pick and a void), terrain definition "grassyhills" and its teams.
rmgGroupText_t RmgFiles_Mission();
rmgGroupText_t RmgFiles_Instances();
std::string RmgFiles_TerrainDef();
std::string RmgFiles_Teams();

// Every file of the set below a game folder (relative names), including the
// random-map configurations that "rmgmap" runs (map "rmgtest" for the size
// "small", location "grassyhills", time "day") and the height image
// "gfx/random_rmgtest.png".
std::vector<std::pair<std::string, std::string>> RmgFiles_All();

// The map "rmgtest": a floor box, a player start and a terrain entity over
// -1024..1024 x -1024..1024 x 0..512 with a random height image, 4 patches of
// 16 terxels, the definition "grassyhills" and the given seed.
mapDesc_t RmgFiles_Map(const std::string &seed = "1234");
// Info keys of that terrain entity as the landscape constructor reads them.
std::string RmgFiles_TerrainInfo(const std::string &seed = "1234", int patches = 4, int terxels = 16);
