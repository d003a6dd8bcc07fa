// Delta coding of entity states, player states and user commands: exact
// reproduction, the bits each coding costs, and damaged input.
#include "net/msg.h"

#include "core/cvar.h"
#include "core/print.h"
#include "tests/net/msg_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Writes = std::vector<std::pair<int32_t, int32_t>>;

int32_t Pattern(float f) {
    int32_t p;
    memcpy(&p, &f, 4);
    return p;
}

// Expects the written message to hold exactly the given primitive writes.
void ExpectStream(const TestMessage &got, const Writes &writes) {
    const TestMessage expected = ExpectedStream(writes);
    ASSERT_EQ(got.msg.bitPos, expected.msg.bitPos);
    EXPECT_EQ(got.Written(), expected.Written());
}

// A state with every word set to something non-zero and varied.
template <typename T>
T Scrambled(unsigned seed) {
    T state;
    std::mt19937 rng(seed);
    uint32_t words[sizeof(T) / 4];
    for (auto &w : words) {
        w = rng();
    }
    memcpy(&state, words, sizeof(state));
    return state;
}

// Cuts each coded field of a record to the bits its row carries, so that
// the reader can reproduce it exactly.
template <typename T>
void FitToTable(T *state, const netField_t *fields, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t *at = reinterpret_cast<uint8_t *>(state) + fields[i].offset;
        int32_t word;
        memcpy(&word, at, 4);
        const int bits = fields[i].bits;
        if (bits > 0 && bits < 32) {
            word &= int32_t((1u << bits) - 1u);
        } else if (bits < 0) {
            const int n = -bits;
            word = int32_t(uint32_t(word) << (32 - n)) >> (32 - n);
        } else if (bits == 0 && !std::isfinite(*reinterpret_cast<float *>(at))) {
            word = Pattern(12.5f);
        }
        memcpy(at, &word, 4);
    }
}

netEntityState_t SampleEntity(unsigned seed, int number) {
    netEntityState_t e = Scrambled<netEntityState_t>(seed);
    FitToTable(&e, entityStateFields, ENTITY_FIELD_COUNT);
    e.entityNumber = number;
    e.pos.trBase[0] = 100.0f;  // whole: the 13-bit form
    e.pos.trBase[1] = -4096.0f;
    e.origin[2] = 0.5f;        // not whole: the 32-bit form
    e.angles[1] = 0.0f;
    return e;
}

netPlayerState_t SamplePlayer(unsigned seed) {
    netPlayerState_t ps = Scrambled<netPlayerState_t>(seed);
    FitToTable(&ps, playerStateFields, PLAYER_FIELD_COUNT);
    for (int i = 0; i < MAX_STATS; ++i) ps.stats[i] = int32_t(seed * 1000003u + unsigned(i));
    for (int i = 0; i < MAX_PERSISTANT; ++i) ps.persistant[i] = int16_t(ps.persistant[i]);
    for (int i = 0; i < MAX_AMMO; ++i) ps.ammo[i] = int16_t(ps.ammo[i]);
    for (int i = 0; i < MAX_WEAPON_SLOTS; ++i) {
        ps.clip[i] &= 255;
        ps.altclip[i] &= 255;
        ps.firemode[i] &= 15;
    }
    ps.origin[0] = 4095.0f;
    ps.velocity[0] = -0.75f;
    return ps;
}

// The row number (1-based) of a field in the entity table.
int EntityRow(const char *name) {
    for (int i = 0; i < ENTITY_FIELD_COUNT; ++i) {
        if (strcmp(entityStateFields[i].name, name) == 0) {
            return i + 1;
        }
    }
    return -1;
}

netEntityState_t ReadEntity(TestMessage &m, const netEntityState_t &from) {
    m.Rewind();
    const int number = MSG_ReadBitValue(&m.msg, GENTITYNUM_BITS);
    netEntityState_t to;
    memset(&to, 0x55, sizeof(to));
    MSG_ParseDeltaEntity(&m.msg, &from, &to, number);
    return to;
}

}  // namespace

// [SECTION] Entities

