// SDL2 opened at run time: a dedicated server never maps it, and a missing
// or incomplete library leaves the program without a window, input or
// sound, said on the console, never a crash.
#include "core/cvar.h"
#include "sound/snd_local.h"
#include "sys/sys_input.h"
#include "sys/sys_sdl.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/server_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string MappedFiles(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// Puts a folder first on the library path of the programs started while it lives.
class LibraryPathFirst {
public:
    explicit LibraryPathFirst(const std::string &folder) {
        if (const char *old = getenv("LD_LIBRARY_PATH")) {
            had_ = true;
            saved_ = old;
        }
        setenv("LD_LIBRARY_PATH", (folder + (had_ ? ":" + saved_ : "")).c_str(), 1);
    }
    ~LibraryPathFirst() {
        if (had_) {
            setenv("LD_LIBRARY_PATH", saved_.c_str(), 1);
        } else {
            unsetenv("LD_LIBRARY_PATH");
        }
    }
    LibraryPathFirst(const LibraryPathFirst &) = delete;
    LibraryPathFirst &operator=(const LibraryPathFirst &) = delete;

private:
    bool had_ = false;
    std::string saved_;
};

// The loader pointed at a library that does not exist, and back afterwards.
class SdlMissingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Console_StartOnce();
        Sys_SetSDLLibraryForTest("libdozive-no-such-sdl.so.0");
    }
    void TearDown() override {
        Cvar_SetForced("in_joystick", "0");
        Sys_SetSDLLibraryForTest(nullptr);
    }
};

}  // namespace

// Frames of a running map, not only the start: nothing the server does
// opens SDL2 on the way.
TEST(SdlLoading, DedicatedServerRunningAMapNeverMapsSdl) {
    TempDir root;
    ServerRoot_Write(root);
    auto server = ServerRoot_StartDedicated(root, FreeUdpPort());
    ASSERT_TRUE(server->started());
    ASSERT_TRUE(server->waitFor("TGM export=8 time=300 frame=4", 30000)) << server->output();
    const std::string maps = MappedFiles(server->pid());
    ASSERT_NE(maps.find(DozivePath()), std::string::npos) << "not the server's mappings:\n" << maps;
    EXPECT_EQ(maps.find("libSDL2"), std::string::npos) << maps;
    EXPECT_EQ(server->stop(), 0) << server->output();
}

TEST_F(SdlMissingTest, MissingLibraryIsSaidOnceAndTheDevicesGoWithout) {
    PrintCapture capture;
    EXPECT_FALSE(Sys_LoadSDL());
    EXPECT_FALSE(Sys_LoadSDL()) << "a failure is not forgotten";
    EXPECT_FALSE(Sys_SDLLoaded());
    std::string printed = capture.take();
    EXPECT_EQ(CountOf(printed, "SDL2 unavailable: libdozive-no-such-sdl.so.0 could not be opened ("), 1u)
        << printed;
    EXPECT_NE(printed.find("); no window, input or sound\n"), std::string::npos) << printed;

    // The entries callers reach without asking first stay safe.
    EXPECT_EQ(sdl.SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
    sdl.SDL_TLSCleanup();

    Cvar_Get("in_joystick", "1", 0);
    Cvar_SetForced("in_joystick", "1");
    IN_StartupJoystick();
    EXPECT_FALSE(IN_JoystickAvailable());
    dmaBuffer_t dma{};
    EXPECT_FALSE(SNDDMA_SdlLayer()->Open(&dma));
    printed = capture.take();
    EXPECT_NE(printed.find("joystick not found -- driver not present\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("SNDDMA_Open: no sound output (no SDL2 library); sound is off\n"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("SDL2 unavailable"), std::string::npos) << "said twice:\n" << printed;
}

// A library under SDL2's name that lacks entry points the program needs
// (an old or broken install): the client names the first missing one and
// ends on the renderer's fatal error, with an exit code, not a signal.
TEST(SdlLoading, IncompleteLibraryEndsTheClientWithAnErrorNotACrash) {
    TempDir home;
    programResult_t run;
    {
        const LibraryPathFirst fake(SYS_TEST_FAKE_SDL_DIR);
        run = RunDozive({"+set", "dedicated", "0"}, home.path());
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("SDL2 unavailable: libSDL2-2.0.so.0 lacks an entry point (SDL_InitSubSystem); "
                              "no window, input or sound\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("GLW_StartOpenGL() - could not load OpenGL subsystem"), std::string::npos)
        << run.output;
}
