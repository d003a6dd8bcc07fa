// The scheduler: registration and its path rule, counts and delays of plays,
// bolted and entity plays, the scheduled list, copies and screen sprites.
#include "tests/effects/fx_fixture.h"

#include <cmath>

namespace {

// A decal per spawn: the recorded decals are the spawns, at their positions.
std::string DecalEffect(const std::string &count, const std::string &delay = "0", const std::string &more = "") {
    // The count and delay strings are pasted in unchanged, so one number or a "min max" pair both
    // work. The text in more goes in just before the closing brace and must bring its own tab and
    // newline.
    return "decal\n{\n\tcount " + count + "\n\tdelay " + delay + "\n\tshaders gfx/mark\n" + more + "}\n";
}

class SchedulerTest : public EffectsTest {};

TEST_F(SchedulerTest, RegistrationFollowsThePathRuleAndFilesTheLowerCaseKey) {
    // The requested name begins with a capital "Effects", which the prefix rule does not take for
    // its lower-case "effects". The prefix is therefore added and the file is opened as
    // effects/Effects/Fire.efx, with its case kept, while the registered key becomes effects/fire.
    WriteEffect("effects/Effects/Fire.efx", DecalEffect("1"));
    PrintCapture capture;
    const effectId_t id = fxScheduler.RegisterEffectFile("Effects/Fire");
    ASSERT_NE(id, 0) << capture.text();
    EXPECT_STREQ(fxScheduler.Effect(id)->name, "effects/fire");
    EXPECT_NE(capture.text().find("Registering effect : effects/fire"), std::string::npos);
    // The equivalent name finds the effect without opening a file.
    Root().write("base/effects/Effects/Fire.efx", "");
    // The file on disk is now empty, and an empty file is refused when read. Getting the old id
    // back therefore shows that the lower-cased key, with .efx cut off, was looked up before the
    // file system was touched.
    EXPECT_EQ(fxScheduler.RegisterEffectFile("effects/fire.efx"), id);
    EXPECT_EQ(fxScheduler.RegisterEffectFile("EFFECTS/FIRE"), id);
}

TEST_F(SchedulerTest, PathsGetThePrefixAndTheExtensionOnlyWhenMissing) {
    struct {
        const char *file;  // below base/
        const char *name;  // as registered
    } cases[] = {
        {"effects/plain.efx", "plain"},
        {"effects/dotted.fx2", "dotted.fx2"},
        {"effects/nested/spark.efx", "effects/nested/spark"},
        {"effectsdir/x.efx", "effectsdir/x"},  // begins with "effects": no prefix
    };
    // The file is written just where the rule should look, so a non-zero id proves the path that
    // was built. For example dotted.fx2 gains the prefix but keeps its own extension, and plain
    // gains both.
    for (const auto &c : cases) {
        WriteEffect(c.file, DecalEffect("1"));
        EXPECT_NE(fxScheduler.RegisterEffectFile(c.name), 0) << c.name;
    }
}

TEST_F(SchedulerTest, BadFilesAreRefusedWithTheirLines) {
    WriteEffect("effects/empty.efx", "");
    // This and the large file below stand on either side of the size limit: 65535 bytes are
    // refused, 65534 are accepted.
    WriteEffect("effects/huge.efx", std::string(65535, ' '));
    const std::string decal = DecalEffect("1");
    // The padding is 65534 minus the length of the group, so the file has exactly 65534 bytes and
    // the group is its very last text. If the end were cut off, the group would be lost.
    WriteEffect("effects/large.efx", std::string(65534 - decal.size(), ' ') + decal);
    struct {
        const char *name;
        const char *line;  // "" for none
        bool loads;
    } cases[] = {
        {"missing", "Effect file load failed: effects/missing.efx", false},
        {"empty", "INVALID Effect file: effects/empty.efx", false},
        {"huge", "", false},
        {"large", "", true},
    };
    for (const auto &c : cases) {
        PrintCapture capture;
        const effectId_t id = fxScheduler.RegisterEffectFile(c.name);
        EXPECT_EQ(id != 0, c.loads) << c.name;
        const std::string text = capture.take();
        if (c.line[0]) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        } else {
            // The whole output is compared here, not searched. The too large file thus fails with
            // nothing printed after its registering line, and the caller learns of it from the
            // zero id alone.
            EXPECT_EQ(text, std::string("Registering effect : ") + c.name + "\n");
        }
    }
    // Registering the name again returns the id it already has. One primitive means that the group
    // behind all the padding was read.
    EXPECT_EQ(fxScheduler.Effect(fxScheduler.RegisterEffectFile("large"))->primitiveCount, 1);
}

