// Delta coding of entity states, player states and user commands over bit
// messages, through the net field tables.
//
// Deltas come from the network and from demo files. A field count read from
// the message above its table (53 entity rows, 63 player-state rows), or the
// past-the-end value -1, is a drop error: no row past a table is ever indexed.
// A truncated message never fails here; the past-the-end values flow into the
// record and the caller tests readPos afterwards.
//
// [SECTION] Field tables
// [SECTION] Field access and tracing
// [SECTION] Entity deltas
// [SECTION] Player-state deltas
// [SECTION] User commands
// [SECTION] Change counters
#include "core/cvar.h"
#include "net/msg.h"
#include "core/print.h"

#include <bit>
#include <cstddef>
#include <cstring>

// [SECTION] Field tables

// Rows are in coding order, which puts the fields that change most often
// first: the writer only walks up to the last changed row.
#define NETF(x) #x, int32_t(offsetof(netEntityState_t, x))
const netField_t entityStateFields[ENTITY_FIELD_COUNT] = {
    {NETF(pos.trTime), 32},       {NETF(pos.trBase[0]), 0},     {NETF(pos.trBase[1]), 0},
    {NETF(pos.trDelta[0]), 0},    {NETF(pos.trDelta[1]), 0},    {NETF(pos.trBase[2]), 0},
    {NETF(apos.trBase[1]), 0},    {NETF(pos.trDelta[2]), 0},    {NETF(apos.trBase[0]), 0},
    {NETF(event), 10},            {NETF(angles2[1]), 0},        {NETF(eType), 8},
    {NETF(torsoAnim), 12},        {NETF(torsoTimer), 12},       {NETF(eventParm), 0},
    {NETF(legsAnim), 12},         {NETF(groundEntityNum), 10},  {NETF(pos.trType), 8},
    {NETF(eFlags), 32},           {NETF(otherEntityNum), 10},   {NETF(weapon), 8},
    {NETF(clientNum), 8},         {NETF(angles[1]), 0},         {NETF(pos.trDuration), 32},
    {NETF(apos.trType), 8},       {NETF(origin[0]), 0},         {NETF(origin[1]), 0},
    {NETF(origin[2]), 0},         {NETF(solid), 24},            {NETF(gametypeitems), 8},
    {NETF(modelindex), 8},        {NETF(otherEntityNum2), 10},  {NETF(loopSound), 8},
    {NETF(generic1), 8},          {NETF(mSoundSet), 6},         {NETF(origin2[2]), 0},
    {NETF(origin2[0]), 0},        {NETF(origin2[1]), 0},        {NETF(modelindex2), 8},
    {NETF(angles[0]), 0},         {NETF(time), 32},             {NETF(apos.trTime), 32},
    {NETF(apos.trDuration), 32},  {NETF(apos.trBase[2]), 0},    {NETF(apos.trDelta[0]), 0},
    {NETF(apos.trDelta[1]), 0},   {NETF(apos.trDelta[2]), 0},   {NETF(time2), 32},
    {NETF(angles[2]), 0},         {NETF(angles2[0]), 0},        {NETF(angles2[2]), 0},
    {NETF(frame), 16},            {NETF(leanOffset), 6},
};
#undef NETF

