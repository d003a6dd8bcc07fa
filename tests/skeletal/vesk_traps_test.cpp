// The three modules' skeletal system-call numbers reach the same operations:
// a table of the calls that take no module address, each made through each
// module's entry point against one list.
#include "tests/skeletal/skeletal_fixture.h"

#include "skeletal/vesk_traps.h"

#include <vector>

namespace {

class SkeletalTrapTest : public SkeletalTest {
protected:
    void SetUp() override {
        SkeletalTest::SetUp();
        WriteModel(TwoBones(), "models/arm/arm.vkm");
        ASSERT_EQ(V2API_AddModelFromFile(&list, "models/arm/arm.vkm", 0, 0, 0, 0, 0, VESK_MODULE_NONE), 0);
        ASSERT_EQ(V2API_AddModelFromFile(&list, "models/arm/arm.vkm", 1, 0, 0, 0, 0, VESK_MODULE_NONE), 1);
        ASSERT_GE(V2API_CreateBolt(list, 0, "hand"), 0);
    }
    void TearDown() override {
        V2API_CleanVesk2Models(&list, VESK_MODULE_NONE);
        SkeletalTest::TearDown();
    }
    int32_t list = 0;
};

using trapEntry_t = bool (*)(const intptr_t *, intptr_t *);

TEST_F(SkeletalTrapTest, EachModuleNumberReachesItsOperation) {
    const struct {
        const char *module;
        trapEntry_t entry;
        int32_t number;
        std::vector<intptr_t> args;  // after the number; -1000 stands for the list
        intptr_t result;
    } cases[] = {
        {"cgame", V2_CGameTrap, 161, {-1000}, 1},           // has live models
        {"game", V2_GameTrap, 586, {-1000}, 1},
        {"ui", V2_UITrap, 121, {-1000}, 1},
        {"cgame", V2_CGameTrap, 162, {1, 2, 3}, 0},         // the empty entry
        {"game", V2_GameTrap, 587, {1, 2, 3}, 0},
        {"ui", V2_UITrap, 122, {1, 2, 3}, 0},
        {"cgame", V2_CGameTrap, 183, {-1000}, 2},           // slot count
        {"cgame", V2_CGameTrap, 181, {-1000, 1, 2}, 1},     // flags of slot 1
        {"cgame", V2_CGameTrap, 182, {-1000, 1}, 2},
        {"cgame", V2_CGameTrap, 179, {-1000, 1, 4}, 1},     // instance flags, by list and slot
        {"cgame", V2_CGameTrap, 180, {-1000, 1}, 4},
        {"cgame", V2_CGameTrap, 188, {-1000, 1, 9}, 1},     // skin
        {"game", V2_GameTrap, 632, {-1000, 1, 9}, 1},
        {"ui", V2_UITrap, 140, {-1000, 5, 9}, 0},
        {"cgame", V2_CGameTrap, 173, {-1000, -1000, 0}, -1},  // copy models into
        {"game", V2_GameTrap, 595, {-1000, 0, 0}, -1},
        {"ui", V2_UITrap, 129, {-1000, 0, 0}, -1},
        {"cgame", V2_CGameTrap, 174, {-1000, 0, -1000, 5}, 5},  // copy one model
        {"game", V2_GameTrap, 596, {-1000, 9, -1000, 4}, 4},
        {"ui", V2_UITrap, 130, {-1000, 0, -1000, -1}, 6},
        {"cgame", V2_CGameTrap, 186, {-1000, 0}, -1},       // attach bolt index
        {"cgame", V2_CGameTrap, 157, {-1000, 1, 0}, 0},     // set attach link: slot 1 on bolt 0 of slot 0
        {"cgame", V2_CGameTrap, 186, {-1000, 1}, 0},
        {"cgame", V2_CGameTrap, 160, {-1000, 1}, 1},        // detach
        {"game", V2_GameTrap, 591, {-1000, 1, 0x400}, 0},
        {"cgame", V2_CGameTrap, 186, {-1000, 1}, 0},
        {"ui", V2_UITrap, 120, {-1000, 1, -1000, 0, 0}, 1},  // attach slot 1 to bolt 0 of slot 0
        {"cgame", V2_CGameTrap, 171, {-1000, 1, 0}, 1},     // origin bolt
        {"ui", V2_UITrap, 119, {-1000, 0, 0}, 1},           // release the hand bolt
        {"cgame", V2_CGameTrap, 158, {-1000, 0, 0}, 0},     // already released
        {"cgame", V2_CGameTrap, 178, {-1000}, 0},
        {"cgame", V2_CGameTrap, 189, {1, 2, 3}, 0},         // ray tests are not in this build
        {"game", V2_GameTrap, 630, {1, 2, 3}, 0},
    };
    for (const auto &c : cases) {
        intptr_t args[16] = {c.number};
        for (size_t i = 0; i < c.args.size(); ++i) {
            args[i + 1] = c.args[i] == -1000 ? list : c.args[i];
        }
        intptr_t result = 12345;
        ASSERT_TRUE(c.entry(args, &result)) << c.module << " " << c.number;
        EXPECT_EQ(result, c.result) << c.module << " " << c.number;
    }
    EXPECT_EQ(Slot(list, 1).overrideSkin, 9);
    EXPECT_EQ(Slot(list, 1).instanceFlags, 4 | VESK_INSTANCE_ORIGINBOLT) << "179 after 181, then the origin bolt";
    EXPECT_EQ(V2API_GetModelSlotCount(list), 7);

    // Numbers beside the families are not theirs.
    intptr_t result = 0;
    for (const int32_t number : {153, 190}) {
        const intptr_t args[16] = {number};
        EXPECT_FALSE(V2_CGameTrap(args, &result)) << number;
    }
    for (const int32_t number : {583, 600, 629, 634}) {
        const intptr_t args[16] = {number};
        EXPECT_FALSE(V2_GameTrap(args, &result)) << number;
    }
    for (const int32_t number : {115, 133, 137, 142}) {
        const intptr_t args[16] = {number};
        EXPECT_FALSE(V2_UITrap(args, &result)) << number;
    }
}

}  // namespace
