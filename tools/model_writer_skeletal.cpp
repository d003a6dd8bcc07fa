// The model writer's skeletal files: the mesh ("2KVM", version 6) with its
// surface hierarchy and levels of detail, and the animation ("2KVA",
// version 6) with its skeleton, frame table and pool of packed poses.
#include "tools/model_writer.h"
#include "tools/model_writer_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// Degrees to radians; the angles of a pose stay in degrees until AxesMatrix takes their sines and
// cosines.
constexpr double DEG = 3.14159265358979323846 / 180.0;

// The name fields of both files are 64 bytes wide, so a longer name is cut to 63 characters and a
// zero. The header sizes 164 and 100 used by the two writers rest on this width.
void PutName64(std::string &out, const std::string &name) {
    PutName(out, name, 64);
}

// Columns forward, left and up of the angles (pitch down, yaw left, roll).
void AxesMatrix(const std::array<float, 3> &angles, double r[3][3]) {
    const double sp = std::sin(angles[0] * DEG), cp = std::cos(angles[0] * DEG);
    const double sy = std::sin(angles[1] * DEG), cy = std::cos(angles[1] * DEG);
    const double sr = std::sin(angles[2] * DEG), cr = std::cos(angles[2] * DEG);
    const double forward[3] = {cp * cy, cp * sy, -sp};
    const double right[3] = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    const double up[3] = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    // Row k holds the model-space component k of the three axes, so the matrix turns column
    // vectors. Right is negated because the second column is left: zero angles give right (0, -1,
    // 0) and so the identity. A yaw of 90 gives the columns (0, 1, 0), (-1, 0, 0) and (0, 0, 1).
    for (int k = 0; k < 3; ++k) {
        r[k][0] = forward[k];
        r[k][1] = -right[k];
        r[k][2] = up[k];
    }
}

// Maps a quaternion component to 16 bits as (q + 2) * 16383, rounded: -1 becomes 16383, 0 becomes
// 32766 and 1 becomes 49149. The clamp keeps a stray value from wrapping round in the cast.
uint16_t PackUnit(double q) {
    return uint16_t(std::clamp(std::lround((q + 2.0) * 16383.0), 0L, 65535L));
}
// Fixed point with steps of 1/64 unit from -512: 0 becomes 32768 and 1 becomes 32832. The largest
// value held is 65535 / 64 - 512 = 511.984375; moves outside the range stick at its ends.
uint16_t PackTranslation(double t) {
    return uint16_t(std::clamp(std::lround((t + 512.0) * 64.0), 0L, 65535L));
}

// The unit quaternion (w, x, y, z) of a rotation matrix.
void Quaternion(const double m[3][3], double q[4]) {
    const double trace = m[0][0] + m[1][1] + m[2][2];
    // Each branch divides by four times the component it takes from the diagonal, so the choice
    // must fall on one that is not near zero. With a positive trace that is w, and s is above 2.
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q[0] = 0.25 * s;
        q[1] = (m[2][1] - m[1][2]) / s;
        q[2] = (m[0][2] - m[2][0]) / s;
        q[3] = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = 0.25 * s;
        q[2] = (m[0][1] + m[1][0]) / s;
        q[3] = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        // The remaining branches serve turns near 180 degrees, where w is near zero, and start
        // from the axis with the largest diagonal entry. A yaw of 180 has the diagonal (-1, -1,
        // 1): the last branch runs, s is 4 and z comes out as 1.
        const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
        q[0] = (m[0][2] - m[2][0]) / s;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = 0.25 * s;
        q[3] = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
        q[0] = (m[1][0] - m[0][1]) / s;
        q[1] = (m[0][2] + m[2][0]) / s;
        q[2] = (m[1][2] + m[2][1]) / s;
        q[3] = 0.25 * s;
    }
}

// The first matching pose wins, so a second pose for the same bone and frame has no effect. Null
// means the bone keeps its base pose there. The pointer leads into desc.poses and lasts only as
// long as that vector is unchanged.
const skeletalPoseDesc_t *PoseOf(const skeletalDesc_t &desc, int bone, int frame) {
    for (const skeletalPoseDesc_t &p : desc.poses) {
        if (p.bone == bone && p.frame == frame) {
            return &p;
        }
    }
    return nullptr;
}

