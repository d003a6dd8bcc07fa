// The channel over a simulated link, loopback and connectionless packets.
#include "net/net_chan.h"

#include "core/cvar.h"
#include "net/msg.h"
#include "core/print.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

// Takes every packet the sending side put on the loopback path.
std::vector<bytes_t> DrainLoopback(int32_t receivingSide) {
    // The next read overwrites this buffer, so each packet is copied out before the loop goes on.
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    std::vector<bytes_t> packets;
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    netAddress_t from;
    while (NET_ReadLoopbackPacket(receivingSide, &from, &msg)) {
        EXPECT_EQ(from.type, NA_LOOPBACK);
        packets.emplace_back(buffer, buffer + msg.length);
    }
    return packets;
}

// Hands one packet to the channel; the message's bytes when one is complete.
bool Deliver(netChannel_t *chan, const bytes_t &packet, bytes_t *message) {
    static uint8_t buffer[NETCHAN_MAX_MESSAGE + 16];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // 0 bytes.
    if (!packet.empty()) {
        memcpy(buffer, packet.data(), packet.size());
    }
    // Stands in for the network receive, which would fill the buffer and set the length.
    msg.length = int32_t(packet.size());
    // False covers two cases: the packet was refused, or it was a fragment that does not complete
    // its message yet.
    if (!Netchan_Process(chan, &msg)) {
        return false;
    }
    // After success readPos stands behind the header, so the payload runs from there to length. A
    // reassembled message comes back in this same buffer, which is why the buffer holds the
    // largest message and not just one packet.
    message->assign(buffer + msg.readPos, buffer + msg.length);
    return true;
}

// Bytes depend on position and seed: seed 1 starts 7, 38, 69. A misplaced fragment therefore shows
// up as wrong content. Seeds 256 apart give the same bytes, so the lossy-link test also stores the
// id in the message.
bytes_t Message(int length, int seed) {
    bytes_t m(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        m[size_t(i)] = uint8_t(i * 31 + seed * 7);
    }
    return m;
}

netAddress_t Loopback() {
    netAddress_t a{};
    a.type = NA_LOOPBACK;
    return a;
}

class NetChanTest : public ::testing::Test {
protected:
    // Both channels get the same qport, 1234, which the client's packets carry in their header.
    void SetUp() override {
        Console_StartOnce();
        Netchan_RegisterCvars(1234);
        Netchan_OpenChannel(&client, NS_CLIENT, Loopback(), 1234);
        Netchan_OpenChannel(&server, NS_SERVER, Loopback(), 1234);
        // The loopback queues outlive a test, and packets left in them by an earlier one would
        // turn up in this one.
        DrainLoopback(NS_CLIENT);
        DrainLoopback(NS_SERVER);
    }

    // Sends one message from the client, every fragment of it.
    std::vector<bytes_t> SendFromClient(const bytes_t &m) {
        // Netchan_Transmit sends either the whole message or its first fragment; unsentFragments
        // says that more must be sent by hand.
        Netchan_Transmit(&client, int32_t(m.size()), m.data());
        std::vector<bytes_t> packets = DrainLoopback(NS_SERVER);
        while (client.unsentFragments) {
            Netchan_TransmitNextFragment(&client);
            // Emptied after each fragment because the loopback path keeps only the newest 16
            // packets, while the largest message needs 38.
            for (bytes_t &p : DrainLoopback(NS_SERVER)) {
                packets.push_back(std::move(p));
            }
        }
        return packets;
    }

    // The two ends of one connection. They share nothing but the loopback queues, so a test
    // decides which packets reach the other end, and in what order.
    netChannel_t client;
    netChannel_t server;
};

}  // namespace

TEST_F(NetChanTest, SmallMessageArrivesWithItsSequenceAndQport) {
    const bytes_t m = Message(100, 1);
    const std::vector<bytes_t> packets = SendFromClient(m);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 100u + 6) << "sequence and qport";
    bytes_t got;
    ASSERT_TRUE(Deliver(&server, packets[0], &got));
    EXPECT_EQ(got, m);
    // Numbering starts at 1, and outgoingSequence already holds the number of the next message.
    EXPECT_EQ(server.incomingSequence, 1);
    EXPECT_EQ(client.outgoingSequence, 2);
}

