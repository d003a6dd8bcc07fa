// The tokenizer, the script compactor and the info strings on arbitrary text.
// Invariants: the cursor never passes the terminator, results stay within
// their buffers, and a set that succeeds reads back.
#include "core/print.h"
#include "core/str.h"

#include <cstring>
#include <string>
#include <vector>

static void Fuzz_DiscardPrint(const char *) {}

static void Fuzz_Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

static void Fuzz_Tokens(const std::string &text) {
    const char *p = text.c_str();
    const char *end = p + text.size();
    // Alternating the line-break flag guarantees progress on every second call.
    for (int i = 0; p && i < 200000; ++i) {
        const char *token = Util_ParseTokenEx(&p, (i & 1) != 0);
        Fuzz_Check(strlen(token) < size_t(MAX_TOKEN_CHARS));
        Fuzz_Check(!p || (p >= text.c_str() && p <= end));
    }
    p = text.c_str();
    Util_ParseSkipBlock(&p);
    Fuzz_Check(!p || p <= end);
    p = text.c_str();
    Util_ParseSkipLine(&p);
    Fuzz_Check(p <= end);

    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    const size_t before = strlen(buf.data());
    const int length = Util_CompactText(buf.data());
    Fuzz_Check(length >= 0 && size_t(length) == strlen(buf.data()) && size_t(length) <= before);
}

static void Fuzz_Info(const std::string &text) {
    try {
        Info_ValueForKey(text.c_str(), "name");
    } catch (const comThrownError_t &) {
    }
    const char *p = text.c_str();
    for (int i = 0; p && *p && i < 10000; ++i) {
        char key[MAX_INFO_STRING];
        char value[MAX_INFO_STRING];
        Info_NextKeyValue(&p, key, value);
        if (!key[0]) {
            break;
        }
    }

    // The input as "start text \n key \n value".
    const size_t a = text.find('\n');
    const size_t b = a == std::string::npos ? std::string::npos : text.find('\n', a + 1);
    if (b == std::string::npos) {
        return;
    }
    const std::string start = text.substr(0, a);
    const std::string key = text.substr(a + 1, b - a - 1);
    const std::string value = text.substr(b + 1);
    auto clean = [](const std::string &s) { return s.find_first_of("\\;\"") == std::string::npos; };
    for (bool big : {false, true}) {
        const size_t size = big ? BIG_INFO_STRING : MAX_INFO_STRING;
        std::vector<char> info(size, '\0');
        Util_strncpyz(info.data(), start.c_str(), int(size));
        std::vector<char> removed = info;
        try {
            if (big) {
                Info_RemoveKey_Big(removed.data(), key.c_str());
                Info_SetValueForKeyLong(info.data(), key.c_str(), value.c_str());
            } else {
                Info_RemoveKey(removed.data(), key.c_str());
                Info_SetValueForKey(info.data(), key.c_str(), value.c_str());
            }
        } catch (const comThrownError_t &) {
            continue;  // cannot happen: the start text was cut to fit
        }
        Fuzz_Check(strlen(info.data()) < size);
        if (!clean(key) || !clean(value) || key.empty()) {
            continue;  // refused: nothing is checked beyond the bound
        }
        const bool fits = !value.empty() && 2 + key.size() + value.size() + strlen(removed.data()) <= size - 1;
        if (!fits) {
            Fuzz_Check(strcmp(info.data(), removed.data()) == 0);  // the key stays removed
        } else if (!big && (start.empty() || start[0] == '\\')) {
            // A normal set puts the pair in front, so it is the first match
            // (a text without its leading '\\' would run into the new value).
            Fuzz_Check(value == Info_ValueForKey(info.data(), key.c_str()));
        } else {
            Fuzz_Check(strlen(info.data()) == strlen(removed.data()) + 2 + key.size() + value.size());
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) {
        return 0;
    }
    static char printBuffer[4096];
    Com_StartPrintCapture(printBuffer, sizeof(printBuffer), Fuzz_DiscardPrint);
    const std::string text(reinterpret_cast<const char *>(data), size);
    Fuzz_Tokens(text.c_str());  // up to the first zero byte, as C text
    Fuzz_Info(text.c_str());
    Com_StopPrintCapture();
    return 0;
}