// The 14 bytes of one pool entry: the quaternion w, x, y, z, then the translation column of
// Model_SkeletalPose. The bytes also serve as the key for sharing entries in Model_WriteMDXA, so
// poses that differ by less than the packing can show become one.
std::string PackedPose(const skeletalDesc_t &desc, int bone, int frame) {
    const skeletalPoseDesc_t *pose = PoseOf(desc, bone, frame);
    double r[3][3];
    AxesMatrix(pose ? pose->angles : std::array<float, 3>{}, r);
    const std::array<float, 12> m = Model_SkeletalPose(desc, bone, frame);
    double q[4];
    Quaternion(r, q);
    const uint16_t v[7] = {PackUnit(q[0]),         PackUnit(q[1]),         PackUnit(q[2]),        PackUnit(q[3]),
                           PackTranslation(m[3]), PackTranslation(m[7]), PackTranslation(m[11])};
    return std::string(reinterpret_cast<const char *>(v), sizeof(v));
}

// The files store both directions of the hierarchy, while a description gives only parents; this
// derives the other direction. Children come in ascending index order, and an entry without
// children gets an empty list.
std::vector<int> ChildrenOf(int index, const std::vector<int> &parents) {
    std::vector<int> children;
    for (size_t i = 0; i < parents.size(); ++i) {
        if (parents[i] == index) {
            children.push_back(int(i));
        }
    }
    return children;
}

// One surface of a level of detail: head, bone references, vertexes, texture
// coordinates, triangles.
std::string SurfaceBytes(const skeletalSurfaceDesc_t &s, int index) {
    // Vertexes name bones by their slot in this list, not by skeleton index, because a slot has
    // only five bits. Bones enter in the order first met, each once; a surface should therefore
    // refer to no more than 32 of them.
    std::vector<int> refs;
    for (const skeletalVertexDesc_t &v : s.vertices) {
        for (const auto &w : v.weights) {
            if (std::find(refs.begin(), refs.end(), w.first) == refs.end()) {
                refs.push_back(w.first);
            }
        }
    }
    const int32_t verts = int32_t(s.vertices.size());
    const int32_t ofsRefs = 40;
    const int32_t ofsVerts = ofsRefs + int32_t(refs.size()) * 4;
    // A vertex takes 32 bytes here and 8 more in the separate texture coordinate block that
    // follows all the vertexes, hence 40. Offsets count from the start of the surface. A tag
    // surface with one bone, three vertexes and one triangle has its vertexes at 44, its triangles
    // at 164 and its end at 176.
    const int32_t ofsTriangles = ofsVerts + verts * 40;
    const int32_t end = ofsTriangles + int32_t(s.triangles.size()) * 12;
    std::string out;
    PutI32(out, 0);
    PutI32(out, index);
    PutI32(out, 0);
    PutI32(out, verts);
    PutI32(out, ofsVerts);
    PutI32(out, int32_t(s.triangles.size()));
    PutI32(out, ofsTriangles);
    PutI32(out, int32_t(refs.size()));
    PutI32(out, ofsRefs);
    PutI32(out, end);
    for (const int r : refs) {
        PutI32(out, r);
    }
    for (const skeletalVertexDesc_t &v : s.vertices) {
        for (const float f : v.normal) {
            PutF(out, f);
        }
        for (const float f : v.xyz) {
            PutF(out, f);
        }
        const size_t n = std::clamp(v.weights.size(), size_t(1), size_t(4));
        // Bits 30 and 31 hold the weight count less one, the low 20 bits up to four 5-bit slots,
        // and the pairs of bits from 20 up the top two bits of each stored weight. The lower eight
        // bits of a weight go to its byte in low.
        uint32_t packed = uint32_t(n - 1) << 30;
        uint8_t low[4] = {};
        for (size_t w = 0; w < n && w < v.weights.size(); ++w) {
            const uint32_t slot = uint32_t(std::find(refs.begin(), refs.end(), v.weights[w].first) - refs.begin());
            packed |= (slot & 31) << (5 * w);
            // The last weight is not stored, as it is what the others leave of 1; the weights of a
            // vertex must therefore sum to 1. A stored weight of 0.25 is 255.75, rounded to 256:
            // its low byte is 0 and its top bits are 1.
            if (w + 1 < n) {
                const uint32_t value = uint32_t(std::clamp(std::lround(v.weights[w].second * 1023.0f), 0L, 1023L));
                low[w] = uint8_t(value & 255);
                packed |= ((value >> 8) & 3) << (20 + 2 * w);
            }
        }
        PutU32(out, packed);
        Put(out, low, 4);
    }
    for (const skeletalVertexDesc_t &v : s.vertices) {
        PutF(out, v.st[0]);
        PutF(out, v.st[1]);
    }
    for (const auto &t : s.triangles) {
        for (const int i : t) {
            PutI32(out, i);
        }
    }
    return out;
}

}  // namespace

