// The renderer's map loader: reads the map file's lumps again after the
// collision model and builds the world record: shaders, lightmap images,
// planes, fogs, surfaces of every kind, the tree, inline models, the
// visibility rows, the world entity's settings and the light grid.
//
// Every lump is checked to lie inside the file and to hold whole records, and
// every number that indexes another lump is checked against it: a map that
// fails is a drop error, never a read outside the file.
//
// [SECTION] state
// [SECTION] colours
// [SECTION] lumps
// [SECTION] shaders and lightmaps
// [SECTION] fogs
// [SECTION] surfaces
// [SECTION] tree, models and visibility
// [SECTION] entity and light grid
// [SECTION] loading
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "renderer/image/tr_image.h"
#include "renderer/model/tr_model.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"
#include "renderer/world/tr_world.h"
#include "world/cm_public.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// [SECTION] state

worldGlobals_t trWorld;

namespace {

// Registers the cvar with no flags and a 0 to 0 range. The returned record is read through its
// integer field, so a caller that keeps the pointer still sees later changes of the value.
consoleVar_t *WorldCvar(const char *name, const char *defaultText) {
    return ri.Cvar_Get(name, defaultText, 0, 0, 0);
}

// The shared record of surfaces that are never drawn.
int32_t skipSurface = SF_SKIP;

// Each value is a position in the directory of offset and length pairs that follows the first 8
// bytes of the file, so the numbers are part of the file format. MAP_LUMPS sizes that directory
// and must cover the highest number used here.
enum mapLump_t {
    LUMP_ENTITIES = 0,
    LUMP_SHADERS = 1,
    LUMP_PLANES = 2,
    LUMP_NODES = 3,
    LUMP_LEAFS = 4,
    LUMP_LEAFSURFACES = 5,
    LUMP_MODELS = 7,
    LUMP_BRUSHES = 8,
    LUMP_BRUSHSIDES = 9,
    LUMP_DRAWVERTS = 10,
    LUMP_DRAWINDEXES = 11,
    LUMP_FOGS = 12,
    LUMP_SURFACES = 13,
    LUMP_LIGHTMAPS = 14,
    LUMP_LIGHTGRID = 15,
    LUMP_VISIBILITY = 16,
    LUMP_LIGHTARRAY = 17,
    MAP_LUMPS = 18,
};
// With 18 lumps this is 8 + 8 * 18 = 152 bytes. RE_LoadWorldMap refuses a shorter file, which is
// what lets Lump read any directory entry without a check of its own.
constexpr int32_t MAP_HEADER_BYTES = 8 + 8 * MAP_LUMPS;
constexpr int32_t MAP_VERSION = 1;
constexpr int32_t LIGHTMAP_BYTES = WORLD_LIGHTMAP_SIZE * WORLD_LIGHTMAP_SIZE * 3;

// File records (all fields little-endian 32-bit).
struct fileNode_t {
    int32_t plane;
    // Zero or more is a node number, and a negative value names leaf -1 - child: -1 is leaf 0, -2
    // is leaf 1. R_ReadNodesAndLeaves turns both forms into pointers.
    int32_t children[2];
    int32_t mins[3];
    int32_t maxs[3];
};
struct fileLeaf_t {
    int32_t cluster;
    int32_t area;
    int32_t mins[3];
    int32_t maxs[3];
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
};
struct fileModel_t {
    float mins[3];
    float maxs[3];
    int32_t firstSurface;
    int32_t numSurfaces;
    int32_t firstBrush;
    int32_t numBrushes;
};
struct fileBrush_t {
    int32_t firstSide;
    int32_t numSides;
    int32_t shader;
};
struct fileBrushSide_t {
    int32_t plane;
    int32_t shader;
    int32_t drawSurface;
};
struct fileFog_t {
    char shader[64];
    // A brush number of -1 marks the fog that fills the whole map and has no brush behind it.
    int32_t brush;
    int32_t visibleSide;
};
struct fileSurface_t {
    int32_t shader;
    int32_t fog;
    int32_t kind;
    int32_t firstVert;
    int32_t numVerts;
    int32_t firstIndex;
    int32_t numIndexes;
    uint8_t lightmapStyles[4];
    uint8_t vertexStyles[4];
    // Values from 0 up count the map's own lightmaps and are moved by startLightmapIndex during
    // the load. Negative values are markers and pass through unchanged.
    int32_t lightmapNum[4];
    int32_t lightmapX[4];
    int32_t lightmapY[4];
    int32_t lightmapWidth;
    int32_t lightmapHeight;
    // The meaning of the lightmap origin and vectors depends on the surface kind: faces take their
    // plane normal from the third vector, patches read two bounds corners from the first two, and
    // flares keep their origin, colour and normal here.
    float lightmapOrigin[3];
    float lightmapVecs[3][3];
    int32_t patchWidth;
    int32_t patchHeight;
};
// Records are copied straight out of the file by these sizes, so a field added or widened here
// would shift every record after the first. The assertion stops such a change at build time.
static_assert(sizeof(fileNode_t) == 36 && sizeof(fileLeaf_t) == 48 && sizeof(fileModel_t) == 40 &&
                  sizeof(fileBrush_t) == 12 && sizeof(fileBrushSide_t) == 12 && sizeof(fileFog_t) == 72 &&
                  sizeof(fileSurface_t) == 148,
              "map file records");

// One lump of the file being read: records are copied out with memcpy, since
// a lump's offset need not be aligned.
struct lumpView_t {
    const uint8_t *data = nullptr;
    int32_t length = 0;
    int32_t count = 0;  // whole records
    template <typename T>
    T Record(int32_t i) const {
        // The index is not checked here: the caller must keep it below count, and T must have the
        // size that was passed to Lump, since count was worked out from that size.
        T out;
        memcpy(&out, data + size_t(i) * sizeof(T), sizeof(T));
        return out;
    }
};

// What one load works with.
struct mapLoad_t {
    // The world being filled must have its name set before any reader runs, because the error
    // messages print it. An instance number of 0 means the main world, and other values mean a map
    // placed inside it.
    worldMap_t *world;
    int32_t instance;
    const uint8_t *file;
    int32_t fileLength;
    int32_t numLightmaps;
    // Counts the fogs in the file without the empty slot 0 or any added record, so it is the right
    // limit for the fog numbers stored in surfaces.
    int32_t numFogRecords;
    // Zone blocks made during the load, freed when the load fails.
    void *faceBlock;
};

[[noreturn]] void MapError(const mapLoad_t &load, const char *what) {
    // Control does not come back from here, so the readers can use a value right after its check.
    // The error travels through the catch block of RE_LoadWorldMap, which frees the zone blocks of
    // the unfinished load.
    R_Error(ERR_DROP, "LoadMap: %s in %s", what, load.world->name);
}

lumpView_t Lump(const mapLoad_t &load, int lump, int32_t recordSize) {
    int32_t entry[2];
    memcpy(entry, load.file + 8 + 8 * lump, 8);
    // The sum is taken in 64 bits, so a large offset and length cannot wrap round to a small
    // number and pass the test. Lumps read as plain bytes use a record size of 1, which makes the
    // remainder test pass for every length.
    const int64_t offset = entry[0], length = entry[1];
    if (offset < 0 || length < 0 || offset + length > int64_t(load.fileLength) || length % recordSize != 0) {
        R_Error(ERR_DROP, "LoadMap: funny lump size in %s", load.world->name);
    }
    lumpView_t view;
    view.data = load.file + offset;
    view.length = int32_t(length);
    view.count = int32_t(length / recordSize);
    return view;
}

// True when first .. first + count - 1 lies within 0 .. total - 1.
bool RangeInside(int64_t first, int64_t count, int64_t total) {
    // The arguments are 64-bit so that first + count cannot overflow for 32-bit file values. An
    // empty range is accepted even when first equals total.
    return first >= 0 && count >= 0 && first + count <= total;
}

template <typename T>
T *HunkArray(int64_t count) {
    // The multiplication is done in 64 bits and compared with INT32_MAX because the hunk takes a
    // 32-bit size.
    const int64_t bytes = count * int64_t(sizeof(T));
    if (bytes > INT32_MAX) {
        R_Error(ERR_DROP, "LoadMap: a lump is too large");
    }
    // An empty lump still asks for one byte, so the hunk is not called with a size of zero.
    return static_cast<T *>(ri.Hunk_Alloc(int32_t(bytes > 0 ? bytes : 1), h_low));
}

}  // namespace

