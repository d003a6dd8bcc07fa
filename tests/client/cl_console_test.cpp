// The console's text ring: wrapping, colours, notify lines, paging, the
// slide, its commands and its drawing.
#include "tests/client/screen_recorder.h"

#include "fs/files.h"
#include "fs/fs_local.h"
#include "sys/sys_window.h"

#include <filesystem>

namespace {

using Console = ScreenTest;

// The characters of a ring line, trailing blanks removed; back 0 is the current line.
std::string LineText(int32_t back) {
    // The line numbers keep growing while the ring has totalLines rows, so the remainder picks the
    // row. Each cell is 16 bits wide, with the character in the low byte and the colour in the
    // high byte.
    const int32_t line = con.current - back;
    const uint16_t *cells = con.text + (line % con.totalLines) * con.lineWidth;
    std::string text;
    for (int i = 0; i < con.lineWidth; ++i) {
        text += char(cells[i] & 0xFF);
    }
    // On a blank line the search finds nothing and returns npos; adding 1 wraps it to 0, so the
    // whole text is erased and the result is empty.
    return text.erase(text.find_last_not_of(' ') + 1);
}

std::string LineColours(int32_t back) {
    const int32_t line = con.current - back;
    const uint16_t *cells = con.text + (line % con.totalLines) * con.lineWidth;
    std::string colours;
    // Reading stops at the first blank, so the result has one digit for each character of the
    // line's first word.
    for (int i = 0; i < con.lineWidth && (cells[i] & 0xFF) != ' '; ++i) {
        colours += char('0' + (cells[i] >> 8));
    }
    return colours;
}

// A line has 78 columns. "ab " and 75 letters fill it exactly; 70 + 1 + 7 = 78 reaches the end and
// wraps, while 70 + 1 + 6 = 77 stays. A carriage return goes back to the first column, so the T
// replaces the t of "two", and 78 letters leave an empty current line behind them.
TEST_F(Console, WordsWrapWholeUnlessLongerThanALine) {
    const struct {
        std::string text;
        std::vector<std::string> lines;  // the oldest first, ending with the current line
    } cases[] = {
        // A word longer than the line is split at the line end, with no early break.
        {"ab " + std::string(100, 'x'), {"ab " + std::string(75, 'x'), std::string(25, 'x')}},
        // A word that would reach the line end goes to the next line whole.
        {std::string(70, 'a') + " " + std::string(7, 'b'), {std::string(70, 'a') + " ", std::string(7, 'b')}},
        {std::string(70, 'a') + " " + std::string(6, 'b'), {std::string(70, 'a') + " " + std::string(6, 'b')}},
        {"one\ntwo\rT", {"one", "Two"}},
        {std::string(78, 'z'), {std::string(78, 'z'), ""}},
    };
    for (const auto &c : cases) {
        Con_ResetForTests();
        Con_AppendText(c.text.c_str(), 0);
        const int32_t n = int32_t(c.lines.size());
        for (int32_t i = 0; i < n; ++i) {
            std::string expected = c.lines[size_t(i)];
            // LineText removes trailing blanks, so the expected text, which may end in the blank
            // before a wrapped word, gets the same treatment.
            expected.erase(expected.find_last_not_of(' ') + 1);
            // The expected lines run from the oldest, while LineText counts back from the newest:
            // with two lines, index 0 is back 1.
            EXPECT_EQ(LineText(n - 1 - i), expected) << c.text << " line " << i;
        }
    }
}

TEST_F(Console, CaretsSetColoursOnlyBeforeAnotherCharacter) {
    // The colours column has one digit for each visible character, and 7 is the colour a print
    // starts with. A caret in front of another caret, or at the end, is shown as it is.
    const struct {
        const char *text;
        const char *shown;
        const char *colours;
    } cases[] = {
        {"^1abc", "abc", "111"},
        {"^^x", "^^x", "777"},
        {"end^", "end^", "7777"},
        {"a^3b^9c", "abc", "731"},  // '9' & 7 is 1
        {"^1red\n", "", ""},        // each print starts in colour 7 again
    };
    for (const auto &c : cases) {
        Con_ResetForTests();
        Con_AppendText(c.text, 0);
        // An empty print adds no character, so the text and colours checked below are those of the
        // first one.
        Con_AppendText("", 0);
        EXPECT_EQ(LineText(0), c.shown) << c.text;
        EXPECT_EQ(LineColours(0), c.colours) << c.text;
    }
    Con_ResetForTests();
    Con_AppendText("^1red\nwhite", 0);
    EXPECT_EQ(LineColours(1), "111");
    EXPECT_EQ(LineColours(0), "11111") << "the colour holds for the rest of one print";
}

TEST_F(Console, NoNotifyTextNeverShowsAsANotifyLine) {
    cls.state = CA_ACTIVE;
    cls.realTime = 5000;
    Con_AppendText("loud\n", 0);
    // The second argument 1 keeps a line out of the notify display: its time is stored as 0
    // instead of the current time.
    Con_AppendText("quiet\n", 1);
    // Both texts ended their line, so the current line is empty and "loud" is two lines back. The
    // times sit in a ring of four, found by line number.
    EXPECT_EQ(con.notifyTimes[(con.current - 2) % 4], 5000);
    EXPECT_EQ(con.notifyTimes[(con.current - 1) % 4], 0);
    SCR_UpdateScreen(0);
    EXPECT_EQ(ScreenRecorder().glyphs(), "") << "without a user interface nothing is drawn";

    // With a module the notify lines show over the game view.
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    // The recorder keeps adding calls, so it is emptied before each update that is to be checked
    // alone.
    ScreenRecorder().calls.clear();
    SCR_UpdateScreen(0);
    EXPECT_EQ(ScreenRecorder().glyphs(), "loud");
    // Printed more than con_notifytime seconds ago: gone.
    cls.realTime = 5000 + 3001;
    ScreenRecorder().calls.clear();
    SCR_UpdateScreen(0);
    EXPECT_EQ(ScreenRecorder().glyphs(), "");
    // At exactly 3000 ms the line still counts as recent, so what hides it in the next check is
    // con_draw and not its age.
    cls.realTime = 5000 + 3000;
    Cvar_SetForced("con_draw", "0");
    ScreenRecorder().calls.clear();
    SCR_UpdateScreen(0);
    EXPECT_EQ(ScreenRecorder().glyphs(), "");
    Cvar_SetForced("con_draw", "1");
    // Under the client game's catcher only a spectator-like view shows them.
    cls.keyCatchers = KEYCATCH_CGAME;
    ScreenRecorder().calls.clear();
    SCR_UpdateScreen(0);
    EXPECT_EQ(ScreenRecorder().glyphs(), "");
    // The catcher stays set, so the line comes back because of the view type alone.
    cl.snapshot.playerState.pm_type = 5;
    ScreenRecorder().calls.clear();
    SCR_UpdateScreen(0);
    EXPECT_EQ(ScreenRecorder().glyphs(), "loud");
}

TEST_F(Console, ChatPromptShowsBelowTheNotifyLines) {
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    cls.state = CA_ACTIVE;
    cls.realTime = 1000;
    Con_AppendText("news\n", 0);
    run("messagemode2");
    Field_TypeChar(&chatEditLine, 'h');
    Field_TypeChar(&chatEditLine, 'i');
    cls.realTime = 1024;  // the cursor shows
    SCR_UpdateScreen(0);
    // Each text is drawn five times, so the prompt, the typed letters and the cursor each appear
    // five times in a row. The cursor is glyph 10, which reads as a newline here.
    const std::string five = "say_team:say_team:say_team:say_team:say_team:";
    EXPECT_EQ(ScreenRecorder().glyphs(), "news" + five + "hihihihihi" + std::string(5, '\n'))
        << "outlined big text: four black passes and the text";
    // Starts at a value no row has, so the check fails if no big glyph was drawn.
    float promptY = -1;
    for (const drawCall_t &p : ScreenRecorder().pics()) {
        // Glyphs of the big text are 12 units wide, which tells them from the small notify text in
        // the same character set.
        if (p.shader == cls.charSetShader && p.w == 12) {
            promptY = p.y;  // the last big glyph: the cursor's own pass, on the prompt's row
        }
    }
    EXPECT_FLOAT_EQ(promptY, 32) << "below two notify rows: \"news\" and the line being printed to";
}

TEST_F(Console, PagingStaysWithinTheRing) {
    for (int i = 0; i < 500; ++i) {
        Con_AppendText(Util_TempFormat("line %d\n", i), 0);
    }
    const int32_t current = con.current;
    EXPECT_EQ(con.display, current) << "following the print";
    Con_KeyEvent(K_PGUP);
    EXPECT_EQ(con.display, current - 2);
    Con_AppendText("more\n", 0);
    EXPECT_EQ(con.display, current - 2) << "scrolled back: the view stays";
    Con_KeyEvent(K_PGDN);
    Con_KeyEvent(K_PGDN);
    // The extra line moved the newest one to current + 1. Two pages down from current - 2 would
    // reach current + 2, so the view is held at the newest line.
    EXPECT_EQ(con.display, current + 1);
    // The control key is held down for Home and End, and let go at the end of the test so that it
    // does not stay pressed.
    CL_KeyEvent(K_CTRL, 1, 0);
    Con_KeyEvent(K_HOME);
    EXPECT_EQ(con.display, con.current - con.totalLines + 1) << "the oldest line still in the ring";
    // From the oldest line, scrolling back further must not move the view.
    Con_ScrollBack();
    EXPECT_EQ(con.display, con.current - con.totalLines + 1);
    Con_KeyEvent(K_END);
    EXPECT_EQ(con.display, con.current);
    CL_KeyEvent(K_CTRL, 0, 0);
}

TEST_F(Console, SlideReachesHalfHeightInAbout167ms) {
    Cvar_SetForced("scr_conspeed", "3");
    cls.keyCatchers = KEYCATCH_CONSOLE;
    for (int i = 0; i < 10; ++i) {
        // At speed 3 the console moves three screen heights a second: 10 frames of 16 ms give 0.16
        // * 3 = 0.48. The 7 ms that follow would make 0.501, which is cut to the target of 0.5.
        CL_RunFrame(16);
    }
    EXPECT_NEAR(con.displayFrac, 0.48f, 1e-4f) << "160 ms";
    CL_RunFrame(7);
    EXPECT_FLOAT_EQ(con.displayFrac, 0.5f) << "167 ms, and it stops at the target";
    cls.keyCatchers = 0;
    // Closing runs at the same speed: 0.5 - 0.1 * 3 = 0.2. Another 100 ms would go below zero and
    // stops at 0.
    CL_RunFrame(100);
    EXPECT_NEAR(con.displayFrac, 0.2f, 1e-4f);
    CL_RunFrame(100);
    EXPECT_FLOAT_EQ(con.displayFrac, 0.0f);
}

TEST_F(Console, ToggleConsoleAndClose) {
    // Empties the command buffer, so that the length checked below is that of the demo command
    // alone.
    Cbuf_Startup();
    cls.keyCatchers = KEYCATCH_CONSOLE;
    run("toggleconsole");
    EXPECT_EQ(cls.keyCatchers, 0) << "disconnected with only the console: the demo loop";
    EXPECT_EQ(Cbuf_Length(), 3);  // "d1\n"
    Cbuf_Startup();
    // With the menu's catcher set as well, the command flips just the console's bit. It also
    // clears the typed line and the notify times, which is why both are given a value first.
    cls.keyCatchers = KEYCATCH_CONSOLE | KEYCATCH_UI;
    conEditLine.buffer[0] = 'x';
    con.notifyTimes[0] = 9;
    run("toggleconsole");
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_UI);
    EXPECT_STREQ(conEditLine.buffer, "");
    EXPECT_EQ(con.notifyTimes[0], 0);
    run("toggleconsole");
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_CONSOLE | KEYCATCH_UI);
    con.displayFrac = 0.3f;
    // Closing this way puts the height to 0 at once instead of sliding.
    Con_Close();
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_UI);
    EXPECT_EQ(con.displayFrac, 0.0f);
}

