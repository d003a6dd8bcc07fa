// The sound table, channel picking, spatialisation, loop channels, the frame
// update against a scripted play cursor and the console commands.
#include "tests/sound/sound_fixture.h"

#include "core/cmd.h"
#include "renderer/tr_public.h"

#include <cstring>

namespace {

using RegistryTest = SoundTest;

// Calls the sound system through its public functions and console lines, then reads its global
// tables to see what changed. A name becomes a handle, which is an index into sfxTable, and slot 0
// is the default sound. One-shot sounds get a place in soundChannels from S_PickChannel; loops are
// only noted when added and become loopChannels at the next S_SetListener. frameAt() moves the
// scripted play cursor and mixes into the ring that left() and right() read. dropText() catches
// errors that would drop the game and printed() catches console output.
TEST_F(RegistryTest, NamesMatchWithoutExtensionOrCase) {
    const int32_t a = sound("sound/foo", Ramp(10));
    ASSERT_GT(a, 0);
    EXPECT_EQ(S_RegisterSound("SOUND/FOO"), a);
    EXPECT_EQ(S_RegisterSound("sound/foo.mp3"), a) << "the extension is not part of the name";
    // A backslash hashes like '/' but the names still differ.
    file("sound\\foo.wav", wavfile::Make(22050, 16, 1, Ramp(10)));
    EXPECT_EQ(S_FindName("sound\\foo"), S_FindName("sound\\FOO"));
    EXPECT_NE(S_FindName("sound\\foo"), &sfxTable[a]);
}

TEST_F(RegistryTest, MissingSoundWarnsOnceAndGivesTheDefault) {
    const std::string first = printed([] { EXPECT_EQ(S_RegisterSound("sound/missing"), 0); });
    EXPECT_NE(first.find("^3WARNING: could not find sound/missing - using default\n"), std::string::npos) << first;
    // The failed sound keeps its slot, so the second request finds it there and has nothing new to
    // report.
    const std::string again = printed([] { EXPECT_EQ(S_RegisterSound("sound/missing"), 0); });
    EXPECT_EQ(again, "");
}

TEST_F(RegistryTest, DefaultSoundIsARampOf512Samples) {
    const sfx_t &d = sfxTable[0];
    EXPECT_STREQ(d.name, "*defaultsound");
    ASSERT_EQ(d.sampleCount, 512);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(d.sampleData[i], i);
    }
}

TEST_F(RegistryTest, ModuleNamesThatWouldBeFatalAreWarnings) {
    const std::string longName(70, 'a');
    const struct {
        const char *name;
        const char *warning;
    } cases[] = {
        {nullptr, "S_RegisterSound: NULL name"},
        {"", "S_RegisterSound: empty name"},
        {longName.c_str(), "S_RegisterSound: Sound name exceeds MAX_QPATH"},
    };
    for (const auto &c : cases) {
        // The expectation sits inside the lambda so that one call gives both the handle and the
        // printed warning.
        const std::string out = printed([&] { EXPECT_EQ(S_RegisterSoundSafe(c.name), 0); });
        EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    }
}

TEST_F(RegistryTest, FullTableReusesTheFirstSoundThatFailedToLoad) {
    char name[32];
    // S_FindName only hands out slots and loads nothing, so the table fills without files. Using
    // sfxCount in the name makes each one new.
    while (sfxCount < MAX_SFX) {
        snprintf(name, sizeof name, "fill/%d", sfxCount);
        S_FindName(name);
    }
    ASSERT_TRUE(sfxTable[0].loadFailed) << "the default sound never loads, yet stays";
    sfxTable[10].loadFailed = 1;
    sfxTable[20].loadFailed = 1;
    // The search has to pass over slot 0 although its flag is set. Taking slot 10 must also clear
    // that slot's flag, or the next new name would get it again instead of slot 20.
    sfx_t *taken = S_FindName("fill/new");
    EXPECT_EQ(taken, &sfxTable[10]);
    EXPECT_STREQ(taken->name, "fill/new");
    EXPECT_EQ(S_FindName("fill/new"), taken) << "the reused slot is found under its new name";
    EXPECT_EQ(S_FindName("fill/another"), &sfxTable[20]);
    // No failed slot is left, so this is fatal. EXPECT_EXIT makes the call in a child process, and
    // the exit does not end the test run.
    EXPECT_EXIT(S_FindName("fill/one too many"), ::testing::ExitedWithCode(1), "S_FindName: out of sfx_t");
}

