// The blob codec: zero runs and a canonical Huffman stage.
#include "server/storage/x9_compress.h"

#include <lz4.h>
#include <string.h>

#include <algorithm>

#include "utilities/mem_heap.h"
#include "win/win_misc.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit window loads little-endian words");

// Decoding looks up this many stream bits at once; longer codes finish by
// walking the tree from the node the table names.
#define TABLE_BITS 11
#define TABLE_SIZE (1 << TABLE_BITS)
#define TABLE_MASK (TABLE_SIZE - 1)
// A table entry holds the code length in its low byte (0 for a code longer
// than TABLE_BITS) and the byte value, or the node to go on from, above it.
#define ENTRY_LONG 0

// An LZ4 block turns one byte into at most 255 bytes; a zero-run control
// byte into at most 127; a Huffman code has at least one bit.
#define LZ4_MAX_EXPANSION 255
#define ZERORUN_MAX_EXPANSION 127

static int32_t ReadInt32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return (int32_t)v;
}

static void WriteInt32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }

static uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static int64_t Lz4Capacity(int64_t n) { return n + n / 255 + 16; }
static int64_t ZeroRunCapacity(int64_t n) { return n * 101 / 100 + 256; }
static int64_t HuffmanCapacity(int64_t n) { return n * 11 / 10 + 517; }

// Bounds in 64 bits, so that a size read from a file cannot overflow them.
static int64_t Bound64(int64_t n, int type) {
    switch (type) {
    case X9_COMP_STORED: return n + 5;
    case X9_COMP_LZ4: return Lz4Capacity(n) + 5;
    case X9_COMP_ZERORUN: return ZeroRunCapacity(n) + 5;
    case X9_COMP_HUFFMAN: return HuffmanCapacity(n) + 5;
    case X9_COMP_LZ4_HUFFMAN: return HuffmanCapacity(Lz4Capacity(n)) + 9;
    case X9_COMP_ZERORUN_HUFFMAN: return HuffmanCapacity(ZeroRunCapacity(n)) + 9;
    }
    return -1;
}

int32_t X9_CompressBound(int32_t n, int type) {
    if (type < X9_COMP_STORED || type > X9_COMP_ZERORUN_HUFFMAN || n < 0 || n > X9_MAX_RAW_SIZE) {
        BUG();
        return -1;
    }
    return (int32_t)Bound64(n, type);
}

/*
==============================================================================
Zero-run stream
==============================================================================
*/

// A run needs eight zeros and a byte after them, so that a run never ends
// the input exactly at its minimum length (those stay a literal run).
static bool ZeroRunMayStart(const uint8_t *data, int32_t i, int32_t n) {
    return (int64_t)i + 8 < n && Load64(data + i) == 0;
}

int32_t X9_ZeroRunEncode(uint8_t *out, const uint8_t *data, int32_t n) {
    int32_t i = 0;
    int64_t o = 0;
    while (i < n) {
        if (ZeroRunMayStart(data, i, n)) {
            int32_t control = 136;
            i += 8;
            while (i < n && data[i] == 0 && control < 255) {
                control++;
                i++;
            }
            out[o++] = (uint8_t)control;
            continue;
        }
        int64_t at = o++;
        int32_t control = 0;
        while (i < n && control < 127 && (data[i] != 0 || !ZeroRunMayStart(data, i, n))) {
            out[o++] = data[i++];
            control++;
        }
        out[at] = (uint8_t)control;
    }
    ASSERT(o <= ZeroRunCapacity(n));
    return (int32_t)o;
}

int32_t X9_ZeroRunDecode(uint8_t *out, int32_t capacity, const uint8_t *stream, int64_t size) {
    const uint8_t *in = stream;
    const uint8_t *end = stream + size;
    int64_t o = 0;
    while (in < end) {
        int32_t control = *in++;
        if (control < 128) {
            if (end - in < control || capacity - o < control) {
                return -1;
            }
            if (control > 0) {
                memcpy(out + o, in, (size_t)control);
            }
            in += control;
            o += control;
        } else {
            int32_t zeros = control - 128;
            if (capacity - o < zeros) {
                return -1;
            }
            if (zeros > 0) {
                memset(out + o, 0, (size_t)zeros);
            }
            o += zeros;
        }
    }
    return (int32_t)o;
}

/*
==============================================================================
Huffman block
==============================================================================
*/

