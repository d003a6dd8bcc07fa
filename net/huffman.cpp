// Adaptive Huffman coding by the Faller-Gallager-Knuth method (Knuth, "Dynamic
// Huffman coding", J. Algorithms 6, 1985). Every node carries a number in the
// sibling order: weights never decrease with the number, and a parent's number
// is above its children's. Counting a symbol walks from its leaf to the root;
// at each node it first swaps the node with the highest-numbered node of the
// same weight (unless that is its parent), then adds one, which keeps the order.
//
// Message compression refuses input above 65535 bytes (the length field is 16
// bits) and output that would not fit in the message. Decompression writes at
// most the message's capacity, reads no byte past the message's length, and
// stops when the input bits run out.
#include "net/huffman.h"

#include "net/msg.h"

#include <bit>
#include <cstdint>
#include <cstring>

// [SECTION] Tree

static int16_t Huffman_NewNode(huffmanTree_t *tree, int symbol, int parent, int number) {
    const int16_t index = tree->nodeCount++;
    huffmanNode_t &node = tree->nodes[index];
    node.weight = 0;
    node.parent = int16_t(parent);
    node.child[0] = -1;
    node.child[1] = -1;
    node.symbol = int16_t(symbol);
    node.number = int16_t(number);
    tree->byNumber[number] = index;
    return index;
}

void Huffman_InitTree(huffmanTree_t *tree) {
    tree->nodeCount = 0;
    for (int i = 0; i <= HUFF_SYMBOLS; ++i) {
        tree->leaf[i] = -1;
    }
    for (int i = 0; i < HUFF_MAX_NODES; ++i) {
        tree->byNumber[i] = -1;
    }
    tree->root = Huffman_NewNode(tree, HUFF_NYT, -1, HUFF_MAX_NODES - 1);
    tree->nyt = tree->root;
    tree->leaf[HUFF_NYT] = tree->root;
}

void Huffman_InitCoder(huffmanCoder_t *coder) {
    Huffman_InitTree(&coder->compressor);
    Huffman_InitTree(&coder->decompressor);
}

// Exchanges the places of two nodes that are not ancestor and descendant,
// together with their subtrees and their numbers.
static void Huffman_SwapNodes(huffmanTree_t *tree, int a, int b) {
    huffmanNode_t &na = tree->nodes[a];
    huffmanNode_t &nb = tree->nodes[b];
    const int pa = na.parent;
    const int pb = nb.parent;
    const int slotA = tree->nodes[pa].child[0] == a ? 0 : 1;
    const int slotB = tree->nodes[pb].child[0] == b ? 0 : 1;
    if (pa == pb) {
        tree->nodes[pa].child[slotA] = int16_t(b);
        tree->nodes[pa].child[slotB] = int16_t(a);
    } else {
        tree->nodes[pa].child[slotA] = int16_t(b);
        tree->nodes[pb].child[slotB] = int16_t(a);
        na.parent = int16_t(pb);
        nb.parent = int16_t(pa);
    }
    const int16_t numberA = na.number;
    na.number = nb.number;
    nb.number = numberA;
    tree->byNumber[na.number] = int16_t(a);
    tree->byNumber[nb.number] = int16_t(b);
}

