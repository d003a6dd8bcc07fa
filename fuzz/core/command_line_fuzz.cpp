// The command line is outside input: the program's arguments joined into one
// line, split into console lines at '+' and line ends, searched for the safe
// start, its "set" lines applied for the names the start-up asks for, and the
// rest queued. The bytes are the arguments, separated by NUL bytes.
//
// The join must keep every argument one token: for arguments without quotes,
// '+', line ends or comment starts, splitting the joined line gives the
// arguments back unchanged whenever it fits in the command-line buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print.h"
#include "tests/support/service_start.h"

namespace {

void DiscardPrint(const char *) {}

bool RoundTrips(const std::string &arg) {
    return arg.find_first_of("\"+\n\r") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_Once([] {
        static char sink[4096];
        Com_StartPrintCapture(sink, sizeof(sink), DiscardPrint);
        Services_StartCore();
    });

    std::vector<std::string> args = {"dozive"};
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at <= bytes.size() && args.size() < 64;) {
        const size_t end = std::min(bytes.find('\0', at), bytes.size());
        args.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    std::vector<const char *> argv;
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    static char line[1024];
    Com_JoinArguments(int(argv.size()), argv.data(), line, sizeof(line));
    if (strlen(line) >= sizeof(line)) {
        __builtin_trap();
    }

    bool plain = strlen(line) < sizeof(line) - 1;
    for (size_t i = 1; i < args.size(); ++i) {
        plain = plain && RoundTrips(args[i]);
    }
    if (plain) {
        Cmd_SplitLine(line);
        if (Cmd_ArgCount() != int(args.size()) - 1) {
            __builtin_trap();
        }
        for (size_t i = 1; i < args.size(); ++i) {
            std::string expected = args[i];
            if (Cmd_Arg(unsigned(i - 1)) != expected) {
                __builtin_trap();
            }
        }
    }

    Com_SplitCommandLine(line);
    const int lines = Com_ConsoleLineCount();
    if (lines < 1 || lines > 32) {
        __builtin_trap();
    }
    Com_CheckSafeMode();
    // The names the start-up applies one by one; every "set" line at once
    // would create a cvar per input, and the table only grows.
    for (const char *name : {"developer", "journal", "fs_game", "fs_basepath", "dedicated"}) {
        Com_ApplyStartupSet(name);
    }
    Cbuf_Startup();
    Com_QueueStartupCommands();
    Cbuf_Startup();
    return 0;
}
