/*
 * Builds the random mission's data files as trees of named groups and turns each tree into text
 * with one recursive writer. The mission refers to instances by name and the instance list defines
 * those names, so the two must be changed together. The same holds for the file names, which the
 * configuration lines, the terrain info string and the map entity repeat without folder or
 * extension. RmgFiles_All joins the texts with a height image for a game folder, and RmgFiles_Map
 * supplies the map that uses them.
 */
#include "tests/support/rmg_files.h"

#include "tests/renderer/image_files.h"

// Each level indents by four spaces and passes depth + 1 down, so at depth 1 the braces stand at
// column four and the keys at column eight. Values go out unquoted and unescaped, even those with
// spaces such as the mission's description.
std::string rmgGroupText_t::text(int depth) const {
    const std::string indent(size_t(depth) * 4, ' ');
    std::string out = indent + name + "\n" + indent + "{\n";
    for (const auto &[key, value] : pairs) {
        out += indent + "    " + key + " " + value + "\n";
    }
    // Subgroups follow all pairs whatever the order of the set and add calls was; only the order
    // within each of the two lists is kept.
    for (const rmgGroupText_t &child : children) {
        out += child.text(depth + 1);
    }
    return out + indent + "}\n";
}

namespace {

// The limits become decimal text: Location("middle", 1, 2, 1, 8) writes min_depth 1, max_depth 2,
// min_paths 1 and max_paths 8.
rmgGroupText_t Location(const char *name, int minDepth, int maxDepth, int minPaths, int maxPaths) {
    return rmgGroupText_t(name)
        .set("min_depth", std::to_string(minDepth))
        .set("max_depth", std::to_string(maxDepth))
        .set("min_paths", std::to_string(minPaths))
        .set("max_paths", std::to_string(maxPaths));
}

// The node has to be one of the names given to Location in the mission: start, middle or end.
rmgGroupText_t OnNode(const char *instance, const char *node) {
    return rmgGroupText_t(instance).add(rmgGroupText_t("origin").set("node", node));
}

}  // namespace

// add stores a copy of the child, so each group must be complete before it is added to its parent;
// a later change to the local variable would not reach the mission.
rmgGroupText_t RmgFiles_Mission() {
    rmgGroupText_t nodes("nodes");
    nodes.set("x_cells", "3").set("y_cells", "3");
    nodes.add(Location("start", 0, 0, 1, 8)).add(Location("middle", 1, 2, 1, 8)).add(Location("end", 2, 8, 1, 8));
    rmgGroupText_t paths("paths");
    paths.set("points", "6").set("depth", ".3").set("minwidth", ".02").set("maxwidth", ".04");
    rmgGroupText_t objectives("objectives");
    objectives.add(rmgGroupText_t("reach_the_end").set("priority", "0").set("trigger", "end_reached"));
    rmgGroupText_t instances("instances");
    instances.add(OnNode("hut", "start"));
    instances.add(OnNode("camp", "end").set("filter", "allblue").set("teamfilter", "blue"));
    // This origin gives a rectangle in fractions, .2 to .8 on both axes, in place of a node name.
    instances.add(rmgGroupText_t("tower").add(
        rmgGroupText_t("origin").set("left", ".2").set("right", ".8").set("top", ".2").set("bottom", ".8")));
    instances.add(OnNode("lookout", "middle").add(
        rmgGroupText_t("defenses").set("instance", "tent").set("minposition", ".3").set("maxposition", ".7")));
    // An instance with no origin group at all, neither node nor rectangle.
    instances.add(rmgGroupText_t("clearing"));
    rmgGroupText_t course("standard");
    // The time limit and health are set after three groups are added, yet they are written before
    // them, because pairs come first in the text.
    course.add(nodes).add(paths).add(objectives).set("timelimit", "15").set("health", "80").add(instances);
    rmgGroupText_t mission("mission");
    mission.set("description", "A test of the random mission").set("padding", "20").add(course);
    return mission;
}

