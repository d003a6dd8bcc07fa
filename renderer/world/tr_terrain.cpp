// The drawable landscape: mesh construction from a terrain entity, the
// terrain definition's shaders, the per-frame cull and tessellation of its
// patches, and the water sheet.
//
// [SECTION] table and cvars
// [SECTION] definition
// [SECTION] mesh construction
// [SECTION] front end
// [SECTION] back end
#include "renderer/world/tr_terrain.h"

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/str.h"
#include "core/text_parser.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"
#include "world/cm_terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a terrain entity into a CTerrainMesh and draws it through a single draw surface for the
// whole landscape. RE_RegisterTerrain builds the mesh and stores it in terrainSurfaces under the
// landscape's id; R_AddTerrainSurfaces queues that entry on the front end, and
// RB_TessTerrainSurface, reached through RB_SurfaceTable, culls the patches and fills tess on the
// back end. A mesh in the table owns its three arrays and holds one reference on the collision
// model's landscape, so replacing or clearing an entry has to deal with both.
consoleVar_t *r_terrainTessellate, *r_drawTerrain, *r_terrainWaterOffset;

// [SECTION] table and cvars

namespace {

terrainSurface_t terrainSurfaces[MAX_TERRAIN_SURFACES];
terrainCounters_t terrainCounters;

// Frees only what the mesh owns. The landscape belongs to the collision model, and its reference
// must be dropped by the caller.
void R_DestroyTerrainMesh(CTerrainMesh *mesh) {
    if (!mesh) {
        return;
    }
    ri.Z_Free(mesh->patches);
    ri.Z_Free(mesh->drawEntries);
    ri.Z_Free(mesh->vertices);
    delete mesh;
}

// Drops every mesh; with `release` each gives its landscape reference back.
void R_ClearTerrainTable(bool release) {
    for (int32_t i = 0; i < MAX_TERRAIN_SURFACES; ++i) {
        terrainSurface_t &entry = terrainSurfaces[i];
        if (entry.mesh) {
            if (release && ri.CM_DropTerrainRef) {
                ri.CM_DropTerrainRef(i);
            }
            R_DestroyTerrainMesh(entry.mesh);
        }
        entry.surfaceType = SF_TERRAIN;
        entry.mesh = nullptr;
    }
}

}  // namespace

terrainSurface_t *R_TerrainSurface(int32_t id) {
    return id >= 0 && id < MAX_TERRAIN_SURFACES ? &terrainSurfaces[id] : nullptr;
}

terrainCounters_t &RB_TerrainCounters() {
    return terrainCounters;
}

void R_InitTerrain() {
    // A start over a running renderer (a new registration) would otherwise
    // lose the meshes of the last one together with their references.
    R_ClearTerrainTable(true);
    r_terrainTessellate = ri.Cvar_Get("r_terrainTessellate", "3", CVAR_CHEAT, 0, 0);
    r_drawTerrain = ri.Cvar_Get("r_drawTerrain", "1", CVAR_CHEAT, 0, 0);
    ri.Cvar_Get("r_showFrameVariance", "0", 0, 0, 0);
    r_terrainWaterOffset = ri.Cvar_Get("r_terrainWaterOffset", "0", 0, 0, 0);
    ri.Cvar_Get("r_count", "2", 0, 0, 0);
    R_SetDistanceCull(6000.0f);
    // Draw surfaces of type SF_TERRAIN reach the back end through this slot, so it has to be set
    // before R_AddTerrainSurfaces queues one.
    RB_SurfaceTable[SF_TERRAIN] = RB_TessTerrainSurface;
}

void R_ShutdownTerrain() {
    R_Printf(PRINT_ALL, "R_Terrain: Shutting down RENDERER terrain.....\n");
    R_ClearTerrainTable(true);
}

// [SECTION] definition