#define PSF(x) #x, int32_t(offsetof(netPlayerState_t, x))
const netField_t playerStateFields[PLAYER_FIELD_COUNT] = {
    {PSF(commandTime), 32},         {PSF(origin[0]), 0},             {PSF(origin[1]), 0},
    {PSF(bobCycle), 8},             {PSF(velocity[0]), 0},           {PSF(velocity[1]), 0},
    {PSF(viewangles[1]), 0},        {PSF(viewangles[0]), 0},         {PSF(weaponTime), -16},
    {PSF(weaponAnimTime), -16},     {PSF(weaponFireBurstCount), 3},  {PSF(weaponAnimId), -16},
    {PSF(weaponAnimIdChoice), -16}, {PSF(weaponCallbackTime), 16},   {PSF(weaponCallbackStep), -8},
    {PSF(origin[2]), 0},            {PSF(velocity[2]), 0},           {PSF(pm_time), -16},
    {PSF(eventSequence), 16},       {PSF(torsoAnim), 12},            {PSF(movementDir), 4},
    {PSF(events[0]), 10},           {PSF(events[1]), 10},            {PSF(events[2]), 10},
    {PSF(events[3]), 10},           {PSF(legsAnim), 12},             {PSF(pm_flags), 32},
    {PSF(pm_debounce), 16},         {PSF(groundEntityNum), 10},      {PSF(weaponstate), 4},
    {PSF(eFlags), 32},              {PSF(externalEvent), 10},        {PSF(gravity), 16},
    {PSF(speed), 16},               {PSF(delta_angles[1]), 16},      {PSF(externalEventParm), 8},
    {PSF(viewheight), -8},          {PSF(damageEvent), 8},           {PSF(damageYaw), 8},
    {PSF(damagePitch), 8},          {PSF(damageCount), 8},           {PSF(inaccuracy), 32},
    {PSF(inaccuracyTime), 16},      {PSF(kickPitch), 18},            {PSF(generic1), 8},
    {PSF(pm_type), 8},              {PSF(delta_angles[0]), 16},      {PSF(delta_angles[2]), 16},
    {PSF(torsoTimer), 12},          {PSF(eventParms[0]), 32},        {PSF(eventParms[1]), 32},
    {PSF(eventParms[2]), 32},       {PSF(eventParms[3]), 32},        {PSF(clientNum), 8},
    {PSF(weapon), 5},               {PSF(viewangles[2]), 0},         {PSF(loopSound), 16},
    {PSF(zoomTime), 32},            {PSF(zoomFov), 6},               {PSF(ladder), 6},
    {PSF(leanTime), 16},            {PSF(grenadeTimer), 13},         {PSF(respawnTimer), 32},
};
#undef PSF

// How an array element is read back: the typed readers give -1 past the end.
enum arrayReader_t { ARRAY_INT32, ARRAY_INT16, ARRAY_UINT8, ARRAY_BITS4 };

struct playerStateArray_t {
    const char *label;
    int32_t offset;
    int32_t count;      // elements; also the change mask's width
    int32_t valueBits;
    arrayReader_t reader;
};

static const playerStateArray_t playerStateArrays[] = {
    {"PS_STATS", int32_t(offsetof(netPlayerState_t, stats)), MAX_STATS, 32, ARRAY_INT32},
    {"PS_PERSISTANT", int32_t(offsetof(netPlayerState_t, persistant)), MAX_PERSISTANT, 16, ARRAY_INT16},
    {"PS_AMMO", int32_t(offsetof(netPlayerState_t, ammo)), MAX_AMMO, 16, ARRAY_INT16},
    {"PS_CLIP", int32_t(offsetof(netPlayerState_t, clip)), MAX_WEAPON_SLOTS, 8, ARRAY_UINT8},
    {"PS_ALTCLIP", int32_t(offsetof(netPlayerState_t, altclip)), MAX_WEAPON_SLOTS, 8, ARRAY_UINT8},
    {"PS_FIREMODE", int32_t(offsetof(netPlayerState_t, firemode)), MAX_WEAPON_SLOTS, 4, ARRAY_BITS4},
};

// [SECTION] Field access and tracing

// Fields are compared and copied as 32-bit patterns, floats included.
static uint32_t NetField_Get(const void *record, int32_t offset) {
    uint32_t word;
    memcpy(&word, static_cast<const uint8_t *>(record) + offset, sizeof(word));
    return word;
}

static void NetField_Set(void *record, int32_t offset, uint32_t word) {
    memcpy(static_cast<uint8_t *>(record) + offset, &word, sizeof(word));
}

// A float that is a whole number in -4096..4095 travels in 13 bits as value + 4096.
constexpr int FLOAT_INT_BITS = 13;
constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1);

static bool NetField_IsSmallWhole(float f, int32_t *whole) {
    if (!(f >= -float(FLOAT_INT_BIAS) && f <= float(FLOAT_INT_BIAS - 1))) {
        return false;  // also refuses NaN before the conversion below
    }
    const int32_t truncated = int32_t(f);
    if (float(truncated) != f) {
        return false;
    }
    *whole = truncated;
    return true;
}