void X9_HuffmanBuildTree(x9_huff_tree_t *tree, const uint16_t *weights) {
    x9_huff_node_t *nodes = tree->nodes;
    for (int32_t v = 0; v < 256; v++) {
        nodes[v] = {weights[v], 0, 0, v, -1, -1, -1};
    }
    // Weight descending, ties by byte value ascending: a total order, so the
    // tree rebuilt from the weights alone is the same in every build.
    int16_t list[256];
    for (int32_t v = 0; v < 256; v++) {
        list[v] = (int16_t)v;
    }
    std::sort(list, list + 256, [nodes](int16_t a, int16_t b) {
        return nodes[a].weight != nodes[b].weight ? nodes[a].weight > nodes[b].weight : a < b;
    });

    int32_t count = 256;
    int32_t next = 256;
    while (count > 1) {
        int32_t a = list[count - 1];
        int32_t b = list[count - 2];
        count -= 2;
        int32_t weight = nodes[a].weight + nodes[b].weight;
        nodes[next] = {weight, 0, 0, -1, -1, a, b};
        nodes[a].parent = next;
        nodes[b].parent = next;
        // The list stays sorted descending: the new node goes before the
        // first node whose weight is at most its own.
        int32_t lo = 0, hi = count;
        while (lo < hi) {
            int32_t mid = (lo + hi) / 2;
            if (nodes[list[mid]].weight <= weight) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        memmove(list + lo + 1, list + lo, (size_t)(count - lo) * sizeof(list[0]));
        list[lo] = (int16_t)next;
        count++;
        next++;
    }
    tree->count = next;
    tree->root = list[0];
}

int32_t X9_HuffmanAssignCodes(x9_huff_tree_t *tree) {
    x9_huff_node_t *nodes = tree->nodes;
    nodes[tree->root].code = 0;
    nodes[tree->root].length = 0;
    int32_t longest = 0;
    // A parent is always made after its children, so walking down from the
    // root reaches every parent before its children.
    for (int32_t i = tree->root; i >= 256; i--) {
        const x9_huff_node_t &node = nodes[i];
        int32_t depth = node.length;
        uint64_t bit = depth < 64 ? (uint64_t)1 << depth : 0;
        nodes[node.one].code = node.code | bit;
        nodes[node.one].length = depth + 1;
        nodes[node.zero].code = node.code;
        nodes[node.zero].length = depth + 1;
    }
    for (int32_t v = 0; v < 256; v++) {
        longest = std::max(longest, nodes[v].length);
    }
    return longest;
}

// Four histograms side by side keep repeated bytes from waiting on each
// other's counter.
static void CountBytes(const uint8_t *data, int32_t n, uint32_t *counts) {
    uint32_t part[4][256];
    memset(part, 0, sizeof(part));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        part[0][data[i]]++;
        part[1][data[i + 1]]++;
        part[2][data[i + 2]]++;
        part[3][data[i + 3]]++;
    }
    for (; i < n; i++) {
        part[0][data[i]]++;
    }
    for (int32_t v = 0; v < 256; v++) {
        counts[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
    }
}

int32_t X9_HuffmanEncode(uint8_t *out, const uint8_t *data, int32_t n) {
    uint32_t counts[256];
    CountBytes(data, n, counts);
    uint32_t max = 0;
    for (int32_t v = 0; v < 256; v++) {
        max = std::max(max, counts[v]);
    }
    // Every value, an absent one too, gets a weight of at least 1 and so a
    // code. An empty input writes weights of 1 and no codes.
    uint16_t weights[256];
    for (int32_t v = 0; v < 256; v++) {
        uint64_t weight = max > 0 ? (uint64_t)counts[v] * X9_HUFF_MAX_WEIGHT / max : 0;
        weights[v] = (uint16_t)(weight < 1 ? 1 : weight);
    }

    x9_huff_tree_t tree;
    X9_HuffmanBuildTree(&tree, weights);
    int32_t longest = X9_HuffmanAssignCodes(&tree);
    ASSERT(longest <= X9_HUFF_MAX_CODE_LENGTH);
    if (longest > X9_HUFF_MAX_CODE_LENGTH) {
        return -1;
    }

    // The exact size is known before a byte is written, so the bound is
    // checked before it could be broken.
    uint64_t bits = 0;
    uint64_t codes[256];
    for (int32_t v = 0; v < 256; v++) {
        bits += (uint64_t)counts[v] * (uint64_t)tree.nodes[v].length;
        codes[v] = tree.nodes[v].code | (uint64_t)tree.nodes[v].length << 56;
    }
    int64_t block = (int64_t)((X9_HUFF_HEADER_SIZE * 8 + bits + 7) / 8);
    ASSERT(block <= HuffmanCapacity(n));
    if (block > HuffmanCapacity(n)) {
        return -1;
    }

    WriteInt32(out, n);
    for (int32_t v = 0; v < 256; v++) {
        memcpy(out + 4 + 2 * v, &weights[v], 2);
    }

    // The window holds the pending bits of the byte at p; after each code
    // the whole bytes move out, so fewer than 8 bits stay and a code of up
    // to 56 bits fits.
    const uint64_t code_mask = ((uint64_t)1 << 56) - 1;
    uint8_t *p = out + X9_HUFF_HEADER_SIZE;
    uint8_t *end = out + block;
    uint64_t window = 0;
    uint32_t pending = 0;
    int32_t i = 0;
    while (i < n && end - p >= 8) {
        uint64_t code = codes[data[i++]];
        window |= (code & code_mask) << pending;
        pending += (uint32_t)(code >> 56);
        memcpy(p, &window, 8);
        uint32_t bytes = pending >> 3;
        p += bytes;
        window >>= bytes * 8;
        pending &= 7;
    }
    while (i < n) {
        uint64_t code = codes[data[i++]];
        window |= (code & code_mask) << pending;
        pending += (uint32_t)(code >> 56);
        memcpy(p, &window, (size_t)std::min<int64_t>(8, end - p));
        uint32_t bytes = pending >> 3;
        p += bytes;
        window >>= bytes * 8;
        pending &= 7;
    }
    ASSERT(p + (pending ? 1 : 0) == end);
    return (int32_t)block;
}

// Walks on from a node the table reached after TABLE_BITS bits; window
// holds the stream from the code's first bit.
static int32_t DecodeLong(const x9_huff_node_t *nodes, uint32_t entry, uint64_t window, uint32_t *length) {
    int32_t node = (int32_t)(entry >> 8);
    uint32_t depth = TABLE_BITS;
    window >>= TABLE_BITS;
    while (nodes[node].one >= 0) {
        node = (window & 1) ? nodes[node].one : nodes[node].zero;
        window >>= 1;
        depth++;
    }
    *length = depth;
    return nodes[node].symbol;
}

// The symbol count a block declares, or -1 when the stream present cannot
// hold it: every code has at least one bit, so the count is capped before
// anything is decoded.
static int32_t HuffmanCount(const uint8_t *block, int64_t size) {
    if (size < X9_HUFF_HEADER_SIZE) {
        return -1;
    }
    int32_t count = ReadInt32(block);
    return count < 0 || count > (size - X9_HUFF_HEADER_SIZE) * 8 ? -1 : count;
}

// The block's tree with its codes; false for a table no encoder writes.
static bool HuffmanTree(const uint8_t *block, x9_huff_tree_t *tree) {
    uint16_t weights[256];
    for (int32_t v = 0; v < 256; v++) {
        memcpy(&weights[v], block + 4 + 2 * v, 2);
        // The encoder never writes a weight of 0; such a table would give
        // codes of any depth.
        if (weights[v] == 0) {
            return false;
        }
    }
    X9_HuffmanBuildTree(tree, weights);
    return X9_HuffmanAssignCodes(tree) <= X9_HUFF_MAX_CODE_LENGTH;
}

// The tree of X9_HuffmanBuildTree, node for node, made the cheap way: the
// leaves sorted once, and the inner nodes, made in order of weight, queued
// behind them. The list the encoder's build keeps sorted pops the lightest
// node first, a leaf before an inner node of the same weight (an inner node
// goes in front of every node as heavy as itself) and the older of two inner
// nodes first; so do the two queues. Children by inner node, 256 on; the
// root is the last one.
struct x9_huff_walk_t {
    int16_t one[X9_HUFF_NODES - 256];
    int16_t zero[X9_HUFF_NODES - 256];
};

// Leaves lightest first, among equal weights the greatest byte value first.
// The encoder gives every byte value it never saw the weight 1, the least
// there is, and most values of a block are such: they come first as they
// are, and only the others are sorted.
static void SortLeaves(const uint16_t *weights, uint8_t *sorted) {
    uint32_t others[256];
    int32_t ones = 0, count = 0;
    for (int32_t v = 255; v >= 0; v--) {
        if (weights[v] == 1) {
            sorted[ones++] = (uint8_t)v;
        } else {
            others[count++] = (uint32_t)weights[v] << 8 | (uint32_t)(255 - v);
        }
    }
    std::sort(others, others + count);
    for (int32_t i = 0; i < count; i++) {
        sorted[ones + i] = (uint8_t)(255 - (others[i] & 0xFF));
    }
}

static void HuffmanWalkTree(const uint16_t *weights, x9_huff_walk_t *tree) {
    uint8_t leaves[258];
    SortLeaves(weights, leaves);
    leaves[256] = leaves[257] = 0;
    // Each queue ends in weights no node reaches, so that every choice is
    // one comparison.
    int32_t leaf_weight[258], inner[X9_HUFF_NODES - 256 + 1];
    for (int32_t i = 0; i < 256; i++) {
        leaf_weight[i] = weights[leaves[i]];
    }
    leaf_weight[256] = leaf_weight[257] = INT32_MAX;
    int32_t leaf = 0, first_inner = 0;
    for (int32_t made = 0; made < X9_HUFF_NODES - 256; made++) {
        inner[made] = INT32_MAX;
        // Two leaves at once while they are the lightest: the common case
        // while the many light leaves pair up.
        if (leaf_weight[leaf + 1] <= inner[first_inner]) {
            inner[made] = leaf_weight[leaf] + leaf_weight[leaf + 1];
            tree->one[made] = leaves[leaf];
            tree->zero[made] = leaves[leaf + 1];
            leaf += 2;
            continue;
        }
        int32_t pair[2], weight = 0;
        for (int k = 0; k < 2; k++) {
            int32_t a = leaf_weight[leaf], b = inner[first_inner];
            int32_t take_leaf = a <= b;
            pair[k] = take_leaf ? leaves[leaf] : 256 + first_inner;
            weight += take_leaf ? a : b;
            leaf += take_leaf;
            first_inner += 1 - take_leaf;
        }
        inner[made] = weight;
        tree->one[made] = (int16_t)pair[0];
        tree->zero[made] = (int16_t)pair[1];
    }
}

// A few symbols repay neither the lookup table nor the codes: they walk the
// tree bit by bit, and a code of any depth costs only its bits, which the
// stream bounds.
struct x9_huff_reader_t {
    x9_huff_walk_t tree;
    const uint8_t *stream;
    uint64_t pos;
    uint64_t total_bits;
    int32_t left;  // symbols the block still holds
};

// False for a block no encoder writes.
static bool HuffmanReaderStart(x9_huff_reader_t *reader, const uint8_t *block, int64_t size) {
    int32_t count = HuffmanCount(block, size);
    if (count < 0) {
        return false;
    }
    uint16_t weights[256];
    for (int32_t v = 0; v < 256; v++) {
        memcpy(&weights[v], block + 4 + 2 * v, 2);
        if (weights[v] == 0) {
            return false;
        }
    }
    if (count > 0) {
        HuffmanWalkTree(weights, &reader->tree);
    }
    reader->stream = block + X9_HUFF_HEADER_SIZE;
    reader->pos = 0;
    reader->total_bits = (uint64_t)(size - X9_HUFF_HEADER_SIZE) * 8;
    reader->left = count;
    return true;
}

// The next symbol, or -1 past the last one or where the stream ends early.
static int32_t HuffmanReaderNext(x9_huff_reader_t *reader) {
    if (reader->left <= 0) {
        return -1;
    }
    reader->left--;
    int32_t node = X9_HUFF_NODES - 1;
    while (node >= 256) {
        if (reader->pos >= reader->total_bits) {
            return -1;
        }
        uint64_t pos = reader->pos++;
        node = (reader->stream[pos >> 3] >> (pos & 7)) & 1 ? reader->tree.one[node - 256] : reader->tree.zero[node - 256];
    }
    return node;
}

int32_t X9_HuffmanDecodeHead(uint8_t *out, int32_t want, const uint8_t *block, int64_t size) {
    x9_huff_reader_t reader;
    if (want < 0 || !HuffmanReaderStart(&reader, block, size)) {
        return -1;
    }
    int32_t n = std::min(reader.left, want);
    for (int32_t i = 0; i < n; i++) {
        int32_t symbol = HuffmanReaderNext(&reader);
        if (symbol < 0) {
            return -1;
        }
        out[i] = (uint8_t)symbol;
    }
    return n;
}

int32_t X9_HuffmanDecode(uint8_t *out, int32_t capacity, const uint8_t *block, int64_t size) {
    int32_t count = HuffmanCount(block, size);
    if (count < 0 || count > capacity) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    int64_t stream_bytes = size - X9_HUFF_HEADER_SIZE;
    x9_huff_tree_t tree;
    if (!HuffmanTree(block, &tree)) {
        return -1;
    }

    // Every TABLE_BITS-bit string either completes a code (all strings that
    // begin with a leaf's code) or passes through an inner node at depth
    // TABLE_BITS, since every inner node has two children.
    uint32_t table[TABLE_SIZE];
    for (int32_t i = 0; i < tree.count; i++) {
        const x9_huff_node_t &node = tree.nodes[i];
        if (node.one < 0 && node.length <= TABLE_BITS) {
            uint32_t entry = (uint32_t)node.length | (uint32_t)node.symbol << 8;
            for (uint32_t k = (uint32_t)node.code; k < TABLE_SIZE; k += 1u << node.length) {
                table[k] = entry;
            }
        } else if (node.one >= 0 && node.length == TABLE_BITS) {
            table[node.code] = ENTRY_LONG | (uint32_t)i << 8;
        }
    }

    // Where two codes fit in TABLE_BITS bits, one lookup gives both: short
    // codes (flat areas, skewed histograms) then cost half the lookups. A
    // short block does not repay building that table.
    bool use_pairs = count >= 2 * TABLE_SIZE;
    uint32_t pairs[TABLE_SIZE];
    for (uint32_t k = 0; use_pairs && k < TABLE_SIZE; k++) {
        uint32_t first = table[k];
        uint32_t length = first & 0xFF;
        if (length == ENTRY_LONG) {
            pairs[k] = 0;
            continue;
        }
        uint32_t second = table[k >> length];
        uint32_t both = length + (second & 0xFF);
        if ((second & 0xFF) != ENTRY_LONG && both <= TABLE_BITS) {
            pairs[k] = both | (first & 0xFF00) | (second & 0xFF00) << 8 | 2u << 24;
        } else {
            pairs[k] = first | 1u << 24;
        }
    }

    const uint8_t *stream = block + X9_HUFF_HEADER_SIZE;
    const uint64_t total_bits = (uint64_t)stream_bytes * 8;
    uint64_t pos = 0;
    int32_t i = 0;

    // Four lookups of up to two symbols each per window; a pair is stored
    // as two bytes at once, so eight bytes of room must remain.
    while (use_pairs && count - i >= 8 && (int64_t)(pos >> 3) + 8 <= stream_bytes) {
        uint64_t window = Load64(stream + (pos >> 3)) >> (pos & 7);
        uint32_t length;
        uint32_t entry = pairs[window & TABLE_MASK];
        if (entry == 0) {
            out[i++] = (uint8_t)DecodeLong(tree.nodes, table[window & TABLE_MASK], window, &length);
            pos += length;
            continue;
        }
        bool stop = false;
        for (int k = 0; k < 4 && !stop; k++) {
            uint16_t symbols = (uint16_t)(entry >> 8);
            memcpy(out + i, &symbols, 2);
            i += (int32_t)(entry >> 24);
            length = entry & 0xFF;
            window >>= length;
            pos += length;
            entry = pairs[window & TABLE_MASK];
            stop = entry == 0;
        }
    }

    // While eight bytes can be loaded, a window holds at least 57 bits:
    // four codes from the table, or one code of any length.
    while (count - i >= 4 && (int64_t)(pos >> 3) + 8 <= stream_bytes) {
        uint64_t window = Load64(stream + (pos >> 3)) >> (pos & 7);
        uint32_t length;
        uint32_t entry = table[window & TABLE_MASK];
        if ((entry & 0xFF) == ENTRY_LONG) {
            out[i++] = (uint8_t)DecodeLong(tree.nodes, entry, window, &length);
            pos += length;
            continue;
        }
        out[i] = (uint8_t)(entry >> 8);
        length = entry & 0xFF;
        window >>= length;
        pos += length;
        entry = table[window & TABLE_MASK];
        if ((entry & 0xFF) == ENTRY_LONG) {
            i += 1;
            continue;
        }
        out[i + 1] = (uint8_t)(entry >> 8);
        length = entry & 0xFF;
        window >>= length;
        pos += length;
        entry = table[window & TABLE_MASK];
        if ((entry & 0xFF) == ENTRY_LONG) {
            i += 2;
            continue;
        }
        out[i + 2] = (uint8_t)(entry >> 8);
        length = entry & 0xFF;
        window >>= length;
        pos += length;
        entry = table[window & TABLE_MASK];
        if ((entry & 0xFF) == ENTRY_LONG) {
            i += 3;
            continue;
        }
        out[i + 3] = (uint8_t)(entry >> 8);
        pos += entry & 0xFF;
        i += 4;
    }

    // The last bytes go through a zero-padded copy; a code that runs past
    // the stream's end means the block is damaged.
    while (i < count) {
        uint64_t window = 0;
        int64_t at = (int64_t)(pos >> 3);
        if (at < stream_bytes) {
            memcpy(&window, stream + at, (size_t)std::min<int64_t>(8, stream_bytes - at));
            window >>= pos & 7;
        }
        uint32_t length;
        uint32_t entry = table[window & TABLE_MASK];
        int32_t symbol;
        if ((entry & 0xFF) == ENTRY_LONG) {
            symbol = DecodeLong(tree.nodes, entry, window, &length);
        } else {
            symbol = (int32_t)(entry >> 8);
            length = entry & 0xFF;
        }
        pos += length;
        if (pos > total_bits) {
            return -1;
        }
        out[i++] = (uint8_t)symbol;
    }
    return count;
}

/*
==============================================================================
Stored blobs
==============================================================================
*/

int32_t X9_Compress(void *out_, const void *data_, int32_t n, int type) {
    uint8_t *out = (uint8_t *)out_;
    const uint8_t *data = (const uint8_t *)data_;
    if (type < X9_COMP_STORED || type > X9_COMP_ZERORUN_HUFFMAN || n < 0 || n > X9_MAX_RAW_SIZE) {
        BUG();
        return -1;
    }
    out[0] = (uint8_t)type;
    WriteInt32(out + 1, n);

    int32_t size = -1;
    uint8_t *temp = nullptr;
    int32_t m = 0;
    switch (type) {
    case X9_COMP_STORED:
        if (n > 0) {
            memcpy(out + 5, data, (size_t)n);
        }
        return n + 5;
    case X9_COMP_LZ4:
        size = LZ4_compress_default((const char *)data, (char *)out + 5, n, (int)Lz4Capacity(n));
        ASSERT(size > 0);
        return size > 0 ? size + 5 : -1;
    case X9_COMP_ZERORUN:
        return X9_ZeroRunEncode(out + 5, data, n) + 5;
    case X9_COMP_HUFFMAN:
        size = X9_HuffmanEncode(out + 5, data, n);
        return size >= 0 ? size + 5 : -1;
    case X9_COMP_LZ4_HUFFMAN:
        temp = (uint8_t *)Mem_Alloc(Lz4Capacity(n));
        if (!temp) {
            return -1;
        }
        m = LZ4_compress_default((const char *)data, (char *)temp, n, (int)Lz4Capacity(n));
        ASSERT(m > 0);
        if (m <= 0) {
            m = -1;
        }
        break;
    case X9_COMP_ZERORUN_HUFFMAN:
        temp = (uint8_t *)Mem_Alloc(ZeroRunCapacity(n));
        if (!temp) {
            return -1;
        }
        m = X9_ZeroRunEncode(temp, data, n);
        break;
    }
    if (m >= 0) {
        WriteInt32(out + 5, m);
        size = X9_HuffmanEncode(out + 9, temp, m);
    }
    Mem_Free(temp);
    return m >= 0 && size >= 0 ? size + 9 : -1;
}

// Checks that a Huffman block at block can hold exactly count symbols.
static bool HuffmanBlockHolds(const uint8_t *block, int64_t size, int64_t count) {
    return size >= X9_HUFF_HEADER_SIZE && ReadInt32(block) == count && count <= (size - X9_HUFF_HEADER_SIZE) * 8;
}

int32_t X9_RawSize(const void *stored_, int64_t size) {
    const uint8_t *stored = (const uint8_t *)stored_;
    if (!stored || size < X9_HEADER_SIZE || size > INT32_MAX) {
        return -1;
    }
    int32_t type = stored[0];
    int64_t n = ReadInt32(stored + 1);
    int64_t payload = size - X9_HEADER_SIZE;
    if (n < 0 || n > X9_MAX_RAW_SIZE) {
        return -1;
    }
    int64_t m;
    switch (type) {
    case X9_COMP_STORED:
        // The payload is the raw bytes: a size that disagrees would copy
        // more than the caller's buffer holds or leave part of it unset.
        return payload == n ? (int32_t)n : -1;
    case X9_COMP_LZ4:
        return n <= payload * LZ4_MAX_EXPANSION && payload <= Lz4Capacity(n) ? (int32_t)n : -1;
    case X9_COMP_ZERORUN:
        return n <= payload * ZERORUN_MAX_EXPANSION ? (int32_t)n : -1;
    case X9_COMP_HUFFMAN:
        return HuffmanBlockHolds(stored + 5, payload, n) ? (int32_t)n : -1;
    case X9_COMP_LZ4_HUFFMAN:
    case X9_COMP_ZERORUN_HUFFMAN:
        if (size < 9) {
            return -1;
        }
        m = ReadInt32(stored + 5);
        if (m < 0 || !HuffmanBlockHolds(stored + 9, size - 9, m)) {
            return -1;
        }
        if (type == X9_COMP_LZ4_HUFFMAN) {
            return n <= m * LZ4_MAX_EXPANSION && m <= Lz4Capacity(n) ? (int32_t)n : -1;
        }
        return n <= m * ZERORUN_MAX_EXPANSION && m <= ZeroRunCapacity(n) ? (int32_t)n : -1;
    }
    return -1;
}

// An LZ4 length that goes on in bytes of 255: 0 when the block ends first.
static inline int Lz4MoreLength(const uint8_t **ip, const uint8_t *end, size_t *length) {
    unsigned more;
    do {
        if (*ip >= end) {
            return 0;
        }
        more = *(*ip)++;
        *length += more;
    } while (more == 255);
    return 1;
}

// A match's bytes, `offset` back from `op`, with room for 32 bytes past
// their end: copied in whole words, each from bytes already written; a
// short pattern repeats from a register, which no store holds up.
static inline void Lz4CopyMatch(uint8_t *op, size_t offset, size_t length) {
    uint8_t *const end = op + length;
    const uint8_t *match = op - offset;
    if (offset >= 16) {
        do {
            memcpy(op, match, 16);
            memcpy(op + 16, match + 16, 16);
            op += 32;
            match += 32;
        } while (op < end);
        return;
    }
    if (offset == 1 || offset == 2 || offset == 4 || offset == 8) {
        // Eight bytes of the pattern, the period repeated across them.
        uint64_t pattern;
        if (offset == 8) {
            memcpy(&pattern, match, 8);
        } else if (offset == 4) {
            uint32_t v;
            memcpy(&v, match, 4);
            pattern = v * 0x0000000100000001ull;
        } else if (offset == 2) {
            uint16_t v;
            memcpy(&v, match, 2);
            pattern = v * 0x0001000100010001ull;
        } else {
            pattern = match[0] * 0x0101010101010101ull;
        }
        do {
            memcpy(op, &pattern, 8);
            memcpy(op + 8, &pattern, 8);
            op += 16;
        } while (op < end);
        return;
    }
    if (offset < 8) {
        // The first eight bytes one by one; then the pattern repeats at a
        // whole number of periods of at least eight bytes.
        for (int i = 0; i < 8; i++) {
            op[i] = match[i];
        }
        op += 8;
        match = op - offset * ((8 + offset - 1) / offset);
    }
    while (op < end) {
        memcpy(op, match, 8);
        op += 8;
        match += 8;
    }
}

// One LZ4 block decoded into `capacity` bytes; the bytes out, or -1. A
// match of offset 0 names no byte written before it: LZ4's own decoder
// copies whatever the output held there, so the bytes would differ from one
// decoding to the next. Such a block is damaged, and this refuses it as it
// decodes, as it refuses a match reaching before the output. The writer
// never makes one.
// Whole (`head` 0): the block must end with its last literals, and no
// sequence may pass the capacity or the block. Head (`head` 1): decoding
// stops once `capacity` bytes are out, and a block cut short gives the bytes
// out before its end; only the sequences decoded are judged.
static int32_t Lz4Decode(uint8_t *out, int32_t capacity, const uint8_t *block, int64_t size, int head) {
    const uint8_t *ip = block;
    const uint8_t *const iend = block + size;
    uint8_t *op = out;
    uint8_t *const oend = out + capacity;
    if (head && capacity == 0) {
        return 0;
    }
    for (;;) {
        if (ip >= iend) {
            return head ? (int32_t)(op - out) : -1;
        }
        const unsigned token = *ip++;
        size_t length = token >> 4;
        size_t offset;
        // Most sequences: short literals and a short match, far from both
        // ends, copied in whole words past their ends.
        if (length < 15 && iend - ip > 18 && oend - op >= 48) {
            memcpy(op, ip, 16);
            op += length;
            ip += length;
            offset = (size_t)ip[0] | (size_t)ip[1] << 8;
            ip += 2;
            if ((token & 15) < 15 && offset >= 8 && offset <= (size_t)(op - out)) {
                const uint8_t *match = op - offset;
                memcpy(op, match, 8);
                memcpy(op + 8, match + 8, 8);
                memcpy(op + 16, match + 16, 2);
                op += (token & 15) + 4;
                continue;
            }
        } else {
            if (length == 15 && !Lz4MoreLength(&ip, iend, &length)) {
                return head ? (int32_t)(op - out) : -1;
            }
            const size_t in_left = (size_t)(iend - ip), out_left = (size_t)(oend - op);
            if (length > in_left || length > out_left) {
                if (!head) {
                    return -1;
                }
                const size_t take = std::min(length, std::min(in_left, out_left));
                memcpy(op, ip, take);
                return (int32_t)(op - out + (int64_t)take);
            }
            if (in_left >= length + 32 && out_left >= length + 32) {
                for (size_t i = 0; i < length; i += 32) {
                    memcpy(op + i, ip + i, 16);
                    memcpy(op + i + 16, ip + i + 16, 16);
                }
            } else {
                memcpy(op, ip, length);
            }
            op += length;
            ip += length;
            if (ip == iend || (head && op == oend)) {
                return (int32_t)(op - out);
            }
            if (iend - ip < 2) {
                return head ? (int32_t)(op - out) : -1;
            }
            offset = (size_t)ip[0] | (size_t)ip[1] << 8;
            ip += 2;
        }
        if (offset == 0 || offset > (size_t)(op - out)) {
            return -1;
        }
        length = token & 15;
        if (length == 15 && !Lz4MoreLength(&ip, iend, &length)) {
            return head ? (int32_t)(op - out) : -1;
        }
        length += 4;
        const size_t out_left = (size_t)(oend - op);
        if (length > out_left) {
            if (!head) {
                return -1;
            }
            length = out_left;
        }
        // In whole words up to 32 bytes before the end, then byte by byte.
        size_t words = out_left >= 32 ? std::min(length, out_left - 32) : 0;
        if (words > 0) {
            Lz4CopyMatch(op, offset, words);
        }
        const uint8_t *match = op - offset;
        for (size_t i = words; i < length; i++) {
            op[i] = match[i];
        }
        op += length;
        if (head && op == oend) {
            return (int32_t)(op - out);
        }
    }
}

int32_t X9_Decompress(void *out_, const void *stored_, int64_t size) {
    uint8_t *out = (uint8_t *)out_;
    const uint8_t *stored = (const uint8_t *)stored_;
    int32_t n = X9_RawSize(stored, size);
    if (n < 0) {
        return -1;
    }
    int32_t payload = (int32_t)(size - X9_HEADER_SIZE);
    int32_t type = stored[0];
    int32_t result = -1;
    switch (type) {
    case X9_COMP_STORED:
        if (n > 0) {
            memcpy(out, stored + 5, (size_t)n);
        }
        return n;
    case X9_COMP_LZ4:
        // The block must fill the raw size exactly, not merely fit in it.
        result = Lz4Decode(out, n, stored + 5, payload, 0);
        return result == n ? n : -1;
    case X9_COMP_ZERORUN:
        result = X9_ZeroRunDecode(out, n, stored + 5, payload);
        return result == n ? n : -1;
    case X9_COMP_HUFFMAN:
        result = X9_HuffmanDecode(out, n, stored + 5, payload);
        return result == n ? n : -1;
    }

    // Types 5 and 6: X9_RawSize has tied m to the bytes present and to n.
    int32_t m = ReadInt32(stored + 5);
    uint8_t *temp = (uint8_t *)Mem_Alloc(m);
    if (!temp) {
        return -1;
    }
    if (X9_HuffmanDecode(temp, m, stored + 9, size - 9) == m) {
        if (type == X9_COMP_LZ4_HUFFMAN) {
            result = Lz4Decode(out, n, temp, m, 0);
        } else {
            result = X9_ZeroRunDecode(out, n, temp, m);
        }
    }
    Mem_Free(temp);
    return result == n ? n : -1;
}

// A zero-run stream decoded until `want` bytes are out; the bytes out, or
// -1 when the stream is damaged before them.
static int32_t ZeroRunHead(uint8_t *out, int32_t want, const uint8_t *stream, int64_t size) {
    const uint8_t *in = stream;
    const uint8_t *end = stream + size;
    int32_t o = 0;
    while (in < end && o < want) {
        int32_t control = *in++;
        int32_t take = std::min(control < 128 ? control : control - 128, want - o);
        if (control < 128) {
            if (end - in < take) {
                return -1;
            }
            memcpy(out + o, in, (size_t)take);
            in += control;
        } else {
            memset(out + o, 0, (size_t)take);
        }
        o += take;
    }
    return o;
}

int32_t X9_DecompressHead(void *out_, int32_t want, const void *stored_, int64_t size) {
    uint8_t *out = (uint8_t *)out_;
    const uint8_t *stored = (const uint8_t *)stored_;
    int32_t n = X9_RawSize(stored, size);
    if (n < 0 || want < 0) {
        return -1;
    }
    want = std::min(want, n);
    int64_t payload = size - X9_HEADER_SIZE;
    int32_t type = stored[0];
    int32_t result = -1;
    switch (type) {
    case X9_COMP_STORED:
        memcpy(out, stored + 5, (size_t)want);
        return want;
    case X9_COMP_LZ4:
        result = Lz4Decode(out, want, stored + 5, payload, 1);
        return result == want ? want : -1;
    case X9_COMP_ZERORUN:
        return ZeroRunHead(out, want, stored + 5, payload) == want ? want : -1;
    case X9_COMP_HUFFMAN:
        return X9_HuffmanDecodeHead(out, want, stored + 5, payload) == want ? want : -1;
    }

    // Type 6: the zero-run stream is read from the Huffman block a symbol
    // at a time, until the bytes wanted are out.
    x9_huff_reader_t reader;
    if (!HuffmanReaderStart(&reader, stored + 9, size - 9)) {
        return -1;
    }
    if (type == X9_COMP_ZERORUN_HUFFMAN) {
        int32_t o = 0;
        while (o < want) {
            int32_t control = HuffmanReaderNext(&reader);
            if (control < 0) {
                return -1;
            }
            int32_t run = control < 128 ? control : control - 128;
            for (int32_t i = 0; i < run && o < want; i++) {
                int32_t byte = control < 128 ? HuffmanReaderNext(&reader) : 0;
                if (byte < 0) {
                    return -1;
                }
                out[o++] = (uint8_t)byte;
            }
        }
        return want;
    }
    // Type 5: the first symbols of the LZ4 block, as many as its head takes:
    // a few more than `want` for the text the engine writes; a block that
    // still falls short is tried with more, up to the whole of it.
    int32_t m = reader.left;
    int32_t take = std::min(m, want + want / 4 + 8), have = 0;
    uint8_t first[256];
    uint8_t *temp = first;
    for (;;) {
        if (take > (int32_t)sizeof(first) && temp == first) {
            temp = (uint8_t *)Mem_Alloc(m > 0 ? m : 1);
            if (!temp) {
                return -1;
            }
            memcpy(temp, first, (size_t)have);
        }
        for (; have < take; have++) {
            int32_t symbol = HuffmanReaderNext(&reader);
            if (symbol < 0) {
                break;
            }
            temp[have] = (uint8_t)symbol;
        }
        result = have == take ? Lz4Decode(out, want, temp, take, 1) : -1;
        if (result == want || have < take || take >= m) {
            break;
        }
        take = (int32_t)std::min<int64_t>(m, 4 * (int64_t)take);
    }
    if (temp != first) {
        Mem_Free(temp);
    }
    return result == want ? want : -1;
}
