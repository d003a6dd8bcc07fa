// Which world surfaces a view draws: the leaves visible from the view's
// cluster through the visibility rows and the area mask are marked (again
// only when the cluster or the mask changed), the tree is walked against the
// view frustum with the dynamic lights split down it, and every surface of a
// reached leaf is culled by its own bounds or plane before it is handed on.
//
// [SECTION] points and clusters
// [SECTION] marking leaves
// [SECTION] surfaces
// [SECTION] the walk
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/print.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/shader/tr_shader.h"
#include "renderer/tr_local.h"
#include "renderer/world/tr_world.h"
#include "world/cm_public.h"

#include <cstring>

namespace {

// Looks a switch up by name on each call, so the functions here need no registration step.
// defaultText is handed to Cvar_Get as the default, so a switch that should start on has to pass
// "1".
consoleVar_t *TraversalCvar(const char *name, const char *defaultText = "0") {
    return ri.Cvar_Get(name, defaultText, 0, 0, 0);
}

// The switches the walk reads, looked up once per walk.
struct traversalSwitches_t {
    // The pointers are null until ReadSwitches has run, and the culling and walking code
    // dereferences them without a check.
    consoleVar_t *noCull, *noCurves, *facePlaneCull;
};
// One copy shared by R_CullSurface and R_WalkWorldNode_r. It spares a lookup by name for each node
// and surface.
traversalSwitches_t switches;

// Has to run before AddSurface or R_WalkWorldNode_r. R_WalkWorld and R_AddWorldSurface, the two
// entry points that lead there, both call it first.
void ReadSwitches() {
    switches.noCull = TraversalCvar("r_nocull");
    switches.noCurves = TraversalCvar("r_nocurves");
    switches.facePlaneCull = TraversalCvar("r_facePlaneCull", "1");
}

// Descends from the root, nodes[0], taking child 0 in front of each plane and child 1 behind it. A
// point exactly on a plane (d == 0) goes to child 1. A contents value of -1 marks an inner node,
// so each branch must end in a node with another value or the loop runs off the tree.
worldNode_t *LeafOfPoint(const worldMap_t *world, const float point[3]) {
    worldNode_t *node = world->nodes;
    while (node->contents == -1) {
        const float d = Util_VectorDot(point, node->plane->normal) - node->plane->dist;
        node = node->children[d > 0 ? 0 : 1];
    }
    return node;
}

// Whether a set bit of the area mask hides the area. Areas the mask cannot
// name (negative, or past its 256 bits) are never hidden.
bool AreaHidden(const uint8_t *areaMask, int32_t area) {
    // Area 10, for example, is bit 2 of byte 1. The range test comes before the read, and a null
    // mask hides nothing.
    return areaMask && area >= 0 && area < WORLD_AREA_MASK_BYTES * 8 && (areaMask[area >> 3] & (1 << (area & 7)));
}

}  // namespace

// [SECTION] points and clusters

worldNode_t *R_PointInLeaf(const float point[3]) {
    // The descent reads world->nodes at once, so a missing world has to be caught before it.
    if (!trWorld.world) {
        R_Error(ERR_DROP, "R_PointInLeaf: bad model");
    }
    return LeafOfPoint(trWorld.world, point);
}

// Returns the visibility row of a cluster, one bit per cluster. Without visibility data, or for a
// cluster out of range, the shared noVis row stands in, so callers get a row without testing for
// these cases themselves.
const uint8_t *R_ClusterPVS(const worldMap_t *world, int32_t cluster) {
    if (!world->vis || cluster < 0 || cluster >= world->numClusters) {
        return world->noVis;
    }
    // Rows lie back to back: with 16 bytes per cluster, cluster 3 starts at byte 48. Widening to
    // size_t before the multiply keeps a large map from overflowing 32 bits.
    return world->vis + size_t(cluster) * size_t(world->bytesPerCluster);
}

// Tests p2's cluster bit in p1's row. Only clusters count here: the area mask is not consulted, so
// a closed area does not change the answer.
int32_t R_ArePointsInPVS(const float p1[3], const float p2[3]) {
    const worldNode_t *leaf1 = R_PointInLeaf(p1);
    const worldNode_t *leaf2 = R_PointInLeaf(p2);
    // A point outside the map or in solid sees nothing and is seen by nothing.
    if (leaf1->cluster < 0 || leaf2->cluster < 0) {
        return 0;
    }
    const uint8_t *row = CM_ClusterVisData(leaf1->cluster);
    return (row[leaf2->cluster >> 3] & (1 << (leaf2->cluster & 7))) != 0;
}

