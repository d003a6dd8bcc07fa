// The map-file writer: builds the node tree, lays out the 18 lumps and writes
// them after the 152-byte header.

#include "tools/map_writer.h"

#include "tools/map_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The values are positions in the file's directory: MapWrite indexes its lumps array with them and
// places entry n at byte 8 + 8 * n, so renumbering one changes the file format.
enum {
    L_ENTITIES = 0, L_SHADERS = 1, L_PLANES = 2, L_NODES = 3, L_LEAFS = 4, L_LEAFSURFACES = 5,
    L_LEAFBRUSHES = 6, L_MODELS = 7, L_BRUSHES = 8, L_BRUSHSIDES = 9, L_DRAWVERTS = 10,
    L_DRAWINDEXES = 11, L_FOGS = 12, L_SURFACES = 13, L_LIGHTMAPS = 14, L_LIGHTGRID = 15, L_VISIBILITY = 16,
    L_LIGHTARRAY = 17,
};

struct box_t {
    float mins[3];
    float maxs[3];
};

// A child number >= 0 is another node; a negative one is a leaf, with leaf n stored as -(n + 1),
// so -1 is leaf 0 and no value is ambiguous.
struct buildNode_t {
    int32_t plane;
    int32_t children[2];
};

struct buildLeaf_t {
    // Every split plane on the way from the root, with the side taken at each. It is a copy, since
    // Build keeps changing its working region.
    std::vector<mapRegionPlane_t> region;
    std::vector<int32_t> brushes;
    // Indexes into builder_t::patchBounds. With render data these are the world's draw surface
    // numbers, otherwise patch numbers.
    std::vector<int32_t> patches;
};

// State shared by the whole recursion of Build. The bounds and splits must be filled before it
// starts; planes, nodes and leafs grow as it runs. Each node adds its own plane, so equal planes
// are not merged.
struct builder_t {
    const mapDesc_t *desc;
    std::vector<mapPlane_t> planes;
    std::vector<buildNode_t> nodes;
    std::vector<buildLeaf_t> leafs;
    std::vector<box_t> brushBounds;
    std::vector<box_t> patchBounds;
    // Planes to try before any median split, in this order: MapWrite puts the area faces first and
    // the caller's splits after them.
    std::vector<mapPlane_t> splits;
};

void Put(std::string &out, const void *data, size_t n) {
    out.append(static_cast<const char *>(data), n);
}
// Copies the four bytes as they lie in memory, so the file takes the byte order of the machine
// that writes it.
void PutInt(std::string &out, int32_t v) {
    Put(out, &v, 4);
}
void PutFloat(std::string &out, float v) {
    Put(out, &v, 4);
}

// Relies on the plane order MapBox sets up: -x, +x, -y, +y, -z, +z. A low face has a negative
// normal, so its dist is negated: a box starting at x = 16 stores -16 in plane 0 and gets 16 back
// here. Planes after the sixth are ignored, so a cut brush keeps the box of its uncut shape.
box_t BrushBox(const mapBrush_t &b) {
    box_t box;
    if (b.planes.size() < 6) {
        // Without its six axial planes a brush has no box: it may reach anywhere.
        for (int j = 0; j < 3; ++j) {
            box.mins[j] = -1e30f;
            box.maxs[j] = 1e30f;
        }
        return box;
    }
    for (int j = 0; j < 3; ++j) {
        box.mins[j] = -b.planes[2 * j].dist;
        box.maxs[j] = b.planes[2 * j + 1].dist;
    }
    return box;
}

box_t PatchBox(const mapPatch_t &p) {
    box_t box;
    for (int j = 0; j < 3; ++j) {
        // Starting inside out lets the first point set both ends. A patch without points stays
        // that way and leaves the other boxes in a UnionBox unchanged.
        box.mins[j] = 1e30f;
        box.maxs[j] = -1e30f;
    }
    for (const auto &pt : p.points) {
        for (int j = 0; j < 3; ++j) {
            box.mins[j] = std::min(box.mins[j], pt[j]);
            box.maxs[j] = std::max(box.maxs[j], pt[j]);
        }
    }
    return box;
}

