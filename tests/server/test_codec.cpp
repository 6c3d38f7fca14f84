#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "server/storage/x9_compress.h"
#include "tests/common/test_env.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

const int ALL_TYPES[] = {1, 2, 3, 4, 5, 6};
const int GUARD = 64;

uint64_t Next(uint64_t *state) {
    // xorshift64*: the same noise on every run.
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * 2685821657736338717ull;
}

bytes_t Encode(const bytes_t &in, int type) {
    int32_t bound = X9_CompressBound((int32_t)in.size(), type);
    bytes_t out((size_t)bound);
    int32_t size = X9_Compress(out.data(), in.data(), (int32_t)in.size(), type);
    EXPECT_GE(size, 5);
    EXPECT_LE(size, bound);
    out.resize(size < 0 ? 0 : (size_t)size);
    return out;
}

struct decoded_t {
    int32_t result;
    bytes_t bytes;
    bool guard_intact;
};

// Decodes into a buffer of exactly `room` bytes followed by a guard that the
// decoder must never touch.
decoded_t Decode(const bytes_t &blob, int32_t room) {
    bytes_t buffer((size_t)room + GUARD, 0xA5);
    // A copy of exactly the blob's size, so a read past it is out of bounds
    // under the address sanitizer.
    uint8_t *copy = new uint8_t[blob.size() + 1];
    if (!blob.empty()) {
        memcpy(copy, blob.data(), blob.size());
    }
    decoded_t d;
    d.result = X9_Decompress(buffer.data(), copy, (int64_t)blob.size());
    delete[] copy;
    d.guard_intact = true;
    for (int i = 0; i < GUARD; i++) {
        d.guard_intact &= buffer[(size_t)room + i] == 0xA5;
    }
    buffer.resize((size_t)room);
    d.bytes = buffer;
    return d;
}

