// Tokens per second of the bot library's script lexer and precompiler on a
// generated 5 MB script with defines and includes, against a plain
// hand-written tokenizer pass over the same bytes in the same run (the ratio
// of the times is what to compare between runs).
#include "bench/bench_ratio.h"
#include "server/botlib/botlib_imports.h"
#include "server/botlib/precomp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Three benchmarks work on one generated script set, built on first use and unchanged afterwards.
// The lexer and the hand-written tokenizer scan the joined text in memory, while the precompiler
// opens main.c and pulls in the other files through the Bench callbacks. InstallImports has to run
// before any library call, since the library gets its memory and files through those callbacks.
// The hand tokenizer needs none of this and serves as the yardstick for both ratios.
constexpr int PARTS = 20;

// "main.c" includes "defs.h" and twenty parts; all of them joined is the text
// the lexer and the baseline read.
struct scriptSet_t {
    std::map<std::string, std::string> files;
    std::string joined;
};

const scriptSet_t &Scripts() {
    static const scriptSet_t set = [] {
        scriptSet_t s;
        std::string defs = "// shared definitions\n#define LEVEL 3\n#define SPEED 320\n"
                           "#define FLAG_A 0x1\n#define FLAG_B 0x4\n"
                           "#define DAMAGE(base) ((base) * 2 + LEVEL)\n"
                           "#define NAME(n) #n\n#define PASTE(a, b) a##b\n";
        s.files["defs.h"] = defs;
        std::string main = "#include \"defs.h\"\n";
        char line[512];
        for (int p = 0; p < PARTS; ++p) {
            std::string part;
            // Each part stops at the first record that reaches 5 * 1024 * 1024 / 20 = 262144
            // bytes. For w = 51 a record holds weapon_51, DAMAGE(1), range 153.5, bonus 2 and
            // PASTE(w, 51); the precompiler turns DAMAGE(1) into ((1) * 2 + 3) and, as LEVEL is 3,
            // keeps the first bonus line.
            for (int w = 0; part.size() < 5 * 1024 * 1024 / PARTS; ++w) {
                snprintf(line, sizeof line,
                         "weapon_%d\n{\n\tdamage DAMAGE(%d) /* scaled */\n\tspeed SPEED range %d.5\n"
                         "\tname \"weapon %d of part %d\" flags FLAG_A | FLAG_B\n"
                         "#if LEVEL > 2\n\tbonus %d\n#else\n\tbonus 0\n#endif\n"
                         "\tid PASTE(w, %d) label NAME(item) // tail\n}\n",
                         w, w % 50, w * 3, w, p, w % 7, w);
                part += line;
            }
            const std::string name = "part" + std::to_string(p) + ".h";
            s.files[name] = part;
            main += "#include \"" + name + "\"\n";
            s.joined += part;
        }
        s.files["main.c"] = main;
        // Every file goes in once, as main.c includes each once, so the size of joined also serves
        // as the byte count of a precompiler pass.
        s.joined = defs + main + s.joined;
        return s;
    }();
    return set;
}

// Imports over the generated files and the C allocator.
std::vector<const std::string *> openFiles;

void BenchPrint(int, const char *, ...) {}
void *BenchGetMemory(int size) { return calloc(1, size_t(size)); }
void BenchFreeMemory(void *block) { free(block); }
// A handle is the position in openFiles plus one, which leaves 0 to mean no file. The stored
// pointers stay valid because the map is never changed after it is built.
int BenchOpen(const char *path, fileHandle_t *file, int) {
    auto it = Scripts().files.find(path);
    *file = 0;
    if (it == Scripts().files.end()) {
        return -1;
    }
    openFiles.push_back(&it->second);
    *file = fileHandle_t(openFiles.size());
    return int(it->second.size());
}
int BenchRead(void *buffer, int length, fileHandle_t file) {
    // Copying starts at the beginning of the text on every call, as no read position is kept, so a
    // file has to be taken in one read. Handle 0 makes at() throw.
    const std::string *text = openFiles.at(size_t(file - 1));
    memcpy(buffer, text->data(), std::min(size_t(length), text->size()));
    return length;
}
void BenchClose(fileHandle_t) {}