// [SECTION] channels

class ChannelTest : public SoundTest {
protected:
    // All 32 channels busy: entity 100 + i, channel 1, firstSample 1000 + 10 i.
    void fillChannels() {
        for (int i = 0; i < MAX_CHANNELS; ++i) {
            sndChannel_t &ch = soundChannels[i];
            S_ResetChannel(&ch);
            ch.sfx = &sfxTable[0];
            ch.entityNum = 100 + i;
            ch.entityChannel = 1;
            // Channel 0 is the oldest and age falls with the index, so a case only has to change
            // the channels it is about. Entity numbers start at 100 to stay clear of the listener,
            // entity 0.
            ch.firstSample = 1000 + 10 * i;
        }
    }
    // Picking empties the channel it returns, so this changes the table and each case has to
    // refill it first.
    int pick(int32_t entity, int32_t channel) { return int(S_PickChannel(entity, channel) - soundChannels); }
};

TEST_F(ChannelTest, PickingFollowsOwnerFreeSlotAndAge) {
    struct {
        const char *scenario;
        std::function<void()> arrange;
        int32_t entity, channel;
        int expected;
    } cases[] = {
        {"the same entity and channel is replaced", [] {}, 107, 1, 7},
        {"channel 0 takes a free one", [] { soundChannels[12].sfx = nullptr; }, 107, 0, 12},
        {"all busy: the lowest firstSample", [] { soundChannels[20].firstSample = 5; }, 5, 0, 20},
        {"ties keep the earlier channel",
         [] { soundChannels[20].firstSample = soundChannels[9].firstSample = 5; }, 5, 0, 9},
        {"the listener's playing sound is not kicked for another entity",
         [] {
             // Channel 3 is now the oldest, yet entity 5 may not take it. The next oldest is
             // channel 0 with firstSample 1000, hence the expected 0.
             soundChannels[3].entityNum = 0;  // the listener
             soundChannels[3].firstSample = 1;
         },
         5, 0, 0},
        {"the listener's own sounds may kick each other",
         [] {
             soundChannels[3].entityNum = 0;
             soundChannels[3].firstSample = 1;
         },
         0, 2, 3},
    };
    for (const auto &c : cases) {
        fillChannels();
        c.arrange();
        EXPECT_EQ(pick(c.entity, c.channel), c.expected) << c.scenario;
    }
}

TEST_F(ChannelTest, NegativeEntityChannelIsADropError) {
    EXPECT_EQ(dropText([] { S_PickChannel(5, -1); }), "S_PickChannel: entchannel<0");
}

TEST_F(ChannelTest, StartsCheckEntityAndHandle) {
    const vec3_t at = {0, 0, 0};
    // Each call has one bad argument. Only the default sound exists at this point, so sfxCount is
    // 1 and the message names handle 1.
    const struct {
        std::function<void()> call;
        const char *error;
    } cases[] = {
        {[] { S_StartSound(nullptr, 1024, 0, 0, -1, 0); }, "S_StartSound: bad entitynum 1024"},
        {[] { S_StartSound(nullptr, 5, 0, sfxCount, -1, 0); }, "S_StartSound: handle 1 out of range"},
        {[] { S_StartAmbientSound(nullptr, -1, 100, 0); }, "S_StartAmbientSound: bad entitynum -1"},
        {[&] { S_StartAmbientSound(at, 1, 100, 99); }, "S_StartAmbientSound: handle 99 out of range"},
        {[&] { S_AddLoopingSound(1024, at, at, 100, 0); }, "S_AddLoopingSound: bad entitynum 1024"},
        {[] { S_UpdateEntityPosition(-3, nullptr); }, "S_UpdateEntityPosition: bad entitynum -3"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dropText(c.call), c.error);
    }
    // A bad handle for a local sound is only a warning, unlike the drops above.
    const std::string warned = printed([] { S_StartLocalSound(77, 0); });
    EXPECT_EQ(warned, "^3S_StartLocalSound: handle 77 out of range\n");
}