TEST_F(Console, MessageModesOpenTheChatLine) {
    run("messagemode");
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_MESSAGE);
    EXPECT_EQ(chatEditLine.width, 35);
    EXPECT_EQ(chatTeam, 0);
    // The catcher is flipped, so a second command while the line is open closes it. The width and
    // the team flag are set all the same.
    run("messagemode2");
    EXPECT_EQ(cls.keyCatchers, 0) << "toggles";
    EXPECT_EQ(chatEditLine.width, 30);
    EXPECT_EQ(chatTeam, 1);
    cls.keyCatchers = 0;
    run("messagemode3");
    EXPECT_EQ(cls.keyCatchers, 0) << "no client game: nothing";
    fakeModule_t cgame;
    FakeModule_Install<1>(&cgame);
    // The client game names the target through call 4 here, and through call 5 for messagemode4.
    // 64 is not a valid client number, so the target becomes -1 and the line stays closed.
    cgame.results[4] = 64;
    run("messagemode3");
    EXPECT_EQ(cls.keyCatchers, 0) << "no such client";
    EXPECT_EQ(chatTarget, -1);
    cgame.results[5] = 7;
    run("messagemode4");
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_MESSAGE);
    EXPECT_EQ(chatTarget, 7);
    // The first messagemode3 ran without a module, so two calls are recorded and not three.
    EXPECT_EQ(cgame.callNames(), (std::vector<std::string>{"4", "5"}));
}