// Writes a changed float's form: 0 and 13 bits for a small whole number, else 1 and 32 bits.
static void NetField_WriteFloat(bitMessage_t *msg, uint32_t word) {
    int32_t whole = 0;
    if (NetField_IsSmallWhole(std::bit_cast<float>(word), &whole)) {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, whole + FLOAT_INT_BIAS, FLOAT_INT_BITS);
    } else {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, int32_t(word), 32);
    }
}

static uint32_t NetField_ReadFloat(bitMessage_t *msg, const char *name, bool trace) {
    if (MSG_ReadBitValue(msg, 1)) {
        const uint32_t word = uint32_t(MSG_ReadBitValue(msg, 32));
        if (trace) {
            Com_PrintMessage("%s:%f ", name, double(std::bit_cast<float>(word)));
        }
        return word;
    }
    const int32_t whole = MSG_ReadBitValue(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
    if (trace) {
        Com_PrintMessage("%s:%i ", name, whole);
    }
    return std::bit_cast<uint32_t>(float(whole));
}

// A changed row's value: a float in one of its two forms, or an integer in
// the row's bits (sign-extended for a signed row).
static uint32_t NetField_ReadValue(bitMessage_t *msg, const netField_t &field, bool trace) {
    if (field.bits == 0) {
        return NetField_ReadFloat(msg, field.name, trace);
    }
    const int32_t value = MSG_ReadBitValue(msg, field.bits);
    if (trace) {
        Com_PrintMessage("%s:%i ", field.name, value);
    }
    return uint32_t(value);
}

// The client's trace level; 0 where no client has registered it.
static int32_t MSG_ShowNetLevel() {
    const consoleVar_t *shownet = Cvar_Find("cl_shownet");
    return shownet ? shownet->integer : 0;
}

// Row number (1-based) of the last row whose pattern differs, 0 when none.
static int MSG_LastChangedRow(const netField_t *fields, int count, const void *from, const void *to) {
    int last = 0;
    for (int i = 0; i < count; ++i) {
        if (NetField_Get(from, fields[i].offset) != NetField_Get(to, fields[i].offset)) {
            last = i + 1;
        }
    }
    return last;
}

// Rows 1..lc: a changed bit, then the new value of a changed row. The entity
// coding (zeroShortcut) first says with one bit whether the new value is zero
// (0.0 and -0.0 alike for floats), and then sends nothing more for a zero.
static void MSG_WriteChangedRows(bitMessage_t *msg, const netField_t *fields, int lc, const void *from,
                                 const void *to, bool zeroShortcut) {
    for (int i = 0; i < lc; ++i) {
        const netField_t &field = fields[i];
        const uint32_t newWord = NetField_Get(to, field.offset);
        if (NetField_Get(from, field.offset) == newWord) {
            MSG_WriteBits(msg, 0, 1);
            continue;
        }
        MSG_WriteBits(msg, 1, 1);
        if (zeroShortcut) {
            const bool zero = field.bits == 0 ? std::bit_cast<float>(newWord) == 0.0f : newWord == 0;
            MSG_WriteBits(msg, zero ? 0 : 1, 1);
            if (zero) {
                continue;
            }
        }
        if (field.bits == 0) {
            NetField_WriteFloat(msg, newWord);
        } else {
            MSG_WriteBits(msg, int32_t(newWord), field.bits);
        }
    }
}

// [SECTION] Entity deltas

void MSG_WriteDeltaEntity(bitMessage_t *msg, const netEntityState_t *from, const netEntityState_t *to,
                          int force) {
    if (!to) {
        if (from) {
            MSG_WriteBits(msg, from->entityNumber, GENTITYNUM_BITS);
            MSG_WriteBits(msg, 1, 1);
        }
        return;
    }
    if (to->entityNumber < 0 || to->entityNumber >= MAX_GENTITIES) {
        Com_RaiseError(ERR_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->entityNumber);
    }
    static const netEntityState_t zeroEntity = {};
    if (!from) {
        from = &zeroEntity;
    }
    const int lc = MSG_LastChangedRow(entityStateFields, ENTITY_FIELD_COUNT, from, to);
    if (lc == 0) {
        if (force) {
            MSG_WriteBits(msg, to->entityNumber, GENTITYNUM_BITS);
            MSG_WriteBits(msg, 0, 1);  // not removed
            MSG_WriteBits(msg, 0, 1);  // no delta
        }
        return;
    }
    MSG_WriteBits(msg, to->entityNumber, GENTITYNUM_BITS);
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, lc, 8);
    MSG_WriteChangedRows(msg, entityStateFields, lc, from, to, true);
}

