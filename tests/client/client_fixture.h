// A running client (start-up, renderer bound, no window) and a scripted
// server it can connect to.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/cl_local.h"
#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "core/server_services.h"
#include "sys/sys.h"
#include "tests/support/console_capture.h"
#include "tests/support/fake_server.h"
#include "tests/support/run_program.h"
#include "tests/support/service_start.h"
#include "tests/support/vm_assembler.h"

#include <filesystem>
#include <fstream>

// A renderer behind the export table that records the client's calls.
struct recordingRenderer_t {
    std::vector<std::string> calls;
};
inline recordingRenderer_t &RecordingRenderer() {
    static recordingRenderer_t recorder;
    return recorder;
}
inline rendererExports_t RecordingRendererExports() {
    rendererExports_t table{};
    table.Shutdown = [](int32_t destroyWindow) {
        RecordingRenderer().calls.push_back(destroyWindow ? "Shutdown 1" : "Shutdown 0");
    };
    table.StartRegistration = [](displayConfig_t *config) {
        RecordingRenderer().calls.push_back("StartRegistration");
        config->videoWidth = 640;
        config->videoHeight = 480;
    };
    return table;
}

class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Services_StartForMaps();
        static bool registered = false;
        if (!registered) {
            registered = true;
            Com_RegisterCommonCvars();
            Netchan_RegisterCvars(4242);
            SV_Initialize();
            // The subsystems' start loads the user interface: the test one, native.
            Services_StartModuleHost();
            // The native loader looks in the game folder of the search path.
            RunDozive_InstallTestUI(FS_MakeOSPath(Cvar_TextOf("fs_basepath"), nullptr, ""));
            // A pure server's client runs only compiled bytecode: there it
            // gets the least interface, one that answers its version.
            const std::string bytecode = FS_MakeOSPath(Cvar_TextOf("fs_basepath"), nullptr, "vm/dozive_ui.dzvm");
            std::filesystem::create_directories(std::filesystem::path(bytecode).parent_path());
            std::ofstream(bytecode, std::ios::binary) << VM_Assemble(R"(
                ENTER 8
                LOCAL 16        ; the export
                LOAD4
                CONST 0
                EQ @version
                CONST 0
                LEAVE 8
            version:
                CONST 6
                LEAVE 8
            )");
            Cvar_SetForced("vm_ui", "0");
            Sys_SetConsentPrompt([](const char *, const char *) { return true; });
        }
    }
    void SetUp() override {
        CL_StartClient();
        re = RecordingRendererExports();  // no window opens in these tests
        RecordingRenderer().calls.clear();
        Cvar_SetForced("cl_motd", "0");  // no master-server lookups
        takeNetwork();
        print.take();
    }
    void TearDown() override {
        CL_Shutdown();
        Cvar_SetForced("developer", "0");
        takeNetwork();
    }
    // Drops whatever waits in the loopback queues.
    void takeNetwork() {
        FakeServer drain;
        drain.takeClientPackets();
        static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
        bitMessage_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof buffer);
        netAddress_t from;
        while (NET_ReadLoopbackPacket(NS_CLIENT, &from, &msg)) {
        }
    }
    void run(const char *line) { Cmd_RunLine(line); }

    // Runs `step` and returns the error text it raised ("" when none).
    template <typename F>
    static std::string errorOf(F step) {
        Com_ResetErrorState();  // errors close together would turn fatal
        try {
            step();
        } catch (const comThrownError_t &) {
            return Cvar_TextOf("com_errorMessage");
        }
        return "";
    }

    // "connect" to the fake server and the answers that open the channel (state 5).
    void connect(FakeServer &server, int32_t challenge = 77) {
        run(Util_TempFormat("connect %s", server.text.c_str()));
        CL_RunFrame(1);  // the first handshake packet goes at once
        if (cls.state == CA_CONNECTING) {
            server.sendConnectionless(Util_TempFormat("challengeResponse %d", challenge));
            server.challenge = challenge;
        }
        CL_RunFrame(1);
        server.sendConnectionless("connectResponse");
        server.openChannel();
        server.takeClientPackets();
        print.take();
    }

    PrintCapture print;
};