TEST(EntityDelta, TargetIsReproducedExactlyFromABaseline) {
    const netEntityState_t base = SampleEntity(1, 17);
    const struct {
        const char *label;
        netEntityState_t target;
    } cases[] = {
        {"every field changed", SampleEntity(2, 17)},
        {"from zero fields", [] {
             netEntityState_t t = SampleEntity(3, 17);
             t.eFlags = 0;
             t.pos.trDelta[0] = -0.0f;
             return t;
         }()},
        {"only the first row", [&] {
             netEntityState_t t = base;
             t.pos.trTime += 50;
             return t;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TestMessage m;
        MSG_WriteDeltaEntity(&m.msg, &base, &c.target, 0);
        netEntityState_t got = ReadEntity(m, base);
        netEntityState_t want = c.target;
        if (want.pos.trDelta[0] == 0.0f) {
            want.pos.trDelta[0] = 0.0f;  // negative zero takes the zero shortcut
        }
        EXPECT_EQ(0, memcmp(&got, &want, sizeof(got)));
        EXPECT_EQ(m.msg.readPos, m.msg.length);
    }
}

TEST(EntityDelta, UnchangedEntityCostsNothingUnlessForced) {
    const netEntityState_t e = SampleEntity(4, 300);
    TestMessage quiet;
    MSG_WriteDeltaEntity(&quiet.msg, &e, &e, 0);
    EXPECT_EQ(quiet.msg.bitPos, 0);
    EXPECT_EQ(quiet.msg.length, 0);

    TestMessage forced;
    MSG_WriteDeltaEntity(&forced.msg, &e, &e, 1);
    ExpectStream(forced, {{300, 10}, {0, 1}, {0, 1}});
    const netEntityState_t got = ReadEntity(forced, e);
    EXPECT_EQ(0, memcmp(&got, &e, sizeof(e)));
}

TEST(EntityDelta, LastRowOnlyWalksEveryRow) {
    netEntityState_t from = SampleEntity(5, 2);
    netEntityState_t to = from;
    to.leanOffset = (from.leanOffset + 1) & 63;
    ASSERT_EQ(EntityRow("leanOffset"), ENTITY_FIELD_COUNT);
    TestMessage m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
    Writes w = {{2, 10}, {0, 1}, {1, 1}, {53, 8}};
    for (int i = 0; i < 52; ++i) {
        w.push_back({0, 1});
    }
    w.insert(w.end(), {{1, 1}, {1, 1}, {to.leanOffset, 6}});
    ExpectStream(m, w);
}

TEST(EntityDelta, FloatFormsAndZeroShortcuts) {
    const int row = EntityRow("pos.trBase[0]");
    ASSERT_EQ(row, 2);
    const struct {
        float value;
        Writes form;  // after the changed bit
    } cases[] = {
        {100.0f, {{1, 1}, {0, 1}, {4196, 13}}},
        {4095.0f, {{1, 1}, {0, 1}, {8191, 13}}},
        {-4096.0f, {{1, 1}, {0, 1}, {0, 13}}},
        {4096.0f, {{1, 1}, {1, 1}, {Pattern(4096.0f), 32}}},
        {0.5f, {{1, 1}, {1, 1}, {Pattern(0.5f), 32}}},
        {-0.0f, {{0, 1}}},
        {0.0f, {{0, 1}}},
    };
    netEntityState_t from = {};
    from.entityNumber = 9;
    from.pos.trBase[0] = 33.0f;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        netEntityState_t to = from;
        to.pos.trBase[0] = c.value;
        TestMessage m;
        MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
        Writes w = {{9, 10}, {0, 1}, {1, 1}, {row, 8}, {0, 1}, {1, 1}};
        w.insert(w.end(), c.form.begin(), c.form.end());
        ExpectStream(m, w);
        const netEntityState_t got = ReadEntity(m, from);
        const float want = c.value == 0.0f ? 0.0f : c.value;
        EXPECT_EQ(Pattern(got.pos.trBase[0]), Pattern(want));
    }
}

TEST(EntityDelta, IntegerChangedToZeroCostsTwoBits) {
    netEntityState_t from = {};
    from.entityNumber = 5;
    from.pos.trTime = 1234;
    netEntityState_t to = from;
    to.pos.trTime = 0;
    TestMessage m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
    ExpectStream(m, {{5, 10}, {0, 1}, {1, 1}, {1, 8}, {1, 1}, {0, 1}});
    EXPECT_EQ(ReadEntity(m, from).pos.trTime, 0);
}

TEST(EntityDelta, RemovalArrivesAsAnEmptyRecord) {
    const netEntityState_t e = SampleEntity(6, 77);
    TestMessage m;
    MSG_WriteDeltaEntity(&m.msg, &e, nullptr, 0);
    ExpectStream(m, {{77, 10}, {1, 1}});
    const netEntityState_t got = ReadEntity(m, e);
    netEntityState_t want = {};
    want.entityNumber = ENTITYNUM_NONE;
    EXPECT_EQ(0, memcmp(&got, &want, sizeof(got)));

    TestMessage nothing;
    MSG_WriteDeltaEntity(&nothing.msg, nullptr, nullptr, 1);
    EXPECT_EQ(nothing.msg.bitPos, 0);
}

TEST(EntityDelta, MissingBaselineActsAsZero) {
    const netEntityState_t e = SampleEntity(7, 12);
    TestMessage m;
    MSG_WriteDeltaEntity(&m.msg, nullptr, &e, 0);
    const netEntityState_t zero = {};
    const netEntityState_t got = ReadEntity(m, zero);
    EXPECT_EQ(0, memcmp(&got, &e, sizeof(e)));
}

TEST(EntityDelta, BadNumbersAndFieldCounts) {
    netEntityState_t e = {};
    e.entityNumber = 1024;
    TestMessage m;
    EXPECT_EXIT(MSG_WriteDeltaEntity(&m.msg, nullptr, &e, 1), ::testing::ExitedWithCode(1),
                "MSG_WriteDeltaEntity: Bad entity number: 1024");

    netEntityState_t out;
    const netEntityState_t zero = {};
    MsgTest_ExpectDropError();
    EXPECT_THROW(MSG_ParseDeltaEntity(&m.msg, &zero, &out, -1), comThrownError_t);
    EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "Bad delta entity number: -1");
    EXPECT_THROW(MSG_ParseDeltaEntity(&m.msg, &zero, &out, 1024), comThrownError_t);

    // Field count above the table, and a field count past the end.
    for (const Writes &w : {Writes{{0, 1}, {1, 1}, {54, 8}}, Writes{{0, 1}, {1, 1}}}) {
        TestMessage bad = ExpectedStream(w);
        bad.Rewind();
        MsgTest_ExpectDropError();
        EXPECT_THROW(MSG_ParseDeltaEntity(&bad.msg, &zero, &out, 3), comThrownError_t);
    }
    EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "MSG_ParseDeltaEntity: bad field count -1");
}

