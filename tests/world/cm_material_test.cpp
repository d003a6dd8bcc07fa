// Surface materials: which keys each kind of group sets, the defaults of
// missing keys, media registration with its sound variants, the effect wait
// on a fake clock, and the queries' answers for what does not exist.
#include "world/cm_material.h"

#include "tests/world/cm_fixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Every key in every kind of group, each with a value that tells where it came from.
const char kMaterialFile[] = R"(
default
{
    footstep
    {
        sound       sound/default/step
        decal       gfx/default/stepmark
        decalScale  5.0
        effect      default/stepfx
        effectwait  700
        debris      default/stepdebris
        debrisScale 6.0
        duration    111
    }
    ammoTypes
    {
        Bullet
        {
            sound       sound/default/bullet
            decal       gfx/default/hole
            decalScale  2.5
            effect      default/spark
            effectwait  300
            debris      default/chips
            debrisScale 3.5
        }
    }
    explosion
    {
        sound       sound/default/boom
        decal       gfx/default/scorch
        decalScale  4.0
        effect      default/fire
        effectwait  900
        debris      default/rubble
        debrisScale 0.5
    }
}
solidwood
{
    density 0.6
}
SolidMetal
{
    density     7.5
    friction    0.3
    damage      12
    toughness   80
    loudness    2.0
    visibility  0.25
    footstep
    {
        sound       sound/metal/step
        decal       gfx/metal/stepmark
        decalScale  9.0
        effect      metal/stepfx
        effectwait  150
        debris      metal/stepdebris
        debrisScale 8.0
        fadetime    333
    }
    ammoTypes
    {
        BULLET
        {
            sound       sound/metal/bullet
            decal       gfx/metal/hole
            decalScale  1.5
            effect      metal/spark
            effectwait  500
            debrisScale 2.0
        }
        Laser
        {
            effect      metal/burn
        }
    }
    Explosion
    {
        decal       gfx/metal/scorch
        effectwait  250
    }
}
rock
{
    footstep
    {
        duration    250
        latency     40
    }
}
)";

// Records what the media callbacks are asked for. It is global because the callbacks are plain
// functions that receive just a name.
struct mediaLog_t {
    std::vector<std::string> sounds, shaders, effects;
    std::vector<std::string> existing;  // files that exist
    std::map<std::string, int32_t> soundHandles;  // names that register, with their handles
} mediaLog;

// The request is logged before the lookup, so names that fail to register are counted too. An
// unlisted name gives 0, the answer for a sound that does not exist.
int32_t FakeSound(const char *name) {
    mediaLog.sounds.push_back(name);
    const auto found = mediaLog.soundHandles.find(name);
    return found == mediaLog.soundHandles.end() ? 0 : found->second;
}
// Shader handles count up from 101 and effect handles from 201, so a valid handle is never 0 and
// the tests can tell the two kinds apart.
int32_t FakeShader(const char *name) {
    mediaLog.shaders.push_back(name);
    return 100 + int32_t(mediaLog.shaders.size());
}
int32_t FakeEffect(const char *name) {
    mediaLog.effects.push_back(name);
    return 200 + int32_t(mediaLog.effects.size());
}
// Compares the full name with its extension, so a test has to list "sound/metal/step.mp3" and not
// the bare name in the material file.
bool FakeExists(const char *name) {
    for (const std::string &e : mediaLog.existing) {
        if (e == name) {
            return true;
        }
    }
    return false;
}
const cmMaterialMedia_t kFakeMedia = {FakeSound, FakeShader, FakeEffect, FakeExists};

class MaterialTest : public CollisionTest {
protected:
    // The log outlives a single test and has to be emptied, or counts from an earlier test would
    // leak into this one.
    void SetUp() override {
        CollisionTest::SetUp();
        mediaLog = mediaLog_t{};
    }
    void TearDown() override {
        // The materials are freed before the base fixture is taken down, the reverse of the order
        // of setup.
        CM_FreeMaterials();
        CollisionTest::TearDown();
    }
    // Puts the text in place as the game's material file, loads it, and returns what the load
    // printed.
    std::string LoadFile(const std::string &text) {
        PutGameFile(CM_MATERIAL_FILE, text);
        return printed([] { CM_LoadMaterials(); });
    }
    // Looks an event up by its exact name. It uses find so that asking for a missing event does
    // not add an empty one to the map.
    static const materialEvent_t *Event(int32_t material, const char *name) {
        const auto &events = cmMaterials[material].events;
        const auto found = events.find(name);
        return found == events.end() ? nullptr : found->second;
    }
    // These are positions in the loader's own material table, so they must change with it.
    static constexpr int32_t SOLIDWOOD = 1, SOLIDMETAL = 3, ROCK = 23, GLASS = 10;
};

