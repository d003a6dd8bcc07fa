// The Huffman coder: tree invariants, adaptive message round trips and the
// bounds of whole-message decompression.
#include "net/huffman.h"

#include "net/msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Sibling order: weights never fall with the number, parents outrank and
// outweigh their children, and inner weights are the sums below them.
void ExpectSiblingProperty(const huffmanTree_t &tree) {
    int lowest = HUFF_MAX_NODES - tree.nodeCount;
    for (int n = lowest; n + 1 < HUFF_MAX_NODES; ++n) {
        ASSERT_LE(tree.nodes[tree.byNumber[n]].weight, tree.nodes[tree.byNumber[n + 1]].weight)
            << "order broken at number " << n;
    }
    for (int i = 0; i < tree.nodeCount; ++i) {
        const huffmanNode_t &node = tree.nodes[i];
        ASSERT_EQ(tree.byNumber[node.number], i);
        if (node.child[0] >= 0) {
            const huffmanNode_t &a = tree.nodes[node.child[0]];
            const huffmanNode_t &b = tree.nodes[node.child[1]];
            ASSERT_EQ(node.weight, a.weight + b.weight);
            ASSERT_GT(node.number, a.number);
            ASSERT_GT(node.number, b.number);
            ASSERT_EQ(a.parent, i);
            ASSERT_EQ(b.parent, i);
        }
    }
    ASSERT_EQ(tree.nodes[tree.nyt].weight, 0);
    ASSERT_EQ(tree.nodes[tree.root].number, HUFF_MAX_NODES - 1);
}

struct Packet {
    explicit Packet(const std::vector<uint8_t> &payload, int offset, int capacity)
        : bytes(size_t(capacity), 0xEE) {
        MSG_InitBufferOOB(&msg, bytes.data(), capacity);
        for (int i = 0; i < offset; ++i) {
            bytes[size_t(i)] = uint8_t(0xF0 + i);
        }
        memcpy(bytes.data() + offset, payload.data(), payload.size());
        msg.length = offset + int(payload.size());
    }
    std::vector<uint8_t> bytes;
    bitMessage_t msg;
};

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed, int spread) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (auto &b : out) {
        b = uint8_t(rng() % unsigned(spread));
    }
    return out;
}

}  // namespace

TEST(Huffman, AddSymbolKeepsSiblingOrderUnderSkewedAndSpreadInput) {
    huffmanTree_t tree;
    Huffman_InitTree(&tree);
    ExpectSiblingProperty(tree);
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // Mix a geometric-like skew with every value, so swaps happen at all depths.
        const int symbol = (i % 3 == 0) ? int(rng() % 256) : int(__builtin_ctz(rng() | 0x100u));
        Huffman_AddSymbol(&tree, symbol);
        if (i % 997 == 0) {
            ExpectSiblingProperty(tree);
        }
    }
    ExpectSiblingProperty(tree);
    EXPECT_EQ(tree.nodes[tree.root].weight, 20000);
}

TEST(Huffman, PutBitClearsEachByteItEntersAndGetBitStopsAtTheLimit) {
    uint8_t buffer[2] = {0xFF, 0xFF};
    int cursor = 0;
    for (int bit : {1, 0, 1, 1, 0, 0, 0, 0, 1}) {
        Huffman_PutBit(bit, buffer, &cursor);
    }
    EXPECT_EQ(cursor, 9);
    EXPECT_EQ(buffer[0], 0x0D);
    EXPECT_EQ(buffer[1], 0x01);

    int read = 7;
    EXPECT_EQ(Huffman_GetBit(buffer, 9, &read), 0);
    EXPECT_EQ(Huffman_GetBit(buffer, 9, &read), 1);
    EXPECT_EQ(Huffman_GetBit(buffer, 9, &read), 0) << "bit 9 lies past the limit";
    EXPECT_EQ(read, 10) << "the cursor advances past the limit too";
}

TEST(Huffman, UnseenSymbolEscapesAndBothEndsStayInStep) {
    huffmanCoder_t coder;
    Huffman_InitCoder(&coder);
    uint8_t buffer[64] = {};
    int writeCursor = 0;
    const int symbols[] = {65, 65, 66, 0, 255, 65, 66, 66};
    for (int s : symbols) {
        if (coder.compressor.leaf[s] < 0) {
            EXPECT_EQ(Huffman_SymbolBits(&coder.compressor, s),
                      Huffman_SymbolBits(&coder.compressor, HUFF_NYT) + 8);
        }
        Huffman_WriteSymbol(&coder.compressor, s, buffer, &writeCursor);
        Huffman_AddSymbol(&coder.compressor, s);
    }
    int readCursor = 0;
    for (int s : symbols) {
        int got = -1;
        Huffman_ReadSymbol(&coder.decompressor, &got, buffer, writeCursor, &readCursor);
        EXPECT_EQ(got, s);
        Huffman_AddSymbol(&coder.decompressor, got);
    }
    EXPECT_EQ(readCursor, writeCursor);
}