TEST_F(SchedulerTest, OverLongNamesAreRefused) {
    PrintCapture capture;
    // Sixty-four letters are one too many. The look-up below uses 63, a length that is accepted
    // but names nothing registered, and so it also gives 0.
    EXPECT_EQ(fxScheduler.RegisterEffectFile(std::string(64, 'a').c_str()), 0);
    EXPECT_NE(capture.text().find("effect name too long"), std::string::npos);
    EXPECT_EQ(fxScheduler.FindEffectId(std::string(63, 'a').c_str()), 0);
}

TEST_F(SchedulerTest, The256thRegistrationFails) {
    // Ids are handed out in order from 1, because 0 stands for failure. That leaves 255 usable
    // ids, and the loop counter doubles as the expected id.
    for (int i = 1; i <= 255; ++i) {
        ASSERT_EQ(Register("many" + std::to_string(i), DecalEffect("1")), i);
    }
    PrintCapture capture;
    EXPECT_EQ(Register("many256", DecalEffect("1")), 0);
    EXPECT_NE(capture.text().find("FxScheduler:  Error--reached max effects\n"), std::string::npos);
    // The refused name must not stay behind as a key, or a later look-up would hand out an id
    // without an effect.
    EXPECT_EQ(fxScheduler.FindEffectId("effects/many256"), 0);
    // Releasing everything makes room again.
    FX_ClearAll(true);
    // With true, the clear drops the registrations as well as the running effects, so numbering
    // starts again at 1. A clear with false keeps the ids.
    EXPECT_EQ(Register("many256", DecalEffect("1")), 1);
}

TEST_F(SchedulerTest, AFileOfThirtyGroupsKeepsTwentyFour) {
    // The group of unknown kind comes first on purpose: it must not take one of the 24 places, so
    // d0 still has to be primitive 0.
    std::string text = "unknownkind\n{\n\tcount 1\n}\n";
    for (int i = 0; i < 30; ++i) {
        text += "decal\n{\n\tname d" + std::to_string(i) + "\n}\n";
    }
    PrintCapture capture;
    const effectId_t id = Register("thirty", text);
    const effectTemplate_t *effect = fxScheduler.Effect(id);
    ASSERT_EQ(effect->primitiveCount, 24);
    EXPECT_STREQ(effect->primitives[0]->name, "d0");
    EXPECT_STREQ(effect->primitives[23]->name, "d23");
    size_t lines = 0;
    // The search result is stored in the loop condition, and the step moves one character past the
    // match so that the same message is not found again. Thirty groups less the 24 kept give six
    // messages.
    for (size_t at = 0; (at = capture.text().find("too many primitives in an effect", at)) != std::string::npos;
         ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 6u);
    // A file without any kind still gives an id, with nothing in it.
    EXPECT_EQ(fxScheduler.Effect(Register("nokind", "stuff\n{\n}\n"))->primitiveCount, 0);
}

