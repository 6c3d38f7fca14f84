// MD5, SHA-1 and SHA-256.
#include "utilities/hash.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <immintrin.h>
#include <string.h>

// Block functions take whole 64-byte blocks; the contexts buffer the rest.

static inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// n must lie between 1 and 31, because a shift by 32 bits is undefined; the rotations in this code
// use constants within that range.
static inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// Goes through memcpy because the input may start at any address, where reading through a uint32_t
// pointer would be undefined.
static inline uint32_t LoadLe(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;  // x86-64 and AArch64 Linux are little-endian
}
static inline uint32_t LoadBe(const uint8_t *p) { return __builtin_bswap32(LoadLe(p)); }
// SHA digests are written with the most significant byte first, so the word is swapped before its
// bytes are copied: 0x01020304 is stored as 01 02 03 04.
static inline void StoreBe(uint8_t *p, uint32_t v) {
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// ---------------------------------------------------------------- MD5

static void Md5Blocks(uint32_t state[4], const uint8_t *data, size_t blocks) {
    // The running state lives in locals over all blocks and is written back once after the last
    // one, so zero blocks leave it as it was.
    uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
    for (; blocks; blocks--, data += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++) {
            x[i] = LoadLe(data + 4 * i);
        }
        uint32_t a = a0, b = b0, c = c0, d = d0;
// F selects bit by bit: where x is 1 the result takes y, where it is 0 it takes z. G does the same
// with z as the selector between x and y. These forms need one operation less than the textbook
// ones.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Uses the local array x of message words. Instead of moving four values after each step, the
// calls below pass the names in rotated order, so only the first argument changes.
#define MD5_STEP(f, a, b, c, d, k, s, t) a = b + Rol(a + f(b, c, d) + x[k] + (t), s)
        // The first sixteen steps take the message words in order, 0 to 15, with rotations 7, 12,
        // 17 and 22.
        MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0xd76aa478);
        MD5_STEP(MD5_F, d, a, b, c, 1, 12, 0xe8c7b756);
        MD5_STEP(MD5_F, c, d, a, b, 2, 17, 0x242070db);
        MD5_STEP(MD5_F, b, c, d, a, 3, 22, 0xc1bdceee);
        MD5_STEP(MD5_F, a, b, c, d, 4, 7, 0xf57c0faf);
        MD5_STEP(MD5_F, d, a, b, c, 5, 12, 0x4787c62a);
        MD5_STEP(MD5_F, c, d, a, b, 6, 17, 0xa8304613);
        MD5_STEP(MD5_F, b, c, d, a, 7, 22, 0xfd469501);
        MD5_STEP(MD5_F, a, b, c, d, 8, 7, 0x698098d8);
        MD5_STEP(MD5_F, d, a, b, c, 9, 12, 0x8b44f7af);
        MD5_STEP(MD5_F, c, d, a, b, 10, 17, 0xffff5bb1);
        MD5_STEP(MD5_F, b, c, d, a, 11, 22, 0x895cd7be);
        MD5_STEP(MD5_F, a, b, c, d, 12, 7, 0x6b901122);
        MD5_STEP(MD5_F, d, a, b, c, 13, 12, 0xfd987193);
        MD5_STEP(MD5_F, c, d, a, b, 14, 17, 0xa679438e);
        MD5_STEP(MD5_F, b, c, d, a, 15, 22, 0x49b40821);
        // The second round starts at word 1 and goes on by 5 modulo 16: 1, 6, 11, 0 and so on.
        MD5_STEP(MD5_G, a, b, c, d, 1, 5, 0xf61e2562);
        MD5_STEP(MD5_G, d, a, b, c, 6, 9, 0xc040b340);
        MD5_STEP(MD5_G, c, d, a, b, 11, 14, 0x265e5a51);
        MD5_STEP(MD5_G, b, c, d, a, 0, 20, 0xe9b6c7aa);
        MD5_STEP(MD5_G, a, b, c, d, 5, 5, 0xd62f105d);
        MD5_STEP(MD5_G, d, a, b, c, 10, 9, 0x02441453);
        MD5_STEP(MD5_G, c, d, a, b, 15, 14, 0xd8a1e681);
        MD5_STEP(MD5_G, b, c, d, a, 4, 20, 0xe7d3fbc8);
        MD5_STEP(MD5_G, a, b, c, d, 9, 5, 0x21e1cde6);
        MD5_STEP(MD5_G, d, a, b, c, 14, 9, 0xc33707d6);
        MD5_STEP(MD5_G, c, d, a, b, 3, 14, 0xf4d50d87);
        MD5_STEP(MD5_G, b, c, d, a, 8, 20, 0x455a14ed);
        MD5_STEP(MD5_G, a, b, c, d, 13, 5, 0xa9e3e905);
        MD5_STEP(MD5_G, d, a, b, c, 2, 9, 0xfcefa3f8);
        MD5_STEP(MD5_G, c, d, a, b, 7, 14, 0x676f02d9);
        MD5_STEP(MD5_G, b, c, d, a, 12, 20, 0x8d2a4c8a);
        // The third round starts at word 5 and goes on by 3 modulo 16: 5, 8, 11, 14, 1 and so on.
        MD5_STEP(MD5_H, a, b, c, d, 5, 4, 0xfffa3942);
        MD5_STEP(MD5_H, d, a, b, c, 8, 11, 0x8771f681);
        MD5_STEP(MD5_H, c, d, a, b, 11, 16, 0x6d9d6122);
        MD5_STEP(MD5_H, b, c, d, a, 14, 23, 0xfde5380c);
        MD5_STEP(MD5_H, a, b, c, d, 1, 4, 0xa4beea44);
        MD5_STEP(MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9);
        MD5_STEP(MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60);
        MD5_STEP(MD5_H, b, c, d, a, 10, 23, 0xbebfbc70);
        MD5_STEP(MD5_H, a, b, c, d, 13, 4, 0x289b7ec6);
        MD5_STEP(MD5_H, d, a, b, c, 0, 11, 0xeaa127fa);
        MD5_STEP(MD5_H, c, d, a, b, 3, 16, 0xd4ef3085);
        MD5_STEP(MD5_H, b, c, d, a, 6, 23, 0x04881d05);
        MD5_STEP(MD5_H, a, b, c, d, 9, 4, 0xd9d4d039);
        MD5_STEP(MD5_H, d, a, b, c, 12, 11, 0xe6db99e5);
        MD5_STEP(MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8);
        MD5_STEP(MD5_H, b, c, d, a, 2, 23, 0xc4ac5665);
        // The fourth round starts at word 0 and goes on by 7 modulo 16: 0, 7, 14, 5 and so on.
        MD5_STEP(MD5_I, a, b, c, d, 0, 6, 0xf4292244);
        MD5_STEP(MD5_I, d, a, b, c, 7, 10, 0x432aff97);
        MD5_STEP(MD5_I, c, d, a, b, 14, 15, 0xab9423a7);
        MD5_STEP(MD5_I, b, c, d, a, 5, 21, 0xfc93a039);
        MD5_STEP(MD5_I, a, b, c, d, 12, 6, 0x655b59c3);
        MD5_STEP(MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92);
        MD5_STEP(MD5_I, c, d, a, b, 10, 15, 0xffeff47d);
        MD5_STEP(MD5_I, b, c, d, a, 1, 21, 0x85845dd1);
        MD5_STEP(MD5_I, a, b, c, d, 8, 6, 0x6fa87e4f);
        MD5_STEP(MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
        MD5_STEP(MD5_I, c, d, a, b, 6, 15, 0xa3014314);
        MD5_STEP(MD5_I, b, c, d, a, 13, 21, 0x4e0811a1);
        MD5_STEP(MD5_I, a, b, c, d, 4, 6, 0xf7537e82);
        MD5_STEP(MD5_I, d, a, b, c, 11, 10, 0xbd3af235);
        MD5_STEP(MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bb);
        MD5_STEP(MD5_I, b, c, d, a, 9, 21, 0xeb86d391);
#undef MD5_STEP
        // Adding the state from before the block is what makes the compression one-way; without it
        // the steps could be run backwards.
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    state[0] = a0;
    state[1] = b0;
    state[2] = c0;
    state[3] = d0;
}

// ---------------------------------------------------------------- SHA-1

static void Sha1BlocksPlain(uint32_t state[5], const uint32_t k[4], const uint8_t *data, size_t blocks) {
    // Takes the four round constants from the caller, one for each twenty rounds, so that a
    // context may carry its own.
    for (; blocks; blocks--, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++) {
            w[i] = LoadBe(data + 4 * i);
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
// Keeps the 80-word schedule in 16 slots. The offsets 13, 8 and 2 are 3, 8 and 14 words back
// modulo 16: word 16 is made from words 13, 8, 2 and 0 and replaces word 0, which is no longer
// needed.
#define SHA1_W(i) (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// The sum is formed before any variable moves, since f reads b, c and d. The argument wi must be
// expanded exactly once, because SHA1_W changes the schedule as it is evaluated.
#define SHA1_ROUND(f, kk, wi)                              \
    do {                                                   \
        uint32_t t = Rol(a, 5) + (f) + e + (kk) + (wi);    \
        e = d;                                             \
        d = c;                                             \
        c = Rol(b, 30);                                    \
        b = a;                                             \
        a = t;                                             \
    } while (0)
        for (int i = 0; i < 16; i++) {
            // Selects c where b has a 1 bit and d where it has a 0 bit.
            SHA1_ROUND(d ^ (b & (c ^ d)), k[0], w[i]);
        }
        for (int i = 16; i < 20; i++) {
            SHA1_ROUND(d ^ (b & (c ^ d)), k[0], SHA1_W(i));
        }
        for (int i = 20; i < 40; i++) {
            SHA1_ROUND(b ^ c ^ d, k[1], SHA1_W(i));
        }
        for (int i = 40; i < 60; i++) {
            // The majority of the three words: a result bit is 1 when at least two of b, c and d
            // have it set.
            SHA1_ROUND((b & c) | (d & (b | c)), k[2], SHA1_W(i));
        }
        for (int i = 60; i < 80; i++) {
            SHA1_ROUND(b ^ c ^ d, k[3], SHA1_W(i));
        }
#undef SHA1_ROUND
#undef SHA1_W
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#if defined(__x86_64__)
// The processor's SHA extensions: four rounds per instruction. The message
// words of group g are finished over groups g-3 .. g-1 while earlier groups
// run, so the schedule below interleaves them.
__attribute__((target("sha,sse4.1"))) static void Sha1BlocksNi(uint32_t state[5], const uint8_t *data,
                                                                size_t blocks) {
    // Reverses all sixteen bytes, which makes the words big-endian and also puts the first one in
    // the top lane, where the SHA-1 instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, so that a ends up in the top one. The same shuffle undoes this
    // before the state is stored.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1B);
    // The fifth word sits alone in the top lane, the place from which sha1nexte and the rounds
    // take it.
    __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
    for (; blocks; blocks--, data += 64) {
        __m128i abcd_save = abcd, e0_save = e0, e1;
        __m128i m[4];
        for (int i = 0; i < 4; i++) {
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), mask);
        }
// One group is four rounds. For words 16 to 19, kept in slot 0, group 1 runs msg1, group 2 mixes
// in slot 2 and group 3 completes them with msg2, just before group 4 uses them. Group 0 adds its
// words directly, since ecur still holds e itself; later groups let sha1nexte derive e from the a
// of four rounds earlier. The constant and function come from g / 5, which changes every twenty
// rounds.
#define SHA1_GROUP(g, ecur, enext)                                              \
    do {                                                                        \
        const __m128i w = m[(g) & 3];                                           \
        if ((g) == 0) {                                                         \
            ecur = _mm_add_epi32(ecur, w);                                      \
        } else {                                                                \
            ecur = _mm_sha1nexte_epu32(ecur, w);                                \
        }                                                                       \
        enext = abcd;                                                           \
        if ((g) >= 3 && (g) <= 18) {                                            \
            m[((g) + 1) & 3] = _mm_sha1msg2_epu32(m[((g) + 1) & 3], w);         \
        }                                                                       \
        abcd = _mm_sha1rnds4_epu32(abcd, ecur, (g) / 5);                        \
        if ((g) >= 1 && (g) <= 16) {                                            \
            m[((g) + 3) & 3] = _mm_sha1msg1_epu32(m[((g) + 3) & 3], w);         \
        }                                                                       \
        if ((g) >= 2 && (g) <= 17) {                                            \
            m[((g) + 2) & 3] = _mm_xor_si128(m[((g) + 2) & 3], w);              \
        }                                                                       \
    } while (0)
        // e0 and e1 swap roles from group to group: one feeds the current rounds while the other
        // keeps the state from before them for the next group.
        SHA1_GROUP(0, e0, e1);
        SHA1_GROUP(1, e1, e0);
        SHA1_GROUP(2, e0, e1);
        SHA1_GROUP(3, e1, e0);
        SHA1_GROUP(4, e0, e1);
        SHA1_GROUP(5, e1, e0);
        SHA1_GROUP(6, e0, e1);
        SHA1_GROUP(7, e1, e0);
        SHA1_GROUP(8, e0, e1);
        SHA1_GROUP(9, e1, e0);
        SHA1_GROUP(10, e0, e1);
        SHA1_GROUP(11, e1, e0);
        SHA1_GROUP(12, e0, e1);
        SHA1_GROUP(13, e1, e0);
        SHA1_GROUP(14, e0, e1);
        SHA1_GROUP(15, e1, e0);
        SHA1_GROUP(16, e0, e1);
        SHA1_GROUP(17, e1, e0);
        SHA1_GROUP(18, e0, e1);
        SHA1_GROUP(19, e1, e0);
#undef SHA1_GROUP
        // After group 19, e0 holds the state from before the last four rounds. sha1nexte rotates
        // its a by 30 bits, which gives the final e, and adds the saved e in the same step.
        e0 = _mm_sha1nexte_epu32(e0, e0_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}
#endif

// One constant for each twenty rounds. SHA1_Init copies them into the context, and Sha1Blocks
// compares against them to choose its path.
static const uint32_t SHA1_K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

// One constant per round, in round order; the processor path loads them four at a time.
static const uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Portable path: expands each block to 64 words up front, then runs one round per word.
static void Sha256BlocksPlain(uint32_t state[8], const uint8_t *data, size_t blocks) {
    for (; blocks; blocks--, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; i++) {
            w[i] = LoadBe(data + 4 * i);
        }
        for (int i = 16; i < 64; i++) {
            uint32_t s0 = Ror(w[i - 15], 7) ^ Ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Ror(w[i - 2], 17) ^ Ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // Each new word depends on those 16, 15, 7 and 2 places back, so they must be made in
            // rising order. Word 16 comes from words 0, 1, 9 and 14.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; i++) {
            // The term with g, e and f selects f where e has a 1 bit and g elsewhere; the one with
            // a, b and c in t2 is their majority. Both sums are complete before the eight
            // variables shift down.
            uint32_t t1 = h + (Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25)) + (g ^ (e & (f ^ g))) + SHA256_K[i] + w[i];
            uint32_t t2 = (Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22)) + ((a & b) | (c & (a | b)));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)
__attribute__((target("sha,sse4.1"))) static void Sha256BlocksNi(uint32_t state[8], const uint8_t *data,
                                                                  size_t blocks) {
    // Swaps the bytes inside each word but leaves the word order alone, unlike the SHA-1 mask:
    // here the first word stays in the lowest lane.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The SHA-256 instructions want the state as two registers, ABEF and CDGH, rather than in
    // memory order. The next four lines regroup it, and the lines after the loop put it back.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0xB1);          // CDAB
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)(state + 4)), 0x1B);  // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                                           // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                                // CDGH
    for (; blocks; blocks--, data += 64) {
        __m128i abef_save = state0, cdgh_save = state1;
        __m128i m[4];
        for (int i = 0; i < 4; i++) {
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16 * i)), mask);
        }
        for (int g = 0; g < 16; g++) {
            const __m128i w = m[g & 3];
            __m128i k = _mm_add_epi32(w, _mm_loadu_si128((const __m128i *)(SHA256_K + 4 * g)));
            // Does two rounds with the two low words of k. The result is the new ABEF, and the old
            // ABEF serves as the new CDGH, which is why the registers change places in the second
            // call.
            state1 = _mm_sha256rnds2_epu32(state1, state0, k);
            // Completes the words of the next group. For words 16 to 19 in slot 0, at group 3,
            // alignr picks words 9 to 12, the ones seven places back, and msg2 adds the part from
            // two places back. Group 15 is the last, so nothing is prepared after group 14.
            if (g >= 3 && g <= 14) {
                __m128i next = _mm_add_epi32(m[(g + 1) & 3], _mm_alignr_epi8(w, m[(g + 3) & 3], 4));
                m[(g + 1) & 3] = _mm_sha256msg2_epu32(next, w);
            }
            // 0x0E moves the two upper words of k down, where the instruction reads them. After
            // these two rounds the registers have their original roles again.
            state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(k, 0x0E));
            // Starts the schedule of the group three ahead. It has to follow the msg2 step, which
            // still reads this slot with its old words through alignr.
            if (g >= 1 && g <= 12) {
                m[(g + 3) & 3] = _mm_sha256msg1_epu32(m[(g + 3) & 3], w);
            }
        }
        state0 = _mm_add_epi32(state0, abef_save);
        state1 = _mm_add_epi32(state1, cdgh_save);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);     // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);  // DCHG
    _mm_storeu_si128((__m128i *)state, _mm_blend_epi16(tmp, state1, 0xF0));           // DCBA
    _mm_storeu_si128((__m128i *)(state + 4), _mm_alignr_epi8(state1, tmp, 8));        // HGFE
}

