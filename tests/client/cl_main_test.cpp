// The client frame's steps, start-up and shutdown, the map-load preparation
// and the client's own console commands.
#include "tests/client/client_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ClientFrame = ClientTest;

// A stand-in for the renderer's "screenshot": the captures it was asked for.
std::vector<std::string> screenshotCalls;
// Keeps only the joined arguments, without the command's name, so a test can check both how often
// the frame asked for a capture and what it passed along.
void StandInScreenshot() {
    screenshotCalls.emplace_back(Cmd_ArgsJoined());
}
// Reading empties the list, so each call answers only for the captures since the last call or
// clear.
bool TookScreenshot() {
    const bool took = !screenshotCalls.empty();
    screenshotCalls.clear();
    return took;
}

// While capturing, the clock step comes from the cvar and not from msec: 1000 / 25 = 40, and a
// timescale of 0.5 halves it to 20. For 2000 the integer division gives 0, yet the clock must
// still move, hence 1. A frame with msec 0 neither captures nor advances. "0.5" reads as the
// integer 0, so like "0" and "-5" it leaves capturing off and the 16 ms pass unchanged.
TEST_F(ClientFrame, AviDemoUsesItsIntegerForTheCaptureAndTheClock) {
    Cmd_AddCommand("screenshot", StandInScreenshot);
    const struct {
        const char *avidemo;
        const char *timescale;
        int32_t msec;
        int32_t advanced;
        bool captures;
    } cases[] = {
        {"25", "1", 16, 40, true},  {"2000", "1", 16, 1, true}, {"25", "0.5", 16, 20, true},
        {"25", "1", 0, 0, false},   {"0", "1", 16, 16, false},  {"-5", "1", 16, 16, false},
        {"0.5", "1", 16, 16, false},
    };
    Cvar_SetForced("cl_forceavidemo", "1");  // captures outside a level too
    for (const auto &c : cases) {
        Cvar_SetForced("cl_avidemo", c.avidemo);
        Cvar_SetForced("timescale", c.timescale);
        const int32_t before = cls.realTime;
        screenshotCalls.clear();
        CL_RunFrame(c.msec);
        EXPECT_EQ(cls.realTime - before, c.advanced) << c.avidemo << " " << c.timescale;
        EXPECT_EQ(cls.frameTime, c.advanced);
        // Checked before TookScreenshot() below, which empties the list. Exactly one entry is
        // expected, so a frame that captured twice fails here.
        if (c.captures) {
            EXPECT_EQ(screenshotCalls, std::vector<std::string>{"silent"}) << c.avidemo << " msec " << c.msec;
        }
        EXPECT_EQ(TookScreenshot(), c.captures) << c.avidemo << " msec " << c.msec;
    }
    Cvar_SetForced("cl_forceavidemo", "0");
    Cvar_SetForced("cl_avidemo", "25");
    CL_RunFrame(16);
    EXPECT_FALSE(TookScreenshot()) << "outside a level only when forced";
    Cmd_DeleteCommand("screenshot");
    Cvar_SetForced("cl_avidemo", "0");
    Cvar_SetForced("timescale", "1");
}

// A capture runs on this client or not at all: without a local "screenshot"
// (a renderer that has none) the line never goes to the server.
TEST_F(ClientFrame, AviDemoCapturesNeverReachTheServer) {
    FakeServer server;
    connect(server);
    cls.state = CA_ACTIVE;
    cl.snapshot.valid = 1;
    const int32_t queued = clc.reliableSequence;
    // Paused, the frame leaves the clock and the packets alone.
    for (const char *name : {"cl_paused", "sv_paused", "sv_running"}) {
        Cvar_SetForced(name, "1");
    }
    Cvar_SetForced("cl_avidemo", "25");
    EXPECT_EQ(errorOf([] { CL_RunFrame(16); }), "");
    Cvar_SetForced("cl_avidemo", "0");
    for (const char *name : {"cl_paused", "sv_paused", "sv_running"}) {
        Cvar_SetForced(name, "0");
    }
    // Walks the commands the server has not acknowledged yet; the mask turns a sequence number
    // into its ring slot. With nothing pending the loop checks nothing, and the sequence
    // comparison after it still proves that no command was added.
    for (int32_t i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; ++i) {
        EXPECT_EQ(std::string(clc.reliableCommands[i & (CL_MAX_RELIABLE_COMMANDS - 1)]).find("screenshot"),
                  std::string::npos);
    }
    EXPECT_EQ(clc.reliableSequence, queued);
    EXPECT_EQ(print.take().find("screenshot"), std::string::npos);
}