TEST_F(SchedulerTest, CountsFollowTheRangeTheScaleAndTheMinimum) {
    // A count is drawn as min + t x (max - min), then scaled, then rounded by adding 0.5 and
    // cutting down. For "2 10" with t 0.5 the draw is 2 + 0.5 x 8 = 6. With t 1.0 and scale 1 it
    // is floor(10.5) = 10, so rounding does not go past the maximum.
    struct {
        const char *count;
        const char *scale;
        float table;  // every value of the random table
        int expected;
    } cases[] = {
        {"3", "1", 0.5f, 3},
        {"0.4 0.4", "1", 0.5f, 0},     // floor(0.9)
        {"1 1.5", "1", 0.0f, 1},       // floor(1.5)
        {"1 1.5", "1", 0.9f, 1},       // floor(1.95)
        {"0.2 0.3", "1", 0.0f, 0},     // below one with a minimum below one
        {"2 10", "0.5", 0.5f, 3},      // floor(6 x 0.5 + 0.5)
        {"2 10", "1", 1.0f, 10},
        {"1 2", "0.25", 0.5f, 2},      // a range of width one is not scaled: floor(2.0)
        {"2 4", "0.25", 0.0f, 1},      // floor(2 x 0.25 + 0.5)
        {"4 8", "0.25", 0.0f, 1},      // floor(1.5)
    };
    for (const auto &c : cases) {
        // The cases share the name "count". Without dropping the registration, the second case
        // would get the first case's template back by its key, and its own count would not be
        // read.
        FX_ClearAll(true);
        const effectId_t id = Register("count", DecalEffect(c.count));
        Cvar_SetForced("fx_countScale", c.scale);
        // The same value fills the whole table, so the expected count does not depend on where the
        // shared cursor happens to stand.
        SetTable(c.table);
        fxRec.decals.clear();
        const vec3_t origin = {1, 2, 3};
        fxScheduler.PlayEffectAt(id, origin, -1, -1);
        EXPECT_EQ(int(fxRec.decals.size()), c.expected) << c.count << " scale " << c.scale << " t " << c.table;
        EXPECT_EQ(fxScheduler.ScheduledCount(), 0);
    }
}

TEST_F(SchedulerTest, CountScaleIsHeldWithinItsRange) {
    // Both ends are tried from outside: 0.1 is raised to 0.25 and 2 is lowered to 1, so the scale
    // can thin effects out but not multiply them.
    Cvar_SetForced("fx_countScale", "0.1");
    EXPECT_FLOAT_EQ(FX_CountScaleValue(), 0.25f);
    Cvar_SetForced("fx_countScale", "2");
    EXPECT_FLOAT_EQ(FX_CountScaleValue(), 1.0f);
}

TEST_F(SchedulerTest, DelaysSpawnAtOnceOrSchedule) {
    const effectId_t now = Register("now", DecalEffect("2", "0 0"));
    const effectId_t later = Register("later", DecalEffect("2", "1 1"));
    // Even distribution divides the delay range by the count: 300 / 4 = 75, so the four spawns
    // fall at 0, 75, 150 and 225. The end of the range, 300, is not itself used.
    const effectId_t even = Register("even", DecalEffect("4", "0 300", "\tspawnFlags evenDistribution\n"));
    const vec3_t origin = {5, 6, 7};

    fxScheduler.PlayEffectAt(now, origin, -1, -1);
    EXPECT_EQ(fxRec.decals.size(), 2u);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 0);

    fxRec.decals.clear();
    fxScheduler.PlayEffectAt(later, origin, -1, -1);
    EXPECT_EQ(fxRec.decals.size(), 0u);
    ASSERT_EQ(fxScheduler.ScheduledCount(), 2);
    for (const scheduledEffect_t &e : fxScheduler.Scheduled()) {
        // The list holds absolute host times, so a delay of 1 is stored as the time of the play
        // plus 1.
        EXPECT_EQ(e.startTime, fxHost.time + 1);
        // The two -1 arguments of the play mean neither bolt nor entity. In the list they appear
        // as boltIndex -1 and FX_NO_ENTITY, with the origin stored in the entry itself.
        EXPECT_EQ(e.entityNum, FX_NO_ENTITY);
        EXPECT_EQ(e.boltIndex, -1);
        EXPECT_FLOAT_EQ(e.origin[2], 7.0f);
    }
    // The two waiting entries must go, or they would mix with the start times collected below.
    fxScheduler.ClearEffects(false);

    fxScheduler.PlayEffectAt(even, origin, -1, -1);
    EXPECT_EQ(fxRec.decals.size(), 1u);  // the first at once
    std::vector<int32_t> starts;
    for (const scheduledEffect_t &e : fxScheduler.Scheduled()) {
        starts.push_back(e.startTime - fxHost.time);
    }
    EXPECT_EQ(starts, (std::vector<int32_t>{75, 150, 225}));

    // The frame step starts each entry once its time has come, in order.
    fxRec.decals.clear();
    // Frame takes an absolute time, so the steps below are all counted from this saved moment, the
    // one at which the effect was played.
    const int32_t t0 = fxHost.time;
    // One millisecond before the first entry at 75 nothing may start. The step to 160 then starts
    // two entries at once, those at 75 and 150, and the step to exactly 225 shows that an entry
    // due at the frame's own time is started.
    Frame(t0 + 74);
    EXPECT_EQ(fxRec.decals.size(), 0u);
    Frame(t0 + 160);
    EXPECT_EQ(fxRec.decals.size(), 2u);
    Frame(t0 + 225);
    EXPECT_EQ(fxRec.decals.size(), 3u);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 0);
}

