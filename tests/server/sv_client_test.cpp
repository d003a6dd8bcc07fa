// Joining a server over the loopback path, the client messages and commands.
#include "tests/server/sv_net_fixture.h"

#include "core/str.h"
#include "fs/fs_local.h"
#include "core/common_local.h"
#include "world/rm_manager.h"

namespace {

class ClientJoinTest : public ServerNetTest {};

TEST_F(ClientJoinTest, JoinsAndReceivesSnapshots) {
    startNetMap();
    TestClient tc = loopClient();
    join(tc);
    ASSERT_TRUE(tc.connected) << tc.lastPrint;
    ASSERT_TRUE(tc.haveGamestate);
    EXPECT_EQ(tc.clientNum, 0);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    for (int i = 0; i < 5; ++i) {
        // Each round is one server frame, the client reading what it sent, and an answering packet
        // that acknowledges it. Five rounds must give at least four snapshots, which leaves room
        // for one.
        frame(50);
        pump(tc);
        tc.sendPacket(1);
    }
    EXPECT_EQ(tc.error, "");
    EXPECT_GE(tc.snapshotsDecoded, 4);
    EXPECT_EQ(tc.current.ps.clientNum, 0);
}

// The client keys its message and user commands with the newest server command
// as its reader gave it ('%' and bytes above 127 as '.'); the server must key
// with the same bytes of the text it stored.
TEST_F(ClientJoinTest, UserCommandsAfterACommandWithPercentAndHighBytesArrive) {
    startNetMap();
    TestClient tc = loopClient();
    join(tc);
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
    // The text the client sees differs from the stored one in three bytes: '%' and both 0xE9 bytes
    // arrive as '.', giving "100. .t.".
    SV_AppendReliableCommand(&svs.clients[0], "print \"100% \xe9t\xe9\"");
    frame(50);
    // The client has to read the command before it sends, because its next packet is keyed with
    // the newest command it has seen.
    pump(tc);
    ASSERT_FALSE(tc.serverCommands.empty());
    EXPECT_EQ(tc.serverCommands.back(), "print \"100. .t.\"");
    tc.moveForward = 55;
    tc.sendPacket(2);
    frame(50);
    // With a different key on the server the fields would decode to other numbers, so an exact 55
    // and the matching time prove that both sides used the same bytes.
    EXPECT_EQ(svs.clients[0].lastUsercmd.moveForward, 55);
    EXPECT_EQ(svs.clients[0].lastUsercmd.cmdTime, tc.commandTime);
}

}  // namespace

namespace {

// Connects over real UDP sockets, so address, challenge and reply all take the network path. Tests
// change the connect rules through cvars, and TearDown puts those back.
class ConnectTest : public ServerNetTest {
protected:
    void SetUp() override {
        ServerNetTest::SetUp();
        openSocket();
    }
    void TearDown() override {
        NET_ConfigureSockets(0);
        for (const char *name : {"sv_minPing", "sv_maxPing", "sv_privateClients", "sv_reconnectlimit", "tm_deny",
                                 "sv_privatePassword", "sv_floodProtect", "sv_allowDownload", "RMG"}) {
            // Names are compared as std::string because == on two char pointers would compare
            // addresses. The reconnect limit goes back to 3 and flood protection to 1; the others
            // are emptied.
            Cvar_SetForced(name, name == std::string("sv_reconnectlimit")   ? "3"
                                 : name == std::string("sv_floodProtect") ? "1"
                                                                          : "");
        }
        Cvar_SetForced("sv_pure", "0");
        ServerNetTest::TearDown();
    }

