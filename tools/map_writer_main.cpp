// dozive_mapwriter: writes a version-1 map from a text description, with the
// collision data and the render data (draw surfaces for the brush faces and
// patches, lightmaps and the light grid from the lights, fog volumes).
//
//   dozive_mapwriter DESCRIPTION OUTPUT
//
// One statement per line ('#' starts a comment):
//   shader NAME SURFACEFLAGS CONTENTS    a shader (the first one is number 0)
//   box X0 Y0 Z0 X1 Y1 Z1 [SHADER]       an axial box brush
//   cut NX NY NZ DIST                    cuts the last brush with another plane
//   patch W H SHADER X Y Z ...           a W x H control grid, row by row
//   model                                the following brushes and patches form a new inline model
//   area X0 Y0 Z0 X1 Y1 Z1               an area (and cluster) box
//   see A B                              cluster A sees cluster B (adds a visibility lump)
//   entities TEXT                        the entity text (the rest of the line; "\n" for line breaks)
//   face SIDE SHADER [SS ST [FS FT]]     side SIDE of the last brush (0..5: -x +x -y +y -z +z, then its
//                                        cuts) drawn with SHADER, SS x ST world units per texture repeat
//                                        (default 64 64), shifted by FS FT repeats; a nodraw shader
//                                        (surface flag 0x200000) leaves the side undrawn
//   light X Y Z INTENSITY R G B          a point light reaching INTENSITY units, fading linearly; colour
//                                        channels 0..1; it lights the faces (with shadows from solid
//                                        brushes) into lightmaps, the patches by vertex, and the light grid
//   fog SHADER X0 Y0 Z0 X1 Y1 Z1 [SIDE]  a fog volume box drawn with SHADER, seen through box side SIDE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/map_writer.h"

