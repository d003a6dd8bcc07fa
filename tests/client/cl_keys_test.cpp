// Keys: the name table, bindings and their commands, routing by key catcher,
// the edit fields, completion, the console line with its history, and the
// configuration's bind lines.
#include "tests/client/screen_recorder.h"

#include "fs/files.h"
#include "sys/sys.h"
#include "sys/sys_window.h"

namespace {

using Keys = ScreenTest;

// What "+probe" and "-probe" saw, and the plain commands that ran.
std::vector<std::string> &Ran() {
    // One list for the whole program, made on first use. It outlives each test, so SetUp and the
    // tests clear it before they compare.
    static std::vector<std::string> ran;
    return ran;
}
void RecordCommand() {
    // Joins the name and the first two arguments with spaces. A missing argument is an empty
    // string, so a bare "plainone" is recorded as "plainone" and two spaces; a third argument
    // would be lost.
    Ran().push_back(std::string(Cmd_Arg(0)) + " " + Cmd_Arg(1) + " " + Cmd_Arg(2));
}

// Sends the key event alone. The character a key types is an event of its own, so a test that
// wants text also calls Type.
void Press(int32_t key, uint32_t time = 0) {
    CL_KeyEvent(key, 1, time);
}
void Release(int32_t key, uint32_t time = 0) {
    CL_KeyEvent(key, 0, time);
}
void Type(const char *text) {
    for (const char *p = text; *p; ++p) {
        // The cast keeps bytes from 0x80 up positive where char is signed; a negative code would
        // be dropped as no character.
        CL_CharEvent(static_cast<unsigned char>(*p));
    }
}

class KeyCommands : public Keys {
protected:
    void SetUp() override {
        Keys::SetUp();
        for (const char *name : {"+probe", "-probe", "plainone", "plaintwo"}) {
            // The four names share one handler, which tells them apart by argument 0.
            Cmd_AddCommand(name, RecordCommand);
        }
        Ran().clear();
        // Empties the command buffer, so that nothing queued earlier runs in this test.
        Cbuf_Startup();
        cls.state = CA_ACTIVE;  // bindings run in a level
    }
    void TearDown() override {
        // Takes the commands out before the base fixture is torn down; they are registered
        // globally and would otherwise stay for the next test.
        for (const char *name : {"+probe", "-probe", "plainone", "plaintwo"}) {
            Cmd_DeleteCommand(name);
        }
        Keys::TearDown();
    }
};

TEST_F(Keys, NamesAndNumbersBothWays) {
    const struct {
        const char *name;
        int32_t key;
        const char *written;  // Key_NameOfNumber of the key
    } cases[] = {
        {"TAB", 9, "TAB"},           {"enter", 13, "ENTER"},         {"Escape", 27, "ESCAPE"},
        {"SPACE", 32, "SPACE"},      {"BACKSPACE", 127, "BACKSPACE"}, {"UPARROW", 132, "UPARROW"},
        {"COMMAND", 128, "COMMAND"}, {"CAPSLOCK", 129, "CAPSLOCK"},   {"F1", 145, "F1"},
        {"F12", 156, "F12"},         {"INS", 139, "INS"},             {"END", 144, "END"},
        {"MOUSE1", 178, "MOUSE1"},   {"MOUSE5", 182, "MOUSE5"},       {"MWHEELUP", 184, "MWHEELUP"},
        {"MWHEELDOWN", 183, "MWHEELDOWN"}, {"JOY1", 185, "JOY1"},     {"JOY32", 216, "JOY32"},
        {"AUX1", 217, "AUX1"},       {"AUX16", 232, "AUX16"},         {"KP_HOME", 160, "KP_HOME"},
        {"KP_5", 164, "KP_5"},       {"KP_EQUALS", 177, "KP_EQUALS"}, {"PAUSE", 131, "PAUSE"},
        {"SEMICOLON", 59, "SEMICOLON"}, {";", 59, "SEMICOLON"},       {"a", 'a', "a"},
        {"\"", 34, "0x22"},          {"0x41", 0x41, "A"},             {"0xf0", 0xf0, "0xf0"},
        {"0xF1", 0x01, "0x01"},      // an upper-case digit counts as 0
    };
    // Each name is read to a code, and the code written back as a name. The two can differ: ";" is
    // read as 59 and written as SEMICOLON, and a double quote is written in hex as 0x22.
    for (const auto &c : cases) {
        EXPECT_EQ(Key_NumberFromName(c.name), c.key) << c.name;
        EXPECT_STREQ(Key_NameOfNumber(c.key), c.written) << c.key;
    }
    EXPECT_EQ(Key_NumberFromName(""), -1);
    EXPECT_EQ(Key_NumberFromName(nullptr), -1);
    EXPECT_EQ(Key_NumberFromName("NOSUCHKEY"), -1);
    EXPECT_EQ(Key_NumberFromName("0x4"), -1) << "not four characters: looked up as a name";
    EXPECT_STREQ(Key_NameOfNumber(-1), "<KEY NOT FOUND>");
    EXPECT_STREQ(Key_NameOfNumber(256), "<OUT OF RANGE>");
    // 233 is one past AUX16, the last named key, so it is written in hex.
    EXPECT_STREQ(Key_NameOfNumber(233), "0xe9");
    // Every name of the table comes back as itself.
    int named = 0;
    // What is written for a code must be read back as that code, or a binding saved by name would
    // return on another key.
    for (int32_t key = 0; key < 256; ++key) {
        const std::string name = Key_NameOfNumber(key);
        EXPECT_EQ(Key_NumberFromName(name.c_str()), key) << name;
        // Adds 1 for a name from the table; single characters and hex forms are not counted.
        named += name.size() > 1 && name.compare(0, 2, "0x") != 0;
    }
    EXPECT_EQ(named, 107) << "every name of the table is a written form";
}

TEST_F(Keys, BindUnbindAndBindlistCommands) {
    // The rows run in order and build on each other: x is "not bound" until its first binding,
    // while after "unbind x" it holds an empty one, which bindlist leaves out. The words of a
    // command are joined with single spaces, and 0x79 is the code of y.
    const struct {
        const char *line;
        const char *printed;
    } cases[] = {
        {"bind", "bind <key> [command] : attach a command to a key\n"},
        {"bind NOSUCH echo", "\"NOSUCH\" isn't a valid key\n"},
        {"bind x", "\"x\" is not bound\n"},
        {"bind x echo  two   words", ""},
        {"bind x", "\"x\" = \"echo two words\"\n"},
        {"bind 0x79 echo y", ""},
        {"bind y", "\"y\" = \"echo y\"\n"},
        {"bindlist", "x \"echo two words\"\ny \"echo y\"\n"},
        {"unbind", "unbind <key> : remove commands from a key\n"},
        {"unbind NOSUCH", "\"NOSUCH\" isn't a valid key\n"},
        {"unbind x", ""},
        {"bind x", "\"x\" = \"\"\n"},
        {"bindlist", "y \"echo y\"\n"},
        {"unbindall", ""},
        {"bindlist", ""},
    };
    for (const auto &c : cases) {
        run(c.line);
        EXPECT_EQ(print.take(), c.printed) << c.line;
    }
    // The bindings above may have set the flag already; it is cleared so the check below speaks
    // for this one command.
    cvarChangedFlags &= ~CVAR_ARCHIVE;
    run("bind z echo z");
    EXPECT_TRUE(cvarChangedFlags & CVAR_ARCHIVE) << "a binding asks for the configuration to be written";
    char name[32];
    Key_KeynumToStringBuf(300, name, sizeof name);
    EXPECT_STREQ(name, "<KEY NOT FOUND>") << "module key codes outside 0-255 are no key";
    // Looks a key up by its binding, here "echo z", without regard to case.
    EXPECT_EQ(Key_GetKey("ECHO Z"), 'z');
    EXPECT_EQ(Key_GetKey("nothing"), -1);
    // Codes below 0 and above 255 must write nothing; the table has no place for them.
    Key_SetBinding(-7, "x");
    Key_SetBinding(999, "x");
    // Filled beforehand, so the check shows that the call writes an empty string rather than
    // leaving the buffer alone.
    char binding[32] = "unchanged";
    Key_GetBindingBuf(999, binding, sizeof binding);
    EXPECT_STREQ(binding, "");
}

TEST_F(KeyCommands, PlusCommandsCarryTheKeyAndTimes) {
    run("bind k +probe");
    Press('k', 1234);
    // A key event just queues the text of its binding; nothing is recorded until the buffer runs.
    Cbuf_RunCommands();
    Release('k', 1300);
    Cbuf_RunCommands();
    // 107 is the code of 'k'. The key lets the button tell its holders apart, and the time lets it
    // measure how long it was held.
    EXPECT_EQ(Ran(), (std::vector<std::string>{"+probe 107 1234", "-probe 107 1300"}));

    // A '+' command and two plain commands: the plain ones run on both.
    Ran().clear();
    // The binding is split at the semicolons. The key and time are added to the '+' part alone,
    // and on the release its '+' becomes '-'.
    run("bind j \"+probe; plainone ;plaintwo\"");
    Press('j', 5);
    Cbuf_RunCommands();
    Release('j', 6);
    Cbuf_RunCommands();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"+probe 106 5", "plainone  ", "plaintwo  ", "-probe 106 6",
                                               "plainone  ", "plaintwo  "}));

    // A plain binding runs once, on the press.
    Ran().clear();
    run("bind h \"plainone a; +probe\"");
    Press('h', 9);
    Cbuf_RunCommands();
    Release('h', 10);
    Cbuf_RunCommands();
    // This binding does not begin with '+', so the press queues it as written and "+probe" gets
    // neither key nor time. The release still looks at each part and sends "-probe" with both, 104
    // being 'h'.
    EXPECT_EQ(Ran(), (std::vector<std::string>{"plainone a ", "+probe  ", "-probe 104 10"}));
}