TEST_F(ClientFrame, UserInfoChangesAreSentFromStateFourWhenNotPaused) {
    FakeServer server;
    // Cleared first, so that the flag seen after the frame comes from the name change alone.
    cvarChangedFlags &= ~CVAR_USERINFO;
    Cvar_SetForced("name", "Somebody");
    CL_RunFrame(1);
    EXPECT_EQ(clc.reliableSequence, 0) << "disconnected: nothing to tell";
    // The flag has to survive a frame that could not send, or the change would be forgotten by the
    // time there is a server to tell.
    EXPECT_TRUE(cvarChangedFlags & CVAR_USERINFO);

    connect(server);
    const int32_t queued = clc.reliableSequence;  // state 4 sent what was pending
    Cvar_SetForced("cl_paused", "1");
    Cvar_SetForced("name", "Somebody Else");
    CL_RunFrame(1);
    EXPECT_EQ(clc.reliableSequence, queued) << "paused";
    Cvar_SetForced("cl_paused", "0");
    CL_RunFrame(1);
    ASSERT_EQ(clc.reliableSequence, queued + 1);
    const std::string sent = clc.reliableCommands[(queued + 1) & 127];
    EXPECT_EQ(sent.rfind("userinfo \"", 0), 0u);
    EXPECT_NE(sent.find("\\name\\Somebody Else"), std::string::npos);
    // Once sent, the change is no longer pending, so later frames do not repeat it.
    EXPECT_FALSE(cvarChangedFlags & CVAR_USERINFO);
    Cvar_SetForced("name", "UnnamedPlayer");
}

TEST_F(ClientFrame, PrepareMapLoadKeepsALiveLocalConnection) {
    FakeServer server;
    connect(server);  // to "localhost"
    // Nonzero marks tell what is kept from what is cleared: the command sequence belongs to the
    // connection and stays, the game state text belongs to the old map and goes.
    clc.reliableSequence = 3;
    cl.gameState.textUsed = 50;
    CL_PrepareMapLoad();
    EXPECT_EQ(cls.state, CA_CONNECTED);
    EXPECT_EQ(clc.reliableSequence, 3) << "the channel and its commands stay";
    EXPECT_EQ(cl.gameState.textUsed, 0);
    EXPECT_EQ(clc.lastPacketSentTime, -9999);
    EXPECT_STREQ(Cvar_TextOf("cl_currentServerAddress"), "localhost");
}

TEST_F(ClientFrame, PrepareMapLoadJoinsTheLocalServerAtOnce) {
    FakeServer local;
    // A connection to an address other than "localhost" is not kept: the client must leave it and
    // turn to the local server.
    FakeServer remote("127.0.0.1:27999");
    connect(remote);
    CL_PrepareMapLoad();
    EXPECT_EQ(cls.state, CA_CHALLENGING);
    EXPECT_STREQ(cls.serverName, "localhost");
    // The single packet is already the connect request. No challenge request goes before it,
    // although the state reads CA_CHALLENGING.
    const std::vector<std::string> texts = local.takeClientTexts();
    ASSERT_EQ(texts.size(), 1u) << "the connect packet went at once";
    EXPECT_EQ(texts[0].rfind("connect \"", 0), 0u);
}