TEST_F(MaterialTest, EachGroupKindReadsItsOwnKeys) {
    LoadFile(kMaterialFile);

    // solidwood has a group of its own with no events: it gets the default's, read by the default's rows.
    const materialEvent_t *step = Event(SOLIDWOOD, "footstep");
    ASSERT_NE(step, nullptr);
    EXPECT_STREQ(step->soundName, "sound/default/step");
    EXPECT_STREQ(step->decalName, "gfx/default/stepmark");
    EXPECT_STREQ(step->effectName, "default/stepfx");
    EXPECT_EQ(step->decalScale, 1.0f) << "a default footstep reads no decal scale";
    EXPECT_EQ(step->effectWait, 0.0f) << "nor a wait";
    EXPECT_STREQ(step->debrisName, "") << "nor debris";
    EXPECT_EQ(step->debrisScale, 1.0f);
    // The footstep times belong to the material, not to the event, yet a material without a
    // footstep group still takes them from the default.
    EXPECT_EQ(cmMaterials[SOLIDWOOD].footstepDuration, 111) << "the default footstep sets the duration";

    ASSERT_EQ(Event(SOLIDWOOD, "Bullet"), nullptr) << "ammunition events are kept under lower-case names";
    const materialEvent_t *bullet = Event(SOLIDWOOD, "bullet");
    ASSERT_NE(bullet, nullptr);
    EXPECT_STREQ(bullet->soundName, "sound/default/bullet");
    EXPECT_STREQ(bullet->decalName, "gfx/default/hole");
    EXPECT_STREQ(bullet->effectName, "default/spark");
    EXPECT_STREQ(bullet->debrisName, "default/chips");
    // The file gives 2.5, 3.5 and 300 here. A default ammunition entry reads just its four names,
    // so scales and wait keep their plain values of 1 and 0.
    EXPECT_EQ(bullet->decalScale, 1.0f);
    EXPECT_EQ(bullet->debrisScale, 1.0f);
    EXPECT_EQ(bullet->effectWait, 0.0f);

    const materialEvent_t *boom = Event(SOLIDWOOD, "explosion");
    ASSERT_NE(boom, nullptr);
    EXPECT_STREQ(boom->soundName, "sound/default/boom");
    // The default's explosion does read its scales and debris, unlike its footstep and ammunition
    // entries.
    EXPECT_EQ(boom->decalScale, 4.0f);
    EXPECT_STREQ(boom->debrisName, "default/rubble");
    EXPECT_EQ(boom->debrisScale, 0.5f);
    EXPECT_EQ(boom->effectWait, 0.0f) << "the default's other events read no wait";
    EXPECT_FLOAT_EQ(cmMaterials[SOLIDWOOD].density, 0.6f);

    // SolidMetal's own groups: the footstep reads the wait but no scales or debris.
    step = Event(SOLIDMETAL, "footstep");
    ASSERT_NE(step, nullptr);
    EXPECT_STREQ(step->soundName, "sound/metal/step");
    EXPECT_STREQ(step->effectName, "metal/stepfx");
    EXPECT_EQ(step->effectWait, 150.0f);
    EXPECT_EQ(step->decalScale, 1.0f);
    EXPECT_STREQ(step->debrisName, "");
    EXPECT_EQ(cmMaterials[SOLIDMETAL].footstepFadeTime, 333);
    // Once a material has its own footstep group, a missing duration becomes 10000 and is not
    // filled in from the default's 111.
    EXPECT_EQ(cmMaterials[SOLIDMETAL].footstepDuration, 10000) << "a footstep group without a duration";
    EXPECT_EQ(cmMaterials[SOLIDMETAL].footstepLatency, 0);

    // Its own ammunition entry reads every key; one it lacks is emptied, not kept from the default.
    bullet = Event(SOLIDMETAL, "bullet");
    ASSERT_NE(bullet, nullptr);
    EXPECT_STREQ(bullet->soundName, "sound/metal/bullet");
    EXPECT_EQ(bullet->decalScale, 1.5f);
    EXPECT_EQ(bullet->effectWait, 500.0f);
    EXPECT_STREQ(bullet->debrisName, "");
    // The scale is read even though the entry names no debris; the keys do not depend on each
    // other.
    EXPECT_EQ(bullet->debrisScale, 2.0f);
    // The default has no such entry, so a material can add ammunition events of its own. Laser is
    // found under its lower-case name.
    const materialEvent_t *laser = Event(SOLIDMETAL, "laser");
    ASSERT_NE(laser, nullptr);
    EXPECT_STREQ(laser->effectName, "metal/burn");
    EXPECT_STREQ(laser->soundName, "");

    // The file spells this group Explosion, but the event is stored as "explosion".
    boom = Event(SOLIDMETAL, "explosion");
    ASSERT_NE(boom, nullptr);
    EXPECT_STREQ(boom->decalName, "gfx/metal/scorch");
    EXPECT_STREQ(boom->soundName, "") << "the material's own group sets every key";
    EXPECT_EQ(boom->decalScale, 1.0f);
    EXPECT_EQ(boom->effectWait, 250.0f);

    const materialProperties_t &metal = cmMaterials[SOLIDMETAL];
    EXPECT_FLOAT_EQ(metal.density, 7.5f);
    EXPECT_FLOAT_EQ(metal.friction, 0.3f);
    EXPECT_EQ(metal.damage, 12);
    EXPECT_EQ(metal.toughness, 80);
    EXPECT_FLOAT_EQ(metal.loudness, 2.0f);
    EXPECT_FLOAT_EQ(metal.visibility, 0.25f);

    // Rock's footstep sets duration and latency but no fade time, which then becomes 1000. With no
    // friction key its friction is 1.
    EXPECT_EQ(cmMaterials[ROCK].footstepDuration, 250);
    EXPECT_EQ(cmMaterials[ROCK].footstepLatency, 40);
    EXPECT_EQ(cmMaterials[ROCK].footstepFadeTime, 1000);
    EXPECT_FLOAT_EQ(cmMaterials[ROCK].friction, 1.0f);
}

