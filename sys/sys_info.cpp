// System start-up and the facts about the machine: operating system,
// processor, memory, user and processor speed.
#include "sys/sys.h"
#include "sys/sys_net.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print.h"
#include "sys/sys_console.h"
#include "sys/sys_cpu.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <x86intrin.h>

static void Sys_InputRestartCommand() {
    if (sysLayerHooks.inputTeardown) {
        sysLayerHooks.inputTeardown();
    }
    if (sysLayerHooks.inputStartup) {
        sysLayerHooks.inputStartup();
    }
}

static void Sys_NetRestartCommand() {
    NET_RestartCommand();
}

void Sys_ArchitectureText(char *buffer, int size) {
    utsname names;
    if (uname(&names) != 0) {
        snprintf(buffer, size_t(size), "unknown");
        return;
    }
    snprintf(buffer, size_t(size), "%s %s %s", names.sysname, names.release, names.machine);
}

static int64_t Sys_PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return int64_t(pages) * pageSize;
}

bool Sys_IsLowMemorySystem() {
    return Sys_PhysicalMemoryBytes() <= 201326592;  // 192 MB
}

int32_t Sys_PhysicalMemoryMB() {
    return int32_t(Sys_PhysicalMemoryBytes() / (1024 * 1024) + 1);
}

int32_t Sys_MeasureCpuMHz() {
    return CPU_SpeedMHz();
}

const char *Sys_UserName() {
    static char name[1024];
    passwd entry;
    passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found &&
        found->pw_name && found->pw_name[0]) {
        snprintf(name, sizeof(name), "%s", found->pw_name);
    } else {
        snprintf(name, sizeof(name), "player");
    }
    return name;
}

void Sys_RoundVector(vec3_t v) {
    // nearbyint rounds in the current mode, which is never changed from
    // round-to-nearest-even.
    v[0] = std::nearbyint(v[0]);
    v[1] = std::nearbyint(v[1]);
    v[2] = std::nearbyint(v[2]);
}

void Sys_StartupSystemInfo() {
    Cmd_AddCommand("in_restart", Sys_InputRestartCommand);
    Cmd_AddCommand("net_restart", Sys_NetRestartCommand);
    Sys_RegisterConsoleCommands();

    // Loading module libraries without asking is for the command line only:
    // a value a configuration file set before this registration is undone.
    Cvar_Get("com_blindlyLoadDLLs", "0", CVAR_INIT);
    Cvar_SetForced("com_blindlyLoadDLLs", "0");
    Com_ApplyStartupSet("com_blindlyLoadDLLs");

    char arch[256];
    Cvar_SetForced("arch", "unknown");
    Sys_ArchitectureText(arch, sizeof(arch));
    Cvar_SetForced("arch", arch);
    Com_PrintMessage("OS: %s\n", arch);

    // No instance handle and no window procedure address exist here; the
    // names stay so that scripts reading them find them, without publishing
    // any address.
    Cvar_Get("win_hinstance", "0", CVAR_ROM);
    Cvar_Get("win_wndproc", "0", CVAR_ROM);

    processorInfo_t processor;
    CPU_Identify(&processor);
    Com_PrintMessage("CPU Detected: %s\n", processor.modelName);
    Cvar_SetForced("sys_cpustring", processor.modelName);
    // The feature word as exact text: a float would lose its low bits.
    char features[16];
    snprintf(features, sizeof(features), "%d", CPU_FeatureWord(1));
    Cvar_SetForced("sys_cpuid", features);
    Com_PrintMessage("%s\n", Cvar_TextOf("sys_cpustring"));

    Cvar_SetForced("username", Sys_UserName());
    Cvar_SetNumber("sys_memory", float(Sys_PhysicalMemoryMB()));
    Cvar_SetNumber("sys_cpuspeed", float(Sys_MeasureCpuMHz()));

    if (sysLayerHooks.inputStartup) {
        sysLayerHooks.inputStartup();
    }
}