TEST_F(Console, ClearBlanksTheRing) {
    Con_AppendText("something\nmore", 0);
    // The view is scrolled back first, to show that clearing also returns it to the newest line.
    con.display = con.current - 2;
    run("clear");
    EXPECT_EQ(LineText(1), "");
    EXPECT_EQ(LineText(0), "");
    EXPECT_EQ(con.display, con.current);
}

TEST_F(Console, CondumpSkipsLeadingBlankLinesAndTrailingBlanks) {
    // The ten line ends at the front are left out of the file, as are the blanks after "first" and
    // the colour code, which the ring keeps apart from the characters. The blanks in front of
    // "second" stay, and the last line gets a newline the print did not have.
    Con_AppendText("\n\n\n\n\n\n\n\n\n\n^2first  \n  second\nlast", 0);
    run("condump dump_test.txt");
    EXPECT_NE(print.take().find("Dumped console text to dump_test.txt.\n"), std::string::npos);
    fsFileBuffer_t file;
    ASSERT_GT(file.read("dump_test.txt"), 0);
    EXPECT_EQ(std::string(file.text()), "first\n  second\nlast\n");
    file.reset();

    run("condump");
    EXPECT_EQ(print.take(), "usage: condump <filename>\n");
    run("condump ../outside.txt");
    const std::string refused = print.take();
    // The first line is printed before the file is opened, so a refused path shows both lines, in
    // this order.
    EXPECT_EQ(refused.find("Dumped console text to ../outside.txt.\n"), 0u) << refused;
    EXPECT_NE(refused.find("\nERROR: couldn't open.\n"), std::string::npos) << refused;
}