// [SECTION] Player states

TEST(PlayerStateDelta, TargetIsReproducedAndUnsentWordsKept) {
    const netPlayerState_t from = SamplePlayer(10);
    netPlayerState_t to = SamplePlayer(11);
    TestMessage m;
    MSG_WritePlayerStateDelta(&m.msg, &from, &to);
    m.Rewind();
    netPlayerState_t got;
    MSG_ParsePlayerStateDelta(&m.msg, &from, &got);
    EXPECT_EQ(m.msg.readPos, m.msg.length);

    // The words that never travel come from the receiver's previous state.
    to.localWord0 = from.localWord0;
    memcpy(to.localWords1, from.localWords1, sizeof(to.localWords1));
    to.ping = from.ping;
    memcpy(to.gameWords, from.gameWords, sizeof(to.gameWords));
    memcpy(to.viewOrigin, from.viewOrigin, sizeof(to.viewOrigin));
    EXPECT_EQ(0, memcmp(&got, &to, sizeof(got)));

    // Without a previous state everything is against zero.
    TestMessage fresh;
    MSG_WritePlayerStateDelta(&fresh.msg, nullptr, &to);
    fresh.Rewind();
    MSG_ParsePlayerStateDelta(&fresh.msg, nullptr, &got);
    netPlayerState_t want = to;
    want.localWord0 = 0;
    memset(want.localWords1, 0, sizeof(want.localWords1));
    want.ping = 0;
    memset(want.gameWords, 0, sizeof(want.gameWords));
    memset(want.viewOrigin, 0, sizeof(want.viewOrigin));
    EXPECT_EQ(0, memcmp(&got, &want, sizeof(got)));
}

TEST(PlayerStateDelta, OneStatChangedCostsItsMaskAndValue) {
    const netPlayerState_t from = SamplePlayer(12);
    netPlayerState_t to = from;
    to.stats[3] = 123456;
    TestMessage m;
    MSG_WritePlayerStateDelta(&m.msg, &from, &to);
    ExpectStream(m, {{0, 8}, {1, 1}, {1, 1}, {8, 16}, {123456, 32}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}});

    TestMessage same;
    MSG_WritePlayerStateDelta(&same.msg, &from, &from);
    ExpectStream(same, {{0, 8}, {0, 1}});
}

