// Bit messages: the buffer every network and demo message is built and read in,
// and the delta coding of entity states, player states and user commands.
#pragma once

#include "net/net_types.h"
#include "core/shared.h"

constexpr int MAX_MSGLEN = 49152;  // the largest network message

// One message over a caller-owned byte buffer. Bit mode packs 1..32-bit values
// and Huffman-codes their whole bytes with the shared primed code; raw mode
// stores 8, 16 and 32-bit values as plain little-endian bytes.
struct bitMessage_t {
    int32_t overflowAllowed;  // set by writers that expect to overflow; read by nothing here
    int32_t hasOverflowed;    // a write found too little room; cleared only by set-up and reset
    int32_t rawBytes;         // 1 raw mode, 0 bit mode
    uint8_t *buffer;
    int32_t capacity;         // bytes in buffer
    int32_t length;           // bytes written; in bit mode (bitPos >> 3) + 1 after a write
    int32_t readPos;          // bytes read; in bit mode (bitPos >> 3) + 1 after a read
    int32_t bitPos;           // bit cursor, bit 0 of a byte first
};

// [SECTION] Set-up

// Builds the shared coder when needed, clears the record, bit mode.
void MSG_InitBuffer(bitMessage_t *msg, uint8_t *buffer, int32_t capacity);
// As MSG_InitBuffer, then raw mode.
void MSG_InitBufferOOB(bitMessage_t *msg, uint8_t *buffer, int32_t capacity);
// Builds the shared primed coder (once per process; later calls do nothing).
void MSG_BuildHuffmanTables();
// Writes again from the start: length, hasOverflowed and bitPos to 0, mode kept.
void MSG_ResetBuffer(bitMessage_t *msg);
// Switches to bit mode; the cursors stay, so bits continue at the next unread byte.
void MSG_UseBitStream(bitMessage_t *msg);
// Reads from the start in bit mode.
void MSG_StartReading(bitMessage_t *msg);
// Reads from the start in raw mode.
void MSG_StartReadingOOB(bitMessage_t *msg);

// [SECTION] Primitives

// Stores the low |bits| bits of value (bits 1..32, or -1..-31 for a signed
// field). Too little room sets hasOverflowed and stores nothing; a bad width
// is a drop error.
void MSG_WriteBits(bitMessage_t *msg, int32_t value, int32_t bits);
// Reads |bits| bits; a negative width sign-extends. Bits past the message's
// length read as 0 and the cursor still advances, so readPos > length shows it.
int32_t MSG_ReadBitValue(bitMessage_t *msg, int32_t bits);

// [SECTION] Typed writers

void MSG_WriteInt8(bitMessage_t *msg, int32_t value);
void MSG_WriteUInt8(bitMessage_t *msg, int32_t value);
void MSG_WriteInt16(bitMessage_t *msg, int32_t value);
void MSG_WriteInt32(bitMessage_t *msg, int32_t value);
void MSG_WriteFloatBits(bitMessage_t *msg, float value);
void MSG_WriteBlock(bitMessage_t *msg, const void *data, int32_t count);
// Text and its 0 byte, bytes of 128 and above sent as '.'; null sends an empty
// string; 1024 characters or more print a warning and send an empty string.
void MSG_WriteString(bitMessage_t *msg, const char *text);
// As MSG_WriteString with the limit 8192.
void MSG_WriteLongString(bitMessage_t *msg, const char *text);
// degrees x 256/360, truncated toward zero, low 8 bits.
void MSG_WriteAngle8(bitMessage_t *msg, float degrees);
// degrees x 65536/360, truncated toward zero, low 16 bits.
void MSG_WriteAngleShort(bitMessage_t *msg, float degrees);

// [SECTION] Typed readers: past the end they return -1 (-1.0 for floats)