// Which sides of a plane a box reaches: bit 0 front (>= 0), bit 1 back (<= 0).
// Touching counts for both, so a brush on a split plane is in both leafs.
int BoxSides(const box_t &b, const mapPlane_t &p) {
    // lo and hi become the least and greatest dot product of the normal with any corner, found per
    // axis without visiting all eight. For a box from x = 0 to 64 and the plane x = 64, hi - dist
    // is 0 and lo - dist is -64, so the result is 3, both sides.
    float lo = 0, hi = 0;
    for (int j = 0; j < 3; ++j) {
        const float a = p.normal[j] * b.mins[j];
        const float c = p.normal[j] * b.maxs[j];
        lo += std::min(a, c);
        hi += std::max(a, c);
    }
    return (hi - p.dist >= 0 ? 1 : 0) | (lo - p.dist <= 0 ? 2 : 0);
}

int32_t AddPlane(builder_t &b, const mapPlane_t &p) {
    b.planes.push_back(p);
    return int32_t(b.planes.size() - 1);
}

void RegionBounds(const std::vector<mapRegionPlane_t> &region, float lo[3], float hi[3]);

// False when an axial plane lies outside the region's axial bounds.
bool RegionCrosses(const std::vector<mapRegionPlane_t> &region, const mapPlane_t &plane) {
    float lo[3], hi[3];
    RegionBounds(region, lo, hi);
    for (int j = 0; j < 3; ++j) {
        if (plane.normal[j] == 1 || plane.normal[j] == -1) {
            // Multiplying by the normal's sign turns dist into a coordinate: normal -1 with dist
            // -64 is the plane x = 64. The comparison is strict because a plane lying on a bound
            // would cut off a slab of no thickness.
            const float at = plane.dist * plane.normal[j];
            return at > lo[j] && at < hi[j];
        }
    }
    // Slanted planes are not tested and always count as crossing.
    return true;
}

// Builds the subtree for the brushes and patches; returns the child number.
int32_t Build(builder_t &b, const std::vector<int32_t> &brushes, const std::vector<int32_t> &patches,
              std::vector<mapRegionPlane_t> &region, size_t nextSplit, int depth) {
    mapPlane_t plane{};
    bool haveSplit = false;
    // The given planes first, each only where it crosses the region.
    while (!haveSplit && nextSplit < b.splits.size()) {
        // nextSplit is passed on by value, so both children go on from the same place in the list.
        // A plane skipped here need not be tried further down, as the regions there only get
        // smaller.
        plane = b.splits[nextSplit++];
        haveSplit = RegionCrosses(region, plane);
    }
    if (haveSplit) {
    } else if (int32_t(brushes.size()) > b.desc->leafBrushLimit && depth < 48) {
        // Median of the brush centres along the widest spread, on an axis
        // where the split leaves both sides smaller.
        int order[3] = {0, 1, 2};
        float spread[3];
        for (int j = 0; j < 3; ++j) {
            float lo = 1e30f, hi = -1e30f;
            for (int32_t i : brushes) {
                const float c = (b.brushBounds[i].mins[j] + b.brushBounds[i].maxs[j]) * 0.5f;
                lo = std::min(lo, c);
                hi = std::max(hi, c);
            }
            spread[j] = hi - lo;
        }
        std::sort(order, order + 3, [&](int x, int y) { return spread[x] > spread[y]; });
        for (int axis : order) {
            std::vector<float> centres;
            for (int32_t i : brushes) {
                centres.push_back((b.brushBounds[i].mins[axis] + b.brushBounds[i].maxs[axis]) * 0.5f);
            }
            // Only the middle element has to be in its sorted place, so a partial sort is enough.
            // The upper middle is taken for an even count.
            std::nth_element(centres.begin(), centres.begin() + centres.size() / 2, centres.end());
            mapPlane_t candidate{};
            candidate.normal[axis] = 1;
            candidate.dist = centres[centres.size() / 2];
            size_t front = 0, back = 0;
            for (int32_t i : brushes) {
                const int s = BoxSides(b.brushBounds[i], candidate);
                front += (s & 1) != 0;
                back += (s & 2) != 0;
            }
            // A brush that straddles or touches the candidate counts on both sides. Boxes 0-10,
            // 20-30 and 40-50 have the median centre 25, giving 2 in front and 2 behind, both
            // below 3, so the split is taken. If no axis passes, the brushes overlap too much to
            // separate and the leaf may exceed leafBrushLimit.
            if (front < brushes.size() && back < brushes.size()) {
                plane = candidate;
                haveSplit = true;
                break;
            }
        }
    }

    if (!haveSplit) {
        buildLeaf_t leaf;
        leaf.region = region;
        leaf.brushes = brushes;
        leaf.patches = patches;
        b.leafs.push_back(leaf);
        return -int32_t(b.leafs.size());  // leaf n is child -(n + 1)
    }

    // Side 0 is the front and side 1 the back, matching the bits of BoxSides, the order of
    // children and the side stored in the region.
    std::vector<int32_t> sideBrushes[2], sidePatches[2];
    for (int32_t i : brushes) {
        const int s = BoxSides(b.brushBounds[i], plane);
        for (int k = 0; k < 2; ++k) {
            if (s & (1 << k)) {
                sideBrushes[k].push_back(i);
            }
        }
    }
    for (int32_t i : patches) {
        const int s = BoxSides(b.patchBounds[i], plane);
        for (int k = 0; k < 2; ++k) {
            if (s & (1 << k)) {
                sidePatches[k].push_back(i);
            }
        }
    }
    // The node takes its number before its children are built, which makes the root node 0.
    // NodeBounds starts from that number.
    const int32_t nodeNum = int32_t(b.nodes.size());
    b.nodes.push_back({AddPlane(b, plane), {0, 0}});
    for (int k = 0; k < 2; ++k) {
        region.push_back({plane, k});
        const int32_t child = Build(b, sideBrushes[k], sidePatches[k], region, nextSplit, depth + 1);
        // Undoing the push gives the other child, and the caller, the region they expect.
        region.pop_back();
        // The node is looked up again by number because the recursive call can grow the vector and
        // move its elements.
        b.nodes[nodeNum].children[k] = child;
    }
    return nodeNum;
}

