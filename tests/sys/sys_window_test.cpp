// SDL events to system events: the key table, characters, wheel, buttons,
// activation, move, close and Alt+Enter. SDL runs without a display.
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "sys/sys.h"
#include "sys/sys_sdl.h"
#include "sys/sys_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The part of a system event that the tests compare. For a key, value is the key number and value2
// is 1 for down and 0 for up; for a character, value is its code and value2 is 0.
struct queuedEvent_t {
    int32_t type;
    int32_t value;
    int32_t value2;
    bool operator==(const queuedEvent_t &o) const {
        return type == o.type && value == o.value && value2 == o.value2;
    }
};

// GoogleTest finds this operator when a comparison fails and prints readable events instead of raw
// bytes.
std::ostream &operator<<(std::ostream &out, const queuedEvent_t &e) {
    return out << "{type " << e.type << ", " << e.value << ", " << e.value2 << "}";
}

constexpr int32_t keyEvent = SE_KEY;
constexpr int32_t charEvent = SE_CHAR;

// Every queued event, oldest first.
std::vector<queuedEvent_t> TakeEvents() {
    std::vector<queuedEvent_t> events;
    // SE_NONE marks an empty queue and ends the loop. Reading removes the events, so the fixture
    // also calls this just to throw leftovers away.
    for (;;) {
        const systemEvent_t e = Sys_GetNextEvent();
        if (e.type == SE_NONE) {
            return events;
        }
        events.push_back({e.type, e.value, e.value2});
    }
}

// Only the scancode and modifiers are filled in. The key symbol and the repeat flag stay 0, so the
// handler sees a fresh press and has to work from the scancode.
SDL_Event KeyEvent(SDL_Scancode scancode, bool down, uint16_t modifiers = 0) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = modifiers;
    return e;
}

// SDL's text field has a fixed size; longer text is cut and still ends in a zero byte.
SDL_Event TextEvent(const char *text) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
    return e;
}

// For a move, data1 and data2 are x and y. The other window events used here leave them at 0.
SDL_Event WindowEvent(uint8_t which, int32_t data1 = 0, int32_t data2 = 0) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = which;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

// Passes the event straight to the handler, past SDL's own queue, so these tests need no SDL
// subsystem running. The reference lets a temporary be passed where the handler wants a pointer.
void Handle(const SDL_Event &e) {
    Sys_HandleWindowEvent(&e);
}

// Records what the window tells the input layer, the keys and the sound.
std::vector<std::string> hookCalls;
// The three recorders share one list, so a test can check the order of calls across the layers and
// not only that each was made.
void RecordActive(bool active) {
    hookCalls.push_back(std::string("input ") + (active ? "active" : "inactive"));
}
void RecordSound(bool active) {
    hookCalls.push_back(std::string("sound ") + (active ? "active" : "inactive"));
}
void RecordRelease() {
    hookCalls.push_back("release keys");
}
// The start value of -1 is no button mask. SetUp does not reset it, so read it only after an event
// that should have written it.
int32_t lastButtons = -1;
void RecordButtons(int32_t bits) {
    lastButtons = bits;
}

int commandRuns;
void CountCommand() {
    ++commandRuns;
}

class WindowEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        TakeEvents();
        hookCalls.clear();
        sysLayerHooks.inputSetAppActive = RecordActive;
        sysLayerHooks.soundOnActivate = RecordSound;
        sysLayerHooks.releaseAllKeys = RecordRelease;
        sysLayerHooks.inputMouseButtonState = RecordButtons;
        // At -1 the window code turns the wheel into key events itself; at 1 it leaves the wheel
        // to the input layer.
        Cvar_SetForced("in_mouse", "-1");
    }
    void TearDown() override {
        // The hooks are cleared first, so the events below do not reach the recorders.
        sysLayerHooks = sysLayerHooks_t{};
        // Focus and minimised state live outside the fixture. These two events leave the window
        // unfocused and not minimised for the next test, and the events they may queue are then
        // dropped.
        Handle(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
        Handle(WindowEvent(SDL_WINDOWEVENT_RESTORED));
        TakeEvents();
    }
};

}  // namespace

