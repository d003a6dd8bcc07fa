// The handshake against a scripted server: states, resend timing, the
// packets the client sends, what it ignores, the reliable ring and rcon.
#include "tests/client/client_fixture.h"

#include "core/str.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using ClientConnect = ClientTest;

// The argument of CL_RunFrame is the number of milliseconds the client's clock moves on, so the
// frames are chosen to land just before and exactly on the resend limit. After the first request,
// 2998 + 1 = 2999 ms must send nothing, and one more millisecond sends the second.
TEST_F(ClientConnect, HandshakeGoesThroughItsStatesAndResendsEvery3000ms) {
    FakeServer server("127.0.0.1:27999");
    run("connect 127.0.0.1:27999");
    EXPECT_EQ(cls.state, CA_CONNECTING);
    // The text before "resolved to" is the address as typed and the text after it is the parsed
    // one. A search is used because other lines may be printed around it.
    EXPECT_NE(print.take().find("127.0.0.1:27999 resolved to 127.0.0.1:27999\n"), std::string::npos);

    CL_RunFrame(1);
    EXPECT_EQ(clc.connectPacketCount, 1) << "the first getchallenge goes at once";
    CL_RunFrame(2998);
    EXPECT_EQ(clc.connectPacketCount, 1);
    CL_RunFrame(1);
    EXPECT_EQ(clc.connectPacketCount, 1) << "2999 ms after the last one";
    CL_RunFrame(1);
    EXPECT_EQ(clc.connectPacketCount, 2) << "3000 ms after the last one";

    // The accepted answer stores the number that follows the word and sets the packet count back
    // to 0. The count therefore belongs to the current step of the handshake, and the connect
    // packet does not wait out what is left of the 3000 ms.
    server.sendConnectionless("challengeResponse 1234");
    EXPECT_EQ(cls.state, CA_CHALLENGING);
    EXPECT_EQ(clc.challenge, 1234);
    EXPECT_EQ(clc.connectPacketCount, 0);
    CL_RunFrame(1);
    EXPECT_EQ(clc.connectPacketCount, 1) << "the connect packet goes at once";

    server.sendConnectionless("connectResponse");
    EXPECT_EQ(cls.state, CA_CONNECTED);
    EXPECT_TRUE(NET_CompareAdr(clc.netchan.remoteAddress, server.address));
    // The time lies well before the client's clock, so an interval counted from it has already run
    // out at the next frame.
    EXPECT_EQ(clc.lastPacketSentTime, -9999);
    // 5000 ms is longer than the resend interval, so a client still in the handshake would raise
    // the count to 2 here.
    CL_RunFrame(5000);
    EXPECT_EQ(clc.connectPacketCount, 1) << "no handshake packets once connected";
}

// On loopback no challenge is exchanged, so clc.challenge stays 0 and the packet must say so in
// its "challenge" key. The test cuts the info string out of the packet text and reads the keys
// back one at a time.
TEST_F(ClientConnect, ConnectPacketCarriesTheUserInfoWithProtocolQportAndChallenge) {
    FakeServer server;
    run("connect localhost");
    EXPECT_EQ(cls.state, CA_CHALLENGING) << "loopback skips the challenge";
    CL_RunFrame(1);
    const std::vector<std::string> texts = server.takeClientTexts();
    ASSERT_EQ(texts.size(), 1u);
    // rfind with position 0 can match at the very start and nowhere else, so this is a "starts
    // with" test. It asserts because the substr below depends on that prefix.
    ASSERT_EQ(texts[0].rfind("connect \"", 0), 0u) << texts[0];
    // The prefix, the word, a space and the opening quote, is 9 characters long. Taking the size
    // less 10 drops the closing quote too.
    const std::string info = texts[0].substr(9, texts[0].size() - 10);
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "protocol"), "2002");
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "challenge"), "0");
    EXPECT_EQ(atoi(Info_ValueForKey(info.c_str(), "qport")), Cvar_IntOf("net_qport"));
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "name"), Cvar_TextOf("name"));
    // The packet carries the complete user info, so sending it also clears the flag that marks a
    // user info cvar as changed.
    EXPECT_FALSE(cvarChangedFlags & CVAR_USERINFO) << "the server now has the current user info";
}