TEST_F(MaterialTest, MaterialsWithoutAGroupWarnAndKeepNoEvents) {
    const std::string out = LoadFile(kMaterialFile);
    // Position 0 means the heading is the first thing the load prints.
    EXPECT_EQ(out.find("----------- Loading MATERIALS ------------\n"), 0u) << out;
    EXPECT_NE(out.find("Warning: No properties for material glass\n"), std::string::npos);
    EXPECT_EQ(out.find("Warning: No properties for material solidmetal\n"), std::string::npos)
        << "group names are found in any case";
    // The three are solidwood, SolidMetal and rock; the default group is left out of the count.
    EXPECT_NE(out.find("3 material definitions loaded.\n------------------------------------------\n"),
              std::string::npos)
        << "the count is of the materials the file describes: " << out;
    EXPECT_TRUE(cmMaterials[GLASS].events.empty()) << "the default's events go only to described materials";
    // A material without events answers like an unknown event: scale 1 and sound 0.
    EXPECT_EQ(CM_MaterialEventDecalScale("footstep", GLASS), 1.0f);
    EXPECT_EQ(CM_MaterialEventSound("footstep", GLASS), 0);
}

TEST_F(MaterialTest, AMissingFilePrintsItsLineAndChangesNothing) {
    LoadFile(kMaterialFile);
    const float density = cmMaterials[SOLIDMETAL].density;
    // The pointer is kept, not just the values, to show that the failed load left the stored event
    // itself in place.
    const materialEvent_t *before = Event(SOLIDMETAL, "laser");
    PutGameFile(CM_MATERIAL_FILE, "");  // an empty file reads as none
    const std::string out = printed([] { CM_LoadMaterials(); });
    // The whole output is compared, so neither warnings nor a count may follow the line about the
    // file.
    EXPECT_EQ(out, "----------- Loading MATERIALS ------------\nCould not open ext_data/generic.material\n");
    EXPECT_EQ(Event(SOLIDMETAL, "laser"), before);
    EXPECT_EQ(cmMaterials[SOLIDMETAL].density, density);
}

