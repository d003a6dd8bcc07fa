// The model writer: lays out MD3 and MD4 files from a description.
#include "tools/model_writer.h"
#include "tools/model_writer_bytes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

constexpr float PI = 3.14159265358979f;

// Packs a direction into two bytes: the angle from +z in the high byte and the angle around z in
// the low byte, both in steps of 1/255 of a full turn. (1, 0, 0) gives 63.75, rounded to 64, above
// 0, so 16384. A zero vector has no direction and returns 0, the same code as +z.
int16_t EncodeNormal(const std::array<float, 3> &n) {
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length == 0) {
        return 0;
    }
    const float z = n[2] / length;
    // Rounding in the division could leave z just outside -1..1, where acos yields NaN, hence the
    // clamp.
    const int lat = int(std::lround(std::acos(std::fmax(-1.0f, std::fmin(1.0f, z))) * 255.0f / (2 * PI))) & 255;
    // atan2 is negative for half the directions; the mask wraps those into a byte. For (0, -1, 0)
    // the rounded value -64 becomes 192.
    const int lng = int(std::lround(std::atan2(n[1], n[0]) * 255.0f / (2 * PI))) & 255;
    return int16_t((lat << 8) | lng);
}

// Starts inside out, so the first vertex replaces both limits on each axis.
struct frameBounds_t {
    std::array<float, 3> mins{1e30f, 1e30f, 1e30f};
    std::array<float, 3> maxs{-1e30f, -1e30f, -1e30f};
};

// Takes its positions from Model_FramePosition, as the MD3 vertices do, so the box includes each
// surface's offset for the frame.
frameBounds_t BoundsOf(const modelDesc_t &desc, int frame) {
    frameBounds_t b;
    bool any = false;
    for (const modelSurfaceDesc_t &s : desc.surfaces) {
        for (size_t v = 0; v < s.vertices.size(); ++v) {
            const auto p = Model_FramePosition(s, int(v), frame);
            for (int k = 0; k < 3; ++k) {
                b.mins[k] = std::fmin(b.mins[k], p[k]);
                b.maxs[k] = std::fmax(b.maxs[k], p[k]);
            }
            any = true;
        }
    }
    // Without a vertex the limits would still be inside out at 1e30; a model with no geometry gets
    // a zero-size box at the origin instead.
    if (!any) {
        b.mins = b.maxs = {0, 0, 0};
    }
    return b;
}

// Writes the frame record that both formats share. MD4 appends its bone matrices directly after
// each one.
void PutFrame(std::string &out, const modelDesc_t &desc, int frame) {
    const frameBounds_t b = BoundsOf(desc, frame);
    float radius = 0;
    for (int k = 0; k < 3; ++k) {
        // The larger absolute limit on each axis gives the box corner farthest from the origin, so
        // the sphere is centred on the local origin written below, not on the box. Limits (-8, -8,
        // 0) and (8, 8, 6) give sqrt(64 + 64 + 36), about 12.8.
        const float e = std::fmax(std::fabs(b.mins[k]), std::fabs(b.maxs[k]));
        radius += e * e;
    }
    for (float v : b.mins) {
        PutF(out, v);
    }
    for (float v : b.maxs) {
        PutF(out, v);
    }
    for (int k = 0; k < 3; ++k) {
        PutF(out, 0);  // local origin
    }
    PutF(out, std::sqrt(radius));
    PutName(out, "frame" + std::to_string(frame), 16);
}

// Holds the last value for frames past the end of a list: with two values, frame 5 reads index 1.
// The result is a reference, possibly to the fallback itself, so the fallback must outlive its
// use.
template <typename T>
const T &PerFrame(const std::vector<T> &values, int frame, const T &fallback) {
    if (values.empty()) {
        return fallback;
    }
    return values[size_t(std::min<int>(frame, int(values.size()) - 1))];
}

}  // namespace