TEST_F(KeyCommands, UnboundKeysFrom200OnSaySo) {
    // F1 is code 145, below 200, so pressing it unbound prints nothing.
    Press(K_F1);
    EXPECT_EQ(print.take(), "");
    // JOY1 is 185, so 20 further on is 205, the key named JOY21.
    Press(K_JOY1 + 20);  // 205
    EXPECT_EQ(print.take(), "JOY21 is unbound, use controls menu to set.\n");
}

TEST_F(KeyCommands, HeldKeysCountAndReleaseAll) {
    run("bind k +probe");
    Press('k', 1);
    Press('k', 2);  // a repeat
    Press(K_SHIFT);
    EXPECT_EQ(Key_IsDown('k'), 1);
    // Codes outside the key table are answered with 0, not looked up.
    EXPECT_EQ(Key_IsDown(-1), 0);
    EXPECT_EQ(Key_IsDown(4000), 0);
    // Runs the queued presses and forgets them, so the list below holds just what the release
    // adds.
    Cbuf_RunCommands();
    Ran().clear();
    ASSERT_EQ(sysLayerHooks.releaseAllKeys, Key_ReleaseAllKeys) << "the window's focus loss reaches it";
    sysLayerHooks.releaseAllKeys();
    Cbuf_RunCommands();
    // One release, although 'k' was pressed twice, and with time 0. Shift has no binding and adds
    // nothing.
    EXPECT_EQ(Ran(), (std::vector<std::string>{"-probe 107 0"}));
    EXPECT_EQ(Key_IsDown('k'), 0);
    EXPECT_EQ(Key_IsDown(K_SHIFT), 0);
    // Codes the platform should not send are no key, and no character.
    CL_KeyEvent(256, 1, 0);
    CL_KeyEvent(-3, 1, 0);
    CL_KeyEvent(-1, 0, 0);
    cls.keyCatchers = KEYCATCH_CONSOLE;
    // Cut to a byte, 0x141 would be 'A' and -200 would be '8'; the field must stay empty, so such
    // codes are dropped rather than cut.
    CL_CharEvent(0x141);
    CL_CharEvent(-200);
    EXPECT_STREQ(conEditLine.buffer, "");
    CL_CharEvent(0xE9);
    EXPECT_STREQ(conEditLine.buffer, "\xE9") << "Latin-1 characters are typed";
}