TEST(PlayerStateDelta, SignedAndUnsignedRowsAndFloatForms) {
    netPlayerState_t to = {};
    to.weaponTime = -5;
    to.weaponCallbackTime = -5;
    to.viewheight = -20;
    to.origin[1] = -0.0f;   // through the 13-bit form it arrives as 0.0
    to.clip[31] = 300;      // wider than 8 bits: cut to the low bits
    to.firemode[0] = 9;
    TestMessage m;
    MSG_WritePlayerStateDelta(&m.msg, nullptr, &to);
    m.Rewind();
    netPlayerState_t got;
    MSG_ParsePlayerStateDelta(&m.msg, nullptr, &got);
    EXPECT_EQ(got.weaponTime, -5);
    EXPECT_EQ(got.weaponCallbackTime, 65531);
    EXPECT_EQ(got.viewheight, -20);
    EXPECT_EQ(Pattern(got.origin[1]), 0);
    EXPECT_EQ(got.clip[31], 300 & 255);
    EXPECT_EQ(got.firemode[0], 9);
}

TEST(PlayerStateDelta, BadFieldCountIsADropError) {
    for (const Writes &w : {Writes{{64, 8}}, Writes{}}) {
        TestMessage bad = ExpectedStream(w);
        bad.Rewind();
        netPlayerState_t out;
        MsgTest_ExpectDropError();
        EXPECT_THROW(MSG_ParsePlayerStateDelta(&bad.msg, nullptr, &out), comThrownError_t);
    }
}

TEST(PlayerStateDelta, ArrayMaskPastTheEndReadsAsAllOnes) {
    // The arrays flag and the stats flag, then nothing: every stat reads -1.
    TestMessage m = ExpectedStream({{0, 8}, {1, 1}, {1, 1}});
    m.Rewind();
    netPlayerState_t got;
    MSG_ParsePlayerStateDelta(&m.msg, nullptr, &got);
    for (int i = 0; i < MAX_STATS; ++i) {
        EXPECT_EQ(got.stats[i], -1) << i;
    }
    EXPECT_GT(m.msg.readPos, m.msg.length);
}

// [SECTION] User commands

