// The real program as a dedicated server: it starts the map writer's test
// room with the test server game, lists its settings, ends the level and
// starts it again.
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the whole program from start to quit, with its console commands given on the command line,
// and then judges the collected output. Each test writes a fresh server root into a temporary
// directory and keeps the home directory inside it, so runs share no files there. The two map
// tests walk a list of expected texts forward through the output, which checks their order while
// other lines may stand between them. Count adds a total where order alone would miss extra
// frames; it moves on by one character after a hit, so overlapping hits count too ("aa" is found
// twice in "aaa").
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(ServerProgram, DedicatedServerStartsKillsAndRestartsTheTestRoom) {
    TempDir root;
    ServerRoot_Write(root);
    // The level is ended and started again inside one process, so the second half of the list
    // shows that a shutdown leaves the server able to start anew.
    const programResult_t r = RunDozive(
        {"+set", "fs_basepath", root.path(), "+set", "fs_homepath", root.file("home"), "+set", "dedicated", "1",
         "+set", "sv_pure", "0", "+map", "testroom", "+serverinfo", "+systeminfo", "+killserver", "+map",
         "testroom", "+quit"},
        root.file("home"), root.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Several texts stand here twice, once for each start of the map. Since the search only moves
    // forward, the second one needs an occurrence of its own.
    const char *order[] = {"------ Server Initialization ------\nServer: testroom\n",
                           "TGM export=0 time=0 restart=0",
                           "TGM spawn=65 class=func_door model=*1 linked=1",
                           "TGM export=8 time=0 frame=1",
                           "TGM export=8 time=200 frame=3",
                           "TGM export=8 time=300 frame=4",
                           "-----------------------------------\n",
                           "Server info settings:\n",
                           "mapname             testroom",
                           "System info settings:\n",
                           "sv_serverid ",
                           "----- Server Shutdown -----\n",
                           "TGM export=1 restart=0",
                           "---------------------------\n",
                           "------ Server Initialization ------\nServer: testroom\n",
                           "TGM export=0 time=0 restart=0",
                           "-----------------------------------\n",
                           "----- Server Shutdown -----\n",
                           "Shutting down zone memory"};
    size_t at = 0;
    for (const char *line : order) {
        const size_t found = r.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << r.output;
        // Moves one character past the start of the hit, not past its end, so the next text may
        // overlap this one, but the same occurrence cannot serve twice.
        at = found + 1;
    }
    // Each start runs the frames at 0, 100, 200 and 300, so 2 x 4 = 8. The space after the 8 keeps
    // longer call numbers out of the count.
    EXPECT_EQ(Count(r.output, "TGM export=8 "), 8u) << "four frames for each of the two map starts";
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
}

// The bot library starts with the server; the test game sets it up at every
// map start, adds a bot, and the bot stays in the world across map changes.
TEST(ServerProgram, ABotAddedByTheGameStaysActiveAcrossMapRestartsAndChanges) {
    TempDir root;
    ServerRoot_Write(root);
    // The bot is added once, so its later connects must come from the server and game bringing it
    // back. The waits let frames pass after the bot is added and after the restart. The last two
    // maps follow each other with no wait, yet the list expects the bot's command and its frame in
    // subroom before testroom starts.
    const programResult_t r = RunDozive(
        {"+set", "fs_basepath", root.path(), "+set", "fs_homepath", root.file("home"), "+set", "dedicated", "1",
         "+set", "bot_enable", "1", "+set", "sv_pure", "0", "+map", "testroom", "+tgm_addbot", "+wait", "5", "+map_restart", "0",
         "+wait", "5", "+map", "subroom", "+map", "testroom", "+quit"},
        root.file("home"), root.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The library reports the absent navigation file and answers the map load with 4, but the map
    // start goes on and the bot still joins. A restart shows restart=1 and no library shutdown is
    // listed for it, whereas the map change shows restart=0 followed by the shutdown and a new
    // setup.
    const char *order[] = {"------- BotLib Initialization -------\n",
                           "------------ Map Loading ------------\n",
                           "Warning: can't open maps/testroom.aas: bots will not navigate\n",
                           "TGM botlib setup=0 loadmap=4",
                           "TGM addbot client=0",
                           "TGM export=3 client=0",
                           // The restart keeps the bot: it comes back through the game's connect.
                           "TGM export=1 restart=1",
                           "TGM export=0 time=",
                           "TGM export=2 client=0 first=0 bot=1",
                           "TGM export=3 client=0",
                           "TGM export=1 restart=0",
                           "TGM botlib shutdown=0",
                           "Server: subroom\n",
                           "TGM botlib setup=0 loadmap=4",
                           "TGM export=2 client=0 first=0 bot=1",
                           "TGM export=3 client=0",
                           "TGM export=7 client=0 ",  // its user command reached the game
                           "TGM export=12 time=",  // the bot frame reached the game
                           " bot=0 flags=0x210 speed=400",
                           "Server: testroom\n",
                           "TGM export=2 client=0 first=0 bot=1",
                           "TGM export=3 client=0",
                           " bot=0 flags=0x210 speed=400"};
    size_t at = 0;
    for (const char *line : order) {
        const size_t found = r.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << r.output;
        at = found + 1;
    }
    // A bot has no network client to acknowledge its commands, so an overflow would show up here
    // if they piled up over the map changes.
    EXPECT_EQ(r.output.find("Server command overflow"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
}

TEST(ServerProgram, AMissingMapIsReportedAndNothingStarts) {
    TempDir root;
    ServerRoot_Write(root);
    const programResult_t r = RunDozive({"+set", "fs_basepath", root.path(), "+set", "fs_homepath",
                                         root.file("home"), "+set", "dedicated", "1", "+map", "nowhere", "+quit"},
                                        root.file("home"), root.path());
    // A missing map is no fatal error: the program carries on to +quit and leaves with 0.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Can't find map maps/nowhere.bsp\n"), std::string::npos) << r.output;
    // The map has to be looked for before the server begins to start, otherwise this heading would
    // already be in the output.
    EXPECT_EQ(r.output.find("Server Initialization"), std::string::npos) << r.output;
}

}  // namespace