    // getchallenge and connect from `peer`; the reply texts.
    std::string connectFrom(const UdpPeer &peer, TestClient &tc, const std::string &userinfo) {
        PrintCapture quiet;
        // A client that already holds a challenge keeps it, which lets a test plant a made-up one
        // or reuse another client's.
        if (!tc.challenge) {
            tc.sendText("getchallenge");
            pumpUdp(peer, tc, 300);
        }
        // Cleared so that a connect the server ignores returns an empty string and not the text of
        // an earlier reply.
        tc.lastPrint.clear();
        tc.sendConnect(userinfo);
        pumpUdp(peer, tc, 200);
        return tc.connected ? "connectResponse" : tc.lastPrint;
    }
};

// Each block uses its own peer, so a challenge or refusal of one case cannot influence the next.
TEST_F(ConnectTest, Rejections) {
    startNetMap();
    const uint8_t local[1][4] = {{10, 1, 2, 3}};  // 127.0.0.x peers are then not on this machine's network
    NET_SetLocalAddresses(local, 1);
    {
        UdpPeer peer(30);
        TestClient tc = udpClient(peer);
        EXPECT_EQ(connectFrom(peer, tc, "\\name\\old\\protocol\\2001"), "Server uses protocol version 2002.\n");
    }
    {
        UdpPeer peer(31);
        TestClient tc = udpClient(peer);
        tc.challenge = 12345;  // never issued
        EXPECT_EQ(connectFrom(peer, tc, "\\name\\forger"), "No or bad challenge for address.\n");
    }
    {
        // Ping limits: the challenge went out 40 ms before the connect.
        Cvar_SetForced("sv_minPing", "100");
        UdpPeer peer(32);
        TestClient tc = udpClient(peer);
        tc.sendText("getchallenge");
        pumpUdp(peer, tc, 300);
        // Setting pingTime back gives a ping of 40 ms without waiting. That is under the minimum
        // of 100 here and, in the second half, over the maximum of 30.
        for (serverChallenge_t &c : svs.challenges) {
            if (c.challenge == tc.challenge) {
                c.pingTime = svs.time - 40;
            }
        }
        EXPECT_EQ(connectFrom(peer, tc, "\\name\\near"), "Server is for high pings only\n");
        EXPECT_EQ(connectFrom(peer, tc, "\\name\\near"), "No or bad challenge for address.\n")
            << "the refused challenge no longer matches the sender";
        Cvar_SetForced("sv_minPing", "0");
        // The minimum is switched off first, so the refusal can come only from the maximum.
        Cvar_SetForced("sv_maxPing", "30");
        UdpPeer far(33);
        TestClient tc2 = udpClient(far);
        tc2.sendText("getchallenge");
        pumpUdp(far, tc2, 300);
        for (serverChallenge_t &c : svs.challenges) {
            if (c.challenge == tc2.challenge) {
                c.pingTime = svs.time - 40;
            }
        }
        EXPECT_EQ(connectFrom(far, tc2, "\\name\\far"), "Server is for low pings only\n");
        Cvar_SetForced("sv_maxPing", "0");
    }
    {
        // The refusal comes from the game module here, so its wording is not compared, just that
        // there is some and that it is not an accept.
        Cvar_SetForced("tm_deny", "1");
        UdpPeer peer(34);
        TestClient tc = udpClient(peer);
        const std::string reply = connectFrom(peer, tc, "\\name\\denied");
        EXPECT_NE(reply, "connectResponse");
        EXPECT_FALSE(reply.empty());
        EXPECT_EQ(svs.clients[0].state, CS_FREE) << "a denied connect leaves no slot taken";
        Cvar_SetForced("tm_deny", "0");
    }
    for (int32_t i = 0; i < svs.clientCount; ++i) {
        EXPECT_EQ(svs.clients[i].state, CS_FREE) << i;
    }
    // The address list belongs to the whole process, not to this server, and would otherwise apply
    // to later tests.
    NET_SetLocalAddresses(nullptr, 0);
}

TEST_F(ConnectTest, ReconnectLimitPrivateSlotsAndAFullServer) {
    startNetMap();
    Cvar_SetForced("sv_privateClients", "2");
    UdpPeer peer(40);
    TestClient tc = udpClient(peer);
    ASSERT_EQ(connectFrom(peer, tc, "\\name\\first"), "connectResponse");
    EXPECT_EQ(svs.clients[2].state, CS_CONNECTED) << "slots 0 and 1 are private";
    // Again within sv_reconnectlimit: ignored.
    TestClient again = udpClient(peer);
    // Sharing the address and the challenge makes this a reconnect of the same client, and
    // connectFrom() then skips asking for a new challenge.
    again.challenge = tc.challenge;
    EXPECT_EQ(connectFrom(peer, again, "\\name\\first"), "");
    // Moving the last connect back by 3000 ms passes the limit of three seconds without waiting.
    svs.clients[2].lastConnectTime -= 3000;
    EXPECT_EQ(connectFrom(peer, again, "\\name\\renamed"), "connectResponse") << "takes over its old slot";
    EXPECT_STREQ(svs.clients[2].name, "renamed");
    // Had the reconnect been taken as a new client, it would have landed in the next slot.
    EXPECT_EQ(svs.clients[3].state, CS_FREE);

    // The other public slots fill up; then the server is full, private slots or not.
    for (int i = 3; i < svs.clientCount; ++i) {
        client(i, CS_CONNECTED, NA_BOT, "bot");
    }
    UdpPeer late(41);
    TestClient tl = udpClient(late);
    // No private password is set yet, so "guess" opens nothing, although slots 0 and 1 are still
    // free.
    EXPECT_EQ(connectFrom(late, tl, "\\name\\late\\password\\guess"), "Server is full.\n");
    Cvar_SetForced("sv_privatePassword", "club");
    UdpPeer member(42);
    TestClient tm = udpClient(member);
    // With the right password the search begins at the private slots, so the member gets slot 0 on
    // a server whose public slots are full.
    EXPECT_EQ(connectFrom(member, tm, "\\name\\member\\password\\club"), "connectResponse");
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_STREQ(Info_ValueForKey(svs.clients[0].userinfo, "password"), "")
        << "the password is not kept once the connect is decided";
    for (int i = 0; i < svs.clientCount; ++i) {
        svs.clients[i].state = CS_FREE;
    }
}

// A listen server keeps its last slot for its own client: with every other
// slot taken, a remote connect is refused until the local client is in; a
// dedicated server gives the last slot away.
TEST_F(ConnectTest, AListenServerKeepsTheLastSlotForItsOwnClient) {
    startNetMap();
    for (int i = 0; i < svs.clientCount - 1; ++i) {
        client(i, CS_CONNECTED, NA_BOT, "bot");
    }
    const int last = svs.clientCount - 1;
    // Turns the test server into a listen server, which is what makes the last slot reserved.
    Cvar_SetForced("dedicated", "0");
    UdpPeer crowd(50);
    TestClient tc = udpClient(crowd);
    EXPECT_EQ(connectFrom(crowd, tc, "\\name\\crowd"), "Server is full.\n");
    EXPECT_EQ(svs.clients[last].state, CS_FREE) << "the local client's slot stays free";

    // Replaces the bot in slot 0 with a loopback client. The number of free slots stays at one;
    // what changes is that the local player no longer needs it.
    client(0, CS_CONNECTED, NA_LOOPBACK, "local");  // the local client is in
    TestClient again = udpClient(crowd);
    EXPECT_EQ(connectFrom(crowd, again, "\\name\\crowd"), "connectResponse");
    EXPECT_EQ(svs.clients[last].state, CS_CONNECTED);

    // Back to the first situation, one free slot and no local client, so that the dedicated
    // setting is the one difference.
    svs.clients[last].state = CS_FREE;
    client(0, CS_CONNECTED, NA_BOT, "bot");
    Cvar_SetForced("dedicated", "1");
    UdpPeer other(51);
    TestClient td = udpClient(other);
    EXPECT_EQ(connectFrom(other, td, "\\name\\other"), "connectResponse") << "a dedicated server keeps nothing back";
    for (int i = 0; i < svs.clientCount; ++i) {
        svs.clients[i].state = CS_FREE;
    }
}

// The game module learns a client's address from the user info's "ip": a
// user info near the length limit gives up its last pairs for it, at connect
// and at every later "userinfo" command.
TEST_F(ConnectTest, TheServersIpKeySurvivesAFullUserinfo) {
    startNetMap();
    UdpPeer peer(63);
    TestClient tc = udpClient(peer);
    // The name and this filler alone make 965 characters (10 + 5 + 930 + 20), close to the 1023
    // limit checked below. Short pairs stand last because pairs are given up from the end.
    const std::string filler = "\\pad\\" + std::string(930, 'x') + "\\color\\4\\model\\visor";
    ASSERT_EQ(connectFrom(peer, tc, "\\name\\Full" + filler), "connectResponse");
    // A reference to the slot, so the checks after the later "userinfo" command see the updated
    // text.
    const serverClient_t &cl = svs.clients[0];
    const std::string address = NET_AddressToString(peer.address());
    EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "ip"), address.c_str()) << cl.userinfo;
    EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "name"), "Full");
    EXPECT_LE(strlen(cl.userinfo), 1023u);

    {
        PrintCapture quiet;
        // The client has to be in the game before its command counts: the first packet carries no
        // user command, the next one carries one.
        tc.sendPacket(0);
        pumpUdp(peer, tc, 200);
        tc.sendPacket(1);
        pumpUdp(peer, tc, 200);
        // This text has 1008 characters, leaving 15 for an ip pair whose key alone takes 4.
        // Dropping "\\model\\visor" frees another 12, so the address fits and the name survives.
        tc.queueCommand("userinfo \"\\name\\Later\\pad\\" + std::string(980, 'y') + "\\model\\visor\"");
        tc.sendPacket(1);
        pumpUdp(peer, tc, 200);
    }
    EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "name"), "Later") << cl.userinfo;
    EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "model"), "") << "the last pair made room";
    EXPECT_STREQ(Info_ValueForKey(cl.userinfo, "ip"), address.c_str()) << cl.userinfo;
    EXPECT_LE(strlen(cl.userinfo), 1023u);
    svs.clients[0].state = CS_FREE;
}

