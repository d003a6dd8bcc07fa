// Effect files: every key of a primitive group against the template it
// builds, the value syntax, flag words, nested effect lists and media lists.
#include "tests/effects/fx_fixture.h"

#include <limits>

namespace {

class TemplateTest : public EffectsTest {
protected:
    // The templates of one file (kept registered until the test ends).
    const effectTemplate_t *Build(const std::string &name, const std::string &text) {
        const effectId_t id = Register(name, text);
        // An ASSERT cannot be used here, since those macros return without a value and this
        // function has to return a pointer.
        EXPECT_NE(id, 0);
        return fxScheduler.Effect(id);
    }
};

void ExpectRange(const fxRange_t &r, float min, float max, const char *what) {
    EXPECT_FLOAT_EQ(r.min, min) << what;
    EXPECT_FLOAT_EQ(r.max, max) << what;
}

// The expected values are given axis by axis, min before max, while a file gives the three
// minimums first and then the three maximums. The text "1 2 3 4 5 6" is therefore expected as 1 4
// 2 5 3 6.
void ExpectVector(const fxVectorRange_t &r, std::array<float, 6> v, const char *what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(r.axis[k].min, v[2 * k]) << what << " min " << k;
        EXPECT_FLOAT_EQ(r.axis[k].max, v[2 * k + 1]) << what << " max " << k;
    }
}