// [SECTION] colours

void R_ShiftLightColour(const uint8_t in[4], uint8_t out[4]) {
    // Called for every lightmap texel: the cvar is looked up once.
    static consoleVar_t *mapOverBrightBits = WorldCvar("r_mapOverBrightBits", "1");
    // Without hardware overbright bits, or when both settings agree, the colour is copied
    // unchanged. The map's own bits matter only when the two differ.
    const int32_t overbright = trImages.overbrightBits;
    const int32_t mapBits = mapOverBrightBits->integer;
    if (overbright == 0 || mapBits == overbright) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = in[3];
        return;
    }
    // A positive shift brightens. With 2 map bits and 1 overbright bit the shift is 1, so (200,
    // 100, 50) becomes (400, 200, 100) before the limit below is applied.
    const int32_t shift = mapBits - overbright;
    // The channels are held in locals before anything is written, so in and out may be the same
    // array. R_BuildPatch relies on this when it shifts its vertex colours in place.
    int32_t r = in[0], g = in[1], b = in[2];
    if (shift > 0) {
        r <<= shift;
        g <<= shift;
        b <<= shift;
    } else {
        // Fewer map bits than the hardware's: the colours darken.
        r >>= -shift;
        g >>= -shift;
        b >>= -shift;
    }
    // The combined bits exceed 255 exactly when at least one channel does. All three are then
    // scaled by the largest, which keeps the hue where a plain clamp would wash it out: (400, 200,
    // 100) becomes (255, 127, 63).
    if ((r | g | b) > 255) {
        const int32_t largest = std::max(r, std::max(g, b));
        r = r * 255 / largest;
        g = g * 255 / largest;
        b = b * 255 / largest;
    }
    out[0] = uint8_t(r);
    out[1] = uint8_t(g);
    out[2] = uint8_t(b);
    out[3] = in[3];
}

void R_ShiftLightColour3(uint8_t rgb[3]) {
    // The alpha of 255 merely fills the four-byte form that R_ShiftLightColour expects and is not
    // copied back.
    uint8_t in[4] = {rgb[0], rgb[1], rgb[2], 255}, out[4];
    R_ShiftLightColour(in, out);
    memcpy(rgb, out, 3);
}

void R_HsvToRgb(float hue, float saturation, float value, float rgb[3]) {
    // The hue runs from 0 to 1 over five sectors, not six, so the scale ends at magenta instead of
    // closing the circle back to red. Hue 0.5 gives h = 2.5, which is sector 2 with f = 0.5.
    const float h = hue * 5.0f;
    const int sector = int(h);
    const float f = h - float(sector);
    const float p = value * (1 - saturation);
    const float q = value * (1 - saturation * f);
    const float t = value * (1 - saturation * (1 - f));
    switch (sector) {
    case 0:
        rgb[0] = value, rgb[1] = t, rgb[2] = p;
        break;
    case 1:
        rgb[0] = q, rgb[1] = value, rgb[2] = p;
        break;
    case 2:
        rgb[0] = p, rgb[1] = value, rgb[2] = t;
        break;
    case 3:
        rgb[0] = p, rgb[1] = q, rgb[2] = value;
        break;
    case 4:
        rgb[0] = t, rgb[1] = p, rgb[2] = value;
        break;
    default:
        // Hue 1 lands here with h = 5 and f = 0, so q equals value. At full saturation the result
        // is (value, 0, value).
        rgb[0] = value, rgb[1] = p, rgb[2] = q;
        break;
    }
}

// [SECTION] shaders and lightmaps

int32_t R_GetShaderByNum(int32_t number, const worldMap_t *world) {
    // A bad number gives a warning and handle 0, unlike ShaderForShaderNum, which drops the map
    // load. The missing world is tested first because the range test reads it.
    if (!world || number < 0 || number >= world->numShaders) {
        R_Printf(PRINT_ALL, "Warning: Bad index for R_GetShaderByNum - %i", number);
        return 0;
    }
    return RE_RegisterShaderByName(world->shaders[number].name);
}

renderShader_t *ShaderForShaderNum(int32_t shaderNum, const int32_t lightmapIndexes[4],
                                   const uint8_t lightmapStyles[4], const uint8_t vertexStyles[4],
                                   const worldMap_t *world) {
    // R_ReadWorldSurfaces has already checked this number for its own surfaces. The test here
    // keeps the array access in range for any other caller.
    if (shaderNum < 0 || shaderNum >= world->numShaders) {
        R_Error(ERR_DROP, "ShaderForShaderNum: bad num %i", shaderNum);
    }
    const int32_t *indexes = lightmapIndexes;
    const uint8_t *styles = lightmapStyles;
    // With vertex lighting switched on, the surface's lightmaps are ignored and both the indexes
    // and the styles change together. A lightmap index paired with vertex styles would ask for a
    // different shader.
    if (r_vertexLight->integer) {
        indexes = lightmapsVertex;
        styles = vertexStyles;
    } else if (lightmapIndexes[0] == LIGHTMAP_BY_VERTEX) {
        // The surface is itself marked as lit by vertex, so its own indexes stay and just the
        // styles are exchanged.
        styles = vertexStyles;
    }
    renderShader_t *shader = R_FindOrLoadShader(world->shaders[shaderNum].name, indexes, styles, 1);
    // A shader that could not be given its own definition is replaced by the one shared default
    // record, so surfaces can be compared and sorted against a single pointer.
    if (shader->defaultShader) {
        return trShaders.defaultShader;
    }
    return shader;
}