TEST(UserCommandDelta, TimeFormsAndTheTimeOnlyBit) {
    userCommand_t from = {};
    from.cmdTime = 10000;
    from.viewAngles[1] = 1234;
    const int32_t key = 0x31337;
    const struct {
        int32_t advance;
        Writes time;
    } cases[] = {
        {255, {{1, 1}, {255, 8}}},
        {0, {{1, 1}, {0, 8}}},
        {256, {{0, 1}, {10256, 32}}},
        {-16, {{0, 1}, {9984, 32}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.advance);
        userCommand_t to = from;
        to.cmdTime = from.cmdTime + c.advance;
        TestMessage m;
        MSG_WriteUserCommandKeyed(&m.msg, key, &from, &to);
        Writes w = c.time;
        w.push_back({0, 1});
        ExpectStream(m, w);
        m.Rewind();
        userCommand_t got;
        MSG_ReadUserCommandKeyed(&m.msg, key, &from, &got);
        EXPECT_EQ(0, memcmp(&got, &to, sizeof(got)));
    }
}

TEST(UserCommandDelta, KeyedRoundTripAndWrongKeyScramblesOnlyChangedFields) {
    userCommand_t from = {};
    from.cmdTime = 500;
    from.viewAngles[0] = 100;
    from.viewAngles[2] = 65535;
    from.buttonBits = 3;
    from.weaponNum = 4;
    userCommand_t to = from;
    to.cmdTime = 516;
    to.viewAngles[0] = 65000;
    to.moveForward = -128;
    to.moveRight = 127;
    to.moveUp = -1;
    to.weaponNum = 250;
    const int32_t key = int32_t(0x9E3779B9u);

    TestMessage m;
    MSG_WriteUserCommandKeyed(&m.msg, key, &from, &to);
    m.Rewind();
    userCommand_t got;
    MSG_ReadUserCommandKeyed(&m.msg, key, &from, &got);
    EXPECT_EQ(0, memcmp(&got, &to, sizeof(got)));

    m.Rewind();
    userCommand_t wrong;
    MSG_ReadUserCommandKeyed(&m.msg, key ^ 0x0F0F, &from, &wrong);
    EXPECT_EQ(wrong.cmdTime, to.cmdTime);
    EXPECT_NE(wrong.viewAngles[0], to.viewAngles[0]);
    EXPECT_NE(wrong.moveForward, to.moveForward);
    EXPECT_EQ(wrong.viewAngles[1], from.viewAngles[1]);
    EXPECT_EQ(wrong.viewAngles[2], from.viewAngles[2]);
    EXPECT_EQ(wrong.buttonBits, from.buttonBits);

    // Reading into the record it is keyed against works as well.
    m.Rewind();
    userCommand_t inPlace = from;
    MSG_ReadUserCommandKeyed(&m.msg, key, &inPlace, &inPlace);
    EXPECT_EQ(0, memcmp(&inPlace, &to, sizeof(to)));
}

TEST(UserCommandDelta, SixteenBitFieldsComeBackUnsigned) {
    userCommand_t from = {};
    userCommand_t to = {};
    to.viewAngles[1] = -2;
    to.buttonBits = 0x12345;
    TestMessage m;
    MSG_WriteUserCommandKeyed(&m.msg, 77, &from, &to);
    m.Rewind();
    userCommand_t got;
    MSG_ReadUserCommandKeyed(&m.msg, 77, &from, &got);
    EXPECT_EQ(got.viewAngles[1], 65534);
    EXPECT_EQ(got.buttonBits, 0x2345);
}

TEST(UserCommandDelta, UnkeyedCodingRoundTrips) {
    userCommand_t from = {};
    from.cmdTime = 40;
    userCommand_t to = from;
    to.cmdTime = 90;
    to.viewAngles[2] = 300;
    to.moveUp = -7;
    TestMessage m;
    MSG_WriteUserCommand(&m.msg, &from, &to);
    Writes w = {{1, 1}, {50, 8}, {0, 1}, {0, 1}, {1, 1}, {300, 16}, {0, 1}, {0, 1}, {1, 1}, {-7, 8}, {0, 1}, {0, 1}};
    ExpectStream(m, w);
    m.Rewind();
    userCommand_t got;
    MSG_ReadUserCommand(&m.msg, &from, &got);
    EXPECT_EQ(0, memcmp(&got, &to, sizeof(to)));
}

// [SECTION] Tracing

// Sets cl_shownet for the life of the object.
class ShowNet {
public:
    explicit ShowNet(const char *level) {
        Console_StartOnce();
        Cvar_Get("cl_shownet", "0", 0);
        Cvar_SetForced("cl_shownet", level);
    }
    ~ShowNet() { Cvar_SetForced("cl_shownet", "0"); }
};

TEST(DeltaTrace, EntityLinesFollowTheTraceLevel) {
    netEntityState_t from = {};
    from.entityNumber = 21;
    netEntityState_t to = from;
    to.pos.trTime = 777;
    to.pos.trBase[0] = 2.5f;
    to.pos.trBase[1] = 64.0f;
    TestMessage m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
    MSG_WriteDeltaEntity(&m.msg, &to, nullptr, 0);
    const struct {
        const char *level;
        bool printed;
    } cases[] = {{"0", false}, {"1", false}, {"2", true}, {"-1", true}, {"-2", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        ShowNet level(c.level);
        PrintCapture capture;
        netEntityState_t got;
        m.Rewind();
        MSG_ParseDeltaEntity(&m.msg, &from, &got, MSG_ReadBitValue(&m.msg, GENTITYNUM_BITS));
        MSG_ParseDeltaEntity(&m.msg, &got, &got, MSG_ReadBitValue(&m.msg, GENTITYNUM_BITS));
        if (!c.printed) {
            EXPECT_EQ(capture.text(), "");
            continue;
        }
        const std::string &text = capture.text();
        EXPECT_NE(text.find(": #21  pos.trTime:777 pos.trBase[0]:2.500000 pos.trBase[1]:64  ("), std::string::npos)
            << text;
        EXPECT_NE(text.find(" bits)\n"), std::string::npos) << text;
        EXPECT_NE(text.find(": #21  remove\n"), std::string::npos) << text;
    }
}

TEST(DeltaTrace, PlayerStateLinesAndArrayLabels) {
    netPlayerState_t to = {};
    to.commandTime = 5;
    to.ammo[2] = 9;
    TestMessage m;
    MSG_WritePlayerStateDelta(&m.msg, nullptr, &to);
    const struct {
        const char *level;
        bool printed;
        bool labels;
    } cases[] = {{"1", false, false}, {"-1", false, false}, {"-2", true, false}, {"2", true, false},
                 {"4", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        ShowNet level(c.level);
        PrintCapture capture;
        netPlayerState_t got;
        m.Rewind();
        MSG_ParsePlayerStateDelta(&m.msg, nullptr, &got);
        const std::string &text = capture.text();
        EXPECT_EQ(text.find("playerstate commandTime:5 ") != std::string::npos, c.printed) << text;
        EXPECT_EQ(text.find("PS_AMMO ") != std::string::npos, c.labels) << text;
    }
}

// [SECTION] Damaged input

TEST(DeltaInput, EveryTruncationReadsWithoutFaults) {
    // A snapshot-like stream cut at every byte: readers either finish (with
    // past-the-end values) or raise a drop error; nothing else happens.
    const netPlayerState_t psFrom = SamplePlayer(20);
    const netPlayerState_t psTo = SamplePlayer(21);
    const netEntityState_t eFrom = SampleEntity(22, 40);
    const netEntityState_t eTo = SampleEntity(23, 40);
    TestMessage full;
    MSG_WritePlayerStateDelta(&full.msg, &psFrom, &psTo);
    MSG_WriteDeltaEntity(&full.msg, &eFrom, &eTo, 1);
    MSG_WriteBits(&full.msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    const std::vector<uint8_t> bytes = full.Written();
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        bitMessage_t msg;
        MSG_InitBuffer(&msg, part.data(), int(part.size()));
        msg.length = int(part.size());
        netPlayerState_t ps;
        netEntityState_t e;
        MsgTest_ExpectDropError();
        try {
            MSG_ParsePlayerStateDelta(&msg, &psFrom, &ps);
            const int number = MSG_ReadBitValue(&msg, GENTITYNUM_BITS);
            MSG_ParseDeltaEntity(&msg, &eFrom, &e, number);
            MSG_ReadBitValue(&msg, GENTITYNUM_BITS);
        } catch (const comThrownError_t &) {
        }
        if (cut < bytes.size()) {
            EXPECT_GT(msg.readPos, msg.length) << "cut at " << cut << " must show as an over-read";
        }
    }
}

TEST(DeltaInput, ChangeVectorsReportPrintsNothing) {
    PrintCapture capture;
    MSG_ReportChangeVectors();
    EXPECT_EQ(capture.text(), "");
}

// [SECTION] Field tables against their published layout
// Written out here independently of the tables in the code: a row moved,
// a width changed or a field pointing at the wrong word changes the wire.

namespace {

struct publishedRow_t {
    const char *name;
    int32_t bits;  // > 0 unsigned, < 0 signed, 0 float
};

// The coding order of the entity table.
const publishedRow_t publishedEntityRows[] = {
    {"pos.trTime", 32}, {"pos.trBase[0]", 0}, {"pos.trBase[1]", 0}, {"pos.trDelta[0]", 0},
    {"pos.trDelta[1]", 0}, {"pos.trBase[2]", 0}, {"apos.trBase[1]", 0}, {"pos.trDelta[2]", 0},
    {"apos.trBase[0]", 0}, {"event", 10}, {"angles2[1]", 0}, {"eType", 8},
    {"torsoAnim", 12}, {"torsoTimer", 12}, {"eventParm", 0}, {"legsAnim", 12},
    {"groundEntityNum", 10}, {"pos.trType", 8}, {"eFlags", 32}, {"otherEntityNum", 10},
    {"weapon", 8}, {"clientNum", 8}, {"angles[1]", 0}, {"pos.trDuration", 32},
    {"apos.trType", 8}, {"origin[0]", 0}, {"origin[1]", 0}, {"origin[2]", 0},
    {"solid", 24}, {"gametypeitems", 8}, {"modelindex", 8}, {"otherEntityNum2", 10},
    {"loopSound", 8}, {"generic1", 8}, {"mSoundSet", 6}, {"origin2[2]", 0},
    {"origin2[0]", 0}, {"origin2[1]", 0}, {"modelindex2", 8}, {"angles[0]", 0},
    {"time", 32}, {"apos.trTime", 32}, {"apos.trDuration", 32}, {"apos.trBase[2]", 0},
    {"apos.trDelta[0]", 0}, {"apos.trDelta[1]", 0}, {"apos.trDelta[2]", 0}, {"time2", 32},
    {"angles[2]", 0}, {"angles2[0]", 0}, {"angles2[2]", 0}, {"frame", 16},
    {"leanOffset", 6},
};

// The memory order of the entity record after its number (word 0).
const char *const publishedEntityWords[] = {
    "eType", "eFlags", "pos.trType", "pos.trTime", "pos.trDuration", "pos.trBase[0]", "pos.trBase[1]",
    "pos.trBase[2]", "pos.trDelta[0]", "pos.trDelta[1]", "pos.trDelta[2]", "apos.trType", "apos.trTime",
    "apos.trDuration", "apos.trBase[0]", "apos.trBase[1]", "apos.trBase[2]", "apos.trDelta[0]",
    "apos.trDelta[1]", "apos.trDelta[2]", "time", "time2", "origin[0]", "origin[1]", "origin[2]",
    "origin2[0]", "origin2[1]", "origin2[2]", "angles[0]", "angles[1]", "angles[2]", "angles2[0]",
    "angles2[1]", "angles2[2]", "otherEntityNum", "otherEntityNum2", "groundEntityNum", "loopSound",
    "mSoundSet", "modelindex", "modelindex2", "clientNum", "frame", "solid", "event", "eventParm",
    "generic1", "gametypeitems", "weapon", "legsAnim", "torsoAnim", "torsoTimer", "leanOffset",
};

// The coding order of the player-state table.
const publishedRow_t publishedPlayerRows[] = {
    {"commandTime", 32}, {"origin[0]", 0}, {"origin[1]", 0}, {"bobCycle", 8},
    {"velocity[0]", 0}, {"velocity[1]", 0}, {"viewangles[1]", 0}, {"viewangles[0]", 0},
    {"weaponTime", -16}, {"weaponAnimTime", -16}, {"weaponFireBurstCount", 3}, {"weaponAnimId", -16},
    {"weaponAnimIdChoice", -16}, {"weaponCallbackTime", 16}, {"weaponCallbackStep", -8}, {"origin[2]", 0},
    {"velocity[2]", 0}, {"pm_time", -16}, {"eventSequence", 16}, {"torsoAnim", 12},
    {"movementDir", 4}, {"events[0]", 10}, {"events[1]", 10}, {"events[2]", 10},
    {"events[3]", 10}, {"legsAnim", 12}, {"pm_flags", 32}, {"pm_debounce", 16},
    {"groundEntityNum", 10}, {"weaponstate", 4}, {"eFlags", 32}, {"externalEvent", 10},
    {"gravity", 16}, {"speed", 16}, {"delta_angles[1]", 16}, {"externalEventParm", 8},
    {"viewheight", -8}, {"damageEvent", 8}, {"damageYaw", 8}, {"damagePitch", 8},
    {"damageCount", 8}, {"inaccuracy", 32}, {"inaccuracyTime", 16}, {"kickPitch", 18},
    {"generic1", 8}, {"pm_type", 8}, {"delta_angles[0]", 16}, {"delta_angles[2]", 16},
    {"torsoTimer", 12}, {"eventParms[0]", 32}, {"eventParms[1]", 32}, {"eventParms[2]", 32},
    {"eventParms[3]", 32}, {"clientNum", 8}, {"weapon", 5}, {"viewangles[2]", 0},
    {"loopSound", 16}, {"zoomTime", 32}, {"zoomFov", 6}, {"ladder", 6},
    {"leanTime", 16}, {"grenadeTimer", 13}, {"respawnTimer", 32},
};

// The memory order of the player state: "" marks a word that never travels,
// {name, n} an array of n words.
struct publishedWords_t {
    const char *name;
    int count;
};
const publishedWords_t publishedPlayerWords[] = {
    {"commandTime", 1}, {"pm_type", 1}, {"bobCycle", 1}, {"pm_flags", 1}, {"pm_debounce", 1},
    {"pm_time", 1}, {"origin[0]", 1}, {"origin[1]", 1}, {"origin[2]", 1}, {"velocity[0]", 1},
    {"velocity[1]", 1}, {"velocity[2]", 1}, {"weaponTime", 1}, {"weaponFireBurstCount", 1},
    {"weaponAnimId", 1}, {"weaponAnimIdChoice", 1}, {"weaponAnimTime", 1}, {"weaponCallbackTime", 1},
    {"weaponCallbackStep", 1}, {"gravity", 1}, {"speed", 1}, {"delta_angles[0]", 1},
    {"delta_angles[1]", 1}, {"delta_angles[2]", 1}, {"groundEntityNum", 1}, {"legsAnim", 1},
    {"torsoTimer", 1}, {"torsoAnim", 1}, {"movementDir", 1}, {"eFlags", 1}, {"eventSequence", 1},
    {"events[0]", 1}, {"events[1]", 1}, {"events[2]", 1}, {"events[3]", 1}, {"eventParms[0]", 1},
    {"eventParms[1]", 1}, {"eventParms[2]", 1}, {"eventParms[3]", 1}, {"externalEvent", 1},
    {"externalEventParm", 1}, {"", 1}, {"clientNum", 1}, {"weapon", 1}, {"weaponstate", 1},
    {"viewangles[0]", 1}, {"viewangles[1]", 1}, {"viewangles[2]", 1}, {"viewheight", 1},
    {"damageEvent", 1}, {"damageYaw", 1}, {"damagePitch", 1}, {"damageCount", 1}, {"", 2},
    {"stats", 16}, {"persistant", 16}, {"ammo", 16}, {"clip", 32}, {"altclip", 32}, {"firemode", 32},
    {"generic1", 1}, {"loopSound", 1}, {"inaccuracy", 1}, {"inaccuracyTime", 1}, {"kickPitch", 1},
    {"", 7}, {"zoomTime", 1}, {"zoomFov", 1}, {"ladder", 1}, {"leanTime", 1}, {"grenadeTimer", 1},
    {"respawnTimer", 1},
};

int PublishedPlayerWord(const char *name) {
    int word = 0;
    for (const publishedWords_t &w : publishedPlayerWords) {
        if (w.count == 1 && strcmp(w.name, name) == 0) {
            return word;
        }
        word += w.count;
    }
    return -1;
}

}  // namespace

TEST(NetFieldTables, EntityRowsMatchTheirPublishedOrderWidthsAndWords) {
    static_assert(std::size(publishedEntityRows) == ENTITY_FIELD_COUNT);
    static_assert(std::size(publishedEntityWords) == 53);
    static_assert(sizeof(netEntityState_t) == 54 * 4);
    for (int i = 0; i < ENTITY_FIELD_COUNT; ++i) {
        const netField_t &row = entityStateFields[i];
        EXPECT_STREQ(row.name, publishedEntityRows[i].name) << "row " << i + 1;
        EXPECT_EQ(row.bits, publishedEntityRows[i].bits) << "row " << i + 1 << " " << row.name;
        int word = -1;
        for (int w = 0; w < 53; ++w) {
            if (strcmp(publishedEntityWords[w], publishedEntityRows[i].name) == 0) {
                word = w + 1;  // after the entity number
            }
        }
        EXPECT_EQ(row.offset, 4 * word) << "row " << i + 1 << " " << row.name;
    }
}

TEST(NetFieldTables, PlayerRowsMatchTheirPublishedOrderWidthsAndWords) {
    static_assert(std::size(publishedPlayerRows) == PLAYER_FIELD_COUNT);
    int words = 0;
    for (const publishedWords_t &w : publishedPlayerWords) {
        words += w.count;
    }
    EXPECT_EQ(words, 217);
    EXPECT_EQ(sizeof(netPlayerState_t), 217u * 4);
    EXPECT_EQ(offsetof(netPlayerState_t, stats), 4u * 55);
    EXPECT_EQ(offsetof(netPlayerState_t, generic1), 4u * (55 + 144));
    for (int i = 0; i < PLAYER_FIELD_COUNT; ++i) {
        const netField_t &row = playerStateFields[i];
        EXPECT_STREQ(row.name, publishedPlayerRows[i].name) << "row " << i + 1;
        EXPECT_EQ(row.bits, publishedPlayerRows[i].bits) << "row " << i + 1 << " " << row.name;
        EXPECT_EQ(row.offset, 4 * PublishedPlayerWord(publishedPlayerRows[i].name))
            << "row " << i + 1 << " " << row.name;
    }
}