TEST_F(TemplateTest, EveryKeyOfEveryKindReachesItsField) {
    // The effects named by the lists have to be on disk before the main file is built, because a
    // list registers its files while it is being read.
    WriteEffect("effects/sub/hit.efx", "decal\n{\n}\n");
    WriteEffect("effects/sub/die.efx", "decal\n{\n}\n");
    WriteEffect("effects/sub/trail.efx", "decal\n{\n}\n");
    WriteEffect("effects/sub/run.efx", "decal\n{\n}\n");
    // The order matters: the check below expects the type number to be the position here plus one.
    // The capitals in some of the names show that the kind is matched without regard to case.
    const char *kinds[] = {"particle", "line", "tail", "cylinder", "emitter", "sound", "decal",
                           "OrientedParticle", "electricity", "fxrunner", "light", "CAMERASHAKE", "flash"};
    // The same body goes into all 13 groups, so the keys are read alike for every kind. It mixes
    // alternative spellings such as parm and parms or flag and flags, and uses height twice, once
    // as a key and once as a group.
    const std::string body =
        "\tname\tSpark\n"
        "\tcount\t2 5\n"
        "\tlife\t100 200\n"
        "\tdelay\t10 20\n"
        "\tcullrange\t500\n"
        "\tbounce\t0.25 0.5\n"
        "\tmin\t-1 -2 -3\n"
        "\tmax\t1 2 3 4 5 6\n"
        "\tangles\t1 2 3 4 5 6\n"
        "\tangleDelta\t7 8 9\n"
        "\tvel\t0 0 100\n"
        "\taccel\t1 2 3 4 5 6\n"
        "\tgravity\t-400\n"
        "\tdensity\t3 4\n"
        "\tvariance\t5\n"
        "\torigin\t1 2 3 4 5 6\n"
        "\torigin2\t9 9 9\n"
        "\tradius\t6 7\n"
        "\theight\t8\n"
        "\twind\t2 3\n"
        "\trotation\t0 360\n"
        "\trotationDelta\t-10 10\n"
        "\tshaders\n\t[\n\t\tgfx/a\n\t\tgfx/b\n\t]\n"
        "\tmodel\tmodels/rock.md3\n"
        "\tsounds\tsound/hit.wav\n"
        "\timpactfx\teffects/sub/hit\n"
        "\tdeathfx\teffects/sub/die\n"
        "\temitfx\teffects/sub/trail\n"
        "\tplayfx\teffects/sub/run\n"
        "\tflags\tuseAlpha depthHack\n"
        "\tspawnFlags\torgOnSphere evenDistribution\n"
        "\tmaterialImpact\tshellsound\n"
        "\trgb\n\t{\n\t\tstart\t0.1 0.2 0.3 0.4 0.5 0.6\n\t\tend\t0 0 1\n\t\tparm\t40\n\t\tflags\tlinear\n\t}\n"
        "\talpha\n\t{\n\t\tstart\t0.5\n\t\tend\t0 0.1\n\t\tparms\t2\n\t\tflag\tlinear wave\n\t}\n"
        "\tsize\n\t{\n\t\tstart\t4 8\n\t\tend\t16\n\t\tparm\t50\n\t\tflags\tnonlinear\n\t}\n"
        "\twidth2\n\t{\n\t\tstart\t2\n\t\tend\t3\n\t\tparm\t1\n\t\tflags\trandom\n\t}\n"
        "\theight\n\t{\n\t\tstart\t10\n\t\tend\t20\n\t\tparm\t30\n\t\tflags\tclamp\n\t}\n";
    std::string text;
    for (const char *kind : kinds) {
        text += std::string(kind) + "\n{\n" + body + "}\n";
    }
    const effectTemplate_t *effect = Build("every", text);
    ASSERT_EQ(effect->primitiveCount, 13);
    const int32_t hit = fxScheduler.FindEffectId("effects/sub/hit");
    ASSERT_NE(hit, 0);
    for (int i = 0; i < 13; ++i) {
        const CPrimitiveTemplate &t = *effect->primitives[i];
        SCOPED_TRACE(kinds[i]);
        // Type numbers start at 1, so particle is 1 and flash is 13.
        EXPECT_EQ(t.type, i + 1);
        EXPECT_STREQ(t.name, "Spark");
        ExpectRange(t.count, 2, 5, "count");
        ExpectRange(t.life, 100, 200, "life");
        ExpectRange(t.delay, 10, 20, "delay");
        // The body gives a cullrange of 500, yet the field reads 0 for all 13 kinds.
        EXPECT_EQ(t.cullRange, 0);
        ExpectRange(t.bounce, 0.25f, 0.5f, "bounce");
        EXPECT_EQ(std::vector<float>(t.boxMin, t.boxMin + 3), (std::vector<float>{-1, -2, -3}));
        // The corners are read with the same syntax as a vector range. Of the six numbers after
        // max the box takes the upper three, 4 5 6; the three after min serve as both ends and
        // give -1 -2 -3.
        EXPECT_EQ(std::vector<float>(t.boxMax, t.boxMax + 3), (std::vector<float>{4, 5, 6}));
        ExpectVector(t.angles, {1, 4, 2, 5, 3, 6}, "angles");
        ExpectVector(t.angleDelta, {7, 7, 8, 8, 9, 9}, "angleDelta");
        ExpectVector(t.velocity, {0, 0, 0, 0, 100, 100}, "velocity");
        ExpectVector(t.acceleration, {1, 4, 2, 5, 3, 6}, "acceleration");
        // A single number fills both ends of a range, so a draw from it gives that number.
        ExpectRange(t.gravity, -400, -400, "gravity");
        ExpectRange(t.density, 3, 4, "density");
        ExpectRange(t.variance, 5, 5, "variance");
        ExpectVector(t.origin, {1, 4, 2, 5, 3, 6}, "origin");
        ExpectVector(t.origin2, {9, 9, 9, 9, 9, 9}, "origin2");
        ExpectRange(t.radius, 6, 7, "radius");
        ExpectRange(t.height, 8, 8, "height");
        ExpectRange(t.wind, 2, 3, "wind");
        ExpectRange(t.rotation, 0, 360, "rotation");
        ExpectRange(t.rotationDelta, -10, 10, "rotationDelta");
        ASSERT_EQ(t.media.size(), 4u);  // two shaders, a model and a sound share the list
        EXPECT_EQ(t.media[0], fxRec.shaders["gfx/a"]);
        EXPECT_EQ(t.media[1], fxRec.shaders["gfx/b"]);
        EXPECT_EQ(t.media[2], fxRec.models["models/rock.md3"]);
        EXPECT_EQ(t.media[3], 0);  // no sound system started: the default sound
        EXPECT_EQ(t.impactEffects, std::vector<int32_t>{hit});
        EXPECT_EQ(t.deathEffects, std::vector<int32_t>{fxScheduler.FindEffectId("effects/sub/die")});
        EXPECT_EQ(t.emitEffects, std::vector<int32_t>{fxScheduler.FindEffectId("effects/sub/trail")});
        EXPECT_EQ(t.playEffects, std::vector<int32_t>{fxScheduler.FindEffectId("effects/sub/run")});
        // Only useAlpha and depthHack stand in the flags line; the other named bits come from keys
        // such as min, max, model and the effect lists. The groups put their own words into
        // separate places: alpha 0x9 (linear 1 + wave 8) unshifted, rgb from bit 4, size from bit
        // 8, length from bit 12 and size2 from bit 16.
        const uint32_t expectedFlags = FX_USE_PHYSICS | FX_USE_BBOX | FX_USE_MODEL | FX_IMPACT_FX | FX_DEATH_FX |
                                       FX_EMIT_FX | FX_USE_ALPHA | FX_DEPTH_HACK | (0x1u << 4) | 0x9u |
                                       (0x4u << 8) | (0x2u << 16) | (0xcu << 12);
        EXPECT_EQ(t.flags, expectedFlags);
        EXPECT_EQ(t.spawnFlags, FX_ORG_ON_SPHERE | FX_EVEN_DISTRIBUTION);
        EXPECT_EQ(t.materialImpact, 1);
        ExpectVector(t.rgbStart, {0.1f, 0.4f, 0.2f, 0.5f, 0.3f, 0.6f}, "rgbStart");
        ExpectVector(t.rgbEnd, {0, 0, 0, 0, 1, 1}, "rgbEnd");
        ExpectRange(t.rgbParm, 40, 40, "rgbParm");
        ExpectRange(t.alphaStart, 0.5f, 0.5f, "alphaStart");
        ExpectRange(t.alphaEnd, 0, 0.1f, "alphaEnd");
        ExpectRange(t.alphaParm, 2, 2, "alphaParm");
        ExpectRange(t.sizeStart, 4, 8, "sizeStart");
        ExpectRange(t.sizeEnd, 16, 16, "sizeEnd");
        ExpectRange(t.sizeParm, 50, 50, "sizeParm");
        // The body spells this group width2, and it fills the same fields as size2.
        ExpectRange(t.size2Start, 2, 2, "size2Start");
        ExpectRange(t.size2End, 3, 3, "size2End");
        ExpectRange(t.size2Parm, 1, 1, "size2Parm");
        // These come from the group called height. The key of the same name went to the field
        // height above and kept its 8.
        ExpectRange(t.lengthStart, 10, 10, "lengthStart");
        ExpectRange(t.lengthEnd, 20, 20, "lengthEnd");
        ExpectRange(t.lengthParm, 30, 30, "lengthParm");
    }
}

