// Delta coding of entity states, player states and user commands: exact
// reproduction, the bits each coding costs, and damaged input.
#include "core/msg.h"

#include "core/cvar.h"
#include "core/print.h"
#include "tests/core/msg_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Writes = std::vector<std::pair<int32_t, int32_t>>;

// Copies the bits instead of converting the number, so tests can tell -0.0f from 0.0f, which
// compare equal as floats.
int32_t Pattern(float f) {
    int32_t p;
    memcpy(&p, &f, 4);
    return p;
}

// Expects the written message to hold exactly the given primitive writes.
void ExpectStream(const TestMessage &got, const Writes &writes) {
    // Each pair is a value and its width in bits. A failed ASSERT_EQ leaves only this helper, so
    // the calling test still runs on.
    const TestMessage expected = ExpectedStream(writes);
    ASSERT_EQ(got.msg.bitPos, expected.msg.bitPos);
    EXPECT_EQ(got.Written(), expected.Written());
}

// A state with every word set to something non-zero and varied.
template <typename T>
T Scrambled(unsigned seed) {
    // T must be plain copyable data whose size is a multiple of 4, because the words are copied
    // over it whole. The same seed gives the same state on each run.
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
    // The sign of the row's bit count picks the treatment: positive is unsigned, negative is
    // signed, and 0 is a float. Rows of 32 bits keep their word unchanged, which also avoids the
    // undefined shift by 32.
    for (int i = 0; i < count; ++i) {
        uint8_t *at = reinterpret_cast<uint8_t *>(state) + fields[i].offset;
        int32_t word;
        memcpy(&word, at, 4);
        const int bits = fields[i].bits;
        if (bits > 0 && bits < 32) {
            word &= int32_t((1u << bits) - 1u);
        } else if (bits < 0) {
            const int n = -bits;
            // Shifts the kept bits to the top and back so that the highest one becomes the sign.
            // With bits = -8, the word 0x1FF becomes 0xFF000000 and then -1.
            word = int32_t(uint32_t(word) << (32 - n)) >> (32 - n);
        } else if (bits == 0 && !std::isfinite(*reinterpret_cast<float *>(at))) {
            // Random words can form infinities or NaNs; an ordinary number takes their place, so
            // that float rows hold finite values.
            word = Pattern(12.5f);
        }
        memcpy(at, &word, 4);
    }
}

netEntityState_t SampleEntity(unsigned seed, int number) {
    netEntityState_t e = Scrambled<netEntityState_t>(seed);
    FitToTable(&e, entityStateFields, ENTITY_FIELD_COUNT);
    // Set after the scramble, since a random word would hardly fit the 10-bit entity number. The
    // four floats below are the same in every sample, so a delta between two samples finds them
    // unchanged; the non-zero ones differ only from a zero baseline.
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
    // The arrays are not covered by the field table and are fitted by hand to their coded widths:
    // stats keep all 32 bits, persistant and ammo become signed 16-bit values, the clips 8 bits
    // and firemode 4. Different seeds always give different stats here, and the unsigned
    // arithmetic wraps without undefined behaviour.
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
    // Counts from 1 because the stream names the last changed row that way, with row 1 written as
    // 1. An unknown name gives -1, which the tests catch by asserting the row they expect.
    for (int i = 0; i < ENTITY_FIELD_COUNT; ++i) {
        if (strcmp(entityStateFields[i].name, name) == 0) {
            return i + 1;
        }
    }
    return -1;
}

netEntityState_t ReadEntity(TestMessage &m, const netEntityState_t &from) {
    m.Rewind();
    // The entity number comes first in a record and is read by the caller, which hands it to the
    // parser.
    const int number = MSG_ReadBitValue(&m.msg, GENTITYNUM_BITS);
    netEntityState_t to;
    // Fills the target with a recognisable pattern, so that a word the parser forgets to write
    // shows up in the later memcmp.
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
             // A changed field whose new value is negative zero; the sign is lost on the way, so
             // the expected state is adjusted below.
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
        // True for both zeros, so the assignment only has an effect on -0.0f, whose sign bit
        // memcmp would otherwise report.
        if (want.pos.trDelta[0] == 0.0f) {
            want.pos.trDelta[0] = 0.0f;  // negative zero takes the zero shortcut
        }
        EXPECT_EQ(0, memcmp(&got, &want, sizeof(got)));
        // The reader must use up the message to its last byte, neither stopping early nor running
        // over.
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
    // A forced record without changes takes 12 bits: the number, a 0 for not removed and a 0 for
    // no changed fields. The reader then has to copy the baseline.
    ExpectStream(forced, {{300, 10}, {0, 1}, {0, 1}});
    const netEntityState_t got = ReadEntity(forced, e);
    EXPECT_EQ(0, memcmp(&got, &e, sizeof(e)));
}