namespace {

void R_ReadLightmaps(mapLoad_t &load) {
    // Fills the map's range of the shared lightmap table. It must run before R_ReadWorldSurfaces,
    // which adds startLightmapIndex to the lightmap numbers in the surfaces.
    const lumpView_t lump = Lump(load, LUMP_LIGHTMAPS, 1);
    worldMap_t &w = *load.world;
    // The division drops an incomplete lightmap at the end of the lump, since the lump was opened
    // with a record size of 1 and its length was not checked against LIGHTMAP_BYTES.
    load.numLightmaps = lump.length / LIGHTMAP_BYTES;
    w.numLightmaps = load.numLightmaps;
    // The main world restarts the numbering and an instance appends to it. If the main world has
    // 10 lightmaps, the first instance starts at 10 and its own lightmap 2 sits in slot 12.
    if (load.instance == 0) {
        trWorld.lightmapCount = 0;
    }
    w.startLightmapIndex = trWorld.lightmapCount;
    if (load.numLightmaps == 0) {
        return;
    }
    if (trWorld.lightmapCount + load.numLightmaps > MAX_WORLD_LIGHTMAPS) {
        MapError(load, "too many lightmaps");
    }
    // The wait stands before the table's count and the shared lightmap pointers are changed, so it
    // has to stay ahead of these assignments.
    R_WaitRenderThread();
    trWorld.lightmapCount += load.numLightmaps;
    worldLightmaps = trWorld.lightmaps;
    worldLightmapCount = trWorld.lightmapCount;
    // No images are made in these modes, but the count has already moved on, so the next instance
    // still gets a start index that does not overlap this one.
    if (r_vertexLight->integer || glConfig.hardwareKind == GLHW_PERMEDIA2) {
        return;
    }
    const int32_t falseColour = WorldCvar("r_lightmap", "0")->integer == 2;
    char stem[64];
    Util_StripExtensionCopy(w.name, stem);
    // One four-byte-per-pixel buffer is refilled for each lightmap, while the file stores three
    // bytes per pixel.
    std::vector<uint8_t> pixels(size_t(WORLD_LIGHTMAP_SIZE) * WORLD_LIGHTMAP_SIZE * 4);
    float brightest = 0;
    for (int32_t i = 0; i < load.numLightmaps; ++i) {
        const uint8_t *source = lump.data + size_t(i) * LIGHTMAP_BYTES;
        for (int32_t p = 0; p < WORLD_LIGHTMAP_SIZE * WORLD_LIGHTMAP_SIZE; ++p) {
            const uint8_t *rgb = source + 3 * p;
            uint8_t *out = &pixels[size_t(p) * 4];
            if (falseColour) {
                // The weights add up to 1.078, so bright pixels can pass 255 and are held at 1. A
                // grey of 100 gives 107.8, an intensity of about 0.42.
                float intensity = 0.33f * rgb[0] + 0.685f * rgb[1] + 0.063f * rgb[2];
                intensity = intensity > 255 ? 1.0f : intensity / 255.0f;
                brightest = std::max(brightest, intensity);
                float colour[3];
                // The intensity is used as the hue, so a black texel shows as red (127, 0, 0) and
                // a full one as magenta (127, 0, 127).
                R_HsvToRgb(intensity, 1.0f, 0.5f, colour);
                for (int c = 0; c < 3; ++c) {
                    out[c] = uint8_t(colour[c] * 255);
                }
                out[3] = 255;
            } else {
                const uint8_t in[4] = {rgb[0], rgb[1], rgb[2], 255};
                R_ShiftLightColour(in, out);
            }
        }
        char name[MAX_IMAGE_NAME];
        // The number in the name is the map's own and not the table slot. Lightmaps of different
        // maps are told apart by the stem.
        Com_sprintf(name, sizeof(name), "*%s/lightmap%d", stem, i);
        trWorld.lightmaps[w.startLightmapIndex + i] = R_CreateImage(
            name, pixels.data(), WORLD_LIGHTMAP_SIZE, WORLD_LIGHTMAP_SIZE, 0, 0, 1, GL_CLAMP);
    }
    if (falseColour) {
        R_Printf(PRINT_ALL, "Brightest lightmap value: %d\n", int(brightest * 255));
    }
}

void R_ReadShaders(mapLoad_t &load) {
    const lumpView_t lump = Lump(load, LUMP_SHADERS, sizeof(worldShaderRecord_t));
    worldMap_t &w = *load.world;
    w.numShaders = lump.count;
    w.shaders = HunkArray<worldShaderRecord_t>(lump.count);
    memcpy(w.shaders, lump.data, size_t(lump.length));
    for (int32_t i = 0; i < w.numShaders; ++i) {
        // The file may fill the whole name field without a terminator. Forcing one costs such a
        // name its last character but keeps later string calls inside the record.
        w.shaders[i].name[sizeof(w.shaders[i].name) - 1] = '\0';
    }
}

void R_ReadPlanes(mapLoad_t &load) {
    // A plane record is four floats, the normal and then the distance. Type and sign bits are not
    // in the file and are worked out from the normal. Fogs and tree nodes check their plane
    // numbers against numPlanes, so this runs before both.
    const lumpView_t lump = Lump(load, LUMP_PLANES, 16);
    worldMap_t &w = *load.world;
    w.numPlanes = lump.count;
    w.planes = HunkArray<worldPlane_t>(lump.count);
    for (int32_t i = 0; i < lump.count; ++i) {
        float record[4];
        memcpy(record, lump.data + 16 * size_t(i), 16);
        worldPlane_t &p = w.planes[i];
        Util_VectorSet(p.normal, record[0], record[1], record[2]);
        p.dist = record[3];
        p.type = Util_PlaneTypeForNormal(p.normal);
        p.signBits = Util_SignBitsForNormal(p.normal);
    }
}

// [SECTION] fogs

void R_ReadWorldFogs(mapLoad_t &load) {
    // Slot 0 of the fog table stands for no fog, so file fog i goes to slot i + 1. The planes must
    // be loaded already, because the bounds and the visible surface of a fog are taken from them.
    const lumpView_t fogLump = Lump(load, LUMP_FOGS, sizeof(fileFog_t));
    const lumpView_t brushLump = Lump(load, LUMP_BRUSHES, sizeof(fileBrush_t));
    const lumpView_t sideLump = Lump(load, LUMP_BRUSHSIDES, sizeof(fileBrushSide_t));
    worldMap_t &w = *load.world;
    const int32_t count = fogLump.count;
    if (count > MAX_WORLD_FOGS) {
        MapError(load, "too many fogs");
    }
    load.numFogRecords = count;
    w.numFogs = count + 1;
    // There is room for slot 0, the file's fogs and one extra record. With 3 fogs, slots 1 to 3
    // hold them and slot 4 is the extra one: the vision fog in the main world, or a copy of the
    // main world's global fog in an instance.
    w.fogs = HunkArray<worldFog_t>(count + 2);
    w.globalFog = -1;

    const worldMap_t &main = trWorld.mainWorld;
    // An instance carries no global fog of its own, so it takes a copy of the main world's. This
    // needs the main world to be loaded first.
    if (load.instance != 0 && main.globalFog > 0 && main.fogs) {
        w.fogs[count + 1] = main.fogs[main.globalFog];
        w.globalFog = count + 1;
        ++w.numFogs;
    }
    // A main world without fogs leaves here before the vision record is filled. RE_LoadWorldMap
    // matches this by setting the vision fog only when numFogs is above 1.
    if (count == 0) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const fileFog_t record = fogLump.Record<fileFog_t>(i);
        worldFog_t &fog = w.fogs[i + 1];
        fog.brushNumber = record.brush;
        int32_t firstSide = 0, numSides = 0;
        if (record.brush == -1) {
            if (load.instance != 0) {
                R_Error(ERR_DROP, "LoadMap: global fog not allowed in bsp instances - %s", w.name);
            }
            for (int k = 0; k < 3; ++k) {
                fog.bounds[0][k] = -65536;
                fog.bounds[1][k] = 65536;
            }
            // If a file has several global fogs, the last one read is the one remembered.
            w.globalFog = i + 1;
        } else {
            if (record.brush < 0 || record.brush >= brushLump.count) {
                R_Error(ERR_DROP, "fog brushNumber out of range");
            }
            const fileBrush_t brush = brushLump.Record<fileBrush_t>(record.brush);
            firstSide = brush.firstSide;
            numSides = brush.numSides;
            // Six sides are read from firstSide on, so the first of them may be at most the sixth
            // from the end. With fewer than six sides in the lump the limit is negative and every
            // brush is refused.
            if (firstSide < 0 || firstSide > sideLump.count - 6) {
                R_Error(ERR_DROP, "fog brush sideNumber out of range");
            }
            for (int s = 0; s < 6; ++s) {
                const fileBrushSide_t side = sideLump.Record<fileBrushSide_t>(firstSide + s);
                if (side.plane < 0 || side.plane >= w.numPlanes) {
                    MapError(load, "bad fog brush plane");
                }
                const float dist = w.planes[side.plane].dist;
                // The first six sides come as minimum and maximum for x, then y, then z: the low
                // bit of s chooses the end and the rest the axis. A minimum side faces down its
                // axis, so its distance has the opposite sign: a distance of 128 on side 0 means a
                // minimum x of -128.
                fog.bounds[s & 1][s >> 1] = (s & 1) ? dist : -dist;
            }
        }
        // The extra byte takes the terminator, since a name in the file may use its whole field.
        char shaderName[sizeof(record.shader) + 1];
        memcpy(shaderName, record.shader, sizeof(record.shader));
        shaderName[sizeof(record.shader)] = '\0';
        static const int32_t fogLightmaps[4] = {LIGHTMAP_NONE, 0, 0, 0};
        static const uint8_t fogStyles[4] = {0, 255, 255, 255};
        const renderShader_t *shader = R_FindOrLoadShader(shaderName, fogLightmaps, fogStyles, 1);
        for (int c = 0; c < 3; ++c) {
            fog.colour[c] = shader->fogColor[c];
        }
        fog.depthForOpaque = shader->fogDepthForOpaque;
        fog.colourInt = Util_PackColorRGBA(fog.colour[0], fog.colour[1], fog.colour[2], 1.0f);
        // Limiting the depth to at least 1 keeps the division finite. A depth of 500 gives 1 /
        // 4000, and any depth below 1 gives 1 / 8.
        fog.tcScale = 1.0f / (8.0f * std::max(fog.depthForOpaque, 1.0f));
        if (record.visibleSide == -1) {
            fog.hasSurface = 0;
        } else {
            // The side must be one of the fog brush's own.
            const int64_t sideNumber = int64_t(firstSide) + record.visibleSide;
            // A global fog has no brush and so can have no visible side. The test of sideNumber is
            // needed as well, because numSides comes from the file and may reach past the side
            // lump.
            if (record.brush == -1 || record.visibleSide < 0 || record.visibleSide >= numSides ||
                sideNumber >= sideLump.count) {
                MapError(load, "bad fog visible side");
            }
            const fileBrushSide_t side = sideLump.Record<fileBrushSide_t>(int32_t(sideNumber));
            if (side.plane < 0 || side.plane >= w.numPlanes) {
                MapError(load, "bad fog brush plane");
            }
            const worldPlane_t &plane = w.planes[side.plane];
            fog.hasSurface = 1;
            for (int k = 0; k < 3; ++k) {
                // Normal and distance are negated together, so the stored plane is the same plane
                // facing the other way.
                fog.surface[k] = -plane.normal[k];
            }
            fog.surface[3] = -plane.dist;
        }
    }
    if (load.instance == 0) {
        // The record past the last one: the fog every surface takes in the
        // vision mode that asks for it.
        worldFog_t &vision = w.fogs[w.numFogs];
        // This record lies at index numFogs and so outside the counted fogs: loops over the table
        // do not meet it, and it is reached through tr.visionFog.
        vision = worldFog_t{};
        vision.brushNumber = -1;
        for (int k = 0; k < 3; ++k) {
            vision.bounds[0][k] = -65536;
            vision.bounds[1][k] = 65536;
        }
    }
}

