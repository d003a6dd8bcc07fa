// Skeletal models in the whole program: the model writer's command line
// makes the files, the test server game and the test client game each build
// the same model, animation and angles, and their bolt matrices agree.
// The client part needs a display (the suite gives it Xvfb).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

namespace {

// Two bones and a tag on the arm; frames 2 and 3 move and turn the arm.
const char *const armDescription = R"(# an arm on a body
animation models/arm/arm
frames 4
lods 2
bone root - 0 0 0
bone arm root 0 0 10
bone hand arm 0 0 20 1
pose root 1 0 90 0
pose arm 1 90 0 0
pose root 2 0 0 0 8 0 0
pose arm 3 0 0 45
surface body - textures/base/wall
box root -4 -4 0 4 4 10
surface upper body plain
box arm -2 -2 10 2 2 20 root 0.25
tag tag_hand body arm 0 0 20
)";

// The model files under base/ through the command-line tool.
void WriteArm(const TempDir &root) {
    root.write("arm.txt", armDescription);
    std::filesystem::create_directories(root.file("base/models/arm"));
    const std::string tool = std::string(DOZIVE_TEST_BINARY_DIR) + "/dozive_modelwriter ";
    for (const char *file : {"arm.vkm", "arm.vka"}) {
        const std::string command =
            tool + root.file("arm.txt") + " " + root.file("base/models/arm/" + std::string(file)) + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
}

// The 12 numbers of the last "<prefix> bolt origin=" line.
bool LastBolt(const std::string &output, const std::string &prefix, float m[12]) {
    const size_t at = output.rfind(prefix + " bolt origin=");
    return at != std::string::npos &&
           sscanf(output.c_str() + at + prefix.size(), " bolt origin=%f,%f,%f axes=%f,%f,%f,%f,%f,%f,%f,%f,%f",
                  &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9], &m[10], &m[11]) == 12;
}

// The same requests for either module ("tm_" or "cgt_").
std::string Requests(const std::string &prefix) {
    return "set " + prefix + "skeletal models/arm/arm.vkm\n" + "set " + prefix + "anim \"0 4 1 1000\"\n" + "set " +
           prefix + "bonepose \"arm 20 0 0\"\n" + "set " + prefix + "bolt \"tag_hand 1130\"\n";
}

bool HaveDisplay() {
    const char *display = getenv("DISPLAY");
    return display && display[0];
}

}  // namespace

TEST(SkeletalProgram, ServerAndClientGamesComputeTheSameBoltMatrix) {
    TempDir root;
    ServerRoot_Write(root);
    ASSERT_NO_FATAL_FAILURE(WriteArm(root));
    const int port = FreeUdpPort();
    auto server = ServerRoot_StartDedicated(root, port, {"+set", "tm_quiet", "1"});
    ASSERT_TRUE(server->waitFor("TGM export=", 30000)) << server->output();
    server->send(Requests("tm_"));
    ASSERT_TRUE(server->waitFor("TGM skeletal handle=", 10000)) << server->output();
    ASSERT_TRUE(server->waitFor("TGM bolt origin=", 10000)) << server->output();
    server->readFor(300);
    const std::string &serverOut = server->output();
    int handle = 0, surfaces = 0, bones = 0;
    ASSERT_EQ(sscanf(serverOut.c_str() + serverOut.find("TGM skeletal handle="),
                     "TGM skeletal handle=%d surfaces=%d bones=%d", &handle, &surfaces, &bones),
              3);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(surfaces, 3);
    EXPECT_EQ(bones, 3);
    EXPECT_NE(serverOut.find("TGM anim bone=root start=0 end=4 speed=1 at=1000 ok=1"), std::string::npos);
    EXPECT_NE(serverOut.find("TGM bonepose bone=arm angles=20,0,0 ok=1"), std::string::npos);
    float fromServer[12];
    ASSERT_TRUE(LastBolt(serverOut, "TGM", fromServer)) << serverOut;
    // The tag has moved off its base place (0 0 20): the pose reached it.
    EXPECT_GT(std::fabs(fromServer[0]) + std::fabs(fromServer[1]) + std::fabs(fromServer[2] - 20), 1.0f);

    if (!HaveDisplay()) {
        EXPECT_EQ(server->stop(), 0);
        GTEST_SKIP() << "no display for the client's window";
    }
    const ChildLeakCheckOff leakCheckOff;
    auto client = ServerRoot_StartClient(root, port, FreeUdpPort(), {"+set", "vm_cgame", "0", "+set", "cgt_quiet", "1"});
    ASSERT_TRUE(client->waitFor("CGT export=3 frame=1", 30000)) << client->output();
    client->send(Requests("cgt_") + "set cgt_bone arm\n");
    ASSERT_TRUE(client->waitFor("CGT bolt origin=", 10000)) << client->output();
    client->readFor(300);
    const std::string &clientOut = client->output();
    EXPECT_NE(clientOut.find("CGT skeletal handle="), std::string::npos);
    EXPECT_NE(clientOut.find("CGT bone name=arm bolt=0 matrix="), std::string::npos) << clientOut;
    float fromClient[12];
    ASSERT_TRUE(LastBolt(clientOut, "CGT", fromClient)) << clientOut;
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(fromClient[i], fromServer[i], 1e-4f) << "number " << i;
    }
    EXPECT_EQ(client->stop(), 0);
    EXPECT_EQ(server->stop(), 0);
}