// [SECTION] marking leaves

bool R_MarkLeaves(worldMap_t *world, const worldWalk_t &walk) {
    const worldNode_t *leaf = LeafOfPoint(world, walk.pvsOrigin);
    const int32_t cluster = leaf->cluster;
    consoleVar_t *showCluster = TraversalCvar("r_showcluster");
    if (trWorld.viewCluster == cluster && !walk.areaMaskModified && !showCluster->modified) {
        return false;
    }
    if (showCluster->modified || showCluster->integer) {
        // Cleared here, or the early return above would never be taken again and the leaves would
        // be marked on every call.
        showCluster->modified = 0;
        if (showCluster->integer) {
            R_Printf(PRINT_ALL, "cluster:%i  area:%i\n", cluster, leaf->area);
        }
    }
    // Raising the count makes the old marks stale at once, so no pass is needed to clear them.
    ++trWorld.visCount;
    trWorld.viewCluster = cluster;
    const int32_t visCount = trWorld.visCount;

    // With r_novis set, or the view in no cluster, there is no row to go by. Inner nodes are
    // stamped along with the leaves, since the walk stops at the first unstamped node; only nodes
    // with contents 1 are left out.
    if (TraversalCvar("r_novis")->integer || cluster == -1) {
        for (int32_t i = 0; i < world->numNodes; ++i) {
            if (world->nodes[i].contents != 1) {
                world->nodes[i].visFrame = visCount;
            }
        }
        return true;
    }
    const uint8_t *row = R_ClusterPVS(world, cluster);
    for (int32_t i = 0; i < world->numNodes; ++i) {
        worldNode_t *node = &world->nodes[i];
        const int32_t c = node->cluster;
        if (c < 0 || c >= world->numClusters || !(row[c >> 3] & (1 << (c & 7))) ||
            AreaHidden(walk.areaMask, node->area)) {
            continue;
        }
        // The walk starts at the root, so a visible leaf needs its whole chain of parents stamped.
        // The climb stops at the first node already stamped this time, because whoever stamped it
        // also stamped the nodes above it.
        for (worldNode_t *p = node; p && p->visFrame != visCount; p = p->parent) {
            p->visFrame = visCount;
        }
    }
    return true;
}

// [SECTION] surfaces

namespace {

int32_t R_CullFaceLightsFor(faceSurface_t *face, int32_t mask, const worldWalk_t &walk) {
    int32_t kept = 0;
    for (int32_t i = 0; i < walk.numDlights; ++i) {
        if (!(mask & (1 << i))) {
            continue;
        }
        // Distance from the light to the face's plane. With radius 50, a light at 40 or -40 is
        // kept and one at 60 is dropped. The face's edges are not considered, so a light far off
        // to the side can still be kept.
        const float d = Util_VectorDot(walk.dlightOrigins[i], face->plane.normal) - face->plane.dist;
        if (d >= -walk.dlightRadii[i] && d <= walk.dlightRadii[i]) {
            kept |= 1 << i;
        }
    }
    // Stored even when zero, so bits from an earlier view do not linger. A face has a single mask,
    // where grids and triangle soups have one per smpFrame parity.
    face->dlightBits = kept;
    return kept;
}

int32_t R_CullGridLightsFor(gridSurface_t *grid, int32_t mask, const worldWalk_t &walk) {
    int32_t kept = 0;
    for (int32_t i = 0; i < walk.numDlights; ++i) {
        if (!(mask & (1 << i))) {
            continue;
        }
        bool away = false;
        for (int k = 0; k < 3 && !away; ++k) {
            // The light counts as a box of its radius around its origin. One axis on which that
            // box misses the mesh bounds is enough to drop it.
            away = walk.dlightOrigins[i][k] - walk.dlightRadii[i] > grid->meshBounds[1][k] ||
                   walk.dlightOrigins[i][k] + walk.dlightRadii[i] < grid->meshBounds[0][k];
        }
        if (!away) {
            kept |= 1 << i;
        }
    }
    grid->dlightBits[walk.smpFrame & 1] = kept;
    return kept;
}

// True when the surface is culled by its own bounds or plane.
bool R_CullSurface(const worldSurface_t &surface, const worldWalk_t &walk) {
    if (switches.noCull->integer) {
        return false;
    }
    switch (*surface.data) {
    case SF_GRID: {
        if (switches.noCurves->integer) {
            return true;
        }
        const gridSurface_t *grid = reinterpret_cast<const gridSurface_t *>(surface.data);
        // The sphere test comes first: wholly outside culls, wholly inside keeps, and only a
        // sphere crossing the frustum goes on to the box test.
        const int32_t sphere = walk.cullSphere(walk.user, grid->localOrigin, grid->meshRadius);
        if (sphere == WORLD_CULL_OUT) {
            return true;
        }
        return sphere == WORLD_CULL_CLIP && walk.cullBox(walk.user, grid->meshBounds) == WORLD_CULL_OUT;
    }
    case SF_TRIANGLES: {
        const triangleSoupSurface_t *soup = reinterpret_cast<const triangleSoupSurface_t *>(surface.data);
        return walk.cullBox(walk.user, soup->bounds) == WORLD_CULL_OUT;
    }
    case SF_FACE: {
        // A face without a shader is treated as front sided.
        const int32_t cull = surface.shader ? surface.shader->cullMode : CT_FRONT_SIDED;
        if (cull == CT_TWO_SIDED || !switches.facePlaneCull->integer) {
            return false;
        }
        const faceSurface_t *face = reinterpret_cast<const faceSurface_t *>(surface.data);
        const float d = Util_VectorDot(walk.viewOrigin, face->plane.normal);
        // A little slack: a face seen almost edge-on still draws.
        if (cull == CT_FRONT_SIDED) {
            // With the plane at 100, a viewer at 95 still draws the face and one at 90 does not.
            // For the opposite facing the limit below lies at 108. The viewer must be in the same
            // space as the plane.
            return d < face->plane.dist - 8;
        }
        return d > face->plane.dist + 8;
    }
    default:
        return false;
    }
}

}  // namespace

