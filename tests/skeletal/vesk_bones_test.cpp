// Bone animations (frame ranges, speeds, looping, holding, blending, the
// read-back) and angle overrides (axis codes, flags, the fade), each against
// the frames and matrices worked out here from the model's poses.
#include "tests/skeletal/skeletal_fixture.h"

namespace {

constexpr int TURN_FRAMES = 24;

class BoneTest : public SkeletalTest {
protected:
    void Load(const skeletalDesc_t &desc) {
        WriteModel(desc, "models/test/model.vkm");
        ASSERT_EQ(V2API_AddModelFromFile(&list, "models/test/model.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0)
            << Printed();
    }
    mat34_t BoneAt(int32_t bone, int32_t time) {
        R_BuildSkeletonTransforms(list, time, nullptr, false, zero, zero, zero, false);
        return Mat34Of(Slot(list, 0).boneCache.at(size_t(bone)).matrix);
    }
    int32_t list = 0;
    const float zero[3] = {0, 0, 0};
};

// One bone whose frame f is a turn of 10 f degrees about z.
skeletalDesc_t Turning() {
    skeletalDesc_t d;
    d.animName = "models/test/turn";
    d.frames = TURN_FRAMES;
    d.bones = {{"root", -1, {0, 0, 0}, 0}};
    for (int f = 0; f < TURN_FRAMES; ++f) {
        d.poses.push_back({0, f, {0, float(10 * f), 0}, {0, 0, 0}});
    }
    skeletalSurfaceDesc_t body{"body", "plain", -1, 0, {}, {}};
    Model_AddSkinnedBox(body, {-1, -1, -1}, {1, 1, 1}, {{0, 1.0f}});
    d.surfaces = {body};
    return d;
}

mat34_t TurnFrame(int f) {
    return Mat34Axes({0, float(10 * f), 0});
}

TEST_F(BoneTest, AnimationFramesAtATableOfTimes) {
    ASSERT_NO_FATAL_FAILURE(Load(Turning()));
    const uint32_t loop = VESK_ANIM_LOOP, once = VESK_ANIM_PLAY, hold = VESK_ANIM_PLAY | VESK_ANIM_HOLD;
    // Started at 1000 (set frame -1 unless given). The pose shown is the blend
    // `fraction` of the way from frame `from` to frame `to`; `read` is what
    // the read-back gives.
    const struct {
        int32_t start, end;
        float speed;
        uint32_t flags;
        float setFrame;
        int32_t time;
        int from, to;
        float fraction;
        float read;
    } cases[] = {
        {10, 20, 1, once, -1, 1250, 15, 16, 0, 15},
        {10, 20, 1, once, -1, 1275, 15, 16, 0.5f, 15.5f},
        {10, 20, 1, loop, -1, 1500, 10, 11, 0, 10},       // back at the start
        {10, 20, 1, loop, -1, 1525, 10, 11, 0.5f, 10.5f},
        {10, 20, 1, loop, -1, 1475, 19, 10, 0.5f, 19.5f},  // the last frame blends into the first
        {10, 20, 1, hold, -1, 1600, 19, 19, 0, 19},        // held on the last frame
        {10, 20, 1, VESK_ANIM_PLAY | VESK_ANIM_HOLD2, -1, 9000, 19, 19, 0, 19},
        {10, 20, 1, once, -1, 1600, 0, 0, 0, 19},          // ended: the base frame again
        {10, 20, 1, once, -1, 900, 10, 11, 0, 10},         // before its start: the start frame
        {10, 20, 1, once, 15, 1000, 15, 16, 0, 15},        // a set frame shows now
        {10, 20, 2, loop, -1, 1125, 15, 16, 0, 15},        // two frames per 50 ms
        {20, 10, -1, once, -1, 1250, 15, 15, 0, 15},       // backwards
        {20, 10, -1, once, -1, 1260, 15, 14, 0.2f, 14.8f},
        {20, 10, -1, hold, -1, 1600, 11, 11, 0, 11},       // held on frame 11
        {20, 10, -1, loop, -1, 1500, 20, 20, 0, 20},       // wrapped to the start
        {5, 5, 1, loop, -1, 1777, 5, 5, 0, 5},             // a range of no frames
        {10, 20, 0, loop, 15, 1300, 10, 10, 0, 10},        // speed 0 stays on the start frame
        {30, 40, 1, once, -1, 1100, 0, 0, 0, 32},          // frames past the file show frame 0
    };
    for (const auto &c : cases) {
        ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", c.start, c.end, int32_t(c.flags), c.speed, 1000,
                                           c.setFrame, 0),
                  1);
        const mat34_t want = Mat34Lerp(TurnFrame(c.from), TurnFrame(c.to), c.fraction);
        EXPECT_TRUE(Mat34Near(BoneAt(0, c.time), want, 2e-3f))
            << c.start << ".." << c.end << " speed " << c.speed << " flags " << c.flags << " at " << c.time;
        float frame = 0;
        int32_t start = 0, end = 0, flags = 0;
        float speed = 0;
        ASSERT_EQ(V2API_ReadBoneAnimation(list, 0, "ROOT", c.time, &frame, &start, &end, &flags, &speed), 1);
        EXPECT_NEAR(frame, c.read, 1e-3f) << c.start << ".." << c.end << " at " << c.time;
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(uint32_t(flags), c.flags);
        EXPECT_EQ(speed, c.speed);
    }
}

TEST_F(BoneTest, StartTimesOfSetFramesAndTheReadBackOfNoAnimation) {
    ASSERT_NO_FATAL_FAILURE(Load(Turning()));
    ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", 10, 20, VESK_ANIM_LOOP, 1, 1000, 15, 0), 1);
    EXPECT_EQ(Slot(list, 0).boneOverrides[0].startTime, 750);
    EXPECT_EQ(Slot(list, 0).boneOverrides[0].lastStartTime, 750);
    ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", 20, 10, VESK_ANIM_LOOP, -2, 1000, 17.5f, 0), 1);
    EXPECT_EQ(Slot(list, 0).boneOverrides[0].startTime, 938) << "1000 - 2.5 x 50 / 2, toward zero";
    EXPECT_EQ(Slot(list, 0).evalTime, VESK_EVAL_STALE) << "the next query builds";

    float frame = 5;
    int32_t start = 5, end = 5, flags = 5;
    float speed = 5;
    EXPECT_EQ(V2API_ReadBoneAnimation(list, 0, "nobone", 0, &frame, &start, &end, &flags, &speed), 0);
    EXPECT_EQ(frame, -1);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(flags, -1);
    EXPECT_EQ(V2API_StartBoneAnimation(list, 0, "nobone", 0, 1, VESK_ANIM_LOOP, 1, 0, -1, 0), 0);
    EXPECT_EQ(V2API_StartBoneAnimation(list, 1, "root", 0, 1, VESK_ANIM_LOOP, 1, 0, -1, 0), 0);
}

TEST_F(BoneTest, BlendsStartFromWhatTheBoneWasShowing) {
    ASSERT_NO_FATAL_FAILURE(Load(Turning()));
    // A blend asked of a bone that played nothing is dropped.
    ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", 0, 10, VESK_ANIM_LOOP | VESK_ANIM_BLEND, 1, 0, -1, 100), 1);
    EXPECT_EQ(Slot(list, 0).boneOverrides[0].flags, VESK_ANIM_LOOP);
    EXPECT_TRUE(Mat34Near(BoneAt(0, 50), TurnFrame(1), 2e-3f));

    // At 100 it shows frame 2; the new range starts blending from frames 2
    // and 3 over 100 ms.
    ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", 12, 20, VESK_ANIM_LOOP | VESK_ANIM_BLEND2, 1, 100, -1, 100), 1);
    const veskBoneOverride_t &o = Slot(list, 0).boneOverrides[0];
    EXPECT_FLOAT_EQ(o.blendFrame, 2);
    EXPECT_EQ(o.blendOldFrame, 3);
    EXPECT_EQ(o.blendStart, 100);
    // Halfway: half the new frame 13, half the old pair at its fraction 0
    // (the pair's second frame).
    const mat34_t want = Mat34Lerp(TurnFrame(3), TurnFrame(13), 0.5f);
    EXPECT_TRUE(Mat34Near(BoneAt(0, 150), want, 2e-3f));
    EXPECT_TRUE(Mat34Near(BoneAt(0, 200), TurnFrame(14), 2e-3f)) << "the blend is over";

    // At 475 the old range shows 19.5; its second frame would be 20, the end:
    // a looping range takes its start there.
    ASSERT_EQ(V2API_StartBoneAnimation(list, 0, "root", 0, 4, VESK_ANIM_LOOP | VESK_ANIM_BLEND, 1, 475, -1, 100), 1);
    EXPECT_FLOAT_EQ(Slot(list, 0).boneOverrides[0].blendFrame, 19.5f);
    EXPECT_EQ(Slot(list, 0).boneOverrides[0].blendOldFrame, 12) << "20 is the end: the start of a loop";
}

TEST_F(BoneTest, AngleOverridesByFlagsAndAxisCodes) {
    ASSERT_NO_FATAL_FAILURE(Load(TwoBones()));
    const std::array<float, 3> pivot{0, 0, 10};
    const mat34_t root1 = Mat34TurnAbout({0, 90, 0}, {0, 0, 0});
    const mat34_t arm1 = Mat34TurnAbout({90, 0, 0}, pivot);
    // The arm with the root and itself animated (frame 1): T; its override's
    // rotation placed where the animation put its pivot, (0 0 10): W.
    const mat34_t animated = Mat34Multiply(root1, arm1);
    const auto placed = [&](const mat34_t &rotation) {
        return Mat34Multiply(Mat34Translation(0, 0, 10),
                             Mat34Multiply(rotation, Mat34Translation(0, 0, -10)));
    };
    const mat34_t flipY = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0};  // forward +X, right -Y, up +Z
    mat34_t collapsed{};
    collapsed[11] = 10;
    const struct {
        const char *what;
        uint32_t flags;
        int32_t up, right, forward;
        std::array<float, 3> angles;
        int32_t blendTime;
        int32_t time;  // set at 1000
        mat34_t want;
    } cases[] = {
        {"post: turns about its pivot in place of its animation", VESK_ANGLE_POST, 2, 6, 1, {30, 0, 0}, 0, 1000,
         Mat34Multiply(root1, Mat34TurnAbout({30, 0, 0}, pivot))},
        {"post, yaw and roll", VESK_ANGLE_POST, 2, 6, 1, {0, 20, 40}, 0, 1000,
         Mat34Multiply(root1, Mat34TurnAbout({0, 20, 40}, pivot))},
        {"post with right +Y: pitch turned half", VESK_ANGLE_POST, 2, 3, 1, {30, 0, 0}, 0, 1000,
         Mat34Multiply(root1, Mat34TurnAbout({210, 0, 0}, pivot))},
        {"pre: after the animation", VESK_ANGLE_PRE, 2, 6, 1, {30, 0, 0}, 0, 1000,
         Mat34Multiply(animated, Mat34TurnAbout({30, 0, 0}, pivot))},
        {"replace: the rotation, at the animated place", VESK_ANGLE_REPLACE, 2, 6, 1, {0, 45, 0}, 0, 99999,
         placed(Mat34Multiply(Mat34Axes({0, 45, 0}), flipY))},
        {"replace with right +Y", VESK_ANGLE_REPLACE, 2, 3, 1, {10, 0, 0}, 0, 1000,
         placed(Mat34Multiply(Mat34Axes({190, 0, 0}), mat34_t{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}))},
        {"replace without codes collapses the bone", VESK_ANGLE_REPLACE, 0, 0, 0, {10, 20, 30}, 0, 1000, collapsed},
        {"replace within its blend time holds", VESK_ANGLE_REPLACE, 2, 6, 1, {0, 45, 0}, 500, 1400,
         placed(Mat34Multiply(Mat34Axes({0, 45, 0}), flipY))},
        {"replace after its blend time is the animation", VESK_ANGLE_REPLACE, 2, 6, 1, {0, 45, 0}, 500, 1600,
         animated},
        {"fade at its start", VESK_ANGLE_FADE, 2, 6, 1, {0, 45, 0}, 500, 1000,
         placed(Mat34Multiply(Mat34Axes({0, 45, 0}), flipY))},
        {"fade halfway", VESK_ANGLE_FADE, 2, 6, 1, {0, 45, 0}, 500, 1250,
         Mat34Lerp(animated, placed(Mat34Multiply(Mat34Axes({0, 45, 0}), flipY)), 0.5f)},
        {"fade after it", VESK_ANGLE_FADE, 2, 6, 1, {0, 45, 0}, 500, 1600, animated},
    };
    Slot(list, 0).baseFrame = 1;
    for (const auto &c : cases) {
        ASSERT_EQ(V2API_SetBoneAngleOverride(list, 0, "arm", c.angles.data(), int32_t(c.flags), c.up, c.right,
                                             c.forward, nullptr, c.blendTime, 1000),
                  1);
        EXPECT_EQ(Slot(list, 0).boneOverrides[0].flags, c.flags) << c.what << ": the angle group is the new one";
        EXPECT_TRUE(Mat34Near(BoneAt(1, c.time), c.want, 2e-3f)) << c.what;
        // The same again: the override does not drift between evaluations.
        Slot(list, 0).evalTime = VESK_EVAL_STALE;
        EXPECT_TRUE(Mat34Near(BoneAt(1, c.time), c.want, 2e-3f)) << c.what << ", built twice";
    }
    // The hand follows the arm it hangs on.
    EXPECT_TRUE(Mat34Near(BoneAt(2, 1600), BoneAt(1, 1600)));
    // Angles are not an animation to read back.
    float frame = 0;
    EXPECT_EQ(V2API_ReadBoneAnimation(list, 0, "arm", 1000, &frame, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(V2API_SetBoneAngleOverride(list, 0, "nobone", zero, 1, 2, 6, 1, nullptr, 0, 0), 0);
}

}  // namespace