TEST_F(TemplateTest, DefaultsHoldForAnEmptyGroup) {
    const CPrimitiveTemplate &t = *Build("defaults", "particle\n{\n}\n")->primitives[0];
    // A group that says nothing still spawns once, without delay and with a life of 1, so these
    // defaults are not simply zero.
    ExpectRange(t.count, 1, 1, "count");
    ExpectRange(t.life, 1, 1, "life");
    ExpectRange(t.delay, 0, 0, "delay");
    ExpectRange(t.density, 10, 10, "density");
    ExpectRange(t.bounce, 0.1f, 0.1f, "bounce");
    ExpectVector(t.rgbStart, {1, 1, 1, 1, 1, 1}, "rgbStart");
    ExpectRange(t.sizeEnd, 1, 1, "sizeEnd");
    EXPECT_EQ(t.flags, 0u);
    EXPECT_EQ(t.soundRadius, -1);
    EXPECT_EQ(t.soundVolume, -1);
}

TEST_F(TemplateTest, RangesAndVectorsReadOnlyWhatTheyUnderstand) {
    struct {
        const char *value;
        bool read;
        float min, max;
    } ranges[] = {
        {"3", true, 3, 3}, {"1 5", true, 1, 5}, {"  -2.5   7", true, -2.5f, 7},
        {"x 4", false, 9, 9}, {"", false, 9, 9}, {"1 2 3", true, 1, 2},
        // Values no effect can use end the reading like text that is no number.
        {"nan", false, 9, 9}, {"inf 4", false, 9, 9}, {"4 -inf", true, 4, 4},
        {"1e39 400", false, 9, 9}, {"10 1e39", true, 10, 10},
    };
    for (const auto &c : ranges) {
        // The range starts at 9 9, a value that none of the readable cases gives, so a refused
        // text can be seen to leave it untouched. If just the first number is usable it fills both
        // ends: "4 -inf" gives 4 4. A third number is ignored.
        fxRange_t r{9, 9};
        EXPECT_EQ(FX_ParseRange(c.value, &r), c.read) << c.value;
        ExpectRange(r, c.min, c.max, c.value);
    }
    // A vector is read whole or not at all. Three numbers set min and max alike and six set them
    // apart, but four or five are refused and leave the old values, even though the first three
    // would have been usable.
    struct {
        const char *value;
        bool read;
        std::array<float, 6> expected;  // x min, x max, y min, ...
    } vectors[] = {
        {"0 0 100", true, {0, 0, 0, 0, 100, 100}},
        {"1 2 3 4 5 6", true, {1, 4, 2, 5, 3, 6}},
        {"1 2 3 4", false, {9, 9, 9, 9, 9, 9}},
        {"1 2 3 4 5", false, {9, 9, 9, 9, 9, 9}},
        {"1 2", false, {9, 9, 9, 9, 9, 9}},
        {"a b c", false, {9, 9, 9, 9, 9, 9}},
    };
    for (const auto &c : vectors) {
        fxVectorRange_t r{{{9, 9}, {9, 9}, {9, 9}}};
        EXPECT_EQ(FX_ParseVectorRange(c.value, &r), c.read) << c.value;
        ExpectVector(r, c.expected, c.value);
    }
    // In a file: a count that starts with no number keeps 1 1; four box numbers are ignored.
    const CPrimitiveTemplate &t =
        *Build("malformed", "decal\n{\n\tcount\tmany\n\tmin\t1 2 3 4\n\tvelocity\t1 2 3 4\n}\n")->primitives[0];
    ExpectRange(t.count, 1, 1, "count");
    EXPECT_EQ(t.boxMin[0], 0.0f);
    EXPECT_EQ(t.flags & FX_USE_BBOX, 0u);
    // The refused four numbers leave the velocity at its default of zero, not at 1 2 3.
    ExpectVector(t.velocity, {0, 0, 0, 0, 0, 0}, "velocity");
}