// Narrows the mask to the lights near the face's plane, and counts the face in dlightCulled when
// none remain.
int32_t R_CullFaceLights(faceSurface_t *face, int32_t mask, const worldWalk_t &walk) {
    const int32_t kept = R_CullFaceLightsFor(face, mask, walk);
    if (!kept) {
        ++tr.pc.dlightCulled;
    }
    return kept;
}

int32_t R_CullGridLights(gridSurface_t *grid, int32_t mask, const worldWalk_t &walk) {
    const int32_t kept = R_CullGridLightsFor(grid, mask, walk);
    if (!kept) {
        ++tr.pc.dlightCulled;
    }
    return kept;
}

namespace {

// Culls one surface, narrows its lights and hands it on. The mask itself stays in the surface's
// own data; addSurface is told only whether any light is left.
void AddSurface(worldSurface_t *surface, int32_t dlightBits, const worldWalk_t &walk, bool checkViewCount) {
    if (checkViewCount) {
        if (surface->viewCount == walk.viewCount) {
            return;
        }
        // Set before culling, so a surface listed in several leaves is tested once per view even
        // when it is rejected.
        surface->viewCount = walk.viewCount;
    }
    if (R_CullSurface(*surface, walk)) {
        return;
    }
    if (dlightBits) {
        switch (*surface->data) {
        case SF_FACE:
            dlightBits = R_CullFaceLights(reinterpret_cast<faceSurface_t *>(surface->data), dlightBits, walk);
            break;
        case SF_GRID:
            dlightBits = R_CullGridLights(reinterpret_cast<gridSurface_t *>(surface->data), dlightBits, walk);
            break;
        case SF_TRIANGLES:
            // Triangle soups get no light test of their own and keep the full mask passed down.
            reinterpret_cast<triangleSoupSurface_t *>(surface->data)->dlightBits[walk.smpFrame & 1] = dlightBits;
            break;
        default:
            dlightBits = 0;
            break;
        }
        if (dlightBits) {
            ++tr.pc.dlightSurfaces;
        }
    }
    walk.addSurface(walk.user, surface->data, surface->shader, surface->fogIndex, dlightBits != 0 ? 1 : 0);
}

}  // namespace

// Entry point for surfaces added outside the tree walk, hence the fresh read of the switches. With
// checkViewCount false the same surface can be added more than once in a view, as when a model is
// placed twice.
void R_AddWorldSurface(worldSurface_t *surface, int32_t dlightBits, const worldWalk_t &walk, bool checkViewCount) {
    ReadSwitches();
    AddSurface(surface, dlightBits, walk, checkViewCount);
}

// [SECTION] the walk