static int HasShaExtensions(void) {
    // -1 means not asked yet; the answer cannot change during a run, so cpuid is queried once and
    // then remembered.
    static int has = -1;
    if (has < 0) {
        // Read from cpuid directly: not every compiler knows "sha" as a
        // feature name of __builtin_cpu_supports.
        unsigned a, b, c, d;
        // Leaf 1 reports SSE4.1 in bit 19 of ecx, and leaf 7 reports SHA in bit 29 of ebx. Both
        // are needed, as the block functions are built for the two together. A leaf the processor
        // lacks makes the call return 0, and its bits are not looked at.
        int sse41 = __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 19));
        int sha = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29));
        has = sse41 && sha;
    }
    return has;
}
#endif

// Tests turn the processor's SHA extensions off to check the portable code.
int hash_use_cpu_sha = 1;

static void Sha1Blocks(sha1_ctx_t *ctx, const uint8_t *data, size_t blocks) {
#if defined(__x86_64__)
    // The extensions build in the standard constants; a context holding
    // other ones takes the portable path.
    if (hash_use_cpu_sha && HasShaExtensions() && memcmp(ctx->k, SHA1_K, sizeof(SHA1_K)) == 0) {
        Sha1BlocksNi(ctx->state, data, blocks);
        return;
    }
#endif
    Sha1BlocksPlain(ctx->state, ctx->k, data, blocks);
}