TEST_F(SchedulerTest, ALateScheduledSpawnKeepsItsPlace) {
    const effectId_t id = Register("late", DecalEffect("1", "10"));
    const vec3_t origin = {1, 1, 1};
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    // The entry was due at 10 and is met 490 ms late. It is neither dropped nor moved, but spawns
    // once at its stored origin.
    Frame(fxHost.time + 500);
    ASSERT_EQ(fxRec.decals.size(), 1u);
    EXPECT_FLOAT_EQ(fxRec.decals[0].origin[0], 1.0f);
}

TEST_F(SchedulerTest, EntityPlaysAskTheModuleForThePosition) {
    const effectId_t id = Register("onentity", DecalEffect("1") + DecalEffect("1", "20"));
    // This stands in for the client game's answer. It reads the entity number from word 0 of the
    // shared buffer and writes the position from word 1 on, with memcpy so that the bits of the
    // floats arrive unconverted. The x value is the entity number, which lets the checks tell
    // which entity was asked about.
    fxRec.module = [](int32_t command, intptr_t) -> intptr_t {
        if (command == CG_GET_ORIGIN) {
            const float where[3] = {float(fxRec.sharedBuffer[0]), 40.0f, 50.0f};
            memcpy(&fxRec.sharedBuffer[1], where, sizeof where);
        }
        return 0;
    };
    const vec3_t origin = {1, 2, 3};
    fxScheduler.PlayEffectAt(id, origin, -1, 30);
    ASSERT_EQ(fxRec.decals.size(), 1u);
    // The origin given to the play was 1 2 3. The module's answer replaces it, so x is 30, the
    // entity number.
    EXPECT_FLOAT_EQ(fxRec.decals[0].origin[0], 30.0f);
    EXPECT_FLOAT_EQ(fxRec.decals[0].origin[1], 40.0f);
    ASSERT_EQ(fxScheduler.ScheduledCount(), 1);
    EXPECT_EQ(fxScheduler.Scheduled().front().entityNum, 30);
    // The delayed decal kept the entity number in its list entry, and it too lands at the entity's
    // position and not at the origin passed to the play.
    Frame(fxHost.time + 20);
    ASSERT_EQ(fxRec.decals.size(), 2u);
    EXPECT_FLOAT_EQ(fxRec.decals[1].origin[0], 30.0f);

    // A named play with an entity notices the module first.
    fxRec.moduleCalls.clear();
    fxScheduler.PlayNamedEffectAxis("effects/onentity", origin, nullptr, -1, 31, -1, -1, -1);
    ASSERT_FALSE(fxRec.moduleCalls.empty());
    // The notice has to be the very first call, ahead of the request for the position, and it
    // carries the entity number as its argument.
    EXPECT_EQ(fxRec.moduleCalls[0], (std::pair<int32_t, intptr_t>(CG_NOTICE_ENTITY_PLAY, 31)));
}