TEST_F(ClientConnect, GetchallengeIsTheTextSentInStateThree) {
    // A loopback address goes straight to state 4, so the state is set by hand.
    FakeServer server;
    run("connect localhost");
    cls.state = CA_CONNECTING;
    // With the last send this far back, the 3000 ms wait is over at the next frame. Otherwise the
    // time left by the connect command could hold the request back.
    clc.connectTime = -99999;
    CL_RunFrame(1);
    // Comparing the whole list checks two things at once: one packet went out, and it holds
    // nothing besides this word.
    EXPECT_EQ(server.takeClientTexts(), std::vector<std::string>{"getchallenge"});
}

TEST_F(ClientConnect, UserInfoThatNoLongerFitsEndsTheAttempt) {
    FakeServer server;
    const std::string longName(930, 'n');  // fits the user info, not the three connect keys
    Cvar_SetForced("name", longName.c_str());
    run("connect localhost");
    // errorOf runs the call and returns the text of the error it raised, so the test goes on after
    // the drop.
    const std::string error = errorOf([] { CL_RunFrame(1); });
    // The name is put back before the checks, so that the long one does not reach the user info of
    // later tests.
    Cvar_SetForced("name", "UnnamedPlayer");
    EXPECT_EQ(error, "userinfo too long");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    // The length is checked before anything is sent: the server sees no shortened connect packet.
    EXPECT_TRUE(server.takeClientTexts().empty());
}

// Each case walks a new attempt to the wanted state, delivers one packet that does not belong
// there, and checks that the message is the whole effect. The unwanted answers carry challenge 5
// while the handshake used 9, so a packet that was accepted after all would show in clc.challenge.
TEST_F(ClientConnect, UnwantedHandshakeAnswersAreIgnoredWithTheirMessages) {
    FakeServer server("127.0.0.1:27999");
    netAddress_t stranger;
    NET_ParseAddress("127.0.0.2:27999", &stranger);
    const struct {
        int state;  // reached through the handshake before the packet
        bool fromStranger;
        const char *packet;
        const char *printed;
    } cases[] = {
        {CA_CHALLENGING, false, "challengeResponse 5", "Unwanted challenge response received.  Ignored.\n"},
        {CA_CONNECTING, true, "challengeResponse 5", "Unwanted challenge response received.  Ignored.\n"},
        {CA_CONNECTING, false, "connectResponse", "connectResponse packet while not connecting.  Ignored.\n"},
        {CA_CHALLENGING, true, "connectResponse",
         "connectResponse from a different address.  Ignored.\n127.0.0.2:27999 should have been 127.0.0.1:27999\n"},
        {CA_CONNECTED, false, "connectResponse", "Dup connect received.  Ignored.\n"},
    };
    for (const auto &c : cases) {
        run("connect 127.0.0.1:27999");
        // The steps build on each other and rely on the order of the state values: CA_CONNECTING
        // passes neither test, CA_CHALLENGING the first, CA_CONNECTED both. A connected case
        // therefore gets its challenge response before its connect response.
        if (c.state >= CA_CHALLENGING) {
            server.sendConnectionless("challengeResponse 9");
        }
        if (c.state >= CA_CONNECTED) {
            server.sendConnectionless("connectResponse");
        }
        // If the walk did not arrive, the checks below would say nothing about the packet, so the
        // test stops here.
        ASSERT_EQ(cls.state, c.state);
        const int32_t challenge = clc.challenge;
        // Throws away what the handshake printed, because the comparison after the packet is with
        // the exact text.
        print.take();
        if (c.fromStranger) {
            server.sendConnectionlessFrom(stranger, c.packet);
        } else {
            server.sendConnectionless(c.packet);
        }
        EXPECT_EQ(print.take(), c.printed) << c.packet;
        EXPECT_EQ(cls.state, c.state) << c.packet;
        EXPECT_EQ(clc.challenge, challenge) << c.packet;
    }
}

