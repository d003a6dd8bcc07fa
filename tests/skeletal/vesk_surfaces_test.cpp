// Surface overrides by name and the root surface, with what a new root takes
// away: surface and bone overrides, bolts, and the slots hung on those bolts.
#include "tests/skeletal/skeletal_fixture.h"

namespace {

class SurfaceTest : public SkeletalTest {
protected:
    // A new file under the old name: the registry and its cache start over.
    void Load(const skeletalDesc_t &desc) {
        R_InitModels();
        RE_RegisterModels_DumpNonPure("", 2);
        WriteModel(desc, "models/arm/arm.vkm");
        list = 0;
        ASSERT_EQ(V2API_AddModelFromFile(&list, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0)
            << Printed();
        mesh = V2_MeshForHandle(Slot(list, 0).meshHandle);
    }
    uint32_t Effective(int32_t surface) { return V2_SurfaceFlags(Slot(list, 0), mesh, surface); }

    int32_t list = 0;
    const mdxmHeader_t *mesh = nullptr;
};

TEST_F(SurfaceTest, SurfaceFlagsByNameAddOrChangeOverrides) {
    Load(TwoBones());
    // Steps on one slot: surface, flags, result, then the effective flags of
    // body, upper, tag_hand and cap, and the override count.
    const struct {
        const char *surface;
        int32_t flags;
        int32_t result;
        uint32_t effective[4];
        size_t overrides;
    } steps[] = {
        {"UPPER", 2, 1, {0, 2, 1, 2}, 1},          // off: a new override with flags 2
        {"upper", 0, 1, {0, 0, 1, 2}, 1},          // on again: the override stays, with 0
        {"cap", 0, 1, {0, 0, 1, 0}, 2},            // an override of 0 draws what the file turns off
        {"body", 0x103, 1, {0x102, 0, 1, 0}, 3},   // a new override keeps only 2 and 0x100
        {"body", 0x1, 1, {0x1, 0, 1, 0}, 3},       // an existing one takes every bit
        {"nothing", 2, 0, {0x1, 0, 1, 0}, 3},
    };
    for (const auto &s : steps) {
        Slot(list, 0).collisionTime = 5;
        EXPECT_EQ(V2API_SetSurfaceFlagsByName(list, 0, s.surface, s.flags), s.result) << s.surface;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Effective(i), s.effective[i]) << s.surface << " " << s.flags << ": surface " << i;
        }
        EXPECT_EQ(Slot(list, 0).surfaceOverrides.size(), s.overrides) << s.surface;
        EXPECT_EQ(Slot(list, 0).collisionTime, s.result ? 0 : 5) << s.surface;
    }
    EXPECT_EQ(V2API_SetSurfaceFlagsByName(list, 1, "body", 2), 0) << "a slot that is not there";
}

