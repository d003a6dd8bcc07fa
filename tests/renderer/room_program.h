// A dedicated server on the lit room of the scene tests and a client whose
// test client game renders it from the player's eye at 640x480, with the
// program's own TGA screenshots read back.
#pragma once

#include "tests/renderer/image_files.h"
#include "tests/renderer/scene_room.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tga_shot.h"
#include "tests/support/udp_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class RoomProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "no display for the client's window";
        }
        ServerRoot_Write(root);
        root.write("base/maps/testroom.bsp", MapWrite(SceneRoom()).bytes);
        const std::vector<uint8_t> grey(8 * 8 * 4, 160), white(8 * 8 * 4, 255);
        root.write("base/textures/base/grey.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, grey));
        root.write("base/white.tga", imagefiles::Tga(2, 8, 8, 32, 0x20, white));
        WriteFiles();
        const int port = FreeUdpPort();
        server = ServerRoot_StartDedicated(root, port);
        ASSERT_TRUE(server->waitFor("TGM export=0", 30000)) << server->output();
        std::vector<std::string> args = {"+set", "vm_cgame", "0", "+set", "com_blindlyLoadDLLs", "1", "+set",
                                         "r_fullscreen", "0", "+set", "r_mode", "3", "+set", "cgt_render", "1"};
        for (const std::string &arg : ClientArgs()) {
            args.push_back(arg);
        }
        client = ServerRoot_StartClient(root, port, FreeUdpPort(), args);
        ASSERT_TRUE(client->waitFor("CGT snapshot=", 60000)) << client->output();
    }
    void TearDown() override {
        if (client) {
            client->stop();
        }
        if (server) {
            server->stop();
        }
    }
    // More files of the game root, and more of the client's command line.
    virtual void WriteFiles() {}
    virtual std::vector<std::string> ClientArgs() { return {}; }

    // A TGA shot of the client after a moment for the change to show.
    image_t Shot(const std::string &name, int settleMs = 1500) {
        client->readFor(settleMs);
        const size_t from = client->output().size();
        client->send("screenshot_TGA " + name + "\n");
        EXPECT_TRUE(client->waitFor("Wrote screenshots/" + name + ".tga", 20000, from)) << client->output();
        return ReadTga(Written("screenshots/" + name + ".tga"));
    }
    // Where the client's file system put a file it wrote: below its home's game folder.
    std::string Written(const std::string &relative) const {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root.file("clienthome"))) {
            const std::string path = entry.path().string();
            if (path.size() > relative.size() &&
                path.compare(path.size() - relative.size(), relative.size(), relative) == 0) {
                return path;
            }
        }
        ADD_FAILURE() << relative << " is nowhere below " << root.file("clienthome");
        return "";
    }

    TempDir root;
    std::unique_ptr<RunningDozive> server, client;
};