TEST(Huffman, CompressedMessagesRoundTripAndKeepTheHeader) {
    std::string text = "connect \"\\name\\player\\rate\\25000\\snaps\\20\\protocol\\13\"";
    const struct {
        const char *label;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"one byte", {42}},
        {"text", std::vector<uint8_t>(text.begin(), text.end())},
        {"every value", [] {
             std::vector<uint8_t> v(256);
             for (int i = 0; i < 256; ++i) v[size_t(i)] = uint8_t(i);
             return v;
         }()},
        {"one repeated value", std::vector<uint8_t>(5000, 7)},
        {"random skewed", RandomBytes(20000, 3, 16)},
        {"random full range", RandomBytes(MAX_MSGLEN - 12, 4, 256)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const int capacity = MAX_MSGLEN * 2;
        Packet packet(c.payload, 12, capacity);
        Huffman_CompressMessage(&packet.msg, 12);
        ASSERT_FALSE(packet.msg.hasOverflowed);
        const int claimed = (packet.bytes[12] << 8) | packet.bytes[13];
        EXPECT_EQ(claimed, int(c.payload.size()));
        Huffman_DecompressMessage(&packet.msg, 12);
        ASSERT_EQ(packet.msg.length, 12 + int(c.payload.size()));
        EXPECT_EQ(0, memcmp(packet.bytes.data() + 12, c.payload.data(), c.payload.size()));
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(packet.bytes[size_t(i)], 0xF0 + i) << "header byte " << i;
        }
    }
}

TEST(Huffman, RepetitiveInputShrinks) {
    const std::vector<uint8_t> payload(4000, 'a');
    Packet packet(payload, 0, 8192);
    Huffman_CompressMessage(&packet.msg, 0);
    EXPECT_LT(packet.msg.length, 600);
}

TEST(Huffman, CompressionThatWouldNotFitLeavesTheMessageAndSetsOverflow) {
    // Random bytes grow under the escape codes; a capacity equal to the input cannot hold them.
    const std::vector<uint8_t> payload = RandomBytes(300, 9, 256);
    Packet packet(payload, 4, 304);
    const std::vector<uint8_t> before = packet.bytes;
    Huffman_CompressMessage(&packet.msg, 4);
    EXPECT_TRUE(packet.msg.hasOverflowed);
    EXPECT_EQ(packet.msg.length, 304);
    EXPECT_EQ(packet.bytes, before);
}

TEST(Huffman, DecompressionIsCutToTheCapacityWhateverTheClaim) {
    // Compress 4000 bytes in a roomy buffer, then expand them into a buffer of
    // exactly 1000 bytes (heap-allocated, so a write past it is caught).
    const std::vector<uint8_t> payload = RandomBytes(4000, 5, 2);
    Packet big(payload, 0, 8192);
    Huffman_CompressMessage(&big.msg, 0);
    ASSERT_LT(big.msg.length, 1000);
    std::vector<uint8_t> small(big.bytes.begin(), big.bytes.begin() + big.msg.length);
    small.resize(1000);
    bitMessage_t msg;
    MSG_InitBufferOOB(&msg, small.data(), 1000);
    msg.length = big.msg.length;
    Huffman_DecompressMessage(&msg, 0);
    EXPECT_EQ(msg.length, 1000);
    EXPECT_EQ(0, memcmp(small.data(), payload.data(), 1000));
}

TEST(Huffman, TruncatedAndShortInputDecodeOnlyWhatIsThere) {
    const std::vector<uint8_t> payload = RandomBytes(1000, 6, 64);
    Packet packet(payload, 0, 4096);
    Huffman_CompressMessage(&packet.msg, 0);
    const int full = packet.msg.length;
    for (int cut : {0, 1, 2, 3, full / 2, full - 1}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(packet.bytes.begin(), packet.bytes.begin() + full);
        bitMessage_t msg;
        MSG_InitBufferOOB(&msg, bytes.data(), full);
        msg.length = cut;
        Huffman_DecompressMessage(&msg, 0);
        EXPECT_LE(msg.length, full);
        EXPECT_LT(msg.length, 1000);
        // Everything but the symbol that crossed the end is the payload's start.
        const int n = std::max(0, msg.length - 1);
        EXPECT_EQ(0, memcmp(bytes.data(), payload.data(), size_t(n)));
    }
}