// No constants need comparing here as they do for SHA-1: a SHA-256 context carries none, and both
// paths read SHA256_K.
static void Sha256Blocks(sha256_ctx_t *ctx, const uint8_t *data, size_t blocks) {
#if defined(__x86_64__)
    if (hash_use_cpu_sha && HasShaExtensions()) {
        Sha256BlocksNi(ctx->state, data, blocks);
        return;
    }
#endif
    Sha256BlocksPlain(ctx->state, data, blocks);
}

// ---------------------------------------------------------------- contexts

// Shared buffering: fill the block buffer, run whole blocks straight from
// the input, keep the tail.
template <typename Ctx, typename Fn>
static void Update(Ctx *ctx, const void *input, size_t length, Fn blocks) {
    // Nothing to add: an empty input may come with a null pointer.
    if (length == 0) {
        return;
    }
    const uint8_t *p = (const uint8_t *)input;
    // Between calls datalen stays below 64. With 60 bytes waiting and 100 new ones, 4 complete the
    // block, 64 are hashed straight from the input and 32 are kept.
    if (ctx->datalen) {
        size_t take = 64 - ctx->datalen < length ? 64 - ctx->datalen : length;
        memcpy(ctx->data + ctx->datalen, p, take);
        ctx->datalen += (uint32_t)take;
        p += take;
        length -= take;
        if (ctx->datalen < 64) {
            return;
        }
        blocks(ctx->data, 1);
        // bitlen counts just the blocks already hashed; the bytes still waiting are added in Pad.
        ctx->bitlen += 512;
        ctx->datalen = 0;
    }
    size_t whole = length / 64;
    if (whole) {
        blocks(p, whole);
        ctx->bitlen += (uint64_t)whole * 512;
        p += whole * 64;
        length -= whole * 64;
    }
    memcpy(ctx->data, p, length);
    ctx->datalen = (uint32_t)length;
}

