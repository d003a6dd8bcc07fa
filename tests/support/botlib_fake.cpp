// The fake import record behind the bot-library tests (botlib_fake.h).
#include "tests/support/botlib_fake.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The fakes are plain functions without a context argument, so what they record has to live in a
// global.
botlibFakeState_t botlibFake;

namespace {

std::vector<std::string> fakeHandles;  // open handle n reads fakeHandles[n - 1]
// Read position of each handle, at the same index as its text; both vectors grow together in
// FakeOpen.
std::vector<size_t> fakeOffsets;

// Only the looked-up path is converted: "a\b.h" finds "a/b.h", but a file registered with a
// backslash in its name is not found.
std::string FakeKey(const char *path) {
    std::string key = path;
    for (char &c : key) {
        if (c == '\\') {
            c = '/';
        }
    }
    return key;
}

void FakePrint(int type, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    botlibFake.printed += std::to_string(type) + "|" + text;
}

// Blocks come zero-filled, and each one counts as live until it is freed.
void *FakeGetMemory(int size) {
    ++botlibFake.liveBlocks;
    return calloc(1, size_t(size));
}

void FakeFreeMemory(void *block) {
    if (block) {
        --botlibFake.liveBlocks;
        free(block);
    }
}

int FakeOpen(const char *path, fileHandle_t *file, int mode) {
    // Recorded before the lookup, so failed opens are listed too.
    botlibFake.opened.push_back(path);
    *file = 0;
    auto it = botlibFake.files.find(FakeKey(path));
    if (mode != 0 || it == botlibFake.files.end()) {
        return -1;
    }
    // The handle gets its own copy of the text, so changing the file later does not affect reads
    // already under way.
    fakeHandles.push_back(it->second);
    fakeOffsets.push_back(0);
    *file = fileHandle_t(fakeHandles.size());
    return int(it->second.size());
}

// Reads come up short at the end: 5 bytes asked for 4 at a time give 4, 1, then 0. A handle that
// was not opened makes at() throw.
int FakeRead(void *buffer, int length, fileHandle_t file) {
    const std::string &text = fakeHandles.at(size_t(file - 1));
    size_t &offset = fakeOffsets.at(size_t(file - 1));
    const size_t n = std::min(size_t(length), text.size() - offset);
    memcpy(buffer, text.data() + offset, n);
    offset += n;
    return int(n);
}

// Nothing to release: texts stay until the next SetUp, and handle numbers are not reused within a
// test.
void FakeClose(fileHandle_t) {}

}  // namespace

// The slots the lexer and precompiler do not use keep the default record's.
const botlibImports_t botlibFakeImports =
    BotImport_ScriptRecord(FakePrint, FakeGetMemory, FakeFreeMemory, FakeOpen, FakeRead, FakeClose);

void BotlibTest::SetUp() {
    // Must come before BotImport_Set, or the record to put back would be lost.
    saved_ = botimport;
    botlibFake = botlibFakeState_t();
    fakeHandles.clear();
    fakeOffsets.clear();
    BotImport_Set(&botlibFakeImports);
    Script_SetBaseFolder("");
}

void BotlibTest::TearDown() {
    // Handles and global defines are dropped before the two checks, so only blocks and tokens that
    // a test itself left behind are reported.
    for (int handle = 1; handle < MAX_SOURCE_HANDLES; ++handle) {
        Precomp_CloseSourceHandle(handle);
    }
    Precomp_RemoveAllGlobalDefines();
    EXPECT_EQ(botlibFake.liveBlocks, 0) << "blocks of the bot-library allocator left";
    EXPECT_EQ(Precomp_LiveTokenCount(), 0);
    BotImport_Set(&saved_);  // the server's record, when its tests share the process
}

std::string BotlibTest::takePrinted() {
    std::string text;
    text.swap(botlibFake.printed);
    return text;
}

std::string BotlibTest::readAll(precompSource_t *source, int *failures) {
    std::string out;
    int failed = 0;
    int inRow = 0;
    scriptToken_t token;
    // The cap of 10000 reads ends the loop even for a source that keeps giving tokens.
    for (int reads = 0; inRow < 3 && reads < 10000; ++reads) {
        if (Precomp_NextToken(source, &token)) {
            inRow = 0;
            if (!out.empty()) {
                out += ' ';
            }
            out += token.text;
        } else {
            ++failed;
            ++inRow;
        }
    }
    // A token, a failure, a token and then three failures count 4, which is reported as 1.
    if (failures) {
        *failures = failed - 3;  // the three at the end
    }
    return out;
}

std::string BotlibTest::precompile(const std::string &text, int *failures) {
    precompSource_t *source = Precomp_OpenSourceMemory(text.data(), int(text.size()), "test.c");
    EXPECT_NE(source, nullptr);
    std::string out = readAll(source, failures);
    Precomp_CloseSource(source);
    return out;
}