TEST_F(KeyCommands, RoutingByCatcher) {
    fakeModule_t ui, cgame;
    // The menu module goes into slot 0 and the game module into slot 1; each records the calls it
    // gets.
    FakeModule_Install<0>(&ui);
    FakeModule_Install<1>(&cgame);
    run("bind k plainone");
    const struct {
        int32_t catchers;
        // What the menu's export 3 returns. With the fallthrough catcher, nonzero means the key
        // was taken and 0 passes it on.
        intptr_t uiResult;
        const char *uiCalls;     // export 3 arguments
        const char *cgameCalls;  // export 6 arguments
        bool ranBinding;
        bool typedInConsole;
        bool typedInChat;
    } cases[] = {
        {0, 0, "", "", true, false, false},
        {KEYCATCH_CONSOLE, 0, "", "", false, true, false},
        {KEYCATCH_CONSOLE | KEYCATCH_UI, 0, "107 0", "", false, true, false},  // releases go to the menu
        {KEYCATCH_UI, 0, "107 1|1131 1|107 0", "", false, false, false},
        {KEYCATCH_UI | KEYCATCH_UI_FALLTHROUGH, 1, "107 1|1131 1|107 0", "", false, false, false},
        // Not taken by the module: on to the binding.
        {KEYCATCH_UI | KEYCATCH_UI_FALLTHROUGH, 0, "107 1|1131 1|107 0", "", true, false, false},
        {KEYCATCH_UI | KEYCATCH_UI_FALLTHROUGH | KEYCATCH_CGAME, 0, "107 1|1131 1|107 0", "107 1", false, false,
         false},
        {KEYCATCH_CGAME, 0, "", "107 1|107 0", false, false, false},
        {KEYCATCH_MESSAGE, 0, "", "", false, false, true},
    };
    // Each row presses, types and releases 'k' under its catchers. The console comes before the
    // menu for the press and the character, yet the menu still gets the release, so it cannot be
    // left with a key held. In the menu's calls a character carries 1024 on top of its code: 107 +
    // 1024 = 1131. When the menu passes a press on, the game module gets it if it has a catcher,
    // otherwise the binding runs.
    for (const auto &c : cases) {
        ui.calls.clear();
        cgame.calls.clear();
        Ran().clear();
        Field_Reset(&conEditLine);
        Field_Reset(&chatEditLine);
        ui.results[3] = c.uiResult;
        cls.keyCatchers = c.catchers;
        // The order in which a keyboard reports a key: press, character, release.
        Press('k');
        Type("k");
        Release('k');
        Cbuf_RunCommands();
        std::string uiCalls, cgameCalls;
        // Joins the calls with '|', so that their number and order are compared in one string.
        for (const std::string &s : ui.callsOf(3)) {
            uiCalls += (uiCalls.empty() ? "" : "|") + s;
        }
        for (const std::string &s : cgame.callsOf(6)) {
            cgameCalls += (cgameCalls.empty() ? "" : "|") + s;
        }
        EXPECT_EQ(uiCalls, c.uiCalls) << "catchers " << c.catchers;
        EXPECT_EQ(cgameCalls, c.cgameCalls) << "catchers " << c.catchers;
        EXPECT_EQ(!Ran().empty(), c.ranBinding) << "catchers " << c.catchers;
        // Exactly one "k": the press itself must not type the letter as well.
        EXPECT_EQ(std::string(conEditLine.buffer) == "k", c.typedInConsole) << "catchers " << c.catchers;
        EXPECT_EQ(std::string(chatEditLine.buffer) == "k", c.typedInChat) << "catchers " << c.catchers;
    }
    // Disconnected without catchers: typing goes to the console line.
    cls.keyCatchers = 0;
    cls.state = CA_DISCONNECTED;
    Field_Reset(&conEditLine);
    Ran().clear();
    Press('k');
    Type("k");
    EXPECT_STREQ(conEditLine.buffer, "k");
    // The 'k' binding is still there but does not run, as the key went to the console line.
    EXPECT_TRUE(Ran().empty());
}