// Drawn values become whole numbers cut toward zero, held to +-1e9, with NaN
// as 0: a sum or product of finite template values may still overflow.
TEST(EffectNumbers, DrawnValuesBecomeBoundedWholeNumbers) {
    // The bound must be applied before the conversion, since turning a float outside the range of
    // int32_t into an integer is undefined in C++. 3e9 is such a value, as the largest int32_t is
    // 2147483647.
    const struct {
        float value;
        int32_t expected;
    } cases[] = {{2.9f, 2}, {-2.9f, -2}, {0.0f, 0}, {3e9f, 1000000000}, {-3e38f, -1000000000},
                 {std::numeric_limits<float>::infinity(), 1000000000},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(FX_ToInt(c.value), c.expected) << c.value;
    }
}

TEST_F(TemplateTest, RangeDrawsStepThroughTheSharedTable) {
    // The cursor is placed on the last slot so that the next draw has to wrap. The draws are 10 +
    // 0.25 x 10 = 12.5 from slot 1023 and 10 + 0.75 x 10 = 17.5 from slot 0.
    util_randomTable.cursor = 1023;
    util_randomTable.values[1023] = 0.25f;
    util_randomTable.values[0] = 0.75f;
    const fxRange_t r{10, 20};
    EXPECT_FLOAT_EQ(FX_RangeDraw(r), 12.5f);
    EXPECT_FLOAT_EQ(FX_RangeDraw(r), 17.5f);  // the cursor wraps
    // The cursor itself is not set back: it runs on to 1025, and the wrap happens when a slot is
    // picked from it.
    EXPECT_EQ(util_randomTable.cursor, 1025);
    EXPECT_FLOAT_EQ(FX_RangeDraw({3, 3}), 3.0f);
    EXPECT_EQ(util_randomTable.cursor, 1025);  // equal ends draw nothing
}