void MSG_ParseDeltaEntity(bitMessage_t *msg, const netEntityState_t *from, netEntityState_t *to,
                          int32_t number) {
    if (number < 0 || number >= MAX_GENTITIES) {
        Com_RaiseError(ERR_DROP, "Bad delta entity number: %i", number);
    }
    const int32_t shownet = MSG_ShowNetLevel();
    const bool trace = shownet >= 2 || shownet == -1;
    const int32_t startBit = msg->bitPos - GENTITYNUM_BITS;

    if (MSG_ReadBitValue(msg, 1) == 1) {
        memset(to, 0, sizeof(*to));
        to->entityNumber = ENTITYNUM_NONE;
        if (trace) {
            Com_PrintMessage("%3i: #%-3i remove\n", msg->readPos, number);
        }
        return;
    }
    if (MSG_ReadBitValue(msg, 1) == 0) {
        if (to != from) {
            *to = *from;
        }
        to->entityNumber = number;
        return;
    }
    const int32_t lc = MSG_ReadUInt8(msg);
    if (lc < 0 || lc > ENTITY_FIELD_COUNT) {
        Com_RaiseError(ERR_DROP, "MSG_ParseDeltaEntity: bad field count %i", lc);
    }
    if (trace) {
        Com_PrintMessage("%3i: #%-3i ", msg->readPos, number);
    }
    to->entityNumber = number;
    for (int i = 0; i < lc; ++i) {
        const netField_t &field = entityStateFields[i];
        if (!MSG_ReadBitValue(msg, 1)) {
            NetField_Set(to, field.offset, NetField_Get(from, field.offset));
            continue;
        }
        // The zero bit: 0 makes the field 0 (0.0 for a float).
        const uint32_t word = MSG_ReadBitValue(msg, 1) ? NetField_ReadValue(msg, field, trace) : 0;
        NetField_Set(to, field.offset, word);
    }
    for (int i = lc; i < ENTITY_FIELD_COUNT; ++i) {
        const int32_t offset = entityStateFields[i].offset;
        NetField_Set(to, offset, NetField_Get(from, offset));
    }
    if (trace) {
        Com_PrintMessage(" (%i bits)\n", msg->bitPos - startBit);
    }
}

// [SECTION] Player-state deltas

static uint32_t MSG_ArrayChangeMask(const playerStateArray_t &array, const void *from, const void *to) {
    uint32_t mask = 0;
    for (int i = 0; i < array.count; ++i) {
        const int32_t offset = array.offset + 4 * i;
        if (NetField_Get(from, offset) != NetField_Get(to, offset)) {
            mask |= 1u << i;
        }
    }
    return mask;
}

void MSG_WritePlayerStateDelta(bitMessage_t *msg, const netPlayerState_t *from, const netPlayerState_t *to) {
    static const netPlayerState_t zeroState = {};
    if (!from) {
        from = &zeroState;
    }
    const int lc = MSG_LastChangedRow(playerStateFields, PLAYER_FIELD_COUNT, from, to);
    MSG_WriteBits(msg, lc, 8);
    MSG_WriteChangedRows(msg, playerStateFields, lc, from, to, false);

    constexpr int arrayCount = int(sizeof(playerStateArrays) / sizeof(playerStateArrays[0]));
    uint32_t masks[arrayCount];
    bool anyChanged = false;
    for (int a = 0; a < arrayCount; ++a) {
        masks[a] = MSG_ArrayChangeMask(playerStateArrays[a], from, to);
        anyChanged = anyChanged || masks[a] != 0;
    }
    if (!anyChanged) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    for (int a = 0; a < arrayCount; ++a) {
        const playerStateArray_t &array = playerStateArrays[a];
        if (masks[a] == 0) {
            MSG_WriteBits(msg, 0, 1);
            continue;
        }
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, int32_t(masks[a]), array.count);
        for (int i = 0; i < array.count; ++i) {
            if (masks[a] & (1u << i)) {
                MSG_WriteBits(msg, int32_t(NetField_Get(to, array.offset + 4 * i)), array.valueBits);
            }
        }
    }
}