TEST_F(NetChanTest, FragmentedMessagesReassemble) {
    // 1299 is the longest message that goes out as one packet. At exact multiples of 1300 one more
    // packet follows the full ones: 1300 gives 2 and 2600 gives 3.
    for (int length : {1299, 1300, 2600, 5000, NETCHAN_MAX_MESSAGE}) {
        const bytes_t m = Message(length, length);
        const std::vector<bytes_t> packets = SendFromClient(m);
        const size_t expectPackets = length < 1300 ? 1 : size_t(length / 1300 + 1);
        EXPECT_EQ(packets.size(), expectPackets) << length;
        bytes_t got;
        int complete = 0;
        for (const bytes_t &p : packets) {
            // Adds the bool, so a total of 1 means that no fragment but one reported a finished
            // message.
            complete += Deliver(&server, p, &got);
        }
        EXPECT_EQ(complete, 1) << length;
        EXPECT_EQ(got, m) << length;
    }
}

TEST_F(NetChanTest, LostFragmentLeavesTheMessageIncomplete) {
    // 4000 bytes make three fragments of 1300 and one of 100.
    const std::vector<bytes_t> first = SendFromClient(Message(4000, 3));
    ASSERT_EQ(first.size(), 4u);
    bytes_t got;
    EXPECT_FALSE(Deliver(&server, first[0], &got));
    EXPECT_FALSE(Deliver(&server, first[2], &got)) << "a gap";
    EXPECT_FALSE(Deliver(&server, first[3], &got)) << "the rest of a broken message";
    // The next message is whole again.
    const bytes_t m = Message(50, 4);
    ASSERT_TRUE(Deliver(&server, SendFromClient(m)[0], &got));
    EXPECT_EQ(got, m);
    // The broken message had sequence 1 and never became the newest accepted one, so sequence 2
    // finds one number missing.
    EXPECT_EQ(server.dropped, 1) << "the broken message counts as one lost";
}

// The newer message's fragments all arrive, in order; a late fragment of the
// older one in between must not throw the newer one away.
TEST_F(NetChanTest, LateFragmentOfAnOlderMessageIsIgnored) {
    const std::vector<bytes_t> older = SendFromClient(Message(4000, 5));
    const bytes_t newerMessage = Message(3000, 6);
    const std::vector<bytes_t> newer = SendFromClient(newerMessage);
    ASSERT_EQ(older.size(), 4u);
    ASSERT_EQ(newer.size(), 3u);
    bytes_t got;
    EXPECT_FALSE(Deliver(&server, older[0], &got));
    // The first fragment of the newer message replaces the older one's partial data; the older
    // message can no longer complete.
    EXPECT_FALSE(Deliver(&server, newer[0], &got));
    EXPECT_FALSE(Deliver(&server, older[1], &got)) << "late, older than the message being built";
    EXPECT_FALSE(Deliver(&server, newer[1], &got));
    ASSERT_TRUE(Deliver(&server, newer[2], &got)) << "the newer message is whole";
    EXPECT_EQ(got, newerMessage);
    // With the newer message accepted, these fragments carry an old sequence and are refused for
    // that alone.
    EXPECT_FALSE(Deliver(&server, older[2], &got));
    EXPECT_FALSE(Deliver(&server, older[3], &got));
}

