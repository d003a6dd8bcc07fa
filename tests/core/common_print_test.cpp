// Printing, capture, errors and the small common helpers.
#include "core/print.h"

#include "core/common_local.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/str.h"
#include "sys/sys.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The error state outlives a test, so it is reset before each one; otherwise errors raised by an
// earlier test could count towards the storm limit of a later one.
class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        Com_ResetErrorState();
    }
};

TEST_F(PrintTest, LongMessagesAreCutAt4095Characters) {
    PrintCapture capture;
    const std::string text(5000, 'x');
    Com_PrintMessage("%s", text.c_str());
    EXPECT_EQ(capture.text(), std::string(4095, 'x'));
}

TEST_F(PrintTest, LeadingAtSignIsRemoved) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {{"@hello", "hello"}, {"@a@b", "a@b"}, {"plain", "plain"}};
    for (const auto &c : cases) {
        ::testing::internal::CaptureStdout();
        // The text is passed through "%s", so the sign has to be found in the formatted message,
        // not in the format string. One sign is removed: "@a@b" keeps its second.
        Com_PrintMessage("%s", c.in);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.in;
    }
}

namespace {
// The flush function receives nothing but the text, so its records need a place outside the test.
std::vector<std::string> flushes;
void RecordFlush(const char *text) {
    flushes.emplace_back(text);
}
}  // namespace

TEST_F(PrintTest, CaptureFlushesEachPrintAndSplitsOverlongOnes) {
    char buffer[8];
    flushes.clear();
    Com_StartPrintCapture(buffer, sizeof(buffer), RecordFlush);
    Com_PrintMessage("abc");
    Com_PrintMessage("0123456789");  // longer than the capture
    Com_StopPrintCapture();
    // Eight bytes hold seven characters and the terminator, so the ten digits arrive as "0123456"
    // and "789" is dropped. The empty entries are flushes with nothing pending; a flush function
    // has to accept an empty string.
    const std::vector<std::string> expected = {"abc", "", "0123456", ""};
    EXPECT_EQ(flushes, expected);
}

TEST_F(PrintTest, CaptureNeedsAllThreeArguments) {
    char buffer[8];
    flushes.clear();
    // With a size of 0 the capture does not start, so the text goes to standard output as usual.
    Com_StartPrintCapture(buffer, 0, RecordFlush);
    ::testing::internal::CaptureStdout();
    Com_PrintMessage("seen");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "seen");
    EXPECT_TRUE(flushes.empty());
}

TEST_F(PrintTest, DevPrintNeedsDeveloper) {
    PrintCapture capture;
    Com_DevPrint("hidden\n");
    Cvar_Get("developer", "0", CVAR_TEMP | CVAR_CHEAT);
    Com_DevPrint("hidden\n");
    Cvar_SetForced("developer", "1");
    Com_DevPrint("shown %d\n", 7);
    EXPECT_EQ(capture.text(), "shown 7\n");
    // Later tests in this process expect no developer trace in their prints.
    Cvar_SetForced("developer", "0");
}

TEST_F(PrintTest, ErrorLevelsThrowPrintAndRecord) {
    struct {
        int level;
        const char *thrown;
        bool banner;
        bool setsMessage;
    } cases[] = {
        {ERR_DROP, "DROPPED\n", true, true},
        {ERR_DISCONNECT, "DISCONNECTED\n", false, true},
        {ERR_QUIET_DROP, "DROPPED\n", true, false},
    };
    for (const auto &c : cases) {
        std::this_thread::sleep_for(std::chrono::milliseconds(110));  // stay clear of the storm rule
        // A marker value: if it is still there after the error, that level did not store its
        // message.
        Cvar_SetForced("com_errorMessage", "before");
        PrintCapture capture;
        try {
            Com_RaiseError(c.level, "level %d went wrong", c.level);
            // Reached only if the call returns; raising any of these levels must leave by the
            // exception.
            FAIL() << "no throw";
        } catch (const comThrownError_t &e) {
            EXPECT_STREQ(e.text, c.thrown);
        }
        const std::string expectBanner =
            "********************\nERROR: level " + std::to_string(c.level) + " went wrong\n********************\n";
        // Compares two truths, so a level with `banner` false fails if the banner does appear.
        EXPECT_EQ(capture.text() == expectBanner, c.banner) << capture.text();
        const std::string message = Cvar_TextOf("com_errorMessage");
        EXPECT_EQ(message != "before", c.setsMessage) << message;
        // The mark of an error in progress must be gone after the throw, or the next error would
        // be taken for a recursive one.
        EXPECT_FALSE(Com_ErrorEntered());
    }
}

TEST_F(PrintTest, FatalErrorEndsTheProcessWithItsText) {
    EXPECT_EXIT(Com_RaiseError(ERR_FATAL, "the %s broke", "widget"), ::testing::ExitedWithCode(1),
                "the widget broke");
    // 17 is none of the known levels and is treated as fatal.
    EXPECT_EXIT(Com_RaiseError(17, "unknown level"), ::testing::ExitedWithCode(1), "unknown level");
}