// A change mask past the end of the message reads as all ones.
static uint32_t MSG_ReadArrayMask(bitMessage_t *msg, int32_t width) {
    if (width == 32) {
        return uint32_t(MSG_ReadInt32(msg));
    }
    return uint32_t(MSG_ReadInt16(msg)) & 0xFFFFu;
}

static int32_t MSG_ReadArrayValue(bitMessage_t *msg, arrayReader_t reader) {
    switch (reader) {
    case ARRAY_INT32:
        return MSG_ReadInt32(msg);
    case ARRAY_INT16:
        return MSG_ReadInt16(msg);
    case ARRAY_UINT8:
        return MSG_ReadUInt8(msg);
    case ARRAY_BITS4:
        break;
    }
    return MSG_ReadBitValue(msg, 4);
}

void MSG_ParsePlayerStateDelta(bitMessage_t *msg, const netPlayerState_t *from, netPlayerState_t *to) {
    static const netPlayerState_t zeroState = {};
    if (!from) {
        from = &zeroState;
    }
    if (to != from) {
        *to = *from;  // words that never travel, and rows after lc, keep their values
    }
    const int32_t shownet = MSG_ShowNetLevel();
    const bool trace = shownet >= 2 || shownet == -2;
    const int32_t startBit = msg->bitPos;
    if (trace) {
        Com_PrintMessage("%3i: playerstate ", msg->readPos);
    }
    const int32_t lc = MSG_ReadUInt8(msg);
    if (lc < 0 || lc > PLAYER_FIELD_COUNT) {
        Com_RaiseError(ERR_DROP, "MSG_ParsePlayerStateDelta: bad field count %i", lc);
    }
    for (int i = 0; i < lc; ++i) {
        const netField_t &field = playerStateFields[i];
        if (!MSG_ReadBitValue(msg, 1)) {
            continue;
        }
        NetField_Set(to, field.offset, NetField_ReadValue(msg, field, trace));
    }

    if (MSG_ReadBitValue(msg, 1)) {
        for (const playerStateArray_t &array : playerStateArrays) {
            if (!MSG_ReadBitValue(msg, 1)) {
                continue;
            }
            if (shownet == 4) {
                Com_PrintMessage("%s ", array.label);
            }
            const uint32_t mask = MSG_ReadArrayMask(msg, array.count);
            for (int i = 0; i < array.count; ++i) {
                if (mask & (1u << i)) {
                    NetField_Set(to, array.offset + 4 * i, uint32_t(MSG_ReadArrayValue(msg, array.reader)));
                }
            }
        }
    }
    if (trace) {
        Com_PrintMessage(" (%i bits)\n", msg->bitPos - startBit);
    }
}

// [SECTION] User commands

// The coded fields of a user command, in coding order, with their widths.
struct userCommandField_t {
    int32_t offset;
    int32_t bits;
    int32_t size;  // bytes in the record: 4, or 1 for the byte fields
    bool isSigned; // for the byte fields: int8 rather than uint8
};

static const userCommandField_t userCommandFields[] = {
    {int32_t(offsetof(userCommand_t, viewAngles[0])), 16, 4, true},
    {int32_t(offsetof(userCommand_t, viewAngles[1])), 16, 4, true},
    {int32_t(offsetof(userCommand_t, viewAngles[2])), 16, 4, true},
    {int32_t(offsetof(userCommand_t, moveForward)), 8, 1, true},
    {int32_t(offsetof(userCommand_t, moveRight)), 8, 1, true},
    {int32_t(offsetof(userCommand_t, moveUp)), 8, 1, true},
    {int32_t(offsetof(userCommand_t, buttonBits)), 16, 4, true},
    {int32_t(offsetof(userCommand_t, weaponNum)), 8, 1, false},
};