void R_ParseTerrainDefText(CTerrainMesh *mesh, const char *text) {
    textParser_t parser;
    TextParser_Construct(&parser);
    const char *cursor = text;
    TextParser_Parse(&parser, &cursor, true, false);
    char empty[] = "";
    char zero[] = "0";
    for (const textGroup_t *group = parser.root.children; group; group = group->next) {
        for (const textGroup_t *sub = group->children; sub; sub = sub->next) {
            const char *shaderText = TextGroup_LookupValue(sub, "shader", empty);
            const char *shaderName = shaderText ? shaderText : "";
            if (!Util_CompareNoCase(sub->name, "altitudetexture")) {
                const char *heightText = TextGroup_LookupValue(sub, "height", zero);
                // The slots run 0..255: a height outside them starts at the nearer end.
                const long height = std::clamp(heightText ? strtol(heightText, nullptr, 10) : 0L, 0L, 255L);
                if (!shaderName[0]) {
                    continue;
                }
                const int32_t handle = RE_RegisterShaderByName(shaderName);
                if (!handle) {
                    continue;
                }
                // Fills upward but never overwrites, so the definition has to list the highest
                // band first. With heights 100 then 0, the first takes 100..255 and the second
                // 0..99; with 0 then 100, the second finds no free slot.
                for (long h = height; h < 256; ++h) {
                    if (!mesh->altitudeShaders[h]) {
                        mesh->altitudeShaders[h] = handle;
                    }
                }
            } else if (!Util_CompareNoCase(sub->name, "water")) {
                mesh->waterShader = R_GetShaderByHandle(RE_RegisterShaderByName(shaderName));
            } else if (!Util_CompareNoCase(sub->name, "flattexture")) {
                mesh->flatShader = RE_RegisterShaderByName(shaderName);
            }
        }
    }
    TextParser_Destruct(&parser);
}

void R_LoadTerrainDef(CTerrainMesh *mesh, const char *name) {
    R_Printf(PRINT_ALL, "R_Terrain: Loading and parsing terrainDef %s.....\n", name);
    mesh->waterShader = nullptr;
    mesh->flatShader = 0;
    char path[64];
    void *buffer = nullptr;
    Com_sprintf(path, int(sizeof(path)), "ext_data/RMG/%s.terrain", name);
    if (ri.FS_ReadFile(path, &buffer) < 0 || !buffer) {
        buffer = nullptr;
        Com_sprintf(path, int(sizeof(path)), "ext_data/tarsine/%s.terrain", name);
        if (ri.FS_ReadFile(path, &buffer) < 0 || !buffer) {
            R_Printf(PRINT_ALL, "Could not open %s\n", path);
            return;
        }
    }
    R_ParseTerrainDefText(mesh, static_cast<const char *>(buffer));
    ri.FS_FreeFile(buffer);
}

// [SECTION] mesh construction