TEST_F(ClientConnect, OnlyTheServersPacketsRefreshTheLastPacketTime) {
    FakeServer server("127.0.0.1:27999");
    connect(server);
    netAddress_t stranger;
    NET_ParseAddress("127.0.0.2:27999", &stranger);
    // The clock has to move on from the last packet first. Without this frame a wrongly refreshed
    // time would equal the old one and go unnoticed.
    CL_RunFrame(500);
    const int32_t before = clc.lastPacketTime;
    server.sendConnectionlessFrom(stranger, "print\nhello");
    // The first four bytes are not the 0xff marker of a connectionless packet, so this one takes
    // the other path, as a channel message with the little-endian sequence 1. Both kinds of packet
    // from a stranger are covered this way.
    server.sendBytes(stranger, {1, 0, 0, 0, 9, 9});
    EXPECT_EQ(clc.lastPacketTime, before);
    EXPECT_EQ(print.take().find("hello"), std::string::npos) << "a stranger's print is not shown";
    server.sendConnectionless("print\nfrom the server\n");
    EXPECT_EQ(clc.lastPacketTime, cls.realTime);
    // The text after the first line of the packet is kept in clc.serverMessage as well as printed,
    // with its newline.
    EXPECT_STREQ(clc.serverMessage, "from the server\n");
    EXPECT_EQ(print.take(), "from the server\n");
}

// Anyone can send from the server's address: a sequence far ahead would
// freeze every later snapshot out as "old", and garbage must not keep a dead
// connection alive. Only the server's own messages move the channel.
TEST_F(ClientConnect, ForgedSequencesFromTheServersAddressMoveNothing) {
    FakeServer server("127.0.0.1:27999");
    connect(server);
    CL_RunFrame(500);
    const int32_t sequence = clc.netchan.incomingSequence;
    const int32_t before = clc.lastPacketTime;
    // The first four bytes are a little-endian sequence number: 0x7FFFFFF0, just below the largest
    // signed 32-bit value, and 0x00010000, which is 65536. Both are far ahead of the sequence the
    // channel has reached.
    for (const std::vector<uint8_t> &forged : {std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2},
                                               std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 1, 2}}) {
        // The returned text is dropped on purpose: the packet may raise an error or not, and what
        // counts is that the sequence, the time and the state stay as they were.
        errorOf([&] { server.sendBytes(server.address, forged); });
        EXPECT_EQ(clc.netchan.incomingSequence, sequence);
        EXPECT_EQ(clc.lastPacketTime, before);
        EXPECT_EQ(cls.state, CA_CONNECTED);
    }
    // A real message goes through the server's own channel. It holds one server command: the type
    // byte, the command's number and its text.
    server.sendMessage([](bitMessage_t *msg) {
        MSG_WriteUInt8(msg, SVC_SERVERCOMMAND);
        MSG_WriteInt32(msg, 1);
        MSG_WriteString(msg, "print hi");
    });
    // The channel moves by exactly one, so the forged packets left no trace in its count.
    EXPECT_EQ(clc.netchan.incomingSequence, sequence + 1);
    EXPECT_EQ(clc.serverCommandSequence, 1) << "the server's next message is read";
    EXPECT_EQ(clc.lastPacketTime, cls.realTime);
}

TEST_F(ClientConnect, EchoAnswersOnlyTheServer) {
    FakeServer server;
    connect(server);
    netAddress_t stranger;
    NET_ParseAddress("127.0.0.2:27999", &stranger);
    // The stranger goes first, while the queue is empty, so an answer to it could not be mistaken
    // for the answer to the server.
    server.sendConnectionlessFrom(stranger, "echo reflected");
    EXPECT_TRUE(server.takeClientTexts().empty()) << "a stranger could aim the answer at anyone";
    server.sendConnectionless("echo reflected");
    EXPECT_EQ(server.takeClientTexts(), std::vector<std::string>{"reflected"});
}