int32_t MSG_ReadInt8(bitMessage_t *msg);
int32_t MSG_ReadUInt8(bitMessage_t *msg);
int32_t MSG_ReadInt16(bitMessage_t *msg);
int32_t MSG_ReadInt32(bitMessage_t *msg);
float MSG_ReadFloatBits(bitMessage_t *msg);
float MSG_ReadAngleShort(bitMessage_t *msg);
// count bytes into destination; bytes past the end read as 255.
void MSG_ReadBlock(bitMessage_t *msg, void *destination, int32_t count);
// Up to a 0 byte or the end: '%' and bytes above 127 become '.'; at most 1023
// characters (a 1024th byte is read and dropped). Static buffer, valid until the next call.
char *MSG_ReadText(bitMessage_t *msg);
// A text as MSG_ReadText hands it to the far end after MSG_WriteString: '%'
// and bytes above 127 as '.', cut to size - 1 characters.
void MSG_TextAsRead(const char *text, char *out, int size);
// Up to a 0 byte or the end, '%' becomes '.'; at most 8191 characters (an
// 8192nd byte is read and dropped). Static buffer.
char *MSG_ReadLongText(bitMessage_t *msg);
// As MSG_ReadLongText, also ending at a newline (consumed, not kept); at most
// 1023 characters (a 1024th byte is read and dropped). Static buffer.
char *MSG_ReadTextLine(bitMessage_t *msg);

// [SECTION] One-field deltas: a changed bit, then the new value when it changed

void MSG_WriteDeltaValue(bitMessage_t *msg, int32_t oldValue, int32_t newValue, int32_t bits);
int32_t MSG_ReadDeltaValue(bitMessage_t *msg, int32_t oldValue, int32_t bits);
void MSG_WriteDeltaFloatValue(bitMessage_t *msg, float oldValue, float newValue);
float MSG_ReadDeltaFloatValue(bitMessage_t *msg, float oldValue);
void MSG_WriteKeyedDelta(bitMessage_t *msg, int32_t key, int32_t oldValue, int32_t newValue, int32_t bits);
int32_t MSG_ReadKeyedDelta(bitMessage_t *msg, int32_t key, int32_t oldValue, int32_t bits);
void MSG_WriteKeyedDeltaFloat(bitMessage_t *msg, int32_t key, float oldValue, float newValue);
float MSG_ReadKeyedDeltaFloat(bitMessage_t *msg, int32_t key, float oldValue);

// [SECTION] Record deltas (core/msg_delta.cpp)

constexpr int ENTITY_FIELD_COUNT = 53;
constexpr int PLAYER_FIELD_COUNT = 63;

// The delta from `from` to `to`; `to` absent writes the removal of `from`; with
// force 0 an unchanged entity writes nothing. An absent `from` stands for an
// all-zero state. A `to` number outside 0..1023 is fatal.
void MSG_WriteDeltaEntity(bitMessage_t *msg, const netEntityState_t *from, const netEntityState_t *to,
                          int force);
// Applies one entity delta (its 10-bit number already read) to `from` into `to`.
// A bad number or field count is a drop error.
void MSG_ParseDeltaEntity(bitMessage_t *msg, const netEntityState_t *from, netEntityState_t *to,
                          int32_t number);
// The delta from `from` (absent: all zero) to `to`.
void MSG_WritePlayerStateDelta(bitMessage_t *msg, const netPlayerState_t *from, const netPlayerState_t *to);
// Applies a player-state delta to `from` (absent: all zero) into `to`; words
// that never travel keep from's values. A bad field count is a drop error.
void MSG_ParsePlayerStateDelta(bitMessage_t *msg, const netPlayerState_t *from, netPlayerState_t *to);
// User commands keyed with key XOR the command's time; writer and reader need the same key.
void MSG_WriteUserCommandKeyed(bitMessage_t *msg, int32_t key, const userCommand_t *from,
                               const userCommand_t *to);
void MSG_ReadUserCommandKeyed(bitMessage_t *msg, int32_t key, const userCommand_t *from, userCommand_t *to);
// The same coding without key and without the "only the time changed" bit.
void MSG_WriteUserCommand(bitMessage_t *msg, const userCommand_t *from, const userCommand_t *to);
void MSG_ReadUserCommand(bitMessage_t *msg, const userCommand_t *from, userCommand_t *to);
// "changeVectors": prints "%d used %d\n" for every change counter that is not 0.
void MSG_ReportChangeVectors();

// One row of a net field table: trace name, byte offset in the record, and
// bits (> 0 unsigned, < 0 signed, 0 a float).
struct netField_t {
    const char *name;
    int32_t offset;
    int32_t bits;
};
// The coding-order tables: ENTITY_FIELD_COUNT and PLAYER_FIELD_COUNT rows.
extern const netField_t entityStateFields[ENTITY_FIELD_COUNT];
extern const netField_t playerStateFields[PLAYER_FIELD_COUNT];
