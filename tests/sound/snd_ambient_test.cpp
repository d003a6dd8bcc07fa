// Ambient sets: "sound/sound.txt" parsing, precaching, general sets'
// cross-fade and local sets' distance fade, heard as ambient loop entries.
#include "tests/sound/sound_fixture.h"
#include "tests/support/run_program.h"

namespace {

// Writes a small sound/sound.txt, parses it and reads back which loops the ambient code asks for.
// The fixture makes the wave files and installs testNow as the client clock; it is a global
// because a lambda without captures has to read it. parse() names the wanted sets before the file
// is read, then AS_ChangeAmbientSet or AS_UpdateLocalSet is called for a moment in time and
// loops() lists the result. S_ResetLoopingSounds has to come before each such step, or the loops
// of the step before would still be listed.
int32_t testNow;

class AmbientTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        // A start well above zero lets tests subtract up to 31000 ms without going negative.
        testNow = 100000;
        S_SetClientClocks({[] { return testNow; }, [] { return 0; }});
        for (const char *name : {"sound/amb/hum.wav", "sound/amb/wind.wav", "sound/birds/a.wav", "sound/birds/b.wav"}) {
            file(name, wavfile::Make(22050, 16, 1, Ramp(200)));
        }
    }
    void TearDown() override {
        // The clocks are taken out before the base class shuts down, the reverse of the order in
        // SetUp.
        S_SetClientClocks({});
        SoundTest::TearDown();
    }
    // Writes sound/sound.txt from lines (CR LF ends), precaches the names, parses.
    std::string parse(const std::vector<std::string> &lines, const std::vector<std::string> &precache) {
        std::string text;
        for (const std::string &l : lines) {
            text += l + "\r\n";
        }
        file("sound/sound.txt", text);
        // Names have to be queued before AS_ParseFile runs, because a set that nobody asked for by
        // then is passed over.
        for (const std::string &name : precache) {
            AS_AddSetToPrecache(name.c_str());
        }
        return printed([] { AS_ParseFile(); });
    }
    // The ambient loops of this frame: (sound name, volume).
    std::vector<std::pair<std::string, int>> loops() const {
        std::vector<std::pair<std::string, int>> out;
        for (int i = 0; i < snd.ambientCount; ++i) {
            out.emplace_back(ambientLoops[i].sfx->name, ambientLoops[i].volume);
        }
        return out;
    }
};

using Loops = std::vector<std::pair<std::string, int>>;

TEST_F(AmbientTest, OnlyPrecachedSetsAreMade) {
    const std::string out = parse({"type ambientSet", "localSet Cave1", "subWaves birds a b", "localSet Cave2",
                                   "subWaves birds a", "bmodelSet door", "subWaves birds b"},
                                  {"cave1", "nowhere"});
    // The count covers the sets found in the file (Cave1, Cave2 and door), although only cave1 is
    // kept.
    EXPECT_NE(out.find("AS_ParseFile: Parsed 3 ambient set(s)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("^4AS_ParseSets: Unable to find/register ambient soundset \"nowhere\"\n"), std::string::npos);
    // Index 1 is the second and last sub-wave, b. The handle has to be above 0 because 0 is the
    // default sound.
    EXPECT_GT(AS_GetSetSubwave("CAVE1", 1), 0) << "names are kept in lower case";
    EXPECT_EQ(AS_GetSetSubwave("cave1", 2), -1) << "an index equal to the count";
    EXPECT_EQ(AS_GetSetSubwave("cave2", 0), -1) << "not precached";
    EXPECT_EQ(AS_GetSetSubwave("door", 0), -1);
}

TEST_F(AmbientTest, KeywordsAreCheckedAndCorrected) {
    const std::string out =
        parse({"type ambientSet", "localSet many", "timeBetweenWaves 30 5", "volRange 200 100",
               "subWaves birds a b a b a b a b a", "localSet odd", "radius 10", "amsdir somewhere", "subWaves birds a",
               "generalSet gen", "radius 50"},
              {"many", "odd", "gen"});
    EXPECT_NE(out.find("Corrected swapped start / end times in a \"timeBetweenWaves\" keyword"), std::string::npos);
    EXPECT_NE(out.find("Corrected swapped min / max range in a \"volRange\" keyword"), std::string::npos);
    EXPECT_EQ(CountOf(out, "Too many subwaves on set \"many\""), 1u) << out;
    // Nine sub-waves are listed and eight are kept, so index 7 is the last one. The ninth is
    // dropped with a single warning.
    EXPECT_GT(AS_GetSetSubwave("many", 7), 0);
    EXPECT_EQ(AS_GetSetSubwave("many", 8), -1);
    EXPECT_NE(out.find("^3WARNING: Unknown ambient set keyword \"amsdir\"\n"), std::string::npos) << out;
    EXPECT_EQ(AS_GetSetSubwave("odd", 0), -1) << "the set ended at the unknown keyword";
    EXPECT_NE(out.find("^3WARNING: Unknown ambient set keyword \"radius\"\n"), std::string::npos)
        << "general sets have no radius";
    // 5..30 s between sub-waves: none after 4 s, one after 31 s.
    const vec3_t here = {0, 0, 0};
    EXPECT_EQ(AS_UpdateLocalSet("many", here, here, 1, testNow - 4000), testNow - 4000);
    // Both ages lie outside the corrected range, so the outcome does not depend on the interval
    // picked. The return value is the time of the last sub-wave: handed back unchanged when none
    // is due, and testNow when one was started.
    EXPECT_EQ(AS_UpdateLocalSet("many", here, here, 1, testNow - 31000), testNow);
}

