// Message reading and Huffman decompression on arbitrary bytes. The first
// byte picks the road; the rest is the message, in a heap buffer of exactly
// its size so that any read past it is caught. Drop errors are an accepted
// outcome; a compressed message that does not decompress to its input is a
// fault.
#include "core/cmd.h"
#include "core/common_local.h"
#include "core/cvar.h"
#include "net/msg.h"
#include "core/print.h"
#include "core/zone.h"
#include "net/huffman.h"
#include "tests/support/service_start.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The error text goes into a cvar, so the console layer must be up.
void StartServices() {
    Services_StartCore();
}

void ReadSnapshotLike(bitMessage_t *msg) {
    static netPlayerState_t previousPlayer;
    static netEntityState_t previousEntities[MAX_GENTITIES];
    netPlayerState_t player;
    MSG_ParsePlayerStateDelta(msg, &previousPlayer, &player);
    for (int i = 0; i < MAX_GENTITIES; ++i) {
        const int number = MSG_ReadBitValue(msg, GENTITYNUM_BITS);
        if (number == ENTITYNUM_NONE || msg->readPos > msg->length) {
            break;
        }
        netEntityState_t entity;
        MSG_ParseDeltaEntity(msg, &previousEntities[number], &entity, number);
        previousEntities[number] = entity;
    }
    previousPlayer = player;
}

void ReadUserCommands(bitMessage_t *msg) {
    const int key = MSG_ReadInt32(msg);
    const int count = MSG_ReadUInt8(msg);
    userCommand_t previous = {};
    for (int i = 0; i < count && i < 32; ++i) {
        userCommand_t cmd;
        MSG_ReadUserCommandKeyed(msg, key, &previous, &cmd);
        previous = cmd;
    }
    MSG_ReadUserCommand(msg, &previous, &previous);
}

void ReadTypedValues(bitMessage_t *msg) {
    // A connectionless packet: raw header and texts, then the bit stream.
    MSG_ReadInt32(msg);
    MSG_ReadText(msg);
    MSG_ReadTextLine(msg);
    MSG_ReadLongText(msg);
    uint8_t block[64];
    MSG_ReadBlock(msg, block, int(sizeof(block)));
    MSG_UseBitStream(msg);
    for (int i = 0; i < 256 && msg->readPos <= msg->length; ++i) {
        const int width = 1 + (i * 7) % 32;
        MSG_ReadBitValue(msg, (i & 1) && width < 32 ? -width : width);
        MSG_ReadDeltaFloatValue(msg, 1.0f);
        MSG_ReadKeyedDelta(msg, i, 0, width);
    }
    MSG_ReadText(msg);
    MSG_ReadAngleShort(msg);
}

void CheckRoundTrip(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes(size * 2 + 16);
    memcpy(bytes.data(), data, size);
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, bytes.data(), int(bytes.size()));
    msg.length = int(size);
    Huffman_CompressMessage(&msg, 0);
    if (msg.hasOverflowed) {
        return;
    }
    Huffman_DecompressMessage(&msg, 0);
    if (msg.length != int(size) || memcmp(bytes.data(), data, size) != 0) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > MAX_MSGLEN) {
        return 0;
    }
    StartServices();
    // Each input is a fresh start: drop errors of earlier inputs must not
    // add up to the storm that turns an error fatal.
    Com_ResetErrorState();
    const int road = data[0] & 3;
    std::vector<uint8_t> bytes(data + 1, data + size);
    bitMessage_t msg;
    MSG_InitBuffer(&msg, bytes.data(), int(bytes.size()));
    msg.length = int(bytes.size());
    try {
        switch (road) {
        case 0:
            ReadSnapshotLike(&msg);
            break;
        case 1:
            ReadUserCommands(&msg);
            break;
        case 2:
            msg.rawBytes = 1;
            ReadTypedValues(&msg);
            break;
        default:
            // In place, as the server expands a "connect" packet from byte 12.
            msg.rawBytes = 1;
            Huffman_DecompressMessage(&msg, bytes.size() > 12 ? 12 : 0);
            break;
        }
    } catch (const comThrownError_t &) {
        // A drop error is a refusal the callers handle.
    }
    CheckRoundTrip(data, size);
    return 0;
}
