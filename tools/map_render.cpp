// The render data of a written map: each brush side that is not a nodraw
// side becomes a planar face (the side's polygon, cut from its plane by the
// brush's other planes), each patch a patch surface over its control grid;
// the lights light the faces into lightmap pages and the light grid, and
// the surfaces inside a fog box take that fog.
//
// [SECTION] geometry
// [SECTION] lighting
// [SECTION] faces and patches
// [SECTION] lightmap pages
// [SECTION] light grid
// [SECTION] building
#include "tools/map_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr int32_t PAGE = 128;  // lightmap pages are PAGE x PAGE RGB
// A surface flag of a shader; AddBrushFaces makes no face for a side whose shader has it.
constexpr uint32_t NODRAW = 0x200000u;
constexpr int32_t SOLID = 1;

struct point3_t {
    float v[3];
};

float Dot(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Put(std::string &out, const void *data, size_t n) {
    out.append(static_cast<const char *>(data), n);
}

// Overwrites bytes in place and does not grow the string, so out must already hold at + n bytes.
// The records below are made at full size first for that reason.
void PutAt(std::string &out, size_t at, const void *data, size_t n) {
    memcpy(&out[at], data, n);
}

// [SECTION] geometry

// The polygon of brush side `side`: a large square on its plane cut by the
// brush's other planes (the brush lies behind each of its planes).
std::vector<point3_t> SidePolygon(const mapBrush_t &brush, size_t side) {
    const mapPlane_t &p = brush.planes[side];
    // Two axes across the plane.
    float up[3] = {0, 0, 1};
    // A plane that faces mostly up or down is nearly parallel to the z axis, and the cross product
    // below would shrink towards zero. The x axis takes its place.
    if (std::fabs(p.normal[2]) > 0.7f) {
        up[0] = 1;
        up[2] = 0;
    }
    float right[3] = {up[1] * p.normal[2] - up[2] * p.normal[1], up[2] * p.normal[0] - up[0] * p.normal[2],
                      up[0] * p.normal[1] - up[1] * p.normal[0]};
    float len = std::sqrt(Dot(right, right));
    for (float &c : right) {
        c /= len;
    }
    // The normal and right are perpendicular unit vectors, so their cross product already has
    // length 1.
    float across[3] = {p.normal[1] * right[2] - p.normal[2] * right[1], p.normal[2] * right[0] - p.normal[0] * right[2],
                       p.normal[0] * right[1] - p.normal[1] * right[0]};
    // The square reaches this far both ways from the plane's point nearest the origin. A side that
    // the other planes do not close is left with the square's own edges.
    const float big = 131072;
    std::vector<point3_t> poly(4);
    const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
            poly[size_t(i)].v[k] =
                p.normal[k] * p.dist + right[k] * big * signs[i][0] + across[k] * big * signs[i][1];
        }
    }
    // Each pass cuts the convex polygon by one plane and keeps the part behind it. Once fewer than
    // three points remain the side has no area, and the loop ends early.
    for (size_t j = 0; j < brush.planes.size() && poly.size() >= 3; ++j) {
        if (j == side) {
            continue;
        }
        const mapPlane_t &cut = brush.planes[j];
        std::vector<point3_t> kept;
        for (size_t i = 0; i < poly.size(); ++i) {
            const point3_t &a = poly[i];
            const point3_t &b = poly[(i + 1) % poly.size()];
            const float da = Dot(a.v, cut.normal) - cut.dist;
            const float db = Dot(b.v, cut.normal) - cut.dist;
            // Points up to 0.01 in front count as lying on the plane and are kept.
            if (da <= 0.01f) {
                kept.push_back(a);
            }
            // A new point is made where the edge clearly crosses, with both ends more than 0.01
            // away. An end closer than that was kept itself, and a cut there would double it.
            if ((da > 0.01f && db < -0.01f) || (da < -0.01f && db > 0.01f)) {
                // The distances give the share of the edge up to the plane: da = 3 and db = -1 put
                // the cut at 0.75 of the way from a to b.
                const float f = da / (da - db);
                point3_t m;
                for (int k = 0; k < 3; ++k) {
                    m.v[k] = a.v[k] + f * (b.v[k] - a.v[k]);
                }
                kept.push_back(m);
            }
        }
        poly.swap(kept);
    }
    // Points close to whole units are whole units: neighbouring faces then
    // share exact positions.
    for (point3_t &pt : poly) {
        for (float &c : pt.v) {
            const float r = std::round(c);
            // 63.995 becomes 64, while 63.98 is left alone.
            if (std::fabs(c - r) < 0.01f) {
                c = r;
            }
        }
    }
    // Clockwise seen from the front, as the renderer's front-sided faces are.
    if (poly.size() >= 3) {
        float e1[3], e2[3], n[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = poly[1].v[k] - poly[0].v[k];
            e2[k] = poly[2].v[k] - poly[0].v[k];
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        // The cross product of two edges points along the normal when the points run
        // counter-clockwise seen from the front; the order is then reversed.
        if (Dot(n, p.normal) > 0) {
            std::reverse(poly.begin(), poly.end());
        }
    }
    return poly;
}