// [SECTION] surfaces

void CopyShiftedColours(const mapVertex_t &from, uint8_t out[4][4]) {
    // A vertex has four colours, one for each light style slot. The source and the target may be
    // the same vertex, as in R_BuildPatch.
    for (int s = 0; s < 4; ++s) {
        R_ShiftLightColour(from.colour[s], out[s]);
    }
}

void BoundsClear(float bounds[2][3]) {
    Util_BoundsReset(bounds[0], bounds[1]);
}

int32_t *R_BuildFace(mapLoad_t &load, const fileSurface_t &in, const mapVertex_t *verts, const int32_t *indexes,
                     uint8_t *&cursor, const uint8_t *blockEnd, renderShader_t *&shader) {
    // Builds one face inside the shared face block and moves cursor past it. A face with too many
    // points is not refused: it is cut to its first MAX_FACE_POINTS and drawn with the default
    // shader, which is written back through the shader reference.
    int32_t numPoints = in.numVerts;
    if (numPoints > MAX_FACE_POINTS) {
        R_Printf(PRINT_WARNING, "WARNING: MAX_FACE_POINTS exceeded: %i\n", numPoints);
        numPoints = MAX_FACE_POINTS;
        shader = trShaders.defaultShader;
    }
    for (int32_t i = 0; i < in.numIndexes; ++i) {
        // The indexes are tested against the file's vertex count before any are dropped, so a bad
        // index in a shortened face is still an error.
        if (indexes[i] < 0 || indexes[i] >= in.numVerts) {
            MapError(load, "bad face index");
        }
    }
    // A face cut to its first points keeps the triangles that stay on them.
    std::vector<int32_t> kept;
    kept.reserve(size_t(in.numIndexes));
    // Indexes are taken three at a time, so an incomplete triangle at the end is left out: 7
    // indexes keep 6.
    for (int32_t i = 0; i + 2 < in.numIndexes; i += 3) {
        if (indexes[i] < numPoints && indexes[i + 1] < numPoints && indexes[i + 2] < numPoints) {
            kept.insert(kept.end(), indexes + i, indexes + i + 3);
        }
    }
    if (numPoints == in.numVerts && in.numIndexes % 3 == 0) {
        kept.assign(indexes, indexes + in.numIndexes);
    }
    const int32_t numIndices = int32_t(kept.size());
    const size_t bytes = R_FaceBytes(numPoints, numIndices);
    // The block was sized from the same point limit and from the uncut index count, so a face
    // needs at most what was set aside for it. Reaching this error means that the two calculations
    // no longer agree.
    if (cursor + bytes > blockEnd) {
        R_Error(ERR_FATAL, "R_BuildFace: the face block is too small");
    }
    faceSurface_t *face = reinterpret_cast<faceSurface_t *>(cursor);
    cursor += bytes;
    // The block was requested without zero fill. Clearing it here also sets the fourth float of
    // each point, which the loop below does not write.
    memset(face, 0, bytes);
    face->surfaceType = SF_FACE;
    face->numPoints = numPoints;
    face->numIndices = numIndices;
    // The header takes 64 bytes and each point 72: 16 for the position, 8 for the texture
    // coordinates, 16 for four colours and 32 for four lightmap pairs. The sum is rounded up to
    // 32, so 5 points give 64 + 360 = 424 and the indexes start at 448. R_FaceBytes must follow
    // the same layout.
    face->ofsIndices = int32_t((64 + 72 * size_t(numPoints) + 31) & ~size_t(31));
    BoundsClear(face->bounds);
    float(*points)[4] = R_FacePoints(face);
    float(*st)[2] = R_FaceTexCoords(face);
    for (int32_t i = 0; i < numPoints; ++i) {
        const mapVertex_t &v = verts[i];
        for (int k = 0; k < 3; ++k) {
            points[i][k] = v.xyz[k];
        }
        Util_BoundsExtend(v.xyz, face->bounds[0], face->bounds[1]);
        for (int s = 0; s < 4; ++s) {
            R_ShiftLightColour(v.colour[s], R_FaceColours(face, s)[i]);
            R_FaceLightmapCoords(face, s)[i][0] = v.lightmap[s][0];
            R_FaceLightmapCoords(face, s)[i][1] = v.lightmap[s][1];
        }
        st[i][0] = v.st[0];
        st[i][1] = v.st[1];
    }
    if (numIndices > 0) {
        memcpy(R_FaceIndexes(face), kept.data(), sizeof(int32_t) * size_t(numIndices));
    }
    Util_VectorAssign(in.lightmapVecs[2], face->plane.normal);
    // The distance is taken from the first point, as the file stores only a normal for the face. A
    // face without points gets 0, since there is no point to read.
    face->plane.dist = numPoints > 0 ? Util_VectorDot(points[0], face->plane.normal) : 0.0f;
    face->plane.type = Util_PlaneTypeForNormal(face->plane.normal);
    face->plane.signBits = Util_SignBitsForNormal(face->plane.normal);
    return R_SurfaceData(face);
}

int32_t *R_BuildTriangleSoup(mapLoad_t &load, const fileSurface_t &in, const mapVertex_t *verts,
                             const int32_t *indexes) {
    // Header, vertexes and indexes share a single hunk block in that order, so the two pointers
    // set below stay valid as long as the block does.
    const size_t bytes = sizeof(triangleSoupSurface_t) + sizeof(mapVertex_t) * size_t(in.numVerts) +
                         sizeof(int32_t) * size_t(in.numIndexes);
    if (bytes > size_t(INT32_MAX)) {
        MapError(load, "triangle surface too large");
    }
    auto *soup = static_cast<triangleSoupSurface_t *>(ri.Hunk_Alloc(int32_t(bytes), h_low));
    soup->surfaceType = SF_TRIANGLES;
    soup->numVerts = in.numVerts;
    soup->indexCount = in.numIndexes;
    soup->verts = reinterpret_cast<mapVertex_t *>(soup + 1);
    soup->indexes = reinterpret_cast<int32_t *>(soup->verts + in.numVerts);
    BoundsClear(soup->bounds);
    for (int32_t i = 0; i < in.numVerts; ++i) {
        // The whole vertex is copied first and its colours are then overwritten with the shifted
        // ones.
        soup->verts[i] = verts[i];
        CopyShiftedColours(verts[i], soup->verts[i].colour);
        Util_BoundsExtend(verts[i].xyz, soup->bounds[0], soup->bounds[1]);
    }
    for (int32_t i = 0; i < in.numIndexes; ++i) {
        if (indexes[i] < 0 || indexes[i] >= in.numVerts) {
            R_Error(ERR_DROP, "Bad index in triangle surface");
        }
        soup->indexes[i] = indexes[i];
    }
    return R_SurfaceData(soup);
}

int32_t *R_BuildFlare(const fileSurface_t &in) {
    auto *flare = static_cast<flareSurface_t *>(ri.Hunk_Alloc(sizeof(flareSurface_t), h_low));
    flare->surfaceType = SF_FLARE;
    Util_VectorAssign(in.lightmapOrigin, flare->origin);
    Util_VectorAssign(in.lightmapVecs[0], flare->colour);
    Util_VectorAssign(in.lightmapVecs[2], flare->normal);
    return R_SurfaceData(flare);
}

