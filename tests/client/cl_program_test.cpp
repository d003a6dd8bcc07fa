// The real program as a client joining the real program as a dedicated
// server on 127.0.0.1, both with the test modules.
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives two child processes through their consoles and checks a join, play, leave and rejoin by
// reading what they print. The fixture starts the server and waits until its game module runs
// frames; the test body starts the client once it knows there is a display. Commands go out as
// console lines and the evidence comes back as text in an output that keeps growing. Most steps
// therefore note the output's length, send a command and wait for text beyond that mark, since a
// later phase could otherwise match what an earlier one printed.
class ClientProgram : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        ServerRoot_Write(root);
        // The port is kept in the fixture because startClient builds its "+connect" address from
        // the same number.
        port = FreeUdpPort();
        server = ServerRoot_StartDedicated(root, port);
        ASSERT_TRUE(server->started());
        // A fatal failure here skips the test body, so no client tries to join a server whose game
        // is not yet running frames. TearDown still runs.
        ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
        EXPECT_EQ(server->output().find("Client Initialization"), std::string::npos)
            << "a dedicated server starts no client";
        EXPECT_EQ(server->output().find("Initializing Renderer"), std::string::npos);
    }
    void TearDown() override {
        // The pointer is null when the test was skipped or failed before startClient. The client
        // is stopped while the server is still up, and both must exit with 0.
        if (client) {
            EXPECT_EQ(client->stop(), 0) << client->output();
        }
        if (server) {
            EXPECT_EQ(server->stop(), 0) << server->output();
        }
    }
    // The server's "status" text.
    std::string status() {
        const size_t mark = server->output().size();
        server->send("status\n");
        // This is an EXPECT because ASSERT macros cannot be used in a function that returns a
        // value. If the blank line that ends the answer does not come in time, the text so far is
        // returned whole.
        EXPECT_TRUE(server->waitFor("\n\n", 3000, mark)) << server->output();
        const std::string text = server->output().substr(mark);
        return text.substr(0, text.find("\n\n"));
    }
    void startClient() {
        clientPort = FreeUdpPort();
        // The client shares the server's base path but gets a home folder of its own. The test
        // later looks for the name "Visitor" and for clientPort in the server's status, so changes
        // to either setting must be matched there.
        client = std::make_unique<RunningDozive>(
            std::vector<std::string>{"+set", "fs_basepath", root.path(), "+set", "fs_homepath",
                                     root.file("clienthome"), "+set", "dedicated", "0", "+set", "net_ip",
                                     "127.0.0.1", "+set", "net_port", std::to_string(clientPort), "+set",
                                     "cl_motd", "0", "+set", "name", "Visitor", "+set", "vm_cgame", "0", "+set",
                                     "com_blindlyLoadDLLs", "1", "+connect",
                                     "127.0.0.1:" + std::to_string(port)},
            root.file("clienthome"), root.path());
        // A failed ASSERT returns from this helper alone; the calling test carries on with its
        // next line.
        ASSERT_TRUE(client->started());
    }

    // Members are destroyed in reverse order, so declaring the directory first keeps it in place
    // until both program objects are gone.
    TempDir root;
    int port = 0;
    int clientPort = 0;
    std::unique_ptr<RunningDozive> server;
    std::unique_ptr<RunningDozive> client;
};

// Sends "clientinfo" until the client reports `state` (false after about ten seconds).
bool WaitForState(RunningDozive &client, int state) {
    // The newline closes the number, so waiting for state 1 does not accept a line such as "state:
    // 10".
    const std::string line = "state: " + std::to_string(state) + "\n";
    for (int i = 0; i < 20; ++i) {
        const size_t from = client.output().size();
        // The state is printed on request, so the question is repeated: 20 tries of up to 500 ms
        // each.
        client.send("clientinfo\n");
        if (client.waitFor(line, 500, from)) {
            return true;
        }
    }
    return false;
}

// The value of "key=" in the first line from `from` on that holds `prefix`; "" when none.
std::string FieldAfter(const std::string &text, const std::string &prefix, const std::string &key, size_t from = 0) {
    const size_t line = text.find(prefix, from);
    if (line == std::string::npos) {
        return "";
    }
    const size_t end = text.find('\n', line);
    // The piece starts at the prefix, not at the start of its line, so a key standing before the
    // prefix is not found. A last line without a newline is taken to the end of the text.
    const std::string whole = text.substr(line, end == std::string::npos ? std::string::npos : end - line);
    const size_t at = whole.find(" " + key + "=");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + key.size() + 2;
    // For "moving=66 x=12.5 y=0" and key "x", " x=" is at 9, so start is 9 + 1 + 2 = 12 and the
    // next space at 16 gives "12.5". When the key is the last field, no space is found and the
    // huge length is cut to the end of the line.
    return whole.substr(start, whole.find(' ', start) - start);
}