// A side's texture axes, by the dominant axis of its normal; the third
// index names the dominant axis.
void TextureAxes(const float normal[3], float s[3], float t[3], int *dominant) {
    const float ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
    for (int k = 0; k < 3; ++k) {
        s[k] = t[k] = 0;
    }
    // Ties go to z first, then x, so a normal with three equal parts counts as facing up. For a
    // unit normal the dominant part is at least about 0.57 in size, so BuildFace can divide by it.
    if (az >= ax && az >= ay) {
        s[0] = 1;
        t[1] = -1;
        *dominant = 2;
    } else if (ax >= ay) {
        s[1] = 1;
        t[2] = -1;
        *dominant = 0;
    } else {
        s[0] = 1;
        t[2] = -1;
        *dominant = 1;
    }
}

// True when the segment from a to b passes through the brush's inside.
bool SegmentInBrush(const mapBrush_t &brush, const float a[3], const float b[3]) {
    // The part of the segment inside the planes seen so far, as shares of its length. Each crossed
    // plane narrows it from one end.
    float enter = 0, leave = 1;
    for (const mapPlane_t &p : brush.planes) {
        const float da = Dot(a, p.normal) - p.dist;
        const float db = Dot(b, p.normal) - p.dist;
        // Both ends on or in front of one plane means that the whole segment misses the convex
        // brush. A ray that leaves a face outwards therefore misses the brush it belongs to.
        if (da >= 0 && db >= 0) {
            return false;
        }
        if (da < 0 && db < 0) {
            continue;
        }
        const float f = da / (da - db);
        // Going from front to back enters the brush, the other way leaves it. With da = 2 and db =
        // -2 the segment enters no sooner than halfway.
        if (da > db) {
            enter = std::max(enter, f);
        } else {
            leave = std::min(leave, f);
        }
        if (enter >= leave) {
            return false;
        }
    }
    // A stretch below a ten-thousandth of the segment is a touch at an edge or corner and does not
    // count.
    return leave - enter > 1e-4f;
}

// [SECTION] lighting

bool Shadowed(const mapDesc_t &desc, const float from[3], const float to[3]) {
    auto solid = [&](const mapBrush_t &b) {
        // A brush whose shader number is not in the table counts as solid.
        const int32_t contents = b.shader >= 0 && size_t(b.shader) < desc.shaders.size()
                                     ? desc.shaders[size_t(b.shader)].contents
                                     : SOLID;
        // Four planes are the fewest that close a volume. With no planes at all SegmentInBrush
        // would report every segment as inside.
        return (contents & SOLID) != 0 && b.planes.size() >= 4;
    };
    for (const mapBrush_t &b : desc.brushes) {
        if (solid(b) && SegmentInBrush(b, from, to)) {
            return true;
        }
    }
    // Brushes of the models block light as well as those of the world. Patches and fog boxes are
    // not looked at, so they cast no shadow.
    for (const mapModel_t &m : desc.models) {
        for (const mapBrush_t &b : m.brushes) {
            if (solid(b) && SegmentInBrush(b, from, to)) {
                return true;
            }
        }
    }
    return false;
}