namespace {

// The grid has one more vertex than terxels in both directions, so rows are width + 1 apart. With
// a width of 64, row 2 column 3 is vertex 133.
terrainVertex_t &VertexAt(CTerrainMesh *mesh, int32_t row, int32_t column) {
    return mesh->vertices[row * (mesh->landscape->width + 1) + column];
}

void R_BuildTerrainVertices(CTerrainMesh *mesh) {
    const cmLandscape_t *land = mesh->landscape;
    for (int32_t i = 0; i <= land->height; ++i) {
        for (int32_t j = 0; j <= land->width; ++j) {
            terrainVertex_t &v = VertexAt(mesh, i, j);
            const int32_t h = land->heights[CM_TerrainIndex(land, j, i)];
            v.height = h;
            v.xyz[0] = float(j) * land->terxelSize[0] + land->mins[0];
            v.xyz[1] = float(i) * land->terxelSize[1] + land->mins[1];
            v.xyz[2] = float(h) * land->heightScale + land->mins[2];
            v.st[0] = float(j) * land->terxelSize[0] * mesh->textureScale;
            v.st[1] = float(i) * land->terxelSize[1] * mesh->textureScale;
            // Marks the vertex as being in no batch yet; RB_EmitWaterVertex reads and updates this
            // pair.
            v.tessIndex = -1;
            v.tessSerial = -1;
        }
    }
}

// Takes the cross product of the edges to the next vertex in x and in y, so level ground gives (0,
// 0, 1). The stored normals stay unsmoothed; R_LightTerrainVertices averages them for its own use.
void R_BuildTerrainNormals(CTerrainMesh *mesh) {
    const cmLandscape_t *land = mesh->landscape;
    for (int32_t i = 0; i < land->height; ++i) {
        for (int32_t j = 0; j < land->width; ++j) {
            const float *p0 = VertexAt(mesh, i, j).xyz;
            const float *p1 = VertexAt(mesh, i, j + 1).xyz;
            const float *p2 = VertexAt(mesh, i + 1, j).xyz;
            vec3_t a, b;
            Util_VectorSub(p0, p1, a);
            Util_VectorSub(p0, p2, b);
            float *n = VertexAt(mesh, i, j).normal;
            Util_VectorCross(a, b, n);
            Util_NormalizeInPlace(n);
        }
        Util_VectorAssign(VertexAt(mesh, i, land->width - 1).normal, VertexAt(mesh, i, land->width).normal);
    }
    // Runs after the last column is filled and up to width inclusive, so the far corner copies a
    // value that is already set.
    for (int32_t j = 0; j <= land->width; ++j) {
        Util_VectorAssign(VertexAt(mesh, land->height - 1, j).normal, VertexAt(mesh, land->height, j).normal);
    }
}

uint8_t LightByte(float value) {
    // Clamps before shifting, so a value of 300 with one overbright bit gives 127 rather than 150.
    return uint8_t(int32_t(std::clamp(value, 0.0f, 255.0f)) >> tr.overbrightBits);
}

void R_LightTerrainVertices(CTerrainMesh *mesh) {
    const cmLandscape_t *land = mesh->landscape;
    for (int32_t i = 0; i < land->height; ++i) {
        for (int32_t j = 0; j < land->width; ++j) {
            terrainVertex_t &v = VertexAt(mesh, i, j);
            // Sums the normals at this terxel's four corners in a local copy, so the stored
            // normals used for drawing stay as built.
            vec3_t n;
            Util_VectorAssign(v.normal, n);
            Util_VectorSum(n, VertexAt(mesh, i, j + 1).normal, n);
            Util_VectorSum(n, VertexAt(mesh, i + 1, j + 1).normal, n);
            Util_VectorSum(n, VertexAt(mesh, i + 1, j).normal, n);
            Util_NormalizeInPlace(n);
            vec3_t ambient, directed, direction;
            if (!RE_SampleLightAtPoint(v.xyz, ambient, directed, direction)) {
                const uint8_t full = uint8_t(255 >> tr.overbrightBits);
                v.colour[0] = v.colour[1] = v.colour[2] = full;
            } else {
                if (float(land->waterLevel) > v.xyz[2]) {
                    Util_VectorScaled(ambient, 0.75f, ambient);
                }
                float c = std::clamp(Util_VectorDot(direction, n), 0.0f, 1.0f);
                // The fourth power narrows the directly lit area: 0.5 becomes 0.0625. With
                // directed light 200 and ambient 100 that gives 12.5 + 0.9375 * 50, or 59 before
                // the overbright shift.
                c = c * c * c * c;
                for (int k = 0; k < 3; ++k) {
                    v.colour[k] = LightByte(c * directed[k] + (1 - c) * 0.5f * ambient[k]);
                }
            }
            v.colour[3] = 255;
        }
        // The loops stop short of the last column and row because they read the next neighbours,
        // so the edges copy the colours beside them, columns first.
        memcpy(VertexAt(mesh, i, land->width).colour, VertexAt(mesh, i, land->width - 1).colour, 4);
    }
    for (int32_t j = 0; j <= land->width; ++j) {
        memcpy(VertexAt(mesh, land->height, j).colour, VertexAt(mesh, land->height - 1, j).colour, 4);
    }
}

void R_TerrainPatchCallback(void *data, void *user) {
    auto *collision = static_cast<cmLandscapePatch_t *>(data);
    auto *mesh = static_cast<CTerrainMesh *>(user);
    const cmLandscape_t *land = mesh->landscape;
    const int32_t t = land->terxels;
    // Corners count terxels: with 8 per patch, a corner at 16, 8 is column 2, row 1. Division
    // rounds toward zero, so a corner of -1 would land in column 0, which is why the test below
    // looks at the corner itself as well.
    const int32_t column = collision->cornerX / t, row = collision->cornerY / t;
    // The collision model hands out its own records: a corner outside the
    // grid names no patch of this mesh.
    if (collision->cornerX < 0 || collision->cornerY < 0 || column >= land->patchesX || row >= land->patchesY) {
        R_Printf(PRINT_WARNING, "R_Terrain: patch at %d %d is outside the landscape\n", collision->cornerX,
                 collision->cornerY);
        return;
    }
    CTerrainPatch &patch = mesh->patches[row * land->patchesX + column];
    // Resets the whole patch, shaders included, so the callback has to run before
    // R_BuildTerrainShaders.
    patch = CTerrainPatch{};
    patch.landscape = mesh->landscape;
    patch.mesh = mesh;
    patch.collision = collision;
    // Points into mesh->vertices, so that array must neither move nor be freed while the patches
    // are in use.
    patch.corner = &VertexAt(mesh, collision->cornerY, collision->cornerX);
    for (int k = 0; k < 3; ++k) {
        patch.centre[k] = (collision->bounds[0][k] + collision->bounds[1][k]) * 0.5f;
    }
}

// Corner (i, j) of the patch grid is flattened ground when a flatten mark
// lies within one terxel of it.
bool R_CornerFlattened(const cmLandscape_t *land, int32_t row, int32_t column) {
    // Reads one terxel beyond the corner on every side. The caller passes inner corners only,
    // which keeps these reads inside the grid.
    for (int32_t y = row - 1; y <= row + 1; ++y) {
        for (int32_t x = column - 1; x <= column + 1; ++x) {
            if (land->flattenMask[CM_TerrainIndex(land, x, y)] & 0x80) {
                return true;
            }
        }
    }
    return false;
}

void R_BuildTerrainShaders(CTerrainMesh *mesh) {
    const cmLandscape_t *land = mesh->landscape;
    const int32_t n = land->patchesX, m = land->patchesY, t = land->terxels;
    const int32_t stride = n + 1;
    int32_t *corners = static_cast<int32_t *>(ri.Z_Malloc(int32_t(sizeof(int32_t)) * stride * (m + 1), TAG_R_TERRAIN, true));
    for (int32_t i = 0; i <= m; ++i) {
        for (int32_t j = 0; j <= n; ++j) {
            corners[i * stride + j] = mesh->altitudeShaders[land->heights[CM_TerrainIndex(land, j * t, i * t)]];
        }
    }
    if (mesh->flatShader) {
        for (int32_t i = 1; i < m; ++i) {
            for (int32_t j = 1; j < n; ++j) {
                if (R_CornerFlattened(land, i * t, j * t)) {
                    corners[i * stride + j] = mesh->flatShader;
                }
            }
        }
    }
    int32_t count = 0;
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            // c and g are the right-angle corners of the two triangles, d and e the ends of the
            // diagonal they share. They match A, E, B and C in RB_TessTerrainPatch.
            const int32_t c = corners[i * stride + j], d = corners[i * stride + j + 1];
            const int32_t e = corners[(i + 1) * stride + j], g = corners[(i + 1) * stride + j + 1];
            const int32_t f = mesh->flatShader;
            // This is 1 only when a flat shader exists and none of the four corners uses it.
            const int32_t sprites = f && c != f && d != f && e != f && g != f ? 1 : 0;
            // Three equal corners need no blend and use their shader directly; corners with
            // handles 5, 5 and 7 have a blended shader looked up.
            const int32_t first = d == e && e == c ? d : R_FindBlendedShader(d, e, c, sprites);
            const int32_t second = d == e && e == g ? d : R_FindBlendedShader(d, e, g, sprites);
            CTerrainPatch &patch = mesh->patches[i * n + j];
            patch.shaders[0] = R_GetShaderByHandle(first);
            patch.shaders[1] = R_GetShaderByHandle(second);
            if (!patch.collision) {
                continue;  // never handed over by the collision model: not drawn
            }
            // A patch adds one entry with mask 3 when both triangles share a shader, else two with
            // masks 1 and 2. That worst case is why the array holds twice the number of patches.
            terrainDrawEntry_t &entry = mesh->drawEntries[count++];
            entry = {&patch, patch.shaders[0], 1};
            if (patch.shaders[1] == patch.shaders[0]) {
                entry.triangles = 3;
            } else {
                mesh->drawEntries[count++] = {&patch, patch.shaders[1], 2};
            }
        }
    }
    ri.Z_Free(corners);
    mesh->drawEntryCount = count;
    // Each shader's patches are drawn together.
    std::stable_sort(mesh->drawEntries, mesh->drawEntries + count,
                     [](const terrainDrawEntry_t &a, const terrainDrawEntry_t &b) {
                         return a.shader->index < b.shader->index;
                     });
}

