// Wildcard patterns as the command, cvar and file lists use them.
#include "core/str.h"

#include <gtest/gtest.h>

TEST(Wildcard, PatternTable) {
    struct {
        const char *pattern;
        const char *text;
        bool caseSensitive;
        int match;
    } cases[] = {
        {"r_*mode", "r_mode", false, 1},
        {"r_*mode", "r_texturemode", false, 1},
        {"r_*mode", "r_modulate", false, 0},
        {"cl", "cl_running", false, 1},  // a used-up pattern matches the rest
        {"cl_running", "cl", false, 0},
        {"*", "", false, 1},
        {"", "anything", false, 1},
        {"a?c", "abc", false, 1},
        {"a?c", "ac", false, 0},
        {"ab?", "ab", false, 0},  // '?' needs a character
        {"[a-c]x", "bx", false, 1},
        {"[a-c]x", "dx", false, 0},
        {"[]]]", "]", false, 1},  // "]]" is a literal ']', the third closes
        {"[[ab]", "b", false, 1},  // "[[" opens the set at the second '['
        {"[xyz]", "", false, 0},
        {"[a-]", "-", false, 1},  // '-' before the closing ']' is itself
        {"R_*MODE", "r_picmode", false, 1},
        {"R_*MODE", "r_picmode", true, 0},
        {"[A-C]", "b", false, 1},
        {"[A-C]", "b", true, 0},
        {"*.bsp", "maps/test.bsp", false, 1},
        {"*.bsp", "maps/test.map", false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Com_MatchWildcard(c.pattern, c.text, c.caseSensitive), c.match)
            << "pattern '" << c.pattern << "' text '" << c.text << "' case " << c.caseSensitive;
    }
}

TEST(Wildcard, PathPatternsTreatSeparatorsAlike) {
    EXPECT_EQ(Com_MatchPathWildcard("maps/*.bsp", "maps\\Test.BSP", false), 1);
    EXPECT_EQ(Com_MatchPathWildcard("c:/*", "c:\\x", false), 1);  // ':' becomes '/' on both sides
    EXPECT_EQ(Com_MatchPathWildcard("maps/*.bsp", "models\\a.bsp", false), 0);
}