bytes_t Hex(const std::string &text) {
    bytes_t out;
    for (size_t i = 0; i + 1 < text.size(); i += 3) {
        out.push_back((uint8_t)strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

bytes_t Repeat(uint8_t value, size_t count) { return bytes_t(count, value); }

// A 128 x 128 tile of four 16-bit channels (premultiplied, 16384 = 1.0), the
// engine's own pixels.
enum { TILE_FLAT, TILE_GRADIENT, TILE_NOISE, TILE_STROKE };

bytes_t Tile(int kind) {
    bytes_t out(128 * 128 * 8);
    uint64_t seed = 0x9E3779B97F4A7C15ull + (uint64_t)kind;
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            uint16_t px[4];
            switch (kind) {
            case TILE_FLAT:
                px[0] = 8000, px[1] = 4000, px[2] = 2000, px[3] = 16384;
                break;
            case TILE_GRADIENT:
                px[0] = (uint16_t)(x * 128), px[1] = (uint16_t)(y * 128), px[2] = (uint16_t)((x + y) * 64);
                px[3] = 16384;
                break;
            case TILE_NOISE:
                for (int c = 0; c < 4; c++) {
                    px[c] = (uint16_t)(Next(&seed) % 16385);
                }
                break;
            default: {
                // A soft round dab on a transparent tile.
                double d = ((x - 64) * (x - 64) + (y - 64) * (y - 64)) / (40.0 * 40.0);
                double a = d < 1 ? (1 - d) * (1 - d) : 0;
                uint16_t alpha = (uint16_t)(a * 16384);
                px[0] = (uint16_t)(alpha * 3 / 4), px[1] = (uint16_t)(alpha / 5), px[2] = (uint16_t)(alpha / 3);
                px[3] = alpha;
            }
            }
            memcpy(&out[(size_t)(y * 128 + x) * 8], px, 8);
        }
    }
    return out;
}

struct input_t {
    const char *name;
    bytes_t bytes;
};

std::vector<input_t> Inputs() {
    std::vector<input_t> inputs;
    inputs.push_back({"empty", {}});
    inputs.push_back({"one byte", {0x5A}});
    inputs.push_back({"one zero", {0}});
    inputs.push_back({"all zeros", Repeat(0, 5000)});
    inputs.push_back({"all one value", Repeat(0xC3, 5000)});
    bytes_t every;
    for (int r = 0; r < 3; r++) {
        for (int v = 0; v < 256; v++) {
            every.push_back((uint8_t)v);
        }
    }
    inputs.push_back({"every byte value", every});
    std::string text;
    for (int i = 0; i < 40; i++) {
        text += "head version 20 {\n\tlayer " + std::to_string(i) + " \"Layer\" opacity 1.0 blend normal\n}\n";
    }
    inputs.push_back({"text", bytes_t(text.begin(), text.end())});
    bytes_t random(100000);
    uint64_t seed = 12345;
    for (auto &b : random) {
        b = (uint8_t)Next(&seed);
    }
    inputs.push_back({"random", random});
    bytes_t runs;
    for (int i = 0; i < 3000; i++) {
        // Zero runs of every length around the eight-byte threshold and
        // literal runs around 127.
        runs.insert(runs.end(), (size_t)(i % 140), 0);
        runs.insert(runs.end(), (size_t)(i % 131) + 1, (uint8_t)(i | 1));
    }
    inputs.push_back({"mixed runs", runs});
    inputs.push_back({"flat tile", Tile(TILE_FLAT)});
    inputs.push_back({"gradient tile", Tile(TILE_GRADIENT)});
    inputs.push_back({"noise tile", Tile(TILE_NOISE)});
    inputs.push_back({"stroke tile", Tile(TILE_STROKE)});
    return inputs;
}

TEST(BlobCodec, EveryTypeRoundTripsEveryInput) {
    for (const input_t &input : Inputs()) {
        for (int type : ALL_TYPES) {
            SCOPED_TRACE(std::string(input.name) + " type " + std::to_string(type));
            bytes_t blob = Encode(input.bytes, type);
            ASSERT_GE(blob.size(), 5u);
            EXPECT_EQ(blob[0], type);
            EXPECT_EQ(X9_RawSize(blob.data(), (int64_t)blob.size()), (int32_t)input.bytes.size());
            decoded_t d = Decode(blob, (int32_t)input.bytes.size());
            EXPECT_EQ(d.result, (int32_t)input.bytes.size());
            EXPECT_TRUE(d.guard_intact);
            EXPECT_TRUE(d.bytes == input.bytes);
        }
    }
}

TEST(BlobCodec, TilesShrinkWhereTheyShould) {
    // Not a speed figure: a codec that stops compressing is a fault.
    bytes_t flat = Tile(TILE_FLAT), stroke = Tile(TILE_STROKE), zeros = Repeat(0, 128 * 128 * 8);
    EXPECT_LT(Encode(flat, 5).size(), flat.size() / 50);
    EXPECT_LT(Encode(stroke, 6).size(), stroke.size() / 2);
    EXPECT_LT(Encode(zeros, 6).size(), 1700u);  // 1033 control bytes, Huffman-coded
    EXPECT_LT(Encode(zeros, 3).size(), zeros.size() / 100);
}

TEST(BlobCodec, BoundsFollowTheirFormulas) {
    struct {
        int32_t n;
        int32_t bounds[6];
    } cases[] = {
        {0, {5, 21, 261, 522, 543, 807}},
        {1, {6, 22, 262, 523, 544, 808}},
        {1000, {1005, 1024, 1271, 1622, 1646, 1918}},
        {131072, {131077, 131607, 132643, 144701, 145288, 146427}},
    };
    for (const auto &c : cases) {
        for (int type : ALL_TYPES) {
            EXPECT_EQ(X9_CompressBound(c.n, type), c.bounds[type - 1]) << c.n << " type " << type;
        }
    }
    // The largest accepted size still fits int32 for every type.
    for (int type : ALL_TYPES) {
        EXPECT_GT(X9_CompressBound(X9_MAX_RAW_SIZE, type), X9_MAX_RAW_SIZE);
    }
}

TEST(BlobCodec, BadTypeOrSizeIsAProgramFault) {
    ReportCatcher catcher;
    uint8_t out[64] = {};
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(X9_Compress(out, data, 4, 0), -1);
    EXPECT_EQ(X9_Compress(out, data, 4, 7), -1);
    EXPECT_EQ(X9_Compress(out, data, -1, 1), -1);
    EXPECT_EQ(X9_CompressBound(4, 9), -1);
    EXPECT_EQ(X9_CompressBound(X9_MAX_RAW_SIZE + 1, 1), -1);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 5u);
    for (const std::string &r : reports) {
        EXPECT_EQ(r.rfind("Found a bug at x9_compress.cpp @ ", 0), 0u) << r;
    }
}