// Appends 24 vertices and 12 triangles. Corners are not shared between faces, because each face
// needs its own normal and its own 0..1 texture square.
void Model_AddBox(modelSurfaceDesc_t &surface, const std::array<float, 3> &mins, const std::array<float, 3> &maxs) {
    // Each face: its normal axis and sign, and two in-plane axes.
    struct face_t {
        int axis;
        float sign;
        // In each row, the u axis crossed with the v axis points along the signed normal. That
        // makes the triangles wind counter-clockwise seen from outside while mins lie below maxs;
        // swapping u and v in a row would turn its face inside out.
        int u, v;
    } faces[6] = {{0, 1, 1, 2}, {0, -1, 2, 1}, {1, 1, 2, 0}, {1, -1, 0, 2}, {2, 1, 0, 1}, {2, -1, 1, 0}};
    for (const face_t &f : faces) {
        const int base = int(surface.vertices.size());
        for (int corner = 0; corner < 4; ++corner) {
            // Corners 0 to 3 run (0,0), (1,0), (1,1), (0,1) around the face, the order the two
            // triangles below rely on.
            const int cu = corner == 1 || corner == 2;
            const int cv = corner >= 2;
            modelVertexDesc_t vertex;
            vertex.xyz[f.axis] = f.sign > 0 ? maxs[f.axis] : mins[f.axis];
            vertex.xyz[f.u] = cu ? maxs[f.u] : mins[f.u];
            vertex.xyz[f.v] = cv ? maxs[f.v] : mins[f.v];
            vertex.normal = {0, 0, 0};
            vertex.normal[f.axis] = f.sign;
            vertex.st = {float(cu), float(cv)};
            surface.vertices.push_back(vertex);
        }
        surface.triangles.push_back({base, base + 1, base + 2});
        surface.triangles.push_back({base, base + 2, base + 3});
    }
}

// Builds a grid of rows from the +z pole to the -z pole, with twice as many columns as rows. Six
// segments give 7 x 13 = 91 vertices and 144 triangles; fewer than three are raised to three.
void Model_AddSphere(modelSurfaceDesc_t &surface, const std::array<float, 3> &centre, float radius, int segments) {
    segments = std::max(segments, 3);
    const int base = int(surface.vertices.size());
    const int columns = segments * 2;
    for (int row = 0; row <= segments; ++row) {
        const float phi = PI * float(row) / float(segments);
        // The extra column repeats the first one's position with s = 1 instead of 0, so the
        // texture doesn't run backwards across the seam.
        for (int col = 0; col <= columns; ++col) {
            const float theta = 2 * PI * float(col) / float(columns);
            const std::array<float, 3> n = {std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta),
                                            std::cos(phi)};
            modelVertexDesc_t vertex;
            for (int k = 0; k < 3; ++k) {
                vertex.xyz[k] = centre[k] + radius * n[k];
            }
            vertex.normal = n;
            vertex.st = {float(col) / float(columns), float(row) / float(segments)};
            surface.vertices.push_back(vertex);
        }
    }
    for (int row = 0; row < segments; ++row) {
        for (int col = 0; col < columns; ++col) {
            const int a = base + row * (columns + 1) + col;
            // b is the vertex one row below a, hence the stride of columns + 1. Both triangles
            // wind counter-clockwise from outside, as in Model_AddBox.
            const int b = a + columns + 1;
            surface.triangles.push_back({a, b, a + 1});
            surface.triangles.push_back({a + 1, b, b + 1});
        }
    }
}

// An offset shifts the whole surface rigidly. Frames past the end of the offsets use the base
// position, unlike tags, whose last value is held. The vertex and frame numbers must not be
// negative, and the vertex must exist.
std::array<float, 3> Model_FramePosition(const modelSurfaceDesc_t &surface, int vertex, int frame) {
    static const std::array<float, 3> none{0, 0, 0};
    const std::array<float, 3> &offset = frame < int(surface.frameOffsets.size()) ? surface.frameOffsets[size_t(frame)]
                                                                                  : none;
    std::array<float, 3> p = surface.vertices[size_t(vertex)].xyz;
    for (int k = 0; k < 3; ++k) {
        p[k] += offset[k];
    }
    return p;
}