CTerrainMesh *R_CreateTerrainMesh(const char *info) {
    // On success the reference taken here passes to the mesh; a landscape that is refused gives it
    // back at once.
    auto *land = static_cast<cmLandscape_t *>(ri.CM_AddTerrain ? ri.CM_AddTerrain(info, 0) : nullptr);
    if (!land) {
        return nullptr;
    }
    if (land->id < 0 || land->id >= MAX_TERRAIN_SURFACES || land->terxels < 1 || land->patchesX < 1 ||
        land->patchesY < 1) {
        R_Printf(PRINT_WARNING, "R_Terrain: landscape %d cannot be drawn\n", land->id);
        if (ri.CM_DropTerrainRef) {
            ri.CM_DropTerrainRef(land->id);
        }
        return nullptr;
    }
    auto *mesh = new CTerrainMesh();
    mesh->landscape = land;
    mesh->textureScale = float(atof(Info_ValueForKey(info, "texturescale"))) / float(land->terxels);
    char def[64];
    Util_strncpyz(def, Info_ValueForKey(info, "terrainDef"), sizeof(def));
    R_LoadTerrainDef(mesh, def);

    const int32_t points = (land->width + 1) * (land->height + 1);
    const int32_t numPatches = land->patchesX * land->patchesY;
    mesh->vertices = static_cast<terrainVertex_t *>(
        ri.Z_Malloc(int32_t(sizeof(terrainVertex_t)) * points, TAG_R_TERRAIN, true));
    // Patches the callback does not reach are recognised by a null collision record, so this
    // memory has to start out cleared.
    mesh->patches = static_cast<CTerrainPatch *>(
        ri.Z_Malloc(int32_t(sizeof(CTerrainPatch)) * numPatches, TAG_R_TERRAIN, true));
    mesh->drawEntries = static_cast<terrainDrawEntry_t *>(
        ri.Z_Malloc(int32_t(sizeof(terrainDrawEntry_t)) * 2 * numPatches, TAG_R_TERRAIN, true));
    // The order matters: normals need positions, light needs normals, patches point at vertices,
    // and the shader step needs the patches' collision records.
    R_BuildTerrainVertices(mesh);
    R_BuildTerrainNormals(mesh);
    R_LightTerrainVertices(mesh);
    if (ri.CM_ForEachTerrainPatch) {
        ri.CM_ForEachTerrainPatch(land, R_TerrainPatchCallback, mesh);
    }
    R_BuildTerrainShaders(mesh);
    const char *shaderNumber = Info_ValueForKey(info, "shader");
    mesh->shader = R_GetShaderByHandle(
        trWorld.world ? R_GetShaderByNum(int32_t(strtol(shaderNumber, nullptr, 10)), trWorld.world) : 0);
    // The horizontal diagonal of a patch, 500 for sides of 300 and 400. The cull adds it to its
    // distance, so a patch is kept when its centre is out of range but its near edge is not.
    mesh->patchRadius = std::sqrt(land->patchSize[0] * land->patchSize[0] + land->patchSize[1] * land->patchSize[1]);
    return mesh;
}

}  // namespace