TEST_F(KeyCommands, EscapeClosesWhatIsOpenFirst) {
    fakeModule_t ui, cgame;
    FakeModule_Install<0>(&ui);
    FakeModule_Install<1>(&cgame);
    // Two catchers at once: the first escape closes just the chat line and leaves the game's
    // catcher for the second.
    cls.keyCatchers = KEYCATCH_MESSAGE | KEYCATCH_CGAME;
    chatEditLine.buffer[0] = 'x';
    Press(K_ESCAPE);
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_CGAME);
    EXPECT_STREQ(chatEditLine.buffer, "");
    Press(K_ESCAPE);
    EXPECT_EQ(cls.keyCatchers, 0);
    // The game module is told through export 8 when its catcher is taken away.
    EXPECT_EQ(cgame.callsOf(8), (std::vector<std::string>{"0 0"}));
    cls.keyCatchers = KEYCATCH_UI;
    Press(K_ESCAPE);
    // The menu gets the escape as an ordinary key press and decides for itself; the test clears
    // the catcher by hand afterwards.
    EXPECT_EQ(ui.callsOf(3), (std::vector<std::string>{"27 1"}));
    cls.keyCatchers = 0;
    Press(K_ESCAPE);
    EXPECT_EQ(ui.callsOf(7), (std::vector<std::string>{"2 0"})) << "in a level: the in-game menu";
    cls.state = CA_DISCONNECTED;
    Press(K_ESCAPE);
    // The recorded calls add up, so the list holds the call from above as well as the new one.
    EXPECT_EQ(ui.callsOf(7), (std::vector<std::string>{"2 0", "1 0"})) << "else the main menu";
    // The backquote opens the console and types nothing.
    Press('`');
    EXPECT_EQ(cls.keyCatchers, KEYCATCH_CONSOLE);
    // The character events that follow the toggle key must not leave a mark in the line just
    // opened.
    Type("`~");
    EXPECT_STREQ(conEditLine.buffer, "");
    Release('`');
    // '~' is a toggle key too and closes the console again.
    Press('~');
    EXPECT_EQ(cls.keyCatchers, 0);
}

