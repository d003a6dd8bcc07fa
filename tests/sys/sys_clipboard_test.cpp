// The clipboard's first-line rule, through a fake clipboard.
#include "core/zone.h"
#include "sys/sys.h"
#include "sys/sys_sdl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

const char *fakeText;  // nullptr: the clipboard holds no text

bool FakeClipboard(char **out) {
    if (!fakeText) {
        return false;
    }
    *out = strdup(fakeText);
    return true;
}

}  // namespace

TEST(ReadClipboardText, KeepsTheFirstLine) {
    struct {
        const char *clipboard;
        const char *expected;
    } cases[] = {
        {"first line\nsecond line", "first line"},
        {"dos line\r\nnext", "dos line"},
        {"back\bspace", "back"},
        {"one line", "one line"},
        {"\r\nafter leading ends\nrest", "\r\nafter leading ends"},
        {"\n\n", "\n\n"},
        {"", ""},
    };
    Sys_SetClipboardSource(FakeClipboard);
    for (const auto &c : cases) {
        fakeText = c.clipboard;
        char *text = Sys_ReadClipboardText();
        ASSERT_NE(text, nullptr) << c.clipboard;
        EXPECT_STREQ(text, c.expected) << "clipboard \"" << c.clipboard << "\"";
        Z_Free(text);
    }
    Sys_SetClipboardSource(nullptr);
}

TEST(ReadClipboardText, NoTextIsNone) {
    Sys_SetClipboardSource(FakeClipboard);
    fakeText = nullptr;
    EXPECT_EQ(Sys_ReadClipboardText(), nullptr);
    Sys_SetClipboardSource(nullptr);
    // Without SDL video there is no clipboard at all.
    EXPECT_EQ(Sys_ReadClipboardText(), nullptr);
}

// The default source: SDL's clipboard while SDL video runs (the dummy
// driver keeps the text itself).
TEST(ReadClipboardText, ReadsTheSdlClipboardWhileVideoRuns) {
    ASSERT_TRUE(Sys_LoadSDL());
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(SDL_SetClipboardText("connect 10.0.0.1\nrest"), 0) << SDL_GetError();
    char *text = Sys_ReadClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "connect 10.0.0.1");
    Z_Free(text);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