bool PatchSizeAllowed(int32_t width, int32_t height) {
    // Both sides must be odd because a patch is made of 3 by 3 pieces that share their edge rows:
    // 3, 5 and 7 are possible widths, 4 is not.
    return width >= 3 && height >= 3 && width <= MAX_PATCH_POINTS_SIDE && height <= MAX_PATCH_POINTS_SIDE &&
           (width & 1) && (height & 1);
}

int32_t *R_BuildPatch(mapLoad_t &load, int32_t surfaceNum, const fileSurface_t &in, const mapVertex_t *verts) {
    // A patch of the wrong size costs just this surface and not the map: it is reported and takes
    // the shared skip record. The product is formed in 64 bits, so that it cannot overflow before
    // it is compared with numVerts.
    if (!PatchSizeAllowed(in.patchWidth, in.patchHeight) ||
        int64_t(in.patchWidth) * in.patchHeight != in.numVerts) {
        R_Printf(PRINT_WARNING, "WARNING: patch surface %i in %s has a bad size %i x %i\n", surfaceNum,
                 load.world->name, in.patchWidth, in.patchHeight);
        return &skipSurface;
    }
    std::vector<mapVertex_t> points(verts, verts + in.numVerts);
    for (mapVertex_t &p : points) {
        CopyShiftedColours(p, p.colour);
    }
    // The grid lives in the zone until R_MoveGridsToHunk runs at the end of R_ReadWorldSurfaces.
    // Until then a failed load frees it by its tag.
    gridSurface_t *grid = R_PatchToGrid(in.patchWidth, in.patchHeight, points.data());
    float centre[3];
    for (int k = 0; k < 3; ++k) {
        // The first two lightmap vectors hold opposite corners of the patch's bounds. The centre
        // is their midpoint and the radius half the diagonal: corners at x = 0 and x = 64 give a
        // centre of 32 and a radius of 32.
        centre[k] = (in.lightmapVecs[0][k] + in.lightmapVecs[1][k]) * 0.5f;
    }
    Util_VectorAssign(centre, grid->lodOrigin);
    grid->lodRadius = Util_VectorDistance(centre, in.lightmapVecs[0]);
    return R_SurfaceData(grid);
}

void R_ReadWorldSurfaces(mapLoad_t &load) {
    // Works in two passes. The first checks every record and adds up the space for faces, the
    // second builds the surfaces, so the face block can be allocated once at its full size.
    const lumpView_t surfLump = Lump(load, LUMP_SURFACES, sizeof(fileSurface_t));
    const lumpView_t vertLump = Lump(load, LUMP_DRAWVERTS, sizeof(mapVertex_t));
    const lumpView_t indexLump = Lump(load, LUMP_DRAWINDEXES, 4);
    worldMap_t &w = *load.world;
    const int32_t count = surfLump.count;
    w.numSurfaces = count;
    w.surfaces = HunkArray<worldSurface_t>(count);

    // Every cross-lump number first, so that nothing below reads past a lump.
    std::vector<fileSurface_t> records(size_t(std::max(count, 0)));
    size_t faceBytes = 64;
    for (int32_t i = 0; i < count; ++i) {
        fileSurface_t &s = records[size_t(i)];
        s = surfLump.Record<fileSurface_t>(i);
        if (!RangeInside(s.firstVert, s.numVerts, vertLump.count)) {
            MapError(load, "bad surface vertexes");
        }
        if (!RangeInside(s.firstIndex, s.numIndexes, indexLump.count)) {
            MapError(load, "bad surface indexes");
        }
        if (s.fog < -1 || s.fog >= load.numFogRecords) {
            MapError(load, "bad surface fog");
        }
        for (int k = 0; k < 4; ++k) {
            if (s.lightmapNum[k] < LIGHTMAP_2D) {
                MapError(load, "bad surface lightmap");
            }
        }
        if (s.shader < 0 || s.shader >= w.numShaders) {
            R_Error(ERR_DROP, "ShaderForShaderNum: bad num %i", s.shader);
        }
        if (s.kind == MST_PLANAR) {
            // The point count is limited just as in R_BuildFace. The minimum keeps an oversized
            // face from reserving room for points that will be cut.
            faceBytes += R_FaceBytes(std::min(s.numVerts, MAX_FACE_POINTS), s.numIndexes);
        }
    }
    if (faceBytes + 32 > size_t(INT32_MAX)) {
        MapError(load, "faces too large");
    }
    // The 32 extra bytes allow the start to be moved up to a 32-byte boundary. The unmoved pointer
    // stays in load.faceBlock, because that is the one Z_Free needs; after a successful load the
    // block is freed by its tag in R_ClearWorld.
    load.faceBlock = ri.Z_Malloc(int32_t(faceBytes + 32), TAG_R_BSP, false);
    uint8_t *cursor = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(load.faceBlock) + 31) & ~uintptr_t(31));
    const uint8_t *blockEnd = static_cast<uint8_t *>(load.faceBlock) + faceBytes + 32;

    const worldMap_t &main = trWorld.mainWorld;
    const bool singleShader = WorldCvar("r_singleShader", "0")->integer != 0;
    int32_t faces = 0, meshes = 0, soups = 0, flares = 0;
    std::vector<mapVertex_t> verts;
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < count; ++i) {
        fileSurface_t &s = records[size_t(i)];
        worldSurface_t &out = w.surfaces[i];
        // This is the same shift as in R_ReadWorldFogs: -1, no fog, becomes slot 0 and file fog 2
        // becomes slot 3.
        out.fogIndex = s.fog + 1;
        if (load.instance != 0 && s.fog == -1 && main.globalFog > 0) {
            out.fogIndex = w.globalFog;
        }
        if (load.instance != 0 && out.fogIndex >= main.numFogs) {
            // The back end finds fogs in the main world's table.
            out.fogIndex = 0;
        }
        for (int k = 0; k < 4; ++k) {
            // Only real lightmap numbers move to this map's range of the shared table. Shifting a
            // negative marker could turn it into a valid but wrong lightmap.
            if (s.lightmapNum[k] >= 0) {
                s.lightmapNum[k] += w.startLightmapIndex;
            }
        }
        // The vertex lump need not be aligned: copy this surface's records out.
        verts.resize(size_t(s.numVerts));
        if (s.numVerts > 0) {
            memcpy(verts.data(), vertLump.data + sizeof(mapVertex_t) * size_t(s.firstVert),
                   sizeof(mapVertex_t) * size_t(s.numVerts));
        }
        indexes.resize(size_t(s.numIndexes));
        if (s.numIndexes > 0) {
            memcpy(indexes.data(), indexLump.data + 4 * size_t(s.firstIndex), 4 * size_t(s.numIndexes));
        }
        switch (s.kind) {
        case MST_PLANAR:
            // The shader is set before the face is built, because R_BuildFace may replace it. In
            // the other order the default shader of a cut face would be lost.
            out.shader = ShaderForShaderNum(s.shader, s.lightmapNum, s.lightmapStyles, s.vertexStyles, &w);
            out.data = R_BuildFace(load, s, verts.data(), indexes.data(), cursor, blockEnd, out.shader);
            ++faces;
            break;
        case MST_PATCH:
            out.shader = ShaderForShaderNum(s.shader, s.lightmapNum, s.lightmapStyles, s.vertexStyles, &w);
            // A patch that is not drawn is not turned into a grid, which saves the subdivision and
            // keeps it out of the stitching below.
            if (uint32_t(w.shaders[s.shader].surfaceFlags) & SURF_NODRAW_FLAG) {
                out.data = &skipSurface;
            } else {
                out.data = R_BuildPatch(load, i, s, verts.data());
            }
            ++meshes;
            break;
        case MST_TRIANGLE_SOUP:
            // Triangle soups are lit by vertex whatever lightmap number the file gives, so the
            // vertex styles are passed in both places.
            out.shader = ShaderForShaderNum(s.shader, lightmapsVertex, s.vertexStyles, s.vertexStyles, &w);
            out.data = R_BuildTriangleSoup(load, s, verts.data(), indexes.data());
            ++soups;
            break;
        case MST_FLARE: {
            static const int32_t flareLightmaps[4] = {LIGHTMAP_BY_VERTEX, 0, 0, 0};
            out.shader = ShaderForShaderNum(s.shader, flareLightmaps, s.lightmapStyles, s.vertexStyles, &w);
            out.data = R_BuildFlare(s);
            ++flares;
            break;
        }
        default:
            R_Error(ERR_DROP, "Bad surfaceType");
        }
        // Sky surfaces keep their shader even in this mode. The test comes after the switch, so
        // that it has the final say over the shader chosen there.
        if (singleShader && !out.shader->isSky) {
            out.shader = trShaders.defaultShader;
        }
    }
    // The stitching happens inside this print's argument, so removing the message would also
    // remove the work. The order matters: grids are stitched, then share their LOD errors, and are
    // moved to the hunk last, when they have their final shape.
    R_Printf(PRINT_ALL, "stitched %d LoD cracks\n", R_StitchAllGrids(&w));
    R_ShareAllGridLodErrors(&w);
    R_MoveGridsToHunk(&w);
    R_Printf(PRINT_ALL, "...loaded %d faces, %i meshes, %i trisurfs, %i flares\n", faces, meshes, soups, flares);
}

