// The server lists: the master's reply, the ping and status queues, the
// local scan's answers, "servercache.dat" and the user-interface traps,
// driven through a native module so the traps see real module buffers.
#include "tests/client/client_fixture.h"

#include "client/cl_servers.h"
#include "vm/vm.h"
#include "modules/test_module.h"
#include "tests/support/udp_peer.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The host side of the module's system calls. args[0] is the trap number and the whole array goes
// on with it, so a trap finds its own parameters from args[1] onwards.
intptr_t ForwardUiTraps(intptr_t *args) {
    return CL_ServerListUITrap(int32_t(args[0]), args);
}

// Trap parameters travel as integers wide enough for a pointer. The trap writes straight through
// the pointer, so a buffer passed this way has to live until the call returns.
template <typename T>
intptr_t Arg(T *pointer) {
    return reinterpret_cast<intptr_t>(pointer);
}

// Google Test allows ASSERT macros only in functions that return void, so a text that does not
// parse is reported here and the test goes on.
netAddress_t Address(const char *text) {
    netAddress_t a;
    EXPECT_TRUE(NET_ParseAddress(text, &a)) << text;
    return a;
}

// The master's address entry n: 10.0.n>>8.n&255, port 27960.
std::vector<uint8_t> EntryOf(int n) {
    // The port goes high byte first: 27960 is 109 * 256 + 56, so the last two bytes are 109 and
    // 56. Entry 300 is 10.0.1.44.
    return {10, 0, uint8_t(n >> 8), uint8_t(n & 255), 27960 >> 8, 27960 & 255};
}

std::string EntryText(int n) {
    return Util_TempFormat("10.0.%d.%d:27960", n >> 8, n & 255);
}

