// Blob codecs: the stored form of every blob. A stored blob is one byte of
// compression type, the int32 raw size and the payload of that type.
// Stored blobs come from document files, so every decoder treats its input
// as untrusted: damage gives -1, never a write past the raw size or a read
// past the blob.
#pragma once

#include <stdint.h>

enum {
    X9_COMP_STORED = 1,
    X9_COMP_LZ4 = 2,
    X9_COMP_ZERORUN = 3,
    X9_COMP_HUFFMAN = 4,
    X9_COMP_LZ4_HUFFMAN = 5,
    X9_COMP_ZERORUN_HUFFMAN = 6,
};

// The largest raw size either direction accepts; it keeps every bound and
// every stored size inside int32.
#define X9_MAX_RAW_SIZE (1 << 30)
// Type byte and raw size.
#define X9_HEADER_SIZE 5
// Symbol count and 256 uint16 weights in front of the bit stream.
#define X9_HUFF_HEADER_SIZE 516
#define X9_HUFF_NODES 511
#define X9_HUFF_MAX_WEIGHT 65025
// Weights of 1 to 65535 give codes of at most 34 bits; a longer code can
// only come from a damaged table and is refused. The bit window holds it.
#define X9_HUFF_MAX_CODE_LENGTH 48

struct x9_huff_node_t {
    int32_t weight;
    int32_t length;  // depth below the root
    uint64_t code;   // bit d chooses the branch at depth d
    int32_t symbol;  // byte value of a leaf, -1 for an inner node
    int32_t parent;  // -1 for the root
    int32_t one;     // children, -1 for a leaf
    int32_t zero;
};

// Nodes 0 to 255 are the leaves in byte-value order, then the inner nodes in
// order of creation; the root is the last one made.
struct x9_huff_tree_t {
    x9_huff_node_t nodes[X9_HUFF_NODES];
    int32_t count;
    int32_t root;
};

// The largest stored size of n bytes; -1 (and a bug report) for a type
// outside 1 to 6 or n outside 0 to X9_MAX_RAW_SIZE.
int32_t X9_CompressBound(int32_t n, int type);
// Writes the stored blob into out, which holds X9_CompressBound (n, type)
// bytes; returns its size, or -1 (and a bug report) for a bad type or size.
int32_t X9_Compress(void *out, const void *data, int32_t n, int type);
// The raw size a stored blob declares, or -1 when its header is damaged or
// the size cannot come from the payload present. Callers size the output of
// X9_Decompress with it.
int32_t X9_RawSize(const void *stored, int64_t size);
// Decodes a stored blob into out, which holds its raw size n; returns n or -1.
int32_t X9_Decompress(void *out, const void *stored, int64_t size);
// Decodes only the first min(want, raw size) bytes of a stored blob into
// out, which holds want bytes: what a blob's own header says of it, without
// the cost of its whole payload. Returns the bytes decoded, or -1 when the
// header is damaged or the payload ends before them.
int32_t X9_DecompressHead(void *out, int32_t want, const void *stored, int64_t size);

// Zero-run stream; encode returns the stream size (out holds
// n * 101 / 100 + 256 bytes), decode the bytes written or -1 when the stream
// ends inside a literal run or would write more than capacity.
int32_t X9_ZeroRunEncode(uint8_t *out, const uint8_t *data, int32_t n);
int32_t X9_ZeroRunDecode(uint8_t *out, int32_t capacity, const uint8_t *stream, int64_t size);

// Huffman block; encode returns the block size (out holds n * 11 / 10 + 517
// bytes) or -1 when that bound would break, decode the symbol count or -1.
int32_t X9_HuffmanEncode(uint8_t *out, const uint8_t *data, int32_t n);
int32_t X9_HuffmanDecode(uint8_t *out, int32_t capacity, const uint8_t *block, int64_t size);
// The first min(want, symbol count) symbols of a Huffman block, or -1.
int32_t X9_HuffmanDecodeHead(uint8_t *out, int32_t want, const uint8_t *block, int64_t size);
void X9_HuffmanBuildTree(x9_huff_tree_t *tree, const uint16_t *weights);
// Gives every node its code and length; returns the longest leaf code.
int32_t X9_HuffmanAssignCodes(x9_huff_tree_t *tree);