void R_ReadMarkSurfaces(mapLoad_t &load) {
    // Leaves name their surfaces through this list, so it is built after the surfaces it points to
    // and before the leaves that point into it.
    const lumpView_t lump = Lump(load, LUMP_LEAFSURFACES, 4);
    worldMap_t &w = *load.world;
    w.numMarkSurfaces = lump.count;
    w.markSurfaces = HunkArray<worldSurface_t *>(lump.count);
    for (int32_t i = 0; i < lump.count; ++i) {
        const int32_t index = lump.Record<int32_t>(i);
        if (index < 0 || index >= w.numSurfaces) {
            MapError(load, "bad leaf surface");
        }
        w.markSurfaces[i] = w.surfaces + index;
    }
}

// [SECTION] tree, models and visibility

void R_ReadNodesAndLeaves(mapLoad_t &load) {
    const lumpView_t nodeLump = Lump(load, LUMP_NODES, sizeof(fileNode_t));
    const lumpView_t leafLump = Lump(load, LUMP_LEAFS, sizeof(fileLeaf_t));
    worldMap_t &w = *load.world;
    if (nodeLump.count == 0 || leafLump.count == 0) {
        MapError(load, "no nodes");
    }
    w.numDecisionNodes = nodeLump.count;
    // Nodes and leaves share one array, the nodes first. With 10 nodes, child -1 is leaf 0 in slot
    // 10 and child -3 is leaf 2 in slot 12.
    w.numNodes = nodeLump.count + leafLump.count;
    w.nodes = HunkArray<worldNode_t>(int64_t(w.numNodes));
    // Every decision node but the root is the child of exactly one node, and
    // the root of none: the reachable part is a tree.
    std::vector<int32_t> parentCount(size_t(w.numDecisionNodes), 0);
    for (int32_t i = 0; i < nodeLump.count; ++i) {
        const fileNode_t in = nodeLump.Record<fileNode_t>(i);
        worldNode_t &node = w.nodes[i];
        // The value -1 marks a decision node and leaves get 0 below. The parent walk at the end of
        // this function uses the mark to decide whether there are children to follow.
        node.contents = -1;
        if (in.plane < 0 || in.plane >= w.numPlanes) {
            MapError(load, "bad node plane");
        }
        node.plane = w.planes + in.plane;
        for (int k = 0; k < 3; ++k) {
            node.mins[k] = float(in.mins[k]);
            node.maxs[k] = float(in.maxs[k]);
        }
        for (int c = 0; c < 2; ++c) {
            const int32_t child = in.children[c];
            if (child >= 0) {
                // The range tests stand before the count because they guard its index. A second
                // parent, or the root as a child, could make a loop, in which the parent walk
                // would go round and round.
                if (child == 0 || child >= w.numDecisionNodes || ++parentCount[size_t(child)] > 1) {
                    MapError(load, "bad node child");
                }
                node.children[c] = w.nodes + child;
            } else {
                const int64_t leaf = -1 - int64_t(child);
                if (leaf >= leafLump.count) {
                    MapError(load, "bad node child");
                }
                node.children[c] = w.nodes + w.numDecisionNodes + leaf;
            }
        }
    }
    int32_t largestCluster = -1;
    for (int32_t i = 0; i < leafLump.count; ++i) {
        const fileLeaf_t in = leafLump.Record<fileLeaf_t>(i);
        worldNode_t &leaf = w.nodes[w.numDecisionNodes + i];
        leaf.contents = 0;
        // Cluster numbers size the rows of a map without visibility data.
        if (in.cluster > MAX_WORLD_CLUSTERS) {
            MapError(load, "bad leaf cluster");
        }
        // Every negative cluster is stored as -1, so later code has one value to test for a leaf
        // outside the visibility data.
        leaf.cluster = in.cluster < -1 ? -1 : in.cluster;
        leaf.area = in.area;
        for (int k = 0; k < 3; ++k) {
            leaf.mins[k] = float(in.mins[k]);
            leaf.maxs[k] = float(in.maxs[k]);
        }
        if (!RangeInside(in.firstLeafSurface, in.numLeafSurfaces, w.numMarkSurfaces)) {
            MapError(load, "bad leaf surfaces");
        }
        leaf.firstMarkSurface = w.markSurfaces + in.firstLeafSurface;
        leaf.numMarkSurfaces = in.numLeafSurfaces;
        largestCluster = std::max(largestCluster, leaf.cluster);
    }
    // With a largest cluster of 41 this is 42, and with no valid cluster it is 0. R_ReadVisibility
    // replaces it when the map brings visibility rows.
    w.numClusters = largestCluster + 1;

    // Parent links from the root, without recursion: a deep tree from a file
    // must not exhaust the stack here or in the walk.
    struct pending_t {
        worldNode_t *node;
        worldNode_t *parent;
        int32_t depth;
    };
    // The root starts with no parent. Each decision node taken from the stack pushes its two
    // children with itself as their parent, and a leaf pushes nothing, so the loop ends once the
    // reachable tree is done.
    std::vector<pending_t> stack{{w.nodes, nullptr, 0}};
    while (!stack.empty()) {
        const pending_t p = stack.back();
        stack.pop_back();
        if (p.depth > MAX_WORLD_TREE_DEPTH) {
            MapError(load, "node tree too deep");
        }
        p.node->parent = p.parent;
        if (p.node->contents == -1) {
            stack.push_back({p.node->children[0], p.node, p.depth + 1});
            stack.push_back({p.node->children[1], p.node, p.depth + 1});
        }
    }
}

void R_ReadInlineModels(mapLoad_t &load) {
    // The first model is the world itself, and R_ReadLightGrid takes the map's extent from its
    // bounds, so this has to run earlier.
    const lumpView_t lump = Lump(load, LUMP_MODELS, sizeof(fileModel_t));
    worldMap_t &w = *load.world;
    w.numInlineModels = lump.count;
    w.inlineModels = HunkArray<inlineModel_t>(lump.count);
    for (int32_t i = 0; i < lump.count; ++i) {
        const fileModel_t in = lump.Record<fileModel_t>(i);
        if (!RangeInside(in.firstSurface, in.numSurfaces, w.numSurfaces)) {
            MapError(load, "bad model surfaces");
        }
        inlineModel_t &model = w.inlineModels[i];
        for (int k = 0; k < 3; ++k) {
            model.bounds[0][k] = in.mins[k];
            model.bounds[1][k] = in.maxs[k];
        }
        model.firstSurface = w.surfaces + in.firstSurface;
        model.numSurfaces = in.numSurfaces;

        // The model table names it "*n" (an instance's "*instance-n").
        renderModel_t *record = R_AllocModel();
        if (!record) {
            R_Error(ERR_DROP, "R_ReadInlineModels: too many models");
        }
        record->type = MOD_INLINE;
        if (load.instance == 0) {
            Com_sprintf(record->name, sizeof(record->name), "*%d", i);
        } else {
            // Model 0 of instance 2 becomes "*2-0", which cannot clash with the main world's "*0".
            Com_sprintf(record->name, sizeof(record->name), "*%d-%d", load.instance, i);
            record->subMapInstance = 1;
        }
        record->inlineModel = &model;
        // The record is entered under its name, so the name has to be complete before this call.
        R_HashModelName(record->name, record);
    }
}