TEST_F(MaterialTest, MediaRegistrationAndSoundVariants) {
    LoadFile(kMaterialFile);
    // metal's step exists as a file; its bullet has only the two numbered variants.
    mediaLog.existing = {"sound/metal/step.mp3"};
    mediaLog.soundHandles = {{"sound/metal/step", 7}, {"sound/metal/bullet0", 21}, {"sound/metal/bullet1", 22},
                             {"sound/default/boom0", 31}};
    // Registration works on the names stored by the load, so the material file has to be read
    // first.
    CM_RegisterMaterialMedia(kFakeMedia);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CM_MaterialEventSound("footstep", SOLIDMETAL), 7) << "one sound plays every time";
    }
    // With both variants registered, successive queries switch between handles 22 and 21.
    const int32_t expected[] = {22, 21, 22, 21};
    for (int32_t want : expected) {
        EXPECT_EQ(CM_MaterialEventSound("bullet", SOLIDMETAL), want) << "the variants alternate, 1 first";
    }
    // boom1 is not among the names that register and gives 0, so the alternation must not hand it
    // out.
    EXPECT_EQ(CM_MaterialEventSound("explosion", SOLIDWOOD), 31) << "a lone variant 0 plays every time";
    EXPECT_EQ(CM_MaterialEventSound("explosion", SOLIDWOOD), 31);

    // Names without a file were tried as variants only; a set decal, effect and debris were registered.
    const auto count = [](const std::vector<std::string> &list, const std::string &name) {
        return std::count(list.begin(), list.end(), name);
    };
    EXPECT_EQ(count(mediaLog.sounds, "sound/metal/step"), 1);
    // A name that exists as a file is registered as it stands, and its numbered variants are not
    // tried.
    EXPECT_EQ(count(mediaLog.sounds, "sound/metal/step0"), 0);
    EXPECT_EQ(count(mediaLog.sounds, "sound/metal/bullet"), 0);
    EXPECT_EQ(count(mediaLog.sounds, "sound/metal/bullet1"), 1);
    EXPECT_EQ(count(mediaLog.sounds, "0"), 0) << "an event without a sound registers none";
    EXPECT_EQ(count(mediaLog.shaders, "gfx/metal/hole"), 1);
    EXPECT_EQ(count(mediaLog.effects, "metal/burn"), 1);
    // Rock has no ammunition group and so gets the default's bullet, as solidwood does.
    // SolidMetal's own bullet names no debris. Each material registers its events separately,
    // which makes two requests for one name.
    EXPECT_EQ(count(mediaLog.effects, "default/chips"), 2) << "solidwood's and rock's default bullet";

    EXPECT_GT(CM_MaterialEventDecal("bullet", SOLIDMETAL), 100);
    EXPECT_EQ(CM_MaterialEventDecalScale("bullet", SOLIDMETAL), 1.5f);
    // Debris goes through the effect callback, so its handle is above 200.
    EXPECT_GT(CM_MaterialEventDebris("bullet", SOLIDWOOD), 200);
    EXPECT_EQ(CM_MaterialEventDebrisScale("bullet", SOLIDMETAL), 2.0f);
    EXPECT_EQ(CM_MaterialEventDebris("bullet", SOLIDMETAL), 0) << "no debris named";
}

TEST_F(MaterialTest, EffectWaitIsHonouredOnTheClock) {
    LoadFile(kMaterialFile);
    CM_RegisterMaterialMedia(kFakeMedia);
    // The last argument is the current time in milliseconds. The first query answers and starts
    // the event's wait of 500.
    const int32_t id = CM_MaterialEventEffect("bullet", SOLIDMETAL, 1000);
    ASSERT_GT(id, 0);
    EXPECT_EQ(CM_MaterialEventEffect("bullet", SOLIDMETAL, 1100), 0) << "100 ms later: still waiting";
    EXPECT_EQ(CM_MaterialEventEffect("bullet", SOLIDMETAL, 1499), 0);
    // The wait ends exactly at 500, since 1500 - 1000 = 500, while 499 was too early. The refused
    // queries in between did not extend it. This answer starts a new wait, so 1600 is refused
    // again.
    EXPECT_EQ(CM_MaterialEventEffect("bullet", SOLIDMETAL, 1500), id) << "500 ms after the first";
    EXPECT_EQ(CM_MaterialEventEffect("bullet", SOLIDMETAL, 1600), 0);
    CM_ResetMaterialTimers();
    EXPECT_EQ(CM_MaterialEventEffect("bullet", SOLIDMETAL, 1600), id) << "the reset clears the wait";
    // Without a wait every query answers.
    const int32_t burn = CM_MaterialEventEffect("laser", SOLIDMETAL, 5);
    EXPECT_GT(burn, 0);
    EXPECT_EQ(CM_MaterialEventEffect("laser", SOLIDMETAL, 5), burn);
}