TEST_F(SchedulerTest, BoltedPlaysNeverSpawnAtOnceAndFollowTheBolt) {
    const effectId_t id = Register("bolted", DecalEffect("2", "0"));
    int boltCalls = 0;
    fxRec.bolt = [&](int32_t model, int32_t bolt, float m[3][4]) {
        ++boltCalls;
        EXPECT_EQ(model, 2);
        EXPECT_EQ(bolt, 3);
        // The matrix has three rows of four. Column 3 is the position, and columns 0 to 2 are the
        // axes (0, 0, 1), (1, 0, 0) and (0, 1, 0). This turned frame differs from the world axes,
        // so a result that ignored the bolt would show.
        for (int k = 0; k < 3; ++k) {
            m[k][3] = float(10 * (k + 1));  // position (10, 20, 30)
            m[k][0] = k == 2 ? 1.0f : 0.0f;  // forward +z
            m[k][1] = k == 0 ? 1.0f : 0.0f;
            m[k][2] = k == 1 ? 1.0f : 0.0f;
        }
        return 1;
    };
    std::vector<int32_t> order;
    // The calls are recorded in order and their way of naming the entity is checked: the two model
    // requests carry it as the call's argument, the others leave it in the shared buffer.
    fxRec.module = [&](int32_t command, intptr_t argument) -> intptr_t {
        order.push_back(command);
        if (command == CG_GET_MODEL_HANDLES || command == CG_GET_MODEL_LIST) {
            EXPECT_EQ(argument, 7);
        } else {
            EXPECT_EQ(fxRec.sharedBuffer[CG_SHARED_ENTITY], 7);
        }
        return 0;
    };
    const vec3_t origin = {0, 0, 0};
    // The attach word packs entity 7, model 2 and bolt 3 into one number. The checks inside the
    // two callbacks show that the same three values come out again.
    fxScheduler.PlayEffectAt(id, origin, FX_AttachWord(7, 2, 3), -1);
    EXPECT_EQ(fxRec.decals.size(), 0u);
    ASSERT_EQ(fxScheduler.ScheduledCount(), 2);
    // The file's delay is 0, yet the entries are set one millisecond ahead. This keeps a bolted
    // spawn out of the play call and leaves it to a later frame, when the matrix is fetched.
    EXPECT_EQ(fxScheduler.Scheduled().front().startTime, fxHost.time + 1);

    FX_RunFrame();  // the same host time: not yet
    EXPECT_EQ(fxRec.decals.size(), 0u);
    Frame(fxHost.time + 16);
    ASSERT_EQ(fxRec.decals.size(), 2u);
    EXPECT_EQ(boltCalls, 1);  // one matrix for the run of entries on the same bolt
    // The full sequence is compared, so an added, dropped or reordered request fails the test.
    // Position, angles and scale are asked for before the model handles and the model list.
    EXPECT_EQ(order, (std::vector<int32_t>{CG_GET_ORIGIN, CG_GET_ANGLES, CG_GET_MODEL_SCALE, CG_GET_MODEL_HANDLES,
                                           CG_GET_MODEL_LIST}));
    // The play's origin was zero. The 20 comes from column 3 of the matrix, and the direction
    // along +z from its column 0.
    EXPECT_FLOAT_EQ(fxRec.decals[0].origin[1], 20.0f);
    EXPECT_FLOAT_EQ(fxRec.decals[0].direction[2], 1.0f);

    // A bolt that cannot be computed drops its entries silently.
    fxRec.bolt = nullptr;
    fxRec.decals.clear();
    fxScheduler.PlayEffectAt(id, origin, FX_AttachWord(7, 2, 3), -1);
    PrintCapture capture;
    Frame(fxHost.time + 16);
    EXPECT_EQ(fxRec.decals.size(), 0u);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 0);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(SchedulerTest, AttachWordZeroIsNotABolt) {
    const effectId_t id = Register("wordzero", DecalEffect("1", "5"));
    const vec3_t origin = {4, 5, 6};
    fxScheduler.PlayEffectAt(id, origin, 0, -1);
    // An attach word of 0 is treated like -1: the entry has no bolt and starts after the delay of
    // 5 written in the file.
    ASSERT_EQ(fxScheduler.ScheduledCount(), 1);
    EXPECT_EQ(fxScheduler.Scheduled().front().boltIndex, -1);
    EXPECT_EQ(fxScheduler.Scheduled().front().startTime, fxHost.time + 5);
}