// Pads with 0x80, zeros to 56 bytes and the bit length; one or two blocks.
template <typename Ctx, typename Fn>
static void Pad(Ctx *ctx, int big_endian, Fn blocks) {
    // The length must be taken before padding, since the 0x80 byte and the zeros do not count as
    // message.
    uint64_t bits = ctx->bitlen + (uint64_t)ctx->datalen * 8;
    uint32_t i = ctx->datalen;
    // There is room for this byte in every case, because a full buffer has already been hashed by
    // Update.
    ctx->data[i++] = 0x80;
    // The length needs the last 8 bytes. With 55 bytes waiting, i is 56 and one block is enough;
    // with 56 it is 57, so this block is filled with zeros and the length goes into a second one.
    if (i > 56) {
        memset(ctx->data + i, 0, 64 - i);
        blocks(ctx->data, 1);
        i = 0;
    }
    memset(ctx->data + i, 0, 56 - i);
    for (int b = 0; b < 8; b++) {
        // SHA stores the length with its highest byte first, MD5 with its lowest first. For a
        // 3-byte message the 24 bits land in byte 63 for SHA and in byte 56 for MD5.
        ctx->data[big_endian ? 63 - b : 56 + b] = (uint8_t)(bits >> (8 * b));
    }
    blocks(ctx->data, 1);
    // The state is left as the finished hash, so the context needs its Init function again before
    // it takes another message.
    ctx->bitlen = bits;
    ctx->datalen = 0;
}