void RE_RegisterTerrain(const char *info) {
    if (!info || !info[0]) {
        R_Printf(PRINT_ALL, "RE_RegisterTerrain: NULL name\n");
        return;
    }
    R_Printf(PRINT_ALL, "R_Terrain: Creating RENDERER data.....\n");
    // The back end may be drawing the entry this registration replaces.
    R_WaitRenderThread();
    CTerrainMesh *mesh = R_CreateTerrainMesh(info);
    if (!mesh) {
        return;
    }
    terrainSurface_t &entry = terrainSurfaces[mesh->landscape->id];
    if (entry.mesh) {
        // The landscape of the same id replaces the old mesh; both hold a
        // reference of the same landscape or the old one is gone already.
        if (ri.CM_DropTerrainRef && entry.mesh->landscape == mesh->landscape) {
            // The new mesh has already taken its own reference, so this gives back only the old
            // mesh's share.
            ri.CM_DropTerrainRef(mesh->landscape->id);
        }
        R_DestroyTerrainMesh(entry.mesh);
    }
    entry.surfaceType = SF_TERRAIN;
    entry.mesh = mesh;
}

// [SECTION] front end

void R_AddTerrainSurfaces() {
    if (!r_drawTerrain || !r_drawTerrain->integer || (tr.scene.renderFlags & RDF_NOWORLDMODEL)) {
        return;
    }
    const float offset = r_terrainWaterOffset ? r_terrainWaterOffset->value : 0.0f;
    for (terrainSurface_t &entry : terrainSurfaces) {
        CTerrainMesh *mesh = entry.mesh;
        if (!mesh) {
            continue;
        }
        cmLandscape_t *land = mesh->landscape;
        // The water plane the collision model answers with follows the
        // offset; it is written here, on the main thread, never by the back end.
        land->waterHeight = (float(land->waterLevel) + offset) * land->heightScale;
        // Passes the address of surfaceType, which RB_TessTerrainSurface casts back to the whole
        // entry, so surfaceType must stay the first member.
        R_AddDrawSurface(&entry.surfaceType, mesh->shader, 0, 0, 0);
        Util_BoundsExtend(land->mins, tr.viewParms.visBounds[0], tr.viewParms.visBounds[1]);
        Util_BoundsExtend(land->maxs, tr.viewParms.visBounds[0], tr.viewParms.visBounds[1]);
    }
}