TEST(MapKeyCode, SdlScancodesThroughTheKeyTable) {
    struct {
        SDL_Scancode scancode;
        int32_t key;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, 27},        {SDL_SCANCODE_1, '1'},
        {SDL_SCANCODE_0, '0'},            {SDL_SCANCODE_EQUALS, '='},
        {SDL_SCANCODE_BACKSPACE, 127},    {SDL_SCANCODE_TAB, 9},
        {SDL_SCANCODE_Q, 'q'},            {SDL_SCANCODE_RIGHTBRACKET, ']'},
        {SDL_SCANCODE_RETURN, 13},        {SDL_SCANCODE_LCTRL, K_CTRL},
        {SDL_SCANCODE_RCTRL, K_CTRL},     {SDL_SCANCODE_A, 'a'},
        {SDL_SCANCODE_APOSTROPHE, '\''},  {SDL_SCANCODE_GRAVE, '`'},
        {SDL_SCANCODE_LSHIFT, K_SHIFT},   {SDL_SCANCODE_RSHIFT, K_SHIFT},
        {SDL_SCANCODE_BACKSLASH, '\\'},   {SDL_SCANCODE_M, 'm'},
        {SDL_SCANCODE_SLASH, '/'},        {SDL_SCANCODE_KP_MULTIPLY, '*'},
        {SDL_SCANCODE_LALT, K_ALT},       {SDL_SCANCODE_RALT, K_ALT},
        {SDL_SCANCODE_SPACE, ' '},        {SDL_SCANCODE_CAPSLOCK, K_CAPSLOCK},
        {SDL_SCANCODE_F1, K_F1},          {SDL_SCANCODE_F10, K_F10},
        {SDL_SCANCODE_F11, K_F11},        {SDL_SCANCODE_F12, K_F12},
        {SDL_SCANCODE_PAUSE, K_PAUSE},    {SDL_SCANCODE_NUMLOCKCLEAR, K_KP_NUMLOCK},
        {SDL_SCANCODE_SCROLLLOCK, 0},
        // The cursor block is extended; the keypad sends the same codes plain.
        {SDL_SCANCODE_HOME, K_HOME},      {SDL_SCANCODE_KP_7, K_KP_HOME},
        {SDL_SCANCODE_UP, K_UPARROW},     {SDL_SCANCODE_KP_8, K_KP_UPARROW},
        {SDL_SCANCODE_PAGEUP, K_PGUP},    {SDL_SCANCODE_KP_9, K_KP_PGUP},
        {SDL_SCANCODE_LEFT, K_LEFTARROW}, {SDL_SCANCODE_KP_4, K_KP_LEFTARROW},
        {SDL_SCANCODE_KP_5, K_KP_5},      {SDL_SCANCODE_KP_6, K_KP_RIGHTARROW},
        {SDL_SCANCODE_RIGHT, K_RIGHTARROW},
        {SDL_SCANCODE_END, K_END},        {SDL_SCANCODE_KP_1, K_KP_END},
        {SDL_SCANCODE_DOWN, K_DOWNARROW}, {SDL_SCANCODE_KP_2, K_KP_DOWNARROW},
        {SDL_SCANCODE_PAGEDOWN, K_PGDN},  {SDL_SCANCODE_KP_3, K_KP_PGDN},
        {SDL_SCANCODE_INSERT, K_INS},     {SDL_SCANCODE_KP_0, K_KP_INS},
        {SDL_SCANCODE_DELETE, K_DEL},     {SDL_SCANCODE_KP_PERIOD, K_KP_DEL},
        {SDL_SCANCODE_KP_MINUS, K_KP_MINUS}, {SDL_SCANCODE_KP_PLUS, K_KP_PLUS},
        {SDL_SCANCODE_KP_ENTER, K_KP_ENTER}, {SDL_SCANCODE_KP_DIVIDE, K_KP_SLASH},
        {SDL_SCANCODE_LGUI, 0},           {SDL_SCANCODE_UNKNOWN, 0},
    };
    // Each case takes both steps: SDL scancode to key parameter, then key parameter to key number.
    // A 0 means the key has no number and is expected for Scroll Lock, the left GUI key and the
    // unknown scancode.
    for (const auto &c : cases) {
        EXPECT_EQ(Sys_MapKeyCode(Sys_ScancodeToKeyParam(c.scancode)), c.key)
            << SDL_GetScancodeName(c.scancode);
    }
    // Numbers outside SDL's scancode range must give 0 and not index past a table.
    EXPECT_EQ(Sys_ScancodeToKeyParam(-1), 0);
    EXPECT_EQ(Sys_ScancodeToKeyParam(100000), 0);
}

