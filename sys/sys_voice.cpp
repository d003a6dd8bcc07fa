// The voice-chat hookup. The program is started with an argument vector, never
// through a shell, and server-given texts are cut at their first blank, quote
// or control character, so nothing a server sends can add an argument. It
// inherits no descriptor: its standard streams are /dev/null.
#include "sys/sys_voice.h"

#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "sys/sys_console.h"
#include "sys/sys_net.h"
#include "sys/sys_registry.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace {

const char VERSION_KEY[] = "Software\\GameSpy\\Roger Wilco";
const char PATH_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\roger.exe";
int startupWaitMs = 2000;

bool RW_ReadProgramPath(char *path, uint32_t size) {
    return Sys_RegistryReadText(PATH_KEY, "default", path, size) && path[0];
}

// Splits a formatted command text into arguments at blanks.
std::vector<std::string> RW_SplitCommand(const char *path, const char *text) {
    std::vector<std::string> argv{path};
    std::string arg;
    for (const char *p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!arg.empty()) {
                argv.push_back(arg);
            }
            arg.clear();
            if (!*p) {
                break;
            }
        } else {
            arg += *p;
        }
    }
    return argv;
}

// Starts the program without waiting for it; true when it was started.
bool RW_Run(const std::vector<std::string> &argv) {
    if (argv.empty()) {
        return false;
    }
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    // The program gets nothing of ours: standard input, output and error on
    // /dev/null and every other descriptor (the console log, sockets, the
    // terminal) closed, whether or not it was opened close-on-exec.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    bool prepared = true;
    for (int fd = 0; fd < 3; ++fd) {
        prepared = prepared && posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                                fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
    }
    prepared = prepared && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t pid;
    const bool spawned = prepared && posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) {
        return false;
    }
    // Reap it in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

void RW_SetStateBit(int bit) {
    char text[16];
    snprintf(text, sizeof(text), "%d", Cvar_IntOf("rw_initialized") | bit);
    Cvar_SetForced("rw_initialized", text);
}

}  // namespace

void RW_SetStartupWaitMilliseconds(int milliseconds) {
    startupWaitMs = milliseconds;
}

std::string RW_CleanServerText(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; ++p) {
        if (*p <= ' ' || *p == '"' || *p == 127) {
            break;
        }
        out += char(*p);
    }
    return out;
}

std::vector<std::string> RW_BuildJoinCommand(const char *path, const char *address, const char *channel,
                                             const char *password) {
    std::string name = RW_CleanServerText(channel);
    if (!Util_CompareNoCase(name.c_str(), "DEFAULT")) {
        name.clear();
    }
    const std::string addr = RW_CleanServerText(address);
    // The password travels as an argument of its own: one that reads as a
    // switch of the voice program ("/leave", "-x") is not passed on.
    std::string pass = RW_CleanServerText(password);
    if (!pass.empty() && (pass[0] == '/' || pass[0] == '-')) {
        pass.clear();
    }
    char text[MAX_STRING_CHARS];
    const int n = snprintf(text, sizeof(text), "/join1 %s/%s %s", addr.c_str(), name.c_str(), pass.c_str());
    if (n < 0 || size_t(n) >= sizeof(text)) {
        return {};  // a cut command line is never run
    }
    return RW_SplitCommand(path, text);
}

std::vector<std::string> RW_BuildLeaveCommand(const char *path, const char *channel) {
    const std::string name = RW_CleanServerText(channel);
    char text[MAX_STRING_CHARS];
    const int n = snprintf(text, sizeof(text), "/leave %s", name.c_str());
    if (n < 0 || size_t(n) >= sizeof(text)) {
        return {};
    }
    return RW_SplitCommand(path, text);
}

bool RW_Init() {
    Cvar_Get("rw_initialized", "0", CVAR_ROM);
    Cvar_SetForced("rw_initialized", "0");
    const consoleVar_t *enabled = Cvar_Get("rw_enabled", "0", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_Get("rw_BaseStationPort", "0", CVAR_ARCHIVE);

    char version[64];
    if (!Sys_RegistryReadText(VERSION_KEY, "version_name", version, sizeof(version))) {
        return false;
    }
    if (!enabled->integer) {
        Com_PrintMessage("Roger Wilco software detected with version: '%s' but is currently disabled.  Set "
                         "\"rw_enabled\" to 1 and restart.\n",
                         version);
        return false;
    }
    Com_PrintMessage("Roger Wilco software detected with version: '%s'   initializing...\n", version);
    char path[260];
    bool started = false;
    if (RW_ReadProgramPath(path, sizeof(path))) {
        started = RW_Run({path});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(startupWaitMs));
    if (started) {
        RW_SetStateBit(2);
        // The voice program's window took the front; the console comes back.
        if (Sys_ConsoleVisibleLevel() != 0) {
            Sys_BringConsoleToFront();
        }
    } else {
        Com_PrintMessage("Could not initialize Roger Wilco!\n");
    }
    return started;
}

bool RW_CheckBaseStationPort() {
    const int port = Cvar_IntOf("rw_BaseStationPort");
    if (port && NET_PortInUse(port)) {
        RW_SetStateBit(1);
        return true;
    }
    return false;
}

bool RW_JoinChannel(const char *address, const char *channel, const char *password) {
    char path[260];
    if (!RW_ReadProgramPath(path, sizeof(path))) {
        return false;
    }
    return RW_Run(RW_BuildJoinCommand(path, address, channel, password));
}

bool RW_LeaveChannel(const char *channel) {
    char path[260];
    if (!RW_ReadProgramPath(path, sizeof(path))) {
        return false;
    }
    return RW_Run(RW_BuildLeaveCommand(path, channel));
}