// [SECTION] back end

namespace {

// A corner during subdivision: x and y count terxels from the patch's own corner, weights go out
// as the vertex blend, and the last two fields remember where the corner went in the batch.
struct terrainTriCorner_t {
    int32_t x, y;
    uint8_t weights[4];
    int32_t tessIndex;
    int32_t tessSerial;
};

void RB_EmitTerrainCorner(const CTerrainPatch &patch, terrainTriCorner_t *corner) {
    // A remembered index counts only in the batch it was made in, so the serial has to match as
    // well. The cache sits in the corner because neighbouring patches give one vertex different
    // weights: (t, 0) here is (0, 0) next door.
    if (corner->tessIndex >= 0 && corner->tessSerial == tess.surfaceSerial) {
        tess.indexes[tess.indexCount++] = corner->tessIndex;
        return;
    }
    const int32_t stride = patch.landscape->width + 1;
    const terrainVertex_t &v = patch.corner[corner->y * stride + corner->x];
    const int32_t n = tess.vertexCount++;
    Util_VectorAssign(v.xyz, tess.xyz[n]);
    Util_VectorAssign(v.normal, tess.normal[n]);
    memcpy(tess.vertexColors[n], v.colour, 4);
    tess.texCoords[0][n][0] = v.st[0];
    tess.texCoords[0][n][1] = v.st[1];
    memcpy(tess.vertexBlend[n], corner->weights, 4);
    corner->tessIndex = n;
    corner->tessSerial = tess.surfaceSerial;
    tess.indexes[tess.indexCount++] = n;
}

// Splits the side a-b at its midpoint m and recurses on both halves, in which c-a and b-c become
// the sides to split next. A starting depth of 3 yields up to 16 triangles, 0 yields up to 2, and
// -1 draws the triangle as it is.
void RB_SubdivideTerrainTriangle(const CTerrainPatch &patch, int32_t depth, terrainTriCorner_t *a,
                                 terrainTriCorner_t *b, terrainTriCorner_t *c) {
    if (depth < 0) {
        if ((a->x == b->x && b->x == c->x) || (a->y == b->y && b->y == c->y)) {
            return;  // degenerate: the patch has too few terxels for this depth
        }
        // Has to come before the first corner, so that the three indexes land in one batch.
        RB_CheckOverflow(4, 4);
        RB_EmitTerrainCorner(patch, a);
        RB_EmitTerrainCorner(patch, b);
        RB_EmitTerrainCorner(patch, c);
        ++terrainCounters.triangles;
        return;
    }
    terrainTriCorner_t m{};
    m.x = (a->x + b->x) >> 1;
    m.y = (a->y + b->y) >> 1;
    for (int k = 0; k < 4; ++k) {
        m.weights[k] = uint8_t((int32_t(a->weights[k]) + int32_t(b->weights[k])) / 2);
    }
    m.tessIndex = -1;
    m.tessSerial = -1;
    // Here a, c and the midpoint share a column, so the first half has no area. This happens when
    // a and b are at x 4 and 5, as the midpoint rounds down to 4. Depth 0 makes this the last
    // split, and the recursion then drops that half.
    if (c->x == a->x && c->x == m.x) {
        depth = 0;
    }
    RB_SubdivideTerrainTriangle(patch, depth - 1, c, a, &m);
    RB_SubdivideTerrainTriangle(patch, depth - 1, b, c, &m);
}

// A is the patch's origin and E the far corner; the halves meet on the diagonal B-C. Both split
// that diagonal first, at the same point, so they fit together. A null shader skips its half.
void RB_TessTerrainPatch(const CTerrainPatch &patch, int32_t triangles, int32_t depth) {
    const int32_t t = patch.landscape->terxels;
    terrainTriCorner_t A{0, 0, {255, 0, 0, 0}, -1, -1};
    terrainTriCorner_t B{t, 0, {0, 255, 0, 0}, -1, -1};
    terrainTriCorner_t C{0, t, {0, 0, 255, 0}, -1, -1};
    terrainTriCorner_t E{t, t, {255, 0, 0, 0}, -1, -1};
    if ((triangles & 1) && patch.shaders[0]) {
        RB_SubdivideTerrainTriangle(patch, depth, &C, &B, &A);
    }
    if ((triangles & 2) && patch.shaders[1]) {
        RB_SubdivideTerrainTriangle(patch, depth, &B, &C, &E);
    }
}

// Uses the ground vertex for x, y and texture position but the water height for z. The batch index
// is cached in the ground vertex itself, so neighbouring quads share vertices.
void RB_EmitWaterVertex(terrainVertex_t &v, float height) {
    if (v.tessIndex >= 0 && v.tessSerial == tess.surfaceSerial) {
        tess.indexes[tess.indexCount++] = v.tessIndex;
        return;
    }
    const int32_t n = tess.vertexCount++;
    tess.xyz[n][0] = v.xyz[0];
    tess.xyz[n][1] = v.xyz[1];
    tess.xyz[n][2] = height;
    tess.normal[n][0] = 0;
    tess.normal[n][1] = 0;
    tess.normal[n][2] = 1;
    memset(tess.vertexColors[n], 255, 4);
    tess.texCoords[0][n][0] = v.st[0];
    tess.texCoords[0][n][1] = v.st[1];
    v.tessIndex = n;
    v.tessSerial = tess.surfaceSerial;
    tess.indexes[tess.indexCount++] = n;
}

void RB_TessWaterQuad(const CTerrainPatch &patch, float height) {
    RB_CheckOverflow(4, 6);
    const int32_t t = patch.landscape->terxels, stride = patch.landscape->width + 1;
    terrainVertex_t *v00 = patch.corner, *vt0 = patch.corner + t;
    terrainVertex_t *v0t = patch.corner + t * stride, *vtt = patch.corner + t * stride + t;
    for (terrainVertex_t *v : {v0t, vt0, v00, vt0, v0t, vtt}) {
        RB_EmitWaterVertex(*v, height);
    }
    ++terrainCounters.waterQuads;
}

// Together with RangeEnd this gives a half-open range of cells. For origin 1000, reach 600, mins 0
// and size 256 it returns 1 and RangeEnd returns 7, if the grid has that many. A view far off the
// grid clamps both to the same end, which leaves the range empty.
int32_t RangeStart(float origin, float reach, float mins, float size, int32_t count) {
    return int32_t(std::clamp(std::floor((origin - reach - mins) / size), 0.0f, float(count)));
}

int32_t RangeEnd(float origin, float reach, float mins, float size, int32_t count) {
    return int32_t(std::clamp(std::ceil((origin + reach - mins) / size), 0.0f, float(count)));
}

void RB_CullTerrainPatches(CTerrainMesh *mesh, const float viewOrigin[3], float cull) {
    const cmLandscape_t *land = mesh->landscape;
    const int32_t n = land->patchesX, m = land->patchesY;
    // The reach is two patches wider than the cull, so this range is only a coarse filter before
    // the distance test. It is kept in the mesh because the water pass walks it again.
    mesh->firstColumn = RangeStart(viewOrigin[0], cull + 2 * land->patchSize[0], land->mins[0], land->patchSize[0], n);
    mesh->endColumn = RangeEnd(viewOrigin[0], cull + 2 * land->patchSize[0], land->mins[0], land->patchSize[0], n);
    mesh->firstRow = RangeStart(viewOrigin[1], cull + 2 * land->patchSize[1], land->mins[1], land->patchSize[1], m);
    mesh->endRow = RangeEnd(viewOrigin[1], cull + 2 * land->patchSize[1], land->mins[1], land->patchSize[1], m);
    const float radius = cull + mesh->patchRadius;
    const float radiusSquared = radius * radius;
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            CTerrainPatch &patch = mesh->patches[i * n + j];
            // Cleared for the whole grid, not just the range, so no patch stays visible from an
            // earlier view.
            patch.visible = 0;
            if (i < mesh->firstRow || i >= mesh->endRow || j < mesh->firstColumn || j >= mesh->endColumn ||
                !patch.collision) {
                continue;
            }
            vec3_t delta;
            Util_VectorSub(viewOrigin, patch.centre, delta);
            if (Util_VectorDot(delta, delta) > radiusSquared) {
                continue;
            }
            // Without the import the frustum test is skipped and the patch counts as visible.
            const bool outside = ri.CM_BoxOutsideFrustum &&
                                 ri.CM_BoxOutsideFrustum(backEnd.view.frustum, patch.collision->bounds[0],
                                                         patch.collision->bounds[1]);
            patch.visible = outside ? 0 : 1;
            terrainCounters.patchesVisible += patch.visible;
        }
    }
}