// The box is built in a scratch surface, whose triangles count from vertex 0, and then appended.
// Shifting the indices by the vertexes already present lets one surface hold several boxes, each
// with its own weights.
void Model_AddSkinnedBox(skeletalSurfaceDesc_t &surface, const std::array<float, 3> &mins,
                         const std::array<float, 3> &maxs, const std::vector<std::pair<int, float>> &weights) {
    modelSurfaceDesc_t box;
    Model_AddBox(box, mins, maxs);
    const int first = int(surface.vertices.size());
    for (const modelVertexDesc_t &v : box.vertices) {
        surface.vertices.push_back({v.xyz, v.normal, v.st, weights});
    }
    for (const auto &t : box.triangles) {
        surface.triangles.push_back({t[0] + first, t[1] + first, t[2] + first});
    }
}

skeletalSurfaceDesc_t Model_TagSurface(const std::string &name, int parent, int bone,
                                       const std::array<float, 3> &origin) {
    skeletalSurfaceDesc_t tag;
    tag.name = name;
    tag.shader = "";
    tag.parent = parent;
    tag.flags = 1;
    // p0 - p2 along x and p1 - p0 along y put the frame's axes on the model's.
    const std::array<float, 3> p0{origin[0] + 1, origin[1], origin[2]};
    const std::array<float, 3> p1{origin[0] + 1, origin[1] + 1, origin[2]};
    // The vertex order carries the frame, with the origin last. For the origin (0, 0, 5) the
    // points are (1, 0, 5), (1, 1, 5) and (0, 0, 5), giving the edges (1, 0, 0) and (0, 1, 0).
    for (const auto &p : {p0, p1, origin}) {
        tag.vertices.push_back({p, {0, 0, 1}, {0, 0}, {{bone, 1.0f}}});
    }
    tag.triangles.push_back({0, 1, 2});
    return tag;
}

// Turning about a pivot p and then moving by d is R(x - p) + p + d, so the translation column is p
// - Rp + d. With the pivot (10, 0, 0) and a yaw of 90, Rp is (0, 10, 0) and the column (10, -10,
// 0), which leaves the pivot in place. Without a pose the result is the identity; a bone index out
// of range turns about the model's origin.
std::array<float, 12> Model_SkeletalPose(const skeletalDesc_t &desc, int bone, int frame) {
    const skeletalPoseDesc_t *pose = PoseOf(desc, bone, frame);
    double r[3][3];
    AxesMatrix(pose ? pose->angles : std::array<float, 3>{}, r);
    const std::array<float, 3> pivot = bone >= 0 && bone < int(desc.bones.size()) ? desc.bones[size_t(bone)].pivot
                                                                                 : std::array<float, 3>{};
    std::array<float, 12> m{};
    for (int row = 0; row < 3; ++row) {
        double turned = 0;
        for (int c = 0; c < 3; ++c) {
            m[size_t(row * 4 + c)] = float(r[row][c]);
            turned += r[row][c] * pivot[size_t(c)];
        }
        m[size_t(row * 4 + 3)] = float(pivot[size_t(row)] - turned + (pose ? pose->offset[size_t(row)] : 0.0f));
    }
    return m;
}