TEST_F(KeyCommands, ChatLineSendsSayTeamOrTell) {
    const struct {
        const char *mode;
        int32_t target;
        const char *sent;
    } cases[] = {
        {"messagemode", -1, "say \"hello there\"\n"},
        {"messagemode2", -1, "say_team \"hello there\"\n"},
        {"messagemode", 3, "tell 3 \"hello there\"\n"},
    };
    for (const auto &c : cases) {
        cls.keyCatchers = 0;
        run(c.mode);
        // Set after the mode command, so the row's target counts whatever the command put there. A
        // client number turns the line into a "tell".
        chatTarget = c.target;
        Type("hello there");
        const int32_t before = clc.reliableSequence;
        Press(K_ENTER);
        // Exactly one command is added, at its sequence number masked by the ring size less one;
        // the mask works because the size is a power of two.
        ASSERT_EQ(clc.reliableSequence, before + 1) << c.mode;
        EXPECT_STREQ(clc.reliableCommands[clc.reliableSequence & (CL_MAX_RELIABLE_COMMANDS - 1)], c.sent);
        EXPECT_EQ(cls.keyCatchers, 0);
        EXPECT_STREQ(chatEditLine.buffer, "");
    }
    // An empty line, or outside a level, sends nothing.
    run("messagemode");
    // Neither case below may move this number: enter on an empty line, and then a typed line while
    // connected but not yet in a level.
    const int32_t before = clc.reliableSequence;
    Press(K_KP_ENTER);
    cls.state = CA_CONNECTED;
    run("messagemode");
    Type("x");
    Press(K_ENTER);
    EXPECT_EQ(clc.reliableSequence, before);
}

TEST_F(Keys, EditFieldEditing) {
    editField_t f{};
    f.width = 10;
    const auto type = [&](const char *text) {
        for (const char *p = text; *p; ++p) {
            Field_TypeChar(&f, static_cast<unsigned char>(*p));
        }
    };
    type("helo");
    // From the end of "helo" one step left is position 3, so the 'l' goes in before the 'o' and
    // the cursor ends at 4.
    Field_KeyPress(&f, K_LEFTARROW);
    type("l");
    EXPECT_STREQ(f.buffer, "hello");
    EXPECT_EQ(f.cursor, 4);
    Field_KeyPress(&f, K_HOME);
    // Delete takes the character under the cursor, here the 'h'; the backspace below, character 8,
    // takes the one before it.
    Field_KeyPress(&f, K_DEL);
    EXPECT_STREQ(f.buffer, "ello");
    Field_KeyPress(&f, K_END);
    Field_TypeChar(&f, 8);
    EXPECT_STREQ(f.buffer, "ell");
    EXPECT_EQ(f.cursor, 3);
    // With overstrike on, "ab" replaces the first two letters of "ell" and leaves "abl". The mode
    // is shared by all fields, so it is switched back afterwards.
    Field_KeyPress(&f, K_INS);  // overstrike
    Field_TypeChar(&f, 1);      // ctrl-a: to the start
    type("ab");
    EXPECT_STREQ(f.buffer, "abl");
    Field_KeyPress(&f, K_INS);
    Field_TypeChar(&f, 5);  // ctrl-e
    EXPECT_EQ(f.cursor, 3);
    Field_TypeChar(&f, 7);  // other control characters do nothing
    EXPECT_STREQ(f.buffer, "abl");
    Field_TypeChar(&f, 3);  // ctrl-c empties it
    EXPECT_STREQ(f.buffer, "");
    // At most 255 characters, in both modes; the scroll follows the cursor.
    for (int i = 0; i < 300; ++i) {
        Field_TypeChar(&f, 'x');
    }
    // The buffer's last byte is kept for the terminator; the other 45 characters are dropped.
    EXPECT_EQ(strlen(f.buffer), 255u);
    EXPECT_EQ(f.cursor, 255);
    Key_SetOverstrikeMode(1);
    // At the end of a line overstrike has nothing to replace and would have to append, so the
    // limit must hold here as well.
    Field_TypeChar(&f, 'y');
    EXPECT_EQ(strlen(f.buffer), 255u);
    Key_SetOverstrikeMode(0);
    EXPECT_GT(f.scroll, 0);
    Field_Reset(&f);
    EXPECT_EQ(f.cursor, 0);
    EXPECT_EQ(f.scroll, 0);
}