uint8_t ClampByte(float v) {
    // Rounds to the nearest whole value after limiting it: 127.5 gives 128 and 300 gives 255.
    // Summed light can be well above 255, and a plain cast would wrap round.
    return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5f));
}

// Fills what faces and patches have in common: shader, fog, kind, styles, and -1 for the four
// lightmap pages. The rest is zero until BuildFace or BuildPatch writes its counts, lightmap block
// and vectors at fixed offsets.
std::string SurfaceRecord(int32_t shader, int32_t fog, int32_t kind) {
    std::string s(148, '\0');
    MapPutInt(s, 0, shader);
    MapPutInt(s, 4, fog);
    MapPutInt(s, 8, kind);
    const uint8_t styles[8] = {0, 255, 255, 255, 0, 255, 255, 255};
    PutAt(s, 28, styles, 8);
    for (int k = 0; k < 4; ++k) {
        MapPutInt(s, size_t(36 + 4 * k), -1);
    }
    return s;
}

std::string Vertex(const float xyz[3], const float st[2], const float lm[2], const float normal[3],
                   const uint8_t rgb[3]) {
    // The layout is position at 0, texture at 12, four lightmap pairs from 20, normal at 52 and
    // four colours from 64. The first lightmap pair is written and the other three stay zero,
    // while the colour is repeated in all four places.
    std::string v(80, '\0');
    PutAt(v, 0, xyz, 12);
    PutAt(v, 12, st, 8);
    PutAt(v, 20, lm, 8);
    PutAt(v, 52, normal, 12);
    for (int s = 0; s < 4; ++s) {
        const uint8_t rgba[4] = {rgb[0], rgb[1], rgb[2], 255};
        PutAt(v, size_t(64 + 4 * s), rgba, 4);
    }
    return v;
}

// Shelf packing of lightmap blocks into pages.
struct pagePacker_t {
    // Starting with a full row and no page makes the first block open page 0 by the same tests as
    // later ones.
    int32_t page = -1, x = PAGE, y = 0, shelf = 0;
    std::string *pixels;
    // Gives each block its place and never returns to an earlier row or page. A block 100 wide and
    // 10 high goes to (0, 0); one of 50 x 20 no longer fits beside it and goes to (0, 10). Width
    // and height must not exceed PAGE, which MapLuxels sees to.
    void Place(int32_t w, int32_t h, int32_t *outPage, int32_t *outX, int32_t *outY) {
        if (x + w > PAGE) {
            x = 0;
            y += shelf;
            shelf = 0;
        }
        if (page < 0 || y + h > PAGE) {
            ++page;
            // The page is added as black pixels at once, so BuildFace can write to it by offset.
            // It is PAGE * PAGE * 3 = 49152 bytes.
            pixels->append(size_t(PAGE) * PAGE * 3, '\0');
            x = y = shelf = 0;
        }
        *outPage = page;
        *outX = x;
        *outY = y;
        x += w;
        // The next row starts below the highest block of this one.
        shelf = std::max(shelf, h);
    }
};

// Fog goes by the middle of the bounds, so a surface that crosses the edge of a fog box has it
// entirely or not at all. Where boxes overlap the first in the list wins; -1 means no fog.
int32_t FogFor(const mapDesc_t &desc, const float mins[3], const float maxs[3]) {
    float centre[3];
    for (int k = 0; k < 3; ++k) {
        centre[k] = 0.5f * (mins[k] + maxs[k]);
    }
    for (size_t f = 0; f < desc.fogs.size(); ++f) {
        const mapFog_t &fog = desc.fogs[f];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            inside = inside && centre[k] >= fog.mins[k] && centre[k] <= fog.maxs[k];
        }
        if (inside) {
            return int32_t(f);
        }
    }
    return -1;
}

// [SECTION] faces and patches

