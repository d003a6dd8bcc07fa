// Skeletal mesh and animation files from the model writer read through the
// model registry: what the readers fill in, the animation a mesh names,
// damaged files (a warning and a bad model, never a read outside the file),
// and the surface limits of the tesselator.
#include "tests/skeletal/skeletal_fixture.h"

#include "core/print.h"

#include <cstring>
#include <functional>

namespace {

// A good file with one field broken.
struct damage_t {
    // Printed with each failed expectation, since the damaged files themselves have only numbered
    // names.
    const char *what;
    // Edits a private copy of the good file in place. It may also change the length, as the "cut
    // short" cases do with resize.
    std::function<void(std::string &)> apply;
};

class SkeletalFileTest : public SkeletalTest {
protected:
    // Each damaged copy of `good` registers as the bad model after the
    // reader's warning naming it; the good file itself loads.
    template <size_t N>
    void ExpectEachRefused(const std::string &good, const char *extension, const char *reader,
                           const damage_t (&cases)[N]) {
        // Gives each copy its own file name. The registry finds a model by name once it has been
        // registered, so a reused name could return the earlier result without reading the new
        // bytes.
        int n = 0;
        // The array is taken by reference and its length deduced, so a new row in a caller's table
        // is run without any count to update.
        for (const damage_t &c : cases) {
            std::string bytes = good;
            c.apply(bytes);
            const std::string name = "models/bad" + std::to_string(n++) + extension;
            Write(name, bytes);
            EXPECT_EQ(RE_RegisterModel(name.c_str(), 0), 0) << c.what;
            const std::string printed = Printed();
            // The name is searched with its extension, which closes it: "models/bad1.vkm" cannot
            // be mistaken for the start of "models/bad10.vkm".
            EXPECT_NE(printed.find("^3" + std::string(reader) + ": " + name), std::string::npos)
                << c.what << ": " << printed;
        }
        // The control case. If the good bytes failed as well, the refusals above would say nothing
        // about the single field each case breaks.
        const std::string name = std::string("models/good") + extension;
        Write(name, good);
        EXPECT_GT(RE_RegisterModel(name.c_str(), 0), 0) << "the undamaged file loads: " << Printed();
    }
};

// Copies the four bytes out instead of casting the pointer, because offsets in a file need not
// suit an int32_t's alignment. The caller must keep at + 4 within the string.
int32_t ReadI32(const std::string &bytes, size_t at) {
    int32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}
// Overwrites four bytes and never grows the string, so the file keeps its length and only the
// chosen field changes.
void SetI32(std::string &bytes, size_t at, int32_t v) {
    memcpy(&bytes[at], &v, 4);
}

// Where things are in the writer's files.
size_t HierarchyEntry(const std::string &mesh, int s) {
    // A table of 32-bit offsets, one per surface, starts at byte 164, and its values count from
    // the table's own start. Surface 1's offset is therefore read at 168 and has 164 added to it.
    return 164 + size_t(ReadI32(mesh, 164 + size_t(s) * 4));
}
// Finds a surface in the first level of detail only. The header's field at 148 gives where the
// levels start; the surface offsets follow four bytes later and count from that table, not from
// the level or the file. It reads the string as it stands, so a case that damages one of these
// offsets must look up its places first.
size_t LodSurface(const std::string &mesh, int s) {
    const size_t lod = size_t(ReadI32(mesh, 148));
    return lod + 4 + size_t(ReadI32(mesh, lod + 4 + size_t(s) * 4));
}
// Same scheme as the mesh hierarchy: the bone offset table starts at byte 100 and its values count
// from there.
size_t AnimBone(const std::string &anim, int b) {
    return 100 + size_t(ReadI32(anim, 100 + size_t(b) * 4));
}

TEST_F(SkeletalFileTest, AMeshAndItsAnimationLoadWithTheirSurfacesBonesAndFrames) {
    const skeletalDesc_t desc = TwoBones();
    WriteModel(desc, "models/arm/arm.vkm");
    const int32_t handle = RE_RegisterModel("models/arm/arm.vkm", 0);
    ASSERT_GT(handle, 0) << Printed();
    const renderModel_t *model = R_ModelForHandle(handle);
    EXPECT_EQ(model->type, MOD_SKELETAL_MESH);
    EXPECT_EQ(model->numLods, 2) << "the registry adds one to the file's count minus one";
    const mdxmHeader_t *mesh = V2_MeshForHandle(handle);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->numSurfaces, 4);
    // From here the animation is reached through the mesh alone, by the handle that loading stored
    // in animIndex; the test never registers the .vka itself.
    const mdxaHeader_t *anim = V2_AnimForMesh(mesh);
    ASSERT_NE(anim, nullptr) << "the mesh's header holds its animation's handle";
    EXPECT_EQ(R_ModelForHandle(mesh->animIndex)->type, MOD_SKELETAL_ANIMATION);
    EXPECT_STREQ(R_ModelForHandle(mesh->animIndex)->name, "models/arm/arm.vka");
    EXPECT_EQ(anim->numBones, 3);
    EXPECT_EQ(anim->numFrames, 4);
    // Both levels of detail must carry the same four surfaces in the same order, because a surface
    // is looked up by its index in whichever level is used.
    for (int lod = 0; lod < 2; ++lod) {
        for (int s = 0; s < 4; ++s) {
            const mdxmSurface_t *surf = V2_MeshLodSurface(mesh, lod, s);
            EXPECT_EQ(surf->ident, SF_VESK_SURFACE) << "lod " << lod << " surface " << s;
            EXPECT_EQ(surf->thisSurfaceIndex, s);
        }
    }
    EXPECT_GT(V2_MeshSurfaceEntry(mesh, 0)->shaderIndex, 0) << "a shader name with '/' is loaded";
    EXPECT_EQ(V2_MeshSurfaceEntry(mesh, 1)->shaderIndex, 0) << "one without '/' is left 0";
    // Four surfaces with three children under the first: the others all hang directly on surface
    // 0.
    EXPECT_EQ(V2_MeshSurfaceEntry(mesh, 0)->numChildren, 3);
    EXPECT_EQ(V2_MeshSurfaceEntry(mesh, 2)->flags, VESK_SURF_TAG);
    EXPECT_EQ(V2_AnimBone(anim, 2)->parent, 1);
    // The matrices are rows of four floats, so elements 3, 7 and 11 are the translation; 11 is the
    // arm's height of 10 above the root.
    EXPECT_FLOAT_EQ(V2_AnimBone(anim, 1)->basePose[11], 10.0f);

