// Helpers for the bit-message tests: a message over its own buffer and a
// builder of the exact bit stream a coding is expected to produce.
#pragma once

#include "core/common_local.h"
#include "net/msg.h"
#include "tests/support/console_capture.h"

#include <utility>
#include <vector>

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

// Call before each drop error a test provokes: errors raised close together
// otherwise count as a storm and the fifth turns fatal. The error text goes
// into a cvar, so the console layer must be up.
inline void MsgTest_ExpectDropError() {
    Console_StartOnce();
    Com_ResetErrorState();
}
