// The program's entry point: joins the arguments into the command line, starts
// the common layer and runs frames forever.
#include "core/common.h"
#include "sys/sys.h"

#include <csignal>
#include <cstring>
#include <string>

// An argument holding a blank, ';' or '"' is quoted so that it stays one token.
static std::string Sys_JoinArguments(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        const char *arg = argv[i];
        if (strpbrk(arg, " ;\"") != nullptr) {
            line += '"';
            for (const char *p = arg; *p; ++p) {
                if (*p != '"') {
                    line += *p;
                }
            }
            line += '"';
        } else {
            line += arg;
        }
    }
    return line;
}

int main(int argc, char **argv) {
    static char commandLine[1024];
    const std::string joined = Sys_JoinArguments(argc, argv);
    strncpy(commandLine, joined.c_str(), sizeof(commandLine) - 1);

    signal(SIGPIPE, SIG_IGN);
    Sys_ClockMilliseconds(0);  // fixes the clock's base

    Com_Startup(commandLine);

    for (;;) {
        Com_RunFrame();
    }
}
