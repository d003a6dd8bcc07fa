/*
 * Exercises the console variable table through direct calls and through command lines run by the
 * console, comparing texts, flags, counters and printed output. The tests share one process-wide
 * table, so a cvar made by one test can still be there for the next; that is why the names are
 * mostly distinct and carry a "cvt_" prefix. The usual path is to register a cvar, start capturing
 * prints, change the cvar as user or by force, then read back both the cvar and the captured text.
 * Published flag bits gather in the global cvarChangedFlags, which has to be cleared before a
 * check that depends on a fresh bit.
 */
#include "core/cvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common_local.h"
#include "core/print.h"
#include "tests/support/console_capture.h"

namespace {

// Fixture that gives each test the same starting point for the shared globals: no published flag
// bits, cheats on and developer output off. The cvars themselves are not removed between tests.
class CvarTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        cvarChangedFlags = 0;
    }
    void TearDown() override {
        // Several tests end with cheats off. Without this reset, a later test that sets a cheat
        // cvar as user would be refused.
        Cvar_SetForced("sv_cheats", "1");
        if (Cvar_Find("developer")) {
            Cvar_SetForced("developer", "0");
        }
    }
    static void Run(const char *line) { Cmd_RunLine(line); }
    static void Developer(bool on) {
        // Registering first makes sure the cvar exists with default "0", whichever test runs
        // first; if it is already there, the call changes nothing that matters here.
        Cvar_Get("developer", "0", 0);
        Cvar_SetForced("developer", on ? "1" : "0");
    }
};

TEST_F(CvarTest, RegistrationAdoptsAUserCreatedCvar) {
    Run("set cvt_mode 3");
    // Created in lower case and looked up in upper case: name lookup ignores case.
    consoleVar_t *var = Cvar_Find("CVT_MODE");
    ASSERT_NE(var, nullptr);
    EXPECT_TRUE(var->flags & CVAR_USER_CREATED);
    EXPECT_EQ(cvarChangedFlags & CVAR_ARCHIVE, 0) << "creating a cvar publishes nothing";

    // Registration keeps the user's text "3" and takes only the default "4" from the code. The
    // same object is returned, it loses the user-created mark, and gaining CVAR_ARCHIVE publishes
    // that bit.
    consoleVar_t *registered = Cvar_Get("cvt_mode", "4", CVAR_ARCHIVE);
    EXPECT_EQ(registered, var);
    EXPECT_STREQ(var->text, "3");
    EXPECT_STREQ(var->defaultText, "4");
    EXPECT_EQ(var->integer, 3);
    EXPECT_FALSE(var->flags & CVAR_USER_CREATED);
    EXPECT_TRUE(var->flags & CVAR_ARCHIVE);
    EXPECT_TRUE(cvarChangedFlags & CVAR_ARCHIVE);
}