// Sections are appended in order, and offsets not yet known are written as 0 and patched through
// SetI32 once the image has grown to that point. Adding or resizing a header field means changing
// 164, the header's size, wherever it appears.
std::string Model_WriteMDXM(const skeletalDesc_t &desc, const std::string &name) {
    const int32_t n = int32_t(desc.surfaces.size());
    std::vector<int> parents;
    for (const skeletalSurfaceDesc_t &s : desc.surfaces) {
        parents.push_back(s.parent);
    }
    std::string out;
    Put(out, "2KVM", 4);
    PutI32(out, 6);
    PutName64(out, name);
    PutName64(out, desc.animName);
    PutI32(out, 0);
    PutI32(out, int32_t(desc.bones.size()));
    PutI32(out, desc.lods);
    const size_t ofsLodsAt = out.size();
    PutI32(out, 0);
    PutI32(out, n);
    PutI32(out, 164 + 4 * n);
    const size_t ofsEndAt = out.size();
    PutI32(out, 0);
    const size_t tableAt = out.size();
    for (int32_t s = 0; s < n; ++s) {
        PutI32(out, 0);
    }
    for (int32_t s = 0; s < n; ++s) {
        // Hierarchy offsets count from the end of the header, where this table starts, so the
        // first entry is 4 * n.
        SetI32(out, tableAt + size_t(s) * 4, int32_t(out.size() - 164));
        const skeletalSurfaceDesc_t &surface = desc.surfaces[size_t(s)];
        PutName64(out, surface.name);
        PutU32(out, surface.flags);
        PutName64(out, surface.shader);
        PutI32(out, 0);
        PutI32(out, surface.parent);
        const std::vector<int> children = ChildrenOf(s, parents);
        PutI32(out, int32_t(children.size()));
        for (const int c : children) {
            PutI32(out, c);
        }
    }
    SetI32(out, ofsLodsAt, int32_t(out.size()));
    for (int lod = 0; lod < desc.lods; ++lod) {
        const size_t lodAt = out.size();
        // Patched below with the whole size of this level, which leads from its start to the next
        // level.
        PutI32(out, 0);
        const size_t lodTable = out.size();
        for (int32_t s = 0; s < n; ++s) {
            PutI32(out, 0);
        }
        for (int32_t s = 0; s < n; ++s) {
            // These offsets count from the table itself, not from the level's start four bytes
            // earlier: with one surface the entry is 4.
            SetI32(out, lodTable + size_t(s) * 4, int32_t(out.size() - lodTable));
            out += SurfaceBytes(desc.surfaces[size_t(s)], s);
        }
        SetI32(out, lodAt, int32_t(out.size() - lodAt));
    }
    SetI32(out, ofsEndAt, int32_t(out.size()));
    return out;
}