void MD5_Init(md5_ctx_t *ctx) {
    ctx->datalen = 0;
    ctx->bitlen = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

// Hashes one block directly, past the buffer and the counters. Its 64 bytes are not part of the
// length that MD5_Final appends.
void MD5_Transform(md5_ctx_t *ctx, const uint8_t block[64]) { Md5Blocks(ctx->state, block, 1); }

void MD5_Update(md5_ctx_t *ctx, const void *data, size_t length) {
    Update(ctx, data, length, [ctx](const uint8_t *p, size_t n) { Md5Blocks(ctx->state, p, n); });
}

void MD5_Final(md5_ctx_t *ctx, uint8_t digest[16]) {
    Pad(ctx, 0, [ctx](const uint8_t *p, size_t n) { Md5Blocks(ctx->state, p, n); });
    // MD5 defines its digest as little-endian words, which is how the state already lies in
    // memory, so no swap is needed.
    memcpy(digest, ctx->state, 16);
}

void SHA1_Init(sha1_ctx_t *ctx) {
    ctx->datalen = 0;
    ctx->bitlen = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    // The constants belong to the context, so they can be replaced after this call; Sha1Blocks
    // then uses the portable code, which reads them from here.
    memcpy(ctx->k, SHA1_K, sizeof(SHA1_K));
}

// Like MD5_Transform this leaves the buffer and the length alone, but it still honours the
// context's own constants.
void SHA1_Transform(sha1_ctx_t *ctx, const uint8_t block[64]) { Sha1Blocks(ctx, block, 1); }

void SHA1_Update(sha1_ctx_t *ctx, const void *data, size_t length) {
    Update(ctx, data, length, [ctx](const uint8_t *p, size_t n) { Sha1Blocks(ctx, p, n); });
}

void SHA1_Final(sha1_ctx_t *ctx, uint8_t digest[20]) {
    Pad(ctx, 1, [ctx](const uint8_t *p, size_t n) { Sha1Blocks(ctx, p, n); });
    // The state words are turned to big-endian one by one, as the standard demands; a plain copy
    // would reverse the bytes of each word.
    for (int i = 0; i < 5; i++) {
        StoreBe(digest + 4 * i, ctx->state[i]);
    }
}

void SHA256_Init(sha256_ctx_t *ctx) {
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    ctx->datalen = 0;
    ctx->bitlen = 0;
    memcpy(ctx->state, initial, sizeof(initial));
}

void SHA256_Transform(sha256_ctx_t *ctx, const uint8_t block[64]) { Sha256Blocks(ctx, block, 1); }

void SHA256_Update(sha256_ctx_t *ctx, const void *data, size_t length) {
    Update(ctx, data, length, [ctx](const uint8_t *p, size_t n) { Sha256Blocks(ctx, p, n); });
}

void SHA256_Final(sha256_ctx_t *ctx, uint8_t digest[32]) {
    Pad(ctx, 1, [ctx](const uint8_t *p, size_t n) { Sha256Blocks(ctx, p, n); });
    for (int i = 0; i < 8; i++) {
        StoreBe(digest + 4 * i, ctx->state[i]);
    }
}

// Returns the 16 digest bytes as two integers in the machine's byte order. For empty input the
// digest starts d4 1d 8c d9 8f 00 b2 04, so out_low becomes 0x04b2008fd98c1dd4.
void MD5_Hash(uint64_t *out_low, uint64_t *out_high, const void *data, size_t length) {
    md5_ctx_t ctx;
    uint8_t digest[16];
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, length);
    MD5_Final(&ctx, digest);
    // Either half may be left out by passing null.
    if (out_low) {
        memcpy(out_low, digest, 8);
    }
    if (out_high) {
        memcpy(out_high, digest + 8, 8);
    }
}