TEST_F(ClientConnect, ADisconnectPacketCountsOnlyAfter3000QuietMilliseconds) {
    FakeServer server;
    connect(server);
    CL_RunFrame(2999);
    // errorOf gives an empty text when nothing was raised. At 2999 ms the link has not been quiet
    // long enough, so the packet is ignored, yet it still counts as traffic from the server.
    EXPECT_EQ(errorOf([&] { server.sendConnectionless("disconnect"); }), "");
    EXPECT_EQ(cls.state, CA_CONNECTED) << "the packet itself refreshed the last packet time";
    // The quiet time starts again at the ignored packet, so these 3000 ms are the limit itself and
    // not 2999 + 3000.
    CL_RunFrame(3000);
    const std::string error = errorOf([&] { server.sendConnectionless("disconnect"); });
    EXPECT_EQ(error, "Disconnected from server");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_NE(print.take().find("Server disconnected for unknown reason\n"), std::string::npos);
}

TEST_F(ClientConnect, RuntPacketsAreDropped) {
    FakeServer server;
    connect(server);
    // Both are shorter than the four bytes of a sequence number. The second checks that three 0xff
    // bytes are not taken for the four-byte connectionless marker.
    const std::vector<std::vector<uint8_t>> runts = {{1, 2, 3}, {0xff, 0xff, 0xff}};
    for (const std::vector<uint8_t> &bytes : runts) {
        server.sendBytes(server.address, bytes);
        EXPECT_EQ(print.take(), "loopback: Runt packet\n");
        EXPECT_EQ(cls.state, CA_CONNECTED);
    }
}

// Anyone can send runts at any rate: a few lines a second reach the
// console, and the next one after a flood says how many were left out.
TEST_F(ClientConnect, AFloodOfRuntsPrintsAFewLinesAndThenTheCount) {
    FakeServer server;
    connect(server);
    for (int i = 0; i < 100; ++i) {
        server.sendBytes(server.address, {1, 2});
    }
    const std::string flood = print.take();
    size_t lines = 0;
    // Each search starts one character past the last match, so every printed line is counted once.
    for (size_t at = flood.find("Runt packet"); at != std::string::npos; at = flood.find("Runt packet", at + 1)) {
        ++lines;
    }
    // At least one line must come through, or the user would not learn of the packets; at most
    // five of the hundred may.
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 5u);
    // The wait is in real time, not in frames of the client's clock, and 1100 ms is enough to
    // leave the second in which the flood fell.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    server.sendBytes(server.address, {1, 2});
    const std::string after = print.take();
    const size_t count = after.find(" lines like the next one suppressed)\n");
    ASSERT_NE(count, std::string::npos) << after;
    // The count line starts with a bracket, so the number begins at the second character. With 5
    // lines printed, 95 were held back and at least 95 - 5 = 90 is asked for, which leaves some
    // slack.
    EXPECT_GE(atoi(after.c_str() + 1), 95 - int(lines)) << after;
    // The search starts at the count, so the new runt's own line has to come after it.
    EXPECT_NE(after.find("loopback: Runt packet\n", count), std::string::npos) << after;
    EXPECT_EQ(cls.state, CA_CONNECTED);
}

// The sequence goes up before the text is stored, so the first command lands in slot 1 and the
// 128th wraps to slot 0 (128 & 127). One more would overwrite command 1, which the server has not
// acknowledged.
TEST_F(ClientConnect, ReliableRingHolds128UnacknowledgedCommands) {
    for (int i = 0; i < 127; ++i) {
        CL_QueueReliableCommand(Util_TempFormat("c%d", i));
    }
    CL_QueueReliableCommand("the 128th");
    EXPECT_EQ(clc.reliableSequence, 128);
    EXPECT_STREQ(clc.reliableCommands[128 & 127], "the 128th");
    EXPECT_STREQ(clc.reliableCommands[1], "c0");
    EXPECT_EQ(errorOf([] { CL_QueueReliableCommand("one too many"); }), "Client command overflow");
    EXPECT_EQ(clc.reliableSequence, 0) << "the drop disconnected and cleared the ring";

    // The counters are set by hand to a ring with 137 - 10 = 127 commands outstanding. The next
    // one is number 138, the 128th outstanding, and goes to slot 10 (138 & 127). What matters is
    // the distance between the counters, not their size.
    clc.reliableAcknowledge = 10;
    clc.reliableSequence = 137;
    CL_QueueReliableCommand("fits after an acknowledge");
    EXPECT_STREQ(clc.reliableCommands[138 & 127], "fits after an acknowledge");
}