// Writes the header with zeros for the four section offsets and fills each in when its section
// begins, so the order of the sections below and the slots they patch must change together. A
// frame count below one is written as one.
std::string Model_WriteMD3(const modelDesc_t &desc, const std::string &name) {
    std::string out;
    const int frames = std::max(desc.frames, 1);
    out += "DZP3";
    PutI32(out, 15);
    PutName(out, name, 64);
    PutI32(out, 0);  // flags
    PutI32(out, frames);
    PutI32(out, int32_t(desc.tags.size()));
    PutI32(out, int32_t(desc.surfaces.size()));
    PutI32(out, 0);  // skins
    const size_t offsets = out.size();
    for (int i = 0; i < 4; ++i) {
        PutI32(out, 0);
    }
    SetI32(out, offsets, int32_t(out.size()));  // frames
    for (int f = 0; f < frames; ++f) {
        PutFrame(out, desc, f);
    }
    SetI32(out, offsets + 4, int32_t(out.size()));  // tags
    // Static, since PerFrame hands back references to these and the loop below iterates over one.
    static const std::array<float, 3> zero{0, 0, 0};
    static const float noYaw = 0;
    // Tags are grouped by frame: all tags of frame 0, then all of frame 1, in the same tag order
    // each time.
    for (int f = 0; f < frames; ++f) {
        for (const modelTagDesc_t &tag : desc.tags) {
            PutName(out, tag.name, 64);
            for (float v : PerFrame(tag.origins, f, zero)) {
                PutF(out, v);
            }
            const float yaw = PerFrame(tag.yaws, f, noYaw) * PI / 180.0f;
            // The rows are the tag's three axes, turned about z. A yaw of 90 gives (0, 1, 0), (-1,
            // 0, 0), (0, 0, 1).
            const float axis[3][3] = {{std::cos(yaw), std::sin(yaw), 0}, {-std::sin(yaw), std::cos(yaw), 0}, {0, 0, 1}};
            for (const auto &row : axis) {
                for (float v : row) {
                    PutF(out, v);
                }
            }
        }
    }
    SetI32(out, offsets + 8, int32_t(out.size()));  // surfaces
    for (const modelSurfaceDesc_t &s : desc.surfaces) {
        const size_t start = out.size();
        const int32_t nv = int32_t(s.vertices.size());
        const int32_t nt = int32_t(s.triangles.size());
        // Offsets count from the surface's own start, and 108 is the surface header: 4 + 64 + ten
        // integers. The shader record takes 68, a triangle 12, a texture coordinate 8 and a vertex
        // 8 per frame. One box in one frame gives 176, 320, 512 and an end at 704. The writes
        // below must follow this same order and these sizes.
        const int32_t ofsShaders = 108;
        const int32_t ofsTriangles = ofsShaders + 68;
        const int32_t ofsSt = ofsTriangles + 12 * nt;
        const int32_t ofsXyz = ofsSt + 8 * nv;
        const int32_t ofsEnd = ofsXyz + 8 * nv * frames;
        out += "DZP3";
        PutName(out, s.name, 64);
        for (int32_t v : {0, frames, 1, nv, nt, ofsTriangles, ofsShaders, ofsSt, ofsXyz, ofsEnd}) {
            PutI32(out, v);
        }
        PutName(out, s.shader, 64);
        PutI32(out, 0);
        for (const auto &t : s.triangles) {
            for (int i : t) {
                PutI32(out, i);
            }
        }
        for (const modelVertexDesc_t &v : s.vertices) {
            PutF(out, v.st[0]);
            PutF(out, v.st[1]);
        }
        for (int f = 0; f < frames; ++f) {
            for (int v = 0; v < nv; ++v) {
                const auto p = Model_FramePosition(s, v, f);
                for (float c : p) {
                    // Positions are stored in 1/64 units: 1.5 becomes 96. Clamping pins anything
                    // outside about -512..512 to the limit, where a bare cast would wrap it to the
                    // other side; 600 is stored as 32767.
                    const int16_t q = int16_t(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, c * 64.0f))));
                    Put(out, &q, 2);
                }
                // The same normal serves all frames, since offsets only move a surface and never
                // turn it.
                const int16_t normal = EncodeNormal(s.vertices[size_t(v)].normal);
                Put(out, &normal, 2);
            }
        }
        (void)start;
    }
    SetI32(out, offsets + 12, int32_t(out.size()));  // end
    return out;
}