// An empty message, datagram or out-of-band payload may come without a
// buffer (the sanitizer catches a null pointer handed to memcpy).
TEST_F(NetChanTest, ZeroBytesWithoutABufferAreSent) {
    Netchan_Transmit(&client, 0, nullptr);
    const std::vector<bytes_t> sequenced = DrainLoopback(NS_SERVER);
    ASSERT_EQ(sequenced.size(), 1u);
    // Starts non-empty, so that being empty afterwards is the work of Deliver.
    bytes_t got{1};
    ASSERT_TRUE(Deliver(&server, sequenced[0], &got));
    EXPECT_TRUE(got.empty());

    // NET_RoutePacket adds no header, so this packet is truly empty and still has to arrive as one
    // packet.
    NET_RoutePacket(NS_SERVER, 0, nullptr, Loopback());
    const std::vector<bytes_t> raw = DrainLoopback(NS_CLIENT);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_TRUE(raw[0].empty());

    NET_SendOutOfBandData(NS_CLIENT, Loopback(), nullptr, 0);
    const std::vector<bytes_t> outOfBand = DrainLoopback(NS_SERVER);
    ASSERT_EQ(outOfBand.size(), 1u);
    // Without a payload only the out-of-band marker of four 0xFF bytes is left.
    EXPECT_EQ(outOfBand[0], (bytes_t{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(NetChanTest, PacketsThatCannotBeSentWarn) {
    // Random bytes grow under compression: 49152 of them no longer fit.
    std::mt19937 rng(7);
    bytes_t noise(NETCHAN_MAX_MESSAGE);
    for (uint8_t &b : noise) {
        b = uint8_t(rng());
    }
    const bytes_t loopbackTooBig(NETCHAN_LOOPBACK_BYTES + 1, 'x');
    // The second case passes a length one above what noise holds, so the size test has to come
    // before any byte is read. The lambdas capture by reference and must run while these locals
    // exist.
    struct {
        const char *what;
        std::function<void()> send;
        const char *warning;
    } cases[] = {
        {"out-of-band data that grows too big",
         [&] { NET_SendOutOfBandData(NS_CLIENT, Loopback(), noise.data(), int32_t(noise.size())); },
         "WARNING: NET_SendOutOfBandData: 49152 bytes do not fit after compression; dropped\n"},
        {"out-of-band data above the message size",
         [&] { NET_SendOutOfBandData(NS_CLIENT, Loopback(), noise.data(), NETCHAN_MAX_MESSAGE + 1); },
         "WARNING: NET_SendOutOfBandData: 49153 bytes dropped (49152 at most)\n"},
        {"a loopback packet above 1400 bytes",
         [&] { NET_RoutePacket(NS_CLIENT, int32_t(loopbackTooBig.size()), loopbackTooBig.data(), Loopback()); },
         "WARNING: NET_SendLoopPacket: 1401 bytes do not fit a loopback packet (1400 at most)\n"},
    };
    Cvar_SetForced("developer", "0");  // a warning, not a developer message
    for (const auto &c : cases) {
        // A new capture for each case keeps the earlier warnings out of the exact comparison.
        PrintCapture capture;
        c.send();
        EXPECT_EQ(capture.text(), c.warning) << c.what;
        EXPECT_TRUE(DrainLoopback(NS_SERVER).empty()) << c.what << ": nothing is sent";
    }
}

TEST_F(NetChanTest, DuplicateAndOutOfOrderPacketsAreRefused) {
    const bytes_t a = SendFromClient(Message(10, 1))[0];
    const bytes_t b = SendFromClient(Message(10, 2))[0];
    const bytes_t c = SendFromClient(Message(10, 3))[0];
    bytes_t got;
    // b has sequence 2, so taking it first makes a, with sequence 1, too old for good; it is not
    // delivered late.
    EXPECT_TRUE(Deliver(&server, b, &got));
    EXPECT_FALSE(Deliver(&server, b, &got)) << "duplicate";
    EXPECT_FALSE(Deliver(&server, a, &got)) << "older than the last";
    EXPECT_TRUE(Deliver(&server, c, &got));
    EXPECT_EQ(got, Message(10, 3));
}

TEST_F(NetChanTest, DroppedPacketsAreCounted) {
    // These two are sent but never delivered. The third then jumps from 0 to 3, which leaves 3 - 0
    // - 1 = 2 missing.
    SendFromClient(Message(10, 1));
    SendFromClient(Message(10, 2));
    const bytes_t third = SendFromClient(Message(10, 3))[0];
    bytes_t got;
    ASSERT_TRUE(Deliver(&server, third, &got));
    EXPECT_EQ(server.dropped, 2);
}

// A forged sequence far ahead would freeze the real peer's packets out as
// "old": the channel takes none beyond its window, and a packet it lets
// through moves nothing until the caller accepts the message.
TEST_F(NetChanTest, SequencesBeyondTheWindowAreRefusedAndNothingMovesBeforeAcceptance) {
    bytes_t got;
    ASSERT_TRUE(Deliver(&server, SendFromClient(Message(10, 1))[0], &got));
    ASSERT_EQ(server.incomingSequence, 1);
    // Builds a client packet by hand: the sequence low byte first, then 0xD2 0x04, which is qport
    // 1234, then three payload bytes.
    auto packet = [](uint32_t sequence) {
        bytes_t p = {uint8_t(sequence), uint8_t(sequence >> 8), uint8_t(sequence >> 16), uint8_t(sequence >> 24),
                     0xD2, 0x04, 7, 7, 7};
        return p;
    };
    // The newest accepted sequence is 1, so 1 + NETCHAN_SEQUENCE_WINDOW is the last one let
    // through and the next number is refused.
    const struct {
        uint32_t sequence;
        bool passes;
    } cases[] = {
        {0x7FFFFFFF, false},
        {uint32_t(1 + NETCHAN_SEQUENCE_WINDOW + 1), false},
        {40000, false},
        {uint32_t(1 + NETCHAN_SEQUENCE_WINDOW), true},
        {2, true},
    };
    for (const auto &c : cases) {
        static uint8_t buffer[64];
        bitMessage_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof buffer);
        const bytes_t p = packet(c.sequence);
        memcpy(buffer, p.data(), p.size());
        msg.length = int32_t(p.size());
        // Netchan_ReadPacket only checks and reads. Deliver calls Netchan_Process instead, which
        // moves incomingSequence as well.
        EXPECT_EQ(Netchan_ReadPacket(&server, &msg), c.passes ? 1 : 0) << c.sequence;
        EXPECT_EQ(server.incomingSequence, 1) << "read, not yet accepted: " << c.sequence;
    }
    // The real client's next packet is still in order; once accepted it is the newest.
    const bytes_t next = SendFromClient(Message(10, 2))[0];
    static uint8_t buffer[64];
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof buffer);
    memcpy(buffer, next.data(), next.size());
    msg.length = int32_t(next.size());
    ASSERT_EQ(Netchan_ReadPacket(&server, &msg), 1);
    Netchan_AcceptPacket(&server);
    EXPECT_EQ(server.incomingSequence, 2);
    EXPECT_EQ(server.dropped, 0);
    Netchan_AcceptPacket(&server);
    EXPECT_EQ(server.incomingSequence, 2) << "a second acceptance changes nothing";
}

// A seeded link that loses, duplicates and reorders packets, and now and then
// interleaves the fragments of two messages: every message that arrives
// complete is one that was sent, whole, once, and in order.
TEST_F(NetChanTest, LossyLinkDeliversCompleteMessagesOnceAndInOrder) {
    std::mt19937 rng(20100);
    std::vector<bytes_t> sent;
    std::deque<bytes_t> held;  // packets the link delays
    std::vector<int> arrivedIds;
    std::vector<bytes_t> waiting;  // a fragmented message held back to interleave with the next
    std::vector<int> interleavedNewer;  // ids of the newer message of each interleaved pair
    for (int id = 0; id < 300; ++id) {
        // About one message in four has 1300 to 7299 bytes and so 2 to 6 fragments; the others
        // have 4 to 903 bytes and fit one packet. The minimum of 4 leaves room for the id.
        const int length = int(rng() % 4 == 0 ? 1300 + rng() % 6000 : 4 + rng() % 900);
        bytes_t m = Message(length, id);
        // The id goes into the first two bytes, low byte first, so the receiving side can tell
        // which message arrived.
        m[0] = uint8_t(id);
        m[1] = uint8_t(id >> 8);
        sent.push_back(m);
        std::vector<bytes_t> packets = SendFromClient(m);
        // Only a fragmented message is held back, and only one at a time. It has already used up
        // its sequence number, so the next message is newer.
        if (waiting.empty() && packets.size() > 1 && rng() % 2 == 0) {
            waiting = std::move(packets);
            continue;
        }
        if (!waiting.empty() && packets.size() > 1) {
            // older 0, newer 0, older 1, newer 1, ...
            std::vector<bytes_t> mixed;
            for (size_t i = 0; i < waiting.size() || i < packets.size(); ++i) {
                if (i < waiting.size()) {
                    mixed.push_back(waiting[i]);
                }
                if (i < packets.size()) {
                    mixed.push_back(packets[i]);
                }
            }
            packets = std::move(mixed);
            waiting.clear();
            interleavedNewer.push_back(id);
        } else if (!waiting.empty()) {
            // A single-packet message has nothing to interleave with, so the held message goes out
            // first and the order of sending is kept.
            packets.insert(packets.begin(), waiting.begin(), waiting.end());
            waiting.clear();
        }
        // An interleaved pair is neither lost nor delayed (late packets of
        // earlier messages still come in between), so its newer message
        // must arrive.
        const bool keep = !interleavedNewer.empty() && interleavedNewer.back() == id;
        for (bytes_t &p : packets) {
            // 99 lies above all the limits below, so a kept packet is neither lost, delayed nor
            // duplicated.
            const unsigned roll = keep ? 99 : rng() % 100;
            if (roll < 10) {
                continue;  // lost
            }
            if (roll < 20) {
                held.push_back(p);  // delivered later, out of order
                continue;
            }
            std::vector<bytes_t> now{p};
            if (roll < 28) {
                now.push_back(p);  // duplicated
            }
            // Delayed packets slip in behind a current one, usually after newer messages were
            // accepted, which is what tests the refusal of old sequences.
            if (!held.empty() && rng() % 3 == 0) {
                now.push_back(held.front());
                held.pop_front();
            }
            for (const bytes_t &q : now) {
                bytes_t got;
                if (Deliver(&server, q, &got)) {
                    ASSERT_GE(got.size(), 2u);
                    // Shifts bind tighter than |, so this is low byte plus 256 times high byte: 43
                    // and 1 give id 299.
                    const int gotId = got[0] | got[1] << 8;
                    ASSERT_LT(gotId, int(sent.size()));
                    EXPECT_EQ(got, sent[size_t(gotId)]) << "message " << gotId << " arrived changed";
                    if (!arrivedIds.empty()) {
                        // Strictly greater catches both a message out of order and one delivered
                        // twice.
                        ASSERT_GT(gotId, arrivedIds.back()) << "out of order or twice";
                    }
                    arrivedIds.push_back(gotId);
                }
            }
        }
    }
    EXPECT_GT(arrivedIds.size(), 150u) << "most messages should make it through";
    // The older message of a pair breaks on the newer's first fragment; the
    // newer one arrives.
    size_t newerArrived = 0;
    for (int id : interleavedNewer) {
        newerArrived += std::count(arrivedIds.begin(), arrivedIds.end(), id) > 0;
    }
    // Guards against an empty success: without interleaved pairs the next check would compare 0
    // with 0.
    EXPECT_GE(interleavedNewer.size(), 5u);
    EXPECT_EQ(newerArrived, interleavedNewer.size()) << "newer messages of interleaved pairs that arrived";
}

TEST_F(NetChanTest, ServerToClientHasNoQport) {
    const bytes_t m = Message(20, 5);
    Netchan_Transmit(&server, int32_t(m.size()), m.data());
    const std::vector<bytes_t> packets = DrainLoopback(NS_CLIENT);
    ASSERT_EQ(packets.size(), 1u);
    // 20 bytes of payload and the 4-byte sequence; the qport travels only from client to server.
    EXPECT_EQ(packets[0].size(), 24u);
    bytes_t got;
    ASSERT_TRUE(Deliver(&client, packets[0], &got));
    EXPECT_EQ(got, m);
}

TEST_F(NetChanTest, TruncatedHeadersAreRefused) {
    bytes_t got;
    // Cut at different places: nothing at all, inside the sequence, inside the qport, and inside
    // the fragment fields, which follow because the top bit of the sequence (0x80 in its last
    // byte) marks a fragment.
    for (const bytes_t &p : {bytes_t{}, bytes_t{1, 0, 0}, bytes_t{1, 0, 0, 0, 1}, bytes_t{5, 0, 0, 0x80, 0, 0, 0}}) {
        EXPECT_FALSE(Deliver(&server, p, &got)) << p.size();
    }
    // A fragment claiming more bytes than it carries.
    bytes_t lying = {9, 0, 0, 0x80, 0xD2, 0x04, 0, 0, 0x14, 0x05, 1, 2, 3};
    EXPECT_FALSE(Deliver(&server, lying, &got));
}

TEST_F(NetChanTest, OverlongMessageIsADropError) {
    const bytes_t m(NETCHAN_MAX_MESSAGE + 1, 0);
    // One byte too many raises a drop error rather than the warning that oversized out-of-band
    // data gets.
    EXPECT_THROW(Netchan_Transmit(&client, int32_t(m.size()), m.data()), comThrownError_t);
    EXPECT_STREQ(Cvar_TextOf("com_errorMessage"), "Netchan_Transmit: length = 49153");
}

// Twenty packets go into sixteen places, so the oldest four, 0 to 3, are lost and the queue starts
// at 4.
TEST_F(NetChanTest, LoopbackKeepsTheNewestSixteen) {
    for (int i = 0; i < 20; ++i) {
        const uint8_t b = uint8_t(i);
        NET_RoutePacket(NS_SERVER, 1, &b, Loopback());
    }
    const std::vector<bytes_t> packets = DrainLoopback(NS_CLIENT);
    ASSERT_EQ(packets.size(), 16u);
    EXPECT_EQ(packets.front()[0], 4);
    EXPECT_EQ(packets.back()[0], 19);
    EXPECT_TRUE(DrainLoopback(NS_SERVER).empty()) << "the other direction stays empty";
}

TEST_F(NetChanTest, OutOfBandTextStartsWithFourFFBytes) {
    NET_SendOutOfBandText(NS_CLIENT, Loopback(), "getinfo %d", 7);
    const std::vector<bytes_t> packets = DrainLoopback(NS_SERVER);
    ASSERT_EQ(packets.size(), 1u);
    // The packet is the marker and the formatted text, 13 bytes, with no terminating zero; the
    // string comparison would notice one.
    EXPECT_EQ(std::string(packets[0].begin(), packets[0].end()), "\xff\xff\xff\xffgetinfo 7");
}

TEST_F(NetChanTest, ScramblingIsItsOwnInverseAndDependsOnTheKey) {
    uint8_t buffer[256];
    for (int i = 0; i < 200; ++i) {
        buffer[i] = uint8_t(i);
    }
    bitMessage_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.length = 200;
    // Scrambling starts at byte 12, so anything before it must stay readable; byte 5 is the sample
    // checked.
    Netchan_ScrambleMessage(&msg, 12, 0x1234, "say hello");
    EXPECT_EQ(buffer[5], 5) << "the first words stay";
    int changed = 0;
    for (int i = 12; i < 200; ++i) {
        changed += buffer[i] != uint8_t(i);
    }
    // A scrambled byte can by chance equal its plain value, so the check asks for more than 150 of
    // the 188 bytes and not for all of them.
    EXPECT_GT(changed, 150);
    uint8_t other[256];
    // Keeps a scrambled copy for the wrong-key check, because the next call restores buffer.
    memcpy(other, buffer, sizeof(other));
    // The same call with the same challenge and text undoes the first one, so sender and receiver
    // can share one routine.
    Netchan_ScrambleMessage(&msg, 12, 0x1234, "say hello");
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(buffer[i], uint8_t(i)) << i;
    }
    bitMessage_t wrong;
    MSG_InitBuffer(&wrong, other, sizeof(other));
    wrong.length = 200;
    Netchan_ScrambleMessage(&wrong, 12, 0x1235, "say hello");
    // buffer holds the plain bytes again by now, so a difference means that a challenge off by one
    // did not unscramble the copy. 188 is the scrambled part, 200 - 12.
    EXPECT_NE(memcmp(other + 12, buffer + 12, 188), 0) << "another challenge gives another key";
}