// A key parameter holds the repeat count in the low 16 bits, the scan code from bit 16 and the
// extended flag in bit 24. So (53 << 16) | (1 << 24) is scan code 53, extended, which gives the
// keypad slash and not the plain one.
TEST(MapKeyCode, ParameterRules) {
    struct {
        int32_t param;
        int32_t key;
    } cases[] = {
        {30 << 16, 'a'},
        {(30 << 16) | (1 << 24), 'a'},       // extended changes only four keys
        {128 << 16, 0},                      // scan codes above 127 give 0
        {(200 << 16) | (1 << 24), 0},
        {(71 << 16) | 0xFFFF, K_KP_HOME},    // the low word is the repeat count
        {(53 << 16) | (1 << 24), K_KP_SLASH},
        {84 << 16, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Sys_MapKeyCode(c.param), c.key) << std::hex << c.param;
    }
}

TEST_F(WindowEventTest, KeysAndTheCharactersTheyType) {
    Handle(KeyEvent(SDL_SCANCODE_A, true));
    Handle(TextEvent("a"));
    Handle(KeyEvent(SDL_SCANCODE_A, false));
    // No text event follows these three presses, so the handler must make the characters from the
    // keys. Backspace shows that the two differ: its key number is 127 but its character is 8.
    // Ctrl+V gives 22 because V is the 22nd letter.
    Handle(KeyEvent(SDL_SCANCODE_RETURN, true));
    Handle(KeyEvent(SDL_SCANCODE_BACKSPACE, true));
    Handle(KeyEvent(SDL_SCANCODE_V, true, KMOD_LCTRL));
    const std::vector<queuedEvent_t> expected = {
        {keyEvent, 'a', 1}, {charEvent, 'a', 0}, {keyEvent, 'a', 0},
        {keyEvent, 13, 1},  {charEvent, 13, 0},
        {keyEvent, 127, 1}, {charEvent, 8, 0},
        {keyEvent, 'v', 1}, {charEvent, 22, 0},  // Ctrl+V pastes in the console line
    };
    EXPECT_EQ(TakeEvents(), expected);
}

// Keypad keys map to key numbers above 127 and type nothing; text beyond
// Latin-1 is dropped; a Latin-1 letter arrives as its code.
TEST_F(WindowEventTest, KeypadTypesNothingAndTextIsLatin1) {
    Handle(KeyEvent(SDL_SCANCODE_KP_7, true));
    // This is the text that comes with the keypad press. It has to be swallowed, or the key would
    // act as K_KP_HOME and also type a 7.
    Handle(TextEvent("7"));
    Handle(KeyEvent(SDL_SCANCODE_KP_ENTER, true));
    Handle(KeyEvent(SDL_SCANCODE_E, true));
    // The bytes c3 a9 decode to 0xE9, which fits in Latin-1. The next three give 0x20AC, above
    // 0xFF, and ff cannot start a UTF-8 sequence, so both are dropped without ending the text
    // early.
    Handle(TextEvent("\xc3\xa9\xe2\x82\xac\xff"));  // e-acute, euro sign, a stray byte
    const std::vector<queuedEvent_t> expected = {
        {keyEvent, K_KP_HOME, 1}, {keyEvent, K_KP_ENTER, 1}, {keyEvent, 'e', 1},
        {charEvent, 0xE9, 0},
    };
    EXPECT_EQ(TakeEvents(), expected);
}