TEST(EntityDelta, LastRowOnlyWalksEveryRow) {
    netEntityState_t from = SampleEntity(5, 2);
    netEntityState_t to = from;
    // The mask keeps the value within the row's 6 bits. The expected writes below need a non-zero
    // result: a step from 63 would wrap to 0, which is coded without the 6 value bits, so take
    // care when changing the seed.
    to.leanOffset = (from.leanOffset + 1) & 63;
    ASSERT_EQ(EntityRow("leanOffset"), ENTITY_FIELD_COUNT);
    TestMessage m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, 0);
    // After the number come not removed, changed, and 53 as the last changed row. The 52 rows
    // before it cost one 0 bit each, and the last row adds changed, non-zero and its value, for 80
    // bits in all.
    Writes w = {{2, 10}, {0, 1}, {1, 1}, {53, 8}};
    for (int i = 0; i < 52; ++i) {
        w.push_back({0, 1});
    }
    w.insert(w.end(), {{1, 1}, {1, 1}, {to.leanOffset, 6}});
    ExpectStream(m, w);
}

TEST(EntityDelta, FloatFormsAndZeroShortcuts) {
    const int row = EntityRow("pos.trBase[0]");
    // The expected writes hold just one unchanged bit, for row 1, ahead of this field, so the
    // field has to stay in row 2.
    ASSERT_EQ(row, 2);
    const struct {
        float value;
        // The first bit says non-zero, the second picks the form. Whole numbers from -4096 to 4095
        // are sent as value + 4096 in 13 bits, so 100 becomes 4196. 4096 would need 8192, one more
        // than 13 bits hold, and goes out as its full 32-bit pattern, as does a fraction. Either
        // zero ends after the first bit.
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
    // Differs from every case value, so the field counts as changed each time, also when the
    // target is zero.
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
    // The two closing bits are the changed flag and a 0 for the value being zero; no value bits
    // follow.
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
    // The reader marks a removed entity with ENTITYNUM_NONE and clears every other word, whatever
    // the baseline held.
    want.entityNumber = ENTITYNUM_NONE;
    EXPECT_EQ(0, memcmp(&got, &want, sizeof(got)));

    TestMessage nothing;
    // With neither a baseline nor a target there is no entity to name, so even the force flag
    // writes nothing.
    MSG_WriteDeltaEntity(&nothing.msg, nullptr, nullptr, 1);
    EXPECT_EQ(nothing.msg.bitPos, 0);
}

TEST(EntityDelta, MissingBaselineActsAsZero) {
    const netEntityState_t e = SampleEntity(7, 12);
    TestMessage m;
    // The writer gets a null baseline and the reader an explicit zero state; the round trip only
    // works if both mean the same.
    MSG_WriteDeltaEntity(&m.msg, nullptr, &e, 0);
    const netEntityState_t zero = {};
    const netEntityState_t got = ReadEntity(m, zero);
    EXPECT_EQ(0, memcmp(&got, &e, sizeof(e)));
}

TEST(EntityDelta, BadNumbersAndFieldCounts) {
    netEntityState_t e = {};
    // One past the largest number that 10 bits can hold, 1023.
    e.entityNumber = 1024;
    TestMessage m;
    // The writer ends the whole process on a bad number, so the check runs in a child process and
    // leaves this one's message untouched. The reader instead throws a drop error that the caller
    // can catch.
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
        // These streams start after the entity number, which the parser receives as its argument
        // 3. The first claims 54 rows where the table has 53; the second ends before the count,
        // which then reads as -1.
        TestMessage bad = ExpectedStream(w);
        bad.Rewind();
        MsgTest_ExpectDropError();
        EXPECT_THROW(MSG_ParseDeltaEntity(&bad.msg, &zero, &out, 3), comThrownError_t);
    }
    // The text is that of the last case in the loop, so the order of the two streams matters here.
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
    // The target now carries the old state's local words, yet the reader must show zeros there,
    // which proves that they are not taken from the stream.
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
    // No table row changed, so the row count is 0. Then come the flag for the arrays, the flag for
    // stats, the 16-bit mask 8, which is 1 << 3 for stat 3, and the value. The five closing zeros
    // say that nothing else in the arrays changed. Without any change the record is 9 bits.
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
    // This row is unsigned with 16 bits, so -5 comes back as 65536 - 5 = 65531, while weaponTime's
    // signed row keeps the sign.
    EXPECT_EQ(got.weaponCallbackTime, 65531);
    EXPECT_EQ(got.viewheight, -20);
    EXPECT_EQ(Pattern(got.origin[1]), 0);
    EXPECT_EQ(got.clip[31], 300 & 255);
    EXPECT_EQ(got.firemode[0], 9);
}