    // The upper box hangs three quarters on the arm (stored) and a quarter on
    // the root (the rest).
    const mdxmSurface_t *upper = V2_MeshLodSurface(mesh, 0, 1);
    int32_t slots[4];
    float weights[4];
    ASSERT_EQ(V2_VertexWeights(&V2_SurfaceVertexes(upper)[0], slots, weights), 2);
    // A vertex weight names a slot in its surface's own reference list, not a bone of the
    // skeleton. The slot has to go through refs before it can be compared with a bone index.
    const int32_t *refs = V2_SurfaceBoneReferences(upper);
    EXPECT_EQ(refs[slots[0]], 0);
    EXPECT_NEAR(weights[0], 0.25f, 1.0f / 1023);
    EXPECT_EQ(refs[slots[1]], 1);
    EXPECT_NEAR(weights[1], 0.75f, 1.0f / 1023);
}

// Builds one packed bone by hand, four rotation values and then three of translation in 16 bits
// each, and compares the unpacked matrix with one worked out on paper.
TEST_F(SkeletalFileTest, PackedBonesUnpackToTheRotationAndTranslationTheyHold) {
    // w = 0.5, x = y = z = 0.5: a third of a turn about (1 1 1), which carries
    // x to y, y to z and z to x; translation (1, -2, 511.5).
    const auto unit = [](float q) { return uint16_t(std::lround((q + 2.0f) * 16383.0f)); };
    // Steps of 1/64 from -512 upwards: 1 becomes 32832, -2 becomes 32640 and 511.5 becomes 65504,
    // close to the 16-bit top of 65535. All three are whole steps, so only the rotation loses
    // precision in packing.
    const auto move = [](float t) { return uint16_t(std::lround((t + 512.0f) * 64.0f)); };
    const uint16_t packed[7] = {unit(0.5f), unit(0.5f), unit(0.5f), unit(0.5f), move(1), move(-2), move(511.5f)};
    float m[12];
    V2_UnpackQuatBone(reinterpret_cast<const uint8_t *>(packed), m);
    // Read by rows: the new x is the old z plus 1, the new y is the old x minus 2, and the new z
    // is the old y plus 511.5.
    const mat34_t want = {0, 0, 1, 1, 1, 0, 0, -2, 0, 1, 0, 511.5f};
    EXPECT_TRUE(Mat34Near(mat34_t{m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]}, want,
                          1e-3f));
}