// "getserversResponse" and the entries first .. first + count - 1, each
// between backslashes, then "EOT" or nothing more.
std::vector<uint8_t> MasterReply(int first, int count, bool eot = true) {
    // The four 0xff bytes are put in by hand because sendBytes gets the packet as it stands, while
    // the tests that use sendConnectionlessFrom pass only the text. Two entries with the end mark
    // make 4 + 18 + 2 * 7 + 4 = 40 bytes.
    std::vector<uint8_t> bytes = {0xff, 0xff, 0xff, 0xff};
    const std::string word = "getserversResponse";
    bytes.insert(bytes.end(), word.begin(), word.end());
    for (int n = first; n < first + count; ++n) {
        bytes.push_back('\\');
        const std::vector<uint8_t> entry = EntryOf(n);
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    // This backslash closes the last entry and is there even without the end mark; the cases for
    // damaged replies then edit the tail.
    bytes.push_back('\\');
    if (eot) {
        bytes.insert(bytes.end(), {'E', 'O', 'T'});
    }
    return bytes;
}

// The tests act on the client from two sides: `net` hands it packets as if from the network, and
// trap() makes the loaded module call the host, so results come back the way a real module gets
// them. What no trap shows or sets is reached directly in serverBrowser, and time is moved by
// changing cls.realTime.
class ClientServers : public ClientTest {
protected:
    static void SetUpTestSuite() {
        ClientTest::SetUpTestSuite();
        Services_StartModuleHost();
        // The client's socket, so that what it sends reaches the test's peers.
        Services_Once([] { OpenLoopbackProgramSocket(); });
    }
    void SetUp() override {
        ClientTest::SetUp();
        // Loaded by the first test that runs and then shared by every later one in the process,
        // those of the derived fixture included. If loading fails, the pointer stays null and the
        // next test tries again.
        static vm_t *module = nullptr;
        if (!module) {
            std::ifstream in(std::string(DOZIVE_TEST_BINARY_DIR) + "/modules/testmodulex86_64.so", std::ios::binary);
            ASSERT_TRUE(in) << "the test module is built with the suite";
            std::stringstream bytes;
            bytes << in.rdbuf();
            // Where the module host looks: the install folder's game folder.
            const std::filesystem::path file = FS_MakeOSPath(Cvar_TextOf("fs_basepath"), "", "testmodulex86_64.so");
            std::filesystem::create_directories(file.parent_path());
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before VM_Create loads it.
            std::ofstream(file, std::ios::binary) << bytes.str();
            Cvar_SetForced("com_blindlyLoadDLLs", "1");
            module = VM_Create("testmodule", ForwardUiTraps, VM_LOAD_NATIVE, nullptr);
            ASSERT_NE(module, nullptr) << print.take();
        }
        ui = module;
        // Drops what setting up printed, so that a test's first print.take() returns only its own
        // output.
        print.take();
    }
    // Console variables outlive a test, so the values that tests here change are put back. Google
    // Test runs this even after a failed ASSERT, which would skip a reset at the end of the test
    // body.
    void TearDown() override {
        Cvar_SetForced("cl_maxPing", "800");
        Cvar_SetForced("fs_restrict", "0");
        Cvar_SetForced("cl_serverStatusResendTime", "750");
        ClientTest::TearDown();
    }

    // A user-interface trap as the module calls it.
    template <typename... A>
    intptr_t trap(int32_t number, A... args) {
        // The call goes into the module with TM_SYSCALL, and the module makes the system call that
        // ends in ForwardUiTraps. Each parameter is widened to intptr_t first, so that ints, sizes
        // and pointers all arrive at the same width.
        return VM_Call(ui, TM_SYSCALL, number, intptr_t(args)...);
    }
    std::string addressOf(intptr_t source, intptr_t index) {
        // The starting text tells a trap that wrote nothing from one that wrote an empty text,
        // which is the answer expected for a bad source or index.
        char text[64] = "unchanged";
        trap(72, source, index, Arg(text), sizeof text);
        return text;
    }
    std::string infoOf(intptr_t source, intptr_t index) {
        char text[MAX_INFO_STRING] = "unchanged";
        trap(73, source, index, Arg(text), sizeof text);
        return text;
    }
    // "globalservers" towards a master at `master`.
    void askMaster(const char *master, int number = 0) {
        // A reply counts only when it comes from the address asked here, so a test calls this
        // before it sends one from the same address. Number 0 fills the global list and 1 the
        // second master's. The request's own output is dropped, leaving only what the reply
        // prints.
        Cvar_SetForced("sys_master", master);
        run(Util_TempFormat("globalservers %d 2002", number));
        print.take();
    }
    FakeServer net;  // hands packets to the client as the event loop does
    vm_t *ui = nullptr;
};

// [SECTION] the master

TEST_F(ClientServers, GlobalServersSendsTheRequestWithTheRestrictionKeyword) {
    UdpPeer master;
    ASSERT_TRUE(master.ok());
    const std::string at = "127.0.0.1:" + std::to_string(master.port());
    // Without a protocol only the usage is printed. No request goes out, since the master receives
    // exactly one text below.
    run("globalservers 0");
    EXPECT_EQ(print.take(), "usage: globalservers <master# 0-1> <protocol> [keywords]\n");

    Cvar_SetForced("sys_master", at.c_str());
    run("globalservers 0 2002 full empty");
    EXPECT_EQ(print.take(), "Requesting servers from the master...\n");
    EXPECT_EQ(master.receiveTexts(500), std::vector<std::string>{"getservers 2002 full empty RUZIVIZO"});
    // The count trap answers -1 for a list still waiting for its first reply, which is different
    // from the 0 of a list that was never asked for.
    EXPECT_EQ(trap(71, AS_GLOBAL), -1) << "emptied when the first reply arrives";

    Cvar_SetForced("fs_restrict", "1");
    run("globalservers 1 2002");
    // With fs_restrict on, the request ends in another word. No keywords were given, so it follows
    // the protocol directly. Master number 1 is asked at the same sys_master as number 0.
    EXPECT_EQ(master.receiveTexts(500), std::vector<std::string>{"getservers 2002 ZIVUDADU"});
}

// An address counts only when all six of its bytes are there and a backslash follows them, and
// reading stops at the end mark. One reply gives at most 256 addresses, so the case with 300 ends
// there.
TEST_F(ClientServers, MasterRepliesAreReadUpToTheirEndMark) {
    const struct {
        const char *name;
        std::vector<uint8_t> reply;
        int records;
    } cases[] = {
        {"two addresses and EOT", MasterReply(0, 2), 2},
        {"the last address cut short", [] {
             std::vector<uint8_t> r = MasterReply(0, 3, false);
             // The five bytes removed are the closing backslash and the last four of the entry, so
             // the reply ends inside the third address.
             r.erase(r.end() - 5, r.end());  // the third entry keeps 2 of its 6 bytes
             return r;
         }(), 2},
        {"no backslash after the last address", [] {
             std::vector<uint8_t> r = MasterReply(0, 2, false);
             // The last byte was the backslash that closes the second entry. Without it that
             // address is not accepted, although its six bytes are complete.
             r.back() = 'x';
             return r;
         }(), 1},
        {"bytes after EOT that read as an address", [] {
             std::vector<uint8_t> r = MasterReply(0, 2);
             r.insert(r.end(), {'a', 'b', 'c', '\\'});  // "EOTabc" and a backslash
             return r;
         }(), 2},
        {"300 addresses", MasterReply(0, 300), 256},
    };
    const netAddress_t master = Address("127.0.0.5:27950");
    for (const auto &c : cases) {
        // Asking again in each case makes its reply the first one, which empties the list. That is
        // why the parsed count and the total are the same number below.
        askMaster("127.0.0.5:27950");
        net.sendBytes(master, c.reply);
        EXPECT_EQ(trap(71, AS_GLOBAL), c.records) << c.name;
        EXPECT_NE(print.take().find(Util_TempFormat("%d servers parsed (total %d)\n", c.records, c.records)),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(addressOf(AS_GLOBAL, 0), EntryText(0)) << c.name;
        EXPECT_EQ(addressOf(AS_GLOBAL, c.records - 1), EntryText(c.records - 1)) << c.name;
        EXPECT_EQ(trap(89, AS_GLOBAL, c.records - 1), -1) << c.name << ": not measured yet";
        // The variable holds the address read last, without its port, so the port is added for the
        // comparison. With 300 addresses sent it is entry 255, not 299.
        EXPECT_EQ(Cvar_TextOf("ui_info_serverip") + std::string(":27960"), EntryText(c.records - 1)) << c.name;
    }
}

// The sender has to match in both address and port: the first reply has only the port wrong, the
// second only the address. The count stays at -1, so neither was taken as the awaited reply.
TEST_F(ClientServers, MasterReplyFromAnotherAddressIsIgnored) {
    askMaster("127.0.0.5:27950");
    net.sendBytes(Address("127.0.0.5:27951"), MasterReply(0, 2));
    net.sendBytes(Address("127.0.0.6:27950"), MasterReply(0, 2));
    EXPECT_EQ(trap(71, AS_GLOBAL), -1);
    EXPECT_EQ(print.take().find("servers parsed"), std::string::npos);
    // A master host without a port is asked at 20110.
    askMaster("127.0.0.5");
    net.sendBytes(Address("127.0.0.5:20110"), MasterReply(0, 2));
    EXPECT_EQ(trap(71, AS_GLOBAL), 2);
}

// The second master's list holds 128; the rest of its reply is dropped.
TEST_F(ClientServers, SecondMasterKeeps128) {
    askMaster("127.0.0.5:27950", 1);
    net.sendBytes(Address("127.0.0.5:27950"), MasterReply(0, 130));
    EXPECT_EQ(serverBrowser.secondMasterCount, 128);
    // The first number counts the addresses read from the packet, the total only those kept: 130
    // read, 128 stored.
    EXPECT_NE(print.take().find("130 servers parsed (total 128)\n"), std::string::npos);
    EXPECT_EQ(trap(71, AS_GLOBAL), 0) << "the global list is untouched";
}

// 2100 addresses: 2048 records and 52 extra; records whose servers did not
// answer take the extra addresses, the last one first.
TEST_F(ClientServers, ExtraAddressesReplaceServersThatDidNotAnswer) {
    askMaster("127.0.0.5:27950");
    const netAddress_t master = Address("127.0.0.5:27950");
    // Nine packets start at 0, 256 and so on to 2048. The first eight fill the 2048 records
    // exactly, and the last brings 2100 - 2048 = 52 addresses, which all go to the extra ones. The
    // printed total counts both.
    for (int first = 0; first < 2100; first += 256) {
        net.sendBytes(master, MasterReply(first, first + 256 <= 2100 ? 256 : 2100 - first));
    }
    EXPECT_EQ(trap(71, AS_GLOBAL), 2048);
    EXPECT_EQ(serverBrowser.extraCount, 52);
    EXPECT_NE(print.take().find("52 servers parsed (total 2100)\n"), std::string::npos);

    // An index of -1 sets the flag of the whole list.
    trap(74, AS_GLOBAL, -1, 1);  // all visible
    // One call gives out every free slot, to records 0 to 31. Those now read 0, while record 32
    // got no slot and stays at -1. The result is 1 while there is something left to measure.
    EXPECT_EQ(trap(75, AS_GLOBAL), 1);
    EXPECT_EQ(trap(46), CL_MAX_PING_SLOTS);
    EXPECT_EQ(trap(89, AS_GLOBAL, 0), 0) << "waiting reads as no answer";
    EXPECT_EQ(trap(89, AS_GLOBAL, 32), -1) << "no slot was left for it";
    // Frees the slots without an answer. Records 0 to 31 keep their ping of 0, which the next call
    // takes as a server that did not answer.
    for (int slot = 0; slot < CL_MAX_PING_SLOTS; ++slot) {
        trap(47, slot);
    }
    EXPECT_EQ(trap(46), 0);

    // Record i takes entry 2099 - i, down to 2068 for record 31, which leaves 52 - 32 = 20 extra
    // addresses. Record 32 was never asked, so its -1 protects it from being replaced.
    EXPECT_EQ(trap(75, AS_GLOBAL), 1);
    EXPECT_EQ(addressOf(AS_GLOBAL, 0), EntryText(2099));
    EXPECT_EQ(addressOf(AS_GLOBAL, 1), EntryText(2098));
    EXPECT_EQ(addressOf(AS_GLOBAL, 31), EntryText(2068));
    EXPECT_EQ(trap(89, AS_GLOBAL, 0), -1) << "a reset record waits for its own ping";
    EXPECT_EQ(addressOf(AS_GLOBAL, 32), EntryText(32));
    EXPECT_EQ(serverBrowser.extraCount, 20);
}

// [SECTION] pings

TEST_F(ClientServers, PingSlotWaitsUntilTheLargerOfMaxPingAnd100) {
    // The limit is the larger of cl_maxPing and 100. A setting of 50 therefore still waits at 99
    // ms and times out at 100, and a setting of 800 waits at 799 and times out at 800.
    UdpPeer server;
    ASSERT_TRUE(server.ok());
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    const struct {
        const char *maxPing;
        int32_t waiting;  // the last elapsed time that still reads as waiting
    } cases[] = {{"50", 99}, {"800", 799}};
    for (const auto &c : cases) {
        Cvar_SetForced("cl_maxPing", c.maxPing);
        run(Util_TempFormat("ping %s", at.c_str()));
        EXPECT_EQ(server.receiveTexts(500), std::vector<std::string>{"getinfo xxx"});
        ASSERT_EQ(trap(46), 1);
        // Time is moved by hand from here, so the real wait for the packet above has no effect on
        // the elapsed time.
        const int32_t start = cls.realTime;
        char text[64];
        // The trap is expected to write 0 for a waiting slot, so the variable starts at a value
        // that cannot be mistaken for it.
        int32_t time = -5;
        cls.realTime = start + c.waiting;
        trap(48, 0, Arg(text), sizeof text, Arg(&time));
        EXPECT_EQ(std::string(text), at);
        EXPECT_EQ(time, 0) << "cl_maxPing " << c.maxPing;
        cls.realTime = start + c.waiting + 1;
        trap(48, 0, Arg(text), sizeof text, Arg(&time));
        EXPECT_EQ(time, c.waiting + 1) << "timed out with its elapsed time, cl_maxPing " << c.maxPing;
        // Frees the slot, so that the next case's ping lands in slot 0 again and the queue count
        // is back at 1.
        trap(47, 0);
    }
    run("ping");
    EXPECT_EQ(print.take(), "usage: ping [server]\n");
}

TEST_F(ClientServers, InfoResponseAnswersItsPingSlot) {
    Cvar_SetForced("developer", "1");
    run("ping 127.0.0.7:27960");
    const netAddress_t server = Address("127.0.0.7:27960");
    // The replies are handed in directly, so no program has to listen at this address.
    cls.realTime += 40;
    net.sendConnectionlessFrom(server, "infoResponse\n\\protocol\\2001\\hostname\\Old");
    EXPECT_NE(print.take().find("Different protocol info packet: \\protocol\\2001\\hostname\\Old\n"),
              std::string::npos);
    char text[MAX_INFO_STRING];
    trap(49, 0, Arg(text), sizeof text);
    EXPECT_STREQ(text, "") << "another protocol leaves the slot waiting";

    net.sendConnectionlessFrom(Address("127.0.0.7:27961"), "infoResponse\n\\protocol\\2002\\hostname\\Other");
    trap(49, 0, Arg(text), sizeof text);
    EXPECT_STREQ(text, "") << "an answer from another port is not this slot's";

    net.sendConnectionlessFrom(server, "infoResponse\n\\protocol\\2002\\hostname\\Here");
    // 40 ms have passed and 41 are reported: an answered ping is one more than the elapsed time,
    // as 9 ms become 10 in the next test. This keeps it apart from the 0 that a waiting slot
    // reads.
    EXPECT_NE(print.take().find("ping time 41ms from 127.0.0.7:27960\n"), std::string::npos);
    trap(49, 0, Arg(text), sizeof text);
    EXPECT_STREQ(Info_ValueForKey(text, "hostname"), "Here");
    // The reply has no such key; the client adds it to the text it keeps.
    EXPECT_STREQ(Info_ValueForKey(text, "nettype"), "1");
    int32_t time = 0;
    cls.realTime += 1000;
    trap(48, 0, Arg(text), sizeof text, Arg(&time));
    EXPECT_EQ(time, 41) << "the answered time stays";
    // The text and the time still hold slot 0's values here, so this shows that the trap clears
    // both for a slot number outside the queue.
    EXPECT_EQ(trap(48, 99, Arg(text), sizeof text, Arg(&time)), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(time, 0) << "a slot outside the queue reads as free";
}

// The first update call sends the ping. After the answer, the second one copies it into the record
// and frees the slot, and still returns 1 because it had work. Only the third returns 0. An answer
// is not in the record until an update call has fetched it.
TEST_F(ClientServers, PingFillsTheRecordsOfThatAddress) {
    ASSERT_EQ(trap(79, AS_FAVOURITES, Arg("Mine"), Arg("127.0.0.7:27960")), 1);
    EXPECT_EQ(trap(75, AS_FAVOURITES), 1);
    EXPECT_EQ(trap(46), 1);
    cls.realTime += 9;
    net.sendConnectionlessFrom(Address("127.0.0.7:27960"),
                               "infoResponse\n\\protocol\\2002\\hostname\\A very long host name of more than "
                               "thirty-one\\mapname\\testroom\\clients\\3\\sv_maxclients\\8\\needpass\\1");
    EXPECT_EQ(trap(75, AS_FAVOURITES), 1) << "the answered slot is read and freed";
    EXPECT_EQ(trap(46), 0);
    EXPECT_EQ(trap(89, AS_FAVOURITES, 0), 10);
    const std::string info = infoOf(AS_FAVOURITES, 0);
    // The host name is cut to 31 characters, the most a 32-byte field holds with its terminator.
    // Keys that the reply lacks, such as game, stay in the text with an empty value. The ping,
    // nettype and addr values do not come from the reply.
    EXPECT_EQ(info,
              "\\hostname\\A very long host name of more t\\mapname\\testroom\\clients\\3\\sv_maxclients\\8"
              "\\ping\\10\\minping\\0\\maxping\\0\\game\\\\gametype\\\\nettype\\1\\addr\\127.0.0.7:27960"
              "\\sv_allowAnonymous\\0\\needpass\\1");
    EXPECT_EQ(trap(75, AS_FAVOURITES), 0) << "nothing left to measure";
}

// [SECTION] the local scan

TEST_F(ClientServers, LocalScanTakesAnswersFromTheScannedPortsForAWhile) {
    Cvar_SetForced("developer", "1");
    run("localservers");
    EXPECT_NE(print.take().find("Scanning for servers on the local network...\n"), std::string::npos);
    const char *answer = "infoResponse\n\\protocol\\2002\\hostname\\Lan";
    net.sendConnectionlessFrom(Address("10.1.1.1:20101"), answer);
    // The same address again adds no second record and is not an error.
    net.sendConnectionlessFrom(Address("10.1.1.1:20101"), answer);
    net.sendConnectionlessFrom(Address("10.1.1.2:27960"), answer);  // not a scanned port
    EXPECT_EQ(trap(71, AS_LOCAL), 1);
    EXPECT_EQ(addressOf(AS_LOCAL, 0), "10.1.1.1:20101");
    // Answering the scan does not measure a server: its ping stays at -1 until it is asked on its
    // own.
    EXPECT_EQ(trap(89, AS_LOCAL, 0), -1);
    EXPECT_NE(print.take().find("local server 0: 10.1.1.1:20101\n"), std::string::npos);
    EXPECT_STREQ(Info_ValueForKey(infoOf(AS_LOCAL, 0).c_str(), "nettype"), "1");

    // One millisecond past the limit. The next sender is new and uses a scanned port, so only the
    // time can be the reason it is refused.
    cls.realTime += CL_LOCAL_SCAN_ANSWER_MS + 1;
    net.sendConnectionlessFrom(Address("10.1.1.3:20100"), answer);
    EXPECT_EQ(trap(71, AS_LOCAL), 1) << "too late for the scan";

    run("localservers");
    // One more than the list holds. The index is spread over two address bytes so that the senders
    // stay distinct past 255, because a repeated address would not count towards the limit.
    for (int i = 0; i < CL_MAX_LOCAL_SERVERS + 1; ++i) {
        net.sendConnectionlessFrom(Address(Util_TempFormat("10.2.%d.%d:20100", i >> 8, i & 255)), answer);
    }
    EXPECT_EQ(trap(71, AS_LOCAL), CL_MAX_LOCAL_SERVERS);
    EXPECT_NE(print.take().find("MAX_OTHER_SERVERS hit, dropping infoResponse\n"), std::string::npos);
}

// [SECTION] user-interface traps

TEST_F(ClientServers, AddAndRemoveServers) {
    // The add trap answers 1 for an added server, 0 for an address already listed or a source that
    // takes none, -1 for a full list and -2 for an address that does not parse, such as one with a
    // port above 65535.
    EXPECT_EQ(trap(79, AS_FAVOURITES, Arg("One"), Arg("127.0.0.7:27960")), 1);
    EXPECT_EQ(trap(79, AS_FAVOURITES, Arg("Again"), Arg("127.0.0.7:27960")), 0) << "the same address";
    EXPECT_EQ(trap(79, AS_FAVOURITES, Arg("Two"), Arg("127.0.0.7:27961")), 1) << "another port";
    EXPECT_EQ(trap(79, AS_FAVOURITES, Arg("Bad"), Arg("127.0.0.7:99999")), -2);
    EXPECT_EQ(trap(79, AS_LOCAL, Arg("Bad"), Arg("127.0.0.7:99999")), -2) << "no list takes a bad address";
    EXPECT_EQ(trap(79, 3, Arg("Three"), Arg("127.0.0.7:27962")), 0) << "another source is refused";
    EXPECT_EQ(trap(79, -1, Arg("Three"), Arg("127.0.0.7:27962")), 0);
    EXPECT_EQ(trap(71, AS_FAVOURITES), 2);
    EXPECT_EQ(trap(90, AS_FAVOURITES, 1), 1) << "an added server is visible";
    EXPECT_STREQ(Info_ValueForKey(infoOf(AS_FAVOURITES, 1).c_str(), "hostname"), "Two");

    // Starts at 2 because two servers are already listed, and so fills the list to its last
    // record.
    for (int i = 2; i < CL_MAX_FAVOURITE_SERVERS; ++i) {
        ASSERT_EQ(trap(79, AS_FAVOURITES, Arg("n"), Arg(Util_TempFormat("10.3.0.%d:20100", i))), 1);
    }
    EXPECT_EQ(trap(79, AS_FAVOURITES, Arg("Full"), Arg("10.4.0.1:20100")), -1);

    // Removal goes by address, not by index. Every record behind the removed one moves down by
    // one, so an index a caller kept from before now names another server.
    EXPECT_EQ(trap(80, AS_FAVOURITES, Arg("127.0.0.7:27960")), 0);
    EXPECT_EQ(trap(71, AS_FAVOURITES), CL_MAX_FAVOURITE_SERVERS - 1);
    EXPECT_EQ(addressOf(AS_FAVOURITES, 0), "127.0.0.7:27961") << "the later records moved down";
    EXPECT_EQ(addressOf(AS_FAVOURITES, 1), "10.3.0.2:20100");
    trap(80, AS_FAVOURITES, Arg("10.9.9.9:20100"));
    EXPECT_EQ(trap(71, AS_FAVOURITES), CL_MAX_FAVOURITE_SERVERS - 1) << "an address not listed";
}

TEST_F(ClientServers, TrapsRefuseSourcesAndIndexesOutsideTheLists) {
    ASSERT_EQ(trap(79, AS_FAVOURITES, Arg("One"), Arg("127.0.0.7:27960")), 1);
    // The third value has only zeros in its low 32 bits. Cut to 32 bits it would read as source 0,
    // so it is refused only if the range check sees the whole value.
    for (intptr_t source : {intptr_t(-1), intptr_t(3), intptr_t(1) << 33}) {
        EXPECT_EQ(trap(71, source), 0);
        EXPECT_EQ(addressOf(source, 0), "");
        EXPECT_EQ(infoOf(source, 0), "");
        EXPECT_EQ(trap(89, source, 0), -1);
        EXPECT_EQ(trap(90, source, 0), 0);
        EXPECT_EQ(trap(75, source), 0);
    }
    // The first index outside the table at either end. Here -1 is simply out of range and does not
    // stand for the whole list, as it does in trap 74.
    for (int index : {-1, CL_MAX_FAVOURITE_SERVERS}) {
        EXPECT_EQ(addressOf(AS_FAVOURITES, index), "");
        EXPECT_EQ(trap(89, AS_FAVOURITES, index), -1);
        EXPECT_EQ(trap(90, AS_FAVOURITES, index), 0);
        EXPECT_EQ(trap(91, AS_FAVOURITES, 1, 0, 0, index), 0);
    }

    trap(74, AS_FAVOURITES, -1, 0);
    EXPECT_EQ(trap(90, AS_FAVOURITES, 0), 0);
    // Only one server is listed, yet the flags reach the last record: traps 74 and 90 are bounded
    // by the table's capacity, not by the count.
    EXPECT_EQ(trap(90, AS_FAVOURITES, CL_MAX_FAVOURITE_SERVERS - 1), 0);
    trap(74, AS_FAVOURITES, 3, 1);
    EXPECT_EQ(trap(90, AS_FAVOURITES, 3), 1);
    // Record 7 holds no server. The mark placed in it shows that the reset also goes past the
    // count.
    serverBrowser.favouriteServers[7].ping = 55;
    trap(76, AS_FAVOURITES);
    EXPECT_EQ(trap(89, AS_FAVOURITES, 7), -1) << "every record up to the capacity";

    // A text out that leaves the module's memory is the host's drop error;
    // a size of 0 writes nothing.
    char text[4] = "abc";
    trap(72, AS_FAVOURITES, 0, Arg(text), 0);
    EXPECT_STREQ(text, "abc");
    trap(72, AS_FAVOURITES, 0, Arg(text), sizeof text);
    EXPECT_STREQ(text, "127") << "cut to the module's size";
}

TEST_F(ClientServers, SortComparesByKeyAndDirection) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(trap(79, AS_FAVOURITES, Arg("x"), Arg(Util_TempFormat("10.5.0.%d:20100", i))), 1);
    }
    // The fields are written straight into the table because the add trap takes only a name and an
    // address. Record 2 gets just a password flag, as only key 0 compares it.
    serverRecord_t *r = serverBrowser.favouriteServers;
    r[0].needPassword = 1, r[1].needPassword = 0, r[2].needPassword = 1;
    Util_strncpyz(r[0].hostName, "alpha", 32), Util_strncpyz(r[1].hostName, "Beta", 32);
    Util_strncpyz(r[0].mapName, "Same", 32), Util_strncpyz(r[1].mapName, "same", 32);
    r[0].clients = 3, r[1].clients = 5;
    Util_strncpyz(r[0].gameType, "ctf", 32), Util_strncpyz(r[1].gameType, "dm", 32);
    r[0].ping = 200, r[1].ping = 40;
    const struct {
        // Keys 0 to 5 compare password, host name, map name, clients, game type and ping, and an
        // unknown key such as 6 finds all records equal. The descending flag turns the sign
        // around, and equal records stay at 0.
        int key, descending, first, second, result;
    } cases[] = {
        {0, 0, 1, 0, -1},  // the first needs no password
        {0, 0, 0, 1, 1},   // only the second needs none
        {0, 0, 0, 2, 0},   // both need one
        {0, 1, 1, 0, 1},   {0, 1, 0, 1, -1}, {0, 1, 0, 2, 0},
        {1, 0, 0, 1, -1},  // "alpha" before "Beta" without case
        {1, 1, 0, 1, 1},   {2, 0, 0, 1, 0},  {3, 0, 0, 1, -1}, {3, 0, 1, 0, 1},
        {4, 0, 1, 0, 1},   {5, 0, 0, 1, 1},  {5, 1, 0, 1, -1}, {6, 0, 0, 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trap(91, AS_FAVOURITES, c.key, c.descending, c.first, c.second), c.result)
            << "key " << c.key << " descending " << c.descending << " records " << c.first << "," << c.second;
    }
}

// A remote server or the cache file may give any 32-bit count or ping.
TEST_F(ClientServers, SortOrdersNumbersAtTheEndsOfTheRange) {
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(trap(79, AS_FAVOURITES, Arg("x"), Arg(Util_TempFormat("10.5.1.%d:20100", i))), 1);
    }
    serverRecord_t *r = serverBrowser.favouriteServers;
    // Comparing by subtraction would fail here: INT32_MIN - 1 overflows, and where it wraps it
    // gives a large positive number, which puts the smaller value last.
    const struct {
        int32_t a, b;
        int result;
    } cases[] = {
        {INT32_MIN, 1, -1}, {1, INT32_MIN, 1}, {INT32_MAX, -1, 1}, {-1, INT32_MAX, -1},
        {INT32_MIN, INT32_MAX, -1}, {INT32_MAX, INT32_MAX, 0},
    };
    // Key 3 compares the clients and key 5 the ping, so the same pairs of values are tried on both
    // numeric fields.
    for (const int key : {3, 5}) {
        for (const auto &c : cases) {
            (key == 3 ? r[0].clients : r[0].ping) = c.a;
            (key == 3 ? r[1].clients : r[1].ping) = c.b;
            EXPECT_EQ(trap(91, AS_FAVOURITES, key, 0, 0, 1), c.result) << "key " << key << ": " << c.a << " " << c.b;
        }
    }
}