void Huffman_AddSymbol(huffmanTree_t *tree, int symbol) {
    if (symbol < 0 || symbol >= HUFF_SYMBOLS) {
        return;
    }
    int q = tree->leaf[symbol];
    if (q < 0) {
        // The escape leaf becomes an inner node over a new escape leaf and the
        // new symbol's leaf; both start at weight 0 with the lowest numbers.
        const int old = tree->nyt;
        const int number = tree->nodes[old].number;
        q = Huffman_NewNode(tree, symbol, old, number - 1);
        const int nyt = Huffman_NewNode(tree, HUFF_NYT, old, number - 2);
        tree->nodes[old].child[0] = int16_t(nyt);
        tree->nodes[old].child[1] = int16_t(q);
        tree->nodes[old].symbol = -1;
        tree->nyt = int16_t(nyt);
        tree->leaf[HUFF_NYT] = int16_t(nyt);
        tree->leaf[symbol] = int16_t(q);
    }
    while (q >= 0) {
        const int weight = tree->nodes[q].weight;
        int leaderNumber = tree->nodes[q].number;
        while (leaderNumber + 1 < HUFF_MAX_NODES &&
               tree->nodes[tree->byNumber[leaderNumber + 1]].weight == weight) {
            ++leaderNumber;
        }
        const int leader = tree->byNumber[leaderNumber];
        if (leader != q && leader != tree->nodes[q].parent) {
            Huffman_SwapNodes(tree, q, leader);
        }
        tree->nodes[q].weight++;
        q = tree->nodes[q].parent;
    }
}

// How many updates of the leaf in a row would move no node: the least, over
// the leaf and its ancestors, of how far a node's weight may climb before it
// meets the weight of the next node in the sibling order that is not on the
// path (path nodes all climb together, so their gaps stay). 0 when the next
// update already swaps, or when a case is not worth reasoning about.
static int64_t Huffman_SwapFreeUpdates(const huffmanTree_t *tree, int q) {
    int64_t least = INT64_MAX;
    for (; q >= 0; q = tree->nodes[q].parent) {
        const huffmanNode_t &node = tree->nodes[q];
        const int parent = node.parent;
        int above = node.number + 1;
        if (above >= HUFF_MAX_NODES) {
            continue;  // the root
        }
        int next = tree->byNumber[above];
        if (next == parent) {
            if (tree->nodes[parent].weight > node.weight) {
                continue;  // the parent stays heavier: this node leads its weight
            }
            // The parent is as heavy (the sibling is the empty escape leaf): the
            // update skips the parent only while the node past it stays heavier.
            if (++above >= HUFF_MAX_NODES) {
                continue;
            }
            next = tree->byNumber[above];
            if (next == tree->nodes[parent].parent) {
                return 0;
            }
        }
        const int64_t gap = int64_t(tree->nodes[next].weight) - node.weight;
        if (gap < least) {
            least = gap;
        }
        if (least <= 0) {
            return 0;
        }
    }
    return least;
}

void Huffman_AddSymbolCount(huffmanTree_t *tree, int symbol, int32_t count) {
    if (symbol < 0 || symbol >= HUFF_SYMBOLS) {
        return;
    }
    while (count > 0) {
        const int leaf = tree->leaf[symbol];
        const int64_t free = leaf >= 0 ? Huffman_SwapFreeUpdates(tree, leaf) : 0;
        if (free <= 0) {
            Huffman_AddSymbol(tree, symbol);
            --count;
            continue;
        }
        const int32_t run = free < count ? int32_t(free) : count;
        for (int q = leaf; q >= 0; q = tree->nodes[q].parent) {
            tree->nodes[q].weight += run;
        }
        count -= run;
    }
}

// [SECTION] Codes

// Fills path[] with the code of a node, first bit first; returns its length.
static int Huffman_NodeCode(const huffmanTree_t *tree, int node, uint8_t *path) {
    uint8_t reversed[HUFF_MAX_NODES];
    int length = 0;
    while (tree->nodes[node].parent >= 0) {
        const int parent = tree->nodes[node].parent;
        reversed[length++] = tree->nodes[parent].child[1] == node ? 1 : 0;
        node = parent;
    }
    for (int i = 0; i < length; ++i) {
        path[i] = reversed[length - 1 - i];
    }
    return length;
}

static int Huffman_NodeDepth(const huffmanTree_t *tree, int node) {
    int depth = 0;
    while (tree->nodes[node].parent >= 0) {
        node = tree->nodes[node].parent;
        ++depth;
    }
    return depth;
}