void R_ReadVisibility(mapLoad_t &load) {
    const lumpView_t lump = Lump(load, LUMP_VISIBILITY, 1);
    worldMap_t &w = *load.world;
    // Keeps the count found from the leaves, since numClusters may be replaced below and the
    // all-visible row must cover the larger of the two.
    int32_t clusters = w.numClusters;
    w.vis = nullptr;
    if (lump.length > 0) {
        int32_t header[2];
        if (lump.length < 8) {
            MapError(load, "bad visibility");
        }
        memcpy(header, lump.data, 8);
        const int64_t numClusters = header[0], bytesPerCluster = header[1];
        // A row holds one bit for each cluster, so 100 clusters need at least 13 bytes. The
        // product is in 64 bits, and the 8 added bytes are the two header numbers in front of the
        // rows.
        if (numClusters < 0 || bytesPerCluster < (numClusters + 7) / 8 ||
            8 + numClusters * bytesPerCluster > lump.length) {
            MapError(load, "bad visibility");
        }
        w.numClusters = int32_t(numClusters);
        w.bytesPerCluster = int32_t(bytesPerCluster);
        if (trWorld.sharedVis) {
            // Shared rows are used in place, without a copy, so they must stay valid as long as
            // the world does. The sizes still come from this file's header, and the rows must
            // match them.
            w.vis = trWorld.sharedVis;
        } else {
            const int64_t rows = numClusters * bytesPerCluster;
            uint8_t *copy = HunkArray<uint8_t>(rows);
            memcpy(copy, lump.data + 8, size_t(rows));
            w.vis = copy;
        }
        // Leaves of clusters the rows do not cover see nothing and are seen
        // by nothing.
        for (int32_t i = w.numDecisionNodes; i < w.numNodes; ++i) {
            if (w.nodes[i].cluster >= w.numClusters) {
                w.nodes[i].cluster = -1;
            }
        }
        clusters = std::max(clusters, w.numClusters);
    }
    // One byte is reserved per cluster, rounded up to 64, though a row needs just a bit: 100
    // clusters give 128 bytes. A longer file row wins, so that noVis can stand in for any row.
    const int32_t noVisBytes = std::max((clusters + 63) & ~63, w.bytesPerCluster);
    w.noVis = HunkArray<uint8_t>(std::max(noVisBytes, 1));
    // With all bits set, every cluster counts as visible, which is the answer for a view without
    // usable visibility data.
    memset(w.noVis, 0xFF, size_t(std::max(noVisBytes, 1)));
}

// [SECTION] entity and light grid

void R_ReadWorldEntity(mapLoad_t &load) {
    // Reads just the first entity, the world's own, and keeps the full text for
    // RE_NextEntityToken. It must run before R_ReadLightGrid, which divides by the grid size set
    // here.
    const lumpView_t lump = Lump(load, LUMP_ENTITIES, 1);
    worldMap_t &w = *load.world;
    Util_VectorSet(w.lightGridSize, 64, 64, 128);
    // The text need not end in a terminator inside its lump.
    w.entityString = HunkArray<char>(int64_t(lump.length) + 1);
    memcpy(w.entityString, lump.data, size_t(lump.length));
    w.entityString[lump.length] = '\0';
    w.entityParsePoint = w.entityString;

    const char *cursor = w.entityString;
    const char *token = Util_ParseNextToken(&cursor);
    if (!cursor || strcmp(token, "{") != 0) {
        return;
    }
    while (cursor) {
        char key[1024];
        Util_strncpyz(key, Util_ParseNextToken(&cursor), sizeof(key));
        if (!cursor || !key[0] || !strcmp(key, "}")) {
            return;
        }
        char value[1024];
        Util_strncpyz(value, Util_ParseNextToken(&cursor), sizeof(value));
        // The cursor becomes null at the end of the text. A value that was still read there is
        // used, and the loop ends afterwards.
        if (!cursor && !value[0]) {
            return;
        }
        // The comparison covers just the first 17 or 11 characters, so keys with something added,
        // such as "remapshader2", count too and a map can hold several.
        const bool vertexRemap = !Util_CompareNoCaseN(key, "vertexremapshader", 17);
        if (vertexRemap || !Util_CompareNoCaseN(key, "remapshader", 11)) {
            char *semicolon = strchr(value, ';');
            if (!semicolon) {
                R_Printf(PRINT_WARNING,
                         vertexRemap ? "WARNING: no semi colon in vertexshaderremap '%s'\n"
                                     : "WARNING: no semi colon in shaderremap '%s'\n",
                         value);
                // A remap without a semicolon ends the reading of the entity, so a gridsize that
                // comes after it is not seen.
                return;
            }
            *semicolon = '\0';
            // The first kind of remap applies only while vertex lighting is on; the other applies
            // in both modes.
            if (!vertexRemap || r_vertexLight->integer) {
                R_RemapShader(value, semicolon + 1, "0");
            }
            continue;
        }
        if (!Util_CompareNoCase(key, "gridsize")) {
            float size[3] = {0, 0, 0};
            // Numbers missing from the text stay 0 and so keep their defaults: "32 32" leaves the
            // height at 128.
            sscanf(value, "%f %f %f", &size[0], &size[1], &size[2]);
            // A size of zero or less would divide by zero: that axis keeps its default.
            for (int k = 0; k < 3; ++k) {
                if (size[k] > 0) {
                    w.lightGridSize[k] = size[k];
                }
            }
        }
    }
}

void DropLightGrid(worldMap_t &w) {
    R_Printf(PRINT_WARNING, "WARNING: light grid array mismatch\n");
    // The pointers and both counts are cleared together, so no reader finds data without its index
    // or the other way round. The hunk memory itself is not given back here.
    w.lightGridData = nullptr;
    w.numLightGridPoints = 0;
    w.lightGridIndex = nullptr;
    w.numGridIndexes = 0;
}

void R_ReadLightGrid(mapLoad_t &load) {
    const lumpView_t lump = Lump(load, LUMP_LIGHTGRID, sizeof(lightGridPoint_t));
    worldMap_t &w = *load.world;
    for (int k = 0; k < 3; ++k) {
        w.lightGridInverseSize[k] = 1.0f / w.lightGridSize[k];
    }
    if (w.numInlineModels > 0) {
        const inlineModel_t &model = w.inlineModels[0];
        for (int k = 0; k < 3; ++k) {
            // The grid starts at the first multiple of the cell size inside the world and ends at
            // the last. With size 64 and bounds -100 to 200 it runs from -64 to 192, which is 256
            // / 64 + 1 = 5 points.
            w.lightGridOrigin[k] = w.lightGridSize[k] * std::ceil(model.bounds[0][k] / w.lightGridSize[k]);
            const float maximum = w.lightGridSize[k] * std::floor(model.bounds[1][k] / w.lightGridSize[k]);
            const double cells = double(maximum - w.lightGridOrigin[k]) / w.lightGridSize[k] + 1;
            // Converting a float outside the integer range is undefined, so a count that is
            // negative, huge or not a number becomes 0. R_ReadLightGridIndex then finds no cells
            // and drops the grid.
            w.lightGridBounds[k] = cells > 0 && cells < 1e6 ? int32_t(cells) : 0;
        }
    }
    if (lump.count == 0) {
        // A null pointer here tells R_ReadLightGridIndex that there is nothing to index, and it
        // returns without a warning.
        w.lightGridData = nullptr;
        return;
    }
    w.numLightGridPoints = lump.count;
    w.lightGridData = HunkArray<lightGridPoint_t>(lump.count);
    memcpy(w.lightGridData, lump.data, size_t(lump.length));
    for (int32_t i = 0; i < lump.count; ++i) {
        for (int s = 0; s < 4; ++s) {
            R_ShiftLightColour3(w.lightGridData[i].ambient[s]);
            R_ShiftLightColour3(w.lightGridData[i].directed[s]);
        }
    }
}

