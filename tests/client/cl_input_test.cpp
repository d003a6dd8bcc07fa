// Input buttons, the user commands built from them and the packets that carry them.
#include "tests/client/client_fixture.h"

#include "core/common.h"

#include <climits>
#include <cstring>

namespace {

using ClientInput = ClientTest;

// One state of a button and the fraction of a command it must give when read at frame time 1000.
struct fractionCase_t {
    const char *name;
    int32_t isDown;
    uint32_t pressTime;
    uint32_t heldMsec;
    int32_t commandMsec;
    float expected;
};

TEST_F(ClientInput, ButtonFractionTable) {
    const uint32_t now = 1000;
    const fractionCase_t cases[] = {
        {"held the whole command", 1, 950, 0, 50, 1.0f},
        {"pressed halfway", 1, 975, 0, 50, 0.5f},
        {"released after 10 ms", 0, 0, 10, 50, 0.2f},
        {"released then pressed again", 1, 990, 20, 50, 0.6f},
        {"held from the console", 1, 0, 0, 50, 1.0f},
        {"held longer than the command", 1, 100, 0, 50, 1.0f},
        {"up and never held", 0, 0, 0, 50, 0.0f},
        {"press stamped after the frame", 1, 1020, 0, 50, 0.0f},
        {"no length, held", 1, 990, 0, 0, 1.0f},
        {"no length, released", 0, 0, 10, 0, 0.0f},
    };
    // While the button is down the fraction is heldMsec plus the time since pressTime, over
    // commandMsec: 20 + (1000 - 990) = 30 of 50 gives 0.6. It is clamped to 0..1: a pressTime of
    // 1020 gives 0, not a huge unsigned difference, and one of 100 gives 1. A pressTime of 0
    // counts as the whole command.
    for (const fractionCase_t &c : cases) {
        inputButton_t b{};
        b.isDown = c.isDown;
        b.heldBy[0] = c.isDown ? 1 : 0;
        b.pressTime = c.pressTime;
        b.heldMsec = c.heldMsec;
        clInput.commandMsec = c.commandMsec;
        clInput.commandFrameTime = now;
        EXPECT_FLOAT_EQ(CL_ButtonFraction(&b), c.expected) << c.name;
        // Reading the fraction uses up the held time; left in place, it would count again in the
        // next command.
        EXPECT_EQ(b.heldMsec, 0u) << c.name;
        if (c.isDown) {
            EXPECT_EQ(b.pressTime, now) << c.name << ": the next command counts from this one";
        }
    }
}

TEST_F(ClientInput, KeysHoldAndReleaseButtons) {
    // clInput is global, so buttons and angles of an earlier test would otherwise leak into the
    // commands built here.
    clInput = clientInput_t{};
    // A tap inside one frame still sets its bit once, its fraction from the release time.
    run("+attack 13 1000");
    run("-attack 13 1030");
    clInput.commandMsec = 50;
    clInput.commandFrameTime = 1050;
    // 1030 - 1000: the release banks the time held, so the press survives until a command is
    // built.
    EXPECT_EQ(clInput.buttons[0].heldMsec, 30u);
    userCommand_t cmd = CL_BuildUserCommand();
    EXPECT_EQ(cmd.buttonBits & 1, 1);
    cmd = CL_BuildUserCommand();
    // The first build used up the press; the button has been up since 1030.
    EXPECT_EQ(cmd.buttonBits & 1, 0);

    // Two keys hold a button until both let go; a third is refused.
    run("+button5 20 1");
    run("+button5 21 2");
    // Empties the captured output, so the search below sees just what "+use" prints.
    print.take();
    // "+use" and "+button5" drive the same button, number 5, which is why key 22 is the third key
    // on it and why "-use 20" below lets go of key 20.
    run("+use 22 3");
    EXPECT_NE(print.take().find("Three keys down for a button!"), std::string::npos);
    run("-use 20 5");
    EXPECT_EQ(clInput.buttons[5].isDown, 1);
    run("-button5 21 6");
    EXPECT_EQ(clInput.buttons[5].isDown, 0);
    // From the first press at 1 to the last release at 6; the second press at 2 and the first
    // release at 5 do not change the sum.
    EXPECT_EQ(clInput.buttons[5].heldMsec, 5u);

    // Each command covers the next 50 ms.
    auto nextCommand = [] {
        // A build moves pressTime up to commandFrameTime. If the clock stood still, a button still
        // held would have a fraction of 0 in the next command, and the move would be 0.
        clInput.commandFrameTime += 50;
        return CL_BuildUserCommand();
    };
    // From the console: held until the bare release; full speed forward while running.
    Cvar_SetForced("cl_run", "1");
    run("+forward");
    cmd = nextCommand();
    EXPECT_EQ(cmd.moveForward, 127);
    EXPECT_EQ(cmd.buttonBits & 16, 0);
    // With cl_run set, the speed button turns running into walking: the move drops from 127 to 64
    // and bit 16 marks the walk.
    run("+speed");
    cmd = nextCommand();
    EXPECT_EQ(cmd.moveForward, 64);
    EXPECT_EQ(cmd.buttonBits & 16, 16);
    run("-speed");
    run("-forward");
    cmd = nextCommand();
    EXPECT_EQ(cmd.moveForward, 0);

    // Autorun runs forward until the back key.
    run("+autorun");
    EXPECT_EQ(nextCommand().moveForward, 127);
    run("+back");
    // The back key ends autorun before the move is summed; were both counted, they would cancel
    // out to 0 instead of giving -127.
    EXPECT_EQ(nextCommand().moveForward, -127);
    EXPECT_EQ(clInput.autorun, 0);
    run("-back");
}

TEST_F(ClientInput, MouseTurnsAndPitchMovesAtMost90DegreesACommand) {
    clInput = clientInput_t{};
    clInput.commandMsec = 10;
    Cvar_SetForced("sensitivity", "5");
    Cvar_SetForced("cl_freelook", "1");
    CL_MouseMoveEvent(100, 0);
    CL_BuildUserCommand();
    // 100 counts times sensitivity 5 is 500, at 0.022 degrees each 11 degrees; motion to the right
    // lowers the yaw.
    EXPECT_FLOAT_EQ(clInput.viewAngles[1], -0.022f * 500);
    CL_MouseMoveEvent(0, 100000);
    CL_BuildUserCommand();
    // 100000 counts would be 11000 degrees; the pitch starts at 0 and stops at 90.
    EXPECT_FLOAT_EQ(clInput.viewAngles[0], 90.0f);
    // Samples already used do not come back.
    CL_BuildUserCommand();
    EXPECT_FLOAT_EQ(clInput.viewAngles[0], 90.0f);

    // Motion of any size saturates into the move.
    run("+strafe");
    // While strafing, sideways motion goes into moveRight instead of the yaw. Two events of
    // INT32_MAX add up to more than an int32_t holds, so the sum must not wrap to a negative move.
    CL_MouseMoveEvent(INT32_MAX, 0);
    CL_MouseMoveEvent(INT32_MAX, 0);
    EXPECT_EQ(CL_BuildUserCommand().moveRight, 127);
    run("-strafe");

    CL_JoystickEvent(2, 40);
    EXPECT_EQ(CL_BuildUserCommand().moveUp, 40);
    CL_JoystickEvent(2, 0);
    EXPECT_EQ(errorOf([] { CL_JoystickEvent(6, 1); }), "CL_JoystickEvent: bad axis 6");
}

// Any key held in the game sets bit 256; with a catcher up the keys are its own.
TEST_F(ClientInput, AnyKeyHeldInTheGameSetsBit256) {
    clInput = clientInput_t{};
    const struct {
        bool held;
        int32_t catchers;
        bool bit;
    } cases[] = {{false, 0, false}, {true, 0, true}, {true, KEYCATCH_CONSOLE, false}, {true, KEYCATCH_UI, false}};
    for (const auto &c : cases) {
        Key_ClearForTests();
        // The key goes down with no catcher up, so it counts as held in the game; the row's
        // catchers are set afterwards. The bit therefore depends on the catchers at the time the
        // command is built.
        cls.keyCatchers = 0;
        if (c.held) {
            CL_KeyEvent('x', 1, 100);  // unbound: it only counts as held
        }
        cls.keyCatchers = c.catchers;
        EXPECT_EQ((CL_BuildUserCommand().buttonBits & 256) != 0, c.bit) << c.held << " " << c.catchers;
    }
    Key_ClearForTests();
    cls.keyCatchers = 0;
}

// cl_debugMove graphs each command's turn: 1 the yaw, 2 the pitch.
TEST_F(ClientInput, DebugMoveGraphsTheTurnOfEachCommand) {
    clInput = clientInput_t{};
    clInput.commandMsec = 10;
    Cvar_SetForced("sensitivity", "5");
    Cvar_SetForced("cl_freelook", "1");
    const struct {
        const char *mode;
        int mx, my;
        int samples;
        float value;
    } cases[] = {
        {"0", 100, 0, 0, 0.0f}, {"1", 100, 0, 1, 11.0f}, {"2", 0, 100, 1, 11.0f}, {"1", 0, 100, 1, 0.0f},
    };
    for (const auto &c : cases) {
        Cvar_SetForced("cl_debugMove", c.mode);
        // The sample count keeps growing over the rows, so each row compares the difference.
        const int32_t before = SCR_GraphSampleCount();
        CL_MouseMoveEvent(c.mx, c.my);
        CL_BuildUserCommand();
        EXPECT_EQ(SCR_GraphSampleCount() - before, c.samples) << c.mode << " " << c.mx << " " << c.my;
        if (c.samples) {
            // Checked only when a sample was added, since otherwise the newest one belongs to an
            // earlier row. 100 counts * 5 * 0.022 = 11, positive although the yaw falls. The two
            // pitch rows add up to 22 degrees, well below the 90 degree limit that would shorten a
            // turn.
            EXPECT_FLOAT_EQ(SCR_NewestGraphSample(), c.value) << c.mode << " " << c.mx << " " << c.my;
        }
    }
    Cvar_SetForced("cl_debugMove", "0");
}

TEST_F(ClientInput, AFrameGapOf5000msGivesACommandOf200ms) {
    clInput.lastCommandFrameTime = Com_FrameTime() - 5000;
    const int32_t before = cl.commandNumber;
    CL_CreateNewCommand();
    // The gap of 5000 ms is cut to 200, and the lost time is not made up with further commands:
    // the number rises by one.
    EXPECT_EQ(clInput.commandMsec, 200);
    EXPECT_EQ(cl.commandNumber, before + 1);
}

using ClientUserCommands = ClientTest;

// Reads the client's packet as the server does: the plain words, the
// channel scrambling and the keyed user-command blocks, both keyed with the
// text the server stored as the client received it.
struct readPacket_t {
    // Stays -1 when the channel does not accept the packet, and becomes -2 when the commands are
    // not followed by CLC_EOF.
    int32_t op = -1;
    std::vector<userCommand_t> commands;
};

// Takes the packet apart in layers: the channel header, three plain words, then the scrambled
// rest, which holds the operation and the commands. storedCommand and checksumFeed must match what
// the client used, or the rest decodes to other values.
readPacket_t ReadClientPacket(FakeServer &server, const std::vector<uint8_t> &packet, const char *storedCommand,
                              int32_t checksumFeed) {
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    memcpy(buffer, packet.data(), packet.size());
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    msg.length = int32_t(packet.size());
    MSG_StartReadingOOB(&msg);
    readPacket_t out;
    if (Netchan_Process(&server.channel, &msg) != 1) {
        return out;
    }
    // A second view of the same bytes that begins after the channel header, so the offsets below
    // count from the first plain word.
    bitMessage_t in = msg;
    in.buffer = msg.buffer + msg.readPos;
    in.length = msg.length - msg.readPos;
    MSG_StartReading(&in);
    MSG_ReadInt32(&in);
    // Of the three words just the second is kept: it is part of the key for the commands.
    const int32_t messageAcknowledge = MSG_ReadInt32(&in);
    MSG_ReadInt32(&in);
    char seen[MAX_STRING_CHARS];
    // The client keyed the packet with the text as it came out of its message reader, so the
    // stored text is put through the same change first. The scrambling and the key both need this
    // form.
    MSG_TextAsRead(storedCommand, seen, sizeof seen);
    // The first whole byte after the words, but at least 12: a bitPos of 96 gives 12, one of 97
    // gives 13.
    const int32_t start = (in.bitPos + 7) >> 3 > 12 ? (in.bitPos + 7) >> 3 : 12;
    Netchan_ScrambleMessage(&in, start, server.challenge, seen);
    out.op = MSG_ReadUInt8(&in);
    if (out.op != CLC_MOVE && out.op != CLC_MOVE_NO_DELTA) {
        return out;
    }
    const int32_t count = MSG_ReadUInt8(&in);
    const int32_t key = checksumFeed ^ messageAcknowledge ^ Com_StringHash(seen, 32);
    // Commands are coded as differences, the first from an all-zero command and each later one
    // from the command before it, so they have to be read in order.
    userCommand_t previous{};
    for (int32_t i = 0; i < count; ++i) {
        userCommand_t cmd;
        MSG_ReadUserCommandKeyed(&in, key, &previous, &cmd);
        out.commands.push_back(cmd);
        previous = cmd;
    }
    // A wrong key or count would probably leave the reader somewhere other than the end mark, so
    // this checks the whole block.
    if (MSG_ReadUInt8(&in) != CLC_EOF) {
        out.op = -2;
    }
    return out;
}

TEST_F(ClientUserCommands, KeyedBlocksRoundTripWithAServerCommandHoldingPercentAndHighBytes) {
    FakeServer server;
    connect(server);
    const char *stored = "print \"100% \xe9t\xe9\"";  // as the server keeps it
    server.sendMessage([stored](bitMessage_t *msg) {
        MSG_WriteUInt8(msg, SVC_SERVERCOMMAND);
        MSG_WriteInt32(msg, 1);
        MSG_WriteString(msg, stored);
    });
    clc.checksumFeed = 0x5a5a1234;
    cls.state = CA_ACTIVE;
    clInput = clientInput_t{};
    run("+attack 13 1");
    for (int i = 0; i < 3; ++i) {
        cl.serverTime = 100 + i * 10;
        CL_CreateNewCommand();
    }
    run("-attack 13 2");
    // Drops what the client has sent so far, leaving the packet of the next call alone in the
    // queue.
    server.takeClientPackets();
    CL_SendPacket();
    std::vector<std::vector<uint8_t>> packets = server.takeClientPackets();
    ASSERT_EQ(packets.size(), 1u);
    readPacket_t read = ReadClientPacket(server, packets[0], stored, clc.checksumFeed);
    EXPECT_EQ(read.op, CLC_MOVE_NO_DELTA) << "no valid snapshot yet";
    ASSERT_EQ(read.commands.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read.commands[i].cmdTime, 100 + i * 10);
        EXPECT_EQ(read.commands[i].buttonBits & 1, 1);
    }
    // The sequence has already moved on, so the packet just sent is one back, in a ring of 32
    // entries.
    const sentPacket_t &sent = cl.sentPackets[(clc.netchan.outgoingSequence - 1) & 31];
    EXPECT_EQ(sent.newestCommand, cl.commandNumber);
    EXPECT_EQ(sent.lastCommandTime, 120);