// A server that stops answering leaves every command unacknowledged: ending
// that link, by the user or by the overflow itself, must not queue the
// disconnect notice into the full ring (a second error inside the first ends
// the program).
TEST_F(ClientConnect, AFullRingEndsTheLinkWithoutASecondError) {
    const struct {
        const char *step;
        const char *error;  // com_errorMessage afterwards
    } cases[] = {
        {"disconnect", ""},  // a quiet drop leaves the message alone
        {"say one more", "Client command overflow"},
    };
    for (const auto &c : cases) {
        // Each case ends its link, so each gets a server and a connection of its own.
        FakeServer server;
        connect(server);
        cls.state = CA_ACTIVE;
        for (int i = 0; i < CL_MAX_RELIABLE_COMMANDS; ++i) {
            CL_QueueReliableCommand(Util_TempFormat("say %d", i));
        }
        // Emptied first, so that an empty text afterwards proves the quiet drop wrote nothing.
        Cvar_SetForced("com_errorMessage", "");
        // Both ways of ending the link leave through a thrown error, which errorOf takes in. The
        // cvar is checked instead of its result, because that is where the last message is kept.
        errorOf([&] {
            if (!strcmp(c.step, "disconnect")) {
                run(c.step);
            } else {
                // All the slots are taken by now, so this command is the one that overflows.
                CL_SendCommandToServer(c.step);
            }
        });
        EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), c.error) << c.step;
        EXPECT_EQ(cls.state, CA_DISCONNECTED) << c.step;
        EXPECT_FALSE(Com_ErrorEntered()) << c.step;
        // Empties the packet queue, so that the next case starts without leftovers.
        server.takeClientPackets();
    }
    // The client's own shutdown of such a link (what "quit" runs) goes through too.
    FakeServer server;
    connect(server);
    for (int i = 0; i < CL_MAX_RELIABLE_COMMANDS; ++i) {
        CL_QueueReliableCommand("say stalled");
    }
    EXPECT_EQ(errorOf([] { CL_Shutdown(); }), "");
    EXPECT_EQ(cls.state, CA_UNINITIALIZED);
    // The shutdown leaves the client uninitialized, and later tests expect a running one. The
    // recording renderer is put in place after the start.
    CL_StartClient();
    re = RecordingRendererExports();
}

// The message of the day is accepted only with the challenge sent, so the
// challenge must not be guessable: a fresh one each time, whatever the
// program's own generator holds.
TEST_F(ClientConnect, MessageOfTheDayChallengesAreUnpredictable) {
    // A copy of the text and not a pointer to it, because the cvar is changed before the old value
    // is put back.
    const std::string master = Cvar_TextOf("sys_master");
    Cvar_SetForced("cl_motd", "1");
    Cvar_SetForced("sys_master", "127.0.0.1");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        // The same seed before each request means that a challenge taken from rand() would come
        // out the same four times.
        srand(1);  // the runtime generator's start, as on a client nothing seeds
        CL_AskMessageOfTheDay();
        seen.emplace_back(cls.motdChallenge);
    }
    Cvar_SetForced("cl_motd", "0");
    Cvar_SetForced("sys_master", master.c_str());
    srand(1);
    // The first number after srand(1) is what such a challenge would be, so it is worked out here
    // for the comparison.
    const std::string predictable = std::to_string(rand());
    for (const std::string &challenge : seen) {
        EXPECT_NE(challenge, predictable);
        EXPECT_GE(atoll(challenge.c_str()), 0);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[2], seen[3]);
}

