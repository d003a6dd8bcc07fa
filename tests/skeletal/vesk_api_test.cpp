// Model lists: slots made, reused, removed and trimmed; handles that outlive
// their list; the module registries; copies and clones; flags; the clocks;
// the listings.
#include "tests/skeletal/skeletal_fixture.h"

#include "tests/support/console_capture.h"

#include <vector>

namespace {

// Drives model lists by handle through adding, removing, copying and freeing, and checks both what
// the calls return and the slots they leave. SetUp writes the two-bone model to disk; a test then
// passes a handle holding 0 to an add, which makes the list and fills the handle in. The module
// number given there decides which registry, if any, counts the list and which free call takes it.
// Tests look into slots through V2_ListForHandle, which gives null once the list is gone.
class ModelListTest : public SkeletalTest {
protected:
    void SetUp() override {
        SkeletalTest::SetUp();
        WriteModel(TwoBones(), "models/arm/arm.vkm");
    }
    // A free slot shows as -1. An empty result stands for a handle that names no list as well as
    // for a list without slots, so the step test checks the handle itself too.
    static std::vector<int32_t> ModelIndexes(int32_t handle) {
        std::vector<int32_t> out;
        if (const veskModelList_t *list = V2_ListForHandle(handle)) {
            for (const veskModel_t &m : list->slots) {
                out.push_back(m.modelIndex);
            }
        }
        return out;
    }
};

TEST_F(ModelListTest, SlotsAreMadeReusedRemovedAndTrimmed) {
    // Each step on one list: what it returns, then the model index of each slot.
    enum kind_t { ADD, ADD_MISSING, ADD_EMPTY, REMOVE };
    // One running sequence, not separate cases: each row starts from the slots the row before it
    // left, so a row cannot be moved or dropped alone.
    const struct {
        kind_t kind;
        int32_t argument;  // the model index to add, the slot to remove
        int32_t result;
        std::vector<int32_t> slots;
    } steps[] = {
        {ADD_EMPTY, 5, -1, {}},
        {ADD_MISSING, 5, -1, {}},
        {ADD, 10, 0, {10}},
        {ADD, 11, 1, {10, 11}},
        {ADD, 12, 2, {10, 11, 12}},
        {REMOVE, 1, 1, {10, -1, 12}},     // the middle leaves a free slot
        {REMOVE, 1, 0, {10, -1, 12}},     // a free slot is not removed again
        {REMOVE, 3, 0, {10, -1, 12}},     // past the end
        {REMOVE, -1, 0, {10, -1, 12}},
        {ADD_MISSING, 13, -1, {10, -1, 12}},  // a reused slot stays free when the mesh fails
        {ADD, 13, 1, {10, 13, 12}},       // the free slot is reused and its index given
        {REMOVE, 1, 1, {10, -1, 12}},
        {REMOVE, 2, 1, {10}},             // the end goes, and the free slot before it
        {REMOVE, 0, 1, {}},               // the last slot takes the list with it
    };
    int32_t handle = 0;
    int n = 0;
    for (const auto &s : steps) {
        int32_t got = 0;
        switch (s.kind) {
            case ADD:
                got = V2API_AddModelFromFile(&handle, "models/arm/arm.vkm", s.argument, 0, 0, 0, 0, VESK_MODULE_GAME);
                break;
            case ADD_MISSING:
                got = V2API_AddModelFromFile(&handle, "models/none.vkm", s.argument, 0, 0, 0, 0, VESK_MODULE_GAME);
                break;
            case ADD_EMPTY:
                got = V2API_AddModelFromFile(&handle, "", s.argument, 0, 0, 0, 0, VESK_MODULE_GAME);
                break;
            case REMOVE:
                got = V2API_RemoveModelAtIndex(&handle, s.argument);
                break;
        }
        EXPECT_EQ(got, s.result) << "step " << n;
        EXPECT_EQ(ModelIndexes(handle), s.slots) << "step " << n;
        EXPECT_EQ(handle != 0, !s.slots.empty()) << "step " << n << ": the handle is cleared with its list";
        ++n;
    }
    EXPECT_EQ(V2API_RegisteredListCount(VESK_MODULE_GAME), 0) << "the freed list left its registry";
}

TEST_F(ModelListTest, ANewSlotTakesItsFieldsAndTheMeshHandle) {
    int32_t handle = 0;
    // The numbers all differ, so two arguments swapped on the way into the slot would show.
    ASSERT_EQ(V2API_AddModelFromFile(&handle, "models/arm/arm.vkm", 7, 3, 4, 0x2, 1, VESK_MODULE_CGAME), 0);
    const veskModel_t &m = Slot(handle, 0);
    EXPECT_EQ(m.modelIndex, 7);
    EXPECT_EQ(m.overrideSkin, 3);
    EXPECT_EQ(m.overrideShader, 4);
    EXPECT_EQ(m.registerFlags, 0x2);
    EXPECT_EQ(m.lodBias, 1);
    EXPECT_EQ(m.attachLink, -1);
    EXPECT_EQ(m.evalTime, -1);
    EXPECT_EQ(m.originBolt, -1);
    EXPECT_STREQ(m.fileName, "models/arm/arm.vkm");
    // Registering the same name again must give the handle the slot already holds, so the mesh is
    // shared.
    EXPECT_EQ(m.meshHandle, RE_RegisterModel("models/arm/arm.vkm", 0));
    EXPECT_EQ(V2API_HasLiveModels(handle), 1);
    EXPECT_EQ(V2API_GetModelSlotCount(handle), 1);
    EXPECT_STREQ(V2API_GetAnimNameOfModel(handle, 0), "models/arm/arm");
    EXPECT_EQ(V2API_GetAnimNameOfModel(handle, 1), nullptr);
}

TEST_F(ModelListTest, AHandleKeptPastItsListNamesNothing) {
    int32_t first = 0;
    ASSERT_EQ(V2API_AddModelFromFile(&first, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0);
    const int32_t stale = first;
    V2API_CleanVesk2Models(&first, VESK_MODULE_CGAME);
    EXPECT_EQ(first, 0);
    // Freeing it again (or through another module) frees nothing and is no
    // error: the list is gone, not another module's.
    int32_t again = stale;
    V2API_CleanVesk2Models(&again, VESK_MODULE_UI);
    EXPECT_EQ(again, 0);
    // A new list takes the freed table entry; the old handle must not reach it.
    int32_t second = 0;
    ASSERT_EQ(V2API_AddModelFromFile(&second, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_CGAME), 0);
    // The handle must differ even though the table entry is the same one, or the stale value would
    // reach this new list.
    EXPECT_NE(second, stale);
    EXPECT_EQ(V2_ListForHandle(stale), nullptr);
    const float zero[3] = {0, 0, 0};
    float matrix[12] = {};
    // The calls report nothing in their own ways: 0 for a count or a success flag, -1 where an
    // index is expected.
    EXPECT_EQ(V2API_HasLiveModels(stale), 0);
    EXPECT_EQ(V2API_GetModelSlotCount(stale), 0);
    EXPECT_EQ(V2API_CreateBolt(stale, 0, "arm"), -1);
    EXPECT_EQ(V2API_SetSurfaceFlagsByName(stale, 0, "body", 2), 0);
    EXPECT_EQ(V2API_StartBoneAnimation(stale, 0, "arm", 0, 2, VESK_ANIM_LOOP, 1, 0, -1, 0), 0);
    EXPECT_EQ(V2API_ComputeBoltMatrix(stale, 0, 0, matrix, zero, zero, 10, nullptr, zero), 0);
    EXPECT_EQ(V2API_SetModelFlagsAt(stale, 0, 2), 0);
    EXPECT_EQ(V2API_CopyOneModel(stale, 0, second, -1), -1);
    // Removal takes the handle by address and may clear it, hence the copy.
    int32_t copy = stale;
    EXPECT_EQ(V2API_RemoveModelAtIndex(&copy, 0), 0);
    EXPECT_EQ(Slot(second, 0).modelIndex, 1) << "the live list is untouched";
    EXPECT_EQ(V2_ListForHandle(0x7fff0001), nullptr) << "a value never given out";
}

TEST_F(ModelListTest, FreeingAListThroughAnotherModuleIsFatalAndPrintsTheHandle) {
    int32_t handle = 0;
    ASSERT_EQ(V2API_AddModelFromFile(&handle, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME), 0);
    char expected[96];
    snprintf(expected, sizeof expected, "V2API_CleanVesk2Models: pointer %08x not in list 1", uint32_t(handle));
    // The call runs in a child process that exits with 1, so in this process the list lives on and
    // TearDown frees it. The expected text is matched as a pattern against what the child writes
    // to standard error.
    EXPECT_EXIT(V2API_CleanVesk2Models(&handle, VESK_MODULE_GAME), ::testing::ExitedWithCode(1), expected);
}

TEST_F(ModelListTest, FreeingAModuleFreesItsListsOnly) {
    int32_t a = 0, b = 0, c = 0, internal = 0;
    V2API_AddModelFromFile(&a, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME);
    V2API_AddModelFromFile(&b, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME);
    V2API_AddModelFromFile(&c, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_UI);
    V2API_AddModelFromFile(&internal, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_NONE);
    EXPECT_EQ(V2API_RegisteredListCount(VESK_MODULE_CGAME), 2);
    // No module is not a wildcard: this call leaves the registered lists alone, and the internal
    // one as well.
    V2API_FreeModuleModels(VESK_MODULE_NONE);
    EXPECT_NE(V2_ListForHandle(a), nullptr);
    V2API_FreeModuleModels(VESK_MODULE_CGAME);
    EXPECT_EQ(V2_ListForHandle(a), nullptr);
    EXPECT_EQ(V2_ListForHandle(b), nullptr);
    EXPECT_NE(V2_ListForHandle(c), nullptr);
    V2API_FreeModuleModels(VESK_MODULE_ALL);
    EXPECT_EQ(V2_ListForHandle(c), nullptr);
    EXPECT_NE(V2_ListForHandle(internal), nullptr) << "a list of no module is its caller's to free";
    // Even freeing all modules passes this list by, so TearDown would leave it behind if it were
    // not cleaned here.
    V2API_CleanVesk2Models(&internal, VESK_MODULE_NONE);
    EXPECT_EQ(internal, 0);
}

TEST_F(ModelListTest, CopiesFillFreeSlotsAndClonesLeaveAHeldListAlone) {
    int32_t source = 0;
    V2API_AddModelFromFile(&source, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_CGAME);
    V2API_AddModelFromFile(&source, "models/arm/arm.vkm", 2, 0, 0, 0, 0, VESK_MODULE_CGAME);
    // The bolt goes on slot 1, which the copy below puts in slot 3 of the target.
    ASSERT_GE(V2API_CreateBolt(source, 1, "arm"), 0);

    int32_t target = 0;
    V2API_AddModelFromFile(&target, "models/arm/arm.vkm", 7, 0, 0, 0, 0, VESK_MODULE_CGAME);
    V2API_AddModelFromFile(&target, "models/arm/arm.vkm", 8, 0, 0, 0, 0, VESK_MODULE_CGAME);
    V2API_AddModelFromFile(&target, "models/arm/arm.vkm", 9, 0, 0, 0, 0, VESK_MODULE_CGAME);
    V2API_RemoveModelAtIndex(&target, 1);
    // With -1 as the slot the copies find their own places: from {7, -1, 9}, index 1 takes the
    // free slot, and index 2 finds none left and is appended.
    EXPECT_EQ(V2API_CopyModelsInto(source, target, -1), -1);
    EXPECT_EQ(ModelIndexes(target), (std::vector<int32_t>{7, 1, 9, 2})) << "the free slot first, then appended";
    EXPECT_EQ(Slot(target, 3).bolts.size(), 1u) << "a copy takes the slot's bolts";

    // A slot past the end stretches the list: four slots become seven, with 4 and 5 left free at
    // -1.
    EXPECT_EQ(V2API_CopyOneModel(source, 0, target, 6), 6);
    EXPECT_EQ(ModelIndexes(target), (std::vector<int32_t>{7, 1, 9, 2, -1, -1, 1}));
    // Here -1 does not look for a free slot: 4 and 5 are free, yet the copy lands at 7.
    EXPECT_EQ(V2API_CopyOneModel(source, 1, target, -1), 7) << "-1 appends";
    // The returned 2 is no sign that anything was copied, since the slot keeps index 9.
    EXPECT_EQ(V2API_CopyOneModel(source, 5, target, 2), 2) << "a source slot out of range: the given slot";
    EXPECT_EQ(Slot(target, 2).modelIndex, 9);

    int32_t clone = 0;
    V2API_CloneModelList(source, &clone, VESK_MODULE_UI);
    EXPECT_EQ(ModelIndexes(clone), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(V2API_RegisteredListCount(VESK_MODULE_UI), 1);
    const int32_t held = target;
    // The target already names a list, so nothing is cloned; a handle of 0, as clone held, is what
    // gets a new list.
    V2API_CloneModelList(source, &target, VESK_MODULE_CGAME);
    EXPECT_EQ(target, held);
    EXPECT_EQ(ModelIndexes(target).size(), 8u) << "a list already held is left as it was";
}

TEST_F(ModelListTest, InstanceFlagsKeepTheOriginBoltFlagAndNeverShowIt) {
    int32_t handle = 0;
    V2API_AddModelFromFile(&handle, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME);
    const int32_t bolt = V2API_CreateBolt(handle, 0, "hand");
    // This call is how the flag gets set; the flags setter below can neither add it nor clear it.
    EXPECT_EQ(V2API_SetOriginBolt(handle, 0, bolt), 1);
    EXPECT_EQ(Slot(handle, 0).instanceFlags, VESK_INSTANCE_ORIGINBOLT);
    EXPECT_EQ(V2API_SetModelFlagsAt(handle, 0, 0), 1);
    EXPECT_EQ(Slot(handle, 0).instanceFlags, VESK_INSTANCE_ORIGINBOLT) << "kept through flags 0";
    // The slot holds both bits now, but the getter reports the no-draw bit alone.
    EXPECT_EQ(V2API_SetModelFlagsAt(handle, 0, VESK_INSTANCE_NODRAW | VESK_INSTANCE_ORIGINBOLT), 1);
    EXPECT_EQ(V2API_GetModelFlagsAt(handle, 0), VESK_INSTANCE_NODRAW);
    EXPECT_EQ(V2API_SetModelFlagsAt(handle, 1, 2), 0);
    EXPECT_EQ(V2API_GetModelFlagsAt(handle, 1), 0);

    int32_t plain = 0;
    V2API_AddModelFromFile(&plain, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME);
    EXPECT_EQ(V2API_SetModelFlagsAt(plain, 0, VESK_INSTANCE_ORIGINBOLT), 1);
    EXPECT_EQ(Slot(plain, 0).instanceFlags, 0) << "flag 8 cannot be set by the setter either";
    EXPECT_EQ(V2API_SetModelSkin(plain, 0, 5), 1);
    EXPECT_EQ(Slot(plain, 0).overrideSkin, 5);
    EXPECT_EQ(V2API_SetModelSkin(plain, 1, 6), 0) << "a slot past the end is refused, not written";
}

TEST_F(ModelListTest, TheClientClockIsResetWhenItRunsAheadOfTheServer) {
    // The client may lead the server by up to 200: with the server at 1000, 1200 is kept and 1201
    // turns into 0. After the reset 1100 is accepted, and a clock number of 2 changes neither.
    const struct {
        int32_t time;
        int32_t clock;
        int32_t server;
        int32_t client;
    } steps[] = {
        {1000, 0, 1000, 0}, {1200, 1, 1000, 1200}, {1201, 1, 1000, 0}, {1100, 1, 1000, 1100},
        {5000, 0, 5000, 1100}, {7, 2, 5000, 1100},
    };
    // The clocks are shared, not kept per list, so values from an earlier test are cleared first.
    V2API_SetClockTime(0, 0);
    V2API_SetClockTime(0, 1);
    for (const auto &s : steps) {
        V2API_SetClockTime(s.time, s.clock);
        EXPECT_EQ(V2API_GetClockTime(0), s.server) << s.time << " on clock " << s.clock;
        EXPECT_EQ(V2API_GetClockTime(1), s.client) << s.time << " on clock " << s.clock;
    }
}

TEST_F(ModelListTest, TheListingsPrintSurfacesAndBones) {
    int32_t handle = 0;
    V2API_AddModelFromFile(&handle, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_CGAME);
    Cvar_SetForced("r_verbose", "1");
    PrintCapture capture;
    V2API_PrintSurfaceList(handle, 0);
    const std::string surfaces = capture.take();
    // The surfaces upper, tag_hand and cap all hang from body, hence three descendants.
    EXPECT_NE(surfaces.find("Surface 0 Name body\nNum Descendants 3\nDescendant 1\nDescendant 2\nDescendant 3\n"),
              std::string::npos)
        << surfaces;
    EXPECT_NE(surfaces.find("Surface 3 Name cap\nNum Descendants 0\n"), std::string::npos) << surfaces;
    V2API_PrintBoneList(handle, 0);
    const std::string bones = capture.take();
    EXPECT_NE(bones.find("Bone 1 Name arm\nX pos 0.000000, Y pos 0.000000, Z pos 10.000000\nNum Descendants 1\n"
                         "Descendant 2\n"),
              std::string::npos)
        << bones;
    Cvar_SetForced("r_verbose", "0");
    V2API_PrintBoneList(handle, 0);
    // Searching for the bare word covers the count line too, so with r_verbose off neither form
    // may appear.
    EXPECT_EQ(capture.take().find("Descendant"), std::string::npos);
    // A handle of 0 and slot 4, past the list's one slot, must both print nothing.
    V2API_PrintBoneList(0, 0);
    V2API_PrintSurfaceList(handle, 4);
    EXPECT_EQ(capture.take(), "");
}

}  // namespace