TEST_F(WindowEventTest, WheelGivesDownAndUpUnlessTheInputLayerOwnsTheMouse) {
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    Handle(wheel);
    // Two notches in one event still give a single down and up pair; only the sign counts.
    wheel.wheel.y = -2;
    Handle(wheel);
    // A flipped wheel reports the opposite sign, so the same y of -2 now means up.
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    Handle(wheel);
    const std::vector<queuedEvent_t> expected = {
        {keyEvent, K_MWHEELUP, 1},   {keyEvent, K_MWHEELUP, 0},
        {keyEvent, K_MWHEELDOWN, 1}, {keyEvent, K_MWHEELDOWN, 0},
        {keyEvent, K_MWHEELUP, 1},   {keyEvent, K_MWHEELUP, 0},
    };
    EXPECT_EQ(TakeEvents(), expected);
    Cvar_SetForced("in_mouse", "1");
    // The very event that gave a wheel key above must now queue nothing.
    Handle(wheel);
    EXPECT_TRUE(TakeEvents().empty());
}

// The mask is 0x1 for left, 0x2 for right, 0x4 for middle, 0x8 for X1 and 0x10 for X2. SDL numbers
// middle before right, so its bits cannot be passed on unchanged.
TEST_F(WindowEventTest, MouseButtonsReachTheInputLayerAsAMask) {
    SDL_Event button = {};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_RIGHT;
    Handle(button);
    EXPECT_EQ(lastButtons, 0x2);
    button.button.button = SDL_BUTTON_X2;
    // Button events change one bit and keep the rest: right is still held, so 0x2 and 0x10 make
    // 0x12, and releasing right leaves 0x10.
    Handle(button);
    EXPECT_EQ(lastButtons, 0x12);
    button.type = SDL_MOUSEBUTTONUP;
    button.button.button = SDL_BUTTON_RIGHT;
    Handle(button);
    EXPECT_EQ(lastButtons, 0x10);
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    // A motion event carries the state of all buttons and replaces the mask, so X2, held until
    // now, disappears. SDL's bits here are 0x1, 0x2 and 0x8; with middle moved to 0x4 the result
    // is 0xD.
    motion.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_MMASK | SDL_BUTTON_X1MASK;
    Handle(motion);
    EXPECT_EQ(lastButtons, 0x1 | 0x4 | 0x8);
    EXPECT_TRUE(TakeEvents().empty()) << "buttons are the input layer's keys";
}