namespace {

// Recurses into child 0 and loops on for child 1, so the stack grows only along front children.
// planeBits holds the frustum planes still to be tested, and dlightBits the lights that can reach
// this node.
void R_WalkWorldNode_r(worldNode_t *node, int32_t planeBits, int32_t dlightBits, worldWalk_t &walk) {
    const bool noCull = switches.noCull->integer != 0;
    for (;;) {
        if (node->visFrame != trWorld.visCount) {
            return;
        }
        if (!noCull) {
            for (int i = 0; i < 4; ++i) {
                if (!(planeBits & (1 << i))) {
                    continue;
                }
                const int sides = Util_BoxPlaneSides(node->mins, node->maxs, &walk.frustum[i]);
                if (sides == 2) {
                    return;  // wholly behind one side of the frustum
                }
                if (sides == 1) {
                    // If bits 0 to 3 are set (15) and the box is wholly in front of plane 1, 13
                    // remains. The mask is passed by value, so this affects only the nodes below.
                    planeBits &= ~(1 << i);  // wholly in front: its children need no test
                }
            }
        }
        if (node->contents != -1) {
            break;
        }
        // Lights reaching each side go down it.
        int32_t front = 0, back = 0;
        for (int32_t i = 0; i < walk.numDlights; ++i) {
            if (!(dlightBits & (1 << i))) {
                continue;
            }
            const float d = Util_VectorDot(walk.dlightOrigins[i], node->plane->normal) - node->plane->dist;
            // A light whose sphere crosses the plane goes down both sides: with radius 50, d = 10
            // sets both bits, while d = 80 sets only the front one.
            if (d > -walk.dlightRadii[i]) {
                front |= 1 << i;
            }
            if (d < walk.dlightRadii[i]) {
                back |= 1 << i;
            }
        }
        R_WalkWorldNode_r(node->children[0], planeBits, front, walk);
        node = node->children[1];
        dlightBits = back;
    }
    ++tr.pc.leafs;
    for (int k = 0; k < 3; ++k) {
        // Grows the view's bounds by each leaf reached, before its surfaces are culled.
        walk.visBounds[0][k] = node->mins[k] < walk.visBounds[0][k] ? node->mins[k] : walk.visBounds[0][k];
        walk.visBounds[1][k] = node->maxs[k] > walk.visBounds[1][k] ? node->maxs[k] : walk.visBounds[1][k];
    }
    for (int32_t i = 0; i < node->numMarkSurfaces; ++i) {
        AddSurface(node->firstMarkSurface[i], dlightBits, walk, true);
    }
}

}  // namespace

void R_WalkWorld(worldMap_t *world, worldWalk_t &walk) {
    ReadSwitches();
    // While r_lockpvs is set the old marks stay in force: the view can move and its frustum still
    // culls, but the set of marked leaves does not change.
    if (!TraversalCvar("r_lockpvs")->integer) {
        R_MarkLeaves(world, walk);
    }
    // Must come before the walk, which only ever widens these bounds.
    Util_BoundsReset(walk.visBounds[0], walk.visBounds[1]);
    if (walk.numDlights > MAX_WORLD_DLIGHTS) {
        walk.numDlights = MAX_WORLD_DLIGHTS;
    }
    // One bit per light: 3 lights give 7, none gives 0. Shifting a 32-bit value by 32 is
    // undefined, so that count is handled apart.
    const int32_t lights = walk.numDlights >= 32 ? -1 : int32_t((1u << walk.numDlights) - 1);
    R_WalkWorldNode_r(world->nodes, 15, lights, walk);
}

// [SECTION] the view's walks