TEST_F(ConnectTest, UserinfoRules) {
    startNetMap();
    // Rates are held between 1000 and 90000, with 3000 if none is given. Snapshot time is 1000 /
    // snaps: 40 counts as 30 and gives 33 ms, 0 and -3 count as 1 and give 1000 ms, and no value
    // gives 50 ms. A handicap of 50 stays, while 0, 150 and the five-character 00050 become 100.
    struct {
        const char *info;
        int rate;
        int snapMsec;
        const char *handicap;
    } const cases[] = {
        {"\\rate\\500", 1000, 50, ""},
        {"", 3000, 50, ""},
        {"\\rate\\95000\\snaps\\40", 90000, 33, ""},
        {"\\rate\\25000\\snaps\\10\\handicap\\50", 25000, 100, "50"},
        {"\\snaps\\0\\handicap\\0", 3000, 1000, "100"},
        {"\\snaps\\-3\\handicap\\150", 3000, 1000, "100"},
        {"\\handicap\\00050", 3000, 50, "100"},
    };
    serverClient_t *cl = client(0, CS_CONNECTED, NA_IP, "x");
    // The first address byte must not be 127, or the unlimited rate checked after the loop would
    // replace the limits in the table.
    cl->netchan.remoteAddress.ip[0] = 93;
    for (const auto &c : cases) {
        Util_strncpyz(cl->userinfo, (std::string("\\name\\Ann") + c.info).c_str(), sizeof cl->userinfo);
        SV_ParseClientUserinfo(cl);
        EXPECT_EQ(cl->rate, c.rate) << c.info;
        EXPECT_EQ(cl->snapshotMsec, c.snapMsec) << c.info;
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "handicap"), c.handicap) << c.info;
        EXPECT_STREQ(cl->name, "Ann");
    }
    // On this machine's own address (and not a public server) the rate is unlimited.
    cl->netchan.remoteAddress.ip[0] = 127;
    Util_strncpyz(cl->userinfo, "\\rate\\2000", sizeof cl->userinfo);
    SV_ParseClientUserinfo(cl);
    // A requested 2000 lies inside the normal range and would be kept for a remote client, so
    // 99999 shows that the address decided.
    EXPECT_EQ(cl->rate, 99999);
    cl->state = CS_FREE;

    // The literal is split because a hex escape takes all hex digits that follow: "\x02c" would be
    // one character and not 0x02 and 'c'. The quotes and the control character go; the backslashes
    // and the empty last value stay.
    char quoted[] = "\\name\\a\"b\x02" "c\\x\\\"";
    SV_CleanUserinfo(quoted);
    EXPECT_STREQ(quoted, "\\name\\abc\\x\\");

    // Control characters never reach the stored user-info, nor the password.
    UdpPeer peer(50);
    TestClient tc = udpClient(peer);
    // Bytes 0x01 and 0x7F both count as control characters, so "Bo", the two bytes and "b" become
    // "Bob". The literal is split for the same reason as above.
    ASSERT_EQ(connectFrom(peer, tc, "\\name\\Bo\x01\x7f" "b\\password\\pw"), "connectResponse");
    serverClient_t *joined = nullptr;
    // The slot is searched for instead of assumed. Slot 0 was freed above, so one connected client
    // is expected.
    for (int i = 0; i < svs.clientCount; ++i) {
        if (svs.clients[i].state == CS_CONNECTED) {
            joined = &svs.clients[i];
        }
    }
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined->name, "Bob");
    EXPECT_EQ(std::string(joined->userinfo).find("password"), std::string::npos);
    EXPECT_STREQ(Info_ValueForKey(joined->userinfo, "ip"), NET_AddressToString(peer.address()));
    joined->state = CS_FREE;
}