    // With 40 unsent commands a packet carries the newest 32; with "cl_packetdup"
    // 1 the next packet repeats them.
    for (int i = 0; i < 40; ++i) {
        cl.serverTime = 200 + i;
        CL_CreateNewCommand();
    }
    Cvar_SetForced("cl_packetdup", "9");
    CL_SendPacket();
    // Sending clamps the cvar itself, from 9 to 5.
    EXPECT_STREQ(Cvar_TextOf("cl_packetdup"), "5");
    packets = server.takeClientPackets();
    ASSERT_EQ(packets.size(), 1u);
    read = ReadClientPacket(server, packets[0], stored, clc.checksumFeed);
    ASSERT_EQ(read.commands.size(), 32u);
    EXPECT_EQ(read.commands.back().cmdTime, 239);
    // The 40 commands have times 200 to 239; the newest 32 start at 239 - 31 = 208, and the older
    // eight are left out.
    EXPECT_EQ(read.commands.front().cmdTime, 208);
    Cvar_SetForced("cl_packetdup", "1");
}

TEST_F(ClientUserCommands, PacketsFollowClMaxpacketsAwayFromTheLocalNetwork) {
    FakeServer server;
    connect(server);
    cls.state = CA_ACTIVE;
    cl.snapshot.valid = 1;  // an active client has a snapshot: its clock step needs one
    // A loopback server gets a packet every frame.
    const int32_t first = clc.netchan.outgoingSequence;
    CL_RunFrame(1);
    CL_RunFrame(1);
    EXPECT_EQ(clc.netchan.outgoingSequence, first + 2);

    const netAddress_t local = clc.netchan.remoteAddress;
    // Puts a remote address into the live channel, so that the packet limit applies; the loopback
    // address was saved above.
    ASSERT_TRUE(NET_ParseAddress("203.0.113.5:27960", &clc.netchan.remoteAddress));
    Cvar_SetForced("cl_maxpackets", "100");
    // Sends at once, so the wait for the next packet is counted from here.
    CL_SendPacket();
    const int32_t sequence = clc.netchan.outgoingSequence;
    for (int i = 0; i < 15; ++i) {
        CL_RunFrame(1);
    }
    EXPECT_STREQ(Cvar_TextOf("cl_maxpackets"), "60");
    EXPECT_EQ(clc.netchan.outgoingSequence, sequence) << "15 ms is not yet 1000 / 60";
    // The limit of 100 was clamped to 60, and 1000 / 60 is 16 in whole milliseconds: the sixteenth
    // frame of 1 ms sends.
    CL_RunFrame(1);
    EXPECT_EQ(clc.netchan.outgoingSequence, sequence + 1);
    Cvar_SetForced("cl_maxpackets", "30");
    // The fixture's connection goes back to its loopback server before the test ends.
    clc.netchan.remoteAddress = local;
}

}  // namespace
