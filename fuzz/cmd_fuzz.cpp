// Console text as scripts, bindings and the network deliver it: buffered,
// split into lines at ';' and line ends, tokenized and run. The commands
// reached are the harmless built-ins and the query and set of a few existing
// cvars, so the target exercises the buffer, the tokenizer, wait, vstr and
// the cvar rules. Commands that create cvars are removed: the table only
// grows, and a long run would end at its limit by design.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/zone.h"
#include "tests/support/service_start.h"

static void DiscardPrint(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        static char sink[4096];
        Com_StartPrintCapture(sink, sizeof(sink), DiscardPrint);
        Services_StartCore();
        for (const char *name : {"set", "sets", "setu", "seta", "toggle", "concat", "hash"}) {
            Cmd_DeleteCommand(name);
        }
        Cvar_Get("fz_plain", "0", 0);
        Cvar_Get("fz_latch", "1", CVAR_LATCH);
        Cvar_Get("fz_range", "5", CVAR_RANGE, 0.0f, 10.0f);
        Cvar_Get("fz_script", "echo a;wait;vstr fz_script", 0);
        return true;
    }();
    (void)started;
    const std::string text(reinterpret_cast<const char *>(data), size);
    Cbuf_Startup();
    Cbuf_AddText(text.c_str());
    // A few passes: "wait" pauses the buffer for that many of them.
    for (int pass = 0; pass < 4 && Cbuf_Length() > 0; ++pass) {
        Cbuf_RunCommands();
    }
    Cbuf_Startup();
    return 0;
}