TEST_F(SchedulerTest, NamedPlaysFindOnlyTheRegisteredKey) {
    WriteEffect("effects/fire.efx", DecalEffect("1"));
    const vec3_t origin = {0, 0, 0};
    {
        // The file exists on disk but has not been registered. A named play does not load it; it
        // looks the key up, gets 0 and reports that id as invalid.
        PrintCapture capture;
        fxScheduler.PlayNamedEffectAt("effects/fire", origin, -1, -1);
        EXPECT_NE(capture.text().find("CFxScheduler::PlayEffect called with invalid effect ID: 0"),
                  std::string::npos);
    }
    // The failed look-up did not hide the name from a later registration.
    ASSERT_NE(fxScheduler.RegisterEffectFile("effects/fire"), 0);
    // A named play cuts off the extension but does not change the case. This call therefore finds
    // effects/fire, while "Effects/Fire" below finds nothing and the number of decals stays at
    // one.
    fxScheduler.PlayNamedEffectAt("effects/fire.efx", origin, -1, -1);
    EXPECT_EQ(fxRec.decals.size(), 1u);
    fxScheduler.PlayNamedEffectAt("Effects/Fire", origin, -1, -1);
    EXPECT_EQ(fxRec.decals.size(), 1u);
}

TEST_F(SchedulerTest, FreezePlaysNothingAndCopiesNothing) {
    // Three spawns are due at once and one after 50 ms, so the freeze is checked both for the
    // recorded decals and for the scheduled list.
    const effectId_t id = Register("frozen", DecalEffect("3") + DecalEffect("1", "50"));
    Cvar_SetForced("fx_freeze", "1");
    const vec3_t origin = {0, 0, 0};
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    fxScheduler.PlayEffectAttached(id, reinterpret_cast<intptr_t>(&camera), -1, -1);
    // The odd starting value shows that a frozen copy request still writes its result: the caller
    // gets 0 and not what the variable held before.
    effectId_t copy = -5;
    fxScheduler.CopyEffectTemplate(id, &copy);
    EXPECT_EQ(copy, 0);
    EXPECT_EQ(fxRec.decals.size(), 0u);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 0);
    Cvar_SetForced("fx_freeze", "0");
}

TEST_F(SchedulerTest, InvalidIdsAreReported) {
    const vec3_t origin = {0, 0, 0};
    // The four ids are one below the range, the failure value, one inside the range that nothing
    // was registered under, and one past the last id, 255. An exact comparison allows no second
    // line.
    for (effectId_t id : {-1, 0, 7, 256}) {
        PrintCapture capture;
        fxScheduler.PlayEffectAt(id, origin, -1, -1);
        EXPECT_EQ(capture.text(), "CFxScheduler::PlayEffect called with invalid effect ID: " + std::to_string(id) +
                                      "\n");
    }
}

TEST_F(SchedulerTest, DebugTwoNamesEachPlay) {
    const effectId_t id = Register("named", DecalEffect("1"));
    Cvar_SetForced("fx_debug", "2");
    Cvar_SetForced("developer", "0");  // the name line is not a developer line
    PrintCapture capture;
    const vec3_t origin = {0, 0, 0};
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    EXPECT_EQ(capture.text(), "> named\n");
}

TEST_F(SchedulerTest, DebugPrintsTheCountsEachFrame) {
    const effectId_t id = Register("counted", DecalEffect("2", "100"));
    const vec3_t origin = {0, 0, 0};
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    Cvar_SetForced("fx_debug", "1");
    PrintCapture capture;
    // One millisecond after the play both decals still have 99 ms to wait, so they count as
    // scheduled and as neither active nor drawn.
    Frame(fxHost.time + 1);
    EXPECT_EQ(capture.text(), "Active    FX: 0\nDrawn     FX: 0\nScheduled FX: 2\n");
}