bool RegionHolds(const std::vector<mapRegionPlane_t> &region, const float p[3]) {
    for (const mapRegionPlane_t &r : region) {
        const float d = r.plane.normal[0] * p[0] + r.plane.normal[1] * p[1] + r.plane.normal[2] * p[2] -
                        r.plane.dist;
        // A point exactly on a plane belongs to the front only, unlike a box in BoxSides. That way
        // the two sides of a split never both hold the same point.
        if ((r.side == 0) != (d >= 0)) {
            return false;
        }
    }
    return true;
}

// A point inside the leaf's region, found from its axial planes within a big
// box; used to give the leaf its area.
void RegionBounds(const std::vector<mapRegionPlane_t> &region, float lo[3], float hi[3]) {
    // The starting limits keep the result finite when no plane bounds an axis. Planes that are not
    // axial are passed over, so the box can be larger than the region itself.
    for (int j = 0; j < 3; ++j) {
        lo[j] = -65536;
        hi[j] = 65536;
    }
    for (const mapRegionPlane_t &r : region) {
        for (int j = 0; j < 3; ++j) {
            if (r.plane.normal[j] == 1 || r.plane.normal[j] == -1) {
                const float at = r.plane.dist * r.plane.normal[j];
                // The front of a +1 normal and the back of a -1 normal both lie above the plane,
                // so these raise the low end. Normal -1, dist -64, side 0 means x <= 64 and lowers
                // hi to 64 instead.
                const bool above = (r.side == 0) == (r.plane.normal[j] > 0);
                if (above) {
                    lo[j] = std::max(lo[j], at);
                } else {
                    hi[j] = std::min(hi[j], at);
                }
            }
        }
    }
}

void RegionCentre(const std::vector<mapRegionPlane_t> &region, float out[3]) {
    float lo[3], hi[3];
    RegionBounds(region, lo, hi);
    for (int j = 0; j < 3; ++j) {
        out[j] = (lo[j] + hi[j]) * 0.5f;
    }
}