// The text after "name" in a "name   value" line of an info print.
std::string InfoLine(const std::string &text, const std::string &name, size_t from = 0) {
    // The newline in front and the space behind make the name match as a whole word at the start
    // of a line; a longer name that begins the same way is passed over.
    size_t at = text.find("\n" + name + " ", from);
    if (at == std::string::npos) {
        return "";
    }
    // Skips the padding between name and value. With an empty value this stops at the newline, and
    // the result is "".
    at = text.find_first_not_of(' ', at + name.size() + 1);
    return text.substr(at, text.find('\n', at) - at);
}

TEST_F(ClientProgram, JoinsLeavesAndJoinsAgain) {
    // The server is already running at this point; TearDown stops it after the skip as well.
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no display for the client's window";
    }
    startClient();
    ASSERT_TRUE(server->waitFor("TGM export=2 client=0 first=1 bot=0", 20000)) << server->output();
    ASSERT_TRUE(WaitForState(*client, 8)) << client->output();
    // These first checks search the whole output without a mark, because this is the first join
    // and no earlier one could have printed the same lines.
    EXPECT_NE(client->output().find("Server: 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos);
    EXPECT_NE(client->output().find("name                Visitor\n"), std::string::npos) << client->output();
    // The client game started once, with the client's slot, and loaded the level's collision map.
    EXPECT_NE(client->output().find("CGT export=0 messageNum="), std::string::npos) << client->output();
    EXPECT_NE(client->output().find("clientNum=0\n"), std::string::npos) << client->output();
    EXPECT_NE(client->output().find("CGT map=testroom models=2\n"), std::string::npos) << client->output();
    // The screen draws the module's frame: its draw export runs with the server time.
    EXPECT_NE(client->output().find("CGT export=3 frame=1 serverTime="), std::string::npos) << client->output();
    const std::string address = "127.0.0.1:" + std::to_string(clientPort);
    std::string text = status();
    EXPECT_NE(text.find("Visitor"), std::string::npos) << text;
    EXPECT_NE(text.find(address), std::string::npos) << text;

    // "configstrings" shows the server's own server and system info.
    size_t serverAt = server->output().size();
    server->send("systeminfo\n");
    ASSERT_TRUE(server->waitFor("sv_serverid", 3000, serverAt)) << server->output();
    // The wait ends as soon as the name is seen, perhaps before its value has arrived. Reading on
    // for a moment lets the rest of the line come in.
    server->readFor(200);
    const std::string serverId = InfoLine(server->output(), "sv_serverid", serverAt);
    ASSERT_FALSE(serverId.empty()) << server->output();
    size_t clientAt = client->output().size();
    client->send("configstrings\n");
    ASSERT_TRUE(client->waitFor("   1: ", 3000, clientAt)) << client->output();
    client->readFor(200);
    const std::string strings = client->output().substr(clientAt);
    EXPECT_NE(strings.find("\\mapname\\testroom"), std::string::npos) << strings;
    EXPECT_NE(strings.find("\\sv_serverid\\" + serverId), std::string::npos) << strings << serverId;

    // User commands: the buttons "+forward" and "+attack" set reach the
    // module and the server; moving forward brings the server's moving entity
    // into view, and its snapshots show it moving on.
    clientAt = client->output().size();
    serverAt = server->output().size();
    client->send("+forward\n+attack\n");
    ASSERT_TRUE(client->waitFor("buttons=1 forward=127", 10000, clientAt)) << client->output();
    EXPECT_TRUE(server->waitFor("TGM export=7 client=0", 5000, serverAt)) << server->output();
    ASSERT_TRUE(client->waitFor("moving=66 x=", 15000, clientAt)) << client->output();
    const size_t firstMove = client->output().find("moving=66 x=", clientAt);
    // Searching from one past the first match keeps that same line from counting as the second
    // sighting.
    ASSERT_TRUE(client->waitFor("moving=66 x=", 5000, firstMove + 1)) << client->output();
    const double x1 = atof(FieldAfter(client->output(), "moving=66 x=", "x", firstMove - 20).c_str());
    const double x2 = atof(FieldAfter(client->output(), "moving=66 x=", "x", firstMove + 1).c_str());
    EXPECT_GT(x2, x1) << client->output();
    client->send("-forward\n-attack\n");
    ASSERT_TRUE(client->waitFor("buttons=0 forward=0", 5000, clientAt)) << client->output();
    // The server's record of this client moved forward by the commands it applied.
    const std::string moved = FieldAfter(server->output(), "TGM export=7 client=0 time=", "x",
                                         server->output().rfind("TGM export=7 client=0"));
    // A missing record or field gives "", which atof turns into 0, so this fails then too.
    EXPECT_GT(atof(moved.c_str()), 0.0) << server->output();

    // Server commands arrive in order: two of the operator's and the game's
    // answer to the client's own "say".
    clientAt = client->output().size();
    serverAt = server->output().size();
    server->send("say first\nsay second\n");
    client->send("say third\n");
    ASSERT_TRUE(server->waitFor("TGM export=6 client=0 command=say", 10000, serverAt)) << client->output();
    ASSERT_TRUE(client->waitFor("text=chat 0: third", 5000, clientAt)) << client->output();
    // The three texts are awaited from the same mark, so "third" may arrive before or after the
    // operator's two lines.
    ASSERT_TRUE(client->waitFor("text=chat -1 server: second", 5000, clientAt)) << client->output();
    const size_t first = client->output().find("text=chat -1 server: first", clientAt);
    const size_t second = client->output().find("text=chat -1 server: second", clientAt);
    ASSERT_NE(first, std::string::npos) << client->output();
    ASSERT_NE(second, std::string::npos) << client->output();
    EXPECT_LT(first, second);
    // Searching backwards from the chat text finds the nearest "CGT command=" before it, which
    // carries that command's number.
    const size_t firstLine = client->output().rfind("CGT command=", first);
    const size_t secondLine = client->output().rfind("CGT command=", second);
    // "CGT command=" is 12 characters long, so atoi starts at the number itself. The two must be
    // consecutive, such as 7 and 8; another numbered command between them would fail the check.
    EXPECT_EQ(atoi(client->output().c_str() + secondLine + 12), atoi(client->output().c_str() + firstLine + 12) + 1);

    // The module's own console command.
    clientAt = client->output().size();
    client->send("cgt_echo over here\n");
    EXPECT_TRUE(client->waitFor("CGT export=2 echo=over here\n", 3000, clientAt)) << client->output();

    serverAt = server->output().size();
    clientAt = client->output().size();
    client->send("disconnect\n");
    ASSERT_TRUE(server->waitFor("TGM export=5 client=0", 10000, serverAt)) << server->output();
    EXPECT_TRUE(server->waitFor("broadcast: print \"Visitor disconnected\\n\"", 2000, serverAt))
        << server->output();
    ASSERT_TRUE(WaitForState(*client, 1)) << client->output();
    EXPECT_NE(client->output().find("CGT export=1\n", clientAt), std::string::npos) << client->output();
    text = status();
    // Just after leaving, the server may still list the client, but then a ZMBI entry must be
    // present. After the rejoin below, no such entry is accepted.
    EXPECT_TRUE(text.find("Visitor") == std::string::npos || text.find("ZMBI") != std::string::npos) << text;

    // New marks are essential here, as the first join already printed the same "first=1" and
    // "export=0" lines.
    serverAt = server->output().size();
    clientAt = client->output().size();
    client->send("reconnect\n");
    ASSERT_TRUE(server->waitFor("TGM export=2 client=0 first=1 bot=0", 20000, serverAt)) << server->output();
    EXPECT_TRUE(WaitForState(*client, 8)) << client->output();
    EXPECT_NE(client->output().find("CGT export=0 ", clientAt), std::string::npos) << client->output();
    text = status();
    EXPECT_NE(text.find("Visitor"), std::string::npos) << text;
    EXPECT_EQ(text.find("ZMBI"), std::string::npos) << text;
    // "disconnect" ends the connection through the error path: its banner is the one error shown.
    const size_t error = client->output().find("ERROR: ");
    // The expected banner with its newline is exactly 32 characters. The search starts at the
    // beginning of the output, so an earlier error from startup or play would be found first and
    // fail the comparison.
    EXPECT_EQ(client->output().substr(error, 32), "ERROR: Disconnected from server\n") << client->output();
    EXPECT_EQ(client->output().find("ERROR: ", error + 1), std::string::npos) << client->output();
}

}  // namespace