TEST_F(ChannelTest, ModuleVolumesAreHeldToTheMixerRange) {
    const struct {
        // Only -1 stands for the default of 240. Other values are clamped to 0..255, so -50
        // becomes 0 and 1000 becomes 255.
        int32_t volume, base;
    } cases[] = {{-1, 240}, {100, 100}, {1000, 255}, {-50, 0}};
    for (const auto &c : cases) {
        S_StartSound(nullptr, 9, 1, 0, c.volume, 0);
        EXPECT_EQ(S_PickChannel(9, 1)->baseVolume, 0) << "picking empties the channel";
        // The sound is started again because the pick above has just emptied its channel.
        S_StartSound(nullptr, 9, 1, 0, c.volume, 0);
        const sndChannel_t *ch = nullptr;
        // The channel is found by searching, since asking S_PickChannel would empty it before its
        // volume could be read. A null sfx marks a free channel whose other fields may be stale.
        for (const sndChannel_t &x : soundChannels) {
            if (x.sfx && x.entityNum == 9) {
                ch = &x;
            }
        }
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->baseVolume, c.base) << c.volume;
    }
}

// [SECTION] spatialisation and loops

TEST_F(SoundTest, StereoVolumesFollowDistanceAndSide) {
    // The distance law for radius 0 depends on this value: at 1080 units the 1000 beyond 80 cost
    // 1000 * 0.0006 = 0.6, leaving 240 * 0.4 = 96. Far away the factor would be negative and has
    // to stop at 0.
    Cvar_Set2("s_attenuate", "0.0006", true);
    const struct {
        vec3_t at;
        int32_t radius;
        int32_t left, right;
    } cases[] = {
        {{50, 0, 0}, 400, 120, 120},   // within a quarter of the radius: full, half on each side ahead
        {{100, 0, 0}, 400, 120, 120},  // at the quarter: still full
        {{250, 0, 0}, 400, 60, 60},    // half way to the radius: half
        {{400, 0, 0}, 400, 0, 0},      // silent from the radius on
        {{500, 0, 0}, 400, 0, 0},
        {{0, 50, 0}, 400, 240, 0},     // straight to the left
        {{0, -250, 0}, 400, 0, 120},   // to the right, half way
        {{80, 0, 0}, 0, 120, 120},     // the distance law: full within 80 units
        {{0, 1080, 0}, 0, 96, 0},      // and 40 % at 1080
        {{0, 50000, 0}, 0, 0, 0},      // never below silence
    };
    for (const auto &c : cases) {
        int32_t left = -1;
        int32_t right = -1;
        // With a radius the volume falls in a line from a quarter of it to the whole: at 250 of
        // 400 it is (400 - 250) / 300 = 0.5, so 240 becomes 120, or 60 a side when straight ahead.
        // The tolerance of 1 allows for rounding.
        S_ComputeStereoVolumes(c.at, 240, c.radius, &left, &right);
        EXPECT_NEAR(left, c.left, 1) << c.at[0] << " " << c.at[1] << " radius " << c.radius;
        EXPECT_NEAR(right, c.right, 1) << c.at[0] << " " << c.at[1] << " radius " << c.radius;
    }
}

TEST_F(SoundTest, LoopChannelsServeAmbientLoopsFirstAndStopAt32) {
    const int32_t h = sound("sound/hum", Ramp(100));
    const vec3_t near = {10, 0, 0};
    const vec3_t still = {0, 0, 0};
    S_AddAmbientLoopingSound(near, 200, 0);
    // Together with the ambient loop these make 33 candidates for 32 places, so one entity loop is
    // left out.
    for (int e = 1; e <= 32; ++e) {
        S_AddLoopingSound(e, near, still, 1000, h);
    }
    const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // loopChannels is built here from the loops added so far; until this call the count would not
    // show them.
    S_SetListener(0, still, axis);
    ASSERT_EQ(snd.loopChannelCount, 32);
    EXPECT_EQ(loopChannels[0].sfx, &sfxTable[0]) << "the ambient loop comes first";
    EXPECT_EQ(loopChannels[31].sfx, &sfxTable[h]);
    // Entity loops stay until the next reset; ambient ones go with every reset.
    S_ResetLoopingSounds(0);
    S_SetListener(0, still, axis);
    EXPECT_EQ(snd.loopChannelCount, 0);
}