TEST(BlobCodec, StoredAndZeroRunBytesAreExact) {
    auto zeros_then = [](size_t zeros, bytes_t tail) {
        bytes_t b(zeros, 0);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    bytes_t literal130 = Repeat(0x11, 130);
    bytes_t literal130_stream = {0x7F};
    literal130_stream.insert(literal130_stream.end(), 127, 0x11);
    literal130_stream.insert(literal130_stream.end(), {0x03, 0x11, 0x11, 0x11});
    struct {
        const char *name;
        bytes_t in;
        int type;
        bytes_t stored;
    } cases[] = {
        {"abc stored", {'a', 'b', 'c'}, 1, Hex("01 03 00 00 00 61 62 63 ")},
        {"eight zeros and a byte", zeros_then(8, {0x42}), 3, Hex("03 09 00 00 00 88 01 42 ")},
        {"nine zeros", Repeat(0, 9), 3, Hex("03 09 00 00 00 89 ")},
        {"eight zeros at the end", Repeat(0, 8), 3, Hex("03 08 00 00 00 08 00 00 00 00 00 00 00 00 ")},
        {"200 zeros", Repeat(0, 200), 3, Hex("03 C8 00 00 00 FF C9 ")},
        {"300 zeros", Repeat(0, 300), 3, Hex("03 2C 01 00 00 FF FF AE ")},
        {"byte then nine zeros", Hex("07 00 00 00 00 00 00 00 00 00 "), 3, Hex("03 0A 00 00 00 01 07 89 ")},
        {"literal run limit", literal130, 3, {}},
    };
    cases[7].stored = {0x03, 130, 0, 0, 0};
    cases[7].stored.insert(cases[7].stored.end(), literal130_stream.begin(), literal130_stream.end());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.in, c.type), c.stored);
        decoded_t d = Decode(c.stored, (int32_t)c.in.size());
        EXPECT_EQ(d.result, (int32_t)c.in.size());
        EXPECT_EQ(d.bytes, c.in);
    }
    // 128 stands for nothing; the encoder never writes it but a reader takes it.
    uint8_t out[4];
    const uint8_t stream[] = {0x80, 0x01, 0x07, 0x80, 0x82};
    EXPECT_EQ(X9_ZeroRunDecode(out, 4, stream, sizeof(stream)), 3);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
}

// Worked by hand from the tree rules for the input 00 00 01: the weights are
// 65025, 32512 and 1 for the 254 absent values. Those 254 merge among
// themselves into one subtree S (weight 254); then S (one) and leaf 1
// (zero) make T, and T (one) and leaf 0 (zero) make the root. So leaf 0 has
// code 0 of length 1 and leaf 1 the bits 1, 0 (code 1, length 2). The
// stream is 0, 0, 1, 0 from bit 0 up: the byte 04.
bytes_t TwoSymbolBlock() {
    bytes_t block = {3, 0, 0, 0, 0x01, 0xFE, 0x00, 0x7F};
    for (int v = 2; v < 256; v++) {
        block.insert(block.end(), {0x01, 0x00});
    }
    block.push_back(0x04);
    return block;
}

uint8_t Reverse8(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++) {
        r |= (uint8_t)(((v >> i) & 1) << (7 - i));
    }
    return r;
}

// Every byte value once: 256 equal weights, so the order of ties decides the
// whole tree. Sorted by value, the last two (255, 254) merge first, each new
// node goes to the front, and pairs keep forming from the end; the code of
// value v turns out to be v with its eight bits reversed, so each code fills
// one stream byte with v's bits from the top down.
bytes_t AllEqualBlock() {
    bytes_t block = {0x00, 0x01, 0x00, 0x00};
    for (int v = 0; v < 256; v++) {
        block.insert(block.end(), {0x01, 0xFE});
    }
    for (int v = 0; v < 256; v++) {
        block.push_back(Reverse8((uint8_t)v));
    }
    return block;
}

