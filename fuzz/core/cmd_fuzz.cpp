// Console text as scripts, bindings and the network deliver it: buffered,
// split into lines at ';' and line ends, tokenized and run. The commands
// reached are the built-ins, the query and set of cvars and the commands
// that create cvars, so the target exercises the buffer, the tokenizer, wait,
// vstr, exec of missing files and the cvar rules, name checks included.
//
// The cvar table only grows and a full table is fatal by design, so the
// creating commands run behind wrappers: a valid new name is replaced by one
// of a small pool of names; a name the cvar layer must refuse is passed on
// unchanged, so the refusal itself is reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/zone.h"
#include "tests/support/service_start.h"

namespace {

void DiscardPrint(const char *) {}

const char *const creatingCommands[] = {"set", "sets", "setu", "seta", "toggle", "concat", "hash"};
constexpr int creatingCount = int(sizeof(creatingCommands) / sizeof(creatingCommands[0]));
constexpr unsigned poolSize = 48;

bool RefusedName(const char *name) {
    for (const char *p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127 || c == '\\' || c == '"' || c == ';') {
            return true;
        }
    }
    return false;
}

std::string PoolName(const char *name) {
    if (RefusedName(name) || Cvar_Find(name)) {
        return name;  // refused, or an existing cvar: no new slot
    }
    unsigned h = 0;
    for (const char *p = name; *p; ++p) {
        h = h * 31 + static_cast<unsigned char>(*p);
    }
    return "fz_pool" + std::to_string(h % poolSize);
}

// Runs the real command with the same tokens, the name mapped into the pool.
void RunMapped(int index) {
    std::string line = std::string("fzreal_") + creatingCommands[index];
    for (int i = 1; i < Cmd_ArgCount(); ++i) {
        const std::string token = i == 1 ? PoolName(Cmd_Arg(1)) : Cmd_Arg(unsigned(i));
        line += " \"" + token + "\"";
    }
    Cmd_RunLine(line.c_str());
}

template <int I>
void Wrapped() {
    RunMapped(I);
}

template <int... I>
void WrapAll(std::integer_sequence<int, I...>) {
    const commandHandler_t wrappers[] = {Wrapped<I>...};
    for (int i = 0; i < creatingCount; ++i) {
        const commandHandler_t real = Cmd_HandlerOf(creatingCommands[i]);
        Cmd_DeleteCommand(creatingCommands[i]);
        Cmd_AddCommand((std::string("fzreal_") + creatingCommands[i]).c_str(), real);
        Cmd_AddCommand(creatingCommands[i], wrappers[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_Once([] {
        static char sink[4096];
        Com_StartPrintCapture(sink, sizeof(sink), DiscardPrint);
        Services_StartCore();
        WrapAll(std::make_integer_sequence<int, creatingCount>{});
        Cvar_Get("fz_plain", "0", 0);
        Cvar_Get("fz_latch", "1", CVAR_LATCH);
        Cvar_Get("fz_range", "5", CVAR_RANGE, 0.0f, 10.0f);
        Cvar_Get("fz_script", "echo a;wait;vstr fz_script", 0);
    });
    const std::string text(reinterpret_cast<const char *>(data), size);
    Cbuf_Startup();
    Cbuf_AddText(text.c_str());
    // A few passes: "wait" pauses the buffer for that many of them.
    for (int pass = 0; pass < 4 && Cbuf_Length() > 0; ++pass) {
        Cbuf_RunCommands();
    }
    Cbuf_Startup();
    if (Cvar_Count() >= CVAR_MAX) {
        __builtin_trap();  // a creating command got past the pool
    }
    return 0;
}