void R_ReadLightGridIndex(mapLoad_t &load) {
    const lumpView_t lump = Lump(load, LUMP_LIGHTARRAY, 1);
    worldMap_t &w = *load.world;
    if (!w.lightGridData) {
        return;
    }
    // Each side is below one million, so the product stays under 10 to the 18th and fits in 64
    // bits.
    const int64_t cells = int64_t(w.lightGridBounds[0]) * w.lightGridBounds[1] * w.lightGridBounds[2];
    // Every cell takes one 16-bit index, so a grid of 5 x 5 x 3 cells needs exactly 150 bytes. The
    // exact match also shows that the cell count fits the 32-bit field below.
    if (cells <= 0 || int64_t(lump.length) != 2 * cells) {
        DropLightGrid(w);
        return;
    }
    w.numGridIndexes = int32_t(cells);
    w.lightGridIndex = HunkArray<uint16_t>(cells);
    memcpy(w.lightGridIndex, lump.data, size_t(lump.length));
    // Each cell names a point of the grid lump.
    for (int32_t i = 0; i < w.numGridIndexes; ++i) {
        // One index outside the grid lump discards the whole grid, so lookups can use the stored
        // numbers without a range test.
        if (w.lightGridIndex[i] >= w.numLightGridPoints) {
            DropLightGrid(w);
            return;
        }
    }
}

// The file image being read: the collision loader's kept one or our own read.
struct mapImage_t {
    void *data = nullptr;
    int32_t length = 0;
    bool fromCollision = false;
    // Frees the image on every way out of RE_LoadWorldMap, including an error thrown in the middle
    // of a lump.
    ~mapImage_t() { Release(); }
    void Release() {
        if (!data) {
            return;
        }
        // The two sources allocate differently and each block must go back to its own, which is
        // why the flag is kept with the pointer.
        if (fromCollision) {
            ri.Z_Free(data);
        } else {
            ri.FS_FreeFile(data);
        }
        data = nullptr;
    }
};

// Frees the zone blocks of a world whose load failed: its face block and
// the grids not yet moved to the hunk (grids live in the zone only while a
// map loads).
void R_DiscardLoad(mapLoad_t &load) {
    worldMap_t &w = *load.world;
    // Must run before the grids have another owner to lose: the tag covers every grid still in the
    // zone, while those already moved to the hunk are not touched.
    Z_FreeTag(TAG_GRIDMESH);
    if (load.faceBlock) {
        ri.Z_Free(load.faceBlock);
        load.faceBlock = nullptr;
    }
    // The surfaces point into the blocks just freed, so the list is emptied too and a later walk
    // over this world finds no surfaces.
    w.numSurfaces = 0;
    w.surfaces = nullptr;
}

}  // namespace

// [SECTION] loading

void R_ClearWorld() {
    // Frees the face blocks of the main world and of its instances in one call, since they share
    // the tag. The reset that follows removes the world records that pointed into them.
    Z_FreeTag(TAG_R_BSP);
    // The shared rows belong to someone else and may be handed over before the map is loaded, so
    // the pointer is carried across the reset.
    const uint8_t *sharedVis = trWorld.sharedVis;
    trWorld = worldGlobals_t{};
    trWorld.sharedVis = sharedVis;
    trWorld.viewCluster = -1;
    worldLightmaps = trWorld.lightmaps;
    worldLightmapCount = 0;
    // The back end's scene points into the main world's fog table, which is gone after the reset,
    // so these three must be cleared with it.
    rbScene.fogs = nullptr;
    rbScene.numFogs = 0;
    rbScene.globalFog = -1;
}

void RE_LoadWorldMap(const char *name, worldMap_t *world, int32_t instance) {
    if (instance == 0) {
        if (tr.worldLoaded) {
            R_Error(ERR_DROP, "ERROR: attempted to redundantly load world map\n");
        }
        Util_VectorSet(trWorld.sunDirection, 0.45f, 0.3f, 0.9f);
        // The default direction has length 1.05, so it becomes about (0.43, 0.29, 0.86).
        Util_NormalizeInPlace(trWorld.sunDirection);
        tr.worldLoaded = true;
        // The world and its fogs stay unset until everything has been read, so a load that fails
        // part of the way leaves no half-built world published.
        trWorld.world = nullptr;
        tr.globalFog = nullptr;
        tr.visionFog = nullptr;
    }

    mapImage_t image;
    if (instance == 0) {
        // The collision loader may have kept the main map's file image, which saves a second read.
        // Instances go straight to the file system.
        image.data = CM_TakeMapImage(name, &image.length);
        image.fromCollision = image.data != nullptr;
    }
    if (!image.data) {
        image.length = ri.FS_ReadFile(name, &image.data);
        if (!image.data || image.length < 0) {
            // Cleared before the error so that the image's destructor does not try to free a read
            // that failed.
            image.data = nullptr;
            R_Error(ERR_DROP, "RE_LoadWorldMap: %s not found", name);
        }
    }

    *world = worldMap_t{};
    // The name is copied after the record is reset and before the first lump is opened, because
    // the lump errors print it from the world record.
    Util_strncpyz(world->name, name, sizeof(world->name));
    Util_StripExtensionCopy(Util_PathTail(world->name), world->baseName);
    const int32_t startFree = Hunk_FreeBytes();

    mapLoad_t load{};
    load.world = world;
    load.instance = instance;
    load.file = static_cast<const uint8_t *>(image.data);
    load.fileLength = image.length;
    if (load.fileLength < MAP_HEADER_BYTES) {
        R_Error(ERR_DROP, "LoadMap: funny lump size in %s", world->name);
    }
    int32_t version;
    // The version is the second 32-bit number of the file. It can be read because the length was
    // compared with the header size just above.
    memcpy(&version, load.file + 4, 4);
    if (version != MAP_VERSION) {
        R_Error(ERR_DROP, "RE_LoadWorldMap: %s has wrong version number (%i should be %i)", name, version,
                MAP_VERSION);
    }

    try {
        // The order follows the checks between lumps: surfaces need shaders, lightmap numbers and
        // fogs; fogs and nodes need planes; leaf surfaces need surfaces; leaves need leaf
        // surfaces; visibility needs the leaves' clusters. A reader moved forward would test
        // against a count that is still 0.
        R_ReadShaders(load);
        R_ReadLightmaps(load);
        R_ReadPlanes(load);
        R_ReadWorldFogs(load);
        R_ReadWorldSurfaces(load);
        R_ReadMarkSurfaces(load);
        R_ReadNodesAndLeaves(load);
        R_ReadInlineModels(load);
        R_ReadVisibility(load);
        // Measures the hunk space used by the readers above. The entity text and the light grid
        // come later and are not included, and neither is the face block, which lies in the zone.
        world->dataSize = startFree - Hunk_FreeBytes();
        // Instances take no world settings and no light grid from their own files.
        if (instance == 0) {
            R_ReadWorldEntity(load);
            R_ReadLightGrid(load);
            R_ReadLightGridIndex(load);
        }
    } catch (...) {
        // Frees the zone blocks and passes the same error on. Hunk memory taken by the load is not
        // released here.
        R_DiscardLoad(load);
        throw;
    }
    if (instance == 0) {
        trWorld.world = world;
        if (world->globalFog > 0) {
            tr.globalFog = &world->fogs[world->globalFog];
        }
        if (world->numFogs > 1) {
            // The index is one past the counted fogs, where R_ReadWorldFogs put the vision record.
            // Slot 0 alone makes numFogs 1, and then that record was not filled.
            tr.visionFog = &world->fogs[world->numFogs];
        }
        // The back end finds the fogs of every surface in the main world's table.
        rbScene.fogs = world->fogs;
        rbScene.numFogs = world->numFogs;
        rbScene.globalFog = world->globalFog;
    }
}

void RE_LoadMainWorld(const char *name) {
    // Instances look up the global fog and the fog count in this record, so the main world has to
    // be loaded before them.
    RE_LoadWorldMap(name, &trWorld.mainWorld, 0);
}

void RE_SetSharedVisData(const uint8_t *rows) {
    // Only the pointer is kept, so the rows must outlive the world that uses them. It takes effect
    // at the next R_ReadVisibility and does not change a world already loaded.
    trWorld.sharedVis = rows;
}

int32_t RE_NextEntityToken(char *buffer, int32_t size) {
    worldMap_t *w = trWorld.world;
    // With no world or no usable buffer the result is 0 and the buffer is left as it was.
    if (!w || !w->entityString || !buffer || size <= 0) {
        return 0;
    }
    const char *cursor = w->entityParsePoint;
    const char *token = cursor ? Util_ParseNextToken(&cursor) : "";
    Util_strncpyz(buffer, token, size);
    // At the end of the text the reading point returns to the start, so the next call begins the
    // entities again. An empty token counts as the end as well.
    if (!cursor || !token[0]) {
        w->entityParsePoint = w->entityString;
        return 0;
    }
    w->entityParsePoint = cursor;
    return 1;
}