int Huffman_SymbolBits(const huffmanTree_t *tree, int symbol) {
    const int leaf = tree->leaf[symbol == HUFF_NYT ? HUFF_NYT : symbol & 255];
    if (leaf >= 0) {
        return Huffman_NodeDepth(tree, leaf);
    }
    return Huffman_NodeDepth(tree, tree->nyt) + 8;
}

void Huffman_WriteSymbol(const huffmanTree_t *tree, int symbol, uint8_t *buffer, int *bitCursor) {
    symbol &= 255;
    uint8_t path[HUFF_MAX_NODES];
    const int leaf = tree->leaf[symbol];
    const int length = Huffman_NodeCode(tree, leaf >= 0 ? leaf : tree->nyt, path);
    for (int i = 0; i < length; ++i) {
        Huffman_PutBit(path[i], buffer, bitCursor);
    }
    if (leaf < 0) {
        for (int i = 0; i < 8; ++i) {
            Huffman_PutBit((symbol >> i) & 1, buffer, bitCursor);
        }
    }
}

// Walks from `node` down to a leaf and returns its value; the escape leaf is
// followed by the value in 8 raw bits.
static int Huffman_DecodeFrom(const huffmanTree_t *tree, int node, const uint8_t *buffer, int bitLimit,
                              int *bitCursor) {
    while (tree->nodes[node].child[0] >= 0) {
        node = tree->nodes[node].child[Huffman_GetBit(buffer, bitLimit, bitCursor)];
    }
    if (tree->nodes[node].symbol != HUFF_NYT) {
        return tree->nodes[node].symbol;
    }
    int value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= Huffman_GetBit(buffer, bitLimit, bitCursor) << i;
    }
    return value;
}

void Huffman_ReadSymbol(const huffmanTree_t *tree, int *symbol, const uint8_t *buffer, int bitLimit,
                        int *bitCursor) {
    *symbol = Huffman_DecodeFrom(tree, tree->root, buffer, bitLimit, bitCursor);
}

// [SECTION] Tables for a fixed tree

void Huffman_BuildFastTable(const huffmanTree_t *tree, huffmanFastTable_t *table) {
    uint8_t path[HUFF_MAX_NODES];
    for (int symbol = 0; symbol < HUFF_SYMBOLS; ++symbol) {
        table->code[symbol] = 0;
        table->codeBits[symbol] = 0;
        const int leaf = tree->leaf[symbol];
        if (leaf < 0) {
            continue;
        }
        const int length = Huffman_NodeCode(tree, leaf, path);
        if (length == 0 || length > 32) {
            continue;
        }
        uint32_t code = 0;
        for (int i = 0; i < length; ++i) {
            code |= uint32_t(path[i]) << i;
        }
        table->code[symbol] = code;
        table->codeBits[symbol] = uint8_t(length);
    }
    for (int bits = 0; bits < (1 << HUFF_FAST_BITS); ++bits) {
        int node = tree->root;
        int depth = 0;
        while (tree->nodes[node].child[0] >= 0 && depth < HUFF_FAST_BITS) {
            node = tree->nodes[node].child[(bits >> depth) & 1];
            ++depth;
        }
        table->node[bits] = int16_t(node);
        table->depth[bits] = uint8_t(depth);
    }
}

void Huffman_WriteSymbolFast(const huffmanTree_t *tree, const huffmanFastTable_t *table, int symbol,
                             uint8_t *buffer, int *bitCursor) {
    symbol &= 255;
    if (table->codeBits[symbol] == 0) {
        Huffman_WriteSymbol(tree, symbol, buffer, bitCursor);
        return;
    }
    Huffman_PutBits(table->code[symbol], table->codeBits[symbol], buffer, bitCursor);
}

