// The baseline of the parsing benchmarks: split a text at bytes up to ' '
// and copy each token into a buffer, as the least any tokenizer must do.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

inline size_t PlainTokenizerPass(const std::string &text) {
    char token[1024];
    const char *p = text.c_str();
    size_t tokens = 0;
    for (;;) {
        while (*p && static_cast<unsigned char>(*p) <= ' ') {
            ++p;
        }
        if (!*p) {
            break;
        }
        size_t n = 0;
        while (static_cast<unsigned char>(*p) > ' ') {
            if (n < sizeof token - 1) {
                token[n++] = *p;
            }
            ++p;
        }
        token[n] = '\0';
        benchmark::DoNotOptimize(token);
        ++tokens;
    }
    return tokens;
}