// Follows the same append-and-patch scheme as Model_WriteMDXM, with a header of 100 bytes. The
// skeleton comes first, then the frame table, then the pool its indices refer to.
std::string Model_WriteMDXA(const skeletalDesc_t &desc, const std::string &name) {
    const int32_t bones = int32_t(desc.bones.size());
    std::vector<int> parents;
    for (const skeletalBoneDesc_t &b : desc.bones) {
        parents.push_back(b.parent);
    }
    std::string out;
    Put(out, "2KVA", 4);
    PutI32(out, 6);
    PutName64(out, name);
    PutI32(out, 0);
    PutI32(out, desc.frames);
    const size_t ofsFramesAt = out.size();
    PutI32(out, 0);
    PutI32(out, bones);
    const size_t ofsPoolAt = out.size();
    PutI32(out, 0);
    PutI32(out, 100 + 4 * bones);
    const size_t ofsEndAt = out.size();
    PutI32(out, 0);
    const size_t tableAt = out.size();
    for (int32_t b = 0; b < bones; ++b) {
        PutI32(out, 0);
    }
    for (int32_t b = 0; b < bones; ++b) {
        // Skeleton offsets count from the end of the 100-byte header, as the hierarchy offsets do
        // in the mesh.
        SetI32(out, tableAt + size_t(b) * 4, int32_t(out.size() - 100));
        const skeletalBoneDesc_t &bone = desc.bones[size_t(b)];
        PutName64(out, bone.name);
        PutU32(out, bone.flags);
        PutI32(out, bone.parent);
        // Writes the base pose and then its inverse, each as a 3x4 matrix by rows. As the rotation
        // is the identity, the inverse only negates the pivot.
        for (int inverse = 0; inverse < 2; ++inverse) {
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 4; ++c) {
                    const float sign = inverse ? -1.0f : 1.0f;
                    PutF(out, c == 3 ? sign * bone.pivot[size_t(r)] : (r == c ? 1.0f : 0.0f));
                }
            }
        }
        const std::vector<int> children = ChildrenOf(b, parents);
        PutI32(out, int32_t(children.size()));
        for (const int c : children) {
            PutI32(out, c);
        }
    }
    // Identical poses share one pool entry.
    std::map<std::string, int32_t> pool;
    // The map sorts by bytes, so order keeps the entries in the sequence their indices were given
    // out.
    std::vector<std::string> order;
    std::vector<int32_t> table;
    for (int f = 0; f < desc.frames; ++f) {
        for (int32_t b = 0; b < bones; ++b) {
            const std::string packed = PackedPose(desc, b, f);
            // The index offered is the next free one; emplace ignores it when the pose is already
            // present and returns the existing entry. A skeleton that never moves thus ends with a
            // single pool entry.
            auto [it, added] = pool.emplace(packed, int32_t(order.size()));
            if (added) {
                order.push_back(packed);
            }
            table.push_back(it->second);
        }
    }
    SetI32(out, ofsFramesAt, int32_t(out.size()));
    for (const int32_t index : table) {
        // Indices are three bytes, low byte first, which limits the pool to 2^24 entries. The
        // entry for bone b in frame f lies at 3 * (f * bones + b) in the table.
        const uint8_t bytes[3] = {uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16)};
        Put(out, bytes, 3);
    }
    // Brings the pool to a multiple of four: one frame of three bones takes 9 bytes and gets 3 of
    // padding. The pool's own 14-byte entries are packed without any.
    while (out.size() % 4) {
        out.push_back('\0');
    }
    SetI32(out, ofsPoolAt, int32_t(out.size()));
    for (const std::string &packed : order) {
        out += packed;
    }
    SetI32(out, ofsEndAt, int32_t(out.size()));
    return out;
}