// The next n (<= 24) bits at the cursor without moving it; bits outside
// 0..bitLimit-1 read as 0.
static uint32_t Huffman_PeekBits(const uint8_t *buffer, int bitLimit, int at, int n) {
    if (at < 0 || at >= bitLimit) {
        return 0;
    }
    uint32_t window = 0;
    const int first = at >> 3;
    const int lastByte = (bitLimit - 1) >> 3;
    if (first + 3 <= lastByte) {
        // Four whole bytes inside the limit: one little-endian load.
        static_assert(std::endian::native == std::endian::little, "the load reads the first byte lowest");
        memcpy(&window, buffer + first, sizeof(window));
    } else {
        for (int i = 0; i < 4 && first + i <= lastByte; ++i) {
            window |= uint32_t(buffer[first + i]) << (8 * i);
        }
    }
    window >>= (at & 7);
    const int available = bitLimit - at;
    if (available < n) {
        n = available;
    }
    return window & ((1u << n) - 1u);
}

void Huffman_ReadSymbolFast(const huffmanTree_t *tree, const huffmanFastTable_t *table, int *symbol,
                            const uint8_t *buffer, int bitLimit, int *bitCursor) {
    const uint32_t peek = Huffman_PeekBits(buffer, bitLimit, *bitCursor, HUFF_FAST_BITS);
    *bitCursor += table->depth[peek];
    *symbol = Huffman_DecodeFrom(tree, table->node[peek], buffer, bitLimit, bitCursor);
}

// [SECTION] Whole messages

constexpr int HUFF_MESSAGE_MAX = 65535;             // what the 16-bit length can say
static uint8_t huffScratch[HUFF_MESSAGE_MAX + 2];   // both directions build here, then copy back
static huffmanTree_t huffMessageTree;

void Huffman_CompressMessage(bitMessage_t *msg, int offset) {
    const int used = msg->length < msg->capacity ? msg->length : msg->capacity;
    if (offset < 0 || used - offset <= 0) {
        return;
    }
    const int size = used - offset;
    int room = msg->capacity - offset;
    if (room > int(sizeof(huffScratch))) {
        room = int(sizeof(huffScratch));
    }
    if (size > HUFF_MESSAGE_MAX || room < 2) {
        msg->hasOverflowed = 1;
        return;
    }
    const uint8_t *in = msg->buffer + offset;
    huffScratch[0] = uint8_t(size >> 8);
    huffScratch[1] = uint8_t(size & 255);
    int cursor = 16;
    const int roomBits = room * 8;
    Huffman_InitTree(&huffMessageTree);
    for (int i = 0; i < size; ++i) {
        if (cursor + Huffman_SymbolBits(&huffMessageTree, in[i]) > roomBits) {
            msg->hasOverflowed = 1;
            return;
        }
        Huffman_WriteSymbol(&huffMessageTree, in[i], huffScratch, &cursor);
        Huffman_AddSymbol(&huffMessageTree, in[i]);
    }
    const int bytes = (cursor + 7) >> 3;
    memcpy(msg->buffer + offset, huffScratch, size_t(bytes));
    msg->length = offset + bytes;
}

void Huffman_DecompressMessage(bitMessage_t *msg, int offset) {
    const int used = msg->length < msg->capacity ? msg->length : msg->capacity;
    if (offset < 0 || offset > used) {
        return;
    }
    const int inBytes = used - offset;
    if (inBytes < 2) {
        msg->length = offset;  // not even a length: nothing decodes
        return;
    }
    const uint8_t *in = msg->buffer + offset;
    int claimed = (in[0] << 8) | in[1];
    const int room = msg->capacity - offset;
    if (claimed > room) {
        claimed = room;
    }
    const int bitLimit = inBytes * 8;
    int cursor = 16;
    int produced = 0;
    Huffman_InitTree(&huffMessageTree);
    while (produced < claimed && cursor < bitLimit) {
        int symbol = 0;
        Huffman_ReadSymbol(&huffMessageTree, &symbol, in, bitLimit, &cursor);
        huffScratch[produced++] = uint8_t(symbol);
        Huffman_AddSymbol(&huffMessageTree, symbol);
    }
    memcpy(msg->buffer + offset, huffScratch, size_t(produced));
    msg->length = offset + produced;
}