mapDrawSurface_t BuildFace(const mapDesc_t &desc, const mapBrush_t &brush, size_t side,
                           const std::vector<point3_t> &poly, pagePacker_t &packer) {
    const mapPlane_t &plane = brush.planes[side];
    // A side without an entry of its own takes the brush's shader and a default texture, so the
    // two lists may be shorter than the plane list.
    const int32_t shader = side < brush.sideShaders.size() ? brush.sideShaders[side] : brush.shader;
    const mapTexture_t texture = side < brush.sideTextures.size() ? brush.sideTextures[side] : mapTexture_t{};
    mapDrawSurface_t out;
    out.info.kind = 1;
    out.info.shader = shader;
    out.info.side = int32_t(side);
    for (int k = 0; k < 3; ++k) {
        out.info.normal[k] = plane.normal[k];
        out.info.mins[k] = 1e30f;
        out.info.maxs[k] = -1e30f;
    }
    out.info.dist = plane.dist;
    for (const point3_t &p : poly) {
        for (int k = 0; k < 3; ++k) {
            out.info.mins[k] = std::min(out.info.mins[k], p.v[k]);
            out.info.maxs[k] = std::max(out.info.maxs[k], p.v[k]);
        }
    }
    out.info.fog = FogFor(desc, out.info.mins, out.info.maxs);
    out.record = SurfaceRecord(shader, out.info.fog, 1);

    float sAxis[3], tAxis[3];
    int dominant;
    TextureAxes(plane.normal, sAxis, tAxis, &dominant);
    float smin = 1e30f, smax = -1e30f, tmin = 1e30f, tmax = -1e30f;
    for (const point3_t &p : poly) {
        smin = std::min(smin, Dot(p.v, sAxis));
        smax = std::max(smax, Dot(p.v, sAxis));
        tmin = std::min(tmin, Dot(p.v, tAxis));
        tmax = std::max(tmax, Dot(p.v, tAxis));
    }
    const bool lit = !desc.lights.empty();
    float luxel = desc.luxelSize > 0 ? desc.luxelSize : 16;
    // A face too large for one page gets coarser luxels instead of several blocks. At 16 units per
    // luxel the limit is 127 * 16 = 2032 units; a side of 4064 units makes the luxel 32.
    luxel = std::max(luxel, std::max(smax - smin, tmax - tmin) / float(PAGE - 1));
    const int32_t w = MapLuxels(smax - smin, luxel), h = MapLuxels(tmax - tmin, luxel);
    int32_t page = -1, px = 0, py = 0;
    if (lit) {
        // The block has to be placed before the pixels are written, because this call may add the
        // page that they go to.
        packer.Place(w, h, &page, &px, &py);
        MapPutInt(out.record, 36, page);
        MapPutInt(out.record, 52, px);
        MapPutInt(out.record, 68, py);
        MapPutInt(out.record, 84, w);
        MapPutInt(out.record, 88, h);
        std::string &pixels = *packer.pixels;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Samples lie on a grid from the smallest s and t, and the last may fall past the
                // edge: a side of 70 units has 6 luxels at 16 units, which reach to 80.
                const float s = smin + float(x) * luxel, t = tmin + float(y) * luxel;
                float point[3] = {0, 0, 0};
                for (int k = 0; k < 3; ++k) {
                    // The axes hold a single 1 or -1 each, so multiplying back undoes the dot
                    // product that gave s and t. The dominant coordinate is still 0 here.
                    point[k] = s * sAxis[k] + t * tAxis[k];
                }
                float rest = plane.dist;
                for (int k = 0; k < 3; ++k) {
                    if (k != dominant) {
                        rest -= plane.normal[k] * point[k];
                    }
                }
                // Solves the plane equation for the missing coordinate. With normal (0.6, 0, 0.8),
                // dist 80 and x = 40, the rest is 80 - 24 = 56, and z = 56 / 0.8 = 70.
                point[dominant] = rest / plane.normal[dominant];
                // A little in front of the face, so that its own brush casts no shadow.
                for (int k = 0; k < 3; ++k) {
                    point[k] += plane.normal[k];
                }
                float rgb[3];
                MapLightAt(desc, point, plane.normal, rgb);
                // Pages follow each other in one string, each row by row with three bytes per
                // pixel: pixel (3, 2) of page 1 starts at (16384 + 256 + 3) * 3 = 49929.
                const size_t at = (size_t(page) * PAGE * PAGE + size_t(py + y) * PAGE + size_t(px + x)) * 3;
                for (int c = 0; c < 3; ++c) {
                    pixels[at + size_t(c)] = char(ClampByte(rgb[c]));
                }
            }
        }
    } else {
        MapPutInt(out.record, 36, -3);  // lit by its vertex colours
    }
    float origin[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        origin[k] = smin * sAxis[k] + tmin * tAxis[k];
    }
    PutAt(out.record, 92, origin, 12);
    float vecs[3][3];
    for (int k = 0; k < 3; ++k) {
        // The axes are stored per luxel, so one step in the block moves luxel units along the
        // face.
        vecs[0][k] = sAxis[k] * luxel;
        vecs[1][k] = tAxis[k] * luxel;
        vecs[2][k] = plane.normal[k];
    }
    PutAt(out.record, 104, vecs, 36);

    const uint8_t white[3] = {255, 255, 255};
    for (const point3_t &p : poly) {
        const float s = Dot(p.v, sAxis), t = Dot(p.v, tAxis);
        // The scale divides and the shift is added afterwards: s = 64 with scale 2 and shift 5
        // gives 37.
        const float st[2] = {s / texture.scale[0] + texture.shift[0], t / texture.scale[1] + texture.shift[1]};
        float lm[2] = {0, 0};
        if (lit) {
            // Half a luxel puts the corner on the middle of its pixel, where its light was taken.
            // A corner at smin in a block at px = 10 gets 10.5 / 128.
            lm[0] = (float(px) + (s - smin) / luxel + 0.5f) / PAGE;
            lm[1] = (float(py) + (t - tmin) / luxel + 0.5f) / PAGE;
        }
        out.verts += Vertex(p.v, st, lm, plane.normal, white);
    }
    // The polygon is convex, so a fan from its first point covers it: four points give 0 1 2 and 0
    // 2 3. Indexes count from the face's own first vertex.
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
        out.indexes.push_back(0);
        out.indexes.push_back(int32_t(i));
        out.indexes.push_back(int32_t(i + 1));
    }
    MapPutInt(out.record, 16, int32_t(poly.size()));
    MapPutInt(out.record, 24, int32_t(out.indexes.size()));
    return out;
}

