// The server-game dispatcher fed by a bytecode module: each case is a run of
// system calls (a trap number and four arguments, each a small number, an
// address inside the module's memory or any 32-bit value) made from inside
// the module, over the test room's collision map. Drop errors are expected;
// a crash or a sanitizer report is a finding. Traps that end the process on
// purpose or reach outside the server (command buffer, cvar writes, files,
// the game-type module's creation) are left out.
#include "core/common_local.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/text_parser_traps.h"
#include "vm/vm.h"
#include "server/sv_local.h"
#include "tests/support/forwarding_game.h"
#include "tests/support/service_start.h"
#include "tools/map_writer.h"
// The assembler is built into this program directly (the fuzz build has no test library).
#include "tests/support/vm_assembler.cpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The forwarding game's data: a null word, two texts and room for what a call writes.
const char *const forwardingData = R"(
.data
null: .word 0
text: .string "*1"
name: .string "sv_fps"
.bss
room: .space 65536
)";

// Served traps a case may call (by index), without the excluded ones.
const int kTraps[] = {0,   1,   2,   4,   6,   7,   8,   9,   15,  16,  18,  19,  20,  21,  22,  23,  24,
                      25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  39,  40,  42,  43,  46,
                      47,  48,  49,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 113, 114, 115,
                      211, 600, 604, 605, 606, 611, 613, 625, 626, 627, 628, 629, 635, 636, 637};

vm_t *vm;
std::string rootPath;

void Write(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void Start() {
    Services_StartCore();
    Hunk_Startup();
    char folder[] = "/tmp/dozive-svfuzz-XXXXXX";
    rootPath = mkdtemp(folder);
    mkdir((rootPath + "/base").c_str(), 0700);
    mkdir((rootPath + "/base/vm").c_str(), 0700);
    Write(rootPath + "/base/dozive_default.cfg", "");
    Write(rootPath + "/base/vm/dozive_game.dzvm", VM_Assemble(ForwardingGameSource(forwardingData)));
    atexit([] { std::system(("rm -rf '" + rootPath + "'").c_str()); });
    Cvar_SetForced("fs_basepath", rootPath.c_str());
    Cvar_SetForced("fs_homepath", (rootPath + "/home").c_str());
    Cvar_SetForced("fs_cdpath", "");
    char buffer[1 << 16];
    Com_StartPrintCapture(buffer, sizeof buffer, [](const char *) {});
    FS_Startup("base");
    VM_Startup();
    SV_Initialize();

    mapDesc_t d;
    d.shaders.push_back({"textures/common/solid", 0, 1});
    d.brushes = {MapBox(-272, -144, -16, 272, 144, 0), MapBox(-8, -128, 0, 8, -32, 256)};
    d.areas = {{{-256, -128, 0}, {0, 128, 256}}, {{0, -128, 0}, {256, 128, 256}}};
    mapModel_t door;
    door.brushes.push_back(MapBox(-4, -32, 0, 4, 32, 128));
    d.models.push_back(door);
    d.entities = "{ \"classname\" \"worldspawn\" }\n";
    const mapBuilt_t map = MapWrite(d);
    CM_LoadMapFromMemory("maps/fuzz.bsp", map.bytes.data(), int32_t(map.bytes.size()), 0, nullptr);
    SV_Startup();
    SV_ResetWorldSectors();
    Cvar_SetForced("sv_running", "0");  // a drop must not shut the server down under the fuzzer
    vm = VM_Create("dozive_game", SV_DispatchGameTrap, VM_LOAD_INTERPRETED, "vm_game_hunk");
    Com_StopPrintCapture();
    if (!vm) {
        abort();
    }
    gvm = vm;
}

uint32_t Take(const uint8_t *&data, size_t &size) {
    uint32_t value = 0;
    for (int i = 0; i < 4 && size; ++i, ++data, --size) {
        value |= uint32_t(*data) << (8 * i);
    }
    return value;
}

intptr_t Argument(uint32_t raw) {
    switch (raw & 3) {
        case 0:
            return intptr_t(int32_t(raw) >> 2) & 0xff;  // a small number
        case 1:
            return intptr_t((raw >> 2) & uint32_t(vm->dataMask));  // an address inside
        case 2:
            return intptr_t(int32_t(raw) >> 2) % 1200;  // an entity or index range
        default:
            return intptr_t(int32_t(raw));  // anything
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        Start();
    }
    char buffer[4096];
    Com_StartPrintCapture(buffer, sizeof buffer, [](const char *) {});
    for (int call = 0; call < 16 && size >= 2; ++call) {
        const int trap = kTraps[data[0] % (sizeof kTraps / sizeof kTraps[0])];
        ++data;
        --size;
        intptr_t args[4];
        for (intptr_t &a : args) {
            a = Argument(Take(data, size));
        }
        try {
            VM_Call(vm, 100, trap, args[0], args[1], args[2], args[3]);
        } catch (const comThrownError_t &) {
        }
        Com_ResetErrorState();
    }
    Com_StopPrintCapture();
    // Leave no table or link of this case for the next one.
    sv.gentities = nullptr;
    sv.numEntities = 0;
    SV_ResetWorldSectors();
    SV_BotGameFreeAll();
    TP_ReleaseAll();  // the parsers the module made
    SV_FreeConfigstrings();
    return 0;
}