TEST_F(SoundTest, RealLoopsOutliveAResetUntilStopped) {
    const int32_t h = sound("sound/engine", Ramp(100));
    const vec3_t at = {10, 0, 0};
    const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    S_AddRealLoopingSound(7, at, at, 1000, h);
    S_ResetLoopingSounds(0);
    S_SetListener(0, at, axis);
    EXPECT_EQ(snd.loopChannelCount, 1);
    // The reset above left this loop in place, so stopping it by entity is what removes it.
    S_StopEntityLoop(7);
    S_SetListener(0, at, axis);
    EXPECT_EQ(snd.loopChannelCount, 0);
}

TEST_F(SoundTest, CompressedSoundCannotLoop) {
    const int32_t h = sound("sound/streamed", Ramp(100));
    static uint8_t state[16];
    // Any non-null pointer marks the sound as streamed. The zeroed buffer is never decoded,
    // because the drop comes first.
    sfxTable[h].mp3StartState = reinterpret_cast<mp3StreamState_t *>(state);
    const vec3_t at = {10, 0, 0};
    const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    S_AddLoopingSound(3, at, at, 1000, h);
    // Adding the loop succeeds; the drop comes when S_SetListener builds the loop channels.
    EXPECT_EQ(dropText([&] { S_SetListener(0, at, axis); }),
              "LoopSound_ChannelInit(): Cannot use streamed MP3 files here for random access (sound/streamed)\n");
    // The pointer leads to a static buffer that the sound system does not own, so it is removed
    // before the fixture is torn down.
    sfxTable[h].mp3StartState = nullptr;
}

// [SECTION] the frame

TEST_F(SoundTest, FrameMixesAheadOfTheCursorAndFreesFinishedChannels) {
    const int32_t h = sound("sound/ramp", Ramp(3000, 0, 10));
    S_StartLocalSound(h, 0);
    frameAt(0);
    // The first mix starts 0.05 s (1102 frames) past the cursor, where the
    // sound is placed, and reaches 0.1 s (2205 frames) ahead.
    EXPECT_EQ(snd.paintedTime, 2205);
    EXPECT_EQ(soundChannels[0].firstSample, 1102);
    for (int32_t t : {1102, 1500, 2204}) {
        // The ramp climbs by 10 a sample from 1102, so at 1500 the source value is 398 * 10 =
        // 3980, scaled by volume 240.
        EXPECT_EQ(left(t), ToRing(Mixed((t - 1102) * 10, 240))) << t;
        EXPECT_EQ(right(t), left(t));
    }
    EXPECT_EQ(left(2205), 0) << "nothing painted past the end";
    // The next mix rewrites from its own start on, the sound at the same place.
    frameAt(1000);
    EXPECT_EQ(snd.paintedTime, 3205);
    EXPECT_EQ(left(3000), ToRing(Mixed((3000 - 1102) * 10, 240)));
    // Past its last sample the channel is freed; the ring keeps only what was painted.
    frameAt(4000);
    // The sound ends at 1102 + 3000 = 4102, and this mix reaches 4000 + 2205 = 6205, well past it.
    EXPECT_EQ(soundChannels[0].sfx, nullptr);
}

TEST_F(SoundTest, CursorWrapsIntoOneGrowingSoundTime) {
    frameAt(RING_FRAMES - 100);
    EXPECT_EQ(snd.soundTime, RING_FRAMES - 100);
    frameAt(RING_FRAMES + 50);  // the cursor reads 50: the ring went round once
    // The reading has dropped to 50, but time must not run backwards: one wrap of RING_FRAMES plus
    // 50 gives the total.
    EXPECT_EQ(snd.soundTime, RING_FRAMES + 50);
    EXPECT_EQ(snd.wraps, 1);
}