TEST_F(AmbientTest, MissingSoundsAndBadHeadersAreReported) {
    std::string out = parse({"localSet x", "loopedWave amb/missing"}, {"x"});
    EXPECT_NE(out.find("^3WARNING: Unable to load ambient sound \"sound/amb/missing.wav\"\n"), std::string::npos)
        << out;
    const std::string name(80, 'n');
    out = parse({"localSet y", "subWaves birds " + name}, {"y"});
    EXPECT_NE(out.find("exceeds MAX_QPATH"), std::string::npos) << "an over-long built name is a warning: " << out;
    // This text is written directly because nothing needs to be precached: the bad type stops the
    // parser at the header. The files above have no type line at all and are still read.
    file("sound/sound.txt", "type soundSet\r\nlocalSet x\r\n");
    EXPECT_EQ(dropText([] { AS_ParseFile(); }), "AS_ParseHeader: Set type \"soundSet\" is not a valid set type!\n");
}

TEST_F(AmbientTest, GeneralSetsCrossFadeOverASecond) {
    parse({"generalSet a", "loopedWave amb/hum", "timeBetweenWaves 0 0", "generalSet b", "loopedWave amb/wind",
           "timeBetweenWaves 0 0"},
          {"a", "b"});
    const vec3_t here = {0, 0, 0};
    // Sets the clock, clears the previous frame's loops and asks for a set. The first request for
    // a new name starts its fade, so the steps must run in order of time.
    auto frame = [&](const char *set, int32_t at) {
        testNow = at;
        S_ResetLoopingSounds(0);
        AS_ChangeAmbientSet(set, here);
        return loops();
    };
    EXPECT_EQ(frame("a", 0), Loops{}) << "a fades in from silence";
    EXPECT_EQ(frame("a", 500), (Loops{{"sound/amb/hum", 127}}));
    EXPECT_EQ(frame("a", 1000), (Loops{{"sound/amb/hum", 255}}));
    EXPECT_EQ(frame("b", 2000), (Loops{{"sound/amb/hum", 255}}));
    // Halfway through, 500 / 1000 * 255 is 127.5, cut to 127. The old set gets the rest, 255 - 127
    // = 128, and is listed after the new one.
    EXPECT_EQ(frame("b", 2500), (Loops{{"sound/amb/wind", 127}, {"sound/amb/hum", 128}}));
    EXPECT_EQ(frame("b", 3000), (Loops{{"sound/amb/wind", 255}}));
    EXPECT_EQ(frame("b", 3100), (Loops{{"sound/amb/wind", 255}})) << "a is no longer played";
}

TEST_F(AmbientTest, LocalSetsFadeTowardsTheirRadius) {
    parse({"localSet well", "loopedWave amb/hum", "radius 400", "timeBetweenWaves 100 100", "localSet flat",
           "loopedWave amb/hum", "radius 0"},
          {"well", "flat"});
    const vec3_t listener = {0, 0, 0};
    const struct {
        const char *set;
        float distance;
        Loops heard;
    } cases[] = {
        {"well", 150, {{"sound/amb/hum", 255}}},
        {"well", 300, {{"sound/amb/hum", 127}}},
        {"well", 400, {}},
        {"well", 900, {}},
        {"flat", 0, {}},  // no radius: nothing to hear rather than a division by zero
    };
    // The volumes fit a fade that starts at half the radius: at 300 of 400 it is (400 - 300) / 200
    // * 255 = 127.5, cut to 127. A set with no volume left adds no entry, so the list is empty
    // from 400 on.
    for (const auto &c : cases) {
        S_ResetLoopingSounds(0);
        const vec3_t at = {c.distance, 0, 0};
        // Passing testNow as the last sub-wave time means that none is due, which leaves the loop
        // as the only thing to look at.
        AS_UpdateLocalSet(c.set, listener, at, 1, testNow);
        EXPECT_EQ(loops(), c.heard) << c.set << " at " << c.distance;
    }
}

}  // namespace
