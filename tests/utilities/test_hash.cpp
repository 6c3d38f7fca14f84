/*
 * Checks the MD5, SHA-1 and SHA-256 code and the Base64 coder against published test vectors and,
 * for the hashes, against OpenSSL. Small helpers turn digests into hex text for one-call hashing,
 * and a bundle of three contexts does the same work piece by piece or block by block. The ShaPaths
 * tests run twice, switched by the global hash_use_cpu_sha, so both code paths must give the same
 * digests. The Base64 tests mostly look at the state that carries unfinished bits from one call to
 * the next.
 */
#include <gtest/gtest.h>
// The block transforms are compared with OpenSSL's own, which it keeps only
// as deprecated calls.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "utilities/base64.h"
#include "utilities/hash.h"

namespace {

// The high half of each byte is written first, so 0x0c becomes "0c".
std::string Hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The digest arrives as two 64-bit halves whose bytes in memory, on a little-endian machine, are
// the digest in order. For empty input low is 0x04b2008fd98c1dd4, stored as d4 1d 8c d9 8f 00 b2
// 04, which is how the text form begins.
std::string Md5Hex(const std::string &text) {
    uint64_t low, high;
    MD5_Hash(&low, &high, text.data(), text.size());
    uint8_t digest[16];
    memcpy(digest, &low, 8);
    memcpy(digest + 8, &high, 8);
    return Hex(digest, 16);
}

std::string Sha1Hex(const std::string &text) {
    uint8_t d[20];
    SHA1_Hash(d, text.data(), text.size());
    return Hex(d, 20);
}

std::string Sha256Hex(const std::string &text) {
    uint8_t d[32];
    SHA256_Hash(d, text.data(), text.size());
    return Hex(d, 32);
}

// Runs each case with and without the processor's SHA extensions.
struct ShaPaths : ::testing::TestWithParam<int> {
    void SetUp() override { hash_use_cpu_sha = GetParam(); }
    // The switch is global, so it goes back to 1 for tests outside this fixture.
    void TearDown() override { hash_use_cpu_sha = 1; }
};

TEST(Md5, Rfc1321Vectors) {
    struct {
        const char *text, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
    }
    uint64_t low = 0, high = 0;
    // Either half may be left out by passing null for it; the other half must still be right.
    MD5_Hash(&low, nullptr, "", 0);
    EXPECT_EQ(low, 0x04b2008fd98c1dd4ull);
    MD5_Hash(nullptr, &high, "", 0);
    EXPECT_EQ(high, 0x7e42f8ec980980e9ull);
    // An empty input may come without a buffer at all.
    uint8_t digest[20];
    SHA1_Hash(digest, nullptr, 0);
    // The SHA-1 digest of nothing begins with da 39, so the first byte is enough to show that the
    // call did its work.
    EXPECT_EQ(digest[0], 0xda);
    MD5_Hash(&low, nullptr, nullptr, 0);
    EXPECT_EQ(low, 0x04b2008fd98c1dd4ull);
}

TEST_P(ShaPaths, Fips180Vectors) {
    // 56 bytes long: with the 0x80 marker and the 8-byte length it needs 65 bytes, one more than a
    // block, so the padding spills into a second block.
    const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex(two_block), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(two_block), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 1,000,000 is 15,625 whole blocks of 64, so the padding gets a block of its own.
    std::string million(1000000, 'a');
    EXPECT_EQ(Sha1Hex(million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Sha256Hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Our three incremental contexts, begun; their digests are compared with
// OpenSSL's of the same bytes.
struct OurContexts {
    md5_ctx_t md5;
    sha1_ctx_t sha1;
    sha256_ctx_t sha256;
    OurContexts() {
        MD5_Init(&md5);
        SHA1_Init(&sha1);
        SHA256_Init(&sha256);
    }
    // Finishes all three contexts, so it can be called once per object. The data must be the very
    // bytes that were fed in before.
    void ExpectDigestsOf(const void *data, size_t length) {
        // Every row has room for the longest digest, 32 bytes. MD5 fills 16 and SHA-1 fills 20,
        // and only those bytes are compared because the rest is never set.
        uint8_t ours[3][32], theirs[3][32];
        MD5_Final(&md5, ours[0]);
        SHA1_Final(&sha1, ours[1]);
        SHA256_Final(&sha256, ours[2]);
        unsigned size;
        EVP_Digest(data, length, theirs[0], &size, EVP_md5(), nullptr);
        EVP_Digest(data, length, theirs[1], &size, EVP_sha1(), nullptr);
        EVP_Digest(data, length, theirs[2], &size, EVP_sha256(), nullptr);
        EXPECT_EQ(Hex(ours[0], 16), Hex(theirs[0], 16)) << length;
        EXPECT_EQ(Hex(ours[1], 20), Hex(theirs[1], 20)) << length;
        EXPECT_EQ(Hex(ours[2], 32), Hex(theirs[2], 32)) << length;
    }
};

// Every length around the padding boundaries, fed in uneven pieces, against
// an independent implementation.
TEST_P(ShaPaths, PiecewiseInputMatchesOpenSsl) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(1200);
    for (uint8_t &b : data) {
        b = (uint8_t)rng();
    }
    // 55 bytes is the most that shares a block with the padding (55 + 1 + 8 = 64), and 56 needs
    // another block. 119 and 120 are the same edge one block later.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 1200}) {
        OurContexts c;
        // The piece sizes run 1, 4, 13, 40, 24, 73, 26 and so on, between 1 and 97, so pieces
        // start at many offsets within a block and some span more than one. Length 0 makes no
        // update call at all.
        for (size_t at = 0, piece = 1; at < length; piece = piece * 3 % 97 + 1) {
            size_t n = std::min(piece, length - at);
            MD5_Update(&c.md5, data.data() + at, n);
            SHA1_Update(&c.sha1, data.data() + at, n);
            SHA256_Update(&c.sha256, data.data() + at, n);
            at += n;
        }
        c.ExpectDigestsOf(data.data(), length);
    }
}

// A caller that fills whole blocks itself: each block through the
// Transform, whose state must follow OpenSSL's block for block, and the bit
// length kept by the caller for the Final.
TEST_P(ShaPaths, BlockTransformsFollowOpenSsl) {
    std::mt19937 rng(11);
    uint8_t blocks[3][64];
    for (auto &block : blocks) {
        for (uint8_t &b : block) {
            b = (uint8_t)rng();
        }
    }
    OurContexts c;
    MD5_CTX om;
    SHA_CTX os1;
    SHA256_CTX os2;
    MD5_Init(&om);
    SHA1_Init(&os1);
    SHA256_Init(&os2);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        MD5_Transform(&c.md5, blocks[i]);
        SHA1_Transform(&c.sha1, blocks[i]);
        SHA256_Transform(&c.sha256, blocks[i]);
        MD5_Transform(&om, blocks[i]);
        SHA1_Transform(&os1, blocks[i]);
        SHA256_Transform(&os2, blocks[i]);
        // OpenSSL keeps these two states in separate fields; they are gathered into arrays to be
        // compared in one go. Its SHA-256 state is an array already.
        const uint32_t md5[4] = {om.A, om.B, om.C, om.D};
        const uint32_t sha1[5] = {os1.h0, os1.h1, os1.h2, os1.h3, os1.h4};
        EXPECT_EQ(memcmp(c.md5.state, md5, sizeof(md5)), 0);
        EXPECT_EQ(memcmp(c.sha1.state, sha1, sizeof(sha1)), 0);
        EXPECT_EQ(memcmp(c.sha256.state, os2.h, sizeof(os2.h)), 0);
        // The transform leaves the buffer and the lengths to the caller.
        EXPECT_EQ(c.md5.bitlen, 512u * (uint64_t)i);
        EXPECT_EQ(c.sha1.datalen, 0u);
        // The Final puts this length into the padding. Without these additions it would encode a
        // message of 0 bits instead of 3 * 512 = 1536.
        c.md5.bitlen += 512;
        c.sha1.bitlen += 512;
        c.sha256.bitlen += 512;
    }
    // All 192 bytes have gone through the transforms and the buffers are empty, so the Finals add
    // nothing but padding.
    c.ExpectDigestsOf(blocks, sizeof(blocks));
}

INSTANTIATE_TEST_SUITE_P(CpuAndPortable, ShaPaths, ::testing::Values(1, 0));

// The state is dropped on return, and with it the bits of an incomplete group. Twice the input
// plus 4 is ample, as 3 bytes give 4 characters.
std::string Encode(const std::string &bytes) {
    std::vector<char> out(bytes.size() * 2 + 4);
    base64_state_t state = {};
    int n = Base64_Encode(bytes.data(), bytes.size(), out.data(), &state);
    return std::string(out.data(), (size_t)n);
}

TEST(Base64, Rfc4648Vectors) {
    // The block coder writes no padding and keeps an incomplete group's last
    // bits for the next call, so it gives the RFC 4648 text up to the
    // characters that need the missing bytes; decoding takes the full text.
    struct {
        const char *plain, *rfc, *coded;
    } cases[] = {{"", "", ""},
                 {"f", "Zg==", "Z"},
                 {"fo", "Zm8=", "Zm"},
                 {"foo", "Zm9v", "Zm9v"},
                 {"foob", "Zm9vYg==", "Zm9vY"},
                 {"fooba", "Zm9vYmE=", "Zm9vYm"},
                 {"foobar", "Zm9vYmFy", "Zm9vYmFy"}};
    // For "f", 0x66, the first six bits are 25, which is 'Z', and the last two wait in the state.
    // "fo" has 16 bits: 12 become "Zm" and 4 wait.
    for (auto &c : cases) {
        EXPECT_EQ(Encode(c.plain), c.coded);
        uint8_t out[8];
        base64_state_t state = {};
        int n = Base64_Decode(c.rfc, strlen(c.rfc), out, &state);
        EXPECT_EQ(std::string((char *)out, (size_t)n), c.plain);
    }
}

TEST(Base64, SplitEncodingEqualsOneCall) {
    std::string bytes;
    for (int i = 0; i < 40; i++) {
        bytes += (char)(i * 37 + 11);
    }
    std::string whole = Encode(bytes);
    // Runs from 0 up to and including the full size, so an empty first call and an empty second
    // call are both covered.
    for (size_t cut = 0; cut <= bytes.size(); cut++) {
        char out[128];
        base64_state_t state = {};
        int n = Base64_Encode(bytes.data(), cut, out, &state);
        n += Base64_Encode(bytes.data() + cut, bytes.size() - cut, out + n, &state);
        EXPECT_EQ(std::string(out, (size_t)n), whole) << cut;
        // Counts whole 3-byte groups over both calls: 40 / 3 = 13 wherever the cut falls, even
        // inside a group.
        EXPECT_EQ(state.groups, (int)bytes.size() / 3);
    }
}

TEST(Base64, DecodingSkipsPaddingAndBreaksAndResumes) {
    const std::string plain = "any carnal pleasure.";
    for (const char *coded : {"YW55IGNhcm5hbCBwbGVhc3VyZS4=", "YW55IGNhcm5hbCBwbGVhc3VyZS4",
                              "YW55IGNh\r\ncm5hbCBw bGVhc3Vy\nZS4="}) {
        size_t len = strlen(coded);
        // Steps of 5 against groups of 4 characters place the cut at every position within a
        // group, so the state has to carry a partial group over.
        for (size_t cut = 0; cut <= len; cut += 5) {
            uint8_t out[32] = {};
            base64_state_t state = {};
            int n = Base64_Decode(coded, cut, out, &state);
            // Continues right behind the bytes of the first call, with the same state; a new state
            // would lose the characters of a split group.
            n += Base64_Decode(coded + cut, len - cut, out + n, &state);
            EXPECT_EQ(std::string((char *)out, (size_t)n), plain) << coded << " cut " << cut;
        }
    }
}

TEST(Base64, WideStringsArePaddedAndCapped) {
    // Room for the longest result, 684 characters, and the terminator.
    char out[685];
    // The terminating zero is encoded too: "A" is the bytes 41 00 00 00, which give one full group
    // and one byte with two padding characters.
    EXPECT_STREQ(Base64_EncodeWide(out, u"A"), "QQAAAA==");
    EXPECT_STREQ(Base64_EncodeWide(out, u""), "AAA=");
    EXPECT_STREQ(Base64_EncodeWide(out, u"ab"), "YQBiAAAA");
    // 400 units are 800 bytes, well past the cap of 512, so only the first 256 units are encoded
    // and the terminator is not among them.
    std::u16string longer(400, u'\u00e9');
    Base64_EncodeWide(out, longer.c_str());
    EXPECT_EQ(strlen(out), 684u);  // 512 bytes: 170 groups and two bytes
    uint8_t back[520];
    base64_state_t state = {};
    EXPECT_EQ(Base64_Decode(out, strlen(out), back, &state), 512);
    EXPECT_EQ(memcmp(back, longer.data(), 512), 0);
}

}  // namespace
