// A banded terrain map for the drawing tests: a square landscape of 6 x 6
// patches whose ground rises in three bands along x (low ground under the
// water level, a middle band, a high band), with a terrain definition giving
// each band's altitude texture and a water shader, each a solid colour.
#pragma once

#include <gtest/gtest.h>

#include "tests/renderer/image_files.h"
#include "tests/support/temp_dir.h"
#include "tools/map_writer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace terrainfiles {

constexpr float kSide = 768;        // world units along x and y
constexpr int32_t kPatches = 6;     // patches along each side
constexpr int32_t kTerxels = 4;     // cells per patch side
constexpr float kPatch = kSide / kPatches;
constexpr int32_t kGrid = kPatches * kTerxels + 1;  // height samples per side
// Heights (one world unit per step: the box is 255 high).
constexpr float kLowHeight = 10, kWaterLevel = 64, kMidHeight = 100, kHighHeight = 220;

// Height sample column x's band: below column 6 low, from 18 high.
inline uint8_t BandHeight(int32_t column) {
    return uint8_t(column < 6 ? kLowHeight : column < 18 ? kMidHeight : kHighHeight);
}

// The mean colour of the 9 x 9 block around (x, y); at(x, y) gives a pixel's RGB.
template <typename At>
std::array<int, 3> MeanAround(At at, int x, int y) {
    std::array<int, 3> sum{};
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const uint8_t *p = at(x + dx, y + dy);
            for (int k = 0; k < 3; ++k) {
                sum[k] += p[k];
            }
        }
    }
    for (int &c : sum) {
        c /= 81;
    }
    return sum;
}

// Which channel clearly dominates a colour: 0 red, 1 green, 2 blue, -1 none.
inline int Dominant(const std::array<int, 3> &c) {
    for (int k = 0; k < 3; ++k) {
        if (c[k] > 60 && c[k] > 2 * c[(k + 1) % 3] && c[k] > 2 * c[(k + 2) % 3]) {
            return k;
        }
    }
    return -1;
}

// The screen row (of 480) of world x at ground height z, seen from straight
// above the landscape's middle at height `eye` with screen up along +x.
inline int RowFromAbove(float x, float z, float eye) {
    const float halfHeight = (eye - z) * 0.75f;  // tan of half of 73.74 degrees
    return int(240 - (x - kSide / 2) / halfHeight * 240);
}

// The three bands of a view from above in screen column `column`: water
// blue, the low band green, the high band red. `mean(x, y)` gives the mean
// colour around a pixel.
template <typename Mean>
void ExpectBandsFromAbove(Mean mean, float eye, int column) {
    const struct {
        const char *what;
        float x, z;
        int channel;
    } bands[] = {
        {"water over the low ground", 0.5f * kPatch, kWaterLevel, 2},
        {"low altitude texture", 2.5f * kPatch, kMidHeight, 1},
        {"high altitude texture", 5.5f * kPatch, kHighHeight, 0},
    };
    for (const auto &b : bands) {
        const int row = RowFromAbove(b.x, b.z, eye);
        const std::array<int, 3> c = mean(column, row);
        EXPECT_EQ(Dominant(c), b.channel) << b.what << ": " << c[0] << " " << c[1] << " " << c[2] << " at row " << row;
    }
}

inline std::string SolidTga(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = 255;
    }
    return imagefiles::Tga(2, 8, 8, 32, 0x20, pixels);
}

// The grey height image: one sample per grid point, rows along y.
inline std::string HeightImage() {
    std::vector<uint8_t> grey(size_t(kGrid) * kGrid);
    for (int32_t y = 0; y < kGrid; ++y) {
        for (int32_t x = 0; x < kGrid; ++x) {
            grey[size_t(y) * kGrid + x] = BandHeight(x);
        }
    }
    imagefiles::pngOptions_t options;
    options.width = options.height = kGrid;
    options.colourType = 0;
    return imagefiles::Png(options, grey);
}

// Writes the map, its images and its definition below dir/base and returns
// the terrain entity's info string as the client game hands it over (less
// the landscape id, which the collision model gives).
inline std::string WriteBandedTerrain(const TempDir &dir, const std::string &extraKeys = "") {
    dir.write("base/textures/terrain/low.tga", SolidTga(0, 200, 0));
    dir.write("base/textures/terrain/high.tga", SolidTga(200, 0, 0));
    dir.write("base/textures/terrain/water.tga", SolidTga(0, 0, 220));
    // Terrain shaders are world shaders: drawn with the depth test and
    // written into the depth buffer (a name without a script would be a
    // picture shader).
    std::string script;
    for (const char *name : {"low", "high", "water"}) {
        script += std::string("textures/terrain/") + name + "\n{\n  {\n    map textures/terrain/" + name +
                  ".tga\n    rgbGen identity\n  }\n}\n";
    }
    dir.write("base/shaders/terrain.shader", script);
    dir.write("base/ext_data/RMG/bands.terrain",
              "terrain\n{\n"
              " altitudetexture\n {\n  height 150\n  shader textures/terrain/high\n }\n"
              " altitudetexture\n {\n  height 0\n  shader textures/terrain/low\n }\n"
              " water\n {\n  height 64\n  shader textures/terrain/water\n }\n}\n");
    dir.write("base/heightmaps/bands.png", HeightImage());
    mapDesc_t d;
    d.renderData = true;
    d.shaders.push_back({"textures/base/floor", 0, 1});
    d.brushes.push_back(MapBox(-64, -64, -128, 832, 832, -96, 0));
    const float mins[3] = {0, 0, 0}, maxs[3] = {kSide, kSide, 255};
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"heightMap", "heightmaps/bands"}, {"numPatches", std::to_string(kPatches * kPatches)},
        {"terxels", std::to_string(kTerxels)}, {"terrainDef", "bands"}, {"texturescale", "0.25"}};
    const int32_t model = MapAddTerrain(d, mins, maxs, keys);
    int32_t shader = 0;
    for (size_t i = 0; i < d.shaders.size(); ++i) {
        if (d.shaders[i].name == "textures/common/terrain") {
            shader = int32_t(i);
        }
    }
    d.entities = "{ \"classname\" \"worldspawn\" }\n" + d.entities;
    dir.write("base/maps/terrain.bsp", MapWrite(d).bytes);
    std::string info = "\\minx\\0\\miny\\0\\minz\\0\\maxx\\" + std::to_string(int(kSide)) + "\\maxy\\" +
                       std::to_string(int(kSide)) + "\\maxz\\255\\modelIndex\\" + std::to_string(model) +
                       "\\shader\\" + std::to_string(shader);
    for (const auto &[key, value] : keys) {
        info += "\\" + key + "\\" + value;
    }
    return info + extraKeys;
}

}  // namespace terrainfiles