// Commands travel the real path: queued in a TestClient, sent over loopback and run by the server.
// The tests recognise a command that reached the game by the "command=..." text printed for it.
class ClientCommandTest : public ServerNetTest {
protected:
    void TearDown() override {
        Cvar_SetForced("sv_floodProtect", "1");
        Cvar_SetForced("sv_pure", "0");
        Cvar_SetForced("RMG", "0");
        Cvar_SetForced("sv_allowDownload", "0");
        Cvar_SetForced("sv_referencedPakNames", "");
        ServerNetTest::TearDown();
    }

    // Sends the queued commands and returns what the server printed meanwhile.
    std::string exchange(TestClient &tc, int frames = 1) {
        PrintCapture capture;
        // The packet goes out before the frame and the replies are read after it, so one round
        // covers a command and its immediate answer. Callers ask for two rounds where the answer
        // needs another trip. Each round advances server time by 50 ms.
        for (int i = 0; i < frames; ++i) {
            tc.sendPacket(1);
            SV_RunFrame(50);
            pump(tc);
        }
        return capture.take();
    }

    static size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches would count too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
};

TEST_F(ClientCommandTest, LostCommandsDropTheClient) {
    startNetMap();
    TestClient tc = loopClient();
    join(tc);
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
    tc.queueCommand("say one");
    std::string printed = exchange(tc);
    EXPECT_EQ(count(printed, "command=say"), 1u) << "the next sequence runs";
    // Uses up a sequence number without sending its command, so the server sees the next one
    // arrive with a gap of one.
    tc.skipCommand();
    tc.queueCommand("say three");
    printed = exchange(tc);
    EXPECT_NE(printed.find("Client tester lost 1 clientCommands\n"), std::string::npos) << printed;
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    // The text is from the second exchange alone; a count of 0 means "say three" was not run on
    // the way to the drop.
    EXPECT_EQ(count(printed, "command=say"), 0u);
}