TEST_F(SoundTest, MutedOrStoppedSystemDoesNothing) {
    const int32_t h = sound("sound/quiet", Ramp(100));
    S_MuteAndStopAll();
    S_StartLocalSound(h, 0);
    const int32_t before = paintings;
    frameAt(0);
    EXPECT_EQ(soundChannels[0].sfx, nullptr);
    // Neither the start nor the frame may have any effect, so the count of paintings stays where
    // it was.
    EXPECT_EQ(paintings, before);
    S_BeginSoundRegistration();
    S_ShutdownSoundSystem();
    EXPECT_EQ(S_RegisterSound("sound/quiet"), 0) << "a stopped system hands out the default";
}

// [SECTION] commands

// Both go to the listener's entity channel 6, so b takes over from a.
TEST_F(SoundTest, PlayStartsEachArgumentInTurn) {
    const int32_t b = sound("b", Ramp(5000));
    sound("a", Ramp(5000));
    // With s_show on, each start prints a line, which is how the order of the two starts can be
    // seen afterwards.
    Cvar_Set2("s_show", "1", true);
    const std::string out = printed([] { Cmd_RunLine("play a b.wav"); });
    Cvar_Set2("s_show", "0", true);
    const size_t startA = out.find(" : a\n");
    const size_t override = out.find("^3...overrides a\n");
    const size_t startB = out.find(" : b\n");
    ASSERT_NE(startA, std::string::npos) << out;
    ASSERT_NE(startB, std::string::npos) << out;
    EXPECT_LT(startA, startB);
    EXPECT_LT(startB, override) << "b's start takes a's channel";
    EXPECT_EQ(soundChannels[0].sfx, &sfxTable[b]);
    EXPECT_EQ(soundChannels[0].entityChannel, 6);
}

TEST_F(SoundTest, RestartRegistersTheCommandsAgainQuietly) {
    S_ShutdownSoundSystem();
    for (const char *name : {"play", "music", "s_list", "s_info", "s_stop"}) {
        EXPECT_FALSE(Cmd_Exists(name)) << name;
    }
    const std::string out = printed([] { S_InitSoundSystem(); });
    for (const char *name : {"play", "music", "s_list", "s_info", "s_stop"}) {
        EXPECT_TRUE(Cmd_Exists(name)) << name;
    }
    // A command left behind by the shutdown would be reported as already defined on this second
    // start.
    EXPECT_EQ(out.find("already"), std::string::npos) << out;
}

TEST_F(SoundTest, SoundRestartReloadsDataAtNextUse) {
    const int32_t h = sound("sound/again", Ramp(100));
    S_RestartSound();
    EXPECT_EQ(sfxTable[h].sampleData, nullptr);
    EXPECT_FALSE(snd.muted);
    // The slot and its handle survive the restart, so handles held elsewhere stay valid while the
    // samples are loaded again.
    EXPECT_EQ(S_RegisterSound("sound/again"), h);
    EXPECT_EQ(sfxTable[h].sampleCount, 100);
}

}  // namespace

namespace {

TEST_F(SoundTest, ListShowsEverySlotAndTheTotals) {
    sound("sound/listed", Ramp(300));
    // A sound that fails to load still takes a slot, which makes three: the default, the listed
    // one and this. The total is 512 + 300 + 0 = 812 samples.
    S_RegisterSound("sound/absent");
    const std::string out = printed([] { Cmd_RunLine("s_list"); });
    char row[128];
    // The media level is asked for at run time because the row prints it and it need not be a
    // fixed number.
    snprintf(row, sizeof row, "    1     300 [16b] y %2d sound/listed\n", RE_RegisterMedia_GetLevel());
    EXPECT_NE(out.find(row), std::string::npos) << out;
    EXPECT_NE(out.find("    0     512 [16b] y "), std::string::npos) << out;
    EXPECT_NE(out.find("Total resident samples: 812  ( not mem usage, see 'meminfo' ).\n"), std::string::npos)
        << "the missing sound was tried too, with no samples: " << out;
    EXPECT_NE(out.find("3 out of 4096 sfx_t slots used\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MB audio data:  ( "), std::string::npos) << out;
}

}  // namespace