rmgGroupText_t RmgFiles_Instances() {
    rmgGroupText_t all("instances");
    all.add(rmgGroupText_t("bsp")
                .set("name", "hut")
                .set("file", "rmg/hut")
                .set("spacing", "120")
                .set("flatten", "90")
                .set("automap_symbol", "start"));
    // The name "tower" stands twice, first as an npc and then as a bsp, so a lookup by name meets
    // the npc first. Keep this order.
    all.add(rmgGroupText_t("npc").set("name", "tower"));
    all.add(rmgGroupText_t("bsp").set("name", "tower").set("file", "rmg/tower").set("spacing", "80").set(
        "anglevariance", "90"));
    all.add(rmgGroupText_t("bsp").set("name", "tent").set("file", "rmg/tent").set("spacing", "50").set("flatten",
                                                                                                        "40"));
    // The group places no file of its own: it refers to the "tent" entry by name and asks for 2 to
    // 3 of them.
    all.add(rmgGroupText_t("group")
                .set("name", "camp")
                .set("confine", "400")
                .set("automap_symbol", "objective")
                .add(rmgGroupText_t("child").set("name", "tent").set("mincount", "2").set("maxcount", "3")));
    // One choice carries a multiplier and the other leaves the key out, so readers meet both
    // forms.
    all.add(rmgGroupText_t("random")
                .set("name", "lookout")
                .add(rmgGroupText_t("instance").set("name", "tower").set("multiplier", "2"))
                .add(rmgGroupText_t("instance").set("name", "hut")));
    all.add(rmgGroupText_t("void").set("name", "clearing").set("spacing", "150"));
    return all;
}

std::string RmgFiles_TerrainDef() {
    return rmgGroupText_t("terrain")
        .add(rmgGroupText_t("altitudetexture").set("height", "0").set("shader", "textures/rmg/grass"))
        .add(rmgGroupText_t("water").set("height", "20").set("shader", "textures/rmg/water"))
        .text();
}

std::string RmgFiles_Teams() {
    return rmgGroupText_t("teams").set("red", "rebels").set("blue", "guards").text();
}

std::vector<std::pair<std::string, std::string>> RmgFiles_All() {
    imagefiles::pngOptions_t grey;
    grey.width = grey.height = 65;
    grey.colourType = 0;
    // One grey byte per pixel, 65 x 65 = 4225 in all. The side is one more than the 4 patches of
    // 16 terxels, and the single value 128 makes the image uniform.
    std::vector<uint8_t> pixels(size_t(grey.width) * grey.height, 128);
    return {
        {"ext_data/rmg/dm_small.mission", RmgFiles_Mission().text()},
        {"ext_data/rmg/colombia.instance", RmgFiles_Instances().text()},
        {"ext_data/RMG/grassyhills.terrain", RmgFiles_TerrainDef()},
        {"ext_data/rmg/grassyhills.teams", RmgFiles_Teams()},
        {"ext_data/rmg/map_small.cfg", "set RMG_mapfile rmgtest\n"},
        {"ext_data/rmg/loc_grassyhills.cfg", "set RMG_instances colombia\n"},
        {"ext_data/rmg/time_day.cfg", "set RMG_time day\n"},
        {"gfx/random_rmgtest.png", imagefiles::Png(grey, pixels)},
    };
}

// Keys and values alternate between backslashes. The seed is appended last and unchanged, so it
// must not hold a backslash itself. The bounds repeat those of RmgFiles_Map.
std::string RmgFiles_TerrainInfo(const std::string &seed, int patches, int terxels) {
    return "\\terrainId\\1\\minx\\-1024\\miny\\-1024\\minz\\0\\maxx\\1024\\maxy\\1024\\maxz\\512"
           "\\numPatches\\" +
           std::to_string(patches) + "\\terxels\\" + std::to_string(terxels) +
           "\\heightMap\\gfx/random_rmgtest\\terrainDef\\grassyhills\\seed\\" + seed;
}

mapDesc_t RmgFiles_Map(const std::string &seed) {
    mapDesc_t d;
    d.shaders.push_back({"textures/common/solid", 0, 1});
    // The floor's top at -48 lies below the terrain's lowest height of 0, and its sides reach 76
    // units past the terrain's edge.
    d.brushes = {MapBox(-1100, -1100, -64, 1100, 1100, -48)};
    // The player starts at height 600, above the terrain's upper bound of 512, so no height the
    // terrain can take encloses the start.
    d.entities = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_start\" \"origin\" \"0 0 600\" }\n";
    const float mins[3] = {-1024, -1024, 0}, maxs[3] = {1024, 1024, 512};
    MapAddTerrain(d, mins, maxs,
                  {{"heightMap", "gfx/random_rmgtest"},
                   {"numPatches", "4"},
                   {"terxels", "16"},
                   {"terrainDef", "grassyhills"},
                   {"seed", seed},
                   {"terrainId", "1"}});
    return d;
}
