// The server frame, the reliable command ring, heartbeats and the
// connectionless requests with their limits.
#include "tests/server/sv_net_fixture.h"

#include "core/cmd.h"
#include "core/events.h"
#include "core/str.h"
#include "renderer/tr_public.h"

#include "sys/sys_net.h"
#include "tests/support/udp_peer.h"

#include <arpa/inet.h>

namespace {

// Fixture for tests that drive the server by whole frames or by raw packets. It adds a real UDP
// socket to the base fixture, so that a UdpPeer can read the replies back, and it puts back cvars
// that its tests force, because cvars outlive a single test.
class ServerFrameTest : public ServerNetTest {
protected:
    // The server's socket on 127.0.0.1, so that replies reach the peers.
    void SetUp() override {
        ServerNetTest::SetUp();
        openSocket();
    }

    void TearDown() override {
        // GoogleTest runs TearDown even when a failed ASSERT ended the test early, so these resets
        // hold for the next test in that case too. The base teardown comes last, the reverse of
        // SetUp.
        NET_ConfigureSockets(0);
        Cvar_SetForced("cl_paused", "0");
        Cvar_SetForced("sv_fps", "20");
        Cvar_SetForced("rconPassword", "");
        Cvar_SetForced("fs_restrict", "0");
        setLatched("dedicated", "1");
        ServerNetTest::TearDown();
    }

    // A packet from `peer` with the connectionless text, as the event loop hands it over.
    static void request(const UdpPeer &peer, const std::string &text) {
        // Four 0xFF bytes, a sequence number of -1, mark a packet as connectionless. The text
        // follows without a terminating zero, so its end is given by the packet length alone.
        std::vector<uint8_t> d = {0xFF, 0xFF, 0xFF, 0xFF};
        d.insert(d.end(), text.begin(), text.end());
        DeliverToServer(peer.address(), d);
    }