TEST_F(Keys, EditFieldDrawsItsVisiblePartAndTheCursorWhereItStands) {
    editField_t f{};
    f.width = 10;
    for (int i = 0; i < 100; ++i) {
        Field_TypeChar(&f, 'a' + i % 26);
    }
    // The text repeats the alphabet, so the letters shown tell where the view starts. With the
    // cursor at 100, a width of 10 and one place kept for the cursor, it starts at 100 + 1 - 10 =
    // 91, and 91 % 26 = 13 is 'n'. The cursor then stands 9 places in; at 93 it stands 2 places
    // in.
    const struct {
        int32_t cursor, scroll;
        const char *shown;
        float cursorX;
    } cases[] = {
        {100, 95, "nopqrstuv", 8 + 9 * 8},  // the scroll pulled back to the end
        {93, 95, "nopqrstuv", 8 + 2 * 8},
        {5, 0, "abcdefghij", 8 + 6 * 8},    // the whole width shown
    };
    for (const auto &c : cases) {
        f.cursor = c.cursor;
        f.scroll = c.scroll;
        cls.realTime = 0;  // the cursor blinks on
        ScreenRecorder().calls.clear();
        Field_DrawSmall(&f, 8, 100, 1);
        std::string glyphs = ScreenRecorder().glyphs();
        ASSERT_FALSE(glyphs.empty());
        // The cursor is drawn after the text, so it is the last glyph and is cut off before
        // comparing.
        EXPECT_EQ(glyphs.substr(0, glyphs.size() - 1), c.shown) << c.cursor;
        EXPECT_EQ(glyphs.back(), '\n') << "character 10: inserting";
        EXPECT_EQ(ScreenRecorder().pics().back().x, c.cursorX) << c.cursor;
    }
    // The blink follows bit 256 of the clock: at 0 the cursor shows, at 256 it does not, and just
    // the text is drawn.
    cls.realTime = 256;  // blinked off
    ScreenRecorder().calls.clear();
    Field_DrawSmall(&f, 8, 100, 1);
    EXPECT_EQ(ScreenRecorder().glyphs(), "abcdefghij");
    // Big characters for the chat line, overstrike shows character 11.
    Key_SetOverstrikeMode(1);
    cls.realTime = 0;
    ScreenRecorder().calls.clear();
    Field_DrawBig(&f, 8, 100, 1);
    EXPECT_EQ(ScreenRecorder().glyphs().back(), '\x0b');
    Key_SetOverstrikeMode(0);
}

bool TestClipboard(char **out) {
    *out = strdup("pasted");
    // True says that there is text. strdup gives each call its own heap copy, which the receiver
    // has to release with free.
    return true;
}

TEST_F(Keys, PasteTypesTheClipboard) {
    Sys_SetClipboardSource(TestClipboard);
    editField_t f{};
    f.width = 20;
    Field_TypeChar(&f, 'a');
    Field_TypeChar(&f, 22);  // ctrl-v
    EXPECT_STREQ(f.buffer, "apasted");
    // Field_KeyPress looks at the held keys, so shift goes down through a real key event. Without
    // it, insert would switch the overstrike mode instead of pasting.
    Press(K_SHIFT);
    Field_KeyPress(&f, K_INS);
    Release(K_SHIFT);
    EXPECT_STREQ(f.buffer, "apastedpasted");
    // The source is global; without this, later pastes would still get the test's text.
    Sys_SetClipboardSource(nullptr);
}