TEST_F(TemplateTest, FlagWordsSkipWhatTheyDoNotKnow) {
    // An unknown word has a different effect in the two places. In a flags line it is skipped and
    // the words around it count, up to seven words in all. In the alpha group "linear bogus" gives
    // 0, so there the unknown word also cancels the known one.
    struct {
        const char *line;
        uint32_t flags;
        uint32_t spawnFlags;
    } cases[] = {
        {"flags useModel bogus depthHack", FX_USE_MODEL | FX_DEPTH_HACK, 0},
        {"flag PAPERPHYSICS", FX_PLAYER_VIEW, 0},
        {"flags a b c d e f impactKills", FX_IMPACT_KILLS, 0},
        {"flags a b c d e f g impactKills", 0, 0},  // an eighth word is not read
        {"spawnFlags cheapOrgCalc absoluteVel affectedByWind",
         0, FX_CHEAP_ORG_CALC | FX_ABSOLUTE_VEL | FX_AFFECTED_BY_WIND},
        {"alpha\n\t{\n\t\tflags linear wave\n\t}", 0x9, 0},
        {"alpha\n\t{\n\t\tflags linear bogus\n\t}", 0, 0},
        {"rgb\n\t{\n\t\tflags random\n\t}", 0x20, 0},
        {"size2\n\t{\n\t\tflags linear\n\t}", 0x10000, 0},  // the same bit as playerView
        {"length\n\t{\n\t\tflags clamp\n\t}", 0xc000, 0},
    };
    // The number makes a new name for each case. With a repeated name the first case's template
    // would be returned and the later texts would not be read.
    int n = 0;
    for (const auto &c : cases) {
        const CPrimitiveTemplate &t =
            *Build("flags" + std::to_string(n++), std::string("particle\n{\n\t") + c.line + "\n}\n")->primitives[0];
        EXPECT_EQ(t.flags, c.flags) << c.line;
        EXPECT_EQ(t.spawnFlags, c.spawnFlags) << c.line;
    }
}

TEST_F(TemplateTest, HeightIsTheSphereAsAKeyAndTheLengthAsAGroup) {
    const CPrimitiveTemplate &t =
        *Build("height", "cylinder\n{\n\theight 5\n\theight\n\t{\n\t\tstart 7\n\t}\n}\n")->primitives[0];
    // What follows the word decides its meaning: a value sets the range height, an opening brace
    // starts the length group. The group comes second here and leaves the 5 in place.
    ExpectRange(t.height, 5, 5, "height");
    ExpectRange(t.lengthStart, 7, 7, "lengthStart");
}

TEST_F(TemplateTest, AnEffectListStopsAtItsFirstMissingFile) {
    WriteEffect("effects/one.efx", "decal\n{\n}\n");
    WriteEffect("effects/three.efx", "decal\n{\n}\n");
    WriteEffect("effects/four.efx", "decal\n{\n}\n");
    PrintCapture capture;
    const CPrimitiveTemplate &t =
        *Build("impacts", "particle\n{\n\timpactfx\n\t[\n\t\tone\n\t\tnosuchfile\n\t\tthree\n\t]\n"
                          "\tdeathfx\n\t[\n\t\tone\n\t\tfour\n\t]\n}\n")
             ->primitives[0];
    // The file before the missing one stays in the list, so the list is not empty although its
    // reading failed.
    EXPECT_EQ(t.impactEffects, std::vector<int32_t>{fxScheduler.FindEffectId("one")});
    // The flags are set once the whole list has been read, so the single effect that was kept does
    // not switch impact effects or physics on.
    EXPECT_EQ(t.flags & (FX_IMPACT_FX | FX_USE_PHYSICS), 0u);
    // The failure ends that one list and not the group: the deathfx list after it is read in full
    // and sets its flag.
    EXPECT_EQ(t.deathEffects.size(), 2u);
    EXPECT_EQ(t.flags & FX_DEATH_FX, FX_DEATH_FX);
    EXPECT_NE(capture.text().find("FxTemplate: Impact effect file not found.\n"), std::string::npos);
    EXPECT_EQ(fxScheduler.FindEffectId("three"), 0) << "reading stopped at the missing file";
}