TEST_F(CvarTest, NewCvarCarriesItsDefaultAndCounters) {
    consoleVar_t *var = Cvar_Get("cvt_new", "2.75", CVAR_TEMP);
    EXPECT_STREQ(var->text, "2.75");
    EXPECT_FLOAT_EQ(var->value, 2.75f);
    // The integer form drops the fraction: 2.75 gives 2, not 3.
    EXPECT_EQ(var->integer, 2);
    EXPECT_EQ(var->modificationCount, 1);
    EXPECT_EQ(var->modified, 1);
    EXPECT_EQ(var->latched, nullptr);
    EXPECT_EQ(Cvar_Get("cvt_new", "2.75", 0), var);
    // Reading a name that was never registered is not an error; it yields zero or an empty text.
    EXPECT_EQ(Cvar_ValueOf("cvt_absent"), 0.0f);
    EXPECT_EQ(Cvar_IntOf("cvt_absent"), 0);
    EXPECT_STREQ(Cvar_TextOf("cvt_absent"), "");
    // Three bytes hold two characters and the terminator, so "2.75" is cut to "2.".
    char buffer[3];
    Cvar_CopyTextOf("cvt_new", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "2.");
    // The buffer still holds "2." here, so this shows that a missing cvar overwrites it with an
    // empty text.
    Cvar_CopyTextOf("cvt_absent", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
}

TEST_F(CvarTest, DifferentSecondDefaultWarnsDevelopers) {
    Cvar_Get("cvt_twice", "a", 0);
    // Developer output goes on after the first registration, and capturing starts after that, so
    // the captured text comes from the second registration alone.
    Developer(true);
    PrintCapture capture;
    Cvar_Get("cvt_twice", "b", 0);
    EXPECT_EQ(capture.take(), "Warning: cvar \"cvt_twice\" given initial values: \"a\" and \"b\"\n");
    // An empty default counts as no opinion and gives no warning, even though it differs from "a".
    Cvar_Get("cvt_twice", "", 0);
    EXPECT_EQ(capture.take(), "");
}

TEST_F(CvarTest, InvalidNamesBecomeBadname) {
    PrintCapture capture;
    consoleVar_t *var = Cvar_Get("bad;name", "1", 0);
    EXPECT_STREQ(var->name, "BADNAME");
    EXPECT_EQ(capture.take(), "invalid cvar name string: bad;name\n");
    // Setting goes through the same name check as registration, so the value lands on the shared
    // "BADNAME" cvar, while a lookup by the invalid name finds nothing.
    Cvar_SetForced("x\"y", "2");
    EXPECT_STREQ(Cvar_TextOf("BADNAME"), "2");
    EXPECT_EQ(Cvar_Find("x\"y"), nullptr);
    // A name that would end or split a line of "dozive.cfg".
    for (const char *name : {"line\nend", "car\rriage", "tab\tbed", "del\x7f", "back\\slash"}) {
        EXPECT_STREQ(Cvar_Get(name, "1", CVAR_ARCHIVE)->name, "BADNAME") << name;
        EXPECT_EQ(Cvar_Find(name), nullptr) << name;
    }
    capture.take();
}

TEST_F(CvarTest, NullParameterAndFullTableAreFatal) {
    // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test run and
    // the cvars added by the fill loop below never reach this process's table.
    EXPECT_EXIT(Cvar_Get(nullptr, "1", 0), ::testing::ExitedWithCode(1), "Cvar_Get: NULL parameter");
    EXPECT_EXIT(Cvar_Get("cvt_x", nullptr, 0), ::testing::ExitedWithCode(1), "NULL parameter");
    EXPECT_EXIT(
        {
            for (int i = 0; i <= CVAR_MAX; ++i) {
                // The loop makes CVAR_MAX + 1 distinct names, one more than the table can hold
                // even if it were empty at the start.
                Cvar_Get(("cvt_fill" + std::to_string(i)).c_str(), "0", 0);
            }
        },
        ::testing::ExitedWithCode(1), "MAX_CVARS");
}

TEST_F(CvarTest, ProtectedCvarsRefuseUnforcedChanges) {
    Cvar_Get("cvt_rom", "r", CVAR_ROM);
    Cvar_Get("cvt_init", "i", CVAR_INIT | CVAR_USERINFO);
    Cvar_Get("cvt_cheat", "c", CVAR_CHEAT);
    // Cheats have to be off for the cheat cvar to refuse. The published bits are cleared
    // afterwards, because the registrations above publish some of their own.
    Cvar_SetForced("sv_cheats", "0");
    cvarChangedFlags = 0;
    PrintCapture capture;
    const struct {
        const char *name;
        const char *message;
    } cases[] = {
        {"cvt_rom", "cvt_rom is read only.\n"},
        {"cvt_init", "cvt_init is write protected.\n"},
        {"cvt_cheat", "cvt_cheat is cheat protected.\n"},
    };
    for (const auto &c : cases) {
        // Copied into a std::string, so the comparison does not depend on the cvar's own text
        // storage after the set.
        const std::string before = Cvar_TextOf(c.name);
        Cvar_SetAsUser(c.name, "changed");
        EXPECT_EQ(capture.take(), c.message);
        EXPECT_EQ(Cvar_TextOf(c.name), before) << c.name;
    }
    // The bit comes from cvt_init, the one cvar here registered with CVAR_USERINFO; its text did
    // not change.
    EXPECT_TRUE(cvarChangedFlags & CVAR_USERINFO) << "flags are published even when refused";

    Cvar_SetForced("sv_cheats", "1");
    Cvar_SetAsUser("cvt_cheat", "allowed");
    EXPECT_STREQ(Cvar_TextOf("cvt_cheat"), "allowed");
    for (const auto &c : cases) {
        // A forced set passes the read-only, init and cheat checks alike, and prints nothing.
        Cvar_SetForced(c.name, "forced");
        EXPECT_STREQ(Cvar_TextOf(c.name), "forced") << c.name;
    }
    EXPECT_EQ(capture.take(), "");
}

TEST_F(CvarTest, LatchedChangeWaitsForTheNextRegistration) {
    consoleVar_t *var = Cvar_Get("cvt_latch", "1", CVAR_LATCH);
    const int count = var->modificationCount;
    PrintCapture capture;
    Cvar_SetAsUser("cvt_latch", "2");
    EXPECT_EQ(capture.take(), "cvt_latch will be changed upon restarting.\n");
    EXPECT_STREQ(var->text, "1");
    EXPECT_EQ(var->integer, 1);
    EXPECT_STREQ(var->latched, "2");
    // The count goes up although text and integer still hold the old value: storing a waiting text
    // counts as a modification.
    EXPECT_EQ(var->modificationCount, count + 1);

    // The same latched text again is silent; a new one replaces it.
    Cvar_SetAsUser("cvt_latch", "2");
    EXPECT_EQ(capture.take(), "");
    Cvar_SetAsUser("cvt_latch", "3");
    EXPECT_EQ(capture.take(), "cvt_latch will be changed upon restarting.\n");
    // The current text itself is an unchanged set: the waiting text stays.
    Cvar_SetAsUser("cvt_latch", "1");
    EXPECT_STREQ(var->latched, "3");

    Run("cvt_latch");
    EXPECT_EQ(capture.take(),
              "\"cvt_latch\" is:\"1^7\" default:\"1^7\"\n   latched: \"3\"\n");
    // Registering again is what applies the waiting text: "3" moves into text and integer, and
    // latched becomes null.
    Cvar_Get("cvt_latch", "1", CVAR_LATCH);
    EXPECT_STREQ(var->text, "3");
    EXPECT_EQ(var->integer, 3);
    EXPECT_EQ(var->latched, nullptr);
}

TEST_F(CvarTest, LatchedCheatFallsBackToDefaultWithoutCheats) {
    consoleVar_t *var = Cvar_Get("cvt_latchcheat", "0", CVAR_LATCH | CVAR_CHEAT);
    Cvar_SetAsUser("cvt_latchcheat", "5");
    EXPECT_STREQ(var->latched, "5");
    // Turning cheats off leaves the waiting "5" alone; it is the forced set on the next line that
    // clears it.
    Cvar_SetForced("sv_cheats", "0");
    Cvar_SetForced("cvt_latchcheat", "7");
    EXPECT_EQ(var->latched, nullptr) << "a forced set drops the waiting text";
    EXPECT_STREQ(var->text, "7");
    // Cheats must be on for "9" to be accepted as a waiting text, and off again before the
    // registration. With cheats off, that registration drops "9" and takes the default "0" instead
    // of keeping "7".
    Cvar_SetForced("sv_cheats", "1");
    Cvar_SetAsUser("cvt_latchcheat", "9");
    Cvar_SetForced("sv_cheats", "0");
    Cvar_Get("cvt_latchcheat", "0", 0);
    EXPECT_STREQ(var->text, "0");
}

TEST_F(CvarTest, RangedCvarHoldsItsBounds) {
    consoleVar_t *var = Cvar_Get("cvt_range", "5", CVAR_RANGE, 0.0f, 10.0f);
    // The text is rewritten along with the number: 15 is held at 10, and -0.5 at 0.
    Cvar_SetAsUser("cvt_range", "15");
    EXPECT_STREQ(var->text, "10");
    EXPECT_FLOAT_EQ(var->value, 10.0f);
    Cvar_SetAsUser("cvt_range", "-0.5");
    EXPECT_STREQ(var->text, "0");
    // Texts that read as no number at all are held in range too.
    Cvar_SetAsUser("cvt_range", "5");
    // The set to "5" just before matters: the text was already "0", so without it this check would
    // pass even if "nan" were ignored. Not-a-number goes to the lower bound, infinity to the
    // upper.
    Cvar_SetAsUser("cvt_range", "nan");
    EXPECT_STREQ(var->text, "0");
    EXPECT_FLOAT_EQ(var->value, 0.0f);
    Cvar_SetAsUser("cvt_range", "inf");
    EXPECT_STREQ(var->text, "10");

    // The range limits the current text but not the stored default, which stays "15".
    consoleVar_t *high = Cvar_Get("cvt_range_high", "15", CVAR_RANGE, 0.0f, 10.0f);
    EXPECT_STREQ(high->text, "10");
    EXPECT_EQ(high->integer, 10);
    EXPECT_STREQ(high->defaultText, "15");
    EXPECT_STREQ(Cvar_Get("cvt_range_nan", "nan", CVAR_RANGE, 1.0f, 10.0f)->text, "1");

    // A range given later applies to the text already held.
    Run("set cvt_range_late 40");
    // The user's 40 is kept on registration and then held at the new upper bound, 2.5.
    consoleVar_t *late = Cvar_Get("cvt_range_late", "1", CVAR_RANGE, 0.5f, 2.5f);
    EXPECT_STREQ(late->text, "2.5");
    PrintCapture capture;
    Run("cvt_range_late");
    EXPECT_EQ(capture.take(),
              "\"cvt_range_late\" is:\"2.5^7\" default:\"1^7\"\n   valid range: 0.5 to 2.5\n");
}

TEST_F(CvarTest, ConsoleCommandsSetToggleAndReset) {
    Cvar_Get("cvt_half", "0.5", 0);
    Cvar_Get("cvt_two", "2", 0);
    // Toggling goes by the integer form: 0.5 reads as 0 and becomes "1", 2 becomes "0", and a
    // missing name counts as 0, so it is created as "1".
    Run("toggle cvt_half");
    Run("toggle cvt_two");
    Run("toggle cvt_toggled_new");
    EXPECT_STREQ(Cvar_TextOf("cvt_half"), "1");
    EXPECT_STREQ(Cvar_TextOf("cvt_two"), "0");
    EXPECT_STREQ(Cvar_TextOf("cvt_toggled_new"), "1");
    EXPECT_TRUE(Cvar_Find("cvt_toggled_new")->flags & CVAR_USER_CREATED);

    Run("cvt_two !");
    EXPECT_STREQ(Cvar_TextOf("cvt_two"), "1");
    // A value that starts with "!" toggles, whatever follows it; the earlier "!" made the cvar 1,
    // so it goes back to 0.
    Run("cvt_two !x ignored");
    EXPECT_STREQ(Cvar_TextOf("cvt_two"), "0");
    // When a cvar's name is used as the command, only the first argument is taken. This differs
    // from "set", which joins its arguments.
    Run("cvt_two 42 ignored");
    EXPECT_STREQ(Cvar_TextOf("cvt_two"), "42");
    Run("reset cvt_two");
    EXPECT_STREQ(Cvar_TextOf("cvt_two"), "2");

    // Arguments are joined with one space each, so the double space and the quotes do not survive.
    Run("set cvt_joined a  b \"c d\"");
    EXPECT_STREQ(Cvar_TextOf("cvt_joined"), "a b c d");
    // concat adds no separator, and a missing cvar adds nothing: "a b c d" + "" + "2".
    Run("concat cvt_concat cvt_joined cvt_missing cvt_two");
    EXPECT_STREQ(Cvar_TextOf("cvt_concat"), "a b c d2");

    PrintCapture capture;
    const struct {
        const char *line;
        const char *usage;
    } usages[] = {
        {"set cvt_x", "usage: set <variable> <value>\n"},
        {"concat a b", "usage: concat <dest> <cvar1> <cvar2>...\n"},
        {"sets a", "usage: sets <variable> <value>\n"},
        {"setu a b c", "usage: setu <variable> <value>\n"},
        {"seta", "usage: seta <variable> <value>\n"},
        {"hash a", "usage: hash <cvar> <string>\n"},
        {"toggle", "usage: toggle <variable>\n"},
        {"reset a b", "usage: reset <variable>\n"},
    };
    // Each line has the wrong number of arguments for its command, either too few or too many, and
    // prints just the usage text.
    for (const auto &u : usages) {
        Run(u.line);
        EXPECT_EQ(capture.take(), u.usage) << u.line;
    }
}

TEST_F(CvarTest, SetJoinStopsBelowTheLineLimit) {
    std::string line = "set cvt_long";
    for (int i = 0; i < 200; ++i) {
        line += " abcdefghi";  // ten characters with the separator
    }
    Run(line.c_str());
    // Only whole words are kept. 102 words of nine letters with 101 separators make 1019
    // characters; one more word would make 1029.
    EXPECT_EQ(strlen(Cvar_TextOf("cvt_long")), size_t(102 * 10 - 1));
}

TEST_F(CvarTest, SetVariantsAddTheirBitAfterTheSet) {
    // A new name that gains the bit is a change of what the bit publishes:
    // "seta" of a new name must reach the configuration file.
    const struct {
        const char *line;
        const char *name;
        int32_t bit;
    } cases[] = {
        {"sets cvt_s 1", "cvt_s", CVAR_SERVERINFO},
        {"setu cvt_u 1", "cvt_u", CVAR_USERINFO},
        {"seta cvt_a 1", "cvt_a", CVAR_ARCHIVE},
    };
    for (const auto &c : cases) {
        cvarChangedFlags = 0;
        Run(c.line);
        EXPECT_TRUE(Cvar_Find(c.name)->flags & c.bit) << c.line;
        EXPECT_EQ(cvarChangedFlags & c.bit, c.bit) << c.line;
    }
    cvarChangedFlags = 0;
    // Repeats the line from the table above after clearing the bits, so a set bit could only come
    // from this second run.
    Run("seta cvt_a 1");
    EXPECT_EQ(cvarChangedFlags & CVAR_ARCHIVE, 0) << "nothing new: the same value, the bit already held";

    Cvar_Get("cvt_rom_seta", "x", CVAR_ROM);
    // The set is refused because the cvar is read only, yet the archive bit is added afterwards
    // regardless.
    Run("seta cvt_rom_seta y");
    EXPECT_TRUE(Cvar_Find("cvt_rom_seta")->flags & CVAR_ARCHIVE) << "added even when refused";
    EXPECT_STREQ(Cvar_TextOf("cvt_rom_seta"), "x");
}

TEST_F(CvarTest, HashSetsTheFoldedValue) {
    // "ab": h = (0 + 'a' - 97) = 0, then h ^= (0 + 'b' - 97) = 1.
    Run("hash cvt_hash ab");
    EXPECT_STREQ(Cvar_TextOf("cvt_hash"), "1");
    // "a" then "z": 0 then 25; "zz": 25, then 25 ^ ((400 + 25) ^ 0) = 432.
    Run("hash cvt_hash zz");
    EXPECT_STREQ(Cvar_TextOf("cvt_hash"), "432");
    // 'A' is 65, so 65 - 97 = -32 wraps to 4294967264. The nearest float is 4294967296, which is
    // too large for the whole-number format and prints with six decimals.
    Run("hash cvt_hash A");  // 'A' - 97 wraps to a large unsigned value
    EXPECT_STREQ(Cvar_TextOf("cvt_hash"), "4294967296.000000");
}

TEST_F(CvarTest, SetNumberFormatsWholeAndFractionalValues) {
    // Whole values within int range print without decimals. Others print with six, including whole
    // ones that do not fit an int, such as 3e9; -1e30 shows the exact value of the nearest float.
    const struct {
        float value;
        const char *text;
    } cases[] = {{3.0f, "3"}, {-2.0f, "-2"}, {0.25f, "0.250000"}, {3e9f, "3000000000.000000"},
                 {-1e30f, "-1000000015047466219876688855040.000000"}};
    for (const auto &c : cases) {
        Cvar_SetNumber("cvt_number", c.value);
        EXPECT_STREQ(Cvar_TextOf("cvt_number"), c.text) << c.value;
    }
}

TEST_F(CvarTest, ResetCheatVarsRestoresDefaults) {
    Cvar_Get("cvt_cheat_a", "1", CVAR_CHEAT);
    Cvar_Get("cvt_plain_a", "1", 0);
    Cvar_SetForced("cvt_cheat_a", "9");
    Cvar_SetForced("cvt_plain_a", "9");
    // Only cvars flagged as cheats go back to their default; the plain one keeps its "9".
    Cvar_ResetCheatVars();
    EXPECT_STREQ(Cvar_TextOf("cvt_cheat_a"), "1");
    EXPECT_STREQ(Cvar_TextOf("cvt_plain_a"), "9");
}

TEST_F(CvarTest, RestartKeepsProtectedRemovesUserCreatedResetsOthers) {
    Cvar_Get("cvt_version", "v1", CVAR_ROM | CVAR_SERVERINFO);
    Cvar_Get("cvt_initvar", "i", CVAR_INIT);
    Cvar_SetForced("cvt_initvar", "cmdline");
    Cvar_Get("cvt_archived", "d", CVAR_ARCHIVE);
    Cvar_SetAsUser("cvt_archived", "changed");
    Cvar_Get("cvt_norestart", "n", CVAR_NORESTART);
    Cvar_SetAsUser("cvt_norestart", "kept");
    Run("set cvt_byset 1");
    const int32_t count = Cvar_Count();
    moduleCvar_t mirror{};
    // The handle is taken before the restart, since the lookup finds nothing afterwards. The
    // mirror's count stays 0, so any copy would show up in it.
    mirror.handle = Cvar_Handle(Cvar_Find("cvt_byset"));

    Run("cvar_restart");
    EXPECT_STREQ(Cvar_TextOf("cvt_version"), "v1");
    EXPECT_STREQ(Cvar_TextOf("cvt_initvar"), "cmdline");
    EXPECT_STREQ(Cvar_TextOf("cvt_archived"), "d");
    EXPECT_STREQ(Cvar_TextOf("cvt_norestart"), "kept");
    EXPECT_EQ(Cvar_Find("cvt_byset"), nullptr);
    EXPECT_EQ(Cvar_Count(), count) << "removed cvars keep their slots";
    Cvar_Update(&mirror);  // the emptied slot copies nothing
    EXPECT_EQ(mirror.modificationCount, 0);

    // Static because the callback is a plain function pointer, and a lambda with captures does not
    // convert to one. It is cleared for the case that the test runs more than once in a process.
    static std::vector<std::string> names;
    names.clear();
    Cvar_ForEachName([](const char *name) { names.emplace_back(name); });
    for (const auto &name : names) {
        EXPECT_NE(name, "cvt_byset");
    }
    // The removed name gets a new slot rather than its old one, so the count grows by one.
    Run("set cvt_byset 2");
    EXPECT_EQ(Cvar_Count(), count + 1);
}

TEST_F(CvarTest, ModuleMirrorCopiesOnlyChanges) {
    moduleCvar_t mirror{};
    Cvar_RegisterModuleVar(&mirror, "cvt_module", "7", 0, 0.0f, 0.0f);
    consoleVar_t *var = Cvar_Find("cvt_module");
    EXPECT_EQ(mirror.handle, Cvar_Handle(var));
    EXPECT_STREQ(mirror.text, "7");
    EXPECT_EQ(mirror.integer, 7);
    EXPECT_EQ(mirror.modificationCount, var->modificationCount);

    mirror.text[0] = 'x';  // marks whether the next refresh copies
    Cvar_Update(&mirror);
    EXPECT_EQ(mirror.text[0], 'x') << "an unchanged cvar copies nothing";
    // The set raises the cvar's modification count above the one held in the mirror, which is what
    // makes the next update copy.
    Cvar_SetAsUser("cvt_module", "8.5");
    Cvar_Update(&mirror);
    EXPECT_STREQ(mirror.text, "8.5");
    EXPECT_FLOAT_EQ(mirror.value, 8.5f);
    // A null mirror is allowed: the cvar is registered and nothing is copied.
    Cvar_RegisterModuleVar(nullptr, "cvt_module_nomirror", "1", 0, 0.0f, 0.0f);
    EXPECT_NE(Cvar_Find("cvt_module_nomirror"), nullptr);
}

TEST_F(CvarTest, ModuleMirrorRejectsBadHandlesAndLongTexts) {
    // The first error may register com_errorMessage, so the count is read
    // again for each case.
    for (int32_t extra : {-1, 0, 1, 1000000}) {
        moduleCvar_t mirror{};
        // Handles start at 0, so the count itself is the first one out of range. With 50 slots the
        // cases are -1, 50, 51 and 1000050.
        mirror.handle = extra < 0 ? extra : Cvar_Count() + extra;
        Com_ResetErrorState();  // errors in quick succession would turn fatal
        EXPECT_THROW(Cvar_Update(&mirror), comThrownError_t) << mirror.handle;
    }
    moduleCvar_t negative{};
    negative.handle = int32_t(0x80000000);
    Com_ResetErrorState();
    EXPECT_THROW(Cvar_Update(&negative), comThrownError_t);
    // 256 characters leave no room for the terminator in the mirror's text; 255, tried below, is
    // the longest that fits.
    Cvar_Get("cvt_module_long", std::string(256, 'v').c_str(), 0);
    moduleCvar_t mirror{};
    mirror.handle = Cvar_Handle(Cvar_Find("cvt_module_long"));
    // A count the cvar does not hold makes the update try to copy.
    mirror.modificationCount = -1;
    Com_ResetErrorState();
    EXPECT_THROW(Cvar_Update(&mirror), comThrownError_t);
    // The thrown error carries no text here, so the message is read from the cvar where the error
    // handling stores it.
    EXPECT_NE(std::string(Cvar_TextOf("com_errorMessage")).find("exceeds MAX_CVAR_VALUE_STRING"),
              std::string::npos);
    Cvar_SetForced("cvt_module_long", std::string(255, 'v').c_str());
    Cvar_Update(&mirror);
    EXPECT_EQ(strlen(mirror.text), 255u);
}

TEST_F(CvarTest, SecretsStayOutOfTheDeveloperTrace) {
    // Both cvars are registered before capturing starts, so the trace holds the output of the two
    // sets alone.
    Cvar_Get("lock_password", "", 0);
    Cvar_Get("cvt_visible", "", 0);
    Developer(true);
    PrintCapture capture;
    Cvar_SetAsUser("lock_password", "hunter2");
    Cvar_SetAsUser("cvt_visible", "shown");
    const std::string trace = capture.take();
    EXPECT_EQ(trace.find("hunter2"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Cvar_Set2: cvt_visible shown"), std::string::npos) << trace;
    Run("lock_password");
    EXPECT_NE(capture.take().find("hunter2"), std::string::npos) << "an explicit query shows it";

    // Hidden cvars are neither traced nor answered.
    Cvar_Get("cvt_hidden", "h", CVAR_HIDDEN);
    Cvar_SetAsUser("cvt_hidden", "secret");
    Run("cvt_hidden");
    EXPECT_EQ(capture.take(), "");
}

TEST_F(CvarTest, CvarlistShowsFlagColumnsAndCounts) {
    Cvar_Get("cvt_list_a", "1", CVAR_SERVERINFO | CVAR_ARCHIVE | CVAR_CHEAT);
    Cvar_Get("cvt_list_b", "two words", CVAR_USERINFO | CVAR_ROM | CVAR_INIT | CVAR_LATCH);
    Cvar_Get("cvt_list_hidden", "h", CVAR_HIDDEN);
    PrintCapture capture;
    Run("cvarlist cvt_list_*");
    const std::string out = capture.take();
    // One column per flag, in the order S U R I A L C, with a blank for a flag not held, then a
    // space and the name.
    EXPECT_NE(out.find("S   A C cvt_list_a \"1\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" URI L  cvt_list_b \"two words\"\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("cvt_list_hidden"), std::string::npos) << out;
    EXPECT_LT(out.find("cvt_list_b"), out.find("cvt_list_a")) << "newest first";
    // Every cvar of the list counts, printed or not; the slots count too.
    int total = 0;
    ASSERT_EQ(sscanf(out.c_str() + out.find("\n\n"), "\n\n%i total cvars", &total), 1) << out;
    // Static for the same reason as other callback targets: the lambda has no captures, so it can
    // only reach static storage.
    static int visible;
    visible = 0;
    Cvar_ForEachName([](const char *) { ++visible; });
    EXPECT_GT(total, visible) << "hidden cvars are counted";
    // The total can be lower than the slot count, because a cvar removed by a restart leaves the
    // list but keeps its slot.
    EXPECT_LE(total, Cvar_Count());
    EXPECT_NE(out.find("\n" + std::to_string(Cvar_Count()) + " cvar indexes\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(CvarTest, FlagInfoStringsCollectFlaggedCvars) {
    Cvar_Get("cvt_info_old", "1", CVAR_SYSTEMINFO);
    Cvar_Get("cvt_info_new", "two", CVAR_SYSTEMINFO);
    Cvar_Get("cvt_info_user", "u", CVAR_USERINFO);
    const std::string info = Cvar_FlagInfoString(CVAR_SYSTEMINFO);
    // Each set pair moves to the front, so the oldest cvar, set last, leads.
    const size_t oldAt = info.find("\\cvt_info_old\\1");
    const size_t newAt = info.find("\\cvt_info_new\\two");
    ASSERT_NE(oldAt, std::string::npos) << info;
    ASSERT_NE(newAt, std::string::npos) << info;
    EXPECT_LT(oldAt, newAt);
    EXPECT_EQ(info.find("cvt_info_user"), std::string::npos);
    EXPECT_NE(info.find("\\sv_cheats\\"), std::string::npos) << "sv_cheats is system info";

    const std::string big = Cvar_FlagInfoStringBig(CVAR_SYSTEMINFO | CVAR_USERINFO);
    EXPECT_NE(big.find("\\cvt_info_user\\u"), std::string::npos);
    // Cvars are walked newest first. Appending keeps that order, while the short form reverses it.
    EXPECT_LT(big.find("cvt_info_new"), big.find("cvt_info_old")) << "the long form appends";

    char small[12];
    Cvar_FlagInfoStringCopy(CVAR_USERINFO, small, sizeof(small));
    // The pair for cvt_info_user alone takes 16 characters, so the copy must be cut to fill the 12
    // bytes: 11 characters and the terminator.
    EXPECT_EQ(strlen(small), sizeof(small) - 1);
}

}  // namespace

namespace {

TEST_F(CvarTest, ArchiveLinesListNewestFirstAndStayOneLineEach) {
    Cvar_Get("cvt_arch_old", "1", CVAR_ARCHIVE);
    Cvar_Get("cvt_arch_latched", "1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_SetAsUser("cvt_arch_latched", "2");
    Cvar_Get("cvt_arch_plain", "x", 0);
    Cvar_Get("cvt_arch_new", "a b", CVAR_ARCHIVE);
    // Texts set by modules or the network may hold what would end the line.
    Cvar_Get("cvt_arch_bad", "", CVAR_ARCHIVE);
    // The quote, newline and carriage return are dropped on output rather than escaped, so the
    // line reads "xquit" and "quit" cannot become a command of its own.
    Cvar_SetForced("cvt_arch_bad", "x\"\nquit\r");
    Cvar_Get("cvt_arch_long", "", CVAR_ARCHIVE);
    Cvar_SetForced("cvt_arch_long", std::string(2000, 'l').c_str());

    static std::vector<std::string> lines;
    lines.clear();
    Cvar_ForEachArchiveLine([](const char *line, void *) { lines.emplace_back(line); }, nullptr);
    std::vector<std::string> mine;
    for (const auto &line : lines) {
        // rfind with position 0 tests for a prefix. The filter leaves out archived cvars that
        // other tests or the program itself registered.
        if (line.rfind("seta cvt_arch_", 0) == 0) {
            mine.push_back(line);
        }
        EXPECT_LT(line.size(), 1024u);
        // The first newline must be the last character, so each entry is exactly one line.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
    // Five of the six cvars registered here; cvt_arch_plain has no archive flag and is left out.
    ASSERT_EQ(mine.size(), 5u);
    EXPECT_EQ(mine[0].substr(0, 25), "seta cvt_arch_long \"lllll");
    // The 2000 characters are cut to keep the line under 1024, but the closing quote and newline
    // are still there.
    EXPECT_EQ(mine[0].substr(mine[0].size() - 2), "\"\n");
    EXPECT_EQ(mine[1], "seta cvt_arch_bad \"xquit\"\n");
    EXPECT_EQ(mine[2], "seta cvt_arch_new \"a b\"\n");
    EXPECT_EQ(mine[3], "seta cvt_arch_latched \"2\"\n") << "the waiting text is what comes back";
    EXPECT_EQ(mine[4], "seta cvt_arch_old \"1\"\n");
}

}  // namespace