// Runs the statements in order against what *out holds so far, so names must be declared before
// they are used. After a failure *out keeps the statements read up to then.
bool Model_ParseSkeletalDescription(const std::string &text, skeletalDesc_t *out, std::string *error) {
    *out = skeletalDesc_t{};
    modelStatements_t statements(text);
    // References into the statement reader, so each call of next() refreshes them, including the
    // stream's error state.
    std::istringstream &words = statements.words;
    const std::string &word = statements.word;
    const auto fail = [&](const std::string &why) { return statements.fail(error, why); };
    // Gives the index of the first bone of that name, or -1.
    const auto boneNamed = [&](const std::string &name) {
        for (size_t i = 0; i < out->bones.size(); ++i) {
            if (out->bones[i].name == name) {
                return int(i);
            }
        }
        return -1;
    };
    const auto surfaceNamed = [&](const std::string &name) {
        for (size_t i = 0; i < out->surfaces.size(); ++i) {
            if (out->surfaces[i].name == name) {
                return int(i);
            }
        }
        return -1;
    };
    // Takes either lookup. Since a parent must already be in the list, its index is lower than the
    // child's, and the hierarchy can hold no cycle.
    const auto parentOf = [](const std::string &word, auto named, int *parent) {
        *parent = word == "-" ? -1 : named(word);
        return word == "-" || *parent >= 0;
    };
    // Flags are optional and keep their default of 0 when absent. Base 0 accepts both 256 and
    // 0x100. A word that is no number makes std::stoul throw, which the handler at the end of the
    // loop reports.
    const auto readFlags = [](std::istringstream &words, uint32_t *flags) {
        std::string word;
        if (words >> word) {
            *flags = uint32_t(std::stoul(word, nullptr, 0));
        }
    };
    while (statements.next()) {
        try {
            if (word == "animation") {
                if (!(words >> out->animName)) {
                    return fail("animation NAME");
                }
            } else if (word == "frames" || word == "lods") {
                int n = 0;
                if (!(words >> n) || n < 1 || n > (word == "lods" ? 8 : 4096)) {
                    return fail(word + " N");
                }
                (word == "frames" ? out->frames : out->lods) = n;
            } else if (word == "bone") {
                skeletalBoneDesc_t b;
                std::string parent;
                if (!(words >> b.name >> parent >> b.pivot[0] >> b.pivot[1] >> b.pivot[2]) ||
                    !parentOf(parent, boneNamed, &b.parent)) {
                    return fail("bone NAME PARENT|- X Y Z [FLAGS] (the parent named before)");
                }
                readFlags(words, &b.flags);
                out->bones.push_back(b);
            } else if (word == "pose") {
                skeletalPoseDesc_t p;
                std::string bone;
                // The frame is checked against the count known at this point, so "frames" has to
                // come before poses of any frame but 0.
                if (!(words >> bone >> p.frame >> p.angles[0] >> p.angles[1] >> p.angles[2]) ||
                    (p.bone = boneNamed(bone)) < 0 || p.frame < 0 || p.frame >= out->frames) {
                    return fail("pose BONE FRAME PITCH YAW ROLL [DX DY DZ]");
                }
                // The move is optional: components missing from the line stay 0, and the failed
                // read does no harm because next() clears the stream.
                words >> p.offset[0] >> p.offset[1] >> p.offset[2];
                out->poses.push_back(p);
            } else if (word == "surface") {
                skeletalSurfaceDesc_t s;
                std::string parent;
                if (!(words >> s.name >> parent >> s.shader) || !parentOf(parent, surfaceNamed, &s.parent)) {
                    return fail("surface NAME PARENT|- SHADER [FLAGS] (the parent named before)");
                }
                readFlags(words, &s.flags);
                out->surfaces.push_back(s);
            } else if (word == "box") {
                std::string bone, second;
                std::array<float, 3> mins{}, maxs{};
                if (out->surfaces.empty() || !(words >> bone >> mins[0] >> mins[1] >> mins[2] >> maxs[0] >>
                                               maxs[1] >> maxs[2]) ||
                    boneNamed(bone) < 0) {
                    return fail("box BONE X0 Y0 Z0 X1 Y1 Z1 [BONE2 WEIGHT2] (after a surface)");
                }
                std::vector<std::pair<int, float>> weights{{boneNamed(bone), 1.0f}};
                float w2 = 0;
                if (words >> second >> w2) {
                    if (boneNamed(second) < 0 || w2 <= 0 || w2 >= 1) {
                        return fail("box: BONE2 must be a bone and WEIGHT2 between 0 and 1");
                    }
                    // The second bone goes first because SurfaceBytes stores every weight but the
                    // last. WEIGHT2 is thus the one written, to a step of 1/1023, and BONE takes
                    // the remainder.
                    weights = {{boneNamed(second), w2}, {boneNamed(bone), 1.0f - w2}};
                }
                Model_AddSkinnedBox(out->surfaces.back(), mins, maxs, weights);
            } else if (word == "tag") {
                std::string name, parent, bone;
                std::array<float, 3> origin{};
                int parentIndex = -1;
                if (!(words >> name >> parent >> bone >> origin[0] >> origin[1] >> origin[2]) ||
                    !parentOf(parent, surfaceNamed, &parentIndex) || boneNamed(bone) < 0) {
                    return fail("tag NAME PARENT|- BONE X Y Z");
                }
                // Tags join the same list as surfaces, so a later surface or tag can name one as
                // its parent.
                out->surfaces.push_back(Model_TagSurface(name, parentIndex, boneNamed(bone), origin));
            } else {
                return fail("unknown statement " + word);
            }
        } catch (const std::exception &) {
            return fail("bad flags");
        }
    }
    // Only the skeleton is required; a description without surfaces still passes, as the animation
    // file does not use them.
    if (out->bones.empty()) {
        return fail("no bones");
    }
    return true;
}