TEST_F(TemplateTest, MediaListsKeepFileOrderAndReportEmptyLists) {
    PrintCapture capture;
    const CPrimitiveTemplate &t =
        *Build("media", "particle\n{\n\tshaders\n\t[\n\t\tgfx/z\n\t\tgfx/y\n\t\tgfx/x\n\t]\n\tmodels\n\t[\n\t]\n}\n")
             ->primitives[0];
    EXPECT_EQ(fxRec.shaderOrder, (std::vector<std::string>{"gfx/z", "gfx/y", "gfx/x"}));
    // The recorder numbers shaders from 1 in the order they are registered, so 1 2 3 means that
    // the media list follows the file and is not sorted by name.
    EXPECT_EQ(t.media, (std::vector<int32_t>{1, 2, 3}));
    // An empty models list is reported and adds no media, and it must not mark the particle as one
    // drawn with a model.
    EXPECT_EQ(t.flags & FX_USE_MODEL, 0u);
    EXPECT_NE(capture.text().find("CPrimitiveTemplate::ParseModels called with an empty list!\n"),
              std::string::npos);
}

TEST_F(TemplateTest, UnknownKeysAreReportedAndReadingGoesOn) {
    PrintCapture capture;
    const CPrimitiveTemplate &t = *Build("unknown",
                                         "particle\n{\n\tcolour 1\n\tlife 5\n\tmaterialImpact stone\n"
                                         "\tsparkle\n\t{\n\t}\n"
                                         "\trgb\n\t{\n\t\tmid 1\n\t}\n\talpha\n\t{\n\t\tmid 1\n\t}\n"
                                         "\tsize\n\t{\n\t\tmid 1\n\t}\n\tsize2\n\t{\n\t\tmid 1\n\t}\n"
                                         "\tlength\n\t{\n\t\tmid 1\n\t}\n}\n")
                                       ->primitives[0];
    // The life comes after an unknown key, so the right value shows that reading went on past it.
    // The unknown group sparkle is likewise passed over with its braces, and the groups behind it
    // are still read.
    ExpectRange(t.life, 5, 5, "life");
    EXPECT_EQ(t.materialImpact, 0);
    for (const char *line : {"Unknown key parsing an effect primitive: colour\n",
                             "CPrimitiveTemplate::ParseMaterialImpact -- unknown materialImpact type!\n",
                             "Unknown group key parsing a particle: sparkle\n",
                             "Unknown key parsing an RGB group: mid\n", "Unknown key parsing an Alpha group: mid\n",
                             "Unknown key parsing a Size group: mid\n", "Unknown key parsing a Size2 group: mid\n",
                             "Unknown key parsing a Length group: mid\n"}) {
        EXPECT_NE(capture.text().find(line), std::string::npos) << line;
    }
}

TEST_F(TemplateTest, LongNamesAreCutToTheField) {
    const CPrimitiveTemplate &t =
        *Build("longname", "particle\n{\n\tname " + std::string(100, 'n') + "\n}\n")->primitives[0];
    // Of the 100 letters the first 31 are kept, which leaves room for the terminating zero.
    EXPECT_EQ(std::string(t.name), std::string(31, 'n'));
}

TEST_F(TemplateTest, NestingIsBounded) {
    // A chain of distinct files, each naming the next: reading stops at the depth limit.
    for (int i = 0; i < 40; ++i) {
        // File i names file i + 1 as its death effect, so reading one opens the next from inside
        // it. Forty files are more than the limit lets through, and the end of the chain is not
        // reached.
        WriteEffect("effects/chain" + std::to_string(i) + ".efx",
                    "particle\n{\n\tdeathfx chain" + std::to_string(i + 1) + "\n}\n");
    }
    PrintCapture capture;
    // The limit cuts off the inner files only; the outermost effect still gets an id.
    EXPECT_NE(fxScheduler.RegisterEffectFile("chain0"), 0);
    EXPECT_NE(capture.text().find("nest too deeply"), std::string::npos);
    // Counting from chain0, chain15 is the sixteenth file and is still registered, while chain17
    // is not.
    EXPECT_NE(fxScheduler.FindEffectId("chain15"), 0);
    EXPECT_EQ(fxScheduler.FindEffectId("chain17"), 0);
}

}  // namespace
