// The terminal console's input: printed text (names and chat from the
// network reach it) through the output conversion, and the same bytes as
// typed keys through the line editor and the plain line reader.
#include "sys/sys_console.h"
#include "tests/support/service_start.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_Once([] {
        Sys_ConsoleResetForTests();
        freopen("/dev/null", "w", stdout);  // entered lines are echoed there
    });
    const std::string text(reinterpret_cast<const char *>(data), size);
    static char out[40000];
    const int n = Sys_ConsoleConvertOutput(text.c_str(), out, sizeof(out));
    if (n < 0 || size_t(n) != strlen(out)) {
        __builtin_trap();
    }
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if ((c < 32 && c != '\n' && c != '\t') || c == 127) {
            __builtin_trap();  // a control byte would reach the terminal
        }
        // A C1 control: U+0080..U+009F in UTF-8, or a byte 0x80..0x9F that
        // no lead byte before it claims as a continuation.
        if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(out[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(out[i + 1]) >= 0x80) {
            __builtin_trap();
        }
        if (c >= 0x80 && c <= 0x9F) {
            int lead = i - 1;
            while (lead >= 0 && lead > i - 4 && (static_cast<unsigned char>(out[lead]) & 0xC0) == 0x80) {
                --lead;
            }
            if (lead < 0 || static_cast<unsigned char>(out[lead]) < 0xC2) {
                __builtin_trap();
            }
        }
    }
    Sys_ConsoleFeedInput(text.data(), text.size(), true);
    Sys_ConsoleFeedInput(text.data(), text.size(), false);
    const char *pending = Sys_ConsoleInput();
    if (pending && strlen(pending) > 1023 + 1) {
        __builtin_trap();
    }
    if (strlen(Sys_ConsoleEditLine()) > 1023) {
        __builtin_trap();
    }
    return 0;
}
