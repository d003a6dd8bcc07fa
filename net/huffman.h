// The Huffman coder: an adaptive (FGK) coder over byte values with an escape
// symbol for values not seen yet. Whole messages are compressed adaptively
// from an empty tree; bit messages use one tree primed once and never adapted
// again. Both ends run the same deterministic updates, so their trees always
// agree without any table being sent.
#pragma once

#include "core/shared.h"

struct bitMessage_t;

constexpr int HUFF_SYMBOLS = 256;                  // byte values
constexpr int HUFF_NYT = 256;                      // "not yet transmitted": escape to 8 raw bits
constexpr int HUFF_MAX_NODES = 2 * (HUFF_SYMBOLS + 1) - 1;

struct huffmanNode_t {
    int32_t weight;     // occurrences below this node
    int16_t parent;     // -1 for the root
    int16_t child[2];   // -1 for leaves; child[0] is reached by a 0 bit
    int16_t symbol;     // 0..255, HUFF_NYT, or -1 for an inner node
    int16_t number;     // place in the sibling order: heavier nodes have higher numbers
};

struct huffmanTree_t {
    huffmanNode_t nodes[HUFF_MAX_NODES];
    int16_t byNumber[HUFF_MAX_NODES];   // node index by sibling-order number
    int16_t leaf[HUFF_SYMBOLS + 1];     // leaf node of each symbol, -1 while unseen
    int16_t nodeCount;
    int16_t root;
    int16_t nyt;                        // the escape leaf; always the lightest node
};

// A compressor and a decompressor tree that see the same symbols in the same order.
struct huffmanCoder_t {
    huffmanTree_t compressor;
    huffmanTree_t decompressor;
};

// Resets one tree to a lone escape leaf.
void Huffman_InitTree(huffmanTree_t *tree);
// Resets both trees of the coder to a lone escape leaf.
void Huffman_InitCoder(huffmanCoder_t *coder);
// Counts one more occurrence of the byte value and restores the sibling order.
void Huffman_AddSymbol(huffmanTree_t *tree, int symbol);
// The same tree as `count` calls of Huffman_AddSymbol (nothing for count <= 0),
// in far fewer steps: runs of updates that move no node are counted at once.
void Huffman_AddSymbolCount(huffmanTree_t *tree, int symbol, int32_t count);

// Stores one bit at the cursor and advances it; a byte is cleared when the
// cursor enters it, so the buffer needs no clearing. The caller ensures room.
inline void Huffman_PutBit(int bit, uint8_t *buffer, int *bitCursor) {
    const int at = *bitCursor;
    if ((at & 7) == 0) {
        buffer[at >> 3] = 0;
    }
    buffer[at >> 3] |= uint8_t((bit & 1) << (at & 7));
    *bitCursor = at + 1;
}

// The bit at the cursor (0 at or past bitLimit, or before the buffer); the
// cursor advances either way, so an over-read shows in the cursor.
inline int Huffman_GetBit(const uint8_t *buffer, int bitLimit, int *bitCursor) {
    const int at = *bitCursor;
    *bitCursor = at + 1;
    if (at < 0 || at >= bitLimit) {
        return 0;
    }
    return (buffer[at >> 3] >> (at & 7)) & 1;
}

// Stores the low n bits (0..32) of bits, lowest first, as n Huffman_PutBit calls would.
inline void Huffman_PutBits(uint32_t bits, int n, uint8_t *buffer, int *bitCursor) {
    int at = *bitCursor;
    while (n > 0) {
        const int offset = at & 7;
        const int take = 8 - offset < n ? 8 - offset : n;
        const uint8_t chunk = uint8_t(bits & ((1u << take) - 1u));
        if (offset == 0) {
            buffer[at >> 3] = chunk;
        } else {
            buffer[at >> 3] |= uint8_t(chunk << offset);
        }
        bits = take < 32 ? bits >> take : 0;
        n -= take;
        at += take;
    }
    *bitCursor = at;
}

// Bits that writing the symbol takes now (escape code plus 8 for an unseen value);
// HUFF_NYT gives the escape code's own length.
int Huffman_SymbolBits(const huffmanTree_t *tree, int symbol);
// Stores the symbol's code at the cursor (escape code and 8 raw bits when unseen)
// and advances the cursor past it. The caller ensures room for Huffman_SymbolBits.
void Huffman_WriteSymbol(const huffmanTree_t *tree, int symbol, uint8_t *buffer, int *bitCursor);
// Decodes one byte value from the cursor, reading no bit at or past bitLimit
// (missing bits read as 0), and advances the cursor past its code.
void Huffman_ReadSymbol(const huffmanTree_t *tree, int *symbol, const uint8_t *buffer, int bitLimit,
                        int *bitCursor);

// Lookup tables for a tree that no longer changes (the primed bit-message
// code): each symbol's code, and the first HUFF_FAST_BITS bits of input
// decoded at once. Valid until the tree is next changed.
constexpr int HUFF_FAST_BITS = 10;
struct huffmanFastTable_t {
    uint32_t code[HUFF_SYMBOLS];     // first bit in bit 0
    uint8_t codeBits[HUFF_SYMBOLS];  // 0: longer than 32 bits or unseen, write through the tree
    // By the next HUFF_FAST_BITS input bits (first bit in bit 0): the leaf
    // reached and its depth, or the inner node reached after all of them.
    int16_t node[1 << HUFF_FAST_BITS];
    uint8_t depth[1 << HUFF_FAST_BITS];
};
void Huffman_BuildFastTable(const huffmanTree_t *tree, huffmanFastTable_t *table);
// As Huffman_WriteSymbol, through the table.
void Huffman_WriteSymbolFast(const huffmanTree_t *tree, const huffmanFastTable_t *table, int symbol,
                             uint8_t *buffer, int *bitCursor);
// As Huffman_ReadSymbol, through the table.
void Huffman_ReadSymbolFast(const huffmanTree_t *tree, const huffmanFastTable_t *table, int *symbol,
                            const uint8_t *buffer, int bitLimit, int *bitCursor);

// Compresses the message's bytes from `offset` on in place: a 16-bit length
// (high byte first), then the adaptive code. When the result would not fit in
// the capacity the message is left as it was and hasOverflowed is set.
void Huffman_CompressMessage(bitMessage_t *msg, int offset);
// Undoes Huffman_CompressMessage in place. The output is cut to the capacity,
// whatever length the input claims, and decoding stops where the input ends.
void Huffman_DecompressMessage(bitMessage_t *msg, int offset);