TEST(Huffman, OffsetsOutsideTheMessageChangeNothing) {
    const std::vector<uint8_t> payload = {1, 2, 3};
    Packet packet(payload, 2, 64);
    Huffman_CompressMessage(&packet.msg, 9);
    Huffman_CompressMessage(&packet.msg, -1);
    Huffman_DecompressMessage(&packet.msg, 9);
    Huffman_DecompressMessage(&packet.msg, -3);
    EXPECT_EQ(packet.msg.length, 5);
    EXPECT_FALSE(packet.msg.hasOverflowed);
}

TEST(Huffman, FastTablesAgreeWithTheTreeWalk) {
    // A tree with deep codes (skewed counts, and one value never seen), read
    // from random bits with limits that cut codes in the middle.
    huffmanTree_t tree;
    Huffman_InitTree(&tree);
    for (int v = 0; v < 255; ++v) {
        for (int i = 0; i < 1 + (v * v) % 400; ++i) {
            Huffman_AddSymbol(&tree, v);
        }
    }
    huffmanFastTable_t table;
    Huffman_BuildFastTable(&tree, &table);
    for (int v = 0; v < 256; ++v) {
        uint8_t slow[64] = {};
        uint8_t fast[64] = {};
        int slowCursor = 3;
        int fastCursor = 3;
        Huffman_WriteSymbol(&tree, v, slow, &slowCursor);
        Huffman_WriteSymbolFast(&tree, &table, v, fast, &fastCursor);
        ASSERT_EQ(slowCursor, fastCursor) << v;
        ASSERT_EQ(0, memcmp(slow, fast, sizeof(slow))) << v;
    }
    const std::vector<uint8_t> noise = RandomBytes(256, 11, 256);
    for (int limit : {2048, 1000, 17, 0}) {
        int slowCursor = 0;
        int fastCursor = 0;
        while (slowCursor < 2100) {
            int a = -1;
            int b = -1;
            Huffman_ReadSymbol(&tree, &a, noise.data(), limit, &slowCursor);
            Huffman_ReadSymbolFast(&tree, &table, &b, noise.data(), limit, &fastCursor);
            ASSERT_EQ(a, b) << "limit " << limit;
            ASSERT_EQ(slowCursor, fastCursor) << "limit " << limit;
        }
    }
}

TEST(Huffman, CountedUpdatesBuildTheSameTreeAsSingleOnes) {
    // Runs of one value, as priming feeds them: skewed, flat, rising and
    // interleaved count tables, each run again on a tree already built.
    auto sameTree = [](const huffmanTree_t &a, const huffmanTree_t &b) {
        if (a.nodeCount != b.nodeCount || a.root != b.root || a.nyt != b.nyt ||
            memcmp(a.leaf, b.leaf, sizeof(a.leaf)) != 0 || memcmp(a.byNumber, b.byNumber, sizeof(a.byNumber)) != 0) {
            return false;
        }
        for (int i = 0; i < a.nodeCount; ++i) {
            const huffmanNode_t &x = a.nodes[i];
            const huffmanNode_t &y = b.nodes[i];
            if (x.weight != y.weight || x.parent != y.parent || x.child[0] != y.child[0] ||
                x.child[1] != y.child[1] || x.symbol != y.symbol || x.number != y.number) {
                return false;
            }
        }
        return true;
    };
    std::mt19937 rng(29);
    for (int table = 0; table < 6; ++table) {
        SCOPED_TRACE(table);
        std::vector<std::pair<int, int32_t>> runs;
        for (int v = 0; v < 256; ++v) {
            const int32_t count = table == 0   ? int32_t(20000 >> (v % 12)) + 1
                                  : table == 1 ? 7
                                  : table == 2 ? v * 3 + 1
                                               : int32_t(rng() % 3000);
            runs.push_back({table >= 4 ? int(rng() % 256) : v, count});
        }
        huffmanTree_t single;
        huffmanTree_t counted;
        Huffman_InitTree(&single);
        Huffman_InitTree(&counted);
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto &[symbol, count] : runs) {
                for (int32_t i = 0; i < count; ++i) {
                    Huffman_AddSymbol(&single, symbol);
                }
                Huffman_AddSymbolCount(&counted, symbol, count);
                ASSERT_TRUE(sameTree(single, counted)) << "after " << count << " of " << symbol;
            }
        }
    }
    huffmanTree_t tree;
    Huffman_InitTree(&tree);
    Huffman_AddSymbolCount(&tree, 5, 0);
    Huffman_AddSymbolCount(&tree, 5, -3);
    Huffman_AddSymbolCount(&tree, 256, 10);
    EXPECT_EQ(tree.nodeCount, 1) << "no count, and no value outside a byte, adds anything";
}