// The refusals come in the order the command checks things: first the password, then somewhere to
// send to. No connection is made, so rconAddress alone supplies the target.
TEST_F(ClientConnect, RconSendsOnePacketWithThePasswordAndQuotedWords) {
    FakeServer server;
    run("rcon status");
    EXPECT_EQ(print.take(), "You must set 'rcon_password' before\nissuing an rcon command.\n");
    Cvar_SetForced("rconPassword", "secret");
    run("rcon status");
    EXPECT_EQ(print.take(),
              "You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
    Cvar_SetForced("rconAddress", "localhost");
    run("rcon status");
    run("rcon say \"hello there\" now");
    const std::vector<std::vector<uint8_t>> packets = server.takeClientPackets();
    ASSERT_EQ(packets.size(), 2u);
    // The array's size includes its terminating NUL, which the packet carries too. Each word is
    // followed by a space, the last one as well.
    const char first[] = "\xff\xff\xff\xffrcon secret status ";
    EXPECT_EQ(packets[0], std::vector<uint8_t>(first, first + sizeof first)) << "with its NUL";
    // The words "hello there" reached the command as one argument with the quotes taken off. They
    // are quoted again, so that the server splits the line in the same way.
    const char second[] = "\xff\xff\xff\xffrcon secret say \"hello there\" now ";
    EXPECT_EQ(packets[1], std::vector<uint8_t>(second, second + sizeof second));
    // Both cvars are emptied again, since the refusals at the top of this test depend on that.
    Cvar_SetForced("rconPassword", "");
    Cvar_SetForced("rconAddress", "");
}

TEST_F(ClientConnect, ConnectAndReconnectTexts) {
    run("reconnect");
    EXPECT_EQ(print.take(), "Can't reconnect to localhost.\n");
    run("connect");
    EXPECT_EQ(print.take(), "usage: connect [server]\n");
    run("connect 127.0.0.1:40000");
    // The port is printed as a signed 16-bit number: 40000 - 65536 = -25536.
    EXPECT_NE(print.take().find("127.0.0.1:40000 resolved to 127.0.0.1:-25536\n"), std::string::npos);
    // Without a port in the text the client fills in 20100.
    run("connect 127.0.0.1");
    EXPECT_NE(print.take().find("127.0.0.1 resolved to 127.0.0.1:20100\n"), std::string::npos);
    // The command does not connect by itself: it puts a connect line with the last server's name,
    // 18 characters with its newline, into the command buffer. The state changes once the buffer
    // is run.
    run("reconnect");
    EXPECT_EQ(Cbuf_Length(), int32_t(strlen("connect 127.0.0.1\n")));
    Cbuf_RunCommands();
    EXPECT_EQ(cls.state, CA_CONNECTING);
    print.take();
    run("connect not..an..address");
    EXPECT_EQ(print.take(), "Bad server address\n");
    // The bad address also ends the attempt that was under way, rather than leaving it in
    // CA_CONNECTING.
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

TEST_F(ClientConnect, DisconnectEndsTheConnectionQuietly) {
    FakeServer server;
    connect(server);
    Cvar_SetForced("com_errorMessage", "earlier");
    bool thrown = false;
    // This test catches the error itself, to prove that one was thrown even though the drop is
    // quiet, so it clears the error state first.
    Com_ResetErrorState();
    try {
        run("disconnect");
    } catch (const comThrownError_t &) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "earlier") << "a quiet drop keeps the last message";
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(clc.reliableSequence, 0);
    // The whole connection record is cleared with the ring, so no server address is left over.
    EXPECT_EQ(clc.netchan.remoteAddress.type, 0);
    EXPECT_STREQ(Cvar_TextOf("sv_cheats"), "1");
    // Nothing catches an error here, so a drop thrown while disconnected would fail the test.
    run("disconnect");
    EXPECT_EQ(cls.state, CA_DISCONNECTED) << "while disconnected the command does nothing";
}

TEST_F(ClientConnect, UnhandledLinesGoToTheServerOnlyWhenConnected) {
    run("jump_around high");
    EXPECT_EQ(print.take(), "Unknown command \"jump_around\"\n");
    FakeServer server;
    connect(server);
    // Once connected, an unknown line is queued as a reliable command instead of being reported.
    // The lines starting with + or - are held back, which is why two commands and not four are in
    // the ring at the end.
    run("jump_around high");
    run("+jump");
    EXPECT_EQ(print.take(), "Unknown command \"+jump\"\n");
    run("-jump");
    run("kill");
    EXPECT_EQ(clc.reliableSequence, 2);
    EXPECT_STREQ(clc.reliableCommands[1], "jump_around high");
    EXPECT_STREQ(clc.reliableCommands[2], "kill");
}

TEST_F(ClientConnect, TimeOutNeeds100FramesInARow) {
    FakeServer server;
    connect(server);
    Cvar_SetForced("cl_timeout", "1");
    // cl_timeout is in seconds, so 1001 ms is the first frame past the limit and counts as 1. The
    // loop adds 98 more, which makes 99, and the frame after it is the hundredth.
    CL_RunFrame(1001);
    for (int i = 1; i < 99; ++i) {
        CL_RunFrame(1);
    }
    EXPECT_EQ(cl.timeoutCount, 99);
    EXPECT_EQ(cls.state, CA_CONNECTED);
    const std::string error = errorOf([] { CL_RunFrame(1); });
    // Put back before the checks, so that a one-second limit does not stay on for other tests.
    Cvar_SetForced("cl_timeout", "200");
    EXPECT_EQ(error, "Server connection timed out.");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

TEST_F(ClientConnect, APacketResetsTheTimeOutCounter) {
    FakeServer server;
    connect(server);
    Cvar_SetForced("cl_timeout", "1");
    CL_RunFrame(1001);
    CL_RunFrame(1);
    EXPECT_EQ(cl.timeoutCount, 2);
    server.sendConnectionless("print\nstill here\n");
    // The packet renewed the last packet time, so this frame is within the limit again. The
    // counter goes back to 0 and not down by one, which is what makes the hundred frames have to
    // follow each other.
    CL_RunFrame(1);
    EXPECT_EQ(cl.timeoutCount, 0);
    Cvar_SetForced("cl_timeout", "200");
}

}  // namespace

namespace {

using ClientPacket = ClientTest;

TEST_F(ClientPacket, CarriesTheUnacknowledgedCommandsScrambledWithTheAcknowledgedServerCommand) {
    FakeServer server;
    connect(server);
    // The text of this command is part of the key: the client scrambles its next packet with the
    // server command it acknowledges.
    server.sendMessage([](bitMessage_t *msg) {
        MSG_WriteUInt8(msg, SVC_SERVERCOMMAND);
        MSG_WriteInt32(msg, 1);
        MSG_WriteString(msg, "print hi");
    });
    CL_QueueReliableCommand("say hello");
    CL_QueueReliableCommand("say again");
    clc.reliableAcknowledge = 1;  // the server has the first one
    CL_SendPacket();

    std::vector<std::vector<uint8_t>> packets = server.takeClientPackets();
    ASSERT_EQ(packets.size(), 1u);
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    memcpy(buffer, packets[0].data(), packets[0].size());
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    msg.length = int32_t(packets[0].size());
    MSG_StartReadingOOB(&msg);
    // The channel has to take the packet first: it reads the header and leaves readPos at the
    // start of the message.
    ASSERT_EQ(Netchan_Process(&server.channel, &msg), 1);
    // The message is read through a second view that starts behind the header, because its bit
    // positions count from its own first byte.
    bitMessage_t in = msg;
    in.buffer = msg.buffer + msg.readPos;
    in.length = msg.length - msg.readPos;
    MSG_StartReading(&in);
    EXPECT_EQ(MSG_ReadInt32(&in), cl.serverId);
    EXPECT_EQ(MSG_ReadInt32(&in), clc.serverMessageSequence);
    EXPECT_EQ(MSG_ReadInt32(&in), 1) << "the newest server command";
    // Scrambling starts at the first whole byte after the three numbers, and not before byte 12.
    // Rounding up works like this: bit position 97 gives (97 + 7) >> 3 = 13.
    const int32_t start = (in.bitPos + 7) >> 3 > 12 ? (in.bitPos + 7) >> 3 : 12;
    // The same call that scrambles also restores the bytes when given the same challenge and text.
    // It must come after the three numbers, which are sent plain and name the text to use, and
    // before the first command.
    Netchan_ScrambleMessage(&in, start, server.challenge, "print hi");
    EXPECT_EQ(MSG_ReadUInt8(&in), CLC_CLIENT_COMMAND);
    // Command 1 is acknowledged, so the packet starts with number 2.
    EXPECT_EQ(MSG_ReadInt32(&in), 2);
    EXPECT_STREQ(MSG_ReadText(&in), "say again");
    EXPECT_EQ(MSG_ReadUInt8(&in), CLC_EOF);
    // The sequence has already moved on to the next packet, so this one is found at one less, in a
    // ring of 32.
    EXPECT_EQ(cl.sentPackets[(clc.netchan.outgoingSequence - 1) & 31].sentAt, cls.realTime);
}

}  // namespace

namespace {

using ClientPacketSize = ClientTest;

// The last message the client sent in fragments (the channel keeps it whole
// while it sends them; the loopback queue holds fewer fragments than such a
// message has): its length, and the numbers of the commands it carried.
struct sentCommands_t {
    int32_t length = 0;
    std::vector<int32_t> numbers;
};
sentCommands_t LastFragmentedMessage(const FakeServer &server) {
    sentCommands_t sent;
    static uint8_t buffer[NETCHAN_MAX_MESSAGE];
    sent.length = clc.netchan.unsentLength;
    // The message is copied because unscrambling changes the bytes in place, and the channel still
    // needs its own to send the remaining fragments.
    memcpy(buffer, clc.netchan.unsentBuffer, size_t(sent.length));
    bitMessage_t in;
    MSG_InitBuffer(&in, buffer, sizeof buffer);
    in.length = sent.length;
    MSG_StartReading(&in);
    // The first two numbers are read to move past them; the third tells which server command text
    // the message was scrambled with.
    MSG_ReadInt32(&in);
    MSG_ReadInt32(&in);
    const int32_t acknowledge = MSG_ReadInt32(&in);
    const int32_t start = (in.bitPos + 7) >> 3 > 12 ? (in.bitPos + 7) >> 3 : 12;
    Netchan_ScrambleMessage(&in, start, server.challenge,
                            clc.serverCommands[acknowledge & (CL_MAX_RELIABLE_COMMANDS - 1)]);
    // Each round reads the type, the number and the text, so the next read is at a type again. The
    // first byte of another type, such as the end mark, stops the loop.
    while (MSG_ReadUInt8(&in) == CLC_CLIENT_COMMAND) {
        sent.numbers.push_back(MSG_ReadInt32(&in));
        MSG_ReadText(&in);
    }
    return sent;
}

TEST_F(ClientPacketSize, ABurstOfLongCommandsIsSpreadOverPacketsTheServerTakes) {
    FakeServer server;
    connect(server);
    const std::string words(1000, 'w');
    // Sixty commands of 1004 characters are about 60 KB of text, while the ring, with room for
    // 128, is not full. What is tested is the size of a packet and not the number of commands.
    for (int i = 0; i < 60; ++i) {
        CL_QueueReliableCommand(("say " + words).c_str());
    }
    print.take();
    int32_t next = 1;
    for (int round = 0; round < 3 && next <= 60; ++round) {
        CL_SendPacket();
        // Empties the loopback queue before the next round; the commands are read from the
        // channel's own buffer instead.
        server.takeClientPackets();
        const sentCommands_t sent = LastFragmentedMessage(server);
        // The server reassembles a message behind its 4-byte sequence in MAX_MSGLEN bytes.
        EXPECT_LE(sent.length + 4, MAX_MSGLEN) << "round " << round;
        // front() and back() need at least one element, so an empty packet must end the test here.
        ASSERT_FALSE(sent.numbers.empty());
        EXPECT_EQ(sent.numbers.front(), next) << "the oldest unacknowledged command leads";
        for (size_t i = 1; i < sent.numbers.size(); ++i) {
            EXPECT_EQ(sent.numbers[i], sent.numbers[i - 1] + 1);
        }
        next = sent.numbers.back() + 1;
        // Without this the next packet would start at the same command again.
        clc.reliableAcknowledge = sent.numbers.back();  // the server executed them
    }
    EXPECT_EQ(next, 61) << "every command went out within three packets";
}

}  // namespace
