// The whole program's network start-up against the command line.
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// The command line asks for a taken port; the search settles one higher. The
// command line's "set net_port" must not run again and latch the taken port,
// or the first plain "net_restart" would move the socket.
TEST(ProgramNetwork, PortFoundAtStartupSurvivesAPlainRestart) {
    const int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(taken, reinterpret_cast<sockaddr *>(&a), &len);
    const int port = ntohs(a.sin_port);

    TempDir home;
    home.write("data/zorv/base/dozive_default.cfg", "// defaults\n");
    const programResult_t r =
        RunDozive({"+set", "dedicated", "1", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                   std::to_string(port), "+set", "net_noipx", "1", "+net_restart", "+net_port", "+quit"},
                  home.path());
    close(taken);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOf(r.output, "Opening IP socket: 127.0.0.1:"), 2u) << "the taken port, then the next: " << r.output;
    EXPECT_EQ(r.output.find("will be changed upon restarting"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"net_port\" is:\"" + std::to_string(port + 1)), std::string::npos) << r.output;
}