// A patch stores its control points as vertices and makes no indexes. Its light is taken at those
// points into the vertex colours, so it needs no lightmap block and no packer.
mapDrawSurface_t BuildPatch(const mapDesc_t &desc, const mapPatch_t &patch) {
    mapDrawSurface_t out;
    out.info.kind = 2;
    out.info.shader = patch.shader;
    out.info.brush = -1;
    out.info.side = -1;
    for (int k = 0; k < 3; ++k) {
        out.info.mins[k] = 1e30f;
        out.info.maxs[k] = -1e30f;
        out.info.normal[k] = 0;
    }
    out.info.dist = 0;
    // The bounds enclose the control points, and the fog is chosen by their middle.
    for (const auto &p : patch.points) {
        for (int k = 0; k < 3; ++k) {
            out.info.mins[k] = std::min(out.info.mins[k], p[size_t(k)]);
            out.info.maxs[k] = std::max(out.info.maxs[k], p[size_t(k)]);
        }
    }
    out.info.fog = FogFor(desc, out.info.mins, out.info.maxs);
    out.record = SurfaceRecord(patch.shader, out.info.fog, 2);
    MapPutInt(out.record, 36, -3);
    MapPutInt(out.record, 16, int32_t(patch.points.size()));
    MapPutInt(out.record, 140, patch.width);
    MapPutInt(out.record, 144, patch.height);
    float bounds[2][3];
    for (int k = 0; k < 3; ++k) {
        bounds[0][k] = out.info.mins[k];
        bounds[1][k] = out.info.maxs[k];
    }
    // The patch's bounds go where a face has its lightmap vectors.
    PutAt(out.record, 104, bounds, 24);
    // The texture follows the two axes across the patch's thinnest direction.
    float extent[3];
    for (int k = 0; k < 3; ++k) {
        extent[k] = out.info.maxs[k] - out.info.mins[k];
    }
    float thin[3] = {0, 0, 0};
    // Ties go to z, then x. A patch of 64 x 8 x 64 is thinnest in y, so x and z carry the texture.
    // The same axis also becomes the normal of each vertex.
    thin[extent[2] <= extent[0] && extent[2] <= extent[1] ? 2 : extent[0] <= extent[1] ? 0 : 1] = 1;
    float sAxis[3], tAxis[3];
    int dominant;
    TextureAxes(thin, sAxis, tAxis, &dominant);
    for (const auto &p : patch.points) {
        const float xyz[3] = {p[0], p[1], p[2]};
        // The texture repeats every 64 units.
        const float st[2] = {Dot(xyz, sAxis) / 64, Dot(xyz, tAxis) / 64};
        const float lm[2] = {0, 0};
        uint8_t rgb[3] = {255, 255, 255};
        if (!desc.lights.empty()) {
            float light[3];
            // With no normal the light is not weakened by angle. Distance and shadows still count.
            MapLightAt(desc, xyz, nullptr, light);
            for (int c = 0; c < 3; ++c) {
                rgb[c] = ClampByte(light[c]);
            }
        }
        out.verts += Vertex(xyz, st, lm, thin, rgb);
    }
    return out;
}