// A write that fails prints a line into the console being dumped; the dump
// still ends, with one error, at the line that was current when it began.
TEST_F(Console, CondumpOnAFullDiskEndsWithOneError) {
    const std::string path = FS_MakeOSPath(Cvar_TextOf("fs_homepath"), fs_gameFolder, "full_dump.txt");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A link cannot be made where a file already exists, so one left by an earlier run is removed.
    std::filesystem::remove(path);
    // On Linux each write to /dev/full fails as if the disk were full, while opening it works, so
    // the error comes from writing.
    std::filesystem::create_symlink("/dev/full", path);
    // About 55 characters a line make some 11,000 in all, enough for the buffer to be written out,
    // and fail, while lines are still being dumped.
    for (int i = 0; i < 200; ++i) {
        Con_AppendText(Util_TempFormat("line %d of text that fills the stream's buffer quickly\n", i), 0);
    }
    const int32_t before = con.current;
    run("condump full_dump.txt");
    const std::string printed = print.take();
    std::filesystem::remove(path);
    EXPECT_NE(printed.find("ERROR: couldn't write full_dump.txt.\n"), std::string::npos) << printed;
    // Every error printed moves con.current. A dump that ran up to the moving line, or reported
    // each failed line, would go far past this limit.
    EXPECT_LT(con.current - before, 10) << "a handful of lines, not one per line dumped";
}