TEST_F(WindowEventTest, ActivationFollowsFocusAndMinimising) {
    Handle(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    EXPECT_TRUE(Sys_AppActive());
    // Minimising makes the program inactive even though no loss of focus was sent. Restoring makes
    // it active again because the focus was kept.
    Handle(WindowEvent(SDL_WINDOWEVENT_MINIMIZED));
    EXPECT_FALSE(Sys_AppActive());
    EXPECT_TRUE(Sys_AppMinimised());
    Handle(WindowEvent(SDL_WINDOWEVENT_RESTORED));
    EXPECT_TRUE(Sys_AppActive());
    Handle(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    EXPECT_FALSE(Sys_AppActive());
    // Every change releases the keys first, then tells the input layer, then the sound. That holds
    // when becoming active too, so no key stays down from before the switch.
    const std::vector<std::string> expected = {
        "release keys", "input active",   "sound active",
        "release keys", "input inactive", "sound inactive",
        "release keys", "input active",   "sound active",
        "release keys", "input inactive", "sound inactive",
    };
    EXPECT_EQ(hookCalls, expected);
}

TEST_F(WindowEventTest, MoveRemembersThePositionWhenWindowed) {
    Cvar_SetForced("r_fullscreen", "0");
    Handle(WindowEvent(SDL_WINDOWEVENT_MOVED, 120, 45));
    EXPECT_EQ(Cvar_IntOf("vid_xpos"), 120);
    EXPECT_EQ(Cvar_IntOf("vid_ypos"), 45);
    EXPECT_EQ(Cvar_Find("vid_xpos")->modified, 0) << "a move is no change to act on";
    Cvar_SetForced("r_fullscreen", "1");
    Handle(WindowEvent(SDL_WINDOWEVENT_MOVED, 0, 0));
    EXPECT_EQ(Cvar_IntOf("vid_xpos"), 120) << "full screen keeps the windowed position";
}

TEST_F(WindowEventTest, CloseQueuesQuit) {
    // The counting command takes the place of quit, so the test process survives. Closing only
    // queues the command; nothing runs until Cbuf_RunCommands.
    Cmd_AddCommand("quit", CountCommand);
    commandRuns = 0;
    Handle(WindowEvent(SDL_WINDOWEVENT_CLOSE));
    Cbuf_RunCommands();
    EXPECT_EQ(commandRuns, 1);
}

TEST_F(WindowEventTest, AltEnterTogglesFullScreenOnlyWhenAllowed) {
    Cmd_AddCommand("vid_restart", CountCommand);
    Cvar_SetForced("r_fullscreen", "1");
    Cvar_SetForced("sys_noaltenter", "1");
    commandRuns = 0;
    // With sys_noaltenter at 1 the press is ignored for the toggle, but it must not turn into an
    // Enter key event either; the check at the end of the test covers this press as well.
    Handle(KeyEvent(SDL_SCANCODE_RETURN, true, KMOD_LALT));
    Cbuf_RunCommands();
    EXPECT_EQ(Cvar_IntOf("r_fullscreen"), 1);
    EXPECT_EQ(commandRuns, 0);
    Cvar_SetForced("sys_noaltenter", "0");
    Handle(KeyEvent(SDL_SCANCODE_RETURN, true, KMOD_RALT));
    Cbuf_RunCommands();
    EXPECT_EQ(Cvar_IntOf("r_fullscreen"), 0);
    EXPECT_EQ(commandRuns, 1);
    SDL_Event held = KeyEvent(SDL_SCANCODE_RETURN, true, KMOD_RALT);
    // SDL marks the presses it sends while a key is held as repeats. Acting on one would flip
    // r_fullscreen back to 1 and restart the video again.
    held.key.repeat = 1;
    Handle(held);
    Cbuf_RunCommands();
    EXPECT_EQ(Cvar_IntOf("r_fullscreen"), 0) << "a repeat does not toggle again";
    EXPECT_TRUE(TakeEvents().empty()) << "Alt+Enter is no key event";
}

// Events pushed into SDL's own queue (no display needed) come out of the
// pump as system events.
TEST_F(WindowEventTest, PumpTurnsPushedSdlEventsIntoSystemEvents) {
    ASSERT_TRUE(Sys_LoadSDL());
    // SDL picks its video driver at start-up, so the hint has to come before the subsystem is
    // initialised.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_Event down = KeyEvent(SDL_SCANCODE_F1, true);
    SDL_Event up = KeyEvent(SDL_SCANCODE_F1, false);
    // SDL copies the event into its queue and returns 1 when it was added; 0 would mean that a
    // filter dropped it.
    ASSERT_EQ(SDL_PushEvent(&down), 1);
    ASSERT_EQ(SDL_PushEvent(&up), 1);
    Sys_PumpWindowEvents();
    // The pump has already moved the events to the system queue, so SDL can be shut down before
    // they are read.
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    const std::vector<queuedEvent_t> expected = {{keyEvent, K_F1, 1}, {keyEvent, K_F1, 0}};
    EXPECT_EQ(TakeEvents(), expected);
}

// With SDL video up (the dummy driver: no display), a created game window
// registers its cvars and keeps the screen saver off.
TEST(GameWindow, CreationRegistersCvarsAndStopsTheScreenSaver) {
    ASSERT_TRUE(Sys_LoadSDL());
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Switched on first, so that finding it off later proves that registering the window did it.
    SDL_EnableScreenSaver();
    SDL_Window *window = SDL_CreateWindow("test", 0, 0, 64, 48, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Sys_GameWindowCreated(window);
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    ASSERT_NE(Cvar_Find("vid_xpos"), nullptr);
    EXPECT_NE(Cvar_Find("vid_xpos")->flags & CVAR_ARCHIVE, 0);
    EXPECT_NE(Cvar_Find("vid_ypos"), nullptr);
    ASSERT_NE(Cvar_Find("r_fullscreen"), nullptr);
    // Masking looks at these two flags only; both must be set, and others may be present.
    EXPECT_EQ(Cvar_Find("r_fullscreen")->flags & (CVAR_ARCHIVE | CVAR_LATCH),
              CVAR_ARCHIVE | CVAR_LATCH);
    // Taken down in the reverse order of set-up: the window code lets go of the window before SDL
    // destroys it, and video ends last.
    Sys_GameWindowDestroyed();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