renderShader_t *Remapped(renderShader_t *shader) {
    return shader && shader->remappedShader ? shader->remappedShader : shader;
}

}  // namespace

void RB_TessTerrainSurface(void *surface) {
    auto *entry = static_cast<terrainSurface_t *>(surface);
    CTerrainMesh *mesh = entry->mesh;
    if (!mesh || (backEnd.scene.renderFlags & RDF_NOTERRAIN)) {
        return;
    }
    renderShader_t *const walkShader = tess.shader;
    const int32_t walkFog = tess.fogNum;
    const int32_t globalFog = std::max(rbScene.globalFog, 0);
    const int32_t fogNum = backEnd.scene.visionGlobalFog ? rbScene.numFogs : globalFog;
    const float *origin = backEnd.view.orientation.origin;
    RB_CullTerrainPatches(mesh, origin, backEnd.settings.distanceCull);

    // One depth serves all patches. A negative value draws each triangle unsplit.
    const int32_t depth = backEnd.settings.terrainTessellate;
    RB_EndSurface();
    for (int32_t i = 0; i < mesh->drawEntryCount; ++i) {
        const terrainDrawEntry_t &draw = mesh->drawEntries[i];
        if (!draw.patch->visible) {
            continue;
        }
        // The comparison uses the replacement because tess.shader is taken to hold the remapped
        // shader once a batch has started; comparing draw.shader itself would then restart the
        // batch for every patch of a remapped shader.
        if (tess.shader != Remapped(draw.shader)) {
            RB_EndSurface();
            RB_StartSurface(draw.shader, fogNum);
        }
        RB_TessTerrainPatch(*draw.patch, draw.triangles, depth);
    }
    RB_EndSurface();

    // A water shader marked as the default shader counts as no water, so no sheet is drawn.
    if (mesh->waterShader && !mesh->waterShader->defaultShader) {
        const cmLandscape_t *land = mesh->landscape;
        // The same plane the front end gave the collision model this frame.
        const float height = (float(land->waterLevel) + backEnd.settings.terrainWaterOffset) * land->heightScale;
        RB_StartSurface(mesh->waterShader, globalFog);
        for (int32_t i = mesh->firstRow; i < mesh->endRow; ++i) {
            for (int32_t j = mesh->firstColumn; j < mesh->endColumn; ++j) {
                const CTerrainPatch &patch = mesh->patches[i * land->patchesX + j];
                // Ground whose lowest point is not below the water is skipped. A visible patch has
                // a collision record, as the cull requires one, so its bounds can be read here.
                if (patch.visible && height > patch.collision->bounds[0][2]) {
                    RB_TessWaterQuad(patch, height);
                }
            }
        }
        RB_EndSurface();
    }
    // The surface walk goes on with the batch it started for this surface.
    if (walkShader) {
        RB_StartSurface(walkShader, walkFog);
    }
}