// [SECTION] the server cache

class ClientServerCache : public ClientServers {
protected:
    std::string cachePath() { return std::string(Cvar_TextOf("fs_homepath")) + "/servercache.dat"; }
    // A file that does not open reads as an empty text.
    std::string readCache() {
        std::ifstream in(cachePath(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // Replaces the whole file, and the unnamed stream closes it at the end of the statement,
    // before a test has it loaded.
    void writeCache(const std::string &bytes) { std::ofstream(cachePath(), std::ios::binary) << bytes; }
    // The first 16 bytes of the file: the three counts and a size word, as 32-bit integers in the
    // machine's own byte order.
    static std::string header(int32_t global, int32_t second, int32_t favourites, int32_t size) {
        const int32_t words[4] = {global, second, favourites, size};
        return std::string(reinterpret_cast<const char *>(words), sizeof words);
    }
    // Puts three global records, two of the second master and one favourite in place, hence the
    // counts 3, 2 and 1 in the saved header. A failed ASSERT in here ends only this helper, not
    // the test that called it.
    void fillLists() {
        askMaster("127.0.0.5:27950");
        net.sendBytes(Address("127.0.0.5:27950"), MasterReply(0, 3));
        askMaster("127.0.0.5:27950", 1);
        net.sendBytes(Address("127.0.0.5:27950"), MasterReply(100, 2));
        ASSERT_EQ(trap(79, AS_FAVOURITES, Arg("Mine"), Arg("127.0.0.7:27960")), 1);
        // A ping and a map name are set so that the round trip has more than addresses to
        // preserve.
        serverBrowser.globalServers[1].ping = 77;
        Util_strncpyz(serverBrowser.globalServers[2].mapName, "testroom", 32);
    }
};

TEST_F(ClientServerCache, RoundTripsTheThreeLists) {
    fillLists();
    const auto saved = std::make_unique<serverBrowser_t>(serverBrowser);
    const serverBrowser_t &before = *saved;
    trap(78);
    const std::string bytes = readCache();
    // The length does not depend on the counts: the tables are written in full even with six
    // records in use.
    ASSERT_EQ(bytes.size(), size_t(CL_SERVER_CACHE_BYTES));
    EXPECT_EQ(bytes.substr(0, 16), header(3, 2, 1, 0x67800));
    EXPECT_FALSE(std::ifstream(cachePath() + ".tmp")) << "the temporary name is gone";

    // The next run of the client starts with empty lists and reads the file.
    CL_Shutdown();
    // Starting again empties the lists, so the counts found after the load can only come from the
    // file.
    CL_StartClient();
    EXPECT_EQ(trap(71, AS_GLOBAL), 0);
    serverBrowser.localCount = 5;  // the local list is not in the file and stays
    trap(77);
    EXPECT_EQ(trap(71, AS_GLOBAL), 3);
    EXPECT_EQ(trap(71, AS_FAVOURITES), 1);
    EXPECT_EQ(serverBrowser.secondMasterCount, 2);
    EXPECT_EQ(serverBrowser.localCount, 5);
    // Compares the whole tables byte for byte, unused records included, because the file holds
    // them as they are in memory.
    EXPECT_EQ(memcmp(serverBrowser.globalServers, before.globalServers, sizeof before.globalServers), 0);
    EXPECT_EQ(memcmp(serverBrowser.secondMasterServers, before.secondMasterServers,
                     sizeof before.secondMasterServers), 0);
    EXPECT_EQ(memcmp(serverBrowser.favouriteServers, before.favouriteServers, sizeof before.favouriteServers), 0);
    EXPECT_EQ(trap(89, AS_GLOBAL, 1), 77);
    EXPECT_EQ(addressOf(AS_FAVOURITES, 0), "127.0.0.7:27960");
}

// A save that cannot be written (a full disk) keeps the old cache and leaves
// no temporary file behind.
TEST_F(ClientServerCache, AFailedSaveRemovesItsTemporaryFile) {
    fillLists();
    trap(78);
    const std::string good = readCache();
    const std::string temporary = cachePath() + ".tmp";
    // Creating a link throws when the name is already taken, so a leftover is removed first.
    std::filesystem::remove(temporary);
    // On Linux every write to /dev/full fails with "no space left on device". The save writes
    // through the link, so it fails the way it would on a full disk.
    std::filesystem::create_symlink("/dev/full", temporary);
    print.take();
    trap(78);
    EXPECT_NE(print.take().find("WARNING: couldn't write servercache.dat\n"), std::string::npos);
    // This looks at the link itself, while exists() follows it to its target. Together they show
    // that neither a link nor a file is left under the name.
    EXPECT_FALSE(std::filesystem::is_symlink(temporary)) << "the temporary name is gone";
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(readCache(), good) << "the cache of the last good save stays";
}

// Counts are forced into the range of their tables, so 5000 becomes 2048 and -3 becomes 0, and the
// records are kept. A wrong size word or a file of another length gives up the whole load and
// leaves all three lists empty.
TEST_F(ClientServerCache, BadFilesLoadAsEmptyListsAndCountsAreClamped) {
    fillLists();
    trap(78);
    const std::string good = readCache();
    const std::string arrays = good.substr(16);
    const struct {
        const char *name;
        std::string file;
        int32_t global, second, favourites;
    } cases[] = {
        {"counts beyond the tables", header(5000, 129, 1000, 0x67800) + arrays, 2048, 128, 128},
        {"negative counts", header(-3, -1, -7, 0x67800) + arrays, 0, 0, 0},
        {"another size word", header(3, 2, 1, 0x67801) + arrays, 0, 0, 0},
        {"cut short", good.substr(0, good.size() - 1), 0, 0, 0},
        {"only a header", header(3, 2, 1, 0x67800), 0, 0, 0},
        {"empty", "", 0, 0, 0},
    };
    for (const auto &c : cases) {
        writeCache(c.file);
        // Extra addresses belong to the global list that the load replaces, so they have to go
        // even when the file is refused.
        serverBrowser.extraCount = 9;
        trap(77);
        EXPECT_EQ(serverBrowser.globalCount, c.global) << c.name;
        EXPECT_EQ(serverBrowser.secondMasterCount, c.second) << c.name;
        EXPECT_EQ(serverBrowser.favouriteCount, c.favourites) << c.name;
        EXPECT_EQ(serverBrowser.extraCount, 0) << c.name;
    }
    remove(cachePath().c_str());
    // The lists are filled again so that the 0 below shows the load emptying them, not lists that
    // were empty before.
    fillLists();
    trap(77);
    EXPECT_EQ(trap(71, AS_GLOBAL), 0) << "no file: empty lists";
}

TEST_F(ClientServerCache, TextsOfTheFileEndWithinTheirFields) {
    // Every byte of the tables is 'A', so no text has a terminator of its own. The load has to end
    // each one within its field, which leaves 31 characters of 32. The count of 1 makes record 0
    // readable through the traps.
    std::string file = header(1, 0, 0, 0x67800) + std::string(size_t(CL_SERVER_CACHE_ARRAY_BYTES), 'A');
    writeCache(file);
    trap(77);
    EXPECT_EQ(strlen(serverBrowser.globalServers[0].hostName), 31u);
    const std::string info = infoOf(AS_GLOBAL, 0);
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "gametype"), std::string(31, 'A').c_str());
}

// [SECTION] server status

TEST_F(ClientServers, ServerStatusPrintsSettingsAndPlayers) {
    UdpPeer server;
    ASSERT_TRUE(server.ok());
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    run("serverstatus");
    EXPECT_EQ(print.take(), "Not connected to a server.\nUsage: serverstatus [server]\n");

    run(Util_TempFormat("serverstatus %s", at.c_str()));
    EXPECT_EQ(server.receiveTexts(500), std::vector<std::string>{"getstatus"});
    // One line of settings, then one line for each player with score, ping and name. The last
    // player has only a score, so the printout falls back to a ping of 0 and the name "unknown".
    // The first printed column is the player's place in the reply, not a value from it.
    const std::string reply = "statusResponse\n\\sv_hostname\\Test Room\\g_gametype\\ctf\n"
                              "0 50 \"Visitor\"\n12 120 \"Two Words\"\n7\n";
    net.sendConnectionlessFrom(Address("127.0.0.9:27960"), reply);
    EXPECT_EQ(print.take(), "") << "a server that was not asked";
    net.sendConnectionlessFrom(server.address(), reply);
    EXPECT_EQ(print.take(), "Server settings:\n"
                            "sv_hostname             Test Room\n"
                            "g_gametype              ctf\n"
                            "\nPlayers:\n"
                            "num: score: ping: name:\n"
                            "0    0      50    \"Visitor\"\n"
                            "1    12     120   \"Two Words\"\n"
                            "2    7      0     unknown\n");
    // The first answer used up the request, so this one is neither printed nor stored: the text
    // read below is still that of the first.
    net.sendConnectionlessFrom(server.address(), "statusResponse\n\\sv_hostname\\Again\n");
    EXPECT_EQ(print.take(), "") << "the answer came; a second one was not asked for";

    char text[BIG_INFO_STRING];
    EXPECT_EQ(trap(88, Arg(at.c_str()), Arg(text), sizeof text), 1);
    // The module gets the reply as one line: two backslashes end the settings, and each player's
    // line ends in one instead of a line feed.
    EXPECT_STREQ(text, "\\sv_hostname\\Test Room\\g_gametype\\ctf\\\\0 50 \"Visitor\"\\12 120 \"Two Words\"\\7\\");
}

TEST_F(ClientServers, StatusRequestsOfTheModuleAreResentWhenDue) {
    UdpPeer server;
    ASSERT_TRUE(server.ok());
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    Cvar_SetForced("cl_serverStatusResendTime", "300");  // far above the peer's 20 ms burst wait
    char text[BIG_INFO_STRING];
    // The first call sends the request and returns 0 at once. The module is expected to call again
    // until the answer is there, and those calls also resend the request when it is due.
    EXPECT_EQ(trap(88, Arg(at.c_str()), Arg(text), sizeof text), 0);
    EXPECT_EQ(server.receiveTexts(500), std::vector<std::string>{"getstatus"});
    EXPECT_EQ(trap(88, Arg(at.c_str()), Arg(text), sizeof text), 0);
    EXPECT_TRUE(server.receiveTexts(50).empty()) << "not due yet";
    // The resend interval runs on real time, so the test sleeps just past the 300 ms instead of
    // stepping cls.realTime as the ping tests do.
    std::this_thread::sleep_for(std::chrono::milliseconds(310));
    EXPECT_EQ(trap(88, Arg(at.c_str()), Arg(text), sizeof text), 0);
    EXPECT_EQ(server.receiveTexts(500), std::vector<std::string>{"getstatus"});

    net.sendConnectionlessFrom(server.address(), "statusResponse\n\\sv_hostname\\Quiet\n");
    EXPECT_EQ(print.take(), "") << "the module's requests print nothing";
    EXPECT_EQ(trap(88, Arg(at.c_str()), Arg(text), sizeof text), 1);
    // Without players the two backslashes after the settings are still there, so a reader can
    // count on them.
    EXPECT_STREQ(text, "\\sv_hostname\\Quiet\\\\");
    EXPECT_EQ(trap(88, 0, 0, 0), 0) << "no address frees every slot";
    EXPECT_EQ(trap(88, Arg(at.c_str()), Arg(text), sizeof text), 0) << "asked anew";
    EXPECT_EQ(server.receiveTexts(500), std::vector<std::string>{"getstatus"});
}

}  // namespace
