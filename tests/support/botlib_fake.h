// A bot-library import record over in-memory files, with the prints and the
// memory blocks it hands out recorded, for the lexer and precompiler tests.
#pragma once

#include "server/botlib/botlib_imports.h"
#include "server/botlib/precomp.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// The state behind the fake imports (one test at a time).
struct botlibFakeState_t {
    std::map<std::string, std::string> files;  // by name, '\' read as '/'
    std::vector<std::string> opened;           // paths asked for, as given
    std::string printed;                       // every print, with "<type>|" before it
    int liveBlocks = 0;
};
extern botlibFakeState_t botlibFake;
extern const botlibImports_t botlibFakeImports;

class BotlibTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    void file(const std::string &name, const std::string &text) { botlibFake.files[name] = text; }
    // Everything printed since the last call; empties it.
    std::string takePrinted();
    // The token texts a source gives, joined by blanks; reading goes on past
    // failed reads (each counted in *failures) until three reads in a row fail.
    std::string readAll(precompSource_t *source, int *failures = nullptr);
    // readAll over a memory source of the text, closed afterwards.
    std::string precompile(const std::string &text, int *failures = nullptr);

private:
    botlibImports_t saved_{};
};