// Hashes a whole buffer in one call. With a length of 0 data may be null, because the update
// returns before it looks at the pointer.
void SHA1_Hash(uint8_t digest[20], const void *data, size_t length) {
    sha1_ctx_t ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, data, length);
    SHA1_Final(&ctx, digest);
}

void SHA256_Hash(uint8_t digest[32], const void *data, size_t length) {
    sha256_ctx_t ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data, length);
    SHA256_Final(&ctx, digest);
}

namespace {

uint32_t crc32_table[256];

// Works out, for each byte value, what eight single-bit steps do to the remainder, so that
// CRC32_Hash can take a whole byte at once.
void BuildCrc32Table(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i;
        for (int k = 0; k < 8; k++) {
            // The bits run lowest first, so the polynomial is in its reflected form and the shift
            // goes right. Entry 128 shifts seven times down to 1, and the eighth step leaves
            // 0xEDB88320 itself.
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        crc32_table[i] = crc;
    }
}

}  // namespace

uint32_t CRC32_Hash(const void *data, size_t length) {
    // Entry 1 is never zero once built; building twice from two threads
    // writes the same values.
    if (!crc32_table[1]) {
        BuildCrc32Table();
    }
    const uint8_t *bytes = (const uint8_t *)data;
    // Starting from all ones makes leading zero bytes count; from 0 they would leave the value
    // unchanged.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        // The low byte of the remainder combined with the input byte picks the table entry, and
        // the other 24 bits move down to meet it.
        crc = crc32_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    // The final inversion is part of the common CRC-32: empty input gives 0, and the text
    // "123456789" gives 0xCBF43926.
    return ~crc;
}
