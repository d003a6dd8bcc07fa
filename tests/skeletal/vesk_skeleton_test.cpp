// The skeleton build: bone matrices against a direct evaluation of the poses,
// the rebuild rule, the order of attached slots, and the switches that stop
// building.
#include "tests/skeletal/skeletal_fixture.h"

namespace {

class SkeletonTest : public SkeletalTest {
protected:
    void SetUp() override {
        SkeletalTest::SetUp();
        WriteModel(TwoBones(), "models/arm/arm.vkm");
        ASSERT_EQ(V2API_AddModelFromFile(&list, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0)
            << Printed();
    }
    void TearDown() override {
        Cvar_SetForced("r_novesk2", "0");
        Cvar_SetForced("r_noservervesk2", "0");
        SkeletalTest::TearDown();
    }
    void Build(int32_t time) { R_BuildSkeletonTransforms(list, time, nullptr, false, zero, zero, zero, false); }
    mat34_t Bone(int32_t bone, int32_t slot = 0) { return Mat34Of(Slot(list, slot).boneCache.at(size_t(bone)).matrix); }

    int32_t list = 0;
    const float zero[3] = {0, 0, 0};
};

// The frame-1 poses of the fixture, worked out from its angles.
mat34_t RootFrame1() {
    return Mat34TurnAbout({0, 90, 0}, {0, 0, 0});
}
mat34_t ArmFrame1() {
    return Mat34TurnAbout({90, 0, 0}, {0, 0, 10});
}

TEST_F(SkeletonTest, ATwoBoneChainAtItsFramesAndBetweenThem) {
    // The base frame poses every bone without an animation; frame 0 is the
    // base pose itself.
    Build(100);
    ASSERT_EQ(Slot(list, 0).boneCache.size(), 4u) << "one entry per bone and one more";
    EXPECT_TRUE(Mat34Near(Bone(0), Mat34Identity()));
    EXPECT_TRUE(Mat34Near(Bone(1), Mat34Identity()));

    Slot(list, 0).baseFrame = 1;
    Build(200);
    const mat34_t root1 = RootFrame1();
    const mat34_t arm1 = Mat34Multiply(root1, ArmFrame1());
    EXPECT_TRUE(Mat34Near(Bone(0), root1));
    EXPECT_TRUE(Mat34Near(Bone(1), arm1)) << "the child composes its pose after its parent's";
    EXPECT_TRUE(Mat34Near(Bone(2), arm1)) << "a bone without a pose of its own follows its parent";
    // The arm's tip (0 0 20) swings forward and then turns with the root.
    const veskMatrix_t arm = Slot(list, 0).boneCache[1].matrix;
    const float tip[3] = {0, 0, 20};
    float moved[3];
    V2_TransformPoint(arm, tip, moved);
    EXPECT_NEAR(moved[0], 0, 0.05f);
    EXPECT_NEAR(moved[1], 10, 0.05f);
    EXPECT_NEAR(moved[2], 10, 0.05f);

    // Halfway from frame 0 to 1: the root plays 0 to 2 at a frame per 50 ms,
    // the arm inherits its frames; matrices blend component by component.
    Slot(list, 0).baseFrame = 0;
    ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "ROOT", 0, 2, VESK_ANIM_LOOP, 1.0f, 1000, -1, 0), 1);
    Build(1025);
    const mat34_t rootHalf = Mat34Lerp(Mat34Identity(), root1, 0.5f);
    EXPECT_TRUE(Mat34Near(Bone(0), rootHalf));
    EXPECT_TRUE(Mat34Near(Bone(1), Mat34Multiply(rootHalf, Mat34Lerp(Mat34Identity(), ArmFrame1(), 0.5f))));
}

TEST_F(SkeletonTest, ABuildForTheSameTimeIsSkippedUntilTheFirstSlotChanges) {
    const int32_t bolt = V2API_CreateBolt(list, 0, "arm");
    ASSERT_GE(bolt, 0);
    float matrix[12];
    ASSERT_EQ(V2API_ComputeBoltMatrix(list, 0, bolt, matrix, zero, zero, 500, nullptr, zero), 1);
    EXPECT_EQ(Slot(list, 0).evalTime, 500);
    // A mark in the cache shows whether the next query built again.
    Slot(list, 0).boneCache[0].matrix.m[0][3] = 77;
    ASSERT_EQ(V2API_ComputeBoltMatrix(list, 0, bolt, matrix, zero, zero, 500, nullptr, zero), 1);
    EXPECT_EQ(Slot(list, 0).boneCache[0].matrix.m[0][3], 77) << "the second query at 500 built again";

    // A change to the second slot leaves the list current for 500.
    int32_t again = list;
    ASSERT_EQ(V2API_AddModelFromFile(&again, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_CGAME), 1);
    V2API_CreateBolt(list, 1, "hand");
    EXPECT_EQ(Slot(list, 1).evalTime, VESK_EVAL_STALE);
    Build(500);
    EXPECT_EQ(Slot(list, 0).boneCache[0].matrix.m[0][3], 77);
    EXPECT_TRUE(Slot(list, 1).boneCache.empty()) << "the second slot was not built either";

    // A change to the first slot forces it.
    V2API_CreateBolt(list, 0, "hand");
    Build(500);
    EXPECT_NE(Slot(list, 0).boneCache[0].matrix.m[0][3], 77);
    EXPECT_EQ(Slot(list, 1).boneCache.size(), 4u);
}