TEST_F(Keys, CompletionFillsTheLineAndListsSeveralMatches) {
    for (const char *name : {"zqtest_alpha", "zqtest_alps", "zqunique"}) {
        Cmd_AddCommand(name, RecordCommand);
    }
    // A single match is filled in with a space after it: '\\', eight letters and the space put the
    // cursor at 10. Several matches are filled up to their common start, "zqtest_alp", and listed
    // below the echoed line; the cursor stops after the name, at 11, even with arguments behind
    // it. With arguments after a single match it goes to the end. Without a match the line and
    // cursor stay as they are.
    const struct {
        const char *line;
        const char *completed;
        int cursor;
        const char *listed;
    } cases[] = {
        {"zqun", "\\zqunique ", 10, ""},
        {"/zqun arg  two", "\\zqunique arg  two", 18, ""},
        {"zqtest_a", "\\zqtest_alp", 11, "]\\zqtest_alp\n    zqtest_alps\n    zqtest_alpha\n"},
        {"zqtest_a more", "\\zqtest_alp more", 11, "]\\zqtest_alp more\n    zqtest_alps\n    zqtest_alpha\n"},
        {"zqnothing", "zqnothing", 0, ""},
        {"", "", 0, ""},
    };
    for (const auto &c : cases) {
        editField_t f{};
        f.width = 40;
        Util_strncpyz(f.buffer, c.line, sizeof f.buffer);
        print.take();
        Field_AutoComplete(&f);
        EXPECT_STREQ(f.buffer, c.completed) << c.line;
        EXPECT_EQ(f.cursor, c.cursor) << c.line;
        std::string listed = print.take();
        EXPECT_EQ(listed, c.listed) << c.line;
    }
    // The result is cut to the field.
    editField_t f{};
    // 5 + 250 = 255 characters, just full. Completed, the line would be 10 + 250 = 260 long, so
    // the last five are lost.
    std::string line = "zqun " + std::string(250, 'w');
    Util_strncpyz(f.buffer, line.c_str(), sizeof f.buffer);
    Field_AutoComplete(&f);
    EXPECT_EQ(strlen(f.buffer), 255u);
    EXPECT_EQ(std::string(f.buffer, 10), "\\zqunique ");
    EXPECT_EQ(f.cursor, 255);
    for (const char *name : {"zqtest_alpha", "zqtest_alps", "zqunique"}) {
        Cmd_DeleteCommand(name);
    }
}

TEST_F(KeyCommands, ConsoleLineRunsCommandsOrSaysAndKeepsAHistory) {
    cls.state = CA_DISCONNECTED;
    cls.keyCatchers = KEYCATCH_CONSOLE;
    Type("plainone hi");
    Press(K_ENTER);
    // Out of a level the line is taken as a command without a slash, and the echo shows the '\\'
    // put in front.
    EXPECT_EQ(print.take(), "]\\plainone hi\n");
    Cbuf_RunCommands();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"plainone hi "}));
    EXPECT_STREQ(conEditLine.buffer, "") << "the field is reset";
    EXPECT_EQ(conEditLine.width, conEditWidth);

    // In a level, a line that is no command is said.
    cls.state = CA_ACTIVE;
    Type("good game");
    Press(K_ENTER);
    EXPECT_EQ(print.take(), "]good game\n") << "no command begins with \"good\"";
    // "cmd" is not registered in these tests: the line reaches the server's forwarder.
    Cbuf_Startup();
    Type("/plaintwo x");
    Press(K_ENTER);
    EXPECT_EQ(print.take(), "]\\plaintwo x\n") << "in a level the line is completed first";
    Cbuf_RunCommands();
    EXPECT_EQ(Ran().back(), "plaintwo x ");

    // An empty line enters nothing.
    Press(K_ENTER);
    // History: newest first, then forward again to an empty line.
    Press(K_UPARROW);
    EXPECT_STREQ(conEditLine.buffer, "\\plaintwo x");
    Press(K_UPARROW);
    EXPECT_STREQ(conEditLine.buffer, "good game");
    Press(K_UPARROW);
    Press(K_UPARROW);
    EXPECT_STREQ(conEditLine.buffer, "\\plainone hi") << "the oldest entry stays";
    Press(K_DOWNARROW);
    Press(K_DOWNARROW);
    EXPECT_STREQ(conEditLine.buffer, "\\plaintwo x");
    // One step past the newest entry gives an empty line, and further steps stay there.
    Press(K_DOWNARROW);
    EXPECT_STREQ(conEditLine.buffer, "");
    Press(K_DOWNARROW);
    EXPECT_STREQ(conEditLine.buffer, "");

    // A full line (no room for the '\\') runs whole; recalled, it edits within its 255 characters.
    cls.state = CA_DISCONNECTED;
    Field_Reset(&conEditLine);
    // 9 characters of "plainone " and 246 of 'e' make 255, the most a field holds.
    const std::string full = "plainone " + std::string(255 - 9, 'e');
    for (const char c : full) {
        CL_CharEvent(c);
    }
    Cbuf_Startup();
    Ran().clear();
    Press(K_ENTER);
    const std::string entered = print.take();
    // The echo has the '\\' although the field has no room for it, and no character is lost at the
    // end.
    EXPECT_NE(entered.find("]\\" + full + "\n"), std::string::npos) << entered;
    EXPECT_EQ(entered.find("overflow"), std::string::npos) << entered;
    Cbuf_RunCommands();
    EXPECT_EQ(Ran(), (std::vector<std::string>{full.substr(0, 9) + full.substr(9) + " "}));
    Press(K_UPARROW);
    EXPECT_EQ(strlen(conEditLine.buffer), 255u);
    EXPECT_LE(conEditLine.cursor, 255);
    Key_SetOverstrikeMode(1);
    // On a full line even overstrike must not make it longer.
    CL_CharEvent('z');
    Key_SetOverstrikeMode(0);
    EXPECT_EQ(strlen(conEditLine.buffer), 255u);

    // Ctrl-L clears the console.
    Cbuf_Startup();
    // The press of 'l' sees control held and queues "clear"; the buffer was emptied just before,
    // so its length is that of this command alone.
    Press(K_CTRL);
    Press('l');
    Release(K_CTRL);
    EXPECT_EQ(Cbuf_Length(), 6);  // "clear\n"
}

