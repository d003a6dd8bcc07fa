// The lit room the scene's pixel tests draw: 256 units around (0, 0, 40),
// where the test server game puts every player and where an eye looking down
// +x sees the wall x = 128; one grey shader, one white light in the middle.
#pragma once

#include "tools/map_writer.h"

inline mapDesc_t SceneRoom() {
    mapDesc_t d;
    d.renderData = true;
    d.shaders = {{"textures/base/grey", 0, 1}};
    d.brushes = {
        MapBox(-144, -144, -16, 144, 144, 0, 0),  MapBox(-144, -144, 128, 144, 144, 144, 0),
        MapBox(-144, -144, 0, -128, 144, 128, 0), MapBox(128, -144, 0, 144, 144, 128, 0),
        MapBox(-128, -144, 0, 128, -128, 128, 0), MapBox(-128, 128, 0, 128, 144, 128, 0),
    };
    d.lights.push_back(mapLight_t{{0, 0, 100}, 400, {1, 1, 1}});
    d.entities =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 24\" }\n";
    return d;
}