TEST_F(Console, OpenConsoleDrawsBackgroundBarVersionAndLine) {
    Con_AppendText("hello\n", 0);
    cls.state = CA_ACTIVE;
    cls.keyCatchers = KEYCATCH_CONSOLE;
    con.displayFrac = 0.5f;
    Field_TypeChar(&conEditLine, 'h');
    Field_TypeChar(&conEditLine, 'i');
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    cls.realTime = 512;  // the cursor shows
    SCR_UpdateScreen(0);
    // The calls are checked in the order of drawing. Half of the 480 units is 240, so the
    // background takes 238 and the bar the last 2.
    const std::vector<drawCall_t> pics = ScreenRecorder().pics();
    ASSERT_GE(pics.size(), 2u);
    // Background over the top half (less 2 units), then the red bar below it.
    EXPECT_EQ(pics[0].shader, ScreenRecorder_Shader("gfx/menus/console/console_mp"));
    EXPECT_FLOAT_EQ(pics[0].h, 238.0f);
    EXPECT_EQ(pics[1].shader, cls.whiteShader);
    EXPECT_FLOAT_EQ(pics[1].y, 238.0f);
    EXPECT_FLOAT_EQ(pics[1].h, 2.0f);
    // Version text, the one line of text, the prompt and the typed line with its cursor.
    EXPECT_EQ(ScreenRecorder().glyphs(), "DOZIVEV1.00hello]hi\n");
    // The first small glyph in the leftmost text column belongs to the newest line, so the loop
    // stops there, before it meets glyphs of other rows.
    for (const drawCall_t &c : pics) {
        if (c.shader == cls.charSetShader && c.x == 8 && c.w == 8) {
            EXPECT_FLOAT_EQ(c.y, 240 - 48) << "the newest text row";
            break;
        }
    }
    const drawCall_t &cursor = pics.back();
    // The character set is a grid of 16 by 16 glyphs, so the texture corner gives back the code:
    // row * 16 + column, here row 0 and column 10.
    EXPECT_EQ(cursor.t1 * 16 * 16 + cursor.s1 * 16, 10.0f) << "the insert cursor";
    EXPECT_EQ(cursor.x, 16 + 2 * 8) << "after the typed text";
    EXPECT_EQ(cursor.y, 240 - 32);
    EXPECT_EQ(ScreenRecorder().shaders.count("gfx/2d/bigchars"), 1u);
    // 640 / 8 - 2 = 78 columns, the same as a line of the ring.
    EXPECT_EQ(conEditWidth, 640 / 8 - 2);
}

TEST_F(Console, ScrolledBackShowsARowOfCarets) {
    for (int i = 0; i < 40; ++i) {
        Con_AppendText("x\n", 0);
    }
    Con_ScrollBack();
    cls.state = CA_DISCONNECTED;  // full height without a menu
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    SCR_UpdateScreen(0);
    const std::string glyphs = ScreenRecorder().glyphs();
    // The 11 characters of the version text are drawn first, so the carets start at index 11. One
    // in every fourth of 78 columns, from 0 to 76, makes 20.
    EXPECT_EQ(glyphs.substr(11, 20), std::string(20, '^')) << glyphs;  // 78 columns, one caret per four
}

}  // namespace

namespace {

// The common print hands the console its text; a leading '@' keeps the line
// out of the notify lines, unless the text left has '@' as its second character.
TEST(ConsolePrint, PrintsReachTheConsoleUnlessDedicated) {
    // This test has no fixture, so it starts the console itself and makes sure that the dedicated
    // cvar exists before setting it.
    Console_StartOnce();
    Cvar_Get("dedicated", "0", 0);
    Cvar_SetForced("dedicated", "0");
    Con_ResetForTests();
    cls.realTime = 700;
    Com_PrintMessage("shown\n");
    Com_PrintMessage("@quiet\n");
    Com_PrintMessage("@@quiet too\n");
    Com_PrintMessage("@a@loud\n");  // '@' second once the first is gone
    // Each of the four prints ended its line, so the current line is empty and the first text is
    // four lines back.
    EXPECT_EQ(LineText(4), "shown");
    EXPECT_EQ(con.notifyTimes[(con.current - 4) % 4], 700);
    EXPECT_EQ(LineText(3), "quiet");
    EXPECT_EQ(con.notifyTimes[(con.current - 3) % 4], 0);
    EXPECT_EQ(LineText(2), "@quiet too");
    EXPECT_EQ(con.notifyTimes[(con.current - 2) % 4], 0);
    EXPECT_EQ(LineText(1), "a@loud");
    EXPECT_EQ(con.notifyTimes[(con.current - 1) % 4], 700);
    Cvar_SetForced("cl_noprint", "1");
    Com_PrintMessage("hidden\n");
    Cvar_SetForced("cl_noprint", "0");
    Cvar_SetForced("dedicated", "1");
    Com_PrintMessage("server only\n");
    Cvar_SetForced("dedicated", "0");
    // The line is still one back, so neither the text under cl_noprint nor the dedicated one moved
    // the ring.
    EXPECT_EQ(LineText(1), "a@loud") << "nothing more landed";
}

}  // namespace
