// Feeds arbitrary bytes to the script lexer, as a memory script with flags
// from the first byte and as a file script. Beyond "no crash, no
// leak, no overflow" it checks that every token fits MAX_TOKEN, that the
// position never passes the end, that reading always ends, and that the
// requirements answer on any input.
#include "fuzz/server/botlib_fuzz_imports.h"
#include "server/botlib/script_lexer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void CheckToken(const lexScript_t *script, const scriptToken_t &token) {
    const size_t length = strnlen(token.text, MAX_TOKEN);
    if (length >= size_t(MAX_TOKEN)) {
        botlibFuzz::Fail("token text without terminator");
    }
    if ((token.type == TT_NAME && size_t(token.subtype) != length) ||
        ((token.type == TT_STRING || token.type == TT_LITERAL) &&
         (token.subtype < int(length) || token.subtype >= MAX_TOKEN))) {
        botlibFuzz::Fail("subtype does not match the text");
    }
    if (token.type < TT_STRING || token.type > TT_PUNCTUATION) {
        botlibFuzz::Fail("token without a type");
    }
    if (script->scriptPos > script->endPos || script->scriptPos < script->buffer) {
        botlibFuzz::Fail("position outside the buffer");
    }
}

void ReadAll(lexScript_t *script, size_t size) {
    scriptToken_t token;
    size_t reads = 0;
    int failures = 0;
    // A failed read may stop on the same place; a few in a row end the text.
    while (failures < 3) {
        if (++reads > size + 8) {
            botlibFuzz::Fail("reading does not end");
        }
        if (Script_NextToken(script, &token)) {
            CheckToken(script, token);
            failures = 0;
        } else {
            ++failures;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    botlibFuzz::Install();
    if (size < 1) {
        return 0;
    }
    const int flags = data[0] & 0xf;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const int length = int(size - 1);

    lexScript_t *script = Script_OpenMemory(text, length, "fuzz");
    Script_SetFlags(script, flags);
    ReadAll(script, size);
    Script_Close(script);

    // The requirements over the same text, one kind per byte of the input.
    script = Script_OpenMemory(text, length, "fuzz");
    scriptToken_t token;
    for (size_t i = 0; i < size && !Script_AtEnd(script); ++i) {
        const int type = 1 + data[i] % 5;
        const int subtype = type == TT_NUMBER ? (data[i] << 3) & 0x7f08 : data[i] % 60 - 3;
        if (!Script_RequireTokenType(script, type, subtype, &token) && !Script_NextToken(script, &token)) {
            break;
        }
    }
    Script_Close(script);

    // The same bytes as a file, read as they are to their terminator.
    botlibFuzz::files = {{"fuzz.txt", std::string(text, size_t(length))}};
    botlibFuzz::handles.clear();
    script = Script_OpenFile("fuzz.txt");
    if (!script) {
        botlibFuzz::Fail("file script did not open");
    }
    if (script->length != length || script->buffer[script->length] != '\0') {
        botlibFuzz::Fail("the file script is not the file's text");
    }
    ReadAll(script, size);
    char copy[64];
    snprintf(copy, sizeof(copy), "%s", script->lastToken.text);
    Script_StripDoubleQuotes(copy);
    Script_StripSingleQuotes(copy);
    Script_Close(script);

    if (botlibFuzz::liveBlocks != 0) {
        botlibFuzz::Fail("blocks left after closing");
    }
    return 0;
}