// Appends one 12-byte brush record and a 12-byte record per side. sideCount and planes run on
// through all calls, so brushes must be written in their final order and the plane lump only after
// the last of them.
void WriteBrushes(std::string &brushes, std::string &sides, std::vector<mapPlane_t> &planes,
                  int32_t &sideCount, const mapBrush_t &brush) {
    PutInt(brushes, sideCount);
    PutInt(brushes, int32_t(brush.planes.size()));
    PutInt(brushes, brush.shader);
    for (size_t i = 0; i < brush.planes.size(); ++i) {
        planes.push_back(brush.planes[i]);
        PutInt(sides, int32_t(planes.size() - 1));
        // A sideShaders list shorter than the planes is allowed; the remaining sides, such as
        // added cuts, take the brush's shader.
        PutInt(sides, i < brush.sideShaders.size() ? brush.sideShaders[i] : brush.shader);
        PutInt(sides, -1);
        ++sideCount;
    }
}

// Used when no render data was asked for: only the position of each vertex is filled in and its
// other 68 bytes stay zero. vertCount is the vertex total so far, and becomes this patch's first
// vertex number before it advances.
void WritePatch(std::string &surfaces, std::string &verts, int32_t &vertCount, const mapPatch_t &p) {
    std::string s(148, '\0');
    MapPutInt(s, 0, p.shader);
    MapPutInt(s, 4, -1);
    MapPutInt(s, 8, 2);
    MapPutInt(s, 12, vertCount);
    MapPutInt(s, 16, int32_t(p.points.size()));
    MapPutInt(s, 140, p.width);
    MapPutInt(s, 144, p.height);
    surfaces += s;
    for (const auto &pt : p.points) {
        std::string v(80, '\0');
        memcpy(&v[0], pt.data(), 12);
        verts += v;
        ++vertCount;
    }
}

// A model record is 40 bytes: six floats and four ints. Its bounds stay floats, where PutBox
// writes nodes and leafs as whole numbers.
void WriteModel(std::string &out, const box_t &box, int32_t firstSurface, int32_t numSurfaces,
                int32_t firstBrush, int32_t numBrushes) {
    for (float v : box.mins) {
        PutFloat(out, v);
    }
    for (float v : box.maxs) {
        PutFloat(out, v);
    }
    PutInt(out, firstSurface);
    PutInt(out, numSurfaces);
    PutInt(out, firstBrush);
    PutInt(out, numBrushes);
}

box_t UnionBox(const std::vector<box_t> &boxes) {
    box_t u{};
    // No boxes gives a box of zeros, so a model with neither brushes nor patches still gets finite
    // bounds.
    if (boxes.empty()) {
        return u;
    }
    u = boxes[0];
    for (const box_t &b : boxes) {
        for (int j = 0; j < 3; ++j) {
            u.mins[j] = std::min(u.mins[j], b.mins[j]);
            u.maxs[j] = std::max(u.maxs[j], b.maxs[j]);
        }
    }
    return u;
}

}  // namespace

// Overwrites four bytes in place and never grows the string; the caller must make sure that at + 4
// is within it.
void MapPutInt(std::string &bytes, size_t at, int32_t value) {
    memcpy(&bytes[at], &value, 4);
}

int32_t MapGetInt(const std::string &bytes, size_t at) {
    int32_t v;
    memcpy(&v, &bytes[at], 4);
    return v;
}

// The directory follows 8 bytes of header, with offset and length for each lump: lump 10 has its
// offset at byte 88 and its length at 92. The offset counts from the start of the file.
void MapLump(const std::string &bytes, int lump, int32_t *offset, int32_t *length) {
    *offset = MapGetInt(bytes, 8 + 8 * lump);
    *length = MapGetInt(bytes, 12 + 8 * lump);
}

// Only the normal is scaled, so dist must already be the distance along the unit normal: (1, 1, 0)
// with dist 10 is a plane 10 units from the origin. The normal must not be zero, as its length is
// the divisor.
mapPlane_t MapPlane(float nx, float ny, float nz, float dist) {
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    return {{nx / len, ny / len, nz / len}, dist};
}