TEST_F(ClientCommandTest, FloodRuleHasTwoTimers) {
    startNetMap();
    TestClient tc = loopClient();
    join(tc);
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
    // All four go into a single packet and are therefore judged at the same server time. One of
    // each kind gets through.
    for (const char *text : {"score", "score", "say hi", "say again"}) {
        tc.queueCommand(text);
    }
    std::string printed = exchange(tc);
    EXPECT_EQ(count(printed, "command=score"), 1u) << printed;
    EXPECT_EQ(count(printed, "command=say"), 1u) << "say has a timer of its own";
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    // A second later both run again; without flood protection every one runs.
    for (int i = 0; i < 21; ++i) {
        // 21 rounds of 50 ms are 1050 ms, just past the one-second timer.
        exchange(tc);
    }
    tc.queueCommand("score");
    printed = exchange(tc);
    EXPECT_EQ(count(printed, "command=score"), 1u);
    Cvar_SetForced("sv_floodProtect", "0");
    tc.queueCommand("score");
    tc.queueCommand("score");
    printed = exchange(tc);
    EXPECT_EQ(count(printed, "command=score"), 2u);
}

// The listen server's own player is exempt from the flood rule in whichever
// slot it sits: the exemption follows its loopback address.
TEST_F(ClientCommandTest, TheListenServersOwnPlayerIsExemptInAnySlot) {
    startNetMap();
    // Three bots occupy slots 0 to 2, so the local player joins in slot 3 and an exemption tied to
    // slot 0 would fail here.
    for (int i = 0; i < 3; ++i) {
        client(i, CS_CONNECTED, NA_BOT, "bot");
    }
    TestClient tc = loopClient();
    join(tc);
    ASSERT_EQ(tc.clientNum, 3);
    ASSERT_EQ(svs.clients[3].state, CS_ACTIVE);
    // Marks this process as running its own client. It is set for just this exchange and reset
    // before the result is checked.
    Cvar_SetForced("cl_running", "1");
    for (const char *text : {"score", "score", "score"}) {
        tc.queueCommand(text);
    }
    const std::string printed = exchange(tc);
    Cvar_SetForced("cl_running", "0");
    EXPECT_EQ(count(printed, "command=score"), 3u) << printed;
    for (int i = 0; i < 4; ++i) {
        svs.clients[i].state = CS_FREE;
    }
}

