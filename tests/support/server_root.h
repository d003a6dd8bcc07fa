// A game root for the server's tests: base/ with a configuration that loads
// native modules, the test server game, game type and client game, and two maps from the
// map writer ("testroom": two areas, a door model, a player start and a few
// entities; "subroom": a sub-map with two inline models). In-process tests
// start the services a map start needs once per process.
#pragma once

#include "core/print.h"
#include "tools/map_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The maps of the root.
mapDesc_t ServerRoot_TestRoom();
mapDesc_t ServerRoot_SubRoom();
// Writes base/ (configuration, modules, maps) below `root`.
void ServerRoot_Write(const TempDir &root);
// The archive a pure root adds: base/bytecode.dzk with the bytecode client
// game and user interface (tests/support/bytecode_cgame.h) and the map
// "testroom", the files a client of a pure server may read only from it.
constexpr const char *SERVER_ROOT_PURE_ARCHIVE = "base/bytecode.dzk";
// ServerRoot_Write, then that archive.
void ServerRoot_WritePure(const TempDir &root);
// Starts the built program as a dedicated server over that root (home in
// root/home) on 127.0.0.1:port with sv_pure 0; `extra` arguments come before
// its "+map testroom".
std::unique_ptr<RunningDozive> ServerRoot_StartDedicated(const TempDir &root, int port,
                                                         const std::vector<std::string> &extra = {});

// Starts the built program as a client over that root (home in
// root/clienthome, named "Visitor", on 127.0.0.1:clientPort) that connects
// to 127.0.0.1:serverPort; `extra` arguments come before its "+connect".
std::unique_ptr<RunningDozive> ServerRoot_StartClient(const TempDir &root, int serverPort, int clientPort,
                                                      const std::vector<std::string> &extra = {});

struct serverClient_t;

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // SV_StartMap with everything it prints kept in `startPrint`.
    void startMap(const char *name = "testroom", int killBots = 0);
    // Puts slot n into `state` with a channel address of `addressType` and a name.
    serverClient_t *client(int n, int state, int addressType, const char *name = "player");
    // The text of the drop error `call` raises ("" when it raises none).
    static std::string dropText(const std::function<void()> &call);

    std::string startPrint;
    static TempDir *root;
};

// Runs a system call through the loaded test server game (its own export
// forwards it), so the dispatcher sees the module as the caller.
intptr_t ServerTest_GameTrap(intptr_t number, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
                             intptr_t a4 = 0, intptr_t a5 = 0, intptr_t a6 = 0, intptr_t a7 = 0,
                             intptr_t a8 = 0);

template <typename T>
intptr_t Arg(T *pointer) {
    return reinterpret_cast<intptr_t>(pointer);
}