// Vertices are stored once, in their base position; the movement lives in the bone matrices of
// each frame. As in Model_WriteMD3, offsets are written as zero and patched once known.
std::string Model_WriteMD4(const modelDesc_t &desc, const std::string &name) {
    std::string out;
    const int frames = std::max(desc.frames, 1);
    const int bones = std::max(desc.bones, 1);
    out += "DZP4";
    PutI32(out, 1);
    PutName(out, name, 64);
    PutI32(out, frames);
    PutI32(out, bones);
    const size_t ofsFramesAt = out.size();
    PutI32(out, 0);
    PutI32(out, 1);  // one level of detail
    const size_t ofsLodsAt = out.size();
    PutI32(out, 0);
    const size_t ofsEndAt = out.size();
    PutI32(out, 0);
    SetI32(out, ofsFramesAt, int32_t(out.size()));
    for (int f = 0; f < frames; ++f) {
        PutFrame(out, desc, f);
        // Bone b moves by the frame offset of the first surface hung on it.
        for (int b = 0; b < bones; ++b) {
            std::array<float, 3> t{0, 0, 0};
            for (const modelSurfaceDesc_t &s : desc.surfaces) {
                if (s.bone == b) {
                    if (f < int(s.frameOffsets.size())) {
                        t = s.frameOffsets[size_t(f)];
                    }
                    // Stops at the first surface on this bone even if it has no offset for the
                    // frame; the bone then stays at the identity.
                    break;
                }
            }
            // Three rows of four, with the translation in the last column. The rotation part is
            // the identity, so a bone can only shift its vertices.
            const float m[3][4] = {{1, 0, 0, t[0]}, {0, 1, 0, t[1]}, {0, 0, 1, t[2]}};
            for (const auto &row : m) {
                for (float v : row) {
                    PutF(out, v);
                }
            }
        }
    }
    const size_t lodStart = out.size();
    SetI32(out, ofsLodsAt, int32_t(lodStart));
    PutI32(out, int32_t(desc.surfaces.size()));
    PutI32(out, 12);  // surfaces follow the LOD record
    PutI32(out, 0);
    for (const modelSurfaceDesc_t &s : desc.surfaces) {
        const size_t start = out.size();
        const int32_t nv = int32_t(s.vertices.size());
        const int32_t nt = int32_t(s.triangles.size());
        // 168 is the surface header: 4 + 64 + 64 + nine integers. Each vertex takes 44 bytes:
        // normal 12, texture coordinates 8, weight count 4, and one weight of 20 (bone, factor,
        // position). A box ends at 168 + 1056 + 144 = 1368.
        const int32_t ofsVerts = 168;
        const int32_t ofsTriangles = ofsVerts + 44 * nv;
        const int32_t ofsEnd = ofsTriangles + 12 * nt;
        out += "DZP4";
        PutName(out, s.name, 64);
        PutName(out, s.shader, 64);
        // The negated start leads from the surface back to the file header. The bone reference
        // list is empty, so its offset equals the end offset.
        for (int32_t v : {0, -int32_t(start), nv, ofsVerts, nt, ofsTriangles, 0, ofsEnd, ofsEnd}) {
            PutI32(out, v);
        }
        for (const modelVertexDesc_t &v : s.vertices) {
            for (float c : v.normal) {
                PutF(out, c);
            }
            PutF(out, v.st[0]);
            PutF(out, v.st[1]);
            PutI32(out, 1);
            // Keeps the index within the bones that were written.
            PutI32(out, std::min(s.bone, bones - 1));
            PutF(out, 1.0f);
            for (float c : v.xyz) {
                PutF(out, c);
            }
        }
        for (const auto &t : s.triangles) {
            for (int i : t) {
                PutI32(out, i);
            }
        }
    }
    // The end of the level of detail is counted from its own record, while the header's offsets
    // count from the start of the file.
    SetI32(out, lodStart + 8, int32_t(out.size() - lodStart));
    SetI32(out, ofsEndAt, int32_t(out.size()));
    return out;
}

