// Bolts: creation and release with their counts and free slots, names of
// surfaces before bones, attachment links, origin bolts, and bolt matrices
// in the world against a direct evaluation.
#include "tests/skeletal/skeletal_fixture.h"

namespace {

class BoltTest : public SkeletalTest {
protected:
    void SetUp() override {
        SkeletalTest::SetUp();
        skeletalDesc_t desc = TwoBones();
        // A surface named as a bone, for the lookup order.
        desc.surfaces.push_back(Model_TagSurface("arm", 0, 0, {5, 0, 0}));
        WriteModel(desc, "models/arm/arm.vkm");
        ASSERT_EQ(V2API_AddModelFromFile(&list, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0)
            << Printed();
    }
    mat34_t World(int32_t slot, int32_t bolt, const float angles[3], const float origin[3], int32_t time,
                  const float scale[3]) {
        float m[12] = {};
        EXPECT_EQ(V2API_ComputeBoltMatrix(list, slot, bolt, m, angles, origin, time, nullptr, scale), 1);
        mat34_t out;
        memcpy(out.data(), m, sizeof m);
        return out;
    }
    int32_t list = 0;
    const float zero[3] = {0, 0, 0};
};

// The world matrix the system gives a model-space bolt matrix: placed by the
// angles and origin, its axes turned a quarter about z.
mat34_t Placed(const mat34_t &bolt, const std::array<float, 3> &angles, const std::array<float, 3> &origin) {
    mat34_t world = Mat34Axes(angles);
    world[3] = origin[0];
    world[7] = origin[1];
    world[11] = origin[2];
    const mat34_t onWorld = Mat34Multiply(world, bolt);
    mat34_t turned = Mat34Multiply(onWorld, mat34_t{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0});
    turned[3] = onWorld[3];
    turned[7] = onWorld[7];
    turned[11] = onWorld[11];
    return turned;
}

TEST_F(BoltTest, CreationCountsReferencesAndReleaseFreesAndTrims) {
    const int32_t hand = V2API_CreateBolt(list, 0, "HAND");
    EXPECT_EQ(hand, 0);
    EXPECT_EQ(V2API_CreateBolt(list, 0, "hand"), hand);
    EXPECT_EQ(Slot(list, 0).bolts[0].refCount, 2);
    EXPECT_EQ(Slot(list, 0).evalTime, VESK_EVAL_STALE) << "a new bolt asks for a build";
    const int32_t root = V2API_CreateBolt(list, 0, "root");
    const int32_t tag = V2API_CreateBolt(list, 0, "tag_hand");
    EXPECT_EQ(root, 1);
    EXPECT_EQ(tag, 2);
    EXPECT_EQ(Slot(list, 0).bolts[2].surfaceIndex, 2);
    EXPECT_EQ(Slot(list, 0).bolts[2].boneIndex, -1);

    EXPECT_EQ(V2API_ReleaseBolt(list, 0, hand), 1);
    EXPECT_EQ(Slot(list, 0).bolts[0].boneIndex, 2) << "one reference is left";
    EXPECT_EQ(V2API_ReleaseBolt(list, 0, hand), 1);
    EXPECT_EQ(Slot(list, 0).bolts[0].boneIndex, -1) << "a middle bolt leaves a free slot";
    EXPECT_EQ(Slot(list, 0).bolts.size(), 3u);
    EXPECT_EQ(V2API_ReleaseBolt(list, 0, hand), 0) << "a free bolt has no reference to drop";
    EXPECT_EQ(V2API_CreateBolt(list, 0, "upper"), 0) << "the next bolt takes the free slot";
    EXPECT_EQ(V2API_ReleaseBolt(list, 0, tag), 1);
    EXPECT_EQ(Slot(list, 0).bolts.size(), 2u) << "the last bolt goes from the array";
    for (const int32_t bad : {-1, 2, 1023}) {
        EXPECT_EQ(V2API_ReleaseBolt(list, 0, bad), 0) << bad;
    }
    EXPECT_EQ(V2API_CreateBolt(list, 0, "nothing"), -1);
    EXPECT_EQ(V2API_CreateBolt(list, 1, "hand"), -1);
}

TEST_F(BoltTest, SurfacesComeBeforeBonesOfTheSameName) {
    EXPECT_EQ(V2API_FindBoltByName(list, 0, "arm"), -1) << "finding creates nothing";
    const int32_t bone = V2API_CreateBolt(list, 0, "root");
    // A bolt on the bone "arm" (no name reaches it: the surface is first).
    Slot(list, 0).bolts.push_back({1, -1, 0, 1, {}});
    // The surface "arm" has no bolt yet: finding falls through to the bone.
    EXPECT_EQ(V2API_FindBoltByName(list, 0, "arm"), 1);
    const int32_t surface = V2API_CreateBolt(list, 0, "Arm");
    EXPECT_EQ(surface, 2) << "a new bolt, not another reference of the bone's";
    EXPECT_EQ(Slot(list, 0).bolts[size_t(surface)].surfaceIndex, 4);
    EXPECT_EQ(Slot(list, 0).bolts[size_t(surface)].boneIndex, -1);
    EXPECT_EQ(V2API_FindBoltByName(list, 0, "ARM"), surface);
    EXPECT_EQ(V2API_FindBoltByName(list, 0, "root"), bone);
}

TEST_F(BoltTest, AttachmentLinksNameALiveBoltOfASlot) {
    int32_t h = list;
    ASSERT_EQ(V2API_AddModelFromFile(&h, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_CGAME), 1);
    const int32_t bolt = V2API_CreateBolt(list, 0, "hand");
    EXPECT_EQ(V2API_AttachModelToBolt(list, 1, list, bolt, 0), 1);
    EXPECT_EQ(Slot(list, 1).attachLink, bolt);
    EXPECT_EQ(V2API_GetAttachBoltIndex(list, 1), bolt);
    EXPECT_EQ(V2API_GetAttachBoltIndex(list, 0), -1);
    EXPECT_EQ(V2API_GetAttachBoltIndex(list, 2), -1);
    V2API_CreateBolt(list, 0, "root");
    V2API_ReleaseBolt(list, 0, bolt);
    EXPECT_EQ(V2API_AttachModelToBolt(list, 1, list, bolt, 0), 0) << "a free bolt";
    EXPECT_EQ(V2API_AttachModelToBolt(list, 1, list, 2, 0), 0) << "past the bolts";
    EXPECT_EQ(V2API_AttachModelToBolt(list, 1, list, -1, 0), 0);
    EXPECT_EQ(V2API_AttachModelToBolt(list, 2, list, 1, 0), 0) << "slot a past the list";
    EXPECT_EQ(V2API_AttachModelToBolt(0, 1, list, 1, 0), 0);
    EXPECT_EQ(V2API_DetachFromBolt(list, 1), 1);
    EXPECT_EQ(Slot(list, 1).attachLink, -1);
    EXPECT_EQ(V2API_DetachFromBolt(list, 2), 0);

    // The far corner of the link: bolt 1023 of slot 1023.
    V2API_CopyOneModel(list, 0, list, 1023);
    Slot(list, 1023).bolts.assign(1024, veskBolt_t{0, -1, 0, 1, {}});
    EXPECT_EQ(V2API_AttachModelToBolt(list, 1, list, 1023, 1023), 1);
    EXPECT_EQ(Slot(list, 1).attachLink, 0xfffff);
    EXPECT_EQ(V2API_SetAttachLink(list, 1, 0x401), 0);
    EXPECT_EQ(Slot(list, 1).attachLink, 0x401);
}

TEST_F(BoltTest, ABoltOnATurningBoneInTheWorld) {
    // The root turns from frame 0 to frame 1 (90 about z) in 50 ms; the arm
    // swings with it. The first query is at 0, the time of a map's first
    // frame: the new bolt still gets its build.
    ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", 0, 2, VESK_ANIM_LOOP, 1, 0, -1, 0), 1);
    const int32_t hand = V2API_CreateBolt(list, 0, "hand");
    const int32_t tag = V2API_CreateBolt(list, 0, "tag_hand");
    const std::array<float, 3> angles{0, 90, 0}, origin{100, 50, -8};
    for (const int32_t time : {0, 25, 50}) {
        const float t = float(time) / 50.0f;
        const mat34_t root = Mat34Lerp(Mat34Identity(), Mat34TurnAbout({0, 90, 0}, {0, 0, 0}), t);
        const mat34_t arm = Mat34Multiply(root, Mat34Lerp(Mat34Identity(), Mat34TurnAbout({90, 0, 0}, {0, 0, 10}), t));
        const mat34_t handBolt = Mat34Multiply(arm, Mat34Translation(0, 0, 20));
        const mat34_t want = Placed(handBolt, angles, origin);
        EXPECT_TRUE(Mat34Near(World(0, hand, angles.data(), origin.data(), time, zero), want)) << "at " << time;
        // The tag surface hangs on the arm at the hand's place, with the
        // model's axes: the same frame as the bone's, where the blend keeps
        // the arm's axes unit length (the frames, not the blend between).
        if (t == 0.0f || t == 1.0f) {
            EXPECT_TRUE(Mat34Near(World(0, tag, angles.data(), origin.data(), time, zero), want)) << "at " << time;
        }
    }
    // Scale: all zeros scales nothing; otherwise each non-zero component
    // scales the model-space translation.
    const mat34_t plain = World(0, hand, zero, zero, 50, zero);
    const float scale[3] = {2, 0, 1};
    const mat34_t scaled = World(0, hand, zero, zero, 50, scale);
    // In model space the hand is at (0, 10, 10) at frame 1; the turn does not
    // move it, and the world of zero angles is the identity.
    EXPECT_NEAR(plain[3], 0, 0.05f);
    EXPECT_NEAR(plain[7], 10, 0.05f);
    EXPECT_NEAR(plain[11], 10, 0.05f);
    const float shifted[3] = {3, 0, 0};
    const mat34_t moved = World(0, hand, zero, shifted, 50, scale);
    EXPECT_NEAR(moved[3], scaled[3] + 3, 1e-4f);
    const float doubleX[3] = {2, 2, 2};
    EXPECT_NEAR(World(0, hand, zero, zero, 50, doubleX)[7], 2 * plain[7], 0.05f);
    EXPECT_NEAR(scaled[7], plain[7], 1e-4f) << "a zero scale component leaves that axis";
    EXPECT_NEAR(scaled[11], plain[11], 1e-4f);
}

TEST_F(BoltTest, AModelOnABoltFollowsIt) {
    int32_t h = list;
    ASSERT_EQ(V2API_AddModelFromFile(&h, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_CGAME), 1);
    ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", 0, 2, VESK_ANIM_LOOP, 1, 0, -1, 0), 1);
    const int32_t tag = V2API_CreateBolt(list, 0, "tag_hand");
    const int32_t carried = V2API_CreateBolt(list, 1, "root");
    ASSERT_EQ(V2API_AttachModelToBolt(list, 1, list, tag, 0), 1);
    for (const int32_t time : {0, 50, 150}) {
        const mat34_t tagWorld = World(0, tag, zero, zero, time, zero);
        // Slot 1's root bolt (its root bone at the origin) sits on the tag.
        EXPECT_TRUE(Mat34Near(World(1, carried, zero, zero, time, zero), tagWorld)) << "at " << time;
    }
    EXPECT_FALSE(Mat34Near(World(1, carried, zero, zero, 0, zero), World(1, carried, zero, zero, 50, zero)))
        << "it moved with the arm";
}

TEST_F(BoltTest, AnOriginBoltPutsTheListAtThatBolt) {
    Slot(list, 0).baseFrame = 1;
    const int32_t hand = V2API_CreateBolt(list, 0, "hand");
    ASSERT_EQ(V2API_SetOriginBolt(list, 0, hand), 1);
    const std::array<float, 3> origin{10, 20, 30};
    // The hand is the list's origin: its world matrix is the placement alone.
    EXPECT_TRUE(Mat34Near(World(0, hand, zero, origin.data(), 500, zero), Placed(Mat34Identity(), {0, 0, 0}, origin)));
    EXPECT_EQ(V2API_SetOriginBolt(0, 0, hand), 0);
}

TEST_F(BoltTest, BoltMatricesFailWithoutTheirBoltAndLeaveTheOutputAlone) {
    float m[12];
    for (float &f : m) {
        f = 7;
    }
    EXPECT_EQ(V2API_ComputeBoltMatrix(list, 0, 0, m, zero, zero, 10, nullptr, zero), 0) << "no bolts";
    const int32_t bolt = V2API_CreateBolt(list, 0, "hand");
    EXPECT_EQ(V2API_ComputeBoltMatrix(list, 0, bolt + 1, m, zero, zero, 10, nullptr, zero), 0);
    EXPECT_EQ(V2API_ComputeBoltMatrix(list, 0, -1, m, zero, zero, 10, nullptr, zero), 0);
    EXPECT_EQ(V2API_ComputeBoltMatrix(list, 1, bolt, m, zero, zero, 10, nullptr, zero), 0);
    EXPECT_EQ(V2API_ComputeBoltMatrix(0, 0, bolt, m, zero, zero, 10, nullptr, zero), 0);
    for (const float f : m) {
        EXPECT_EQ(f, 7);
    }
}

}  // namespace
