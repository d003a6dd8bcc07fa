// The input devices: SDL events pushed into SDL's queue becoming mouse events
// through the window and the input layer, a virtual SDL joystick becoming key
// and mouse events, MIDI messages as keys, and notes sent by a sequencer
// client of the test when the ALSA sequencer exists.
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "sys/sys.h"
#include "sys/sys_input.h"
#include "sys/sys_sdl.h"
#include "sys/sys_window.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

struct inputEvent_t {
    int32_t type;
    int32_t value;
    int32_t value2;
    bool operator==(const inputEvent_t &o) const {
        return type == o.type && value == o.value && value2 == o.value2;
    }
};

std::ostream &operator<<(std::ostream &out, const inputEvent_t &e) {
    return out << "{type " << e.type << ", " << e.value << ", " << e.value2 << "}";
}

std::vector<inputEvent_t> TakeEvents() {
    std::vector<inputEvent_t> events;
    for (;;) {
        const systemEvent_t e = Sys_GetNextEvent();
        if (e.type == SE_NONE) {
            return events;
        }
        events.push_back({e.type, e.value, e.value2});
    }
}

inputEvent_t Key(int32_t key, bool down) {
    return {SE_KEY, key, down ? 1 : 0};
}

void Push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void PushFocus(bool gained) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    Push(e);
}

void PushMotion(int32_t dx, int32_t dy, uint32_t buttons = 0) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    e.motion.state = buttons;
    Push(e);
}

void PushButton(uint8_t button, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    Push(e);
}

void PushWheel(int32_t y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    Push(e);
}

int32_t catcherBits;
int32_t Catchers() {
    return catcherBits;
}

// The input layer started with the given cvars, the window's events pumped
// through it; torn down afterwards.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        ASSERT_TRUE(Sys_LoadSDL());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        Cvar_Get("r_fullscreen", "1", CVAR_ARCHIVE | CVAR_LATCH);
        Cvar_SetForced("r_fullscreen", "1");
        catcherBits = 0;
        IN_InstallSystemHooks();
        sysLayerHooks.keyCatchers = Catchers;
    }
    void TearDown() override {
        IN_Teardown();
        IN_RemoveSystemHooks();
        sysLayerHooks.keyCatchers = nullptr;
        PushFocus(false);
        Sys_PumpWindowEvents();
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        TakeEvents();
    }
    // Starts input with in_mouse, in_joystick, in_midi and their friends.
    std::string Start(const char *mouse, const char *joystick = "0", const char *midi = "0",
                      const char *device = "0") {
        Cvar_Get("in_mouse", mouse, 0);
        Cvar_SetForced("in_mouse", mouse);
        Cvar_Get("in_joystick", joystick, 0);
        Cvar_SetForced("in_joystick", joystick);
        Cvar_Get("in_midi", midi, 0);
        Cvar_SetForced("in_midi", midi);
        Cvar_Get("in_mididevice", device, 0);
        Cvar_SetForced("in_mididevice", device);
        PrintCapture capture;
        IN_Startup();
        TakeEvents();
        return capture.take();
    }
    // Handles the pushed SDL events, then runs one input frame.
    std::vector<inputEvent_t> Frame() {
        Sys_PumpWindowEvents();
        IN_RunFrame();
        return TakeEvents();
    }
};

}  // namespace

TEST_F(InputTest, PushedMotionAndButtonsBecomeMouseEventsWhileCaptured) {
    const std::string printed = Start("-1");
    EXPECT_NE(printed.find("Skipping check for DirectInput\n"), std::string::npos) << printed;
    EXPECT_TRUE(IN_MouseStarted());

    // Motion before the window is active is cursor travel, not game motion.
    PushMotion(40, 40);
    EXPECT_EQ(Frame(), std::vector<inputEvent_t>{});
    EXPECT_FALSE(IN_MouseCaptured());

    PushFocus(true);
    EXPECT_EQ(Frame(), std::vector<inputEvent_t>{});
    EXPECT_TRUE(IN_MouseCaptured());

    // The motion of one frame is summed into one event.
    PushMotion(5, -3);
    PushMotion(2, -1);
    PushButton(SDL_BUTTON_LEFT, true);
    PushButton(SDL_BUTTON_X2, true);
    const std::vector<inputEvent_t> expected = {
        Key(K_MOUSE1, true), Key(K_MOUSE1 + 4, true), {SE_MOUSE, 7, -4}};
    EXPECT_EQ(Frame(), expected);
    EXPECT_EQ(Frame(), std::vector<inputEvent_t>{});  // nothing new, nothing sent

    // Switching away releases every mouse key, held or not.
    PushFocus(false);
    const std::vector<inputEvent_t> released = {
        Key(K_MOUSE1, false),     Key(K_MOUSE1 + 1, false), Key(K_MOUSE1 + 2, false),
        Key(K_MOUSE1 + 3, false), Key(K_MOUSE1 + 4, false), Key(K_MWHEELUP, false),
        Key(K_MWHEELDOWN, false)};
    EXPECT_EQ(Frame(), released);
    EXPECT_FALSE(IN_MouseCaptured());
    // Motion of a free mouse is no game motion; the buttons are still held.
    PushMotion(3, 3, SDL_BUTTON_LMASK | SDL_BUTTON_X2MASK);
    EXPECT_EQ(Frame(), std::vector<inputEvent_t>{});
    // Letting go of a held button while free still sends its key-up.
    PushButton(SDL_BUTTON_LEFT, false);
    EXPECT_EQ(Frame(), std::vector<inputEvent_t>{Key(K_MOUSE1, false)});
}