static int32_t UserCommand_Get(const userCommand_t *cmd, const userCommandField_t &field) {
    const uint8_t *at = reinterpret_cast<const uint8_t *>(cmd) + field.offset;
    if (field.size == 4) {
        int32_t value;
        memcpy(&value, at, sizeof(value));
        return value;
    }
    return field.isSigned ? int32_t(int8_t(*at)) : int32_t(*at);
}

static void UserCommand_Set(userCommand_t *cmd, const userCommandField_t &field, int32_t value) {
    uint8_t *at = reinterpret_cast<uint8_t *>(cmd) + field.offset;
    if (field.size == 4) {
        memcpy(at, &value, sizeof(value));
    } else {
        *at = uint8_t(value);
    }
}

static void MSG_WriteCommandTime(bitMessage_t *msg, const userCommand_t *from, const userCommand_t *to) {
    const int64_t advance = int64_t(to->cmdTime) - from->cmdTime;
    if (advance >= 0 && advance <= 255) {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, int32_t(advance), 8);
    } else {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, to->cmdTime, 32);
    }
}

static void MSG_ReadCommandTime(bitMessage_t *msg, const userCommand_t *from, userCommand_t *to) {
    if (MSG_ReadBitValue(msg, 1)) {
        to->cmdTime = int32_t(uint32_t(from->cmdTime) + uint32_t(MSG_ReadBitValue(msg, 8)));
    } else {
        to->cmdTime = MSG_ReadBitValue(msg, 32);
    }
}

static void MSG_WriteCommandFields(bitMessage_t *msg, int32_t k, const userCommand_t *from,
                                   const userCommand_t *to) {
    for (const userCommandField_t &field : userCommandFields) {
        MSG_WriteKeyedDelta(msg, k, UserCommand_Get(from, field), UserCommand_Get(to, field), field.bits);
    }
}

// `from` and `to` may be the same record: each field is read before it is written.
static void MSG_ReadCommandFields(bitMessage_t *msg, int32_t k, const userCommand_t *from, userCommand_t *to) {
    for (const userCommandField_t &field : userCommandFields) {
        // A changed 16-bit field comes back as 0..65535.
        UserCommand_Set(to, field, MSG_ReadKeyedDelta(msg, k, UserCommand_Get(from, field), field.bits));
    }
}

static bool UserCommand_SameBesidesTime(const userCommand_t *a, const userCommand_t *b) {
    for (const userCommandField_t &field : userCommandFields) {
        if (UserCommand_Get(a, field) != UserCommand_Get(b, field)) {
            return false;
        }
    }
    return true;
}

void MSG_WriteUserCommandKeyed(bitMessage_t *msg, int32_t key, const userCommand_t *from,
                               const userCommand_t *to) {
    MSG_WriteCommandTime(msg, from, to);
    if (UserCommand_SameBesidesTime(from, to)) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteCommandFields(msg, key ^ to->cmdTime, from, to);
}

void MSG_ReadUserCommandKeyed(bitMessage_t *msg, int32_t key, const userCommand_t *from, userCommand_t *to) {
    const userCommand_t previous = *from;
    MSG_ReadCommandTime(msg, &previous, to);
    if (!MSG_ReadBitValue(msg, 1)) {
        const int32_t time = to->cmdTime;
        *to = previous;
        to->cmdTime = time;
        return;
    }
    MSG_ReadCommandFields(msg, key ^ to->cmdTime, &previous, to);
}

void MSG_WriteUserCommand(bitMessage_t *msg, const userCommand_t *from, const userCommand_t *to) {
    MSG_WriteCommandTime(msg, from, to);
    MSG_WriteCommandFields(msg, 0, from, to);
}

void MSG_ReadUserCommand(bitMessage_t *msg, const userCommand_t *from, userCommand_t *to) {
    const userCommand_t previous = *from;
    MSG_ReadCommandTime(msg, &previous, to);
    MSG_ReadCommandFields(msg, 0, &previous, to);
}

// [SECTION] Change counters

// Kept for the "changeVectors" report; nothing counts into them at present.
static uint32_t msgChangeCounters[256];

void MSG_ReportChangeVectors() {
    for (int i = 0; i < 256; ++i) {
        if (msgChangeCounters[i]) {
            Com_PrintMessage("%d used %d\n", i, int32_t(msgChangeCounters[i]));
        }
    }
}