static int Fail(int line, const std::string &why) {
    std::cerr << "dozive_mapwriter: line " << line << ": " << why << "\n";
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: dozive_mapwriter DESCRIPTION OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "dozive_mapwriter: cannot read " << argv[1] << "\n";
        return 1;
    }
    mapDesc_t desc;
    std::vector<std::pair<int, int>> sees;
    mapModel_t *model = nullptr;
    std::string text;
    int lineNumber = 0;
    while (std::getline(in, text)) {
        ++lineNumber;
        const size_t hash = text.find('#');
        if (hash != std::string::npos) {
            text.erase(hash);
        }
        std::istringstream line(text);
        std::string word;
        if (!(line >> word)) {
            continue;
        }
        auto &brushes = model ? model->brushes : desc.brushes;
        auto &patches = model ? model->patches : desc.patches;
        if (word == "shader") {
            mapShader_t s;
            if (!(line >> s.name >> s.surfaceFlags >> s.contents)) {
                return Fail(lineNumber, "shader NAME SURFACEFLAGS CONTENTS");
            }
            desc.shaders.push_back(s);
        } else if (word == "box") {
            float v[6];
            int shader = 0;
            for (float &x : v) {
                if (!(line >> x)) {
                    return Fail(lineNumber, "box X0 Y0 Z0 X1 Y1 Z1 [SHADER]");
                }
            }
            line >> shader;
            brushes.push_back(MapBox(v[0], v[1], v[2], v[3], v[4], v[5], shader));
        } else if (word == "cut") {
            float n[4];
            if (brushes.empty() || !(line >> n[0] >> n[1] >> n[2] >> n[3])) {
                return Fail(lineNumber, "cut NX NY NZ DIST after a box");
            }
            brushes.back().planes.push_back(MapPlane(n[0], n[1], n[2], n[3]));
        } else if (word == "patch") {
            mapPatch_t p;
            if (!(line >> p.width >> p.height >> p.shader) || p.width < 1 || p.height < 1 ||
                p.width * p.height > 4096) {
                return Fail(lineNumber, "patch W H SHADER X Y Z ...");
            }
            for (int i = 0; i < p.width * p.height; ++i) {
                std::array<float, 3> pt;
                if (!(line >> pt[0] >> pt[1] >> pt[2])) {
                    return Fail(lineNumber, "patch needs W x H points");
                }
                p.points.push_back(pt);
            }
            patches.push_back(p);
        } else if (word == "model") {
            desc.models.emplace_back();
            model = &desc.models.back();
        } else if (word == "area") {
            mapArea_t a;
            if (!(line >> a.mins[0] >> a.mins[1] >> a.mins[2] >> a.maxs[0] >> a.maxs[1] >> a.maxs[2])) {
                return Fail(lineNumber, "area X0 Y0 Z0 X1 Y1 Z1");
            }
            desc.areas.push_back(a);
        } else if (word == "see") {
            int a, b;
            if (!(line >> a >> b) || a < 0 || b < 0) {
                return Fail(lineNumber, "see A B");
            }
            sees.emplace_back(a, b);
        } else if (word == "entities") {
            std::string rest;
            std::getline(line, rest);
            size_t at;
            while ((at = rest.find("\\n")) != std::string::npos) {
                rest.replace(at, 2, "\n");
            }
            desc.entities += rest.empty() ? rest : rest.substr(1);
        } else if (word == "face") {
            int side = 0, shader = 0;
            mapTexture_t texture;
            if (brushes.empty() || !(line >> side >> shader) || side < 0 ||
                size_t(side) >= brushes.back().planes.size()) {
                return Fail(lineNumber, "face SIDE SHADER [SS ST [FS FT]] after a box");
            }
            if (line >> texture.scale[0]) {
                if (!(line >> texture.scale[1]) || texture.scale[0] == 0 || texture.scale[1] == 0) {
                    return Fail(lineNumber, "face needs two non-zero scales");
                }
                if (line >> texture.shift[0] && !(line >> texture.shift[1])) {
                    return Fail(lineNumber, "face needs two shifts");
                }
            }
            mapBrush_t &brush = brushes.back();
            brush.sideShaders.resize(brush.planes.size(), brush.shader);
            brush.sideTextures.resize(brush.planes.size());
            brush.sideShaders[size_t(side)] = shader;
            brush.sideTextures[size_t(side)] = texture;
        } else if (word == "light") {
            mapLight_t light;
            if (!(line >> light.origin[0] >> light.origin[1] >> light.origin[2] >> light.intensity >>
                  light.colour[0] >> light.colour[1] >> light.colour[2]) ||
                light.intensity <= 0) {
                return Fail(lineNumber, "light X Y Z INTENSITY R G B");
            }
            desc.lights.push_back(light);
        } else if (word == "fog") {
            mapFog_t fog;
            if (!(line >> fog.shader >> fog.mins[0] >> fog.mins[1] >> fog.mins[2] >> fog.maxs[0] >> fog.maxs[1] >>
                  fog.maxs[2])) {
                return Fail(lineNumber, "fog SHADER X0 Y0 Z0 X1 Y1 Z1 [SIDE]");
            }
            if (line >> fog.visibleSide && (fog.visibleSide < -1 || fog.visibleSide > 5)) {
                return Fail(lineNumber, "fog SIDE is -1 or 0..5");
            }
            desc.fogs.push_back(fog);
        } else {
            return Fail(lineNumber, "unknown statement '" + word + "'");
        }
    }
    if (desc.shaders.empty()) {
        desc.shaders.push_back({"textures/common/solid", 0, 1});
    }
    if (!sees.empty()) {
        const size_t clusters = std::max<size_t>(desc.areas.size(), 1);
        desc.visibility.assign(clusters, std::vector<bool>(clusters, false));
        for (auto [a, b] : sees) {
            if (size_t(a) >= clusters || size_t(b) >= clusters) {
                std::cerr << "dozive_mapwriter: see names a cluster without an area\n";
                return 1;
            }
            desc.visibility[size_t(a)][size_t(b)] = true;
        }
    }
    for (const mapFog_t &fog : desc.fogs) {
        if (fog.shader < 0 || size_t(fog.shader) >= desc.shaders.size()) {
            std::cerr << "dozive_mapwriter: a fog names a shader that is not there\n";
            return 1;
        }
    }
    desc.renderData = true;
    const mapBuilt_t built = MapWrite(desc);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(built.bytes.data(), std::streamsize(built.bytes.size()));
    if (!out) {
        std::cerr << "dozive_mapwriter: cannot write " << argv[2] << "\n";
        return 1;
    }
    std::printf("%s: %zu bytes, %zu leafs\n", argv[2], built.bytes.size(), built.leafs.size());
    return 0;
}