// The faces come in pairs, low before high on each axis, and BrushBox reads them by position. Keep
// this order.
mapBrush_t MapBox(float x0, float y0, float z0, float x1, float y1, float z1, int32_t shader) {
    mapBrush_t b;
    b.shader = shader;
    b.planes = {{{-1, 0, 0}, -x0}, {{1, 0, 0}, x1}, {{0, -1, 0}, -y0},
                {{0, 1, 0}, y1},   {{0, 0, -1}, -z0}, {{0, 0, 1}, z1}};
    return b;
}

mapBrush_t MapCutBox(const mapBrush_t &box, const std::vector<mapPlane_t> &cuts) {
    mapBrush_t b = box;
    for (const mapPlane_t &c : cuts) {
        // Cuts go behind the six axial planes so that BrushBox still finds those first.
        b.planes.push_back(c);
    }
    return b;
}

namespace {

// Leaf boxes: the leaf's region (its axial planes) within the world's box
// grown a little; a node's box holds its children's.
void NodeBounds(const builder_t &b, int32_t child, const box_t &world, std::vector<box_t> &nodeBoxes,
                std::vector<box_t> &leafBoxes) {
    // Children are handled before their node, since its box is the union of theirs. Both vectors
    // must already have their full size, because results are stored by number.
    if (child < 0) {
        const int32_t leaf = -1 - child;
        float lo[3], hi[3];
        RegionBounds(b.leafs[size_t(leaf)].region, lo, hi);
        box_t &box = leafBoxes[size_t(leaf)];
        for (int j = 0; j < 3; ++j) {
            // Rounding outward keeps the whole-number box from being smaller than the clipped
            // region.
            box.mins[j] = std::floor(std::max(lo[j], world.mins[j] - 16));
            box.maxs[j] = std::ceil(std::min(hi[j], world.maxs[j] + 16));
            // A region entirely outside the grown world would come out inverted, so it shrinks to
            // a point on the world's edge. With a world of 0 to 100 and a region from 200 up, mins
            // is 200 and maxs 116; both become 100.
            if (box.mins[j] > box.maxs[j]) {
                box.mins[j] = box.maxs[j] = std::floor(std::min(std::max(lo[j], world.mins[j]), world.maxs[j]));
            }
        }
        return;
    }
    const buildNode_t &node = b.nodes[size_t(child)];
    for (int k = 0; k < 2; ++k) {
        NodeBounds(b, node.children[k], world, nodeBoxes, leafBoxes);
    }
    auto boxOf = [&](int32_t c) -> const box_t & {
        return c < 0 ? leafBoxes[size_t(-1 - c)] : nodeBoxes[size_t(c)];
    };
    nodeBoxes[size_t(child)] = UnionBox({boxOf(node.children[0]), boxOf(node.children[1])});
}

void PutBox(std::string &out, const box_t &box) {
    for (float v : box.mins) {
        PutInt(out, int32_t(std::floor(v)));
    }
    for (float v : box.maxs) {
        PutInt(out, int32_t(std::ceil(v)));
    }
}

}  // namespace