TEST(PlayerStateDelta, BadFieldCountIsADropError) {
    // 64 is more than the player table's rows; the empty stream makes the count itself run past
    // the end. Both must be refused before any row is read.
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
    // No error is thrown for this; a read position beyond the length is the only sign that the
    // values are not real.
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
        // A single 0 after the time says that no other field changed; the view angle of 1234 must
        // then come from the old command.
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
    // The movement values include both ends of the signed 8-bit range, and 65000 needs all 16 bits
    // of an angle.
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
    // The time is not keyed and still arrives right. Changed fields come out wrong, while
    // unchanged ones are copied from the old command and cannot be harmed by the key.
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
    // Old and new command are the same object here, so the reader must not overwrite an old value
    // before it has finished using it.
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
    // Only the low 16 bits travel and no sign is restored: -2 returns as 65536 - 2 = 65534, and
    // 0x12345 loses its top digit to become 0x2345.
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
    // The time advances by 50 in the short form. Unlike the keyed coding, no single bit covers the
    // rest: each of the eight other fields has its own changed flag, so the six unchanged ones
    // cost one bit each.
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
        // Makes sure the variable exists before it is forced to the wanted level.
        Cvar_Get("cl_shownet", "0", 0);
        Cvar_SetForced("cl_shownet", level);
    }
    // Goes back to "0" rather than to the earlier level, so nested objects would not restore each
    // other's setting.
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
    // Adds a removal behind the change, so that one pass over the message covers both kinds of
    // trace line.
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
        // The number is an argument, so it is read from the message before the parser starts on
        // the rest of the record.
        MSG_ParseDeltaEntity(&m.msg, &from, &got, MSG_ReadBitValue(&m.msg, GENTITYNUM_BITS));
        MSG_ParseDeltaEntity(&m.msg, &got, &got, MSG_ReadBitValue(&m.msg, GENTITYNUM_BITS));
        if (!c.printed) {
            EXPECT_EQ(capture.text(), "");
            continue;
        }
        const std::string &text = capture.text();
        // Integers print plainly, fractions with six decimals, and whole floats such as 64.0
        // without a decimal point.
        EXPECT_NE(text.find(": #21  pos.trTime:777 pos.trBase[0]:2.500000 pos.trBase[1]:64  ("), std::string::npos)
            << text;
        EXPECT_NE(text.find(" bits)\n"), std::string::npos) << text;
        EXPECT_NE(text.find(": #21  remove\n"), std::string::npos) << text;
    }
}

TEST(DeltaTrace, PlayerStateLinesAndArrayLabels) {
    netPlayerState_t to = {};
    to.commandTime = 5;
    // An ammo change is needed for the PS_AMMO label to have a chance to appear, since it belongs
    // to that array.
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
    // ENTITYNUM_NONE in place of an entity number closes the list, as the last read in the loop
    // below expects.
    MSG_WriteBits(&full.msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    const std::vector<uint8_t> bytes = full.Written();
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        // Each cut gets a buffer of exactly its own size, so no leftover bytes of the full stream
        // sit behind the end. The loop runs from an empty message up to the complete one.
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        bitMessage_t msg;
        MSG_InitBuffer(&msg, part.data(), int(part.size()));
        // Set by hand, since the bytes were not written through this message and the reader
        // measures its end against this length.
        msg.length = int(part.size());
        netPlayerState_t ps;
        netEntityState_t e;
        MsgTest_ExpectDropError();
        try {
            MSG_ParsePlayerStateDelta(&msg, &psFrom, &ps);
            const int number = MSG_ReadBitValue(&msg, GENTITYNUM_BITS);
            // The number is passed on unchecked on purpose of the test: past the end it reads as
            // -1, which the parser answers with a drop error.
            MSG_ParseDeltaEntity(&msg, &eFrom, &e, number);
            MSG_ReadBitValue(&msg, GENTITYNUM_BITS);
        } catch (const comThrownError_t &) {
        }
        // Whether the readers finished or threw, a missing byte must leave the read position
        // beyond the length. The complete message is exempt, as it has nothing missing.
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