void InstallImports() {
    // The record is static because its address is handed to the library and has to outlive this
    // function.
    static const botlibImports_t imports =
        BotImport_ScriptRecord(BenchPrint, BenchGetMemory, BenchFreeMemory, BenchOpen, BenchRead, BenchClose);
    BotImport_Set(&imports);
}

void BM_LexerPass(benchmark::State &state) {
    InstallImports();
    const std::string &text = Scripts().joined;
    size_t tokens = 0;
    for (auto _ : state) {
        // The script is opened and closed inside the timed loop, since a pass reads it to its end;
        // setup is therefore part of the measured time.
        lexScript_t *script = Script_OpenMemory(text.data(), int(text.size()), "bench");
        scriptToken_t token;
        while (Script_NextToken(script, &token)) {
            ++tokens;
        }
        Script_Close(script);
    }
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LexerPass)->Unit(benchmark::kMillisecond);

void BM_PrecompilerPass(benchmark::State &state) {
    InstallImports();
    Script_SetBaseFolder("");
    size_t tokens = 0;
    for (auto _ : state) {
        // BenchClose does nothing, so the list would grow with every pass. It is emptied here,
        // while no source is open, because clearing it makes earlier handles invalid.
        openFiles.clear();
        precompSource_t *source = Precomp_OpenSourceFile("main.c");
        scriptToken_t token;
        while (Precomp_NextToken(source, &token)) {
            ++tokens;
        }
        Precomp_CloseSource(source);
    }
    // These tokens are counted after macros and conditions are worked out, so their number differs
    // from the baseline's; compare time or bytes per second.
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Scripts().joined.size()));
}
BENCHMARK(BM_PrecompilerPass)->Unit(benchmark::kMillisecond);

bool IsNameChar(char c) {
    // Plain range checks avoid the locale and the trouble isalnum has with negative char values.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The baseline: blanks and comments skipped, names, numbers, quoted strings
// and single punctuation characters copied into a token buffer.
size_t HandTokenizerPass(const std::string &text) {
    char token[1024];
    const char *p = text.c_str();
    size_t tokens = 0;
    for (;;) {
        // The cast keeps bytes from 128 up from counting as blanks where char is signed.
        while (*p && static_cast<unsigned char>(*p) <= ' ') {
            ++p;
        }
        if (!*p) {
            break;
        }
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') {
                ++p;
            }
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) {
                ++p;
            }
            // An unclosed comment ends at the terminating zero, which must not be stepped over.
            p += *p ? 2 : 0;
            continue;
        }
        size_t n = 0;
        if (*p == '"') {
            token[n++] = *p++;
            // Two bytes stay free, for the closing quote and the final zero. A backslash is not
            // treated specially, and the generated strings contain none.
            while (*p && *p != '"' && n < sizeof token - 2) {
                token[n++] = *p++;
            }
            if (*p == '"') {
                token[n++] = *p++;
            }
        } else if (IsNameChar(*p) || *p == '.') {
            // Digits and dots count as name characters, so 153.5 is one token, while DAMAGE(1)
            // gives four. A longer run is split at 1023 characters.
            while ((IsNameChar(*p) || *p == '.') && n < sizeof token - 1) {
                token[n++] = *p++;
            }
        } else {
            token[n++] = *p++;
        }
        token[n] = '\0';
        // This makes the compiler really fill the buffer, so the baseline pays for copying its
        // tokens.
        benchmark::DoNotOptimize(token);
        ++tokens;
    }
    return tokens;
}

void BM_HandTokenizerBaseline(benchmark::State &state) {
    const std::string &text = Scripts().joined;
    size_t tokens = 0;
    for (auto _ : state) {
        tokens += HandTokenizerPass(text);
    }
    state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Scripts().joined.size()));
}
BENCHMARK(BM_HandTokenizerBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

// These names carry no suffix, because the benchmarks keep the default CPU time and setting the
// unit does not alter a name.
int main(int argc, char **argv) {
    return BenchMainWithRatios(argc, argv, {{"BM_LexerPass", "BM_HandTokenizerBaseline"},
                                            {"BM_PrecompilerPass", "BM_HandTokenizerBaseline"}});
}