TEST_F(SchedulerTest, CopiesPlayOnceWithTheirChangesAndRelease) {
    const effectId_t id = Register("original",
                                   "decal\n{\n\tname mark\n\tcount 2\n\tshaders gfx/mark\n}\n"
                                   "decal\n{\n\tname late\n\tdelay 30\n\tshaders gfx/mark\n}\n");
    effectId_t copy = 0;
    fxScheduler.CopyEffectTemplate(id, &copy);
    ASSERT_NE(copy, 0);
    ASSERT_NE(copy, id);
    effectTemplate_t *effect = fxScheduler.Effect(copy);
    EXPECT_STREQ(effect->name, "original");
    // The search by name ignores case. The pointer must differ from the original's, since the
    // count is changed through it two lines on and a shared template would change the original
    // too.
    CPrimitiveTemplate *mark = fxScheduler.FindPrimitiveTemplate(effect, "MARK");
    ASSERT_NE(mark, nullptr);
    EXPECT_NE(mark, fxScheduler.FindPrimitiveTemplate(fxScheduler.Effect(id), "mark"));
    mark->count = {5, 5};
    const vec3_t origin = {0, 0, 0};
    fxScheduler.PlayEffectAt(copy, origin, -1, -1);
    EXPECT_EQ(fxRec.decals.size(), 5u);
    // The copy's slot is free as soon as the play returns, although its template "late" is still
    // waiting in the list. That template has to outlive the slot: it spawns at 30 ms as the sixth
    // decal.
    EXPECT_FALSE(fxScheduler.Effect(copy)->inUse);
    EXPECT_EQ(fxScheduler.FindEffectId("original"), id);
    Frame(fxHost.time + 30);
    EXPECT_EQ(fxRec.decals.size(), 6u);
    // The original is unchanged.
    fxRec.decals.clear();
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    EXPECT_EQ(fxRec.decals.size(), 2u);

    // A copy played while its late template is still waiting, then cleared:
    // the waiting template goes with the list (the leak checker watches).
    fxScheduler.CopyNamedEffectTemplate("original", &copy);
    ASSERT_NE(copy, 0);
    fxScheduler.PlayEffectAt(copy, origin, -1, -1);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 2);  // the original's late one and the copy's
    FX_ClearAll(false);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 0);

    PrintCapture capture;
    // The first id lies past the table and the second inside it but not in use. Each has its own
    // message, and the output id is set to 0.
    fxScheduler.CopyEffectTemplate(300, &copy);
    fxScheduler.CopyEffectTemplate(200, &copy);
    EXPECT_EQ(copy, 0);
    EXPECT_EQ(capture.text(),
              "FxScheduler: Bad effect file copy request: id = 300\n"
              "FxScheduler: Bad effect file copy request: id 200 not inuse\n");
}

TEST_F(SchedulerTest, EffectsThatPlayThemselvesStopAtTheDepthLimit) {
    // Registered under the name it plays itself by.
    WriteEffect("effects/loop.efx", "fxrunner\n{\n\tplayfx effects/loop\n}\n" + DecalEffect("1"));
    const effectId_t id = fxScheduler.RegisterEffectFile("effects/loop");
    // The file names itself while it is being read. Its own id in the list shows that the id is
    // filed before the groups are parsed, so the inner registration finds it and does not read the
    // file again.
    ASSERT_EQ(fxScheduler.Effect(id)->primitives[0]->playEffects, std::vector<int32_t>{id});
    PrintCapture capture;
    const vec3_t origin = {0, 0, 0};
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    // Each level plays the next one and also spawns one decal, so the number of decals equals the
    // number of levels that ran.
    EXPECT_EQ(int(fxRec.decals.size()), FX_MAX_PLAY_DEPTH);
    EXPECT_NE(capture.text().find("play each other too deeply"), std::string::npos);
}

TEST_F(SchedulerTest, TheScheduledListIsBounded) {
    const effectId_t id = Register("flood", DecalEffect("8192", "100"));
    const vec3_t origin = {0, 0, 0};
    PrintCapture capture;
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    // The two plays together ask for 16384 entries. Those past the bound are dropped, and however
    // many are dropped within the frame, the message is printed once.
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    EXPECT_EQ(fxScheduler.ScheduledCount(), FX_MAX_SCHEDULED);
    size_t lines = 0;
    for (size_t at = 0; (at = capture.text().find("scheduled effects", at)) != std::string::npos; ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u);  // once per frame
}