TEST_F(InputTest, ConsoleReleasesTheMouseOnlyInAWindow) {
    Start("-1");
    PushFocus(true);
    Frame();
    ASSERT_TRUE(IN_MouseCaptured());

    catcherBits = 1;
    Frame();
    EXPECT_TRUE(IN_MouseCaptured()) << "full screen keeps the mouse under the console";

    Cvar_SetForced("r_fullscreen", "0");
    EXPECT_EQ(Frame().size(), 7u);  // the seven mouse key-ups
    EXPECT_FALSE(IN_MouseCaptured());

    catcherBits = 0;
    PushMotion(1, 2);
    Frame();  // captured again; motion before the capture is dropped
    EXPECT_TRUE(IN_MouseCaptured());
    PushMotion(1, 2);
    EXPECT_EQ(Frame(), (std::vector<inputEvent_t>{{SE_MOUSE, 1, 2}}));
}

TEST_F(InputTest, NoMouseSendsNothing) {
    const std::string printed = Start("0");
    EXPECT_NE(printed.find("Mouse control not active.\n"), std::string::npos) << printed;
    EXPECT_FALSE(IN_MouseStarted());
    PushFocus(true);
    PushMotion(5, 5);
    PushButton(SDL_BUTTON_LEFT, true);
    EXPECT_EQ(Frame(), std::vector<inputEvent_t>{});
    EXPECT_FALSE(IN_MouseCaptured());
}

// Without SDL video the raw mouse cannot open; the window's mouse takes over
// and the wheel keeps working through the window's events.
TEST_F(InputTest, RawMouseFallsBackAndTheWheelStillWorks) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    const std::string printed = Start("1");
    EXPECT_NE(printed.find("Falling back to Win32 mouse support...\n"), std::string::npos)
        << printed;
    EXPECT_EQ(Cvar_IntOf("in_mouse"), -1);
    PushFocus(true);
    PushWheel(2);
    EXPECT_EQ(Frame(), (std::vector<inputEvent_t>{Key(K_MWHEELUP, true), Key(K_MWHEELUP, false)}));
}