// Gathers bounds, builds the tree, gives leafs their areas, fills the lumps in memory and then
// joins them behind the header. Leafs and lumps refer to brushes and surfaces by number, so the
// world's must come before any model's in both lists.
mapBuilt_t MapWrite(const mapDesc_t &given) {
    // Fog volumes are brushes of the world too, after its own.
    mapDesc_t desc = given;
    if (given.renderData) {
        // The fog brushes go only into the copy. MapBuildRenderData still gets the given
        // description, whose brush count is the number of the first fog brush.
        for (const mapBrush_t &fog : MapFogBrushes(given)) {
            desc.brushes.push_back(fog);
        }
    }
    builder_t b;
    b.desc = &desc;
    for (const mapBrush_t &brush : desc.brushes) {
        b.brushBounds.push_back(BrushBox(brush));
    }
    for (const mapPatch_t &patch : desc.patches) {
        b.patchBounds.push_back(PatchBox(patch));
    }
    std::vector<box_t> worldBoxes = b.brushBounds;
    for (const box_t &pb : b.patchBounds) {
        worldBoxes.push_back(pb);
    }
    // Taken from brushes and patches before patchBounds is refilled below, because the render data
    // needs these bounds to be built.
    const box_t worldBox = UnionBox(worldBoxes);
    mapRenderData_t render;
    int32_t worldSurfaces = int32_t(desc.patches.size());
    if (given.renderData) {
        render = MapBuildRenderData(given, worldBox.mins, worldBox.maxs, int32_t(given.brushes.size()));
        // The tree sorts the world's draw surfaces into leafs by their boxes.
        worldSurfaces = render.modelSurfaceCount[0];
        b.patchBounds.clear();
        for (int32_t i = 0; i < worldSurfaces; ++i) {
            const mapSurfaceInfo_t &info = render.surfaces[size_t(i)].info;
            box_t box;
            for (int j = 0; j < 3; ++j) {
                box.mins[j] = info.mins[j];
                box.maxs[j] = info.maxs[j];
            }
            b.patchBounds.push_back(box);
        }
    }
    // Six planes per area go ahead of the other splits, so that no leaf spans an area's face and
    // one point is enough to tell its area. Areas sharing a face add the same plane twice, but
    // RegionCrosses refuses the second.
    for (const mapArea_t &a : desc.areas) {
        for (int j = 0; j < 3; ++j) {
            mapPlane_t lo{}, hi{};
            lo.normal[j] = 1;
            lo.dist = a.mins[j];
            hi.normal[j] = 1;
            hi.dist = a.maxs[j];
            b.splits.push_back(lo);
            b.splits.push_back(hi);
        }
    }
    for (const mapPlane_t &p : desc.splits) {
        b.splits.push_back(p);
    }
    std::vector<int32_t> allBrushes, allSurfaces;
    for (size_t i = 0; i < desc.brushes.size(); ++i) {
        allBrushes.push_back(int32_t(i));
    }
    for (int32_t i = 0; i < worldSurfaces; ++i) {
        allSurfaces.push_back(i);
    }
    std::vector<mapRegionPlane_t> region;
    const int32_t root = Build(b, allBrushes, allSurfaces, region, 0, 0);
    if (root < 0) {
        // A map always has a node: split once above everything.
        b.leafs.clear();
        // z = 60000 lies within the 65536 limit of RegionBounds, so RegionCrosses accepts it. The
        // start index passes over the splits already refused, and the leaf from the first attempt
        // was cleared to keep leaf numbers starting at 0.
        b.splits.push_back(MapPlane(0, 0, 1, 60000));
        Build(b, allBrushes, allSurfaces, region, b.splits.size() - 1, 0);
    }

    mapBuilt_t built;
    for (const buildLeaf_t &leaf : b.leafs) {
        mapLeafInfo_t info;
        info.region = leaf.region;
        info.brushes = leaf.brushes;
        // Without areas the whole map is area and cluster 0. Otherwise the first area holding the
        // leaf's centre wins, edges included, and a leaf in none keeps -1.
        if (desc.areas.empty()) {
            info.area = info.cluster = 0;
        } else {
            float centre[3];
            RegionCentre(leaf.region, centre);
            info.area = info.cluster = -1;
            for (size_t a = 0; a < desc.areas.size(); ++a) {
                const mapArea_t &area = desc.areas[a];
                bool inside = true;
                for (int j = 0; j < 3; ++j) {
                    inside = inside && centre[j] >= area.mins[j] && centre[j] <= area.maxs[j];
                }
                if (inside) {
                    info.area = info.cluster = int32_t(a);
                    break;
                }
            }
        }
        built.leafs.push_back(info);
    }
    std::vector<box_t> nodeBoxes(b.nodes.size()), leafBoxes(b.leafs.size());
    NodeBounds(b, 0, worldBox, nodeBoxes, leafBoxes);

    // Lumps.
    std::string lumps[MAP_LUMP_COUNT];
    lumps[L_ENTITIES] = desc.entities;
    if (!desc.entities.empty()) {
        // The terminator is counted in the lump's length; empty entities leave the lump empty.
        lumps[L_ENTITIES].push_back('\0');
    }
    for (const mapShader_t &s : desc.shaders) {
        std::string rec(72, '\0');
        // At most 63 bytes of the name are copied, so the 64-byte field always ends in a zero.
        memcpy(&rec[0], s.name.data(), std::min<size_t>(s.name.size(), 63));
        MapPutInt(rec, 64, s.surfaceFlags);
        MapPutInt(rec, 68, s.contents);
        lumps[L_SHADERS] += rec;
    }

    // Node planes keep the numbers Build gave them only because they come first; WriteBrushes
    // appends behind them.
    std::vector<mapPlane_t> planes = b.planes;  // node planes first, then the brushes'
    int32_t sideCount = 0;
    for (const mapBrush_t &brush : desc.brushes) {
        WriteBrushes(lumps[L_BRUSHES], lumps[L_BRUSHSIDES], planes, sideCount, brush);
    }
    int32_t brushCount = int32_t(desc.brushes.size());
    int32_t vertCount = 0;
    int32_t surfaceCount = 0;
    if (given.renderData) {
        int32_t indexCount = 0;
        for (mapDrawSurface_t &surface : render.surfaces) {
            // Here a surface learns where its vertices and indexes start in the shared lumps.
            // After a first surface with 9 vertices and 24 indexes, the second gets 9 and 24. The
            // indexes themselves are written unchanged, as they count from the surface's own first
            // vertex.
            MapPutInt(surface.record, 12, vertCount);
            MapPutInt(surface.record, 20, indexCount);
            lumps[L_SURFACES] += surface.record;
            lumps[L_DRAWVERTS] += surface.verts;
            for (int32_t index : surface.indexes) {
                PutInt(lumps[L_DRAWINDEXES], index);
            }
            vertCount += int32_t(surface.verts.size() / 80);
            indexCount += int32_t(surface.indexes.size());
            built.surfaces.push_back(surface.info);
        }
        lumps[L_LIGHTMAPS] = render.lightmaps;
        lumps[L_LIGHTGRID] = render.lightGrid;
        lumps[L_LIGHTARRAY] = render.lightArray;
        lumps[L_FOGS] = render.fogs;
        // The loop wrote every model's surfaces, but model 0 may claim only the world's.
        surfaceCount = worldSurfaces;
    } else {
        for (const mapPatch_t &p : desc.patches) {
            WritePatch(lumps[L_SURFACES], lumps[L_DRAWVERTS], vertCount, p);
        }
        surfaceCount = int32_t(desc.patches.size());
    }
    WriteModel(lumps[L_MODELS], worldBox, 0, surfaceCount, 0, brushCount);
    for (size_t mi = 0; mi < desc.models.size(); ++mi) {
        const mapModel_t &m = desc.models[mi];
        std::vector<box_t> boxes;
        const int32_t firstBrush = brushCount;
        int32_t firstSurface = surfaceCount;
        for (const mapBrush_t &brush : m.brushes) {
            WriteBrushes(lumps[L_BRUSHES], lumps[L_BRUSHSIDES], planes, sideCount, brush);
            boxes.push_back(BrushBox(brush));
            ++brushCount;
        }
        for (const mapPatch_t &p : m.patches) {
            if (!given.renderData) {
                WritePatch(lumps[L_SURFACES], lumps[L_DRAWVERTS], vertCount, p);
                ++surfaceCount;
            }
            // Patches count towards the model's bounds even when their surfaces came from the
            // render data.
            boxes.push_back(PatchBox(p));
        }
        if (given.renderData) {
            // The per-model lists have the world at 0, so model mi is entry mi + 1.
            firstSurface = render.modelFirstSurface[mi + 1];
            surfaceCount = firstSurface + render.modelSurfaceCount[mi + 1];
        }
        WriteModel(lumps[L_MODELS], UnionBox(boxes), firstSurface, surfaceCount - firstSurface, firstBrush,
                   brushCount - firstBrush);
    }
    // These records come after all models' surfaces, so no model's range and no leaf includes
    // them.
    for (int32_t i = 0; i < desc.planarSurfaces; ++i) {
        std::string s(148, '\0');
        MapPutInt(s, 8, 1);
        lumps[L_SURFACES] += s;
    }
    // Has to follow the last WriteBrushes call, models included, since each one adds planes.
    for (const mapPlane_t &p : planes) {
        for (float v : p.normal) {
            PutFloat(lumps[L_PLANES], v);
        }
        PutFloat(lumps[L_PLANES], p.dist);
    }
    for (size_t i = 0; i < b.nodes.size(); ++i) {
        const buildNode_t &n = b.nodes[i];
        PutInt(lumps[L_NODES], n.plane);
        PutInt(lumps[L_NODES], n.children[0]);
        PutInt(lumps[L_NODES], n.children[1]);
        PutBox(lumps[L_NODES], nodeBoxes[i]);
    }
    int32_t leafBrushCount = 0, leafSurfaceCount = 0;
    for (size_t i = 0; i < b.leafs.size(); ++i) {
        const buildLeaf_t &leaf = b.leafs[i];
        PutInt(lumps[L_LEAFS], built.leafs[i].cluster);
        PutInt(lumps[L_LEAFS], built.leafs[i].area);
        PutBox(lumps[L_LEAFS], leafBoxes[i]);
        // A leaf stores a start and a count in the two index lumps, so the running totals are
        // advanced only after its record is written. A brush in several leafs is listed once for
        // each.
        PutInt(lumps[L_LEAFS], leafSurfaceCount);
        PutInt(lumps[L_LEAFS], int32_t(leaf.patches.size()));
        PutInt(lumps[L_LEAFS], leafBrushCount);
        PutInt(lumps[L_LEAFS], int32_t(leaf.brushes.size()));
        for (int32_t br : leaf.brushes) {
            PutInt(lumps[L_LEAFBRUSHES], br);
        }
        for (int32_t p : leaf.patches) {
            PutInt(lumps[L_LEAFSURFACES], p);
        }
        leafBrushCount += int32_t(leaf.brushes.size());
        leafSurfaceCount += int32_t(leaf.patches.size());
    }
    if (!desc.visibility.empty()) {
        const int32_t clusters = int32_t(desc.visibility.size());
        // Rounded up to whole bytes: 9 clusters need 2 bytes per row.
        const int32_t rowBytes = (clusters + 7) / 8;
        PutInt(lumps[L_VISIBILITY], clusters);
        PutInt(lumps[L_VISIBILITY], rowBytes);
        for (const std::vector<bool> &row : desc.visibility) {
            std::string bits(size_t(rowBytes), '\0');
            // Entries beyond the cluster count are dropped, and a short row leaves its missing
            // bits at 0. Cluster 10 is bit 2 of byte 1.
            for (size_t c = 0; c < row.size() && c < size_t(clusters); ++c) {
                if (row[c]) {
                    bits[c >> 3] = char(bits[c >> 3] | (1 << (c & 7)));
                }
            }
            lumps[L_VISIBILITY] += bits;
        }
    }

    std::string &out = built.bytes;
    out = "DZBP";
    PutInt(out, 1);
    // Reserves the directory as zeros; the loop fills in each entry once its lump's place is
    // known.
    out.append(MAP_LUMP_COUNT * 8, '\0');
    for (int i = 0; i < MAP_LUMP_COUNT; ++i) {
        // Each lump starts at a multiple of 4, and its stored length leaves the padding out. A
        // 5-byte lump at 152 ends at 157, so the next one starts at 160.
        while (out.size() % 4) {
            out.push_back('\0');
        }
        MapPutInt(out, 8 + 8 * i, int32_t(out.size()));
        MapPutInt(out, 12 + 8 * i, int32_t(lumps[i].size()));
        out += lumps[i];
    }
    return built;
}

// Tests the leafs one by one instead of walking the nodes. The result is also the leaf's number in
// the file, as both follow the order in which Build made them.
int32_t MapLeafForPoint(const mapBuilt_t &map, const float point[3]) {
    for (size_t i = 0; i < map.leafs.size(); ++i) {
        if (RegionHolds(map.leafs[i].region, point)) {
            return int32_t(i);
        }
    }
    return -1;
}