TEST_F(SurfaceTest, ALeafRootTakesAwayWhatOnlyTheRestOfTheModelUsed) {
    // The hand bone without its keep flag: the upper surface uses only the
    // root and the arm.
    for (const uint32_t handFlags : {0u, VESK_BONE_KEEP_WITH_PARENT}) {
        skeletalDesc_t desc = TwoBones();
        desc.bones[2].flags = handFlags;
        Load(desc);
        int32_t h = list;
        ASSERT_EQ(V2API_AddModelFromFile(&h, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_CGAME), 1);
        ASSERT_EQ(V2API_AddModelFromFile(&h, "models/arm/arm.vkm", 2, 0, 0, 0, 0, VESK_MODULE_CGAME), 2);
        const float angles[3] = {10, 0, 0};
        ASSERT_EQ(V2API_SetBoneAngleOverride(list, 0, "hand", angles, VESK_ANGLE_POST, 1, 2, 3, nullptr, 0, 0), 1);
        ASSERT_EQ(V2API_SetBoneAngleOverride(list, 0, "arm", angles, VESK_ANGLE_POST, 1, 2, 3, nullptr, 0, 0), 1);
        ASSERT_EQ(V2API_SetSurfaceFlagsByName(list, 0, "cap", 0), 1);
        ASSERT_EQ(V2API_SetSurfaceFlagsByName(list, 0, "upper", 0), 1);
        const int32_t armBolt = V2API_CreateBolt(list, 0, "arm");
        const int32_t handBolt = V2API_CreateBolt(list, 0, "hand");
        V2API_CreateBolt(list, 0, "hand");  // two references: the root change frees it anyway
        const int32_t tagBolt = V2API_CreateBolt(list, 0, "tag_hand");
        ASSERT_EQ(V2API_AttachModelToBolt(list, 1, list, handBolt, 0), 1);
        ASSERT_EQ(V2API_AttachModelToBolt(list, 2, list, armBolt, 0), 1);

        EXPECT_EQ(V2API_SetRootSurfaceByName(&h, 0, "upper"), 1);
        const veskModel_t &m = Slot(list, 0);
        EXPECT_EQ(m.rootSurface, 1);
        ASSERT_EQ(m.surfaceOverrides.size(), 2u) << "the cap override is freed where it was";
        EXPECT_EQ(m.surfaceOverrides[0].surfaceIndex, -1);
        EXPECT_EQ(m.surfaceOverrides[1].surfaceIndex, 1);
        const bool handKept = handFlags != 0;
        EXPECT_EQ(m.boneOverrides[0].boneIndex, handKept ? 2 : -1) << "hand flags " << handFlags;
        EXPECT_EQ(m.boneOverrides[1].boneIndex, 1);
        EXPECT_EQ(m.bolts[size_t(armBolt)].boneIndex, 1);
        // Freed bolts at the end of the array are trimmed.
        EXPECT_EQ(m.bolts.size(), handKept ? 2u : 1u);
        if (handKept) {
            EXPECT_EQ(m.bolts[size_t(handBolt)].boneIndex, 2);
        }
        EXPECT_GT(tagBolt, handBolt) << "the tag surface is not part of the new root: its bolt went";
        // The slot on the hand went with its bolt; the one on the arm stays.
        EXPECT_EQ(Slot(list, 1).modelIndex, handKept ? 1 : -1);
        EXPECT_EQ(Slot(list, 2).modelIndex, 2);

        EXPECT_EQ(V2API_SetRootSurfaceByName(&h, 0, "upper"), 1) << "the same root changes nothing";
        EXPECT_EQ(V2API_SetRootSurfaceByName(&h, 0, "nothing"), 0);
        EXPECT_EQ(V2API_SetRootSurfaceByName(&h, 3, "upper"), 0);
        V2API_CleanVesk2Models(&h, VESK_MODULE_CGAME);
    }
}

TEST_F(SurfaceTest, ARootChangeCanTakeTheListWithIt) {
    Load(TwoBones());
    int32_t h = list;
    ASSERT_EQ(V2API_AddModelFromFile(&h, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_CGAME), 1);
    const int32_t tag = V2API_CreateBolt(list, 1, "tag_hand");
    ASSERT_EQ(V2API_AttachModelToBolt(list, 0, list, tag, 1), 1);
    // Slot 1 loses its tag bolt; slot 0 hung on it goes, and then slot 1 is
    // the last and stays.
    ASSERT_EQ(V2API_SetRootSurfaceByName(&h, 1, "upper"), 1);
    EXPECT_EQ(Slot(h, 0).modelIndex, -1);
    EXPECT_EQ(V2API_HasLiveModels(h), 1);
    // A slot hung on its own tag bolt goes when the root drops that bolt; it
    // was the only slot, so the list goes too.
    int32_t g = 0;
    ASSERT_EQ(V2API_AddModelFromFile(&g, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0);
    const int32_t own = V2API_CreateBolt(g, 0, "tag_hand");
    ASSERT_EQ(V2API_AttachModelToBolt(g, 0, g, own, 0), 1);
    ASSERT_EQ(V2API_SetRootSurfaceByName(&g, 0, "upper"), 1);
    EXPECT_EQ(g, 0) << "the only slot went, and the list with it";
}

}  // namespace