TEST(BlobCodec, HuffmanBlocksAreExact) {
    bytes_t every;
    for (int v = 0; v < 256; v++) {
        every.push_back((uint8_t)v);
    }
    struct {
        const char *name;
        bytes_t in;
        bytes_t block;
    } cases[] = {
        {"two symbols", {0, 0, 1}, TwoSymbolBlock()},
        {"all weights equal", every, AllEqualBlock()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes_t stored = {4, (uint8_t)c.in.size(), (uint8_t)(c.in.size() >> 8), 0, 0};
        stored.insert(stored.end(), c.block.begin(), c.block.end());
        EXPECT_EQ(Encode(c.in, 4), stored);
        decoded_t d = Decode(stored, (int32_t)c.in.size());
        EXPECT_EQ(d.result, (int32_t)c.in.size());
        EXPECT_EQ(d.bytes, c.in);
    }
}

TEST(BlobCodec, TreeShapeFollowsTheWeights) {
    x9_huff_tree_t tree;
    uint16_t weights[256];
    for (int v = 0; v < 256; v++) {
        weights[v] = 7;
    }
    X9_HuffmanBuildTree(&tree, weights);
    EXPECT_EQ(tree.count, 511);
    EXPECT_EQ(tree.root, 510);
    EXPECT_EQ(X9_HuffmanAssignCodes(&tree), 8);
    for (int v = 0; v < 256; v++) {
        EXPECT_EQ(tree.nodes[v].length, 8);
        EXPECT_EQ(tree.nodes[v].code, Reverse8((uint8_t)v));
    }

    // Fibonacci weights under a block of the heaviest weight give codes far
    // longer than 25 bits.
    uint32_t fib[2] = {1, 1};
    for (int v = 0; v < 256; v++) {
        if (v < 24) {
            weights[v] = (uint16_t)fib[0];
            uint32_t next = fib[0] + fib[1];
            fib[0] = fib[1];
            fib[1] = next;
        } else {
            weights[v] = X9_HUFF_MAX_WEIGHT;
        }
    }
    X9_HuffmanBuildTree(&tree, weights);
    int32_t longest = X9_HuffmanAssignCodes(&tree);
    EXPECT_GT(longest, 25);
    EXPECT_LE(longest, 34);
    // Prefix-free and complete: the Kraft sum of a full tree is exactly 1.
    long double kraft = 0;
    for (int v = 0; v < 256; v++) {
        kraft += 1.0L / (long double)((uint64_t)1 << tree.nodes[v].length);
    }
    EXPECT_EQ(kraft, 1.0L);
}

TEST(BlobCodec, CodesLongerThan25BitsRoundTrip) {
    // Counts equal to those Fibonacci weights (the largest count is 65025,
    // so the weights are the counts themselves), in a shuffled order.
    bytes_t in;
    uint32_t fib[2] = {1, 1};
    for (int v = 0; v < 256; v++) {
        uint32_t count = X9_HUFF_MAX_WEIGHT;
        if (v < 24) {
            count = fib[0];
            uint32_t next = fib[0] + fib[1];
            fib[0] = fib[1];
            fib[1] = next;
        }
        in.insert(in.end(), count, (uint8_t)v);
    }
    uint64_t seed = 99;
    for (size_t i = in.size() - 1; i > 0; i--) {
        std::swap(in[i], in[Next(&seed) % (i + 1)]);
    }
    for (int type : {4, 6}) {
        SCOPED_TRACE(type);
        bytes_t blob = Encode(in, type);
        if (type == 4) {
            // The rarest value, once in the input, carries the longest code.
            x9_huff_tree_t tree;
            uint16_t weights[256];
            memcpy(weights, blob.data() + 9, sizeof(weights));
            X9_HuffmanBuildTree(&tree, weights);
            EXPECT_GT(X9_HuffmanAssignCodes(&tree), 25);
        }
        decoded_t d = Decode(blob, (int32_t)in.size());
        EXPECT_EQ(d.result, (int32_t)in.size());
        EXPECT_TRUE(d.bytes == in);
    }
}

// A stored blob from parts: type, raw size, payload.
bytes_t Blob(int type, int32_t n, const bytes_t &payload) {
    bytes_t b = {(uint8_t)type, (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

bytes_t WithInt32(bytes_t b, size_t at, int32_t v) {
    memcpy(&b[at], &v, 4);
    return b;
}

int32_t ReadInt(const bytes_t &b, size_t at) {
    int32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

bytes_t Slice(const bytes_t &b, size_t at, size_t count) { return bytes_t(b.begin() + (long)at, b.begin() + (long)(at + count)); }

TEST(BlobCodec, DamagedBlobsFail) {
    bytes_t text(Inputs()[6].bytes);
    int32_t n = (int32_t)text.size();
    bytes_t lz4 = Encode(text, 2), huff = Encode(text, 4), lz4huff = Encode(text, 5);
    bytes_t tile = Tile(TILE_STROKE);
    bytes_t zrhuff = Encode(tile, 6);
    bytes_t zr = Encode(Repeat(0, 40), 3);
    bytes_t two = Blob(4, 3, TwoSymbolBlock());

    bytes_t bad_weight = two;
    bad_weight[5 + 4 + 2 * 9] = 0, bad_weight[5 + 4 + 2 * 9 + 1] = 0;
    bytes_t all_zero_weights = Blob(4, 1, Repeat(0, 600));
    all_zero_weights[5] = 1;
    // Seven zero bits decode as seven zeros; the eighth bit opens a code the
    // stream does not finish.
    bytes_t inside_code = two;
    inside_code[1] = 8, inside_code[5] = 8, inside_code.back() = 0x80;
    bytes_t seven = inside_code;
    seven[1] = 7, seven[5] = 7;

    // Type 6 whose zero-run stream holds one byte more than the raw size.
    bytes_t one_more;
    {
        bytes_t stream = {0x89, 0x01, 0x33};  // 9 zeros and a byte: 10 bytes
        bytes_t block(X9_CompressBound(3, 4));
        int32_t size = X9_HuffmanEncode(block.data(), stream.data(), 3);
        block.resize((size_t)size);
        bytes_t payload = {3, 0, 0, 0};
        payload.insert(payload.end(), block.begin(), block.end());
        one_more = Blob(6, 9, payload);
    }
    bytes_t valid_one_more = one_more;
    valid_one_more[1] = 10;

    struct {
        const char *name;
        bytes_t blob;
    } cases[] = {
        {"empty", {}},
        {"four bytes", {1, 0, 0, 0}},
        {"type 0", Blob(0, 3, {1, 2, 3})},
        {"type 7", Blob(7, 3, {1, 2, 3})},
        {"type 255", Blob(255, 3, {1, 2, 3})},
        {"negative raw size", Blob(1, -3, {1, 2, 3})},
        {"huge raw size", Blob(3, INT32_MAX, Repeat(0xFF, 64))},
        {"raw size above the limit", Blob(2, X9_MAX_RAW_SIZE + 1, Repeat(0xFF, 64))},
        {"stored, raw size below payload", Blob(1, 2, {1, 2, 3})},
        {"stored, raw size above payload", Blob(1, 4, {1, 2, 3})},
        {"lz4 with raw size one less", WithInt32(lz4, 1, n - 1)},
        {"lz4 with raw size one more", WithInt32(lz4, 1, n + 1)},
        {"lz4 raw size beyond any expansion", WithInt32(lz4, 1, (int32_t)(lz4.size() - 5) * 256)},
        {"lz4 garbage", Blob(2, 100, Repeat(0xF0, 20))},
        {"zero-run ends inside a literal run", Blob(3, 5, {0x05, 1, 2, 3})},
        {"zero-run writes more than raw size", WithInt32(zr, 1, 39)},
        {"zero-run writes less than raw size", WithInt32(zr, 1, 41)},
        {"huffman block of 515 bytes", Blob(4, 0, Repeat(0, 515))},
        {"huffman count differs from raw size", WithInt32(huff, 5, n - 1)},
        {"huffman count beyond the bits present", WithInt32(WithInt32(two, 5, 9), 1, 9)},
        {"huffman weight of zero", bad_weight},
        {"huffman table of zero weights", all_zero_weights},
        {"huffman stream ends inside a code", inside_code},
        {"chain of 8 bytes", Blob(5, 3, {3, 0, 0})},
        {"chain with negative m", WithInt32(lz4huff, 5, -5)},
        {"chain with huge m", WithInt32(lz4huff, 5, INT32_MAX)},
        {"chain with m above the block's count", WithInt32(lz4huff, 5, ReadInt(lz4huff, 5) + 1)},
        {"chain with m beyond the first stage bound", WithInt32(zrhuff, 1, 4)},
        {"chain with wrong raw size", WithInt32(lz4huff, 1, n + 1)},
        {"zero-run chain one byte over", one_more},
        {"zero-run chain, raw size too small", WithInt32(zrhuff, 1, (int32_t)tile.size() - 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t declared = X9_RawSize(c.blob.data(), (int64_t)c.blob.size());
        // Whatever the header claims, the decoder gets a small buffer when
        // the claim is refused and exactly the claim otherwise.
        int32_t room = declared >= 0 ? declared : 16;
        decoded_t d = Decode(c.blob, room);
        EXPECT_EQ(d.result, -1);
        EXPECT_TRUE(d.guard_intact);
    }
    // Controls: the same crafted shapes decode when they are right.
    EXPECT_EQ(Decode(seven, 7).result, 7);
    EXPECT_EQ(Decode(seven, 7).bytes, Repeat(0, 7));
    EXPECT_EQ(Decode(valid_one_more, 10).result, 10);
    EXPECT_EQ(Decode(two, 3).result, 3);
}

// An LZ4 block as type 5 stores it: its size, then its Huffman block.
bytes_t Lz4HuffmanBlob(int32_t n, const bytes_t &block) {
    bytes_t huffman((size_t)X9_CompressBound((int32_t)block.size(), X9_COMP_HUFFMAN));
    huffman.resize((size_t)X9_HuffmanEncode(huffman.data(), block.data(), (int32_t)block.size()));
    const int32_t m = (int32_t)block.size();
    bytes_t payload = {(uint8_t)m, (uint8_t)(m >> 8), (uint8_t)(m >> 16), (uint8_t)(m >> 24)};
    payload.insert(payload.end(), huffman.begin(), huffman.end());
    return Blob(X9_COMP_LZ4_HUFFMAN, n, payload);
}

// An LZ4 match of offset 0 names no byte written before it: LZ4 copies
// whatever the output held, so the block is refused as damaged, whole or
// for its head, as is a match reaching before the output; the same blocks
// with a sound offset decode. A head is refused for the sequences it
// decodes, and decodes when the damage lies past them.
TEST(BlobCodec, AnLz4MatchOfOffsetZeroIsDamage) {
    struct lz4_case_t {
        const char *name;
        int32_t n;
        bytes_t block;  // its one offset byte at `at`
        size_t at;
        int sound;      // that offset, which decodes to `whole`
        int damaged;    // that offset, which is refused
        const char *whole;
        int head_refused;  // whether the damaged block's head of 6 is refused
    };
    const lz4_case_t cases[] = {
        // 'a', a match of 8, then the last literals "hello".
        {"first match", 14, {0x14, 'a', 0, 0, 0x50, 'h', 'e', 'l', 'l', 'o'}, 2, 1, 0, "aaaaaaaaahello", 1},
        {"before the output", 14, {0x14, 'a', 0, 0, 0x50, 'h', 'e', 'l', 'l', 'o'}, 2, 1, 2, "aaaaaaaaahello", 1},
        // Eight literals and a match of 4 at 8, then a match of 4 whose
        // offset is the one judged, past the head's six bytes.
        {"past the head",
         21,
         {0x80, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 8, 0, 0x00, 0, 0, 0x50, 'h', 'e', 'l', 'l', 'o'},
         12,
         1,
         0,
         "abcdefghabcdddddhello",
         0},
    };
    for (const lz4_case_t &c : cases) {
        for (int type : {X9_COMP_LZ4, X9_COMP_LZ4_HUFFMAN}) {
            for (int damaged : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type) + (damaged ? " damaged" : " sound"));
                bytes_t block = c.block;
                block[c.at] = (uint8_t)(damaged ? c.damaged : c.sound);
                const bytes_t blob = type == X9_COMP_LZ4 ? Blob(type, c.n, block) : Lz4HuffmanBlob(c.n, block);
                bytes_t out((size_t)c.n, 0xEE), head(57, 0xEE);
                const int32_t whole = X9_Decompress(out.data(), blob.data(), (int64_t)blob.size());
                const int32_t first = X9_DecompressHead(head.data(), 6, blob.data(), (int64_t)blob.size());
                if (!damaged) {
                    EXPECT_EQ(whole, c.n);
                    EXPECT_EQ(std::string(out.begin(), out.end()), c.whole);
                    EXPECT_EQ(first, 6);
                    EXPECT_EQ(std::string(head.begin(), head.begin() + 6), std::string(c.whole, 6));
                } else {
                    EXPECT_EQ(whole, -1);
                    if (c.head_refused) {
                        EXPECT_EQ(first, -1);
                    } else {
                        EXPECT_EQ(first, 6);
                        EXPECT_EQ(std::string(head.begin(), head.begin() + 6), std::string(c.whole, 6));
                    }
                }
            }
        }
    }
}

TEST(BlobCodec, EmptyHuffmanBlockIs516Bytes) {
    bytes_t block(516, 0);
    uint8_t out[1];
    EXPECT_EQ(X9_HuffmanDecode(out, 0, block.data(), 516), 0);
    EXPECT_EQ(X9_HuffmanDecode(out, 0, block.data(), 515), -1);
    bytes_t encoded(X9_CompressBound(0, 4));
    EXPECT_EQ(X9_HuffmanEncode(encoded.data(), nullptr, 0), 516);
    // A count larger than the caller's room is refused before decoding.
    bytes_t two = TwoSymbolBlock();
    uint8_t small[2];
    EXPECT_EQ(X9_HuffmanDecode(small, 2, two.data(), (int64_t)two.size()), -1);
    bytes_t negative = WithInt32(two, 0, -1);
    EXPECT_EQ(X9_HuffmanDecode(small, 2, negative.data(), (int64_t)negative.size()), -1);
}

TEST(BlobCodec, EveryTruncationFails) {
    std::vector<input_t> inputs = Inputs();
    std::vector<input_t> sources = {
        {"text", inputs[6].bytes},
        {"mixed runs", Slice(inputs[8].bytes, 1000, 6000)},
        {"stroke tile", Slice(inputs[12].bytes, 60 * 1024, 6000)},
        {"long stroke slice", Slice(inputs[12].bytes, 40 * 1024, 24000)},
    };
    for (const input_t &source : sources) {
        const bytes_t &in = source.bytes;
        for (int type : ALL_TYPES) {
            SCOPED_TRACE(std::string(source.name) + " type " + std::to_string(type));
            bytes_t blob = Encode(in, type);
            int failures = 0;
            for (size_t cut = 0; cut < blob.size(); cut += cut < 600 || cut + 600 > blob.size() ? 1 : 37) {
                bytes_t part(blob.begin(), blob.begin() + (long)cut);
                decoded_t d = Decode(part, (int32_t)in.size());
                EXPECT_TRUE(d.guard_intact);
                failures += d.result == -1;
                if (d.result != -1) {
                    ADD_FAILURE() << "prefix of " << cut << " bytes decoded to " << d.result;
                    break;
                }
            }
            EXPECT_GT(failures, 0);
        }
    }
}

TEST(BlobCodec, CorruptedBytesNeverWritePastTheRawSize) {
    bytes_t in = Slice(Tile(TILE_STROKE), 50 * 1024, 20000);
    bytes_t text = Inputs()[6].bytes;
    uint64_t seed = 7;
    for (const bytes_t *source : {&in, &text}) {
        for (int type : ALL_TYPES) {
            bytes_t blob = Encode(*source, type);
            for (int trial = 0; trial < 300; trial++) {
                bytes_t damaged = blob;
                for (int flips = 1 + (int)(Next(&seed) % 3); flips > 0; flips--) {
                    damaged[Next(&seed) % damaged.size()] ^= (uint8_t)(1 + Next(&seed) % 255);
                }
                int32_t declared = X9_RawSize(damaged.data(), (int64_t)damaged.size());
                decoded_t d = Decode(damaged, declared >= 0 ? declared : 16);
                ASSERT_TRUE(d.guard_intact) << "type " << type << " trial " << trial;
                if (d.result >= 0) {
                    EXPECT_EQ(d.result, declared);
                }
            }
        }
    }
}

}  // namespace