    // Builds 10.0.0.last. The two middle bytes stay zero from the value initialization, and the
    // port is kept in network byte order. No socket stands behind such an address, so it suits
    // calls that take a source and send nothing.
    static netAddress_t address(uint8_t last, uint16_t port = 27960) {
        netAddress_t a{};
        a.type = NA_IP;
        a.ip[0] = 10;
        a.ip[3] = last;
        a.port = htons(port);
        return a;
    }
};

TEST_F(ServerFrameTest, FrameLengthsAndResidual) {
    startNetMap();
    // A game frame lasts 1000 / sv_fps ms in whole numbers, and a server frame runs as many as
    // fit. At 30 fps that is 33 ms, so 100 ms hold three frames (99 ms) and leave 1. At 20 fps 120
    // ms hold two frames of 50 and leave 20. A rate of 0 would divide by zero; it is replaced by
    // 10.
    struct {
        const char *fps;
        int msec;
        int frameMsec;
        int advance;
        int residual;
        const char *fpsAfter;
    } const cases[] = {
        {"0", 100, 100, 100, 0, "10"},
        {"20", 100, 50, 100, 0, "20"},
        {"30", 100, 33, 99, 1, "30"},
        {"20", 120, 50, 100, 20, "20"},
    };
    for (const auto &c : cases) {
        Cvar_SetForced("sv_fps", c.fps);
        // The remainder carries over from frame to frame. Without this reset the 1 ms left by the
        // 30 fps case would turn the last residual from 20 into 21.
        sv.timeResidual = 0;
        // The cases share one running map, so the clock is compared as a difference and not as an
        // absolute time.
        const int before = svs.time;
        frame(c.msec);
        EXPECT_EQ(svs.time - before, c.advance) << c.fps;
        EXPECT_EQ(sv.timeResidual, c.residual) << c.fps;
        EXPECT_STREQ(Cvar_TextOf("sv_fps"), c.fpsAfter);
        EXPECT_EQ(SV_FrameMsec(), c.frameMsec);
    }
}

// The game module hears when the renderer comes up (a dedicated map start
// brings up its windowless part) and when it goes down, once each, the stop
// before the start when both happened since the last frame.
TEST_F(ServerFrameTest, TheGameHearsOfTheRendererStartingAndStopping) {
    setLatched("dedicated", "1");
    startNetMap();
    // Runs one server frame and returns the renderer exports the module printed, in the order they
    // were called. A stop followed by a start gives "10 9 ", and a frame without either gives an
    // empty string.
    auto exportsIn = [this](int msec) {
        PrintCapture capture;
        SV_RunFrame(msec);
        const std::string text = capture.take();
        std::string seen;
        // Merges two searches: each position points at the next unread line of its kind, the
        // earlier of the two is taken, and only that search moves on. The loop ends when both have
        // run out.
        for (size_t at = text.find("TGM export=9\n"), stop = text.find("TGM export=10\n");
             at != std::string::npos || stop != std::string::npos;) {
            if (stop != std::string::npos && (at == std::string::npos || stop < at)) {
                seen += "10 ";
                stop = text.find("TGM export=10\n", stop + 1);
            } else {
                seen += "9 ";
                at = text.find("TGM export=9\n", at + 1);
            }
        }
        return seen;
    };
    EXPECT_EQ(exportsIn(100), "9 ") << "after the dedicated map start";
    // The second frame must be silent, which shows that the start was reported once and not on
    // each frame while the renderer is up.
    EXPECT_EQ(exportsIn(100), "");

    // The renderer's own stop and start, as a listen server's vid_restart makes them.
    rendererImports_t imports{};
    R_FillHostImports(&imports);
    // Print and Error are assigned after the general fill, so that the fill cannot overwrite them.
    imports.Print = R_HostPrint;
    imports.Error = Com_RaiseError;
    rendererExports_t *re = R_GetRendererInterface(REF_API_VERSION, &imports);
    // Stops the test here, since the pointer is used for the shutdown call just below.
    ASSERT_NE(re, nullptr);
    {
        PrintCapture quiet;
        re->Shutdown(0);
    }
    // The renderer was shut down and not started again, so a stop without a following start is
    // expected.
    EXPECT_EQ(exportsIn(100), "10 ");
    EXPECT_EQ(exportsIn(100), "");
}

TEST_F(ServerFrameTest, ShortDedicatedFrameOnlyWaits) {
    startNetMap();
    serverClient_t *cl = client(0, CS_CONNECTED, NA_IP);
    // A recognizable value: a computed ping for this client would be 999, as the end of the test
    // shows, so finding 123 again proves that the computation was skipped.
    cl->ping = 123;
    const int before = svs.time;
    sv.timeResidual = 0;
    frame(10);
    EXPECT_EQ(svs.time, before);
    // At sv_fps 20 a game frame needs 50 ms. The 10 ms are kept in the residual, so short waits
    // add up to a frame in the end.
    EXPECT_EQ(sv.timeResidual, 10);
    EXPECT_EQ(cl->ping, 123) << "pings are not computed in a frame that only waits";

    // A listen server runs the rest of the frame even without a whole game frame.
    setLatched("dedicated", "0");
    // Cleared so that the next 10 ms again fall short of a game frame; what is tested is the work
    // done after the game frames.
    sv.timeResidual = 0;
    frame(10);
    EXPECT_EQ(svs.time, before);
    EXPECT_EQ(cl->ping, 999);
}

TEST_F(ServerFrameTest, PauseNeedsFewerThanTwoHumans) {
    startNetMap();
    // cl_paused is the request and sv_paused the server's answer to it, which is recomputed as
    // clients come and go.
    Cvar_SetForced("cl_paused", "1");
    client(0, CS_ACTIVE, NA_LOOPBACK);
    client(1, CS_ACTIVE, NA_BOT);
    const int before = svs.time;
    frame(100);
    EXPECT_EQ(Cvar_IntOf("sv_paused"), 1);
    EXPECT_EQ(svs.time, before) << "one human and a bot: the frame stops";
    // This client is merely connected and not yet in the game, but it already counts as the second
    // human and lifts the pause.
    client(2, CS_CONNECTED, NA_IP);
    frame(100);
    EXPECT_EQ(Cvar_IntOf("sv_paused"), 0);
    // The 100 ms of the paused frame are not made up for: the clock gains 100 in total and not
    // 200.
    EXPECT_EQ(svs.time, before + 100);
}

TEST_F(ServerFrameTest, TimeoutsAndZombies) {
    startNetMap();
    // Two seconds, which puts the drop point and the zombie point at the same moment. Both
    // comparisons are strict: after exactly 40 * 50 = 2000 ms neither has passed.
    Cvar_SetForced("sv_timeout", "2");
    serverClient_t *late = client(0, CS_CONNECTED, NA_IP, "late");
    serverClient_t *zombie = client(1, CS_ZOMBIE, NA_IP, "zombie");
    // Both clocks start now, so the frame counts below can be read as the time since the last
    // packet.
    late->lastPacketTime = svs.time;
    zombie->lastPacketTime = svs.time;
    for (int i = 0; i < 40; ++i) {  // 2 s: at the zombie and drop points, not past them
        frame(50);
    }
    EXPECT_EQ(zombie->state, CS_ZOMBIE);
    frame(50);
    EXPECT_EQ(zombie->state, CS_FREE) << "zombies go after sv_zombietime (2 s)";
    // The check comes before the frame, so the five rounds look at the client after frames 41 to
    // 45. The 46th frame, the sixth past the drop point, runs at the end of the last round.
    for (int i = 0; i < 5; ++i) {  // five frames past the drop point: still there
        EXPECT_EQ(late->state, CS_CONNECTED) << i;
        frame(50);
    }
    EXPECT_EQ(late->state, CS_FREE) << "the sixth frame past the drop point frees the slot";
    // TearDown does not touch sv_timeout, so the test restores it itself.
    Cvar_SetForced("sv_timeout", "200");
}

TEST_F(ServerFrameTest, ReliableRingOverflowsAt129) {
    startNetMap();
    serverClient_t *cl = client(0, CS_ACTIVE, NA_IP, "flooded");
    // With both numbers equal nothing is pending. A start of 1000 makes the sequence wrap around
    // the ring of 128 slots during the test, so slot and sequence differ.
    cl->reliableSequence = cl->reliableAcknowledge = 1000;
    for (int i = 1; i <= 128; ++i) {
        SV_AppendReliableCommand(cl, Util_TempFormat("print \"%i\"", i));
    }
    EXPECT_EQ(cl->state, CS_ACTIVE) << "128 unacknowledged commands fit";
    // Slot = sequence & 127: 1128 & 127 is 104.
    EXPECT_STREQ(cl->reliableCommands[1128 & 127], "print \"128\"");
    // Captures from here on, so that the text belongs to the overflowing command and its drop.
    PrintCapture capture;
    SV_AppendReliableCommand(cl, "print \"129\"");
    const std::string text = capture.take();
    // Sequence 1129 falls on slot 105, which 1001 still holds unacknowledged. Storing it would
    // lose a command the client must get, so the client is dropped. The printed list still shows
    // 1001 with its own text beside 1129.
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_NE(text.find("===== pending server commands =====\n"), std::string::npos);
    EXPECT_NE(text.find("cmd  1001: print \"1\"\n"), std::string::npos);
    EXPECT_NE(text.find("cmd  1129: print \"129\"\n"), std::string::npos);
    EXPECT_NE(text.find("Server command overflow"), std::string::npos);

    // A negative sequence still addresses the ring inside its bounds.
    serverClient_t *other = client(1, CS_ACTIVE, NA_IP);
    other->reliableSequence = other->reliableAcknowledge = -5;
    SV_AppendReliableCommand(other, "x");
    // The sequence goes from -5 to -4, and -4 & 127 is 124. The remainder -4 % 128 would be -4 in
    // C++, an index before the array.
    EXPECT_STREQ(other->reliableCommands[(-4) & 127], "x");
}

TEST_F(ServerFrameTest, ConnectionlessDispatch) {
    startNetMap();
    // The getinfo reply contains the host name, so it is fixed before the exact text is compared.
    Cvar_SetForced("sv_hostname", "noname");
    // Replies are compared by their start, because some go on with text that changes from run to
    // run, such as the number after challengeResponse. The upper-case row shows that command names
    // ignore case.
    struct {
        const char *request;
        const char *replyStart;  // nullptr: no reply
    } const cases[] = {
        {"getinfo xyz",
         "infoResponse\n\\mapname\\testroom\\challenge\\xyz\\protocol\\2002\\hostname\\noname\\clients\\0"
         "\\sv_maxclients\\8\\gametype\\dm\\pure\\0\\needpass\\0\\sv_allowAnonymous\\0\\sv_allowDownload\\0"},
        {"GETINFO abc", "infoResponse\n\\mapname\\testroom\\challenge\\abc\\"},
        {"getstatus", "statusResponse\n"},
        {"getchallenge", "challengeResponse "},
        {"rcon", "print\nNo rconpassword set on the server.\n"},
        {"connect \"\\protocol\\2001\"", nullptr},  // not compressed: dropped
        {"disconnect", nullptr},
        {"update http://example/x", nullptr},
        {"heartbeat DoziVE-1", nullptr},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each request comes from a peer with its own number, so the limit on replies per source
        // cannot let one case use up the replies of another.
        UdpPeer peer(uint8_t(100 + n++));
        ASSERT_TRUE(peer.ok());
        request(peer, c.request);
        const std::vector<std::string> got = peer.receiveTexts(c.replyStart ? 200 : 30);
        if (!c.replyStart) {
            EXPECT_TRUE(got.empty()) << c.request << ": " << (got.empty() ? "" : got[0]);
            continue;
        }
        // Exactly one packet is required before its text is read, which also keeps got[0] inside
        // the vector.
        ASSERT_EQ(got.size(), 1u) << c.request;
        EXPECT_EQ(got[0].substr(0, strlen(c.replyStart)), c.replyStart) << c.request;
    }
    // A sequenced packet from an unknown address is told to go away.
    UdpPeer stranger(9);
    // The bytes are a little-endian sequence of 1, then the port number 0x1234 that a client puts
    // in its packets, then two bytes of payload. No client slot matches them.
    DeliverToServer(stranger.address(), {1, 0, 0, 0, 0x34, 0x12, 0, 0});
    EXPECT_EQ(stranger.receiveTexts(200), std::vector<std::string>{"disconnect"});
}

TEST_F(ServerFrameTest, StatusReplyKeywordsAndPlayers) {
    startNetMap();
    Cvar_SetForced("sv_keywords", "fun");
    serverClient_t *cl = client(0, CS_CONNECTED, NA_IP, "Anna");
    cl->ping = 42;
    // The first entry of persistant is the score, the first number on the player's line; the ping
    // and the quoted name follow.
    SV_GameClientNum(0)->persistant[0] = 7;
    for (const char *restrict : {"0", "1"}) {
        Cvar_SetForced("fs_restrict", restrict);
        // The character itself serves as the peer number, '0' being 48 and '1' being 49, so the
        // two rounds use different sources.
        UdpPeer peer{uint8_t(restrict[0])};
        request(peer, "getstatus 55");
        const std::vector<std::string> got = peer.receiveTexts(200);
        ASSERT_EQ(got.size(), 1u);
        const std::string &r = got[0];
        const std::string keywords = restrict[0] == '0' ? "RUZIVIZO fun" : "ZIVUDADU fun";
        EXPECT_NE(r.find("\\sv_keywords\\" + keywords), std::string::npos) << r;
        EXPECT_NE(r.find("\\challenge\\55"), std::string::npos);
        EXPECT_NE(r.find("\\game_version\\dozive-1.00"), std::string::npos);
        // The player line with its line breaks is 13 characters long. Comparing the tail shows as
        // well that nothing comes after the last player.
        EXPECT_EQ(r.substr(r.size() - 13), "\n7 42 \"Anna\"\n") << r;
    }
}

TEST_F(ServerFrameTest, RepliesAreLimitedPerSource) {
    startNetMap();
    UdpPeer flooder(7);
    for (int i = 0; i < 1000; ++i) {
        request(flooder, "getstatus");
    }
    // The burst is ten. The eleventh leaves room for a reply earned back while the thousand
    // requests are being handled, since this part runs on the real clock.
    EXPECT_LE(flooder.receiveTexts(200).size(), 11u);
    int answered = 0;
    // Forgets what the flood used up. From here the time is passed in by hand, so the counts are
    // exact.
    SV_ResetReplyLimits();
    for (int i = 0; i < 1000; ++i) {
        // The result is 1 for allowed and 0 for refused, so the sum counts the replies.
        answered += SV_AllowReply(address(7), 5000);
    }
    EXPECT_EQ(answered, 10) << "a burst of ten";
    EXPECT_EQ(SV_AllowReply(address(8), 5000), 1) << "other sources are not starved";
    // One millisecond short of a full second earns nothing. At 6000 one reply is earned and spent
    // at once, so a second call at the same time is refused.
    EXPECT_EQ(SV_AllowReply(address(7), 5999), 0);
    EXPECT_EQ(SV_AllowReply(address(7), 6000), 1) << "one more each second";
    EXPECT_EQ(SV_AllowReply(address(7), 6000), 0);
    // All sources together are capped as well.
    SV_ResetReplyLimits();
    int total = 0;
    for (int i = 0; i < 2000; ++i) {
        netAddress_t a = address(uint8_t(i & 255));
        // Spreads the counter over two bytes to get 2000 distinct addresses: 300 becomes
        // 10.0.1.44. No source asks twice, so a refusal can come only from the common cap.
        a.ip[2] = uint8_t(i >> 8);
        total += SV_AllowReply(a, 9000);
    }
    EXPECT_LT(total, 2000);
    EXPECT_GE(total, 100);
}

TEST_F(ServerFrameTest, RemoteConsole) {
    startNetMap();
    UdpPeer from(20);
    UdpPeer other(21);
    auto answer = [](const UdpPeer &peer, bool expected = true) { return peer.receiveTexts(expected ? 200 : 30); };
    using texts = std::vector<std::string>;

    // No password: refused whatever is given.
    request(from, "rcon \"\" echo hi");
    // An empty rconPassword switches the remote console off. Without that rule the empty password
    // in this request would match it.
    EXPECT_EQ(answer(from), texts{"print\nNo rconpassword set on the server.\n"});

    Cvar_SetForced("rconPassword", "s3cret");
    SV_ResetRemoteConsole();
    // Stays in place for all the requests below, so the final checks see the whole log, including
    // the refused commands.
    PrintCapture log;
    request(other, "rcon wrong echo hi");
    EXPECT_EQ(answer(other), texts{"print\nBad rconpassword.\n"});
    // Within 500 ms of a failure the same source is ignored, even with the right password.
    request(other, "rcon s3cret echo hi");
    // No packet at all, not even the refusal text: during the wait the source is not answered.
    EXPECT_EQ(answer(other, false), texts{});
    // Another source is not held up by that failure.
    // Each print of the command is one "print" packet.
    auto joined = [](const texts &packets) {
        std::string all;
        for (const std::string &p : packets) {
            EXPECT_EQ(p.substr(0, 6), "print\n");
            // Drops the six bytes of "print\n" from each packet and joins the rest, so the search
            // does not depend on how the output was divided.
            all += p.substr(6);
        }
        return all;
    };
    request(from, "rcon s3cret echo \"two words\" x");
    EXPECT_NE(joined(answer(from)).find("two words x"), std::string::npos);
    request(from, "rcon s3cret echo again");
    EXPECT_NE(joined(answer(from)).find("again"), std::string::npos) << "successes are not gated";
    // The earlier requests from this source succeeded, so this first failure is answered and not
    // ignored.
    request(from, "rcon S3CRET echo hi");
    EXPECT_EQ(answer(from), texts{"print\nBad rconpassword.\n"}) << "case counts";
    const std::string printed = log.take();
    // The log line carries the sender and the command name without its arguments.
    EXPECT_NE(printed.find("Rcon from " + std::string(NET_AddressToString(from.address())) + ":\necho\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Bad rcon from " + std::string(NET_AddressToString(other.address())) + ":\necho\n"), std::string::npos);
    EXPECT_EQ(printed.find("s3cret"), std::string::npos) << "the password is never printed";
}

TEST_F(ServerFrameTest, HeartbeatAddresses) {
    startNetMap();
    // One master with a port, one without and one empty entry. The second gets the default port
    // 20110, as its resolve line shows.
    Cvar_SetForced("sv_master1", "127.0.0.1:27950");
    Cvar_SetForced("sv_master2", "127.0.0.2");
    Cvar_SetForced("sv_master3", "");
    PrintCapture capture;
    // Makes a heartbeat due at once, so the silence comes from the dedicated setting and not from
    // the timer.
    SV_ForceHeartbeat();
    SV_SendHeartbeat(0);
    EXPECT_EQ(capture.take(), "") << "only a public dedicated server sends heartbeats";
    setLatched("dedicated", "2");
    SV_ForceHeartbeat();
    SV_SendHeartbeat(0);
    const std::string text = capture.take();
    EXPECT_NE(text.find("Resolving 127.0.0.1:27950\n127.0.0.1:27950 resolved to 127.0.0.1:27950\n"
                        "Sending heartbeat to 127.0.0.1:27950\n"),
              std::string::npos)
        << text;
    // The resolve line shows the full address with its port, while the sending line repeats the
    // cvar text as it was given.
    EXPECT_NE(text.find("127.0.0.2 resolved to 127.0.0.2:20110\nSending heartbeat to 127.0.0.2\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(svs.nextHeartbeatTime, svs.time + 300000);
    SV_SendHeartbeat(0);
    EXPECT_EQ(capture.take(), "") << "the next one is five minutes away";
    // Goes out regardless of the timer and uses the addresses found before.
    SV_SendFinalHeartbeats();
    const std::string final = capture.take();
    EXPECT_EQ(final.find("Resolving"), std::string::npos) << "resolved once";
    size_t count = 0;
    // Counts the sending lines for this master; searching on from at + 1 keeps a match from being
    // found twice.
    for (size_t at = final.find("Sending heartbeat to 127.0.0.2"); at != std::string::npos;
         at = final.find("Sending heartbeat to 127.0.0.2", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
    // TearDown leaves the master cvars alone, so they are emptied here.
    Cvar_SetForced("sv_master1", "");
    Cvar_SetForced("sv_master2", "");
}

TEST_F(ServerFrameTest, KillServerAndRestartTime) {
    startNetMap();
    {
        PrintCapture quiet;
        // Empties the command buffer of what the map start queued. The later checks of Cbuf_Length
        // rely on starting from 0.
        Cbuf_RunCommands();
    }
    // The restart time is compared at the start of a frame, before the clock moves. The first
    // frame therefore just reaches it, and the second one acts on it.
    sv.restartTime = svs.time + 50;
    frame(50);
    EXPECT_NE(sv.restartTime, 0) << "reached during this frame's game frames: the next frame restarts";
    EXPECT_EQ(Cbuf_Length(), 0);
    const int before = svs.time;
    frame(50);
    EXPECT_EQ(sv.restartTime, 0);
    EXPECT_EQ(svs.time, before) << "the frame ends at the restart";
    EXPECT_GT(Cbuf_Length(), 0) << "map_restart 0 is queued";
    {
        PrintCapture quiet;
        // Runs the queued restart now, so that it cannot mix with the shutdown tested next.
        Cbuf_RunCommands();
    }
    Cvar_SetForced("sv_killserver", "1");
    frame(50);
    EXPECT_EQ(Cvar_IntOf("sv_running"), 0);
    // The request is cleared as it is carried out, so it cannot stop the next server too.
    EXPECT_EQ(Cvar_IntOf("sv_killserver"), 0);
}

}  // namespace

namespace {

class TranslatedPortTest : public ServerNetTest {};

// Sends three packets from a changed port. The first fails on its sequence, the second on its
// content, and the third passes both checks. The stored port may follow only the third.
TEST_F(TranslatedPortTest, TakenOnlyFromAPacketTheChannelAccepts) {
    startNetMap();
    serverClient_t *cl = client(0, CS_CONNECTED, NA_IP, "nat");
    // The channel's number 0x55 is the one in bytes 4 and 5 of the packets below. With it the
    // client is found although the UDP port differs.
    Netchan_OpenChannel(&cl->netchan, NS_SERVER, cl->netchan.remoteAddress, 0x55);
    const uint16_t oldPort = cl->netchan.remoteAddress.port;
    netAddress_t moved = cl->netchan.remoteAddress;
    // The value just has to differ. It is held in network byte order, so adding 1 to it need not
    // give the next port number.
    moved.port = uint16_t(oldPort + 1);
    // An old sequence from the new port: refused by the channel, the port stays.
    std::vector<uint8_t> stale = {0, 0, 0, 0, 0x55, 0, 1, 2, 3};
    PrintCapture capture;
    DeliverToServer(moved, stale);
    // Sequence 0 is not above the incoming sequence, which is 0 on a new channel.
    EXPECT_EQ(cl->netchan.remoteAddress.port, oldPort);
    EXPECT_EQ(capture.take().find("fixing up"), std::string::npos);
    // The next sequence from there, but not a message of this client: the port stays.
    DeliverToServer(moved, {1, 0, 0, 0, 0x55, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(cl->netchan.remoteAddress.port, oldPort);
    // Sequence 1 must not be used up by the refused packet, or the client's real message with the
    // same number would count as old.
    EXPECT_EQ(cl->netchan.incomingSequence, 0);
    // The client's own message from there: accepted, and the port follows.
    DeliverToServer(moved, ClientDatagram(cl, 1));
    EXPECT_EQ(cl->netchan.remoteAddress.port, moved.port);
    EXPECT_NE(capture.take().find("SV_ReadPackets: fixing up a translated port\n"), std::string::npos);
    EXPECT_EQ(cl->netchan.incomingSequence, 1);
    cl->state = CS_FREE;
}

}  // namespace

namespace {

class PingTest : public ServerNetTest {};

TEST_F(PingTest, AverageOfAcknowledgedFrames) {
    startNetMap();
    serverClient_t *human = client(0, CS_ACTIVE, NA_IP, "human");
    serverClient_t *slow = client(1, CS_ACTIVE, NA_IP, "slow");
    serverClient_t *silent = client(2, CS_ACTIVE, NA_IP, "silent");
    serverClient_t *bot = client(3, CS_ACTIVE, NA_BOT, "bot");
    serverClient_t *connecting = client(4, CS_CONNECTED, NA_IP, "connecting");
    for (int i = 0; i < 5; ++i) {
        svs.clients[i].gentity = SV_GentityNum(i);
        svs.clients[i].gentity->svFlags = 0;
        // Frames start as sent at 1000 and not acknowledged, so each client's ping depends just on
        // the few acknowledgements set below.
        for (clientSnapshotFrame_t &f : svs.clients[i].frames) {
            f.messageSent = 1000;
            f.messageAcked = -1;
        }
    }
    bot->gentity->svFlags = SVF_BOT;
    // The delays are 40 and 60, an average of 50. Counting the third frame would add -1000 and
    // give -300.
    human->frames[0].messageAcked = 1040;
    human->frames[1].messageAcked = 1060;
    human->frames[2].messageAcked = 0;  // not above 0: not counted
    slow->frames[0].messageAcked = 2000;
    // A value that no computed ping can have, so it shows which player states were written.
    SV_GameClientNum(0)->ping = -5;
    SV_GameClientNum(1)->ping = -5;
    SV_ComputePings();
    EXPECT_EQ(human->ping, 50);
    EXPECT_EQ(SV_GameClientNum(0)->ping, 50) << "the averaged ping goes to the player state";
    EXPECT_EQ(slow->ping, 999) << "a second or more";
    // A ping held at the 999 limit leaves the player state untouched, unlike the averaged one
    // above.
    EXPECT_EQ(SV_GameClientNum(1)->ping, -5);
    EXPECT_EQ(silent->ping, 999);
    EXPECT_EQ(bot->ping, 0);
    EXPECT_EQ(connecting->ping, 999);
    // Frees the slots and drops the pointers into the module's entity table, so nothing after the
    // test can follow them.
    for (int i = 0; i < 5; ++i) {
        svs.clients[i].state = CS_FREE;
        svs.clients[i].gentity = nullptr;
    }
    bot->netchan.remoteAddress.type = NA_IP;
    SV_GentityNum(3)->svFlags = 0;
}

TEST_F(PingTest, FragmentsGoOutAtTheRateOfWhatIsLeft) {
    startNetMap();
    serverClient_t *cl = client(0, CS_ACTIVE, NA_IP, "big");
    Netchan_OpenChannel(&cl->netchan, NS_SERVER, cl->netchan.remoteAddress, 1);
    // A public address, because a client on the local network would not be held to its rate.
    cl->netchan.remoteAddress.ip[0] = 93;
    cl->rate = 10000;
    // Too large for one packet: Netchan_Transmit sends a first fragment and keeps the rest in the
    // channel.
    std::vector<uint8_t> big(4000, 0x55);
    {
        PrintCapture quiet;
        Netchan_Transmit(&cl->netchan, int32_t(big.size()), big.data());
    }
    ASSERT_TRUE(cl->netchan.unsentFragments);
    // Read before the send, which moves the fragment start forward.
    const int32_t left = cl->netchan.unsentLength - cl->netchan.unsentFragmentStart;
    cl->nextSnapshotTime = svs.time;
    const int32_t sequence = cl->netchan.outgoingSequence;
    {
        PrintCapture quiet;
        SV_SendAllClientMessages();
    }
    // What is left is more than 1500 and is counted as 1500, so the wait is 1548 * 1000 / 10000 =
    // 154 ms in whole numbers.
    EXPECT_EQ(cl->nextSnapshotTime, svs.time + (1500 + 48) * 1000 / 10000) << left << " bytes counted as 1500";
    // The fragments of a message share one sequence number, so it stays while they are going out;
    // a new snapshot would have raised it.
    EXPECT_EQ(cl->netchan.outgoingSequence, sequence) << "a fragment, not a new snapshot";
    cl->state = CS_FREE;
}

}  // namespace
