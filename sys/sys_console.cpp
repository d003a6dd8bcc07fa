// The system console on a terminal: output to stdout.
#include "sys/sys.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

// Bytes below 32 other than newline and tab, and 127, are shown as '.', so no
// outside text can drive the terminal.
static void Sys_WriteSanitised(FILE *out, const char *text) {
    char chunk[512];
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        unsigned char c = *p;
        if ((c < 32 && c != '\n' && c != '\t') || c == 127) {
            c = '.';
        }
        chunk[n++] = char(c);
        if (n == sizeof(chunk)) {
            fwrite(chunk, 1, n, out);
            n = 0;
        }
    }
    if (n) {
        fwrite(chunk, 1, n, out);
    }
    fflush(out);
}

void Sys_ConsolePrint(const char *text) {
    Sys_WriteSanitised(stdout, text);
}