namespace {

int32_t ViewCullWorldSphere(void *, const float origin[3], float radius) {
    return R_CullWorldSphere(origin, radius);
}

int32_t ViewCullLocalSphere(void *, const float origin[3], float radius) {
    return R_CullLocalSphere(origin, radius);
}

int32_t ViewCullBox(void *, const float bounds[2][3]) {
    return R_CullBoxInEntity(bounds);
}

void ViewAddSurface(void *, int32_t *surface, renderShader_t *shader, int32_t fogIndex, int32_t dlightMap) {
    R_AddDrawSurface(surface, shader, fogIndex, dlightMap, 0);
}

// The walk's view of the current view and scene; `transformed` takes the
// lights in the current entity's space.
worldWalk_t ViewWalk(bool transformed) {
    static_assert(sizeof(cmPlane_t) == sizeof(worldPlane_t), "the frustum planes share a layout");
    static_assert(WORLD_CULL_IN == CULL_IN && WORLD_CULL_CLIP == CULL_CLIP && WORLD_CULL_OUT == CULL_OUT,
                  "one set of cull results");
    // Zeroed first, so user stays null; the View functions above ignore it and work on the
    // renderer's current state.
    worldWalk_t walk{};
    for (int i = 0; i < 4; ++i) {
        const cmPlane_t &p = tr.viewParms.frustum[i];
        Util_VectorAssign(p.normal, walk.frustum[i].normal);
        walk.frustum[i].dist = p.dist;
        walk.frustum[i].type = p.type;
        walk.frustum[i].signBits = p.signBits;
    }
    Util_VectorAssign(tr.viewParms.pvsOrigin, walk.pvsOrigin);
    // The face test needs the viewer in the space of the surfaces.
    Util_VectorAssign(transformed ? trScene.orientation.viewOrigin : tr.viewParms.orientation.origin, walk.viewOrigin);
    walk.areaMask = tr.scene.areaMask;
    walk.areaMaskModified = tr.scene.areaMaskModified != 0;
    walk.numDlights = tr.scene.numDlights < MAX_WORLD_DLIGHTS ? tr.scene.numDlights : MAX_WORLD_DLIGHTS;
    for (int32_t i = 0; i < walk.numDlights; ++i) {
        const dynamicLight_t &dl = tr.scene.dlights[i];
        // The lights are copied, so with `transformed` set dl.transformed must already hold the
        // current entity's values when this runs.
        Util_VectorAssign(transformed ? dl.transformed : dl.origin, walk.dlightOrigins[i]);
        walk.dlightRadii[i] = dl.radius;
    }
    walk.viewCount = trScene.viewCount;
    walk.smpFrame = tr.smpFrame;
    walk.cullSphere = ViewCullWorldSphere;
    walk.cullBox = ViewCullBox;
    walk.addSurface = ViewAddSurface;
    return walk;
}

}  // namespace

// Returns before touching any scene state when there is no world or it is switched off, which also
// leaves the view's visBounds as they were.
void R_AddWorldNodes() {
    worldMap_t *world = trWorld.world;
    if (!world || !TraversalCvar("r_drawworld", "1")->integer || TraversalCvar("RMG")->integer ||
        (tr.scene.renderFlags & RDF_NOWORLDMODEL)) {
        return;
    }
    trScene.currentEntity = nullptr;
    trScene.currentEntityNum = WORLD_ENTITY_NUM;
    trScene.shiftedEntityNum = WORLD_ENTITY_NUM << QSORT_ENTITYNUM_SHIFT;
    worldWalk_t walk = ViewWalk(false);
    R_WalkWorld(world, walk);
    memcpy(tr.viewParms.visBounds, walk.visBounds, sizeof(walk.visBounds));
    // This is the cluster last marked, so under r_lockpvs it can differ from the one the viewer
    // stands in.
    tr.pc.viewCluster = trWorld.viewCluster;
}

// Adds a brush model's surfaces without walking a tree. The whole model is tested by its bounds
// first, so a culled one costs no lighting work.
void R_AddInlineModelSurfaces(const inlineModel_t *model, bool subMapInstance) {
    if (R_CullBoxInEntity(model->bounds) == CULL_OUT) {
        return;
    }
    if (subMapInstance && trScene.currentEntity) {
        R_LightEntity(trScene.currentEntity);
    }
    const int32_t mask = R_DlightBitsForBounds(model->bounds, TraversalCvar("RMG")->integer != 0);
    worldWalk_t walk = ViewWalk(true);
    // Grid origins are in the model's own space here, so the world sphere test that ViewWalk
    // installs is replaced.
    walk.cullSphere = ViewCullLocalSphere;
    for (int32_t i = 0; i < model->numSurfaces; ++i) {
        int32_t *data = model->firstSurface[i].data;
        if (*data == SF_FACE) {
            // Writing the mask up front matters when it is zero: AddSurface then skips its light
            // step, and bits from an earlier use would otherwise remain. When it is not zero,
            // faces and grids that survive culling have it narrowed there.
            reinterpret_cast<faceSurface_t *>(data)->dlightBits = mask;
        } else if (*data == SF_GRID) {
            reinterpret_cast<gridSurface_t *>(data)->dlightBits[tr.smpFrame & 1] = mask;
        } else if (*data == SF_TRIANGLES) {
            reinterpret_cast<triangleSoupSurface_t *>(data)->dlightBits[tr.smpFrame & 1] = mask;
        }
        R_AddWorldSurface(&model->firstSurface[i], mask, walk, false);
    }
}