TEST_F(SkeletalFileTest, AMissingAnimationFailsNamingBothFilesAndTheSlotIsNotMade) {
    const skeletalDesc_t desc = TwoBones();
    // Only the mesh is written. It still names models/arm/arm as its animation, which comes from
    // the description and not from the mesh's own name.
    Write("models/lone.vkm", Model_WriteMDXM(desc, "models/lone"));
    int32_t handle = 0;
    EXPECT_EQ(V2API_AddModelFromFile(&handle, "models/lone.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), -1);
    EXPECT_EQ(handle, 0) << "the list made for it goes again";
    EXPECT_EQ(V2API_RegisteredListCount(VESK_MODULE_CGAME), 0);
    EXPECT_NE(Printed().find("^3R_LoadMDXM: missing animation file models/arm/arm.vka for mesh models/lone\n"),
              std::string::npos);
}

TEST_F(SkeletalFileTest, TheMultiplayerFlagAsksForTheMpAnimationOnlyOnTheFirstRegistration) {
    skeletalDesc_t desc = TwoBones();
    Write("models/arm/arm.vkm", Model_WriteMDXM(desc, "models/arm/arm"));
    // The plain arm.vka is left out on purpose. The mesh names models/arm/arm, so a load that
    // ignored the flag would find no animation and fail.
    Write("models/arm/arm_mp.vka", Model_WriteMDXA(desc, "models/arm/arm_mp"));
    const int32_t mp = RE_RegisterModel("models/arm/arm.vkm", VESK_REGISTER_MULTIPLAYER_ANIM);
    ASSERT_GT(mp, 0) << Printed();
    EXPECT_STREQ(R_ModelForHandle(V2_MeshForHandle(mp)->animIndex)->name, "models/arm/arm_mp.vka");
    // Without the _mp file a plain registration would fail; the name is found.
    EXPECT_EQ(RE_RegisterModel("models/arm/arm.vkm", 0), mp);
}

TEST_F(SkeletalFileTest, DamagedMeshesAreAWarningAndABadModel) {
    const skeletalDesc_t desc = TwoBones();
    // The good mesh needs its animation on disk. Without it the control load in ExpectEachRefused
    // would fail, and the warning would be about the missing file instead of the damage.
    Write(desc.animName + ".vka", Model_WriteMDXA(desc, desc.animName));
    const std::string good = Model_WriteMDXM(desc, "models/arm/arm");
    // Header fields used below: 144 level count, 148 level offset, 152 surface count, 156
    // hierarchy offset, 160 file size. In a hierarchy entry the name fills the first 64 bytes,
    // with the parent at 136, the child count at 140 and the first child at 144. In a surface the
    // index is at 4, vertex count and offset at 12 and 16, triangle count and offset at 20 and 24,
    // the bone reference offset at 32 and the first reference at 40.
    const damage_t cases[] = {
        {"size past the file", [](std::string &f) { SetI32(f, 160, ReadI32(f, 160) + 4); }},
        {"size short of the file", [](std::string &f) { SetI32(f, 160, ReadI32(f, 160) - 4); }},
        {"cut short", [](std::string &f) { f.resize(200); }},
        {"no levels of detail", [](std::string &f) { SetI32(f, 144, 0); }},
        {"more levels of detail than written", [](std::string &f) { SetI32(f, 144, 3); }},
        {"levels of detail past the end", [](std::string &f) { SetI32(f, 148, int32_t(f.size())); }},
        {"levels of detail misaligned", [](std::string &f) { SetI32(f, 148, ReadI32(f, 148) + 1); }},
        {"negative surface count", [](std::string &f) { SetI32(f, 152, -1); }},
        {"huge surface count", [](std::string &f) { SetI32(f, 152, 0x40000000); }},
        {"hierarchy offset disagreeing", [](std::string &f) { SetI32(f, 156, ReadI32(f, 156) + 4); }},
        {"hierarchy table entry past the end", [](std::string &f) { SetI32(f, 168, 0x7ffffff0); }},
        {"child index out of range", [](std::string &f) { SetI32(f, HierarchyEntry(f, 0) + 144, 99); }},
        {"child naming another parent", [](std::string &f) { SetI32(f, HierarchyEntry(f, 0) + 144, 0); }},
        {"parent out of range", [](std::string &f) { SetI32(f, HierarchyEntry(f, 1) + 136, 7); }},
        {"child count past the file", [](std::string &f) { SetI32(f, HierarchyEntry(f, 3) + 140, 0x10000); }},
        {"surface name without its end",
         [](std::string &f) { memset(&f[HierarchyEntry(f, 1)], 'x', 64); }},
        {"surface index not its place", [](std::string &f) { SetI32(f, LodSurface(f, 1) + 4, 0); }},
        {"vertexes past the end", [](std::string &f) { SetI32(f, LodSurface(f, 0) + 16, 0x7ffffff0); }},
        {"vertex count past the end", [](std::string &f) { SetI32(f, LodSurface(f, 0) + 12, 900); }},
        {"negative triangle count", [](std::string &f) { SetI32(f, LodSurface(f, 0) + 20, -3); }},
        {"triangles past the end", [](std::string &f) { SetI32(f, LodSurface(f, 0) + 24, -40000); }},
        {"triangle index past the vertexes",
         [](std::string &f) {
             const size_t s = LodSurface(f, 0);
             // The field at 24 leads to the triangles, and 4 more bytes to the first triangle's
             // second index. It is set to the vertex count, the smallest index that is out of
             // range.
             SetI32(f, s + size_t(ReadI32(f, s + 24)) + 4, ReadI32(f, s + 12));
         }},
        {"bone references past the end", [](std::string &f) { SetI32(f, LodSurface(f, 1) + 32, 0x7ffffff0); }},
        {"weight slot past the bone references",
         [](std::string &f) {
             // Surface 1 has two references; the first weight's slot becomes 5.
             const size_t v = LodSurface(f, 1) + size_t(ReadI32(f, LodSurface(f, 1) + 16));
             // The slot sits in the low five bits of the word 24 bytes into the vertex. The mask
             // clears only those, so the rest of the packed word stays as written and the slot is
             // the one thing wrong.
             SetI32(f, v + 24, int32_t((uint32_t(ReadI32(f, v + 24)) & ~31u) | 5u));
         }},
        {"negative bone reference", [](std::string &f) { SetI32(f, LodSurface(f, 0) + 40, -1); }},
        {"bone reference past the skeleton", [](std::string &f) { SetI32(f, LodSurface(f, 0) + 40, 3); }},
        {"animation name without its end", [](std::string &f) { memset(&f[72], 'a', 64); }},
    };
    ExpectEachRefused(good, ".vkm", "R_LoadMDXM", cases);
}

TEST_F(SkeletalFileTest, DamagedAnimationsAreAWarningAndABadModel) {
    const skeletalDesc_t desc = TwoBones();
    const std::string good = Model_WriteMDXA(desc, desc.animName);
    // Header fields used below: 4 version, 76 frame count, 80 frame table offset, 84 bone count,
    // 88 pool offset, 96 file size. In a bone the name fills the first 64 bytes, with the parent
    // at 68, the child count at 168 and the first child at 172.
    const damage_t cases[] = {
        {"wrong version", [](std::string &f) { SetI32(f, 4, 5); }},
        {"no frames", [](std::string &f) { SetI32(f, 76, 0); }},
        {"size past the file", [](std::string &f) { SetI32(f, 96, ReadI32(f, 96) + 14); }},
        {"cut short", [](std::string &f) { f.resize(120); }},
        {"no bones", [](std::string &f) { SetI32(f, 84, 0); }},
        {"257 bones", [](std::string &f) { SetI32(f, 84, 257); }},
        {"bone table entry past the end", [](std::string &f) { SetI32(f, 104, 0x7ffffff0); }},
        {"bone parent out of range", [](std::string &f) { SetI32(f, AnimBone(f, 1) + 68, 3); }},
        {"bone child out of range", [](std::string &f) { SetI32(f, AnimBone(f, 0) + 172, -2); }},
        {"a cycle of bones",
         [](std::string &f) {
             // root's parent becomes hand and hand lists root as its child.
             SetI32(f, AnimBone(f, 0) + 68, 2);
             // Hand gets one child, root, to match root's new parent. Each index is then in range
             // and each parent and child agree, so the ring root, arm, hand, root can only be
             // noticed by following the links.
             SetI32(f, AnimBone(f, 2) + 168, 1);
             SetI32(f, AnimBone(f, 2) + 172, 0);
         }},
        {"bone name without its end", [](std::string &f) { memset(&f[AnimBone(f, 2)], 'b', 64); }},
        {"frame table past the end", [](std::string &f) { SetI32(f, 80, ReadI32(f, 96) - 8); }},
        {"more frames than the table", [](std::string &f) { SetI32(f, 76, 400); }},
        {"pool past the end", [](std::string &f) { SetI32(f, 88, ReadI32(f, 96) + 1); }},
        {"last frame entry past the pool",
         [](std::string &f) {
             // The table's last entry is the three bytes before its end.
             const size_t last = size_t(ReadI32(f, 80)) + size_t(4 * 3 - 1) * 3;
             // Entries are three bytes, one per bone per frame: 4 frames of 3 bones make 12, so
             // the last starts 33 bytes into the table. Lowest byte first, these bytes read
             // 0x7fffff, or 8388607, far past the pool.
             f[last] = '\xff';
             f[last + 1] = '\xff';
             f[last + 2] = '\x7f';
         }},
    };
    // The .vka files are registered directly, with no mesh naming them, so the warnings come from
    // the animation reader alone.
    ExpectEachRefused(good, ".vka", "R_LoadMDXA", cases);
}

TEST_F(SkeletalFileTest, SurfacesTheTesselatorCannotHoldAreDropErrors) {
    // 999 vertexes and 1999 triangles fit; one more of either does not.
    const struct {
        // Each failing row exceeds one limit and stays far below the other, so the error can only
        // come from the count it names.
        int vertexes;
        int triangles;
        const char *error;
    } cases[] = {
        {999, 1999, nullptr},
        {1000, 1, "R_LoadMDXM: models/big1.vkm has more than 999 verts on a surface (1000)"},
        {3, 2000, "R_LoadMDXM: models/big2.vkm has more than 1999 triangles on a surface (2000)"},
    };
    // The error texts contain the file name, so row order matters: row 1 must be big1 and row 2
    // big2. A row inserted before them shifts the names.
    int n = 0;
    for (const auto &c : cases) {
        skeletalDesc_t desc = TwoBones();
        desc.lods = 1;
        skeletalSurfaceDesc_t &body = desc.surfaces[0];
        // Only the counts matter, so the vertexes are all one point, wholly on bone 0. The
        // triangles below all use 0, 1 and 2, which is why no row has fewer than three vertexes.
        body.vertices.assign(size_t(c.vertexes), {{0, 0, 0}, {0, 0, 1}, {0, 0}, {{0, 1.0f}}});
        body.triangles.assign(size_t(c.triangles), {0, 1, 2});
        const std::string name = "models/big" + std::to_string(n++) + ".vkm";
        WriteModel(desc, name);
        if (!c.error) {
            EXPECT_GT(RE_RegisterModel(name.c_str(), 0), 0) << Printed();
            continue;
        }
        // Unlike a damaged file, which gives handle 0 and a warning, an oversized surface leaves
        // RE_RegisterModel by an exception. Reaching the line after the call is itself the
        // failure.
        try {
            RE_RegisterModel(name.c_str(), 0);
            ADD_FAILURE() << "no error for " << name;
        } catch (const rendererError_t &e) {
            EXPECT_EQ(e.level, ERR_DROP);
            EXPECT_EQ(e.text, c.error);
        }
    }
}

}  // namespace

namespace {

TEST(SkeletalModelWriter, DescriptionsParseAndRefuseMistakes) {
    skeletalDesc_t desc;
    std::string error;
    // One text with each kind of statement, including a trailing # comment, hexadecimal bone flags
    // and a box shared by two bones. Names become indices: arm's parent "root" is stored as 0.
    ASSERT_TRUE(Model_ParseSkeletalDescription("animation models/x/x # the file's name\nframes 3\nlods 2\n"
                                               "bone root - 0 0 0\nbone arm root 0 0 10 0x1\n"
                                               "pose arm 2 10 20 30 1 2 3\nsurface body - textures/a\n"
                                               "box root 0 0 0 1 1 1 arm 0.5\ntag tag_top body arm 0 0 12\n",
                                               &desc, &error))
        << error;
    EXPECT_EQ(desc.animName, "models/x/x");
    EXPECT_EQ(desc.frames, 3);
    EXPECT_EQ(desc.lods, 2);
    ASSERT_EQ(desc.bones.size(), 2u);
    EXPECT_EQ(desc.bones[1].parent, 0);
    EXPECT_EQ(desc.bones[1].flags, 1u);
    ASSERT_EQ(desc.poses.size(), 1u);
    EXPECT_EQ(desc.poses[0].frame, 2);
    // The three numbers after the frame are angles and the next three the offset, so 10 20 30 are
    // the turn and 1 2 3 the move.
    EXPECT_FLOAT_EQ(desc.poses[0].offset[2], 3);
    ASSERT_EQ(desc.surfaces.size(), 2u);
    // A box has six faces with four vertexes of their own: 6 x 4 = 24.
    EXPECT_EQ(desc.surfaces[0].vertices.size(), 24u);
    // The second bone comes first with the weight given for it; the box's own bone takes the rest,
    // 1 - 0.5.
    EXPECT_EQ(desc.surfaces[0].vertices[0].weights, (std::vector<std::pair<int, float>>{{1, 0.5f}, {0, 0.5f}}));
    EXPECT_EQ(desc.surfaces[1].parent, 0);
    EXPECT_EQ(desc.surfaces[1].flags, 1u);
    const struct {
        const char *text;
        const char *error;
    } bad[] = {
        {"bone arm root 0 0 10\n", "line 1: bone NAME PARENT|- X Y Z [FLAGS] (the parent named before)"},
        {"bone root - 0 0 0\npose root 1 0 0 0\n", "line 2: pose BONE FRAME PITCH YAW ROLL [DX DY DZ]"},
        {"bone root - 0 0 0\nbox root 0 0 0 1 1 1\n", "line 2: box BONE X0 Y0 Z0 X1 Y1 Z1 [BONE2 WEIGHT2] (after a surface)"},
        {"bone root - 0 0 0\nsurface s - x\nbox root 0 0 0 1 1 1 root 1.5\n",
         "line 3: box: BONE2 must be a bone and WEIGHT2 between 0 and 1"},
        {"lods 9\n", "line 1: lods N"},
        {"bone root - 0 0 0 zz\n", "line 1: bad flags"},
        {"frames 2\n", "line 1: no bones"},
        {"wobble\n", "line 1: unknown statement wobble"},
    };
    // desc is reused and still holds the bones of the good text at the start. "frames 2" must
    // nevertheless report no bones, and "bone arm root" an unknown parent, so a parse may not
    // build on what desc held before.
    for (const auto &b : bad) {
        EXPECT_FALSE(Model_ParseSkeletalDescription(b.text, &desc, &error)) << b.text;
        // Compared whole: the line number counts from 1, and a malformed statement is answered
        // with its usage line.
        EXPECT_EQ(error, b.error) << b.text;
    }
}

}  // namespace