// Fills *out statement by statement and stops at the first error, leaving what was read so far in
// it. Shapes and offsets apply to the latest surface. The frames statement must precede tags and
// offsets that use the added frames, since those are checked against the count at that point.
bool Model_ParseDescription(const std::string &text, modelDesc_t *out, std::string *error) {
    *out = modelDesc_t{};
    modelStatements_t statements(text);
    std::istringstream &words = statements.words;
    const std::string &word = statements.word;
    const auto fail = [&](const std::string &why) { return statements.fail(error, why); };
    // Finds a tag or appends it, so a repeated name edits the same tag. The reference is good only
    // until another tag is appended.
    const auto tagNamed = [&](const std::string &name) -> modelTagDesc_t & {
        for (modelTagDesc_t &t : out->tags) {
            if (t.name == name) {
                return t;
            }
        }
        out->tags.push_back({name, {}, {}});
        return out->tags.back();
    };
    while (statements.next()) {
        if (word == "frames" || word == "bones") {
            int n = 0;
            if (!(words >> n) || n < 1 || n > 1024) {
                return fail(word + " N (1 to 1024)");
            }
            (word == "frames" ? out->frames : out->bones) = n;
            continue;
        }
        if (word == "surface") {
            modelSurfaceDesc_t s;
            if (!(words >> s.name >> s.shader)) {
                return fail("surface NAME SHADER [BONE]");
            }
            // Optional: with nothing left on the line the read fails and the default bone stays.
            // The yaw and segment reads below work the same way.
            words >> s.bone;
            out->surfaces.push_back(s);
            continue;
        }
        if (word == "tag" || word == "tagframe") {
            std::string name;
            int frame = 0;
            std::array<float, 3> origin{};
            float yaw = 0;
            if (!(words >> name) || (word == "tagframe" && !(words >> frame)) ||
                !(words >> origin[0] >> origin[1] >> origin[2]) || frame < 0 || frame >= out->frames) {
                return fail(word == "tag" ? "tag NAME X Y Z [YAW]" : "tagframe NAME FRAME X Y Z [YAW]");
            }
            words >> yaw;
            modelTagDesc_t &tag = tagNamed(name);
            const int first = word == "tag" ? 0 : frame;
            const int last = word == "tag" ? out->frames - 1 : frame;
            // Fills the frames not yet set, from the last known value or, for a new tag, from this
            // one. With three frames, a first tagframe for frame 1 therefore sets all three; a
            // later one for frame 2 changes only that frame.
            tag.origins.resize(size_t(out->frames), tag.origins.empty() ? origin : tag.origins.back());
            tag.yaws.resize(size_t(out->frames), tag.yaws.empty() ? yaw : tag.yaws.back());
            for (int f = first; f <= last; ++f) {
                tag.origins[size_t(f)] = origin;
                tag.yaws[size_t(f)] = yaw;
            }
            continue;
        }
        // Checked ahead of the surface test, so a misspelt word is reported as unknown and not as
        // coming before a surface.
        if (word != "box" && word != "sphere" && word != "triangle" && word != "offset") {
            return fail("unknown statement " + word);
        }
        if (out->surfaces.empty()) {
            return fail(word + " before any surface");
        }
        modelSurfaceDesc_t &s = out->surfaces.back();
        if (word == "box") {
            std::array<float, 3> a{}, b{};
            if (!(words >> a[0] >> a[1] >> a[2] >> b[0] >> b[1] >> b[2])) {
                return fail("box X0 Y0 Z0 X1 Y1 Z1");
            }
            Model_AddBox(s, a, b);
        } else if (word == "sphere") {
            std::array<float, 3> c{};
            float r = 0;
            int segments = 6;
            if (!(words >> c[0] >> c[1] >> c[2] >> r)) {
                return fail("sphere X Y Z R [SEGMENTS]");
            }
            words >> segments;
            // The cap bounds the grid at 33 x 65 = 2145 vertices; Model_AddSphere supplies the
            // lower bound.
            Model_AddSphere(s, c, r, std::min(segments, 32));
        } else if (word == "triangle") {
            const int base = int(s.vertices.size());
            for (int i = 0; i < 3; ++i) {
                modelVertexDesc_t v;
                if (!(words >> v.xyz[0] >> v.xyz[1] >> v.xyz[2] >> v.st[0] >> v.st[1])) {
                    return fail("triangle X Y Z S T (three times)");
                }
                s.vertices.push_back(v);
            }
            s.triangles.push_back({base, base + 1, base + 2});
        } else if (word == "offset") {
            int frame = 0;
            std::array<float, 3> d{};
            if (!(words >> frame >> d[0] >> d[1] >> d[2]) || frame < 0 || frame >= out->frames) {
                return fail("offset FRAME DX DY DZ (a frame below the frame count)");
            }
            // Only ever grows, so offsets may come in any frame order. Skipped frames are zero: a
            // first offset for frame 3 leaves frames 0 to 2 unmoved.
            s.frameOffsets.resize(std::max(s.frameOffsets.size(), size_t(frame) + 1));
            s.frameOffsets[size_t(frame)] = d;
        } else {
            return fail("unknown statement " + word);
        }
    }
    return true;
}
