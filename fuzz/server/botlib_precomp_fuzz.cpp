// Feeds arbitrary bytes to the script precompiler. The input is cut at each
// "\n%%\n" into files: the first is the main source, the others are "1.h",
// "2.h" ... for its includes, and the last one is also loaded as a global
// defines file first. Beyond "no crash, no leak, no overflow" it checks that
// every token fits MAX_TOKEN, that reading ends within a bounded number of
// reads, and that every token copy and block is freed when the sources close
// and the global defines are removed.
#include "fuzz/server/botlib_fuzz_imports.h"
#include "server/botlib/precomp.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr int MAX_READS = 4000;

void CheckToken(const scriptToken_t &token) {
    if (strnlen(token.text, MAX_TOKEN) >= size_t(MAX_TOKEN)) {
        botlibFuzz::Fail("token text without terminator");
    }
}

void ReadSource(precompSource_t *source) {
    scriptToken_t token;
    int failures = 0;
    for (int reads = 0; reads < MAX_READS && failures < 3; ++reads) {
        if (Precomp_NextToken(source, &token)) {
            CheckToken(token);
            failures = 0;
        } else {
            ++failures;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    botlibFuzz::Install();
    const std::string input(reinterpret_cast<const char *>(data), size);
    botlibFuzz::files.clear();
    botlibFuzz::handles.clear();
    size_t start = 0;
    for (int index = 0; start <= input.size(); ++index) {
        size_t end = input.find("\n%%\n", start);
        if (end == std::string::npos) {
            end = input.size();
        }
        botlibFuzz::files.push_back({index ? std::to_string(index) + ".h" : "main.c",
                                     input.substr(start, end - start)});
        start = end + 4;
    }

    if (botlibFuzz::files.size() > 1) {
        Precomp_LoadGlobalDefines(botlibFuzz::files.back().first.c_str());
    }
    // Through a handle, as the modules read.
    const int handle = Precomp_OpenSourceHandle("main.c");
    if (handle) {
        moduleToken_t token;
        char name[PRECOMP_SOURCE_NAME_SIZE];
        int line;
        for (int reads = 0; reads < MAX_READS && Precomp_ReadTokenFromHandle(handle, &token); ++reads) {
            if (strnlen(token.text, MAX_TOKEN) >= size_t(MAX_TOKEN)) {
                botlibFuzz::Fail("module token without terminator");
            }
            Precomp_SourceFileAndLine(handle, name, &line);
        }
        Precomp_CloseSourceHandle(handle);
    }
    // From memory, going on past failed reads.
    const std::string &main = botlibFuzz::files.front().second;
    precompSource_t *source = Precomp_OpenSourceMemory(main.data(), int(main.size()), "main.c");
    ReadSource(source);
    Precomp_CloseSource(source);

    Precomp_RemoveAllGlobalDefines();
    if (Precomp_LiveTokenCount() != 0 || botlibFuzz::liveBlocks != 0) {
        botlibFuzz::Fail("token copies or blocks left after closing");
    }
    return 0;
}
