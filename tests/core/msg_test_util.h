// Helpers for the bit-message tests: a print capture and a builder of the
// exact bit stream a coding is expected to produce.
#pragma once

#include "core/common.h"
#include "core/msg.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Collects everything printed while it lives.
class MsgPrintCapture {
public:
    MsgPrintCapture() {
        Text().clear();
        Com_StartPrintCapture(buffer_, sizeof(buffer_), &MsgPrintCapture::Flush);
    }
    ~MsgPrintCapture() { Com_StopPrintCapture(); }
    const std::string &text() const { return Text(); }

private:
    static std::string &Text() {
        static std::string text;
        return text;
    }
    static void Flush(const char *text) { Text() += text; }
    char buffer_[8192];
};

// A bit-mode message over its own buffer.
struct TestMessage {
    explicit TestMessage(int capacity = MAX_MSGLEN) : bytes(size_t(capacity), 0) {
        MSG_InitBuffer(&msg, bytes.data(), capacity);
    }
    TestMessage(const TestMessage &) = delete;
    TestMessage(TestMessage &&) = default;  // the vector keeps its storage, so msg.buffer stays valid
    // Reads back what was written.
    void Rewind() { MSG_StartReading(&msg); }
    std::vector<uint8_t> Written() const {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + msg.length);
    }
    std::vector<uint8_t> bytes;
    bitMessage_t msg;
};

// The stream a list of (value, bits) primitive writes produces.
inline TestMessage ExpectedStream(const std::vector<std::pair<int32_t, int32_t>> &writes) {
    TestMessage expected;
    for (const auto &w : writes) {
        MSG_WriteBits(&expected.msg, w.first, w.second);
    }
    return expected;
}
