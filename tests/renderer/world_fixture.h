// The world loader over the shader registry and the recording driver: maps
// made with the map writer are written into the test's game folder and
// loaded as the main world or as instances.
#pragma once

#include "core/cvar.h"
#include "core/zone.h"
#include "renderer/model/tr_model.h"
#include "renderer/world/tr_world.h"
#include "tests/renderer/shader_fixture.h"
#include "tools/map_writer.h"

#include <cstring>
#include <string>

class WorldTest : public ShaderRegistryTest {
protected:
    void SetUp() override {
        ShaderRegistryTest::SetUp();
        Cvar_SetForced("r_lightmap", "0");
        Cvar_SetForced("r_singleShader", "0");
        Cvar_SetForced("r_mapOverBrightBits", "1");
        for (const char *name : {"floor", "wallx", "wally"}) {
            WriteImage(std::string("textures/base/") + name + ".tga", 8, 8, 180);
        }
        StartRegistry();
        R_InitModels();
        R_ClearWorld();
        tr.worldLoaded = false;
    }
    void TearDown() override {
        R_ClearWorld();
        tr.worldLoaded = false;
        tr.globalFog = tr.visionFog = nullptr;
        ShaderRegistryTest::TearDown();
    }
    // Writes a map into the game folder under `name`.
    void WriteMap(const std::string &name, const std::string &bytes) { dir.write("base/" + name, bytes); }
    // Loads bytes as the main world.
    worldMap_t &LoadMain(const std::string &bytes, const std::string &name = "maps/test.bsp") {
        WriteMap(name, bytes);
        RE_LoadMainWorld(name.c_str());
        return trWorld.mainWorld;
    }
    // The drop error a load of bytes raises, or "" when it loads.
    std::string LoadError(const std::string &bytes) {
        WriteMap("maps/bad.bsp", bytes);
        R_ClearWorld();
        tr.worldLoaded = false;
        try {
            RE_LoadMainWorld("maps/bad.bsp");
        } catch (const rendererError_t &e) {
            EXPECT_EQ(e.level, 1) << e.text;
            return e.text;
        }
        return "";
    }
    static gridSurface_t *Grid(const worldMap_t &w, int32_t i) {
        return *w.surfaces[i].data == SF_GRID ? reinterpret_cast<gridSurface_t *>(w.surfaces[i].data) : nullptr;
    }
    static faceSurface_t *Face(const worldMap_t &w, int32_t i) {
        return *w.surfaces[i].data == SF_FACE ? reinterpret_cast<faceSurface_t *>(w.surfaces[i].data) : nullptr;
    }
};

// A small room of the writer with render data: a floor, a ceiling and four
// walls of 16 units around (0..256, 0..256, 0..128); walls of x use shader 1,
// walls of y shader 2, floor and ceiling shader 0.
inline mapDesc_t WriterRoom() {
    mapDesc_t d;
    d.renderData = true;
    d.shaders = {{"textures/base/floor", 0, 1}, {"textures/base/wallx", 0, 1}, {"textures/base/wally", 0, 1}};
    d.brushes.push_back(MapBox(-16, -16, -16, 272, 272, 0, 0));
    d.brushes.push_back(MapBox(-16, -16, 128, 272, 272, 144, 0));
    d.brushes.push_back(MapBox(-16, -16, 0, 0, 272, 128, 1));
    d.brushes.push_back(MapBox(256, -16, 0, 272, 272, 128, 1));
    d.brushes.push_back(MapBox(0, -16, 0, 256, 0, 128, 2));
    d.brushes.push_back(MapBox(0, 256, 0, 256, 272, 128, 2));
    d.entities = "{ \"classname\" \"worldspawn\" }";
    return d;
}

// The writer room with a white light in the middle (and so a light grid).
inline mapDesc_t LitRoom() {
    mapDesc_t d = WriterRoom();
    d.lights.push_back({{128, 128, 100}, 400, {1, 1, 1}});
    return d;
}

// The map file's lumps.
enum { L_ENT = 0, L_PLANES = 2, L_NODES = 3, L_LEAFS = 4, L_LEAFSURF = 5, L_MODELS = 7, L_BRUSHES = 8,
       L_SIDES = 9, L_VERTS = 10, L_INDEXES = 11, L_FOGS = 12, L_SURFS = 13, L_LIGHTMAPS = 14, L_GRID = 15,
       L_VIS = 16, L_GRIDINDEX = 17 };

// One 72-byte fog record; brush -1 makes the global fog.
inline std::string FogRecord(const char *shader, int32_t brush, int32_t side) {
    std::string rec(72, '\0');
    memcpy(&rec[0], shader, strlen(shader));
    MapPutInt(rec, 64, brush);
    MapPutInt(rec, 68, side);
    return rec;
}

// Little-endian access to a map's bytes.
inline void PutFloatAt(std::string &bytes, size_t at, float v) {
    memcpy(&bytes[at], &v, 4);
}
inline float GetFloatAt(const std::string &bytes, size_t at) {
    float v;
    memcpy(&v, &bytes[at], 4);
    return v;
}

// The map with one lump's bytes replaced; the lumps are laid out again.
inline std::string ReplaceLump(const std::string &bytes, int lump, const std::string &data) {
    std::string lumps[MAP_LUMP_COUNT];
    for (int i = 0; i < MAP_LUMP_COUNT; ++i) {
        int32_t offset, length;
        MapLump(bytes, i, &offset, &length);
        lumps[i] = i == lump ? data : bytes.substr(size_t(offset), size_t(length));
    }
    std::string out = bytes.substr(0, 8);
    out.append(MAP_LUMP_COUNT * 8, '\0');
    for (int i = 0; i < MAP_LUMP_COUNT; ++i) {
        while (out.size() % 4) {
            out.push_back('\0');
        }
        MapPutInt(out, size_t(8 + 8 * i), int32_t(out.size()));
        MapPutInt(out, size_t(12 + 8 * i), int32_t(lumps[i].size()));
        out += lumps[i];
    }
    return out;
}

inline std::string LumpOf(const std::string &bytes, int lump) {
    int32_t offset, length;
    MapLump(bytes, lump, &offset, &length);
    return bytes.substr(size_t(offset), size_t(length));
}

// The byte position of record `index` of `size` bytes in a lump.
inline size_t RecordAt(const std::string &bytes, int lump, int32_t size, int32_t index) {
    int32_t offset, length;
    MapLump(bytes, lump, &offset, &length);
    return size_t(offset) + size_t(size) * size_t(index);
}