TEST_F(ClientFrame, SubsystemsStartOnceAndStopWithoutTheWindow) {
    CL_StartSubsystems();
    // The second call finds the renderer started and must not register again, so only one call is
    // recorded.
    CL_StartSubsystems();
    EXPECT_EQ(RecordingRenderer().calls, std::vector<std::string>{"StartRegistration"});
    EXPECT_EQ(cls.displayConfig.videoWidth, 640);
    CL_ShutdownSubsystems();
    // The renderer gets 0 here, where the full CL_Shutdown() passes 1.
    EXPECT_EQ(RecordingRenderer().calls.back(), "Shutdown 0");
    EXPECT_EQ(cls.rendererStarted, 0);
    CL_StartSubsystems();
    // Stopping cleared rendererStarted, which is what lets this start register a second time.
    EXPECT_EQ(RecordingRenderer().calls.back(), "StartRegistration");
}

TEST_F(ClientFrame, ShutdownUnbindsTheRendererAndRemovesTheCommands) {
    CL_Shutdown();
    EXPECT_EQ(RecordingRenderer().calls, std::vector<std::string>{"Shutdown 1"});
    EXPECT_FALSE(CL_RendererBound());
    EXPECT_FALSE(CL_Running());
    EXPECT_FALSE(Cmd_Exists("connect"));
    EXPECT_FALSE(Cmd_Exists("vid_restart"));
    EXPECT_EQ(cls.state, 0);
    EXPECT_EQ(clientScratch.base, nullptr);
    CL_RunFrame(10);
    EXPECT_EQ(cls.realTime, 0) << "no frames while the client is down";
    CL_StartClient();  // for the fixture's own shutdown
    EXPECT_EQ(clientScratch.size, CL_SCRATCH_BYTES);
    EXPECT_NE(clientScratch.base, nullptr);
    // The shutdown unbound the renderer, so the recording one has to be put back by hand after the
    // restart.
    re = RecordingRendererExports();
}

TEST_F(ClientFrame, SetenvSetsAndShowsTheEnvironment) {
    run("setenv DOZIVE_TEST_VAR two words here");
    EXPECT_STREQ(getenv("DOZIVE_TEST_VAR"), "two words here");
    run("setenv DOZIVE_TEST_VAR");
    EXPECT_EQ(print.take(), "DOZIVE_TEST_VAR=two words here\n");
    // Removed through the C library and not through the command, so the next line shows that the
    // command reads the real environment.
    unsetenv("DOZIVE_TEST_VAR");
    run("setenv DOZIVE_TEST_VAR");
    EXPECT_EQ(print.take(), "DOZIVE_TEST_VAR undefined\n");
    run("setenv");
    EXPECT_EQ(print.take(), "");
    // The command cuts "name=value" as a whole to 1023 characters. The name and "=" take 16, so
    // 1007 of the 1100 letters remain.
    const std::string word(1100, 'w');
    run(("setenv DOZIVE_TEST_VAR " + word).c_str());
    ASSERT_NE(getenv("DOZIVE_TEST_VAR"), nullptr);
    EXPECT_EQ(strlen("DOZIVE_TEST_VAR=") + strlen(getenv("DOZIVE_TEST_VAR")), 1023u);
    unsetenv("DOZIVE_TEST_VAR");
}

TEST_F(ClientFrame, InformationCommands) {
    run("clientinfo");
    const std::string info = print.take();
    EXPECT_EQ(info.rfind("--------- Client Information ---------\nstate: 1\nServer: \nUser info settings:\n", 0), 0u)
        << info;
    EXPECT_NE(info.find("identity"), std::string::npos);
    run("configstrings");
    EXPECT_EQ(print.take(), "Not connected to a server.\n");
    run("cmd say hi");
    EXPECT_EQ(print.take(), "Not connected to a server.\n");
    Cvar_Get("model", "visitor", 0);
    // A cvar's name typed as a command shows its value; with an argument, as below, it sets it.
    run("model");
    EXPECT_EQ(print.take(), "model is set to visitor\n");
    run("model courier");
    EXPECT_STREQ(Cvar_TextOf("model"), "courier");
}

}  // namespace