void AddBrushFaces(const mapDesc_t &desc, const mapBrush_t &brush, int32_t brushNumber, int32_t model,
                   pagePacker_t &packer, std::vector<mapDrawSurface_t> &out) {
    for (size_t side = 0; side < brush.planes.size(); ++side) {
        const int32_t shader = side < brush.sideShaders.size() ? brush.sideShaders[side] : brush.shader;
        // A side with a shader number outside the table has no flags to read and is kept.
        if (shader >= 0 && size_t(shader) < desc.shaders.size() &&
            (uint32_t(desc.shaders[size_t(shader)].surfaceFlags) & NODRAW)) {
            continue;
        }
        const std::vector<point3_t> poly = SidePolygon(brush, side);
        // A plane that does not touch the rest of the brush leaves no polygon. BuildFace relies on
        // at least three points.
        if (poly.size() < 3) {
            continue;
        }
        out.push_back(BuildFace(desc, brush, side, poly, packer));
        // BuildFace knows the side but not which brush or model it belongs to, so both are filled
        // in here.
        out.back().info.brush = brushNumber;
        out.back().info.model = model;
    }
}

// [SECTION] light grid

// The "gridsize" of the entity text's first entity, or the default.
void GridSize(const std::string &entities, float size[3]) {
    size[0] = 64;
    size[1] = 64;
    size[2] = 128;
    // The text up to the first closing brace is the first entity; without a brace the whole text
    // is taken.
    const size_t close = entities.find('}');
    const std::string first = entities.substr(0, close);
    // Reads quoted strings in pairs, key and then value, and goes on behind the value's last
    // quote. An unfinished pair ends the search with the sizes found so far.
    for (size_t at = 0; (at = first.find('"', at)) != std::string::npos;) {
        const size_t end = first.find('"', at + 1);
        if (end == std::string::npos) {
            return;
        }
        const std::string key = first.substr(at + 1, end - at - 1);
        const size_t valueStart = first.find('"', end + 1);
        const size_t valueEnd = valueStart == std::string::npos ? valueStart : first.find('"', valueStart + 1);
        if (valueEnd == std::string::npos) {
            return;
        }
        if (!strcasecmp(key.c_str(), "gridsize")) {
            float v[3];
            if (sscanf(first.substr(valueStart + 1, valueEnd - valueStart - 1).c_str(), "%f %f %f", &v[0], &v[1],
                       &v[2]) == 3) {
                for (int k = 0; k < 3; ++k) {
                    // All three numbers must be readable, but each is judged alone: "32 0 96"
                    // gives 32, 64, 96. Sizes stay above zero, which the divisions in
                    // BuildLightGrid need.
                    if (v[k] > 0) {
                        size[k] = v[k];
                    }
                }
            }
        }
        at = valueEnd + 1;
    }
}