TEST_F(ClientCommandTest, PureCheckAndRandomMapCheck) {
    startNetMap();
    TestClient tc = loopClient();
    join(tc);
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
    // rmgchk: nothing while RMG is 0 or no mission manager exists; an old
    // server id only prints; a wrong seed drops.
    tc.queueCommand("rmgchk 7777 1");
    EXPECT_EQ(exchange(tc).find("SV_RMGChecksum_f"), std::string::npos);
    Cvar_SetForced("RMG", "1");
    // 0x1234 is 4660 in decimal, the form the client sends. 4661 further down is 0x1235, which the
    // message prints with eight digits.
    sv.rmgChecksum = 0x1234;
    tc.queueCommand("rmgchk 7777 1");
    EXPECT_EQ(exchange(tc).find("SV_RMGChecksum_f"), std::string::npos) << "no manager";
    // Creates the mission manager the check depends on. The test destroys it again below, once RMG
    // is back at 0.
    TheRandomMissionManager = RMG_ConstructManager();
    tc.queueCommand("rmgchk 1 4660");
    EXPECT_NE(exchange(tc).find("SV_RMGChecksum_f: client tester returned old server id\n"), std::string::npos);
    tc.queueCommand("rmgchk 7777 4660");
    EXPECT_EQ(exchange(tc).find("SV_RMGChecksum_f"), std::string::npos) << "the right seed passes";
    tc.queueCommand("rmgchk 7777 4661");
    std::string printed = exchange(tc);
    EXPECT_NE(printed.find("SV_RMGChecksum_f: client tester returned seed 00001235 that differs from server "
                           "seed 00001234\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_NE(tc.serverCommands.back().find("Client RMG differs from Server RMG."), std::string::npos);
    Cvar_SetForced("RMG", "0");
    {
        PrintCapture quiet;
        RMG_DestroyManager();
    }
    {
        PrintCapture quiet;
        for (int i = 0; i < 60; ++i) {
            // 60 frames of 50 ms are 3000 ms, after which slot 0 can be used again by the next
            // client.
            SV_RunFrame(50);  // the zombie's slot comes free
        }
    }

    // On a pure server a client whose archives cannot be checked is dropped.
    TestClient pure = loopClient(0x4321);
    join(pure);
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
    // Switched on only after the join, so the join itself is an ordinary one and the "cp" command
    // is what gets the client dropped.
    Cvar_SetForced("sv_pure", "1");
    pure.queueCommand("cp 7777 1 2 @ 3 4");
    printed = exchange(pure);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    bool told = false;
    // The whole list is searched, as the message need not be the last command the client received.
    for (const std::string &c : pure.serverCommands) {
        told = told || c.find("Unpure client detected. Invalid .DZK files referenced!") != std::string::npos;
    }
    EXPECT_TRUE(told);
}

TEST_F(ClientCommandTest, DownloadsAndTheirRefusals) {
    startNetMap();
    std::string archive(4096, '\0');
    for (size_t i = 0; i < archive.size(); ++i) {
        // Multiplying by 31, an odd number, makes the low byte run through all 256 values before
        // repeating (7, 38, 69 and so on). The archive therefore contains zero bytes and would
        // expose handling it as text.
        archive[i] = char((i * 31 + 7) & 0xFF);
    }
    root->write("home/dl/extra.dzk", archive);
    root->write("home/dl/other.dzk", archive);
    root->write("home/dl/empty.dzk", "");
    Cvar_SetForced("sv_allowDownload", "1");
    // "other" exists on disk but is left out of the list, so it is refused as not referenced;
    // "empty" is listed and is refused for having no content.
    Cvar_SetForced("sv_referencedPakNames", "dl/extra dl/empty");

    TestClient tc = loopClient();
    join(tc);
    tc.queueCommand("download dl/extra.dzk");
    // The limit of ten rounds makes a stalled download fail at the assertion instead of looping
    // forever.
    for (int i = 0; i < 10 && !tc.downloadDone; ++i) {
        exchange(tc);
    }
    ASSERT_TRUE(tc.downloadDone);
    EXPECT_EQ(tc.downloadSize, 4096);
    EXPECT_EQ(std::string(tc.download.begin(), tc.download.end()), archive) << "byte for byte";
    // Two more rounds let the client's last acknowledge arrive, after which the server closes the
    // file and clears the name.
    const std::string printed = exchange(tc, 2);
    EXPECT_EQ(svs.clients[0].download, 0);
    EXPECT_EQ(svs.clients[0].downloadName[0], '\0');

    struct {
        const char *name;
        const char *refusal;
    } const refused[] = {
        {"../dozive.cfg", "File \"../dozive.cfg\" not found on server for autodownloading.\n"},
        {"base/dozive.cfg", "File \"base/dozive.cfg\" not found on server for autodownloading.\n"},
        {"dl/other.dzk", "File \"dl/other.dzk\" not found on server for autodownloading.\n"},
        {"dl/empty.dzk", "File \"dl/empty.dzk\" not found on server for autodownloading.\n"},
        {"/etc/passwd.dzk", "File \"/etc/passwd.dzk\" not found on server for autodownloading.\n"},
        {"base/pak0.dzk", "Cannot autodownload stock dzk file \"base/pak0.dzk\""},
    };
    for (const auto &r : refused) {
        // Cleared before each request, so that a missing answer shows as empty text and not as the
        // previous refusal.
        tc.downloadRefusal.clear();
        tc.queueCommand(std::string("download ") + r.name);
        exchange(tc, 2);
        EXPECT_EQ(tc.downloadRefusal, r.refusal) << r.name;
        EXPECT_EQ(svs.clients[0].download, 0) << "nothing stays open: " << r.name;
    }
    Cvar_SetForced("sv_allowDownload", "0");
    tc.downloadRefusal.clear();
    tc.queueCommand("download dl/extra.dzk");
    exchange(tc, 2);
    EXPECT_EQ(tc.downloadRefusal.substr(0, 70),
              std::string("Could not download \"dl/extra.dzk\" because autodownloading is disabled on the server.\n\n")
                  .substr(0, 70));

    // A block acknowledge out of turn drops the client.
    Cvar_SetForced("sv_allowDownload", "1");
    tc.queueCommand("download dl/extra.dzk");
    // One round starts the download but does not finish the acknowledges, so "nextdl 5" names a
    // block whose turn has not come.
    exchange(tc);
    tc.queueCommand("nextdl 5");
    exchange(tc);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[0].download, 0) << "the drop closes the download";
}

// Reconnecting in the middle of a download, more often than the handle table
// has handles, and then shutting the server down: each end of a download
// closes its file, and the final messages do not open it again.
TEST_F(ClientCommandTest, EveryEndOfADownloadClosesItsFile) {
    startNetMap();
    // 64 KB are too much for one exchange, so the file is still open when the next client joins.
    root->write("home/dl/extra.dzk", std::string(65536, 'x'));
    Cvar_SetForced("sv_allowDownload", "1");
    Cvar_SetForced("sv_referencedPakNames", "dl/extra");
    // Without this the immediate reconnects would be ignored and the loop would not get past its
    // first round.
    Cvar_SetForced("sv_reconnectlimit", "0");
    // Counts the handle records in use, whether the file is a plain one or inside an archive.
    auto openHandles = [] {
        int n = 0;
        for (const fileHandleRecord_t &h : fs_handles) {
            n += h.file || h.zipFile ? 1 : 0;
        }
        return n;
    };
    const int before = openHandles();
    // A single handle lost per round would exhaust the table before the loop ends, and the
    // download would then fail to open.
    for (int round = 0; round < MAX_FILE_HANDLES + 6; ++round) {
        TestClient tc = loopClient();
        join(tc);
        tc.queueCommand("download dl/extra.dzk");
        exchange(tc);
        ASSERT_NE(svs.clients[0].download, 0) << "round " << round;
    }
    EXPECT_EQ(openHandles(), before + 1) << "only the download still running holds a file";
    {
        // The server shuts down with a download running. Final messages to the client are part of
        // that, and the count must still return to its starting value.
        PrintCapture quiet;
        SV_ShutdownServer("bye");
    }
    EXPECT_EQ(openHandles(), before);
    // The class's TearDown does not reset this cvar, so the test does it.
    Cvar_SetForced("sv_reconnectlimit", "3");
}

// Calls the name check directly, so neither a map nor a client is needed. Allowed names match a
// listed archive regardless of case and end in ".dzk". Refused are another extension, an unlisted
// name, "..", a leading slash, backslashes, colons and a bare extension.
TEST_F(ClientCommandTest, DownloadNames) {
    Cvar_SetForced("sv_referencedPakNames", "base/maps1 extra/Stuff");
    struct {
        const char *name;
        int allowed;
    } const cases[] = {
        {"base/maps1.dzk", 1}, {"BASE/MAPS1.DZK", 1}, {"extra/stuff.dzk", 1}, {"base/maps1.zip", 0},
        {"base/maps2.dzk", 0}, {"../base/maps1.dzk", 0}, {"base/../base/maps1.dzk", 0}, {"/base/maps1.dzk", 0},
        {"\\base\\maps1.dzk", 0}, {"c:base/maps1.dzk", 0}, {"base::maps1.dzk", 0}, {".dzk", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SV_DownloadNameAllowed(c.name), c.allowed) << c.name;
    }
}

}  // namespace