TEST_F(KeyCommands, TerminalLinesShareTheHistoryAndCompletion) {
    ASSERT_NE(sysLayerHooks.consoleHistoryStore, nullptr);
    // The terminal stores its lines through this hook, and the up key in the game's console finds
    // them.
    sysLayerHooks.consoleHistoryStore("typed at the terminal");
    cls.keyCatchers = KEYCATCH_CONSOLE;
    Press(K_UPARROW);
    EXPECT_STREQ(conEditLine.buffer, "typed at the terminal");
    char line[1024];
    // A step of 1 goes to newer lines and -1 to older ones; the result is 1 if it moved and 0 at
    // the end. The position is shared too: the up key above left it on the newest entry.
    ASSERT_EQ(sysLayerHooks.consoleHistoryStep(1, line, sizeof line), 1);
    EXPECT_STREQ(line, "") << "past the newest entry: a fresh line";
    EXPECT_EQ(sysLayerHooks.consoleHistoryStep(1, line, sizeof line), 0);
    EXPECT_EQ(sysLayerHooks.consoleHistoryStep(-1, line, sizeof line), 1);
    EXPECT_STREQ(line, "typed at the terminal");

    Field_Reset(&conEditLine);
    Type("half typed");
    snprintf(line, sizeof line, "plainon");
    sysLayerHooks.consoleAutoComplete(line, sizeof line);
    EXPECT_STREQ(line, "\\plainone ");
    EXPECT_STREQ(conEditLine.buffer, "half typed") << "the game's console line is left alone";
    // 600 characters fit the terminal's buffer of 1024 but not a field of 255, so completing would
    // cut the line.
    std::string longLine(600, 'p');
    snprintf(line, sizeof line, "%s", longLine.c_str());
    sysLayerHooks.consoleAutoComplete(line, sizeof line);
    EXPECT_EQ(std::string(line), longLine) << "too long for a field: unchanged";
}

TEST_F(Keys, ConfigurationHoldsTheBindLines) {
    run("bind x echo pressed");
    // Quotes or a line break inside the binding would end the quoted text in the file early, so
    // they are left out when it is written.
    Key_SetBinding(K_F1, "say \"in\"quotes\nnext");
    Com_WriteConfigFile("keys_test.cfg");
    fsFileBuffer_t file;
    ASSERT_GT(file.read("keys_test.cfg"), 0);
    const std::string text = file.text();
    // It has to come before the bind lines: run after them, it would remove what they had just
    // set.
    const size_t unbind = text.find("unbindall\n");
    ASSERT_NE(unbind, std::string::npos) << text;
    EXPECT_NE(text.find("bind x \"echo pressed\"\n", unbind), std::string::npos) << text;
    EXPECT_NE(text.find("bind F1 \"say inquotesnext\"\n"), std::string::npos) << text;
    // x is code 120 and F1 is 145, although F1 was bound second.
    EXPECT_LT(text.find("bind x"), text.find("bind F1")) << "in code order";
    EXPECT_LT(unbind, text.find("seta ")) << "before the cvars";
}

TEST_F(Keys, SkippingAVideoPressesEscape) {
    fakeModule_t ui;
    FakeModule_Install<0>(&ui);
    cls.state = CA_CINEMATIC;
    // A follow-up is set so the test can see that the skip empties it; left in place, it could
    // start once the video ends.
    Cvar_SetForced("nextdemo", "demo2");
    Press('q');
    EXPECT_STREQ(Cvar_TextOf("nextdemo"), "");
    EXPECT_EQ(cls.state, CA_DISCONNECTED) << "the escape ran \"disconnect\", which ends the video";
    // One call, for the main menu: the skip must not open the in-game menu as well.
    EXPECT_EQ(ui.callsOf(7), (std::vector<std::string>{"1 0"}));
}

}  // namespace