TEST_F(SchedulerTest, ShutdownForgetsIdsAndClearKeepsThem) {
    const effectId_t id = Register("kept", DecalEffect("1") + DecalEffect("1", "100"));
    const vec3_t origin = {0, 0, 0};
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    // This empties the scheduled list but leaves the registrations, so the same id can be played
    // again at once. Only the shutdown below makes the id invalid.
    FX_ClearAll(false);
    EXPECT_EQ(fxScheduler.ScheduledCount(), 0);
    fxRec.decals.clear();
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    EXPECT_EQ(fxRec.decals.size(), 1u);
    EXPECT_EQ(FX_ShutdownSystem(), 1);
    PrintCapture capture;
    fxScheduler.PlayEffectAt(id, origin, -1, -1);
    EXPECT_NE(capture.text().find("invalid effect ID: " + std::to_string(id)), std::string::npos);
}

TEST_F(SchedulerTest, ScreenSpritesQueueUpToSixtyFourAndDrawCentred) {
    const float colour[4] = {1, 0.5f, 0.25f, 1};
    ASSERT_TRUE(fxScheduler.QueueScreenSprite(320, 240, 2, 3, colour, 9));
    // The loop starts at 1 because the sprite queued above already holds the first place. The next
    // request after it finds the queue full and is refused.
    for (int i = 1; i < FX_MAX_SCREEN_SPRITES; ++i) {
        ASSERT_TRUE(fxScheduler.QueueScreenSprite(0, 0, 1, 1, colour, 9));
    }
    EXPECT_FALSE(fxScheduler.QueueScreenSprite(0, 0, 1, 1, colour, 9));
    // The sizes are scales of a picture 10 units wide and high: 2 gives a width of 20 and 3 a
    // height of 30.
    EXPECT_FLOAT_EQ(fxScheduler.ScreenSprite(0).width, 20.0f);
    FX_DrawScreenSprites(2.0f, 1.5f);
    ASSERT_EQ(int(fxRec.pics.size()), FX_MAX_SCREEN_SPRITES);
    // Position and size are stretched first, then half the size is taken off. Across: 320 x 2 =
    // 640 and 20 x 2 = 40, so the left edge is 620. Down: 240 x 1.5 = 360 and 30 x 1.5 = 45, so
    // the top is 337.5.
    EXPECT_FLOAT_EQ(fxRec.pics[0][0], 640.0f - 20.0f);
    EXPECT_FLOAT_EQ(fxRec.pics[0][1], 360.0f - 22.5f);
    EXPECT_FLOAT_EQ(fxRec.pics[0][2], 40.0f);
    EXPECT_FLOAT_EQ(fxRec.pics[0][3], 45.0f);
    // Drawing empties the queue, so sprites must be queued again for the next picture.
    EXPECT_EQ(fxScheduler.ScreenSpriteCount(), 0);
}

}  // namespace

namespace {

TEST_F(SchedulerTest, AttachedPlaysCountByTheirOwnRule) {
    // count 0.6: an attached play by id truncates it to 0; the named attached
    // play counts as the general form does, floor(0.6 + 0.5) = 1.
    fxReferenceRecord_t record{};
    record.valid = 1;
    record.direction[0] = 1.0f;
    const effectId_t id = Register("attachcount", "particle\n{\n\tcount 0.6\n\tlife 100\n}\n");
    fxScheduler.PlayEffectAttached(id, reinterpret_cast<intptr_t>(&record), -1, -1);
    EXPECT_EQ(FX_ActiveCount(), 0);
    fxScheduler.PlayNamedEffectAttached("attachcount", reinterpret_cast<intptr_t>(&record), -1, -1);
    EXPECT_EQ(FX_ActiveCount(), 1);
    // The particle was played with the address of a local record, so it is cleared while that
    // record still exists.
    FX_ClearAll(false);
}

}  // namespace