namespace {

class ConnectPacketTest : public ConnectTest {};

TEST_F(ConnectPacketTest, CutOrOverlongCompressedConnectsAreDropped) {
    startNetMap();
    UdpPeer peer(60);
    std::vector<uint8_t> sent;
    // The client's output is caught in a vector instead of being sent, so the test can damage a
    // genuine packet before delivering it.
    TestClient tc([&](const std::vector<uint8_t> &d) { sent = d; });
    tc.sendConnect("\\name\\cut\\qport\\1");
    ASSERT_GT(sent.size(), 20u);
    struct {
        const char *what;
        std::vector<uint8_t> packet;
    } cases[] = {
        {"cut short", std::vector<uint8_t>(sent.begin(), sent.begin() + long(sent.size() / 2))},
        {"claims 65535 bytes", sent},
        {"no length", std::vector<uint8_t>(sent.begin(), sent.begin() + 13)},
    };
    // Bytes 12 and 13 hold the stated length of the compressed text, after twelve plain bytes.
    // 0xFF in both claims 65535 bytes. The packet cut to 13 bytes holds just half of that field.
    cases[1].packet[12] = 0xFF;
    cases[1].packet[13] = 0xFF;
    for (const auto &c : cases) {
        PrintCapture quiet;
        DeliverToServer(peer.address(), c.packet);
        EXPECT_TRUE(peer.receiveTexts(50).empty()) << c.what;
    }
    // The whole packet is read (and refused for its missing challenge).
    DeliverToServer(peer.address(), sent);
    EXPECT_EQ(peer.receiveTexts(300), std::vector<std::string>{"print\nNo or bad challenge for address.\n"});
}

}  // namespace