// An error raised while the first one prints its banner (here by the capture's
// flush) is a recursive error and ends the process.
TEST_F(PrintTest, ErrorDuringAnErrorIsFatal) {
    EXPECT_EXIT(
        {
            static char buffer[256];
            Com_StartPrintCapture(buffer, sizeof(buffer),
                                  [](const char *) { Com_RaiseError(ERR_DROP, "second"); });
            try {
                // Printing this banner calls the flush, which raises "second" while "first" is
                // still in progress. The catch swallows an ordinary drop, so without the recursion
                // rule the child would not exit and the test would fail.
                Com_RaiseError(ERR_DROP, "first");
            } catch (const comThrownError_t &) {
            }
        },
        ::testing::ExitedWithCode(1), "recursive error after: first");
}

TEST_F(PrintTest, BuildScriptMakesEveryErrorFatal) {
    // The cvar is set inside the child process, so later tests do not inherit it.
    EXPECT_EXIT(
        {
            Cvar_Get("com_buildScript", "1", 0);
            Com_RaiseError(ERR_DROP, "stop the build");
        },
        ::testing::ExitedWithCode(1), "stop the build");
}

TEST_F(PrintTest, FifthErrorInAStormIsFatal) {
    // Raised back to back, well inside 100 ms of each other.
    EXPECT_EXIT(
        {
            for (int i = 1; i <= 5; ++i) {
                try {
                    Com_RaiseError(ERR_DROP, "storm %d", i);
                } catch (const comThrownError_t &) {
                    // Marks each error that was survived. The expected pattern needs "dropped 4"
                    // before "storm 5", so the process must end on the fifth error and not sooner.
                    fprintf(stderr, "dropped %d\n", i);
                }
            }
        },
        ::testing::ExitedWithCode(1), "dropped 4\n(.|\n)*storm 5");
}

TEST_F(PrintTest, PauseResetsTheStormCount) {
    // Eight errors in all, but the 120 ms pause exceeds the 100 ms window, so each round counts
    // from the start and stays one short of the fatal fifth.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_THROW(Com_RaiseError(ERR_DROP, "again"), comThrownError_t);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
}

TEST(CommonHelpers, StringHashFollowsItsFormula) {
    // A long text makes the sum wrap past 32 bits, as it does on the other end.
    const std::string longText(40000, 'z');
    struct {
        const char *text;
        int max;
    } cases[] = {{"", 32}, {"abc", 32}, {"abcdef", 3}, {"\xff\x80zz", 32}, {longText.c_str(), 1 << 30}};
    for (const auto &c : cases) {
        // Summed in 64 bits because signed overflow is undefined: the long text adds up to about
        // 98 billion.
        int64_t sum = 0;
        for (int i = 0; i < c.max && c.text[i]; ++i) {
            // The cast makes a byte such as 0xff count as -1 whether or not plain char is signed
            // on the platform.
            sum += int64_t(static_cast<signed char>(c.text[i])) * (i + 119);
        }
        // Keeps the low 32 bits, the value a wrapping 32-bit sum would have.
        const int32_t h = int32_t(uint32_t(uint64_t(sum)));
        EXPECT_EQ(Com_StringHash(c.text, c.max), h ^ (h >> 10) ^ (h >> 20)) << strlen(c.text) << " characters";
    }
    // The limit of 3 stops the longer text after "abc".
    EXPECT_EQ(Com_StringHash("abc", 32), Com_StringHash("abcdef", 3));
    // 35282 >> 10 is 34 and 35282 >> 20 is 0, so the result is 35282 ^ 34 = 35312.
    EXPECT_EQ(Com_StringHash("abc", 32), 35312);  // h = 97*119 + 98*120 + 99*121 = 35282
}

TEST(CommonHelpers, InfoPairsArePaddedAndMissingValuesNamed) {
    Console_StartOnce();
    PrintCapture capture;
    Info_PrintPairs("\\name\\bob\\rate");
    // Keys are padded to 20 columns: four letters and 16 blanks. The last key has no value after
    // it and gets the notice instead.
    EXPECT_EQ(capture.text(), std::string("name") + std::string(16, ' ') + "bob\n" + "rate" +
                                  std::string(16, ' ') + "MISSING VALUE\n");
}

TEST(CommonHelpers, ArcFunctionsClampOutOfRange) {
    EXPECT_FLOAT_EQ(Com_ArcCos(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(Com_ArcSin(1.0f), 1.5707964f);
    EXPECT_FLOAT_EQ(Com_ArcCos(2.0f), 3.1415927f);  // NaN becomes pi
}

TEST(CommonHelpers, LocalTimeFillsTheRecord) {
    comLocalTime_t t{};
    const int32_t now = Com_LocalTime(&t);
    EXPECT_GT(now, 1700000000);
    // Years count from 1900, so 123 is 2023, and months run from 0 to 11, as in the C library's
    // tm.
    EXPECT_GE(t.year, 123);
    EXPECT_LT(t.mon, 12);
    // A null record is accepted when just the time is wanted. The margin of 5 allows the clock to
    // advance between the two calls.
    EXPECT_EQ(Com_LocalTime(nullptr) - now < 5, true);
}