// With SDL video up (the dummy driver) the raw mouse opens and reads the
// wheel itself: however far one wheel event turns, it is one press and release.
TEST_F(InputTest, RawMouseWheelNotchIsAPressAndARelease) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("input test", 0, 0, 64, 48, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Sys_GameWindowCreated(window);

    const std::string printed = Start("1");
    EXPECT_NE(printed.find("Relative mouse initialized.\n"), std::string::npos) << printed;
    EXPECT_EQ(Cvar_IntOf("in_mouse"), 1);
    PushWheel(3);
    PushWheel(-1);
    const std::vector<inputEvent_t> expected = {Key(K_MWHEELUP, true), Key(K_MWHEELUP, false),
                                                Key(K_MWHEELDOWN, true),
                                                Key(K_MWHEELDOWN, false)};
    EXPECT_EQ(Frame(), expected);

    IN_Teardown();
    Sys_GameWindowDestroyed();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(InputKeyNumbers, OutsideTheKeyTableIsNone) {
    const struct {
        int32_t in, out;
    } cases[] = {{-5, -1}, {-1, -1}, {0, 0}, {178, 178}, {255, 255}, {256, -1}, {1 << 30, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(IN_KeyNumberOrNone(c.in), c.out) << c.in;
    }
}

TEST(JoystickDirections, AxesThresholdAndExactHatValues) {
    const float centre[4] = {0, 0, 0, 0};
    const float leftDown[4] = {-0.5f, 0.5f, 0, 0};
    const float atThreshold[4] = {0.15f, -0.15f, 0, 0};
    const float zr[4] = {0, 0, -1.0f, 1.0f};
    const struct {
        const float *axes;
        int count;
        int32_t hat;
        uint32_t bits;
    } cases[] = {
        {centre, 4, -1, 0},
        {leftDown, 4, -1, 0x1 | 0x8},
        {atThreshold, 4, -1, 0},  // the dead zone holds its edge
        {zr, 4, -1, 0x10 | 0x80},
        {zr, 2, -1, 0},           // axes the joystick lacks are not read
        {centre, 4, 0, 1u << 12},
        {centre, 4, 18000, 1u << 13},
        {centre, 4, 9000, 1u << 14},
        {centre, 4, 27000, 1u << 15},
        {centre, 4, 4500, 0},     // a diagonal sets no hat bit
        {centre, 4, 65535, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IN_JoystickDirectionBits(c.axes, c.count, 0.15f, c.hat), c.bits)
            << "count " << c.count << " hat " << c.hat;
    }
    EXPECT_EQ(IN_JoystickHatAngle(SDL_HAT_RIGHTUP), 4500);
    EXPECT_EQ(IN_JoystickHatAngle(SDL_HAT_CENTERED), 65535);
    EXPECT_EQ(IN_JoystickDirectionKey(0), K_LEFTARROW);
    EXPECT_EQ(IN_JoystickDirectionKey(2), K_UPARROW);
    EXPECT_EQ(IN_JoystickDirectionKey(15), 211);
}

TEST_F(InputTest, VirtualJoystickBecomesKeysAndMotion) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 6, 4, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick *stick = SDL_JoystickOpen(index);
    ASSERT_NE(stick, nullptr) << SDL_GetError();

    const std::string printed = Start("-1", "1");
    EXPECT_NE(printed.find("Joystick found.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Numbuttons: 4 / 32\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Axis: 6 / 6\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Caps: 0x1f - HASPOV\n"), std::string::npos) << printed;
    ASSERT_TRUE(IN_JoystickAvailable());
    EXPECT_EQ(Frame(), std::vector<inputEvent_t>{});  // a centred joystick sends nothing

    SDL_JoystickSetVirtualButton(stick, 1, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(stick, 0, -20000);
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHT);
    SDL_JoystickSetVirtualAxis(stick, 4, 10000);
    std::vector<inputEvent_t> expected = {
        Key(K_JOY1 + 1, true), Key(K_LEFTARROW, true), Key(210, true), {SE_MOUSE, 200, 0}};
    EXPECT_EQ(Frame(), expected);

    // Held keys are not sent again; the ball axis keeps moving the mouse.
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualButton(stick, 1, SDL_RELEASED);
    expected = {Key(K_JOY1 + 1, false), Key(210, false), {SE_MOUSE, 200, 0}};
    EXPECT_EQ(Frame(), expected);

    SDL_JoystickSetVirtualAxis(stick, 0, 0);
    SDL_JoystickSetVirtualAxis(stick, 4, 0);
    EXPECT_EQ(Frame(), std::vector<inputEvent_t>{Key(K_LEFTARROW, false)});

    IN_Teardown();
    EXPECT_FALSE(IN_JoystickAvailable());
    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

TEST_F(InputTest, MissingDevicesAreReportedAndTheMouseStillWorks) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    const bool noJoysticks = SDL_NumJoysticks() == 0;
    // Device 8 lies beyond the devices the layer records.
    const std::string printed = Start("-1", "1", "1", "8");
    if (noJoysticks) {
        EXPECT_NE(printed.find("joystick not found -- no valid joysticks (0)\n"),
                  std::string::npos) << printed;
        EXPECT_FALSE(IN_JoystickAvailable());
    }
    EXPECT_NE(printed.find("WARNING: could not open MIDI device 8: ''\n"), std::string::npos)
        << printed;
    PushFocus(true);
    Frame();
    PushMotion(4, 0);
    EXPECT_EQ(Frame(), (std::vector<inputEvent_t>{{SE_MOUSE, 4, 0}}));
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

TEST(MidiMessages, NotesOnTheListenedChannelBecomeAuxKeys) {
    const struct {
        uint8_t status, note, velocity;
        int32_t channel;
        int32_t key;
        bool down;
    } cases[] = {
        {0x90, 60, 100, 1, K_AUX1, true},
        {0x90, 60, 0, 1, K_AUX1, false},    // note-on at velocity 0 is a release
        {0x80, 60, 64, 1, K_AUX1, false},
        {0x91, 60, 100, 1, -1, false},      // another channel
        {0x91, 60, 100, 2, K_AUX1, true},
        {0x9F, 98, 1, 16, 255, true},
        {0x90, 59, 100, 1, -1, false},
        {0x90, 99, 100, 1, -1, false},      // beyond the key table
        {0xB0, 60, 100, 1, -1, false},      // a controller, not a note
        {0x90, 60, 100, 0, -1, false},
    };
    for (const auto &c : cases) {
        const midiKey_t got = IN_MidiMessageKey(c.status, c.note, c.velocity, c.channel);
        EXPECT_EQ(got.key, c.key) << std::hex << int(c.status) << std::dec << " note "
                                  << int(c.note);
        if (c.key >= 0) {
            EXPECT_EQ(got.down, c.down) << int(c.note);
        }
    }
}

namespace {

// The MIDI keys that arrive within a second, stopping at `want` of them.
std::vector<inputEvent_t> WaitForKeys(size_t want) {
    std::vector<inputEvent_t> keys;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (keys.size() < want && std::chrono::steady_clock::now() < end) {
        for (const inputEvent_t &e : TakeEvents()) {
            if (e.type == SE_KEY) {
                keys.push_back(e);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return keys;
}

void SendNote(snd_seq_t *seq, int port, bool on, int channel, int note, int velocity) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    if (on) {
        snd_seq_ev_set_noteon(&ev, channel, note, velocity);
    } else {
        snd_seq_ev_set_noteoff(&ev, channel, note, velocity);
    }
    ASSERT_GE(snd_seq_event_output_direct(seq, &ev), 0);
}

}  // namespace

TEST_F(InputTest, SequencerNotesArriveAsKeys) {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) on this machine";
    }
    snd_seq_t *seq = nullptr;
    ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    snd_seq_set_client_name(seq, "input test");
    const int port = snd_seq_create_simple_port(
        seq, "notes", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    char ours[32];
    snprintf(ours, sizeof(ours), "(%d:%d)\n", snd_seq_client_id(seq), port);

    // Find our port among the recorded devices, then listen to it.
    Cvar_Get("in_midichannel", "1", CVAR_ARCHIVE);
    Cvar_SetForced("in_midichannel", "1");
    Start("-1", "0", "1", "0");
    PrintCapture capture;
    Cmd_RunLine("midiinfo");
    const std::string info = capture.take();
    const size_t at = info.find(ours);
    ASSERT_NE(at, std::string::npos) << info;
    const size_t line = info.rfind("device ", at);
    ASSERT_NE(line, std::string::npos) << info;
    const int device = atoi(info.c_str() + line + 7);
    IN_Teardown();
    Start("-1", "0", "1", std::to_string(device).c_str());

    SendNote(seq, port, true, 0, 60, 100);
    SendNote(seq, port, true, 1, 61, 100);  // another channel
    SendNote(seq, port, true, 0, 59, 100);  // below the lowest note
    SendNote(seq, port, false, 0, 60, 0);
    EXPECT_EQ(WaitForKeys(2), (std::vector<inputEvent_t>{Key(K_AUX1, true), Key(K_AUX1, false)}));
    snd_seq_close(seq);
}

// The whole program as a client: the devices start with the window, absent
// ones are reported, `midiinfo` and `in_restart` run, and quitting tears them
// down once. Needs a display (the suite gives it Xvfb).
TEST(InputProgram, DevicesStartWithTheWindowAndStopOnce) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display";
    }
    TempDir home;
    const programResult_t r = RunDozive(
        {"+set", "fs_basepath", home.path(), "+set", "r_fullscreen", "0", "+set", "in_midi", "1",
         "+set", "in_mididevice", "9", "+set", "in_midichannel", "3", "+wait", "4", "+midiinfo",
         "+in_restart", "+quit"},
        home.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string &out = r.output;
    const size_t start = out.find("---------- Input Initialization ----------\n");
    ASSERT_NE(start, std::string::npos) << out;
    for (const char *line : {"Skipping check for DirectInput\n", "Joystick is not active.\n",
                             "WARNING: could not open MIDI device 9: ''\n",
                             "MIDI control:       enabled\n", "channel:            3\n",
                             "current device:     9\n", "number of devices:  0\n"}) {
        EXPECT_NE(out.find(line, start), std::string::npos) << line << "\n" << out;
    }
    // in_restart takes the devices down and up; quit takes them down once more.
    size_t shutdowns = 0;
    for (size_t at = out.find("Input Shutdown"); at != std::string::npos;
         at = out.find("Input Shutdown", at + 1)) {
        ++shutdowns;
    }
    EXPECT_EQ(shutdowns, 2u) << out;
}