namespace {

// On the program's own socket, as the connect tests.
class ForgedPacketTest : public ConnectTest {};

// Anyone can send from a client's address. Forged datagrams, one per qport
// with a sequence far ahead and a run of garbage inside the window, neither
// take the connection over nor steer its replies nor keep it alive; the real
// client goes on as before.
TEST_F(ForgedPacketTest, DatagramsFromAClientsAddressTakeNothingOver) {
    startNetMap();
    UdpPeer peer(60);
    TestClient tc = udpClient(peer);
    {
        PrintCapture quiet;
        tc.sendText("getchallenge");
        pumpUdp(peer, tc, 300);
        tc.sendConnect("\\name\\real");
        pumpUdp(peer, tc, 200);
        // The packet without user commands comes first and the one with a command after it;
        // together they bring the client to CS_ACTIVE, which the test needs.
        tc.sendPacket(0);
        pumpUdp(peer, tc, 200);
        tc.sendPacket(1);
        pumpUdp(peer, tc, 200);
    }
    serverClient_t *cl = &svs.clients[0];
    ASSERT_EQ(cl->state, CS_ACTIVE);
    // Moves the clock 100 ms past the client's last packet. A forged packet that counted as a sign
    // of life would then change lastPacketTime visibly.
    frame(100);
    const int32_t sequence = cl->netchan.incomingSequence;
    const int32_t packetTime = cl->lastPacketTime;
    const netAddress_t address = cl->netchan.remoteAddress;
    netAddress_t elsewhere = peer.address();
    // Same IP address, different port. Half of the forged packets come from here, to check that
    // the server does not move its replies to a new port.
    elsewhere.port = uint16_t(elsewhere.port + 1);

    // A fixed seed keeps the garbage the same from run to run, so a failure can be repeated.
    std::mt19937 garbage(7);
    // Builds the start of a client packet: the sequence in four bytes, lowest first, then the
    // qport in two, then random bytes up to the length. Sequence 0x7FFFFFF0 becomes F0 FF FF 7F.
    auto forged = [&](uint32_t seq, int32_t qport, size_t length) {
        std::vector<uint8_t> d = {uint8_t(seq), uint8_t(seq >> 8), uint8_t(seq >> 16), uint8_t(seq >> 24),
                                  uint8_t(qport), uint8_t(qport >> 8)};
        while (d.size() < length) {
            d.push_back(uint8_t(garbage()));
        }
        return d;
    };
    {
        PrintCapture quiet;
        // Runs through all 65536 qports, so the client's real one is among them. Accepting that
        // packet would move incomingSequence so far ahead that the real client's packets would
        // look old.
        for (int32_t qport = 0; qport < 0x10000; ++qport) {
            DeliverToServer(qport & 1 ? elsewhere : peer.address(), forged(0x7FFFFFF0, qport, 14));
        }
        // Here the qport is right and the sequences are the next 200 the server would take, so the
        // header alone cannot give the forgery away. The lengths vary from 14 to 53 bytes.
        for (int i = 1; i <= 200; ++i) {
            DeliverToServer(i & 1 ? elsewhere : peer.address(),
                            forged(uint32_t(sequence + i), cl->netchan.qport, 14 + size_t(i % 40)));
        }
    }
    EXPECT_EQ(cl->netchan.incomingSequence, sequence);
    EXPECT_TRUE(NET_CompareAdr(cl->netchan.remoteAddress, address)) << "replies still go to the client";
    EXPECT_EQ(cl->lastPacketTime, packetTime);

    const int32_t before = tc.snapshotsDecoded;
    for (int i = 0; i < 5; ++i) {
        tc.sendPacket(1);
        frame(50);
        pumpUdp(peer, tc, 100);
    }
    // Five real packets move the sequence on by exactly five from the value saved before the
    // forgeries.
    EXPECT_EQ(cl->netchan.incomingSequence, sequence + 5);
    // The last packet was stamped one 50 ms frame before the present server time.
    EXPECT_EQ(cl->lastPacketTime, svs.time - 50);
    EXPECT_GE(tc.snapshotsDecoded, before + 4) << tc.error;
}

}  // namespace

namespace {

// Replies to addresses that hold no connection can be aimed at a victim by
// forging its address: the "disconnect" for a stray sequenced packet and
// every answer to "connect" go through the per-address limit like the other
// connectionless answers (a burst of ten, then one a second).
TEST_F(ForgedPacketTest, RepliesToStrangersAreLimitedPerAddress) {
    startNetMap();
    UdpPeer victim(61);
    UdpPeer bystander(62);
    // Laid out like a client packet: sequence 5, qport 0x4321 and eight bytes of content. No
    // client holds this address, so the server can answer only with "disconnect".
    const std::vector<uint8_t> stray = {5, 0, 0, 0, 0x21, 0x43, 1, 2, 3, 4, 5, 6, 7, 8};
    TestClient forger = udpClient(victim);
    forger.challenge = 4242;  // never issued
    {
        PrintCapture quiet;
        // Three packets a round make 600 in total, from one address: a stray packet, a connect
        // with a bad challenge and one with an old protocol. They must share one limit; separate
        // limits would let up to three bursts through.
        for (int i = 0; i < 200; ++i) {
            DeliverToServer(victim.address(), stray);
            forger.sendConnect("\\name\\victim");
            forger.sendConnect("\\name\\victim\\protocol\\2001");
        }
    }
    const std::vector<std::string> got = victim.receiveTexts(300);
    EXPECT_GE(got.size(), 1u);
    // The burst of ten plus one a second, with room for two seconds while the loop and the wait
    // run.
    EXPECT_LE(got.size(), 12u);
    size_t disconnects = 0;
    for (const std::string &t : got) {
        disconnects += t == "disconnect" ? 1 : 0;
    }
    // The first packet sent was a stray one, when the limit was still untouched, so at least one
    // "disconnect" has to be among the replies.
    EXPECT_GE(disconnects, 1u);
    // Another address still gets its answer.
    DeliverToServer(bystander.address(), stray);
    // The limit is used up for the victim's address alone, so the bystander's first packet is
    // answered at once.
    EXPECT_EQ(bystander.receiveTexts(300), std::vector<std::string>{"disconnect"});
}

}  // namespace