void BuildLightGrid(const mapDesc_t &desc, const float mins[3], const float maxs[3], mapRenderData_t &out) {
    float size[3];
    GridSize(desc.entities, size);
    float origin[3];
    int64_t bounds[3];
    for (int k = 0; k < 3; ++k) {
        // Grid points lie on whole multiples of the size inside the box. From -100 to 200 at size
        // 64 the first is -64 and the last 192, which makes (192 + 64) / 64 + 1 = 5 points.
        origin[k] = size[k] * std::ceil(mins[k] / size[k]);
        const float top = size[k] * std::floor(maxs[k] / size[k]);
        bounds[k] = int64_t((top - origin[k]) / size[k] + 1);
        // The box holds no multiple of the size on this axis, so there is no grid.
        if (bounds[k] <= 0) {
            return;
        }
    }
    const int64_t cells = bounds[0] * bounds[1] * bounds[2];
    if (cells > 65535) {
        return;  // past what a uint16 index can name: no grid
    }
    // x runs fastest, then y, then z. The index written for a cell is its place in this order, so
    // the loops and the index formula must change together.
    for (int64_t z = 0; z < bounds[2]; ++z) {
        for (int64_t y = 0; y < bounds[1]; ++y) {
            for (int64_t x = 0; x < bounds[0]; ++x) {
                const float p[3] = {origin[0] + float(x) * size[0], origin[1] + float(y) * size[1],
                                    origin[2] + float(z) * size[2]};
                float directed[3] = {0, 0, 0}, dir[3] = {0, 0, 0};
                for (const mapLight_t &light : desc.lights) {
                    float v[3];
                    for (int k = 0; k < 3; ++k) {
                        v[k] = light.origin[k] - p[k];
                    }
                    const float d = std::sqrt(Dot(v, v));
                    // Light fades evenly to nothing at the distance light.intensity. This test
                    // also skips lights of zero intensity before the division below.
                    if (d >= light.intensity || Shadowed(desc, p, light.origin)) {
                        continue;
                    }
                    const float f = (1 - d / light.intensity) * 255;
                    for (int k = 0; k < 3; ++k) {
                        directed[k] += light.colour[k] * f;
                        // Directions are weighted by strength, so the brightest light pulls most.
                        // A light right at the grid point adds light but no direction.
                        dir[k] += d > 0 ? v[k] / d * f : 0;
                    }
                }
                // Each point has 30 bytes: the light from around at 0, the direct light at 12,
                // styles at 24 and the direction at 28. The other colour places stay zero.
                std::string point(30, '\0');
                for (int c = 0; c < 3; ++c) {
                    // Light from around: a quarter of what comes straight.
                    point[size_t(c)] = char(ClampByte(directed[c] * 0.25f));
                    point[size_t(12 + c)] = char(ClampByte(directed[c]));
                }
                point[24] = 0;
                point[25] = point[26] = point[27] = char(255);
                const float len = std::sqrt(Dot(dir, dir));
                // With no light, or with lights that cancel out, there is no direction and both
                // bytes stay 0.
                if (len > 0) {
                    const float pi = 3.14159265f;
                    // Rounding can push the quotient just past 1, where acos gives no number,
                    // hence the limits.
                    const float lat = std::acos(std::max(-1.0f, std::min(1.0f, dir[2] / len)));
                    float lng = std::atan2(dir[1], dir[0]);
                    if (lng < 0) {
                        lng += 2 * pi;
                    }
                    // Angles are stored in 256ths of a full turn: straight up is 0 and level is
                    // 64. The mask turns a full 256 back into 0.
                    point[28] = char(int(lat / (2 * pi) * 256) & 255);
                    point[29] = char(int(lng / (2 * pi) * 256) & 255);
                }
                out.lightGrid += point;
                // The cell limit above keeps the largest index at 65534, so the cast loses
                // nothing.
                const uint16_t index = uint16_t(x + y * bounds[0] + z * bounds[0] * bounds[1]);
                Put(out.lightArray, &index, 2);
            }
        }
    }
}

}  // namespace

int32_t MapLuxels(float extent, float luxelSize) {
    // Samples stand at both ends, hence the extra one: 64 units at 16 give 5, and an extent of 0
    // gives 1. The small subtraction keeps a rounding error just above a whole number from adding
    // a luxel.
    const int32_t n = int32_t(std::ceil(extent / luxelSize - 1e-3f)) + 1;
    return std::max(1, std::min(n, PAGE));
}

