// Collision map loading from outside bytes. The first byte chooses the form:
// 0 loads the rest as a whole file; anything else patches a valid generated
// map with 6-byte records (2-byte position, 4-byte value), so mutations reach
// the lump readers behind a sound header. A loaded map is then asked a few
// traces and queries; a refused one leaves nothing for them to find. The
// renderer's loader then reads the collision loader's kept image (over the
// recording driver, without a window) and the world is walked once.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/service_start.h"
#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "core/zone.h"
#include "tests/support/recording_renderer.h"
#include "tools/map_writer.h"
#include "world/cm_local.h"

static int32_t FuzzCullSphere(void *, const float *, float) {
    return WORLD_CULL_CLIP;
}
static int32_t FuzzCullBox(void *, const float (*)[3]) {
    return WORLD_CULL_CLIP;
}
static void FuzzAddSurface(void *, int32_t *surface, renderShader_t *, int32_t, int32_t) {
    // Every surface handed on names a surface record.
    if (!surface || *surface < 0 || *surface > 12) {
        __builtin_trap();
    }
}

// The renderer's side of a map the collision model took.
static void LoadRendererWorld() {
    RecordingRenderer_Restart();
    RE_LoadMainWorld("maps/fuzz.bsp");
    worldMap_t *w = trWorld.world;
    const vec3_t a = {-50, 16, 16}, b = {450, 16, 20};
    R_ArePointsInPVS(a, b);
    char token[64];
    for (int i = 0; i < 64 && RE_NextEntityToken(token, sizeof token); ++i) {
    }
    worldWalk_t walk{};
    for (int i = 0; i < 4; ++i) {
        walk.frustum[i].normal[i & 1 ? 1 : 0] = i & 2 ? -1.0f : 1.0f;
        walk.frustum[i].dist = -100000;
        walk.frustum[i].signBits = Util_SignBitsForNormal(walk.frustum[i].normal);
    }
    Util_VectorAssign(a, walk.pvsOrigin);
    walk.viewCount = 1;
    walk.numDlights = 1;
    walk.dlightRadii[0] = 100;
    walk.cullSphere = FuzzCullSphere;
    walk.cullBox = FuzzCullBox;
    walk.addSurface = FuzzAddSurface;
    R_WalkWorld(w, walk);
}


static const std::string &BaseMap() {
    static const std::string bytes = [] {
        mapDesc_t d;
        d.shaders.push_back({"textures/solid", 0, 1});
        d.shaders.push_back({"textures/water", 0, 4});
        for (int i = 0; i < 6; ++i) {
            const float x = float(i) * 64;
            d.brushes.push_back(MapCutBox(MapBox(x, 0, 0, x + 32, 32, 32, i & 1), {MapPlane(1, 1, 1, x + 40)}));
        }
        mapPatch_t p;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                p.points.push_back({float(c * 32), float(r * 32), float((c == 1) * 40)});
            }
        }
        d.patches.push_back(p);
        mapModel_t m;
        m.brushes.push_back(MapBox(-8, -8, -8, 8, 8, 8));
        d.models.push_back(m);
        d.areas.push_back({{-100, -100, -100}, {150, 100, 100}});
        d.areas.push_back({{150, -100, -100}, {400, 100, 100}});
        d.visibility = {{true, true}, {false, true}};
        d.entities = "{ \"classname\" \"worldspawn\" \"gridsize\" \"64 64 64\" }";
        // Render data too: faces, lightmaps, the light grid and a fog.
        d.renderData = true;
        d.shaders.push_back({"textures/fog", 0, 8});
        d.lights.push_back({{100, 16, 60}, 300, {1, 0.5f, 0.2f}});
        d.fogs.push_back({2, {200, 0, 0}, {260, 32, 32}, 5});
        return MapWrite(d).bytes;
    }();
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    std::string bytes;
    if (data[0] == 0) {
        bytes.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    } else {
        bytes = BaseMap();
        for (size_t at = 1; at + 6 <= size; at += 6) {
            uint16_t position;
            int32_t value;
            memcpy(&position, data + at, 2);
            memcpy(&value, data + at + 2, 4);
            const size_t where = (size_t(position) * 4) % (bytes.size() - 3);
            memcpy(&bytes[where], &value, 4);
        }
    }
    Services_StartForMaps();
    CM_ClearAllMaps();
    Hunk_Clear();
    try {
        CM_LoadMapFromMemory("maps/fuzz.bsp", bytes.data(), int32_t(bytes.size()), 0, nullptr);
        const vec3_t a = {-50, 16, 16}, b = {450, 16, 20};
        const vec3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
        collisionTrace_t tr;
        CM_TraceBox(&tr, a, b, mins, maxs, 0, -1, 0);
        CM_TraceBox(&tr, a, a, nullptr, nullptr, 0, -1, 0);
        CM_TraceBox(&tr, b, a, mins, maxs, 0, -1, 1);
        // A tall capsule turned with the world walks the tree with its reach.
        const vec3_t capMins = {-4, -4, -24}, capMaxs = {4, 4, 24};
        const vec3_t origin = {0, 0, 0}, angles = {40, 10, -70};
        CM_TraceBoxTransformed(&tr, a, b, capMins, capMaxs, 0, -1, origin, angles, 1);
        for (int32_t h = 1; h < CM_WorldModelCount(); ++h) {
            CM_TraceBox(&tr, a, b, mins, maxs, h, -1, 0);
        }
        int32_t leafs[64];
        CM_BoxLeafs(mins, maxs, leafs, 64, nullptr);
        const int32_t leaf = CM_LeafForPoint(a);
        CM_ContentsAtPoint(b, 0);
        CM_ClusterVisData(CM_LeafCluster(leaf));
        uint8_t mask[32] = {};
        const int32_t area = CM_LeafArea(leaf);
        if (area >= -1) {
            CM_WriteAreaMask(mask, area);
        }
        if (CM_AreaCount() > 1) {
            CM_AdjustAreaPortalState(0, 1, 1);
            CM_AreasLinked(0, 1);
        }
        LoadRendererWorld();
    } catch (const comThrownError_t &) {
        Com_ResetErrorState();  // each input stands alone, not part of a storm
        // A refused load leaves no map: the queries that need none still answer.
        const vec3_t p = {16, 16, 16};
        collisionTrace_t tr;
        CM_TraceBox(&tr, p, p, nullptr, nullptr, CM_BOX_HANDLE, -1, 0);
        CM_ContentsAtPoint(p, 0);
        CM_LeafForPoint(p);
    }
    CM_ClearAllMaps();
    R_ClearWorld();
    Z_FreeTag(TAG_GRIDMESH);
    Hunk_Clear();
    return 0;
}