TEST_F(SkeletonTest, AttachedSlotsFollowTheirParentsWhateverTheirOrder) {
    int32_t h = list;
    ASSERT_EQ(V2API_AddModelFromFile(&h, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_CGAME), 1);
    ASSERT_EQ(V2API_AddModelFromFile(&h, "models/arm/arm.vkm", 2, 0, 0, 0, 0, VESK_MODULE_CGAME), 2);
    const int32_t hand0 = V2API_CreateBolt(list, 0, "hand");
    const int32_t hand2 = V2API_CreateBolt(list, 2, "hand");
    // Slot 1 hangs on slot 2, which hangs on slot 0.
    ASSERT_EQ(V2API_AttachModelToBolt(list, 2, list, hand0, 0), 1);
    ASSERT_EQ(V2API_AttachModelToBolt(list, 1, list, hand2, 2), 1);
    Slot(list, 0).baseFrame = 1;
    Build(300);
    const mat34_t arm1 = Mat34Multiply(RootFrame1(), ArmFrame1());
    // The hand bolt: the hand's matrix times its base pose (at 0 0 20).
    const mat34_t handBolt0 = Mat34Multiply(arm1, Mat34Translation(0, 0, 20));
    EXPECT_TRUE(Mat34Near(Mat34Of(Slot(list, 0).bolts[size_t(hand0)].matrix), handBolt0));
    EXPECT_TRUE(Mat34Near(Bone(0, 2), handBolt0)) << "slot 2's root sits on slot 0's hand";
    const mat34_t handBolt2 = Mat34Multiply(handBolt0, Mat34Translation(0, 0, 20));
    EXPECT_TRUE(Mat34Near(Bone(0, 1), handBolt2)) << "slot 1 is built after slot 2";

    // A slot whose parent is free is not built and keeps what it had.
    ASSERT_EQ(V2API_RemoveModelAtIndex(&h, 2), 1);
    Slot(list, 0).baseFrame = 0;
    Build(400);
    EXPECT_EQ(Slot(list, 1).evalTime, 300);
    EXPECT_TRUE(Mat34Near(Bone(0, 1), handBolt2));
    EXPECT_TRUE(Mat34Near(Bone(1, 0), Mat34Identity()));
}

TEST_F(SkeletonTest, TheSwitchesAndInstanceFlagsThatStopABuild) {
    const int32_t bolt = V2API_CreateBolt(list, 0, "hand");
    Slot(list, 0).baseFrame = 1;
    Build(100);
    const mat34_t built = Mat34Of(Slot(list, 0).bolts[size_t(bolt)].matrix);
    Slot(list, 0).baseFrame = 2;

    Cvar_SetForced("r_novesk2", "1");
    Build(200);
    EXPECT_EQ(Slot(list, 0).evalTime, 100);
    EXPECT_TRUE(Mat34Near(Mat34Of(Slot(list, 0).bolts[size_t(bolt)].matrix), built, 0)) << "bolts keep their values";
    Cvar_SetForced("r_novesk2", "0");

    Cvar_SetForced("r_noservervesk2", "1");
    Build(200);
    EXPECT_EQ(Slot(list, 0).evalTime, 100) << "not without register flag 2";
    Slot(list, 0).registerFlags = VESK_REGISTER_ALWAYS_BUILD;
    Build(200);
    EXPECT_EQ(Slot(list, 0).evalTime, 200);
    Cvar_SetForced("r_noservervesk2", "0");

    // Flag 4 builds nothing, and the first slot's time stays what it was, so
    // every later query tries again.
    V2API_SetModelFlagsAt(list, 0, VESK_INSTANCE_NOBUILD);
    Build(300);
    EXPECT_EQ(Slot(list, 0).evalTime, 200);
}

}  // namespace