// Sums the light of all sources at a point. The result is not limited, and callers pass it through
// ClampByte. With intensity 300, distance 100 and half facing, a colour part of 1 adds 2/3 * 1/2 *
// 255 = 85.
void MapLightAt(const mapDesc_t &desc, const float point[3], const float *normal, float rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    for (const mapLight_t &light : desc.lights) {
        float v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = light.origin[k] - point[k];
        }
        const float d = std::sqrt(Dot(v, v));
        if (d >= light.intensity) {
            continue;
        }
        float f = 1 - d / light.intensity;
        if (normal) {
            const float facing = d > 0 ? Dot(v, normal) / d : 1;
            // Light from behind or along the surface adds nothing; a negative share would take
            // light away.
            if (facing <= 0) {
                continue;
            }
            f *= facing;
        }
        // The shadow test walks all brushes, so it comes after the cheap tests.
        if (Shadowed(desc, point, light.origin)) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            rgb[c] += light.colour[c] * f * 255;
        }
    }
}

// One box per fog in the order of desc.fogs. MapBuildRenderData numbers the fog brushes by the
// same order, so the two must stay in step.
std::vector<mapBrush_t> MapFogBrushes(const mapDesc_t &desc) {
    std::vector<mapBrush_t> brushes;
    for (const mapFog_t &f : desc.fogs) {
        brushes.push_back(MapBox(f.mins[0], f.mins[1], f.mins[2], f.maxs[0], f.maxs[1], f.maxs[2], f.shader));
    }
    return brushes;
}

// [SECTION] building

mapRenderData_t MapBuildRenderData(const mapDesc_t &desc, const float worldMins[3], const float worldMaxs[3],
                                   int32_t fogBrushFirst) {
    mapRenderData_t out;
    pagePacker_t packer;
    // The packer adds its pages straight to the result, so all faces, of the world and of the
    // models, share the same pages.
    packer.pixels = &out.lightmaps;
    int32_t brushNumber = 0;
    // Model 0 is the world, and its surfaces come first.
    out.modelFirstSurface.push_back(0);
    for (const mapBrush_t &brush : desc.brushes) {
        AddBrushFaces(desc, brush, brushNumber++, 0, packer, out.surfaces);
    }
    // Fog brushes stand between the brushes of the world and those of the models but give no
    // faces. With 10 world brushes and 2 fogs, the first model brush is number 12.
    brushNumber += int32_t(desc.fogs.size());
    for (const mapPatch_t &patch : desc.patches) {
        out.surfaces.push_back(BuildPatch(desc, patch));
    }
    out.modelSurfaceCount.push_back(int32_t(out.surfaces.size()));
    for (size_t m = 0; m < desc.models.size(); ++m) {
        // A model is stored as a first surface and a count, so all its faces and patches must be
        // added before the next model begins.
        out.modelFirstSurface.push_back(int32_t(out.surfaces.size()));
        for (const mapBrush_t &brush : desc.models[m].brushes) {
            AddBrushFaces(desc, brush, brushNumber++, int32_t(m + 1), packer, out.surfaces);
        }
        for (const mapPatch_t &patch : desc.models[m].patches) {
            out.surfaces.push_back(BuildPatch(desc, patch));
            out.surfaces.back().info.model = int32_t(m + 1);
        }
        out.modelSurfaceCount.push_back(int32_t(out.surfaces.size()) - out.modelFirstSurface.back());
    }
    for (size_t f = 0; f < desc.fogs.size(); ++f) {
        std::string rec(72, '\0');
        const mapFog_t &fog = desc.fogs[f];
        const std::string &name =
            fog.shader >= 0 && size_t(fog.shader) < desc.shaders.size() ? desc.shaders[size_t(fog.shader)].name : "";
        // At most 63 bytes of the name are copied into its 64, which leaves a zero behind it. A
        // shader number outside the table leaves the name blank.
        memcpy(&rec[0], name.data(), std::min<size_t>(name.size(), 63));
        // The caller says where its fog brushes begin, and fog f is brush fogBrushFirst + f.
        MapPutInt(rec, 64, fogBrushFirst + int32_t(f));
        MapPutInt(rec, 68, fog.visibleSide);
        out.fogs += rec;
    }
    // Without lights there is no light grid, just as the faces then have no lightmap.
    if (!desc.lights.empty()) {
        BuildLightGrid(desc, worldMins, worldMaxs, out);
    }
    return out;
}