TEST_F(MaterialTest, QueriesForWhatDoesNotExistGiveTheMissingValues) {
    LoadFile(kMaterialFile);
    mediaLog.soundHandles = {{"sound/metal/bullet0", 21}, {"sound/metal/bullet1", 22}};
    CM_RegisterMaterialMedia(kFakeMedia);
    // The material numbers run from 0 to 31, so -1 and 32 are the first ones outside. "Bullet"
    // finds nothing because ammunition events are stored in lower case. Handles answer 0 and
    // scales 1, so a caller can multiply by the scale without a check.
    struct {
        const char *event;
        int32_t material;
    } cases[] = {
        {"Bullet", SOLIDMETAL},  // names are compared as given
        {"nothing", SOLIDMETAL}, {"bullet", -1}, {"bullet", 32}, {"bullet", 1 << 30}, {nullptr, SOLIDMETAL},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.event ? c.event : "(null)") + " of " + std::to_string(c.material);
        EXPECT_EQ(CM_MaterialEventSound(c.event, c.material), 0) << what;
        EXPECT_EQ(CM_MaterialEventDecal(c.event, c.material), 0) << what;
        EXPECT_EQ(CM_MaterialEventDecalScale(c.event, c.material), 1.0f) << what;
        // Media is registered and the time is far beyond the waits in the file, so a 0 here means
        // a missing event and not a running wait.
        EXPECT_EQ(CM_MaterialEventEffect(c.event, c.material, 100000), 0) << what;
        EXPECT_EQ(CM_MaterialEventDebris(c.event, c.material), 0) << what;
        EXPECT_EQ(CM_MaterialEventDebrisScale(c.event, c.material), 1.0f) << what;
    }
}

TEST_F(MaterialTest, LongNamesAreCutAndDefaultlessFilesStillApply) {
    const std::string longName(100, 'n');
    LoadFile("rock\n{\n    footstep\n    {\n        sound " + longName + "\n    }\n}\n");
    const materialEvent_t *step = Event(ROCK, "footstep");
    ASSERT_NE(step, nullptr);
    // 63 characters of the 100 are kept; a longer name is cut and does not cause the load to fail.
    EXPECT_EQ(std::string(step->soundName), longName.substr(0, 63));
    // With no default group there is nothing to fill in, so rock has just the footstep from its
    // own group.
    EXPECT_EQ(cmMaterials[ROCK].events.size(), 1u);
}

TEST_F(MaterialTest, MainMapLoadReadsAndClearFreesTheMaterials) {
    // The test never calls CM_LoadMaterials itself; loading a main map has to do it.
    PutGameFile(CM_MATERIAL_FILE, kMaterialFile);
    const std::string out = printed([] { Load(MapWrite(OneShader())); });
    EXPECT_NE(out.find("3 material definitions loaded."), std::string::npos) << out;
    EXPECT_NE(Event(SOLIDMETAL, "laser"), nullptr);
    CM_ClearAllMaps();
    EXPECT_TRUE(cmMaterials[SOLIDMETAL].events.empty());
}

// Needs no fixture, because names and numbers come from a fixed table and not from the material
// file.
TEST(MaterialNamesTest, NamesAndNumbersAgree) {
    EXPECT_STREQ(CM_MaterialName(0), "none");
    EXPECT_STREQ(CM_MaterialName(31), "computer");
    EXPECT_EQ(CM_MaterialName(32), nullptr);
    EXPECT_EQ(CM_MaterialName(-1), nullptr);
    // Goes from number to name and back, which would fail if two materials shared a name.
    for (int32_t m = 0; m < CM_MATERIAL_COUNT; ++m) {
        EXPECT_EQ(CM_MaterialForName(CM_MaterialName(m)), m);
    }
    // Lookup by name ignores case, and an unknown name gives -1, since 0 is the valid material
    // "none".
    EXPECT_EQ(CM_MaterialForName("ShatterGlass"), 29);
    EXPECT_EQ(CM_MaterialForName("plasma"), -1);
}

}  // namespace
